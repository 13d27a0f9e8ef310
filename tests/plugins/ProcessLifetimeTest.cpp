// Monitors across the life of a process: a host that ends while a monitor's
// thread is busy, and a child made by fork() that inherits a started monitor.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"

extern char** environ;

namespace PluginTests {
namespace {

using namespace std::chrono_literals;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// Waits up to `limit` for `child`; kills it when it takes longer. Returns its
// wait status, or -1 when it had to be killed.
int WaitForChild(pid_t child, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

std::string Describe(int status) {
    if (status == -1) return "hung and was killed";
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("died of ") + ::strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every object the monitor's thread reads must outlive the host's globals:
// freed memory is filled with a pattern (glibc's malloc perturbation), so a
// thread that reads a destroyed object crashes or is reported by AddressSanitizer.
TEST(ProcessLifetimeTest, AHostMayEndWhileItsMonitorThreadIsBusy) {
    for (const char* ending : {"exit", "return"}) {
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(std::string(ending) + " run " + std::to_string(run));
            TempDir dir;
            const std::string table = dir / "mountinfo";
            const std::string errors = dir / "stderr";
            ScopedEnv perturb("GLIBC_TUNABLES", "glibc.malloc.perturb=165");
            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init(&actions);
            ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            std::string host = GRABIX_TEST_EXIT_HOST;
            std::string endingArgument = ending;
            char* arguments[] = {host.data(), endingArgument.data(), const_cast<char*>(table.c_str()), nullptr};
            pid_t child = -1;
            ASSERT_EQ(0, ::posix_spawn(&child, host.c_str(), &actions, nullptr, arguments, environ));
            ::posix_spawn_file_actions_destroy(&actions);
            const int status = WaitForChild(child, 60s);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the host " << Describe(status) << "; its errors:\n"
                << ReadAll(errors);
        }
    }
}

// The child may drop what it inherited, and is told to make its own monitor
// for anything else; the parent's monitor goes on working.
TEST(ProcessLifetimeTest, AChildOfForkMayDropAnInheritedMonitor) {
    TempDir dir;
    const std::string table = dir / "mountinfo";
    const std::string card = dir / "card";
    MakeDirectories(card + "/AVCHD/BDMV");
    WriteFile(table, "");
    LoadedPlugin plugin("GrabixCamcorder");
    ASSERT_TRUE(plugin.loaded);
    MonitorPtr monitor;
    {
        ScopedEnv mountInfo("GRABIX_MOUNTINFO", table);
        monitor = plugin.avchdCreators.at("AVCHD")(nullptr);
    }
    EventRecorder recorder;
    ScopedSubscription subscription(*monitor, recorder);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            monitor->GetDeviceList(true);
            code = 10;  // the inherited monitor claimed to work
        } catch (const Vornet::Grabix::CaptureException& error) {
            if (DescriptionOf(error).find("fork") == std::string::npos) code = 11;
        } catch (...) {
            code = 12;
        }
        monitor->Unsubscribe(&recorder);
        monitor.reset();
        ::_exit(code);
    }
    const int status = WaitForChild(child, 20s);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child " << Describe(status)
        << " (10: GetDeviceList worked, 11: the error did not mention fork, 12: another exception)";

    ReplaceFile(table, "30 1 0:52 / " + card + " rw - tmpfs cardfs rw\n");
    EXPECT_TRUE(recorder.WaitForArrival(card));
}

}  // namespace
}  // namespace PluginTests
