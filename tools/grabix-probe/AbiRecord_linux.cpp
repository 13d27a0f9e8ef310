// Reading a loaded plug-in's ABI record with dlopen(RTLD_NOLOAD), dlsym and dladdr1.
#include "tools/grabix-probe/AbiRecord.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstring>
#include <limits>

#include "interfaces/PluginAbiRecord.h"

namespace Vornet::Grabix::Probe {
namespace {

// Closes a handle from dlopen(RTLD_NOLOAD): the library itself stays loaded.
struct LoadedLibrary {
    explicit LoadedLibrary(const std::string& path)
        : handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD)) {}
    ~LoadedLibrary() {
        if (handle) dlclose(handle);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    void* handle;
};

}  // namespace

std::optional<AbiRecordInfo> ReadLoadedAbiRecord(const std::string& path) {
    const LoadedLibrary library(path);
    if (!library.handle) return std::nullopt;
    dlerror();
    void* symbol = dlsym(library.handle, GRABIX_PLUGIN_ABI_RECORD_NAME);
    if (!symbol) return std::nullopt;
    // dlsym also searches the library's dependencies: the record must be the
    // library's own, and a data object of at least the fixed fields.
    Dl_info info{};
    void* entryAddress = nullptr;
    link_map* map = nullptr;
    if (dladdr1(symbol, &info, &entryAddress, RTLD_DL_SYMENT) == 0 || entryAddress == nullptr ||
        dlinfo(library.handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || info.dli_fname == nullptr ||
        std::strcmp(info.dli_fname, map->l_name) != 0) {
        return std::nullopt;
    }
    const auto* entry = static_cast<const ElfW(Sym)*>(entryAddress);
    if (ELF64_ST_TYPE(entry->st_info) != STT_OBJECT) return std::nullopt;
    // The name's string is mapped with the library: no bound of its own
    // beyond the decoder's.
    return DecodeAbiRecord(symbol, entry->st_size, [](const char*) { return std::numeric_limits<std::size_t>::max(); });
}

}  // namespace Vornet::Grabix::Probe
