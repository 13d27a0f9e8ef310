// The ABI record of a plug-in library this process has loaded already, as the
// probe's report shows it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Vornet::Grabix::Probe {

// What a plug-in's ABI record (GRABIX_PLUGIN) says about it.
struct AbiRecordInfo {
    // The plug-in's own name; empty when the record has none.
    std::string pluginName;
    // "MAJOR.MINOR.PATCH" of the interfaces it was built against.
    std::string interfaceVersion;
};

// The record the library at `path` exports, when the process has that library
// loaded already (the loader opened it: loaded plug-ins, and those refused for
// their record or their entry point). Never loads a library, so never runs
// plug-in code: a library that is not loaded, exports no record, or one that
// is not a data object of the record's fixed size with the record's magic,
// gives nothing. Main thread (it uses the dynamic loader's error state).
std::optional<AbiRecordInfo> ReadLoadedAbiRecord(const std::string& path);

// The platform sides' common part: the record at `symbol`, of which
// `available` bytes may be read, when it holds the fixed fields and the
// record's magic. `readableAt` says how many bytes may be read at the
// record's name (at most 256 are). Any thread.
std::optional<AbiRecordInfo> DecodeAbiRecord(const void* symbol, std::size_t available,
                                             const std::function<std::size_t(const char*)>& readableAt);

}  // namespace Vornet::Grabix::Probe
