// Call stacks as text on Linux: the frames come from the unwinder, the function
// names from each module's ELF symbol table, read once per module and kept.
//
// Names come from .symtab where the file has one (it also holds hidden and
// internal functions) and from .dynsym otherwise. Debug information is not
// read: it made every thread's first raise slow (docs/PERFORMANCE.md). Each line
// carries the module and the address within it, which addr2line turns into a
// file and line.
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/CallFrames.h"
#include "foundation/CallStack.h"
#include "foundation/Mutex.h"

namespace Vornet {
namespace {

// The deepest stack rendered; deeper frames are left out, with a line that says so.
constexpr std::size_t kMaxFrames = 256;

// One function of a module: its address range relative to the load bias, and
// its raw name as an offset into Module::names.
struct Symbol {
    std::uintptr_t start;
    std::uintptr_t size;
    std::uint32_t name;
};

// What is known about one loaded module. Built on first use, never changed
// afterwards except for the cache of demangled names.
struct Module {
    std::string path;
    std::vector<Symbol> symbols;                             // sorted by start
    std::string names;                                       // the raw names, each ended by '\0'
    std::unordered_map<std::size_t, std::string> demangled;  // by index in `symbols`
};

// Reads exactly `size` bytes at `offset`; false when the file is shorter.
bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
    char* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd, out, size, offset);
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Fills `module` with the functions of the ELF file at `file`. A file that
// cannot be read or is not an ELF file of this architecture gives no names.
void ReadFunctionSymbols(const char* file, Module& module) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) return;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    ElfW(Ehdr) header{};
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 ||
        header.e_shoff + std::uint64_t(header.e_shnum) * sizeof(ElfW(Shdr)) > fileSize) {
        return;
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), static_cast<off_t>(header.e_shoff))) {
        return;
    }
    // The full table when the file has one, else the dynamic one.
    const ElfW(Shdr)* table = nullptr;
    for (const auto& section : sections) {
        if (section.sh_type == SHT_SYMTAB) table = &section;
    }
    if (!table) {
        for (const auto& section : sections) {
            if (section.sh_type == SHT_DYNSYM) table = &section;
        }
    }
    if (!table || table->sh_link >= sections.size() || table->sh_entsize != sizeof(ElfW(Sym))) return;
    const ElfW(Shdr)& strings = sections[table->sh_link];
    if (table->sh_offset + table->sh_size > fileSize || strings.sh_offset + strings.sh_size > fileSize ||
        strings.sh_size == 0) {
        return;
    }
    std::vector<ElfW(Sym)> entries(table->sh_size / sizeof(ElfW(Sym)));
    std::vector<char> text(strings.sh_size + 1, '\0');
    if (!ReadAt(fd, entries.data(), entries.size() * sizeof(ElfW(Sym)), static_cast<off_t>(table->sh_offset)) ||
        !ReadAt(fd, text.data(), strings.sh_size, static_cast<off_t>(strings.sh_offset))) {
        return;
    }
    for (const auto& entry : entries) {
        const unsigned type = ELF64_ST_TYPE(entry.st_info);
        if ((type != STT_FUNC && type != STT_GNU_IFUNC) || entry.st_shndx == SHN_UNDEF || entry.st_value == 0 ||
            entry.st_name == 0 || entry.st_name >= strings.sh_size) {
            continue;
        }
        const char* name = text.data() + entry.st_name;
        if (module.names.size() > UINT32_MAX - 4096) break;
        module.symbols.push_back({static_cast<std::uintptr_t>(entry.st_value),
                                  static_cast<std::uintptr_t>(entry.st_size),
                                  static_cast<std::uint32_t>(module.names.size())});
        module.names.append(name);
        module.names.push_back('\0');
    }
    // Aliases share an address: keep one, the one with a size if any.
    std::sort(module.symbols.begin(), module.symbols.end(), [](const Symbol& a, const Symbol& b) {
        return a.start != b.start ? a.start < b.start : a.size > b.size;
    });
    module.symbols.erase(std::unique(module.symbols.begin(), module.symbols.end(),
                                     [](const Symbol& a, const Symbol& b) { return a.start == b.start; }),
                         module.symbols.end());
    module.symbols.shrink_to_fit();
}

// The index of the function of `module` that holds `address` (relative to the
// load bias), or -1.
long FindSymbol(const Module& module, std::uintptr_t address) {
    const auto after =
        std::upper_bound(module.symbols.begin(), module.symbols.end(), address,
                         [](std::uintptr_t value, const Symbol& symbol) { return value < symbol.start; });
    if (after == module.symbols.begin()) return -1;
    const auto found = std::prev(after);
    // A symbol without a size (hand-written code) covers up to the next one.
    if (found->size != 0 && address >= found->start + found->size) return -1;
    return static_cast<long>(found - module.symbols.begin());
}

// The modules seen so far, by link map. Deliberately immortal: call stacks may
// be taken while static objects of other modules are being destroyed.
class SymbolCache {
public:
    static SymbolCache& Instance() {
        static SymbolCache* const cache = new SymbolCache();
        return *cache;
    }

