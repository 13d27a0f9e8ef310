// A capture session made by a session creator.
#pragma once

#include "foundation/IRefCountable.h"

namespace Vornet {
namespace Grabix {

class GRABIX_INTERFACES_API ICaptureSession : public virtual IRefCountable {
public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;

protected:
    ~ICaptureSession() override;
};

}  // namespace Grabix
}  // namespace Vornet
