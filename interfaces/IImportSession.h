// A session that imports a camcorder's recordings into a folder.
#pragma once

#include <vector>

#include "interfaces/ICaptureSession.h"
#include "interfaces/Recording.h"

namespace Vornet {
namespace Grabix {

// The initializer's `destination` is the folder that receives the recordings.
// The declaration order of the virtual operations is part of the binary contract.
class GRABIX_INTERFACES_API IImportSession : public virtual ICaptureSession {
public:
    // What the card holds, in the card's order; readable before Start. Throws
    // CaptureException when the card cannot be read at all. Threads: any.
    virtual std::vector<Recording> GetRecordings() const = 0;

protected:
    ~IImportSession() override;
};

}  // namespace Grabix
}  // namespace Vornet