    // Appends one line for each of `count` return addresses in `frames`, under
    // the cache's lock. Throws std::bad_alloc only.
    void Describe(const std::uintptr_t* frames, std::size_t count, std::string& out) GRABIX_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        for (std::size_t i = 0; i < count; ++i) {
            // Each address is a return address: step back into the call itself,
            // so that a call at the very end of a function names that function.
            const char* pc = reinterpret_cast<const char*>(frames[i]) - 1;
            DescribeLocked(i, pc, out);
        }
    }

private:
    SymbolCache() = default;

    // Appends one line for the frame at `pc` (an address inside the call).
    void DescribeLocked(std::size_t index, const void* pc, std::string& out) GRABIX_REQUIRES(mutex) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "%2zu# ", index);
        out += prefix;
        const void* base = nullptr;
        Module* module = ModuleOfLocked(pc, base);
        if (!module) {
            char text[40];
            std::snprintf(text, sizeof text, "0x%016" PRIxPTR "\n", reinterpret_cast<std::uintptr_t>(pc));
            out += text;
            return;
        }
        const std::uintptr_t relative = reinterpret_cast<std::uintptr_t>(pc) - reinterpret_cast<std::uintptr_t>(base);
        const long symbol = FindSymbol(*module, relative);
        if (symbol >= 0) {
            out += NameLocked(*module, static_cast<std::size_t>(symbol));
        } else {
            char text[40];
            std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(pc));
            out += text;
        }
        char offset[40];
        std::snprintf(offset, sizeof offset, " (+0x%" PRIxPTR ")\n", relative);
        out += " in ";
        out += module->path;
        out += offset;
    }

    // The module that holds `pc` and its load bias, or null when no loaded
    // module holds it.
    Module* ModuleOfLocked(const void* pc, const void*& base) GRABIX_REQUIRES(mutex) {
        const link_map* map = nullptr;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
        dl_find_object found{};
        if (_dl_find_object(const_cast<void*>(pc), &found) == 0) map = found.dlfo_link_map;
#else
        Dl_info info{};
        void* extra = nullptr;
        if (dladdr1(pc, &info, &extra, RTLD_DL_LINKMAP) != 0) map = static_cast<const link_map*>(extra);
#endif
        if (!map) return nullptr;
        base = reinterpret_cast<const void*>(map->l_addr);
        const char* name = map->l_name && map->l_name[0] ? map->l_name : nullptr;
        const std::string& path = name ? ScratchLocked(name) : ExecutablePathLocked();
        auto cached = modules.find(map);
        // A link map of a module that was unloaded may be reused for another.
        if (cached != modules.end() && cached->second->path == path) return cached->second.get();
        auto module = std::make_unique<Module>();
        module->path = path;
        // The main program's link map has no name: read it through /proc. A
        // name without a slash has no file behind it (the kernel's vDSO).
        if (!name) {
            ReadFunctionSymbols("/proc/self/exe", *module);
        } else if (std::strchr(name, '/')) {
            ReadFunctionSymbols(name, *module);
        }
        Module* result = module.get();
        modules[map] = std::move(module);
        return result;
    }

    // `text` in a string kept for reuse, so that a lookup allocates nothing
    // once its capacity suffices.
    const std::string& ScratchLocked(const char* text) GRABIX_REQUIRES(mutex) {
        scratch.assign(text);
        return scratch;
    }

    const std::string& ExecutablePathLocked() GRABIX_REQUIRES(mutex) {
        if (executable.empty()) {
            char path[4096];
            const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
            executable = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "(main program)";
        }
        return executable;
    }

    // The readable name of a symbol, demangled once and kept.
    const std::string& NameLocked(Module& module, std::size_t symbol) GRABIX_REQUIRES(mutex) {
        auto cached = module.demangled.find(symbol);
        if (cached != module.demangled.end()) return cached->second;
        const char* raw = module.names.c_str() + module.symbols[symbol].name;
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                        &std::free);
        return module.demangled.emplace(symbol, status == 0 && readable ? readable.get() : raw).first->second;
    }

    Mutex mutex;
    // Guarded by mutex, and with them the modules they hold.
    std::unordered_map<const link_map*, std::unique_ptr<Module>> modules GRABIX_GUARDED_BY(mutex);
    std::string executable GRABIX_GUARDED_BY(mutex);
    std::string scratch GRABIX_GUARDED_BY(mutex);
};

}  // namespace

std::string GetCallStack() {
    // Frame addresses only: cheap, and safe to take anywhere. Skip this
    // function's own frame: the stack starts at the caller.
    std::uintptr_t frames[kMaxFrames];
    const std::size_t count = Detail::CollectCallFrames(frames, kMaxFrames, 1);

    std::string text;
    text.reserve(count * 96);
    SymbolCache::Instance().Describe(frames, count, text);
    if (count == kMaxFrames) text += "(deeper frames left out)\n";
    return text;
}

}  // namespace Vornet
