// The capture session base of Grabix's own plug-ins: one worker thread per
// run, the state machine, progress throttling and observer notification.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/ICaptureSession.h"
#include "interfaces/VideoFrame.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// How a run of a session's work ended.
struct SessionResult {
    // Completed, Stopped or Failed; any other value is taken as Failed.
    SessionState state = SessionState::Failed;
    // The failure (what failed, on what, what to try) or a summary.
    std::string description;
};

// The work's side of its session, handed to SessionWork::Run. Use it on the
// session's thread only (the thread that runs Run), and only during Run.
class SessionContext {
public:
    virtual ~SessionContext() = default;

    // True once Stop was called or the last handle dropped. Poll it between
    // pieces of work; end Run soon after with state Stopped.
    virtual bool IsStopRequested() const = 0;

    // A descriptor that becomes readable (POLLIN) when a stop is requested,
    // for work that waits in poll: wait on it beside your own. Never read it.
    // On Windows the value of an event HANDLE that is signalled then, for
    // WaitForMultipleObjects.
    virtual int GetStopDescriptor() const = 0;

    // Stores `progress` (GetProgress returns it at once) and passes it to
    // the observers' OnSessionProgress when 100 ms have gone by since the last
    // notification. Call it as often as is convenient; the last progress
    // stored is also notified once more when Run returns. Never throws but
    // std::bad_alloc; an observer that throws is logged.
    virtual void ReportProgress(const SessionProgress& progress) = 0;

    // Calls every observer's OnFrame with `frame` now, on this thread; the
    // frame's memory needs to stay valid only until this returns. An
    // observer that throws is logged.
    virtual void DeliverFrame(const VideoFrame& frame) = 0;
};

// One run of a session, made by the session's PrepareWork and run on the
// session's own thread. It must not refer to the session object: the session
// may be gone by the time the work's destructor runs. Whatever it needs, it
// owns (copies of settings, open files).
class SessionWork {
public:
    virtual ~SessionWork() = default;

    // Does the work to its end. An exception thrown out of Run ends the run
    // as Failed with the exception's description.
    virtual SessionResult Run(SessionContext& context) = 0;
};

// The shared machinery behind CaptureSession<Interface>; not used directly.
class SessionCore {
public:
    // `name` names the session in log lines and errors ("AVCHD").
    explicit SessionCore(std::string name);
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // How the last handle's drop deletes the session; set once by the owner.
    void SetDestroy(std::function<void()> destroy);

    void Start(ICaptureSession& session, const std::function<std::unique_ptr<SessionWork>()>& prepare);
    void Stop();
    bool IsRunning() const;
    SessionState GetState() const;
    SessionProgress GetProgress() const;
    std::string GetDescription() const;
    bool Wait(std::uint32_t timeoutMs);

    unsigned int AddRef() const;
    unsigned int GetRefCount() const;
    // Returns the count left; when it is 0, the session is deleted now
    // (DisposeNow returned true) or later by its own thread.
    unsigned int Release() const;
    bool DisposeNow() const;

    struct State;

private:
    const std::shared_ptr<State> state;
};

// A reference-counted capture session of kind `Interface` (ICaptureSession,
// IImportSession or ICameraSession): it implements the counting operations
// and the session contract of interfaces/ICaptureSession.h; a concrete
// session adds PrepareWork and the operations of its kind.
//
// Threads and locks:
//   - Start runs PrepareWork on the calling thread, then starts the session's
//     thread, which runs the work's Run and then notifies OnSessionEnded.
//     Start from the session's own thread (inside an observer) throws.
//   - Observers are called on the session's thread only, with no lock of the
//     session and not the observer list's entry lock held: they may call
//     every operation of the session (Stop returns without waiting, Wait
//     returns false, Start throws), Subscribe and Unsubscribe, and take or
//     drop handles.
//   - OnSessionProgress at most every 100 ms while the work runs, once more
//     with the final figures; then OnSessionEnded exactly once per Start.
//     The state is the end state by then; IsRunning turns false and Wait
//     returns true once OnSessionEnded has returned.
//   - Stop asks the work to stop and, from any thread but the session's own,
//     waits until the session's thread has ended (its observers included).
//     Idempotent; before Start, or after the end, it only waits for the end.
//
// Lifetime: the session's thread holds no handle (GetRefCount counts the
// callers' handles only, inside the observers too). Dropping the last handle
// of a running session stops it first: from another thread the drop waits
// for the session's thread to end, even while an observer runs (OnSessionEnded
// still reaches the observers, which must not keep the session past the
// call); from inside an observer the session is deleted by its own thread
// when the run has ended. In a child made by fork, whose copy of the session
// has no thread, Stop and the drop do not wait.
template <class Interface>
class CaptureSession : public Interface {
public:
    // Throws CaptureException when the session cannot begin (running already,
    // called from an observer, or what PrepareWork throws), the state then
    // unchanged; std::system_error when no thread can be started.
    void Start() override {
        core.Start(*this, [this] { return PrepareWork(); });
    }
    void Stop() override { core.Stop(); }
    bool IsRunning() const override { return core.IsRunning(); }
    SessionState GetState() const override { return core.GetState(); }
    SessionProgress GetProgress() const override { return core.GetProgress(); }
    std::string GetDescription() const override { return core.GetDescription(); }
    bool Wait(std::uint32_t timeoutMs) override { return core.Wait(timeoutMs); }

    unsigned int AddRef() const override { return core.AddRef(); }
    unsigned int GetRefCount() const override { return core.GetRefCount(); }
    unsigned int Release() const override {
        const unsigned int left = core.Release();
        if (left == 0 && core.DisposeNow()) delete this;
        return left;
    }

protected:
    // `name` names the session in log lines and errors.
    explicit CaptureSession(std::string name) : core(std::move(name)) {
        core.SetDestroy([this] { delete this; });
    }
    ~CaptureSession() override = default;

    // Called by Start on its caller's thread, one call at a time: checks what
    // the run needs (source, destination, options) and makes the work.
    // Throws CaptureException (RaiseCaptureError) to refuse the start; the
    // session's state is left unchanged.
    virtual std::unique_ptr<SessionWork> PrepareWork() = 0;

private:
    mutable SessionCore core;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
