// Reading a loaded plug-in's ABI record with GetModuleHandleExW, GetProcAddress and VirtualQuery.
#include "tools/grabix-probe/AbiRecord.h"

#include <windows.h>

#include <cstddef>
#include <filesystem>

#include "interfaces/PluginAbiRecord.h"

namespace Vornet::Grabix::Probe {
namespace {

// A reference to a module the process has loaded already; never loads one.
struct LoadedModule {
    explicit LoadedModule(const std::string& path) {
        if (!GetModuleHandleExW(0, std::filesystem::u8path(path).wstring().c_str(), &handle)) handle = nullptr;
    }
    ~LoadedModule() {
        if (handle) FreeLibrary(handle);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    HMODULE handle = nullptr;
};

// The bytes readable at `address` up to the end of its memory region, or 0
// when the region is executable (an export that is code, not a record).
std::size_t DataBytesAt(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT) return 0;
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((region.Protect & executable) != 0 || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return 0;
    const auto* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    return static_cast<std::size_t>(end - static_cast<const char*>(address));
}

}  // namespace

std::optional<AbiRecordInfo> ReadLoadedAbiRecord(const std::string& path) {
    const LoadedModule module(path);
    if (!module.handle) return std::nullopt;
    // GetProcAddress looks in this module's own exports only. An export
    // carries no type or size: the record must lie in data memory with room
    // for its fixed fields.
    const void* symbol = reinterpret_cast<const void*>(GetProcAddress(module.handle, GRABIX_PLUGIN_ABI_RECORD_NAME));
    if (!symbol) return std::nullopt;
    return DecodeAbiRecord(symbol, DataBytesAt(symbol), DataBytesAt);
}

}  // namespace Vornet::Grabix::Probe
