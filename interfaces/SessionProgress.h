// How far a capture session has come.
#pragma once

#include <cstdint>
#include <string>

namespace Vornet {
namespace Grabix {

// A snapshot of a session's progress. A total of 0 means unknown (a camera
// stream without a frame limit, for one). Items are recordings for an import
// and frames for a camera.
struct SessionProgress {
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    std::uint64_t itemsDone = 0, itemsTotal = 0;
    // What the session works on now (a recording id, for one); empty when nothing.
    std::string currentItem;
};

}  // namespace Grabix
}  // namespace Vornet
