// Decoding a plug-in's ABI record once its platform side has found it.
#include "tools/grabix-probe/AbiRecord.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"

namespace Vornet::Grabix::Probe {
namespace {

// The longest plug-in name read; a record's name is for people.
constexpr std::size_t kLongestName = 256;

}  // namespace

std::optional<AbiRecordInfo> DecodeAbiRecord(const void* symbol, std::size_t available,
                                             const std::function<std::size_t(const char*)>& readableAt) {
    constexpr std::size_t kFixedFields = offsetof(PluginAbiRecord, interfacePatch) + sizeof(std::uint32_t);
    if (symbol == nullptr || available < kFixedFields) return std::nullopt;
    const auto* record = static_cast<const PluginAbiRecord*>(symbol);
    if (record->magic != kPluginAbiMagic) return std::nullopt;

    AbiRecordInfo result;
    result.interfaceVersion = std::to_string(record->interfaceMajor) + "." + std::to_string(record->interfaceMinor) +
                              "." + std::to_string(record->interfacePatch);
    // The name is read only from a record of this major version (another may
    // be laid out differently) that says it has one, and only as far as the
    // platform side says its memory goes.
    constexpr std::size_t kWithName = offsetof(PluginAbiRecord, pluginName) + sizeof(const char*);
    if (record->interfaceMajor == GRABIX_VERSION_MAJOR && available >= kWithName && record->recordSize >= kWithName &&
        record->pluginName != nullptr) {
        const std::size_t readable = std::min(readableAt(record->pluginName), kLongestName);
        result.pluginName.assign(record->pluginName, strnlen(record->pluginName, readable));
    }
    return result;
}

}  // namespace Vornet::Grabix::Probe
