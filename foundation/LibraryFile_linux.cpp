// Library-file checks over ELF files on Linux: bounded reads, never a mapping,
// so that a damaged file is refused before dlopen maps and relocates it.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/LibraryFile.h"

namespace Vornet {
namespace Core {
namespace {

// Bounds of what is read from a file that may be hostile: far above what any
// real library holds, far below what would exhaust memory.
constexpr std::uint64_t kMaxProgramHeaders = 4096;
// With 16-byte entries in a 64-bit file, 65536 of them cost at most 1 MiB.
constexpr std::uint64_t kMaxDynamicEntries = 1 << 16;
// Applies to the symbol table and its string table separately, before either is allocated.
constexpr std::uint64_t kMaxTableBytes = std::uint64_t{64} << 20;
// ReadText looks for the terminator within this many bytes, 16 chunks of 256, so the longest name
// accepted has 4095.
constexpr std::size_t kMaxNameBytes = 4096;
// Libraries beside a plug-in that need libraries beside them, and so on.
constexpr int kMaxDependencyDepth = 8;

// Words for the refusal messages; regular files are handled before the mode gets here.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "another kind of file";
}

// A file opened for reading, closed when the object goes.
class ReadOnlyFile {
public:
    // Opens `path` only when it is a regular file: stat first, so that a FIFO or
    // a device is never opened, then O_NONBLOCK in case one was put there since,
    // and fstat to see what was opened. IsOpen is false when the file cannot be
    // read; refusal then says why when it is not a regular file.
    explicit ReadOnlyFile(const std::string& path) {
        struct stat status {};
        // stat follows symbolic links, so a link to a regular file passes. When it fails, the
        // refusal stays empty, and CheckFile then leaves the report to the loader.
        if (stat(path.c_str(), &status) != 0) return;
        if (!S_ISREG(status.st_mode)) {
            refusal = path + ": not a regular file but " + KindOf(status.st_mode) +
                      "; a library must be a regular file or a symbolic link to one";
            return;
        }
        descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) return;
        if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            refusal = path + ": it was replaced by " + KindOf(status.st_mode) +
                      " while it was being checked; a library must be a regular file";
            close(descriptor);
            descriptor = -1;
            return;
        }
        // The size seen now is the bound for all later reads through this object.
        size = static_cast<std::uint64_t>(status.st_size);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() {
        if (descriptor >= 0) close(descriptor);
    }

    bool IsOpen() const { return descriptor >= 0; }
    const std::string& Refusal() const { return refusal; }
    std::uint64_t Size() const { return size; }

