// A capture session made by a session creator: an import or a camera stream.
#pragma once

#include <cstdint>
#include <string>

#include "Core/EventHandlerList.h"
#include "Core/SyncExecutePolicy.h"
#include "foundation/IRefCountable.h"
#include "interfaces/ICaptureSessionObserver.h"
#include "interfaces/SessionProgress.h"
#include "interfaces/SessionState.h"

namespace Vornet {
namespace Grabix {

using SessionObserverList = Core::EventHandlerList<ICaptureSessionObserver, Core::SyncExecutePolicy>;

// One piece of capture work over the sources of its initializer. Subscribe and
// Unsubscribe come from the observer list; observers are called on the
// session's own thread (see ICaptureSessionObserver). The order of bases and
// of virtual operations is part of the binary contract.
//
// Lifetime: dropping the last handle of a running session stops it first.
// The concrete kinds are IImportSession and ICameraSession; reach them with
// boost::dynamic_pointer_cast.
class GRABIX_INTERFACES_API ICaptureSession : public virtual IRefCountable, public SessionObserverList {
public:
    ICaptureSession() = default;

    // Begins the work on the session's thread and returns. Throws
    // CaptureException when it cannot begin (already running, source gone,
    // destination unusable, an unknown option); the state is then unchanged.
    // Start after an end starts again. Threads: any but the session's own.
    virtual void Start() = 0;
    // Ends the work early and returns once the session's thread has stopped
    // and cleaned up (the state is then Stopped, unless the work had ended
    // already). Idempotent; a no-op before Start. From inside an observer it
    // asks the session to stop and returns without waiting for itself. Threads: any.
    virtual void Stop() = 0;
    // True from Start until the session's thread has ended. Threads: any.
    virtual bool IsRunning() const = 0;
    // The current state. Threads: any.
    virtual SessionState GetState() const = 0;
    // A snapshot of the progress. Threads: any.
    virtual SessionProgress GetProgress() const = 0;
    // The failure, or a summary of the result once ended; empty before the
    // first end. Threads: any.
    virtual std::string GetDescription() const = 0;
    // Waits up to `timeoutMs` milliseconds for the session to end; true once it
    // has ended (at once when it is not running). Threads: any but the
    // session's own (from an observer it returns false without waiting).
    virtual bool Wait(std::uint32_t timeoutMs) = 0;

protected:
    ~ICaptureSession() override;
};

}  // namespace Grabix
}  // namespace Vornet
