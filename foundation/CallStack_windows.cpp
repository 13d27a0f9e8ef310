// Call stacks as text on Windows: frames walked with the GCC unwinder (it reads
// the modules' unwind tables, so frames without frame pointers are not lost),
// each named by its module and offset; by its function where the module's
// COFF symbol table (kept by the GNU linker unless stripped) or dbghelp knows
// it; and by file and line where dbghelp reads them from debug information.
#include <windows.h>
// dbghelp.h needs the declarations of windows.h first.
#include <dbghelp.h>
#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CallFrames.h"
#include "foundation/CallStack.h"
#include "foundation/Mutex.h"
#include "foundation/WindowsText.h"

namespace Vornet {
namespace {

constexpr std::size_t kMaxFrames = 128;

// The module that holds `address`, with its full file name; null when none does.
struct ModuleOf {
    explicit ModuleOf(std::uintptr_t address) {
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(address), &module)) {
            module = nullptr;
            return;
        }
        wchar_t name[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
        if (length > 0 && length < MAX_PATH) file.assign(name, length);
    }

    HMODULE module = nullptr;
    std::wstring file;
};

// "GrabixFoundation.dll+0x1a2b": the module's file name and the offset of
// `address` in it; just the address when no module holds it.
std::string ModuleAndOffset(const ModuleOf& owner, std::uintptr_t address) {
    char offset[32];
    if (owner.module && !owner.file.empty()) {
        std::wstring name = owner.file;
        const std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) name.erase(0, slash + 1);
        std::snprintf(offset, sizeof offset, "+0x%lx",
                      static_cast<unsigned long>(address - reinterpret_cast<std::uintptr_t>(owner.module)));
        return Windows::ToUtf8(name) + offset;
    }
    std::snprintf(offset, sizeof offset, "0x%lx", static_cast<unsigned long>(address));
    return offset;
}

