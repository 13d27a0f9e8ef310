// The ABI record that a capture plug-in exports beside its entry point, and the
// symbol name under which the loader looks it up.
#pragma once

#include <cstdint>

#include "foundation/Export.h"

namespace Vornet {
namespace Grabix {

// Tells the loader which Grabix interface version a plug-in was compiled
// against, before its entry point is called. GRABIX_PLUGIN, in
// interfaces/PluginEntry.h, defines it; plug-ins never fill it in by hand.
//
// Layout rule: the first four fields keep their types and places in every
// version, so that any loader can read the version of any record. Later
// versions only append fields; `recordSize` says how many bytes a plug-in's
// record has.
struct PluginAbiRecord {
    // kPluginAbiMagic: tells a record from an unrelated symbol of the same name.
    std::uint32_t magic;
    std::uint32_t interfaceMajor;
    std::uint32_t interfaceMinor;
    std::uint32_t interfacePatch;
    // sizeof(PluginAbiRecord) as the plug-in was compiled.
    std::uint32_t recordSize;
    // The plug-in's name, for people: a NUL-terminated string with static storage.
    const char* pluginName;
};

// The bytes "GRBX" read as a little-endian 32-bit number.
constexpr std::uint32_t kPluginAbiMagic = 0x58425247u;

}  // namespace Grabix
}  // namespace Vornet

// The exported name of the record, as an identifier and as text.
#define GRABIX_PLUGIN_ABI_RECORD_SYMBOL GrabixPluginAbi
#define GRABIX_PLUGIN_ABI_RECORD_NAME "GrabixPluginAbi"

// C linkage and default visibility: the loader finds the record by its plain
// name with the platform's symbol lookup. Only the plug-in defines it.
extern "C" {
GRABIX_EXPORT extern const ::Vornet::Grabix::PluginAbiRecord GRABIX_PLUGIN_ABI_RECORD_SYMBOL;
}
