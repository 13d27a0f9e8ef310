// The capture session base shared by the plug-ins, over a scripted session:
// end states, progress throttling, restarts, Stop and handle drops from
// observers and other threads, and fork.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "support/CaptureError.h"
#include "support/CaptureSession.h"

namespace PluginTests {
namespace {

using namespace Vornet::Grabix;
using Plugins::SessionContext;
using Plugins::SessionResult;
using Plugins::SessionWork;
using SessionPtr = boost::intrusive_ptr<ICaptureSession>;
using namespace std::chrono_literals;

// What one run does, step by step, on the session's thread.
using Script = std::function<SessionResult(SessionContext&)>;

// Adapts a Script to the SessionWork interface. What the script returns or throws passes through
// Run unchanged, so a test decides exactly what the session base gets to handle.
class ScriptedWork final : public SessionWork {
public:
    explicit ScriptedWork(Script script) : script(std::move(script)) {}
    SessionResult Run(SessionContext& context) override { return script(context); }

private:
    Script script;
};

// Sessions constructed and not yet destroyed. Atomic because a session whose last handle goes
// inside an observer is destroyed off the test's thread. The tests compare it with 0, so a session
// leaked by one test also shows up in later ones.
std::atomic<int> liveSessions{0};

class ScriptedSession final : public Plugins::CaptureSession<ICaptureSession> {
public:
    explicit ScriptedSession(Script script) : CaptureSession("Scripted"), script(std::move(script)) { ++liveSessions; }
    ~ScriptedSession() override { --liveSessions; }

    // Makes PrepareWork throw, and the exception comes out of Start. It has no lock, so change it
    // only while no run is under way.
    bool refuse = false;

private:
    // Copies the script into the work instead of moving it, because the session needs it again for
    // the next Start.
    std::unique_ptr<SessionWork> PrepareWork() override {
        if (refuse) Plugins::RaiseCaptureError("scripted refusal");
        return std::make_unique<ScriptedWork>(script);
    }
    Script script;
};

// The returned handle is the only one, so resetting it drops the last reference.
SessionPtr Make(Script script) { return SessionPtr(new ScriptedSession(std::move(script))); }

// Reports `steps` progress steps `pause` apart, stopping early on request.
Script Steps(int steps, std::chrono::microseconds pause, SessionState end = SessionState::Completed) {
    // Captures by value, since the script outlives this call. The counters are local to the run,
    // so a second Start begins at step 0 again.
    return [=](SessionContext& context) {
        SessionProgress progress;
        progress.itemsTotal = steps;
        for (int i = 0; i < steps; ++i) {
            // Checked before each step, so the number in the description is the count of steps
            // already reported: a stop seen at i = 5 follows itemsDone = 5. A request that arrives
            // during the last step is not seen, and the run ends in `end`.
            if (context.IsStopRequested())
                return SessionResult{SessionState::Stopped, "stopped at " + std::to_string(i)};
            progress.itemsDone = i + 1;
            context.ReportProgress(progress);
            std::this_thread::sleep_for(pause);
        }
        return SessionResult{end, "done " + std::to_string(steps)};
    };
}

// Records what a session tells its observers; `onProgress` and `onEnded`
// run inside the notifications.
class Recorder final : public ICaptureSessionObserver {
public:
    // The lock covers only the recording. The hook runs after it is released, because hooks wait,
    // stop the session or drop its handle; holding the mutex meanwhile would block Ends() on the
    // test's thread, and a further notification on the same thread would deadlock.
    void OnSessionProgress(ICaptureSession& session, const SessionProgress& progress) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            progresses.push_back(progress);
            threads.push_back(std::this_thread::get_id());
        }
        if (onProgress) onProgress(session);
    }
    // The end is recorded before the onEnded hook runs, so another thread can see it in Ends()
    // while the hook is still at work.
    void OnSessionEnded(ICaptureSession& session, SessionState state, const std::string& description) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ends.push_back(state);
            descriptions.push_back(description);
            stateSeen = session.GetState();
        }
        if (onEnded) onEnded(session);
    }
    // Returns a copy, so the caller can compare it while the session's thread may still be adding
    // ends.
    std::vector<SessionState> Ends() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }
    // Polls for up to 10 s, for tests that have no handle left to call Wait on. More ends than
    // `count` also give true, so callers check the exact list afterwards.
    bool WaitForEnds(std::size_t count) {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (Ends().size() >= count) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Guards the vectors and stateSeen. The tests read those fields directly only after the run
    // has ended.
    std::mutex mutex;
    std::vector<SessionProgress> progresses;
    std::vector<std::thread::id> threads;
    std::vector<SessionState> ends;
    std::vector<std::string> descriptions;
    // Idle is not an end state, so a missing OnSessionEnded cannot pass for a correct one.
    SessionState stateSeen = SessionState::Idle;
    // The hooks are read without the lock on the session's thread, so set them before Subscribe
    // and Start.
    std::function<void(ICaptureSession&)> onProgress;
    std::function<void(ICaptureSession&)> onEnded;
};

