// A session that streams a camera's frames to its observers.
#pragma once

#include <vector>

#include "interfaces/ICaptureSession.h"
#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {

// Frames reach observers through OnFrame. The declaration order of the
// virtual operations is part of the binary contract.
class GRABIX_INTERFACES_API ICameraSession : public virtual ICaptureSession {
public:
    // Every pixel format, frame size and frame interval the device offers;
    // readable before Start. Throws CaptureException when the device cannot be
    // opened or queried. Threads: any.
    virtual std::vector<VideoFormat> GetFormats() const = 0;
    // The format in use while running, else the one the initializer's format
    // negotiates to. Throws CaptureException as GetFormats. Threads: any.
    virtual VideoFormat GetFormat() const = 0;

protected:
    ~ICameraSession() override;
};

}  // namespace Grabix
}  // namespace Vornet