    // Reads exactly `bytes` at `offset`; false when the file ends before.
    bool Read(void* into, std::uint64_t bytes, std::uint64_t offset) const {
        // Compared by subtraction because both numbers come from the file and their sum could
        // wrap. With size 100 and offset 90, 20 bytes are refused since only 10 remain.
        if (offset > size || bytes > size - offset) return false;
        auto* out = static_cast<char*>(into);
        while (bytes > 0) {
            // pread may return less than asked, hence the loop, and it leaves the file position
            // alone. A return of 0 means the file has shrunk since it was opened.
            const ssize_t got = pread(descriptor, out, bytes, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            bytes -= static_cast<std::uint64_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // The NUL-terminated text at `offset`, at most `limit` bytes long; false
    // when it does not end within the limit or the file.
    bool ReadText(std::uint64_t offset, std::uint64_t limit, std::string& text) const {
        text.clear();
        char chunk[256];
        while (text.size() < limit && text.size() < kMaxNameBytes) {
            const std::uint64_t at = offset + text.size();
            if (at >= size) return false;
            // Read is all or nothing, so the last chunk is cut to what the file has: at 900 of
            // 1000 bytes it asks for 100, not 256.
            const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, size - at);
            if (!Read(chunk, want, at)) return false;
            const void* end = std::memchr(chunk, '\0', want);
            if (end) {
                text.append(chunk, static_cast<const char*>(end) - chunk);
                // A chunk can reach past the limit, so a terminator found there does not count.
                // With a limit of 10, a text of 9 bytes passes and one of 10 fails, its NUL being
                // the eleventh byte.
                return text.size() < limit;
            }
            text.append(chunk, want);
        }
        // No terminator came within the limit. `text` then holds a partial name, which callers
        // must not use.
        return false;
    }

private:
    int descriptor = -1;
    std::uint64_t size = 0;
    std::string refusal;
};

// Whether the file starts with an ELF identification of this machine's byte
// order; `elfClass` receives ELFCLASS32 or ELFCLASS64.
bool IsNativeElf(const ReadOnlyFile& file, unsigned char& elfClass) {
    unsigned char ident[EI_NIDENT];
    if (!file.Read(ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
    // Fields are used as read, with no byte swapping, so a file of the other byte order has to
    // stop here. It is then treated as not ELF, and the loader reports it.
    const bool littleEndian = ident[EI_DATA] == ELFDATA2LSB;
    if (littleEndian != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) return false;
    elfClass = ident[EI_CLASS];
    return elfClass == ELFCLASS32 || elfClass == ELFCLASS64;
}

// Bundles the structures of one ELF class, so that ElfImage is written once and instantiated for
// 32 and 64 bits.
template <class EhdrT, class PhdrT, class DynT, class ShdrT, class SymT>
struct ElfTypes {
    using Ehdr = EhdrT;
    using Phdr = PhdrT;
    using Dyn = DynT;
    using Shdr = ShdrT;
    using Sym = SymT;
};
using Elf32 = ElfTypes<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Shdr, Elf32_Sym>;
using Elf64 = ElfTypes<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Shdr, Elf64_Sym>;

// What the dynamic segment says about the libraries a file needs.
struct Dependencies {
    // Names as written in the file, in the order of its DT_NEEDED entries; CheckElf follows them
    // in that order.
    std::vector<std::string> needed;
    // DT_RUNPATH, or DT_RPATH when there is no DT_RUNPATH (the loader then
    // ignores DT_RPATH).
    std::string runPath;
};

// A view of one ELF file with two separate uses. The damage check needs ReadHeaders to succeed
// first and then FindDamage, which works on the stored segments. FindExport reads the header
// itself and goes by the section table, so it needs no earlier call. The object keeps references
// to the file and the path, and both must outlive it.
template <class Elf>
class ElfImage {
public:
    ElfImage(const ReadOnlyFile& file, const std::string& path) : file(file), path(path) {}

    // Reads the ELF header and the program headers; false when they cannot be
    // read (left to dlopen to report).
    bool ReadHeaders() {
        // The entry size must match exactly, because the whole table is read in one go as an array
        // of Phdr.
        if (!file.Read(&header, sizeof header, 0) || header.e_phentsize != sizeof(typename Elf::Phdr) ||
            header.e_phnum > kMaxProgramHeaders) {
            return false;
        }
        segments.resize(header.e_phnum);
        // A file without program headers is accepted; FindDamage then has nothing to look at and
        // returns empty.
        return segments.empty() ||
               file.Read(segments.data(), segments.size() * sizeof(typename Elf::Phdr), header.e_phoff);
    }

    // The reason the loader must not map this file, or empty. Fills `dependencies`.
    std::string FindDamage(Dependencies& dependencies) const {
        for (const auto& segment : segments) {
            // Widened to 64 bits so that the 32-bit fields of an ELFCLASS32 file cannot wrap:
            // 0xFFFFF000 + 0x2000 gives 0x100001000, not 0x1000.
            const std::uint64_t end = std::uint64_t{segment.p_offset} + segment.p_filesz;
            // Touching a mapped page wholly past the end of the file raises SIGBUS, which would
            // kill the host instead of making dlopen fail.
            if (segment.p_type == PT_LOAD && end > file.Size()) {
                return path + ": truncated ELF file: a load segment ends at byte " + std::to_string(end) +
                       ", the file has " + std::to_string(file.Size()) + " bytes";
            }
        }
        for (const auto& segment : segments) {
            // The first dynamic segment decides. A file with none has no dependencies to follow
            // and passes.
            if (segment.p_type == PT_DYNAMIC) return CheckDynamic(segment, dependencies);
        }
        return {};
    }

    // Whether the file exports a defined data object `name` of at least `minimumSize` bytes.
    ExportedObject FindExport(const std::string& name, std::size_t minimumSize) const {
        // The section table is what leads to .dynsym here, so a library stripped of its section
        // headers gives Absent, even if dlopen could load it.
        if (!file.Read(&header, sizeof header, 0) || header.e_shentsize != sizeof(typename Elf::Shdr) ||
            header.e_shnum == 0) {
            return ExportedObject::Absent;
        }
        std::vector<typename Elf::Shdr> sections(header.e_shnum);
        if (!file.Read(sections.data(), sections.size() * sizeof(typename Elf::Shdr), header.e_shoff)) {
            return ExportedObject::Absent;
        }
        for (const auto& symbols : sections) {
            // For a SHT_DYNSYM section, sh_link is the index of its string table; it is checked
            // before being used as an index below.
            if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= sections.size()) continue;
            const auto& strings = sections[symbols.sh_link];
            // Both sizes are the file's own claims, so they are bounded before memory is taken for
            // them.
            if (symbols.sh_size > kMaxTableBytes || strings.sh_size > kMaxTableBytes ||
                symbols.sh_entsize != sizeof(typename Elf::Sym)) {
                return ExportedObject::Absent;
            }
            std::vector<typename Elf::Sym> table(symbols.sh_size / sizeof(typename Elf::Sym));
            std::vector<char> text(strings.sh_size);
            if (!file.Read(table.data(), table.size() * sizeof(typename Elf::Sym), symbols.sh_offset) ||
                !file.Read(text.data(), text.size(), strings.sh_offset)) {
                return ExportedObject::Absent;
            }
            for (const auto& symbol : table) {
                // Undefined symbols are imports, not exports. The offset check keeps the name
                // pointer inside the table.
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= text.size()) continue;
                const char* symbolName = text.data() + symbol.st_name;
                // The last name in the table may lack its NUL, so the length is searched only up
                // to the end of the table. Comparing lengths first keeps "Make" from matching
                // "MakeAll".
                const std::size_t room = text.size() - symbol.st_name;
                if (strnlen(symbolName, room) != name.size() ||
                    name.compare(0, name.size(), symbolName, name.size()) != 0) {
                    continue;
                }
                // The low four bits of st_info are the symbol type, the high four its binding: a
                // global object is 0x11, a global function 0x12. The first symbol with the name
                // settles the answer, so a function of that name gives Unfit.
                const bool data = (symbol.st_info & 0xf) == STT_OBJECT;
                return data && symbol.st_size >= minimumSize ? ExportedObject::Found : ExportedObject::Unfit;
            }
            return ExportedObject::Absent;
        }
        return ExportedObject::Absent;
    }

private:
    // The file offset of the `bytes` at virtual `address` when one load
    // segment holds them in the file.
    bool FileOffsetOf(std::uint64_t address, std::uint64_t bytes, std::uint64_t& offset) const {
        // A segment at address 0x2000, file offset 0x1000, with 0x500 bytes in the file maps
        // address 0x2100 to offset 0x1100. Addresses past p_filesz are zero-filled memory with no
        // place in the file and are not found.
        for (const auto& segment : segments) {
            if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
            const std::uint64_t within = address - segment.p_vaddr;
            // The first test keeps the subtraction in the second from wrapping.
            if (within <= segment.p_filesz && bytes <= segment.p_filesz - within) {
                offset = segment.p_offset + within;
                return true;
            }
        }
        return false;
    }

    // Common wording for damage inside the dynamic segment; truncated load segments get their own
    // message in FindDamage.
    std::string Damaged(const std::string& what) const {
        return path + ": damaged ELF file: " + what + " (an interrupted copy?); copy the library again";
    }

    // Checks in order of dependence: the segment's place, its entry count, its contents, the
    // required tags, then the strings they point at. `dependencies` may be partly filled when a
    // reason is returned, and CheckElf does not use it then.
    std::string CheckDynamic(const typename Elf::Phdr& dynamic, Dependencies& dependencies) const {
        const std::uint64_t begin = dynamic.p_offset;
        const std::uint64_t end = begin + dynamic.p_filesz;
        bool inside = false;
        for (const auto& segment : segments) {
            // The loader reads the dynamic entries from mapped memory, so one load segment has to
            // cover the whole range.
            if (segment.p_type == PT_LOAD && segment.p_offset <= begin &&
                end <= std::uint64_t{segment.p_offset} + segment.p_filesz) {
                inside = true;
            }
        }
        if (!inside) {
            return Damaged("the dynamic segment (bytes " + std::to_string(begin) + " to " + std::to_string(end) +
                           ") is not inside a load segment");
        }
        // A trailing partial entry is dropped: 40 bytes of 16-byte entries count as 2.
        const std::uint64_t count = dynamic.p_filesz / sizeof(typename Elf::Dyn);
        if (count == 0 || count > kMaxDynamicEntries) {
            return Damaged("the dynamic segment holds " + std::to_string(count) + " entries");
        }
        std::vector<typename Elf::Dyn> entries(count);
        if (!file.Read(entries.data(), count * sizeof(typename Elf::Dyn), begin)) {
            return Damaged("the dynamic segment cannot be read");
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(entries.data());
        const std::size_t size = count * sizeof(typename Elf::Dyn);
        // Tested before the tags because DT_NULL is 0: a zeroed segment would look like a properly
        // ended, empty one and be reported as merely lacking DT_STRTAB.
        bool allZero = true;
        for (std::size_t i = 0; i < size && allZero; ++i) allZero = bytes[i] == 0;
        if (allZero) return Damaged("the dynamic segment is all zeros");

        std::uint64_t strtab = 0, strsz = 0, symtab = 0;
        bool hasStrtab = false, hasSymtab = false, hasNull = false;
        std::vector<std::uint64_t> needed;
        std::uint64_t runPath = 0, rPath = 0;
        bool hasRunPath = false, hasRPath = false;
        for (const auto& entry : entries) {
            // DT_NULL ends the list; whatever follows is padding and must not be taken for
            // entries.
            if (entry.d_tag == DT_NULL) {
                hasNull = true;
                break;
            }
            switch (entry.d_tag) {
                case DT_STRTAB:
                    strtab = entry.d_un.d_ptr, hasStrtab = true;
                    break;
                case DT_STRSZ:
                    strsz = entry.d_un.d_val;
                    break;
                case DT_SYMTAB:
                    symtab = entry.d_un.d_ptr, hasSymtab = true;
                    break;
                case DT_NEEDED:
                    // Only an offset into the string table, whose address may come in a later
                    // entry, so names are resolved after the loop.
                    needed.push_back(entry.d_un.d_val);
                    break;
                case DT_RUNPATH:
                    runPath = entry.d_un.d_val, hasRunPath = true;
                    break;
                case DT_RPATH:
                    rPath = entry.d_un.d_val, hasRPath = true;
                    break;
                default:
                    break;
            }
        }
        if (!hasNull) return Damaged("the dynamic segment does not end with DT_NULL");
        if (!hasStrtab) return Damaged("the dynamic segment has no DT_STRTAB");
        if (!hasSymtab) return Damaged("the dynamic segment has no DT_SYMTAB");
        std::uint64_t strings = 0, symbols = 0;
        // DT_STRTAB holds a virtual address, not a file offset, so it goes through the load
        // segments. Without DT_STRSZ the size stays 0, and any needed name is then refused below.
        if (!FileOffsetOf(strtab, strsz, strings)) {
            return Damaged("the dynamic string table is not inside a load segment");
        }
        // The dynamic segment does not give the number of symbols, so room for a single one is all
        // that is asked for.
        if (!FileOffsetOf(symtab, sizeof(typename Elf::Sym), symbols)) {
            return Damaged("the dynamic symbol table is not inside a load segment");
        }
        std::string text;
        for (const std::uint64_t at : needed) {
            // The comparison comes first so that `strsz - at` cannot wrap; the difference keeps
            // the name inside the table.
            if (at >= strsz || !file.ReadText(strings + at, strsz - at, text)) {
                return Damaged("the name of a needed library is not inside the dynamic string table");
            }
            dependencies.needed.push_back(text);
        }
        const bool searched = hasRunPath || hasRPath;
        const std::uint64_t searchAt = hasRunPath ? runPath : rPath;
        if (searched) {
            if (searchAt >= strsz || !file.ReadText(strings + searchAt, strsz - searchAt, text)) {
                return Damaged("the run path is not inside the dynamic string table");
            }
            dependencies.runPath = text;
        }
        return {};
    }

    const ReadOnlyFile& file;
    const std::string& path;
    // Mutable because FindExport is const yet reads the header afresh.
    mutable typename Elf::Ehdr header{};
    std::vector<typename Elf::Phdr> segments;
};

// The directories of `runPath` that name the library's own directory through
// $ORIGIN, with $ORIGIN replaced by `origin`.
std::vector<std::string> OriginDirectories(const std::string& runPath, const std::string& origin) {
    // With origin "/opt/p", the run path "$ORIGIN/../lib:/usr/lib:$ORIGIN" gives "/opt/p/../lib"
    // and "/opt/p". Other entries are dropped, so libraries found only through them are not
    // checked.
    std::vector<std::string> directories;
    std::size_t start = 0;
    // The last entry has no colon after it: `stop` becomes the size and `start` one more, which
    // ends the loop. An empty run path yields one empty entry that matches neither token.
    while (start <= runPath.size()) {
        std::size_t stop = runPath.find(':', start);
        if (stop == std::string::npos) stop = runPath.size();
        const std::string entry = runPath.substr(start, stop - start);
        for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
            const std::size_t length = std::strlen(token);
            // The token must end the entry or be followed by a slash, so "$ORIGINAL/lib" is not
            // taken for it.
            if (entry.compare(0, length, token) == 0 && (entry.size() == length || entry[length] == '/')) {
                directories.push_back(origin + entry.substr(length));
            }
        }
        start = stop + 1;
    }
    return directories;
}

// "a.so" gives ".", "/a.so" gives "/" and "/opt/p/a.so" gives "/opt/p".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Declared ahead because CheckElf and CheckFile call each other, one round for each level of
// dependency.
std::string CheckFile(const std::string& path, int depth, std::set<std::string>& visited);

// Checks one file, then the libraries it needs that lie beside it. A reason found deeper down is
// wrapped at every level, so the final text shows the chain from the plug-in to the file at fault.
template <class Elf>
std::string CheckElf(const ReadOnlyFile& file, const std::string& path, int depth, std::set<std::string>& visited) {
    ElfImage<Elf> image(file, path);
    if (!image.ReadHeaders()) return {};
    Dependencies dependencies;
    std::string damage = image.FindDamage(dependencies);
    // A file at depth 8 is still checked itself; only its own dependencies are no longer followed.
    if (!damage.empty() || depth >= kMaxDependencyDepth) return damage;
    const std::vector<std::string> directories = OriginDirectories(dependencies.runPath, DirectoryOf(path));
    for (const std::string& name : dependencies.needed) {
        // The loader takes a needed name with a slash as a path and does not search the run path
        // for it.
        if (name.find('/') != std::string::npos) continue;
        for (const std::string& directory : directories) {
            const std::string candidate = directory + "/" + name;
            struct stat status {};
            // Not in this directory, so the next one is tried. A name found in none of them is
            // skipped, as the loader may find it elsewhere.
            if (stat(candidate.c_str(), &status) != 0) continue;
            // The loader takes the first directory that has the name.
            if (visited.insert(candidate).second) {
                // Reached once for each candidate path, so two libraries that need each other do
                // not recurse forever and a shared one is read once. The set compares path text;
                // the same file under another spelling is checked again, within the depth limit.
                std::string reason = CheckFile(candidate, depth + 1, visited);
                if (!reason.empty()) {
                    return path + ": the library " + name +
                           " that it needs, found through $ORIGIN, cannot be loaded: " + reason;
                }
            }
            // Leaves the search even when the candidate was visited before, since later
            // directories would not be used for this name.
            break;
        }
    }
    return {};
}

std::string CheckFile(const std::string& path, int depth, std::set<std::string>& visited) {
    const ReadOnlyFile file(path);
    // Empty for a file that is missing or cannot be opened, which passes it on to the loader;
    // filled when it is not a regular file.
    if (!file.IsOpen()) return file.Refusal();
    unsigned char elfClass = 0;
    if (!IsNativeElf(file, elfClass)) return {};
    if (elfClass == ELFCLASS64) return CheckElf<Elf64>(file, path, depth, visited);
    return CheckElf<Elf32>(file, path, depth, visited);
}

}  // namespace

std::string CheckLibraryFile(const ioPath& path) {
    // Starts with the library itself, so a dependency that leads back to the same path is not
    // checked again.
    std::set<std::string> visited{path.string()};
    return CheckFile(path.string(), 0, visited);
}

ExportedObject ExportsDataObject(const ioPath& path, const std::string& name, std::size_t minimumSize) {
    const ReadOnlyFile file(path.string());
    unsigned char elfClass = 0;
    // Refusals are not passed on here: a FIFO, a missing file and a file that is not ELF all give
    // Absent.
    if (!file.IsOpen() || !IsNativeElf(file, elfClass)) return ExportedObject::Absent;
    const std::string text = path.string();
    if (elfClass == ELFCLASS64) return ElfImage<Elf64>(file, text).FindExport(name, minimumSize);
    return ElfImage<Elf32>(file, text).FindExport(name, minimumSize);
}

std::string FileIdentityOf(const ioPath& path) {
    struct stat status {};
    // Follows symbolic links, so the identity is that of the target, and pointing a link at
    // another file changes it.
    if (stat(path.string().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    // The nanoseconds are not padded, so 5 ns is written ".5". The text serves to be compared for
    // equality, not to be read as a decimal time.
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" + std::to_string(status.st_size) +
           ":" + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace Core
}  // namespace Vornet
