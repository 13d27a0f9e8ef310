// DyLib over the Linux loader (dlopen, dlsym, dlclose).
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/DyLib.h"

namespace Vornet {
namespace Core {
namespace {

// dlerror() text is overwritten by the next loader call on this thread: copy it
// at the moment of the failure, with a fallback that still names the subject.
std::string TakeLoaderError(const std::string& fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : fallback;
}

template <class Header, class ProgramHeader>
std::string FindTruncatedSegment(int file, std::uint64_t fileSize, const std::string& path) {
    Header header;
    if (pread(file, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        header.e_phentsize != sizeof(ProgramHeader)) {
        return {};
    }
    for (unsigned int i = 0; i < header.e_phnum; ++i) {
        ProgramHeader segment;
        const off_t at = static_cast<off_t>(header.e_phoff + std::uint64_t{i} * sizeof segment);
        if (pread(file, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return {};
        const std::uint64_t end = std::uint64_t{segment.p_offset} + segment.p_filesz;
        if (segment.p_type == PT_LOAD && end > fileSize) {
            return path + ": truncated ELF file: a load segment ends at byte " + std::to_string(end) +
                   ", the file has " + std::to_string(fileSize) + " bytes";
        }
    }
    return {};
}

// The loader maps load segments straight from the file, also when the file
// ends before them, and the first touch of a missing page (while relocating,
// inside dlopen) kills the process with SIGBUS. A truncated ELF file is
// therefore refused before dlopen sees it. Returns the reason, or an empty
// text for every other file: what is not a readable ELF file of this machine
// is left to dlopen to report.
std::string FindTruncation(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    struct Closer {
        int file;
        ~Closer() { close(file); }
    } closer{file};
    struct stat status {};
    unsigned char ident[EI_NIDENT];
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        pread(file, ident, sizeof ident, 0) != static_cast<ssize_t>(sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return {};
    }
    const bool littleEndian = ident[EI_DATA] == ELFDATA2LSB;
    if (littleEndian != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) return {};
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (ident[EI_CLASS] == ELFCLASS64) return FindTruncatedSegment<Elf64_Ehdr, Elf64_Phdr>(file, size, path);
    if (ident[EI_CLASS] == ELFCLASS32) return FindTruncatedSegment<Elf32_Ehdr, Elf32_Phdr>(file, size, path);
    return {};
}

}  // namespace

bool DyLib::Open(const ioPath& libraryPath) {
    std::string truncation = FindTruncation(libraryPath.string());
    if (!truncation.empty()) {
        errorDescription = std::move(truncation);
        return false;
    }
    dlerror();
    // RTLD_NOW: a library with an unresolved symbol fails here, not at its
    // first call. RTLD_LOCAL: plug-ins cannot interpose on each other.
    void* opened = dlopen(libraryPath.string().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
        errorDescription = TakeLoaderError("cannot open library " + libraryPath.string());
        return false;
    }
    Adopt(opened, libraryPath);
    return true;
}

void* DyLib::GetProc(const std::string& name) {
    if (!CanLookUp(name)) return nullptr;
    dlerror();
    void* address = dlsym(handle, name.c_str());
    if (!address) {
        errorDescription = TakeLoaderError(path.string() + ": symbol " + name + " has a null address");
    }
    return address;
}

void DyLib::Close() noexcept {
    if (handle) {
        dlclose(handle);
        handle = nullptr;
    }
}

}  // namespace Core
}  // namespace Vornet
