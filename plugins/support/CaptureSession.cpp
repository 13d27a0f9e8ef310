// The capture session base of Grabix's own plug-ins: one worker thread per
// run, the state machine, progress throttling and observer notification.
#include "support/CaptureSession.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

#include "foundation/Mutex.h"
#include "support/CaptureError.h"
#include "support/Wakeup.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace {

constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

// Everything the session's thread touches. Shared by the session object and
// its thread, so that the thread may outlive the object by the few steps it
// takes after its last notification.
struct SessionCore::State {
    explicit State(std::string name) : name(std::move(name)) {}

    bool OnWorker() const { return workerId.load(std::memory_order_acquire) == std::this_thread::get_id(); }

    void RequestStop() {
        if (stopRequested.exchange(true, std::memory_order_acq_rel)) return;
        stopEvent.Signal();
    }

    void ClearStop() {
        stopEvent.Clear();
        stopRequested.store(false, std::memory_order_release);
    }

    // Joins the worker unless it is the calling thread or the process is a
    // fork's child (which has no copy of the thread). controlMutex held.
    void JoinWorkerLocked() GRABIX_REQUIRES(controlMutex) {
        if (!worker.joinable() || OnWorker()) return;
        if (::getpid() != workerProcess) {
            worker.detach();
            return;
        }
        worker.join();
    }

    const std::string name;
    mutable std::atomic<unsigned int> references{0};
    std::atomic<bool> stopRequested{false};
    // Readable while a stop is requested.
    Wakeup stopEvent;
    // Set once by the session's constructor.
    std::function<void()> destroy;
    // Set by the first disposal of the last handle.
    std::atomic<bool> disposing{false};

    // Serialises Start, Stop's wait and the disposal: whoever holds it may
    // join or replace `worker`. Never taken by the session's thread.
    Mutex controlMutex GRABIX_ACQUIRED_BEFORE(stateMutex);
    std::thread worker GRABIX_GUARDED_BY(controlMutex);
    pid_t workerProcess GRABIX_GUARDED_BY(controlMutex) = 0;
    // The running worker's id, set by the worker itself first and cleared
    // by it last, so that a later thread that gets the same id is not taken
    // for it.
    std::atomic<std::thread::id> workerId{};

    // Guards the fields below; never held while calling out.
    mutable Mutex stateMutex;
    std::condition_variable ended;
    SessionState sessionState GRABIX_GUARDED_BY(stateMutex) = SessionState::Idle;
    SessionProgress progress GRABIX_GUARDED_BY(stateMutex);
    std::string description GRABIX_GUARDED_BY(stateMutex);
    // From Start until OnSessionEnded has returned.
    bool running GRABIX_GUARDED_BY(stateMutex) = false;
    // The last handle went on the session's thread.
    bool deleteOnEnd GRABIX_GUARDED_BY(stateMutex) = false;
};

namespace {

// The context of one run; lives on the session's thread.
class RunContext final : public SessionContext {
public:
    RunContext(SessionCore::State& state, ICaptureSession& session) : state(state), session(session) {}

    bool IsStopRequested() const override { return state.stopRequested.load(std::memory_order_acquire); }
    int GetStopDescriptor() const override { return static_cast<int>(state.stopEvent.GetNative()); }

    void ReportProgress(const SessionProgress& progress) override {
        {
            MutexLock lock(state.stateMutex);
            state.progress = progress;
        }
        pending = true;
        const auto now = std::chrono::steady_clock::now();
        if (notified && now - lastNotified < kProgressInterval) return;
        NotifyProgress(progress);
        lastNotified = now;
        notified = true;
    }

    // The last progress stored, once more, after the work ended.
    void FlushProgress() {
        if (!pending) return;
        SessionProgress progress;
        {
            MutexLock lock(state.stateMutex);
            progress = state.progress;
        }
        NotifyProgress(progress);
    }

    void DeliverFrame(const VideoFrame& frame) override {
        Notify("OnFrame", [this, &frame](ICaptureSessionObserver& observer) { observer.OnFrame(session, frame); });
    }

    // Calls `call` for every observer. The session's thread takes no handle
    // of its own: a drop of the last handle on another thread must be the
    // last release, so that it waits for this thread (DisposeNow); a drop
    // inside the call leaves the deletion to the run's end.
    template <class Call>
    void Notify(const char* what, Call&& call) {
        try {
            session.Notify(call);
        } catch (...) {
            LOG(ERROR) << "Capture session " << state.name << ": an observer failed in " << what << ": "
                       << boost::current_exception_diagnostic_information();
        }
    }

private:
    void NotifyProgress(const SessionProgress& progress) {
        pending = false;
        Notify("OnSessionProgress",
               [this, &progress](ICaptureSessionObserver& observer) { observer.OnSessionProgress(session, progress); });
    }

