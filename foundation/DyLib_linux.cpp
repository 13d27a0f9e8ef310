// DyLib over the Linux loader (dlopen, dlsym, dlclose).
#include <dlfcn.h>
#include <link.h>

#include <utility>

#include "foundation/DyLib.h"
#include "foundation/LibraryFile.h"

namespace Vornet {
namespace Core {
namespace {

// dlerror() text is overwritten by the next loader call on this thread: copy it
// at the moment of the failure, with a fallback that still names the subject.
std::string TakeLoaderError(const std::string& fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : fallback;
}

}  // namespace

bool DyLib::Open(const ioPath& libraryPath) {
    // dlopen maps the file and its dependencies as they are: a FIFO blocks it
    // forever, and a truncated or zero-filled file kills the process while it
    // relocates. Such files are refused first.
    std::string damage = CheckLibraryFile(libraryPath);
    if (!damage.empty()) {
        errorDescription = std::move(damage);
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

void* DyLib::GetDataObject(const std::string& name, std::size_t minimumSize, bool& exported) {
    exported = false;
    void* address = GetProc(name);
    if (!address) return nullptr;
    exported = true;
    Dl_info info{};
    void* entry = nullptr;
    if (!dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry) {
        errorDescription = path.string() + ": the symbol " + name + " is not described in the library's symbol table";
        return nullptr;
    }
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // ST_TYPE is the low four bits of st_info in both ELF classes.
    if ((symbol->st_info & 0xf) != STT_OBJECT) {
        errorDescription = path.string() + ": the symbol " + name + " is not a data object";
        return nullptr;
    }
    if (symbol->st_size < minimumSize) {
        errorDescription = path.string() + ": the data object " + name + " has " + std::to_string(symbol->st_size) +
                           " bytes, fewer than the " + std::to_string(minimumSize) + " expected";
        return nullptr;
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
