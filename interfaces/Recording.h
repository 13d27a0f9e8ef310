// One recording on a camcorder's card, as an import session sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {

struct Recording {
    // Stable on the card: derived from the playlist or the first clip number.
    std::string id;
    // ISO 8601 as the camcorder recorded it; empty when unknown.
    std::string startTime;
    std::uint64_t durationMs = 0;
    // The sum of the sizes of `files`.
    std::uint64_t bytes = 0;
    // The clip files in play order, relative to the volume's root, with '/'
    // separators (for example "PRIVATE/AVCHD/BDMV/STREAM/00001.MTS").
    std::vector<std::string> files;

    friend bool operator==(const Recording& a, const Recording& b) {
        return a.id == b.id && a.startTime == b.startTime && a.durationMs == b.durationMs && a.bytes == b.bytes &&
               a.files == b.files;
    }
    friend bool operator!=(const Recording& a, const Recording& b) { return !(a == b); }
};

}  // namespace Grabix
}  // namespace Vornet
