// The observer interface of capture sessions.
#pragma once

#include <string>

#include "foundation/Export.h"
#include "interfaces/SessionProgress.h"
#include "interfaces/SessionState.h"
#include "interfaces/VideoFrame.h"

namespace Vornet {
namespace Grabix {

class ICaptureSession;

// Receives a session's progress, frames and end. Sessions call observers on
// the session's own thread, never while holding a lock that Subscribe or
// Unsubscribe need, so an observer may call the session (Stop included) and
// change the observer list. Every operation has an empty default body, so an
// observer overrides only what it wants. An observer must stay alive while it
// is subscribed. The declaration order of the virtual operations is part of
// the binary contract.
class GRABIX_INTERFACES_API ICaptureSessionObserver {
public:
    // At most every 100 ms while the session runs, and once more with the
    // final figures just before OnSessionEnded.
    virtual void OnSessionProgress(ICaptureSession& session, const SessionProgress& progress);
    // Exactly once per Start: `state` is Completed, Stopped or Failed, and
    // `description` the failure or a summary of the result.
    virtual void OnSessionEnded(ICaptureSession& session, SessionState state, const std::string& description);
    // A camera session's frame; its memory is valid during the call only.
    virtual void OnFrame(ICaptureSession& session, const VideoFrame& frame);

protected:
    virtual ~ICaptureSessionObserver();
};

}  // namespace Grabix
}  // namespace Vornet
