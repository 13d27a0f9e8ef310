// grabix-probe --follow against a plug-in whose monitor announces a device on
// its own thread after a delay and removes it again: the events as JSON lines
// and as text, the end on SIGINT and the end after SECONDS.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProbeProcess.h"
#include "plugins/ScenarioDevices.h"

using nlohmann::json;
using ProbeTests::ProbeProcess;
using ProbeTests::ProbeResult;

namespace ProbeTests {
namespace {

// Generous: sanitizer builds run the probe many times slower.
constexpr std::chrono::seconds kPatience{30};

// GrabixCamera here announces one device and removes it again, so these tests see a known pair of
// events without any hardware.
const std::string kFollowDirectory = std::string(PROBE_SCENARIO_DIR) + "/follow";
// Monitors that never notify.
const std::string kQuietDirectory = std::string(PROBE_SCENARIO_DIR) + "/mixed";

// The probe runs while the test reads its output line by line. SIGINT goes out only once the
// removal has been read, so the test doesn't depend on how long the plug-in waits before
// announcing.
TEST(ProbeFollow, JsonLinesAnnounceArrivalThenRemovalAndSigintEndsCleanly) {
    ProbeProcess probe({"--plugin-dir", kFollowDirectory, "--json", "--follow"});

    // First line: the report, on one line.
    const std::optional<std::string> first = probe.ReadLine(kPatience);
    ASSERT_TRUE(first) << "no report line";
    const json report = json::parse(*first);
    ASSERT_EQ(report.at("camera_monitors").size(), 1u) << *first;
    EXPECT_EQ(report.at("camera_monitors")[0].at("requested"), ProbeScenario::kFollowImplementation);

    std::vector<json> events;
    // Each ReadLine has its own kPatience, so a probe that falls silent fails the assertion
    // instead of hanging the test. A line without an "event" key counts as not removed and is kept
    // for the failure message.
    while (events.empty() || events.back().value("event", "") != "removed") {
        const std::optional<std::string> line = probe.ReadLine(kPatience);
        ASSERT_TRUE(line) << "the probe printed no removal; events so far: " << json(events).dump();
        events.push_back(json::parse(*line));
    }
    probe.Signal(SIGINT);
    const ProbeResult end = probe.Finish(kPatience);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(end.err, "");
    // Lines already taken by ReadLine are not in end.out, so it holds just what was printed after
    // the removal.
    EXPECT_EQ(end.out, "") << "nothing may follow the removal of the only device";

    // The loop stops at the first removal, so a size of two means exactly one line came before it.
    // The assertion also guards the indexing below.
    ASSERT_EQ(events.size(), 2u) << json(events).dump();
    const char* const kinds[] = {"arrived", "removed"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(kinds[i]);
        const json& event = events[i];
        EXPECT_EQ(event.at("event"), kinds[i]);
        EXPECT_EQ(event.at("monitor"), "camera");
        EXPECT_EQ(event.at("requested"), ProbeScenario::kFollowImplementation);
        EXPECT_EQ(event.at("implementation"), ProbeScenario::kFollowImplementation);
        EXPECT_EQ(event.at("device").at("id"), ProbeScenario::kFollowDevice.id);
        EXPECT_EQ(event.at("device").at("name"), ProbeScenario::kFollowDevice.name);
        EXPECT_EQ(event.at("device").at("path"), ProbeScenario::kFollowDevice.path);
        EXPECT_EQ(event.at("device").at("kind"), "camera");
        const std::string time = event.at("time");
        EXPECT_EQ(time.size(), 24u) << time;  // 2024-01-31T12:34:56.789Z
        EXPECT_EQ(time.back(), 'Z') << time;
    }
    // The times are fixed-width UTC text, so comparing strings compares times. Equal is allowed
    // because both events can fall into the same millisecond.
    EXPECT_LE(events[0].at("time").get<std::string>(), events[1].at("time").get<std::string>());
}

TEST(ProbeFollow, TextFollowEndsByItselfAfterSeconds) {
    // Taken before the probe starts, so start-up time can only lengthen the measured span and
    // never push it below two seconds.
    const auto started = std::chrono::steady_clock::now();
    ProbeProcess probe({"--plugin-dir", kFollowDirectory, "--follow=2"});
    const ProbeResult end = probe.Finish(kPatience);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(end.exitCode, 0) << end.err;
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    EXPECT_NE(end.out.find("Following device changes for 2 s:\n"), std::string::npos) << end.out;
    const std::string device = ProbeScenario::kFollowDevice.id + "  " + ProbeScenario::kFollowDevice.name + "  " +
                               ProbeScenario::kFollowDevice.path;
    const std::string monitor = "camera monitor '" + ProbeScenario::kFollowImplementation + "': ";
    const std::size_t arrived = end.out.find("  arrived  " + monitor + device + "\n");
    const std::size_t removed = end.out.find("  removed  " + monitor + device + "\n");
    EXPECT_NE(arrived, std::string::npos) << end.out;
    EXPECT_NE(removed, std::string::npos) << end.out;
    // A missing arrival fails here too, since npos is the largest value, but a missing removal
    // would pass. That is why both are checked on their own first.
    EXPECT_LT(arrived, removed) << end.out;
}

// Ten billion seconds are 10^19 nanoseconds, more than a signed 64-bit count holds (about 9.2 *
// 10^18). The second value is too large even as whole seconds and also carries a fraction.
TEST(ProbeFollow, AFollowTimeTooLongToCountIsFollowedUntilSigint) {
    for (const char* seconds : {"10000000000",
                                "1"
                                "000000000000000000000000000000000000000.5"}) {
        SCOPED_TRACE(seconds);
        ProbeProcess probe({"--plugin-dir", kQuietDirectory, std::string("--follow=") + seconds});
        const std::string heading = std::string("Following device changes for ") + seconds + " s:";
        std::optional<std::string> line;
        // Skips the report lines until the heading. An empty result also ends the loop, and the
        // assertion below tells the two apart.
        while ((line = probe.ReadLine(kPatience)) && *line != heading) {
        }
        ASSERT_TRUE(line) << "no heading " << heading;
        // A probe that ended closes its stdout at once.
        const auto waited = std::chrono::steady_clock::now();
        // ReadLine returns nothing both on a timeout and at the end of the output, so the time it
        // took decides. A full wait means the probe still runs; the 100 ms between 1500 and 1400
        // are slack for timer differences.
        EXPECT_FALSE(probe.ReadLine(std::chrono::milliseconds(1500)));
        EXPECT_GE(std::chrono::steady_clock::now() - waited, std::chrono::milliseconds(1400))
            << "the probe stopped following by itself";
        probe.Signal(SIGINT);
        const ProbeResult end = probe.Finish(kPatience);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        EXPECT_EQ(end.err, "");
    }
}

TEST(ProbeFollow, AReaderThatWentAwayEndsFollowingWithOneWithoutAnEventToWrite) {
    ProbeProcess probe({"--plugin-dir", kQuietDirectory, "--json", "--follow"});
    // Reading the report first makes sure that it was written before the pipe closes. With
    // monitors that stay quiet, the probe then has to notice the lost reader without a failing
    // write of an event.
    ASSERT_TRUE(probe.ReadLine(kPatience)) << "no report line";
    probe.CloseOutput();
    const ProbeResult end = probe.Finish(kPatience);
    EXPECT_EQ(end.exitCode, 1) << "still following after its reader went away";
    EXPECT_EQ(end.err, "grabix-probe: cannot write to stdout: the reader went away\n");
}

}  // namespace
}  // namespace ProbeTests