    SessionCore::State& state;
    ICaptureSession& session;
    bool pending = false;
    bool notified = false;
    std::chrono::steady_clock::time_point lastNotified;
};

void RunSession(std::shared_ptr<SessionCore::State> state, ICaptureSession* session,
                std::unique_ptr<SessionWork> work) {
    state->workerId.store(std::this_thread::get_id(), std::memory_order_release);
    RunContext context(*state, *session);
    SessionResult result;
    try {
        result = work->Run(context);
        if (!IsEndState(result.state)) {
            result.description = "the session's work ended in state " + std::string(ToText(result.state)) +
                                 ", which is not an end state: " + result.description;
            result.state = SessionState::Failed;
        }
    } catch (...) {
        result.state = SessionState::Failed;
        result.description = "the session's work failed: " + boost::current_exception_diagnostic_information();
    }
    work.reset();
    context.FlushProgress();
    {
        MutexLock lock(state->stateMutex);
        state->sessionState = result.state;
        state->description = result.description;
    }

    // The session is alive here whatever happened to its handles: a drop on
    // another thread waits for this thread, and a drop on this thread left
    // the deletion to it (deleteOnEnd).
    try {
        session->Notify([session, &result](ICaptureSessionObserver& observer) {
            observer.OnSessionEnded(*session, result.state, result.description);
        });
    } catch (...) {
        LOG(ERROR) << "Capture session " << state->name
                   << ": an observer failed in OnSessionEnded: " << boost::current_exception_diagnostic_information();
    }
    bool deleteNow;
    {
        MutexLock lock(state->stateMutex);
        state->running = false;
        deleteNow = state->deleteOnEnd;
    }
    state->ended.notify_all();
    // Once `running` is false a drop on another thread may delete the
    // session at any moment (its destructor joins this thread, which touches
    // only the shared state from here on); the deletion below is this
    // thread's own (its destructor then detaches this thread).
    if (deleteNow) state->destroy();
    state->workerId.store(std::thread::id(), std::memory_order_release);
}

}  // namespace

SessionCore::SessionCore(std::string name) : state(std::make_shared<State>(std::move(name))) {}

SessionCore::~SessionCore() {
    MutexLock lock(state->controlMutex);
    if (!state->worker.joinable()) return;
    if (state->OnWorker()) {
        // Deleted by its own thread, after the run's last notification: the
        // thread ends on its own, touching only the shared state.
        state->worker.detach();
    } else {
        state->JoinWorkerLocked();
    }
}

void SessionCore::SetDestroy(std::function<void()> destroy) { state->destroy = std::move(destroy); }

void SessionCore::Start(ICaptureSession& session, const std::function<std::unique_ptr<SessionWork>()>& prepare) {
    if (state->OnWorker()) {
        RaiseCaptureError("capture session " + state->name +
                          ": Start was called from the session's own thread (inside an observer); "
                          "start it again from another thread once it has ended");
    }
    MutexLock control(state->controlMutex);
    {
        MutexLock lock(state->stateMutex);
        if (state->running) {
            RaiseCaptureError("capture session " + state->name +
                              " is running already; Stop it or Wait for its end before starting it again");
        }
    }
    // The previous run's thread has ended its work; let it finish.
    state->JoinWorkerLocked();
    std::unique_ptr<SessionWork> work = prepare();
    if (!work) RaiseCaptureError("capture session " + state->name + " made no work to run");

    state->ClearStop();
    {
        MutexLock lock(state->stateMutex);
        state->sessionState = SessionState::Running;
        state->progress = SessionProgress();
        state->description.clear();
        state->running = true;
    }
    try {
        state->workerProcess = ::getpid();
        state->worker = std::thread(&RunSession, state, &session, std::move(work));
    } catch (...) {
        MutexLock lock(state->stateMutex);
        state->sessionState = SessionState::Idle;
        state->running = false;
        throw;
    }
}

void SessionCore::Stop() {
    state->RequestStop();
    if (state->OnWorker()) return;
    MutexLock control(state->controlMutex);
    state->JoinWorkerLocked();
}

bool SessionCore::IsRunning() const {
    MutexLock lock(state->stateMutex);
    return state->running;
}

SessionState SessionCore::GetState() const {
    MutexLock lock(state->stateMutex);
    return state->sessionState;
}

SessionProgress SessionCore::GetProgress() const {
    MutexLock lock(state->stateMutex);
    return state->progress;
}

std::string SessionCore::GetDescription() const {
    MutexLock lock(state->stateMutex);
    return state->description;
}

bool SessionCore::Wait(std::uint32_t timeoutMs) {
    MutexLock lock(state->stateMutex);
    if (!state->running) return true;
    if (state->OnWorker()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state->running) {
        if (!lock.WaitUntil(state->ended, deadline)) return !state->running;
    }
    return true;
}

unsigned int SessionCore::AddRef() const { return state->references.fetch_add(1, std::memory_order_relaxed) + 1; }

unsigned int SessionCore::GetRefCount() const { return state->references.load(std::memory_order_acquire); }

unsigned int SessionCore::Release() const { return state->references.fetch_sub(1, std::memory_order_acq_rel) - 1; }

bool SessionCore::DisposeNow() const {
    // An observer's short-lived handle during the disposal, or a second
    // drop to zero: the first disposal decides.
    if (state->disposing.exchange(true, std::memory_order_acq_rel)) return false;
    state->RequestStop();
    if (state->OnWorker()) {
        MutexLock lock(state->stateMutex);
        if (state->running) {
            // Inside a notification of the run: the run's end deletes the session.
            state->deleteOnEnd = true;
            return false;
        }
        return true;
    }
    MutexLock control(state->controlMutex);
    state->JoinWorkerLocked();
    return true;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