// get_error_info gives null when the exception carries no description; that becomes an empty
// string.
std::string DescriptionOf(const CaptureException& error) {
    const std::string* text = boost::get_error_info<Vornet::ErrorDescription>(error);
    return text ? *text : "";
}

TEST(CaptureSessionTest, EachRunEndsOnceInTheStateItsWorkGave) {
    struct Case {
        const char* name;
        Script script;
        bool stop;
        SessionState state;
        const char* description;
    };
    // Descriptions are matched as substrings, because the number after "stopped at" depends on
    // timing. In that row 100000 steps of at least 100 us need 10 s or more, so a stop after 20 ms
    // lands in the middle of the run.
    const Case cases[] = {
        {"completed", Steps(3, 0us), false, SessionState::Completed, "done 3"},
        {"failed", Steps(2, 0us, SessionState::Failed), false, SessionState::Failed, "done 2"},
        {"stopped", Steps(100000, 100us), true, SessionState::Stopped, "stopped at"},
        {"throws", [](SessionContext&) -> SessionResult { throw std::runtime_error("script broke"); }, false,
         SessionState::Failed, "script broke"},
        {"not an end state",
         [](SessionContext&) {
             // Running is not a state a run may end in: the session must end as Failed, with a
             // description of its own in place of "odd".
             return SessionResult{SessionState::Running, "odd"};
         },
         false, SessionState::Failed, "not an end state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPtr session = Make(c.script);
        Recorder recorder;
        session->Subscribe(&recorder);
        EXPECT_EQ(SessionState::Idle, session->GetState());
        session->Start();
        // A script without pauses may be over before Start returns, so an end state is as good as
        // a running session here.
        EXPECT_TRUE(session->IsRunning() || IsEndState(session->GetState()));
        if (c.stop) {
            std::this_thread::sleep_for(20ms);
            session->Stop();
            EXPECT_FALSE(session->IsRunning()) << "Stop returns once the thread has ended";
        }
        // Also puts the end of the run before the unlocked reads of the recorder below.
        ASSERT_TRUE(session->Wait(10000));
        EXPECT_FALSE(session->IsRunning());
        EXPECT_EQ(c.state, session->GetState());
        EXPECT_NE(std::string::npos, session->GetDescription().find(c.description)) << session->GetDescription();
        ASSERT_EQ(std::vector<SessionState>{c.state}, recorder.Ends());
        EXPECT_EQ(c.state, recorder.stateSeen) << "the state is final when OnSessionEnded runs";
        EXPECT_EQ(session->GetDescription(), recorder.descriptions[0]);
        for (std::thread::id thread : recorder.threads) EXPECT_NE(std::this_thread::get_id(), thread);
        session->Stop();  // after the end: nothing more happens
        EXPECT_EQ(1u, recorder.Ends().size());
        // The recorder is declared after the session and destroyed before it, so it must be
        // unsubscribed while it still exists.
        session->Unsubscribe(&recorder);
    }
    EXPECT_EQ(0, liveSessions.load());
}

TEST(CaptureSessionTest, ProgressAtMostEvery100msPlusTheFinalFigures) {
    // 400 steps over about 400 ms.
    SessionPtr session = Make(Steps(400, 1000us));
    Recorder recorder;
    session->Subscribe(&recorder);
    const auto started = std::chrono::steady_clock::now();
    session->Start();
    ASSERT_TRUE(session->Wait(10000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Dividing two durations gives a whole number: a run of 430 ms allows 4 + 2 = 6 notifications,
    // the extra two being the first one and the final figures. Using the measured time keeps the
    // limit right on a slow machine.
    const auto allowed = elapsed / 100ms + 2;
    EXPECT_LE(recorder.progresses.size(), static_cast<std::size_t>(allowed));
    EXPECT_GE(recorder.progresses.size(), 2u);
    // EXPECT_GE does not end the test, and back() on an empty vector is undefined.
    ASSERT_FALSE(recorder.progresses.empty());
    EXPECT_EQ(400u, recorder.progresses.back().itemsDone) << "the last notification has the final figures";
    EXPECT_EQ(400u, session->GetProgress().itemsDone);
    session->Unsubscribe(&recorder);
}

TEST(CaptureSessionTest, StartAgainAfterTheEndButNotWhileRunningNorFromAnObserver) {
    // Held by its concrete type, since `refuse` is not part of ICaptureSession. The script needs
    // at least 5 s, so the second Start below meets a running session.
    auto session = boost::intrusive_ptr<ScriptedSession>(new ScriptedSession(Steps(50000, 100us)));
    Recorder recorder;
    std::string fromObserver;
    // Runs on the session's thread, so the error is caught here and its text kept for the test's
    // thread to check once Stop has returned.
    recorder.onEnded = [&fromObserver](ICaptureSession& s) {
        try {
            s.Start();
        } catch (const CaptureException& error) {
            fromObserver = DescriptionOf(error);
        }
    };
    session->Subscribe(&recorder);

    session->refuse = true;
    EXPECT_THROW(session->Start(), CaptureException);
    EXPECT_EQ(SessionState::Idle, session->GetState()) << "a refused start leaves the state";
    session->refuse = false;

    session->Start();
    try {
        session->Start();
        ADD_FAILURE() << "a second Start while running must throw";
    } catch (const CaptureException& error) {
        EXPECT_NE(std::string::npos, DescriptionOf(error).find("running already")) << DescriptionOf(error);
    }
    session->Stop();
    EXPECT_EQ(SessionState::Stopped, session->GetState());
    EXPECT_NE(std::string::npos, fromObserver.find("own thread")) << fromObserver;

    session->Start();
    EXPECT_EQ(SessionState::Running, session->GetState());
    // The previous run left "stopped at ..." behind; Start must clear it.
    EXPECT_TRUE(session->GetDescription().empty());
    session->Stop();
    // Of the four Start calls made above by the test itself, the refused one and the one made
    // while running add no end.
    EXPECT_EQ(2u, recorder.Ends().size()) << "one OnSessionEnded per Start";
    session->Unsubscribe(&recorder);
}

TEST(CaptureSessionTest, StopAndWaitFromInsideAnObserverDoNotWaitForThemselves) {
    SessionPtr session = Make(Steps(100000, 100us));
    Recorder recorder;
    // Starts as true, so the test fails if the hook never runs.
    std::atomic<bool> waited{true};
    // On the session's own thread Stop can only ask for the end: the hook has to return before the
    // script can see the request at its next step. The second Stop must not lead to a second
    // OnSessionEnded.
    recorder.onProgress = [&waited](ICaptureSession& s) {
        waited = s.Wait(1000);
        s.Stop();
        s.Stop();
    };
    session->Subscribe(&recorder);
    session->Start();
    ASSERT_TRUE(session->Wait(10000));
    EXPECT_FALSE(waited.load()) << "Wait from the session's thread returns false at once";
    EXPECT_EQ(SessionState::Stopped, session->GetState());
    EXPECT_EQ(1u, recorder.Ends().size());
    session->Unsubscribe(&recorder);
}

TEST(CaptureSessionTest, ConcurrentStopsAllReturnAfterTheEnd) {
    SessionPtr session = Make(Steps(100000, 100us));
    Recorder recorder;
    session->Subscribe(&recorder);
    session->Start();
    std::vector<std::thread> stoppers;
    std::atomic<int> runningAfterStop{0};
    for (int i = 0; i < 4; ++i) {
        // The threads share the test's handle by reference. Each checks IsRunning after its own
        // Stop, so a caller that finds a stop already in progress must also be held until the end.
        stoppers.emplace_back([&] {
            session->Stop();
            if (session->IsRunning()) ++runningAfterStop;
        });
    }
    for (std::thread& thread : stoppers) thread.join();
    EXPECT_EQ(0, runningAfterStop.load());
    EXPECT_EQ(std::vector<SessionState>{SessionState::Stopped}, recorder.Ends());
    session->Unsubscribe(&recorder);
}

TEST(CaptureSessionTest, DroppingTheLastHandleStopsTheRunFirst) {
    enum class Drop { FromAnotherThread, WhileAnObserverRuns, InsideAnObserver };
    struct Case {
        const char* name;
        Drop drop;
    };
    for (const Case& c : {Case{"from another thread", Drop::FromAnotherThread},
                          Case{"from another thread while an observer runs", Drop::WhileAnObserverRuns},
                          Case{"inside an observer", Drop::InsideAnObserver}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> sawStop{false};
        SessionPtr session = Make([&sawStop](SessionContext& context) {
            SessionProgress progress;
            // The loop has no other way out, so the run ends only if dropping the handle requests
            // a stop. sawStop then shows that the script left by itself.
            while (!context.IsStopRequested()) {
                ++progress.itemsDone;
                context.ReportProgress(progress);
                std::this_thread::sleep_for(100us);
            }
            sawStop = true;
            return SessionResult{SessionState::Stopped, "stopped"};
        });
        Recorder recorder;
        // 99 differs from the expected 0, so a hook that never ran is noticed.
        std::atomic<unsigned int> countInEnded{99};
        recorder.onEnded = [&countInEnded](ICaptureSession& s) { countInEnded = s.GetRefCount(); };
        SessionPtr* holder = &session;
        // WhileAnObserverRuns: the first progress notification waits until
        // the drop is about to happen and lasts a while past it.
        std::atomic<bool> inObserver{false};
        std::atomic<bool> dropping{false};
        // Drops the test's handle on the session's thread. If a later notification comes,
        // resetting the empty handle does nothing.
        if (c.drop == Drop::InsideAnObserver) recorder.onProgress = [holder](ICaptureSession&) { holder->reset(); };
        if (c.drop == Drop::WhileAnObserverRuns) {
            recorder.onProgress = [&inObserver, &dropping](ICaptureSession&) {
                // exchange returns the old value: the first notification gets false and goes on to
                // wait, later ones get true and return.
                if (inObserver.exchange(true)) return;
                while (!dropping.load()) std::this_thread::sleep_for(100us);
                // Keeps the notification going after `dropping` is set, so that the reset falls
                // inside it.
                std::this_thread::sleep_for(20ms);
            };
        }
        session->Subscribe(&recorder);
        session->Start();
        // With InsideAnObserver the hook resets the handle, so this thread leaves it alone.
        if (c.drop != Drop::InsideAnObserver) {
            if (c.drop == Drop::FromAnotherThread) std::this_thread::sleep_for(10ms);
            while (c.drop == Drop::WhileAnObserverRuns && !inObserver.load()) std::this_thread::sleep_for(100us);
            // Must come before the reset: the reset waits for the session's thread, and that
            // thread may be in the hook waiting for this flag. The other order would deadlock.
            dropping = true;
            session.reset();
            EXPECT_EQ(0, liveSessions.load()) << "the drop waits for the session's thread and deletes it";
        }
        ASSERT_TRUE(recorder.WaitForEnds(1));
        // With InsideAnObserver the session is deleted on another thread, possibly after
        // WaitForEnds has returned, so allow it at least a second. This also gives the onEnded
        // hook time to store the count checked below.
        for (int i = 0; i < 1000 && liveSessions.load() != 0; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(0, liveSessions.load());
        EXPECT_TRUE(sawStop.load());
        EXPECT_EQ(std::vector<SessionState>{SessionState::Stopped}, recorder.Ends());
        EXPECT_EQ(0u, countInEnded.load()) << "no handle is left when the dropped session ends";
    }
}

TEST(CaptureSessionTest, ObserverThatThrowsIsLoggedAndTheRunGoesOn) {
    SessionPtr session = Make(Steps(3, 0us));
    Recorder thrower;
    // If this exception came out of ReportProgress, the script would end by it and the run would
    // be Failed, as in the "throws" case above.
    thrower.onProgress = [](ICaptureSession&) { throw std::runtime_error("observer broke"); };
    Recorder recorder;
    session->Subscribe(&thrower);
    session->Subscribe(&recorder);
    session->Start();
    ASSERT_TRUE(session->Wait(10000));
    EXPECT_EQ(SessionState::Completed, session->GetState());
    // An observer that threw stays subscribed and is still told of the end.
    EXPECT_EQ(1u, thrower.Ends().size());
    session->Unsubscribe(&thrower);
    session->Unsubscribe(&recorder);
}

TEST(CaptureSessionTest, ForkedChildDropsARunningSessionWithoutWaiting) {
    SessionPtr session = Make(Steps(100000, 100us));
    session->Start();
    // Only the thread that calls fork exists in the child, while the copied session still looks as
    // if it were running.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code alone: 0 means that both calls returned. It leaves
    // by _exit, so it runs neither the remaining tests nor the exit handlers copied from the
    // parent.
    if (child == 0) {
        // The child's copy has no thread: Stop and the drop must not wait for one.
        session->Stop();
        session.reset();
        ::_exit(0);
    }
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 5000 && !exited; ++i) {
        // With WNOHANG waitpid returns 0 while the child is alive and its pid once it has ended.
        // The loop gives it at least 5 s, so a hung child fails the test instead of blocking it.
        exited = ::waitpid(child, &status, WNOHANG) == child;
        if (!exited) std::this_thread::sleep_for(1ms);
    }
    // Kills and reaps a hung child, so that it does not outlive the test. Its status then shows a
    // signal, and WIFEXITED below is false as well.
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(exited) << "the child hung dropping the session";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's session still has its thread and must stop normally, whatever the child did
    // with its copy.
    session->Stop();
    EXPECT_EQ(SessionState::Stopped, session->GetState());
}

}  // namespace
}  // namespace PluginTests
