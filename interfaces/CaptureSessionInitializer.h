// The parameter record of capture-session creation.
#pragma once

#include <memory>
#include <vector>

#include "interfaces/ICaptureSource.h"

namespace Vornet {
namespace Grabix {

using CaptureSourceList = std::vector<std::shared_ptr<const ICaptureSource>>;

// Passed untouched to session creators. The factory reads only `sources`: one
// source of kind 1 (AVCHD) selects the AVCHD session creators, anything else
// the camera ones.
struct CaptureSessionInitializer {
    std::shared_ptr<const CaptureSourceList> sources;
};

}  // namespace Grabix
}  // namespace Vornet