// C++ names in symbol tables are mangled; debug information gives plain ones.
// Either way the result is for people.
std::string Demangled(const char* name) {
    if (name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The function symbols of one module's COFF symbol table, by address. The
// table is not mapped into memory: it is read from the module's file, at the
// place its headers (mapped, at the module's base) give.
class CoffFunctions {
public:
    CoffFunctions(HMODULE module, const std::wstring& file) {
        Read(reinterpret_cast<const unsigned char*>(module), file);
    }

    // The mangled name of the function that holds the offset `rva` in the
    // module; empty when no function symbol precedes it.
    std::string NameAt(std::uint32_t rva) const {
        auto after = std::upper_bound(functions.begin(), functions.end(), rva,
                                      [](std::uint32_t value, const Function& f) { return value < f.rva; });
        if (after == functions.begin()) return std::string();
        return std::prev(after)->name;
    }

private:
    struct Function {
        std::uint32_t rva;
        std::string name;
    };

    void Read(const unsigned char* base, const std::wstring& file) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        if (nt->Signature != IMAGE_NT_SIGNATURE) return;
        const IMAGE_FILE_HEADER& header = nt->FileHeader;
        if (header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) return;
        const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
        // x86 C names carry a leading underscore that the source does not.
        const bool underscored = header.Machine == IMAGE_FILE_MACHINE_I386;

        std::ifstream in(std::filesystem::path(file), std::ios::binary | std::ios::ate);
        if (!in) return;
        // A file replaced since it was loaded may not hold what the headers say.
        const std::streamoff fileSize = in.tellg();
        const std::streamoff tableSize = static_cast<std::streamoff>(header.NumberOfSymbols) * IMAGE_SIZEOF_SYMBOL;
        if (fileSize < 0 || header.PointerToSymbolTable + tableSize > fileSize) return;
        std::vector<IMAGE_SYMBOL> symbols(header.NumberOfSymbols);
        in.seekg(header.PointerToSymbolTable);
        in.read(reinterpret_cast<char*>(symbols.data()),
                static_cast<std::streamsize>(symbols.size() * sizeof(IMAGE_SYMBOL)));
        std::uint32_t stringsSize = 0;
        in.read(reinterpret_cast<char*>(&stringsSize), sizeof stringsSize);
        if (!in || stringsSize < sizeof stringsSize ||
            header.PointerToSymbolTable + tableSize + stringsSize > fileSize) {
            return;
        }
        std::string strings(stringsSize, '\0');
        in.read(&strings[sizeof stringsSize], stringsSize - sizeof stringsSize);
        if (!in) return;

        for (std::size_t index = 0; index < symbols.size(); index += 1 + symbols[index].NumberOfAuxSymbols) {
            const IMAGE_SYMBOL& symbol = symbols[index];
            const bool function = ISFCN(symbol.Type);
            const bool linked =
                symbol.StorageClass == IMAGE_SYM_CLASS_EXTERNAL || symbol.StorageClass == IMAGE_SYM_CLASS_STATIC;
            if (!function || !linked || symbol.SectionNumber <= 0 || symbol.SectionNumber > header.NumberOfSections) {
                continue;
            }
            std::string name;
            if (symbol.N.Name.Short == 0) {
                if (symbol.N.Name.Long >= strings.size()) continue;
                name = strings.c_str() + symbol.N.Name.Long;
            } else {
                const char* text = reinterpret_cast<const char*>(symbol.N.ShortName);
                name.assign(text, strnlen(text, sizeof symbol.N.ShortName));
            }
            if (underscored && !name.empty() && name[0] == '_') name.erase(0, 1);
            functions.push_back({sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value, std::move(name)});
        }
        std::sort(functions.begin(), functions.end(),
                  [](const Function& a, const Function& b) { return a.rva < b.rva; });
    }

    std::vector<Function> functions;
};
static_assert(sizeof(IMAGE_SYMBOL) == IMAGE_SIZEOF_SYMBOL, "COFF symbols are read as stored in the file");

// The dbghelp session of this library. dbghelp is single-threaded, so every
// call into it is made under `mutex`. The session uses its own duplicate of
// the process handle as its identifier, so that a host with a dbghelp session
// of its own on GetCurrentProcess() is not disturbed.
class SymbolSession {
public:
    static SymbolSession& Instance() {
        // Deliberately immortal: call stacks may be taken while static objects
        // of other modules are destroyed at exit.
        static SymbolSession* const session = new SymbolSession();
        return *session;
    }

    // Appends one line for each of `count` return addresses in `frames`, under
    // the session's lock. Throws std::bad_alloc only.
    void Describe(const std::uintptr_t* frames, std::size_t count, std::string& text) GRABIX_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        const bool named = ReadyLocked();
        for (std::size_t index = 0; index < count; ++index) {
            // Each frame's address is a return address, just past the call: the
            // symbols are looked up for the call instruction itself.
            const std::uintptr_t address = frames[index];
            const std::uintptr_t inCall = address - 1;
            const ModuleOf owner(address);
            std::string function;
            std::string location;
            if (named) DescribeLocked(inCall, function, location);
            // The symbol table's names are complete (qualified, with
            // parameters); wine's debug information reader drops the class of
            // some members.
            std::string fromTable = FunctionLocked(owner, inCall);
            if (!fromTable.empty()) function = std::move(fromTable);
            char number[16];
            std::snprintf(number, sizeof number, "%2u# ", static_cast<unsigned>(index));
            text += number;
            if (!function.empty()) text += function + " in ";
            text += ModuleAndOffset(owner, address);
            if (!location.empty()) text += " at " + location;
            text += '\n';
        }
    }

private:
    // True when symbols can be looked up. Called with `mutex` held.
    bool ReadyLocked() GRABIX_REQUIRES(mutex) {
        if (!tried) {
            tried = true;
            if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
                SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS |
                              SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
                ready = SymInitializeW(process, nullptr, TRUE) != FALSE;
            }
        }
        return ready;
    }

    // Makes dbghelp pick up modules loaded since the session began (plug-ins)
    // when `address` is in one it does not know yet. Called with `mutex` held
    // and ReadyLocked() true.
    void KnowModuleLocked(std::uintptr_t address) GRABIX_REQUIRES(mutex) {
        if (SymGetModuleBase64(process, address) == 0) SymRefreshModuleList(process);
    }

    // The function that holds `address` in `owner`, from its symbol table.
    // Called with `mutex` held.
    std::string FunctionLocked(const ModuleOf& owner, std::uintptr_t address) GRABIX_REQUIRES(mutex) {
        if (!owner.module || owner.file.empty()) return std::string();
        const auto base = reinterpret_cast<std::uintptr_t>(owner.module);
        auto found = tables.find(base);
        // Another module may have been loaded at the base of one unloaded since.
        if (found == tables.end() || found->second.file != owner.file) {
            found = tables.insert_or_assign(base, Table{owner.file, CoffFunctions(owner.module, owner.file)}).first;
        }
        const std::string name = found->second.functions.NameAt(static_cast<std::uint32_t>(address - base));
        return name.empty() ? name : Demangled(name.c_str());
    }

    // The function, and "<file>:<line>", where dbghelp knows them. Called with
    // `mutex` held and ReadyLocked() true.
    void DescribeLocked(std::uintptr_t address, std::string& function, std::string& location) GRABIX_REQUIRES(mutex) {
        KnowModuleLocked(address);
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + kMaxName];
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = kMaxName;
        DWORD64 displacement = 0;
        if (SymFromAddr(process, address, &displacement, symbol) && symbol->NameLen > 0) {
            symbol->Name[kMaxName - 1] = '\0';
            function = Demangled(symbol->Name);
        }
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        if (SymGetLineFromAddr64(process, address, &column, &line) && line.FileName) {
            location = std::string(line.FileName) + ":" + std::to_string(line.LineNumber);
        }
    }

    static constexpr DWORD kMaxName = 1024;

    SymbolSession() = default;

    struct Table {
        std::wstring file;
        CoffFunctions functions;
    };

    // Every call into dbghelp, and the members below, under this lock.
    Mutex mutex;
    bool tried GRABIX_GUARDED_BY(mutex) = false;
    bool ready GRABIX_GUARDED_BY(mutex) = false;
    HANDLE process GRABIX_GUARDED_BY(mutex) = nullptr;
    // By module base.
    std::map<std::uintptr_t, Table> tables GRABIX_GUARDED_BY(mutex);
};

}  // namespace

std::string GetCallStack() {
    // The stack starts at the caller: this function's own frame is dropped.
    std::uintptr_t frames[kMaxFrames];
    const std::size_t count = Detail::CollectCallFrames(frames, kMaxFrames, 1);

    std::string text;
    SymbolSession::Instance().Describe(frames, count, text);
    return text;
}

}  // namespace Vornet
