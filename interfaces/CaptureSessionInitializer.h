// The parameter record of capture-session creation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ioPath.h"
#include "interfaces/ICaptureSource.h"
#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {

using CaptureSourceList = std::vector<std::shared_ptr<const ICaptureSource>>;

// Passed untouched to session creators. The factory reads only `sources`: one
// source of kind 1 (AVCHD) selects the AVCHD session creators, anything else
// the camera ones. An aggregate: `sources` stays the first member, and the
// others have default initializers so that `{sources}` alone is complete.
struct CaptureSessionInitializer {
    std::shared_ptr<const CaptureSourceList> sources;
    // Import: the folder that receives the recordings.
    ioPath destination{};
    // Camera: the format asked for; all zero means the device's current one.
    VideoFormat format{};
    // Settings of the implementation, as each documents them; a key it does
    // not know makes Start fail.
    std::map<std::string, std::string> options{};
};

}  // namespace Grabix
}  // namespace Vornet
