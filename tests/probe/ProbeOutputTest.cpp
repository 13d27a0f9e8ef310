// What grabix-probe writes when its output cannot take it (a full device, a
// closed descriptor), and how its text report shows names that carry control
// characters or a device kind it does not know.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProbeProcess.h"
#include "plugins/ScenarioDevices.h"

using nlohmann::json;
using ProbeTests::Lines;
using ProbeTests::ProbeResult;
using ProbeTests::ProbeStdout;
using ProbeTests::RunProbe;

namespace ProbeTests {
namespace {

std::string Scenario(const std::string& name) { return std::string(PROBE_SCENARIO_DIR) + "/" + name; }

// Each way of producing output (text, JSON, help, follow) has to notice a failed write and end in
// the same manner: exit code 1 and a single line on stderr.
TEST(ProbeOutput, AFailedWriteEndsWithOneAndOneLineOnStderr) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ProbeStdout output;
        // The system's text for the error, ENOSPC for the full device and EBADF for the closed
        // descriptor. It is matched as the start of what follows the fixed message.
        std::string reason;
    };
    const std::string mixed = Scenario("mixed");
    const Case cases[] = {
        {"text to /dev/full", {"--plugin-dir", mixed}, ProbeStdout::Full, "No space left on device"},
        {"json to /dev/full", {"--plugin-dir", mixed, "--json"}, ProbeStdout::Full, "No space left on device"},
        {"json to a closed stdout", {"--plugin-dir", mixed, "--json"}, ProbeStdout::Closed, "Bad file descriptor"},
        {"--help to a closed stdout", {"--help"}, ProbeStdout::Closed, "Bad file descriptor"},
        {"--follow to /dev/full",
         {"--plugin-dir", Scenario("follow"), "--follow"},
         ProbeStdout::Full,
         "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The --follow case has no time of its own and would run on if the failed write went
        // unnoticed. The 60 seconds bound that wait.
        const ProbeResult result = RunProbe(c.arguments, std::chrono::seconds(60), c.output);
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        // rfind with position 0 can match only at the start, so this is a prefix test and text
        // after the reason is accepted.
        EXPECT_EQ(lines[0].rfind("grabix-probe: cannot write to stdout: " + c.reason, 0), 0u) << lines[0];
    }
}

TEST(ProbeOutput, TextReportEscapesControlCharactersAndNamesUnknownKinds) {
    const ProbeResult result = RunProbe({"--plugin-dir", Scenario("hostile")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The raw bytes are searched for in the whole output, not just in the device lines, so a name
    // printed unescaped anywhere in the report fails here.
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "an escape character reached the terminal";
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    const std::vector<std::string> lines = Lines(result.out);
    const std::string escapedCamera = "evil\\n0  Evil\\nGrabix 9.9.9\\x1b[2J  /dev/evil\\r0";
    // Each device is expected twice, once without its kind and once with it. The 7 is spelled out
    // here, while the JSON test uses kUnknownKindValue, so a change of that constant has to be
    // made here as well.
    const std::string expected[] = {
        "    " + escapedCamera,
        "    odd-0  Odd Kind  /dev/odd0",
        "    " + escapedCamera + "  (camera)",
        "    odd-0  Odd Kind  /dev/odd0  (unknown (7))",
    };
    for (const std::string& line : expected) {
        // Whole lines are compared, so the indentation and the absence of trailing text count, but
        // the order of the lines does not.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n" << result.out;
    }
    // The forged version line does not stand on a line of its own.
    for (const std::string& line : lines) EXPECT_NE(line.rfind("Grabix 9.9.9", 0), 0u) << result.out;
}

TEST(ProbeOutput, JsonKeepsTheNamesAsTheyAreAndNamesUnknownKinds) {
    const ProbeResult result = RunProbe({"--plugin-dir", Scenario("hostile"), "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const json report = json::parse(result.out);
    const json& devices = report.at("aggregator").at("devices");
    ASSERT_EQ(devices.size(), 2u) << devices.dump();
    // Parsing undoes the JSON escapes, so the names compare equal to the raw constants, control
    // characters included. The text report's own escaping must not show up here.
    EXPECT_EQ(devices[0].at("name"), ProbeScenario::kHostileCamera.name);
    EXPECT_EQ(devices[0].at("id"), ProbeScenario::kHostileCamera.id);
    EXPECT_EQ(devices[0].at("kind"), "camera");
    EXPECT_EQ(devices[1].at("kind"), "unknown (" + std::to_string(ProbeScenario::kUnknownKindValue) + ")");
}

TEST(ProbeOutput, AvchdDevicesShowTheirRecordingsAndFormatsListsEachCamerasFormats) {
    const std::string directory = Scenario("sessions");
    // This local variable hides the json alias, which is why the type is written out as
    // nlohmann::json in this test.
    const ProbeResult json = RunProbe({"--plugin-dir", directory, "--json", "--formats"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    const nlohmann::json& cards = report.at("avchd_monitor").at("devices");
    ASSERT_EQ(cards.size(), 2u) << cards.dump();
    EXPECT_EQ(cards[0].at("recordings"),
              nlohmann::json(
                  {{"count", 2}, {"bytes", ProbeScenario::kRecordingBytes[0] + ProbeScenario::kRecordingBytes[1]}}));
    // at() throws on a missing key, so the key has to be present with a null value when the
    // session could be made. The broken card is the mirror image: null recordings and an error
    // text.
    EXPECT_TRUE(cards[0].at("session_error").is_null());
    // A card whose session cannot be made is still listed, with why.
    EXPECT_TRUE(cards[1].at("recordings").is_null());
    EXPECT_NE(cards[1].at("session_error").get<std::string>().find(ProbeScenario::kBrokenCardMessage),
              std::string::npos);
    const nlohmann::json& cameras = report.at("camera_monitors").at(0).at("devices");
    ASSERT_EQ(cameras.size(), 1u);
    // Intervals are seconds per frame as a fraction, and the text report shows the inverse: 1/30
    // becomes 30 fps and 2/15 becomes 15/2 = 7.5 fps.
    EXPECT_EQ(cameras[0].at("formats"),
              nlohmann::json::parse(R"([{"fourcc":"MJPG","width":1280,"height":720,"interval_numerator":1,
                                        "interval_denominator":30},
                                       {"fourcc":"YUYV","width":640,"height":480,"interval_numerator":2,
                                        "interval_denominator":15}])"));

    const ProbeResult text = RunProbe({"--plugin-dir", directory, "--formats"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // Each part spans several lines, so the details must stand directly below their device. For
    // the broken card only the label is checked here; its message is checked in the JSON above.
    const std::string parts[] = {
        std::string("    card-0  Session Card  /media/probe-card0\n      recordings: 2, 2.9 KiB\n"),
        "    card-1  Broken Card  /media/probe-card1\n      session error: ",
        "    scam-0  Session Camera  /dev/probe-scam0\n"
        "      format: MJPG 1280x720 @ 30 fps\n      format: YUYV 640x480 @ 7.5 fps\n"};
    for (const std::string& part : parts) {
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\nin:\n" << text.out;
    }
    // Without --formats the cameras' sessions are not asked.
    const nlohmann::json plain = nlohmann::json::parse(RunProbe({"--plugin-dir", directory, "--json"}).out);
    // The key has to be absent, not null or an empty list, so a reader can tell "not asked" from
    // "no formats".
    EXPECT_FALSE(plain.at("camera_monitors").at(0).at("devices").at(0).contains("formats"));
}

}  // namespace
}  // namespace ProbeTests
