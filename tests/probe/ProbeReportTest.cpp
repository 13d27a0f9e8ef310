// grabix-probe run against scenario plug-in directories: the JSON report field
// by field, the human report's key lines, disabling, permission warnings,
// usage errors, --strict and --verbose.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProbeProcess.h"
#include "foundation/ImplNames.h"
#include "interfaces/Version.h"
#include "plugins/ScenarioDevices.h"

namespace fs = std::filesystem;
using nlohmann::json;
using ProbeTests::Lines;
using ProbeTests::ProbeResult;
using ProbeTests::RunProbe;

namespace ProbeTests {
namespace {

// Runs the probe program as a child against prepared plug-in directories and checks its exit code,
// stdout and stderr. The JSON tests go through RunJson, which parses stdout, and then look up
// plug-ins by name or position and compare device lists; the others match whole lines or search
// for parts of the text. A failed parse leaves a null report, so these tests assert that it is an
// object before reading fields. The command line tests mostly walk a table of cases, each with its
// own child process. Tests that need special permissions or links build a temporary directory and
// remove it once the probe has ended.
std::string Scenario(const std::string& name) { return std::string(PROBE_SCENARIO_DIR) + "/" + name; }

// Runs the probe with --json and parses stdout; fails the test when it is not
// one JSON document.
json RunJson(const std::vector<std::string>& arguments, int expectedExit = 0) {
    std::vector<std::string> all = arguments;
    all.push_back("--json");
    const ProbeResult result = RunProbe(all);
    // A wrong exit code does not stop the test, so the report is still parsed and compared; the
    // child's stderr is shown as the likely explanation.
    EXPECT_EQ(result.exitCode, expectedExit) << result.err;
    json report;
    try {
        // When parse throws, report keeps its initial null value and the raw output goes into the
        // failure message.
        report = json::parse(result.out);
    } catch (const json::exception& error) {
        ADD_FAILURE() << "stdout is not JSON (" << error.what() << "):\n" << result.out;
    }
    return report;
}

// Returns a reference into report, so the caller must keep report alive while using it. The first
// entry with the name wins.
const json& PluginNamed(const json& report, const std::string& name) {
    for (const json& plugin : report.at("plugins")) {
        if (plugin.at("name") == name) return plugin;
    }
    // Static because the function returns a reference, which must stay valid after the return when
    // no entry matched.
    static const json none;
    ADD_FAILURE() << "no plug-in " << name << " in the report";
    return none;
}

// Compares the devices position by position, so their order counts as well as their content. The
// ASSERT macros leave only this function, and the calling test goes on with its next check.
void ExpectDevices(const json& devices, const std::vector<ProbeScenario::DeviceInfo>& expected) {
    ASSERT_TRUE(devices.is_array());
    // Equal sizes are needed before the loop, which indexes devices by the positions of expected.
    ASSERT_EQ(devices.size(), expected.size()) << devices.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("device " + std::to_string(i));
        EXPECT_EQ(devices[i].at("id"), expected[i].id);
        EXPECT_EQ(devices[i].at("name"), expected[i].name);
        EXPECT_EQ(devices[i].at("path"), expected[i].path);
        EXPECT_EQ(devices[i].at("kind"), expected[i].kind == ProbeScenario::DeviceKind::AVCHD ? "avchd" : "camera");
    }
}

// regex_match must cover the whole line, so a pattern fails on a line with extra text before or
// after it. That lets one pattern tell a device line without a kind suffix from the same line with
// one.
bool HasLineMatching(const std::vector<std::string>& lines, const std::string& pattern) {
    const std::regex expression(pattern);
    for (const std::string& line : lines) {
        if (std::regex_match(line, expression)) return true;
    }
    return false;
}

// Puts a backslash before each character that is special in a regular expression, so that paths
// and versions match literally: 1.2 becomes 1\.2, which no longer matches 1x2. In the replacement,
// $& stands for the matched character.
std::string Quoted(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
}

// Follows one run over the "mixed" directory, where one plug-in loads, one fails and one loads but
// throws from its entry point. The run still exits with 0, the default that RunJson expects.
TEST(ProbeReport, JsonDescribesEveryPluginMonitorAndDevice) {
    const std::string directory = Scenario("mixed");
    const json report = RunJson({"--plugin-dir", directory});
    ASSERT_TRUE(report.is_object());

    EXPECT_EQ(report.at("schema_version"), 1);
    EXPECT_EQ(report.at("grabix_version"), GRABIX_VERSION_STRING);
    EXPECT_EQ(report.at("plugin_directory"), directory);

    // Plug-ins, in loading order.
    ASSERT_EQ(report.at("plugins").size(), 3u);
    struct PluginCase {
        std::string name;
        std::string status;
        std::string reasonPart;  // empty: reason is null
        std::string errorPart;   // empty: error is null
    };
    // A load failure fills reason and an exception from the entry point fills error. GrabixCamera
    // therefore counts as Loaded and has an error at the same time.
    const PluginCase plugins[] = {
        {"GrabixCommon", "Loaded", "", ""},
        {"GrabixCamcorder", "Failed", "Registrator", ""},
        {"GrabixCamera", "Loaded", "", ProbeScenario::kThrowingMessage},
    };
    // Looking entries up by index instead of by name is what checks the loading order.
    for (std::size_t i = 0; i < std::size(plugins); ++i) {
        const PluginCase& expected = plugins[i];
        SCOPED_TRACE(expected.name);
        const json& plugin = report.at("plugins").at(i);
        EXPECT_EQ(plugin.at("name"), expected.name);
        EXPECT_EQ(plugin.at("status"), expected.status);
        EXPECT_EQ(plugin.at("path"), directory + "/lib" + expected.name + ".so");
        // An empty expected part demands a JSON null, not an empty string; otherwise the part need
        // only occur somewhere in the text.
        if (expected.reasonPart.empty()) {
            EXPECT_TRUE(plugin.at("reason").is_null()) << plugin.dump();
        } else {
            EXPECT_NE(plugin.at("reason").get<std::string>().find(expected.reasonPart), std::string::npos)
                << plugin.dump();
        }
        if (expected.errorPart.empty()) {
            EXPECT_TRUE(plugin.at("error").is_null()) << plugin.dump();
        } else {
            EXPECT_NE(plugin.at("error").get<std::string>().find(expected.errorPart), std::string::npos)
                << plugin.dump();
        }
        // With nothing to warn about, the field is an empty array and not null.
        EXPECT_EQ(plugin.at("warnings"), json::array());
    }

    // The throwing plug-in's registration stays in place.
    EXPECT_EQ(report.at("camera_monitor_implementations"),
              json({ProbeScenario::kMixedCameraImplementation, ProbeScenario::kThrowingImplementation}));
    // One entry per registered camera implementation, in the same order as the list above.
    const json& cameras = report.at("camera_monitors");
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].at("requested"), ProbeScenario::kMixedCameraImplementation);
    EXPECT_EQ(cameras[0].at("implementation"), ProbeScenario::kMixedCameraImplementation);
    EXPECT_TRUE(cameras[0].at("error").is_null());
    ExpectDevices(cameras[0].at("devices"), {ProbeScenario::kMixedCamera0, ProbeScenario::kMixedCamera1});
    EXPECT_EQ(cameras[1].at("requested"), ProbeScenario::kThrowingImplementation);
    // The monitor registered by the throwing plug-in is made and read like the others, and it has
    // no devices.
    ExpectDevices(cameras[1].at("devices"), {});

    const json& avchd = report.at("avchd_monitor");
    // The request names the default while the implementation field names the monitor that was
    // actually made, so the two differ here.
    EXPECT_EQ(avchd.at("requested"), Vornet::Proc::ImplNames::DEFAULT);
    EXPECT_EQ(avchd.at("implementation"), ProbeScenario::kMixedAvchdImplementation);
    ExpectDevices(avchd.at("devices"), {ProbeScenario::kMixedCamcorder});

    const json& aggregator = report.at("aggregator");
    // No implementation is asked for by name here, so the key must be absent, not null.
    EXPECT_FALSE(aggregator.contains("requested"));
    EXPECT_EQ(aggregator.at("implementation"), ProbeScenario::kMixedAggregatorImplementation);
    // The aggregate holds both cameras and then the camcorder, three devices in this order.
    ExpectDevices(aggregator.at("devices"),
                  {ProbeScenario::kMixedCamera0, ProbeScenario::kMixedCamera1, ProbeScenario::kMixedCamcorder});
}

// Checks the text form of the same "mixed" run. Each pattern has to match some whole line, but the
// order of the lines is not checked.
TEST(ProbeReport, HumanReportShowsPluginsMonitorsAndDevices) {
    const std::string directory = Scenario("mixed");
    const ProbeResult result = RunProbe({"--plugin-dir", directory});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // The directory is quoted because its path becomes part of the patterns below.
    const std::string dir = Quoted(directory);
    // The entries are regular expressions: " +" accepts any column padding, while parentheses and
    // dots meant literally are escaped. The camcorder appears twice, without a suffix under its
    // own monitor and with "(avchd)" in the aggregate, and whole-line matching keeps the two
    // apart.
    const std::string expected[] = {
        "Grabix " + Quoted(GRABIX_VERSION_STRING),
        "Plug-in directory: " + dir,
        "  GrabixCommon +Loaded +" + dir + "/libGrabixCommon\\.so",
        "  GrabixCamcorder +Failed +" + dir + "/libGrabixCamcorder\\.so",
        "    reason: .*Registrator.*",
        "  GrabixCamera +Loaded +" + dir + "/libGrabixCamera\\.so",
        // The stored diagnostic text has several lines; the further ones are indented.
        "    error: Dynamic exception type: std::runtime_error",
        "      std::exception::what: " + Quoted(ProbeScenario::kThrowingMessage),
        "Camera monitor implementations: ProbeCams, ProbeLate",
        "Camera monitor ProbeCams \\(implementation ProbeCams\\): 2 devices",
        "    cam-0  Probe Camera 0  /dev/probe-cam0",
        "    cam-1  Probe Camera 1  /dev/probe-cam1",
        "Camera monitor ProbeLate \\(implementation ProbeLate\\): 0 devices",
        "AVCHD monitor " + Vornet::Proc::ImplNames::DEFAULT + " \\(implementation ProbeAvchd\\): 1 device",
        "    avchd-0  Probe Camcorder  /media/probe-avchd0",
        "Aggregated devices \\(implementation ProbeAggregate\\): 3 devices",
        "    avchd-0  Probe Camcorder  /media/probe-avchd0  \\(avchd\\)",
    };
    for (const std::string& pattern : expected) {
        EXPECT_TRUE(HasLineMatching(lines, pattern)) << "no line matches /" << pattern << "/ in:\n" << result.out;
    }
}

// Disables the two plug-ins of "mixed" that would otherwise report a failure and an exception, so
// that any trace of loading them would show up as a reason or an error.
TEST(ProbeReport, DisabledPluginsAreListedButNotLoaded) {
    const json report =
        RunJson({"--plugin-dir", Scenario("mixed"), "--disable", "GrabixCamcorder", "--disable", "GrabixCamera"});
    ASSERT_TRUE(report.is_object());
    const std::pair<std::string, std::string> statuses[] = {
        {"GrabixCommon", "Loaded"}, {"GrabixCamcorder", "disabled"}, {"GrabixCamera", "disabled"}};
    for (const auto& [name, status] : statuses) {
        SCOPED_TRACE(name);
        const json& plugin = PluginNamed(report, name);
        EXPECT_EQ(plugin.value("status", ""), status);
        // The default is null, so this accepts a missing key as well as an explicit null.
        EXPECT_TRUE(plugin.value("reason", json()).is_null());
        EXPECT_TRUE(plugin.value("error", json()).is_null());
    }
    // The disabled GrabixCamera never registered its monitor.
    EXPECT_EQ(report.at("camera_monitor_implementations"), json({ProbeScenario::kMixedCameraImplementation}));
}

// Varies the permissions of the directory and of the library separately, and expects a warning for
// just the one that others can write to. The plug-in loads in all three cases: the warning does
// not block it.
TEST(ProbeReport, WarnsWhenAPluginOrItsDirectoryIsWritableByOthers) {
    struct Case {
        const char* name;
        fs::perms directoryMode;
        fs::perms fileMode;
        bool directoryWarning;
        bool fileWarning;
    };
    // The write bit for others is octal 2: 0777 and 0666 have it, 0755 and 0644 do not.
    const Case cases[] = {
        {"private", fs::perms(0755), fs::perms(0644), false, false},
        {"directory writable", fs::perms(0777), fs::perms(0644), true, false},
        {"file writable", fs::perms(0755), fs::perms(0666), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pattern = (fs::temp_directory_path() / "grabix-probe-perms-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the real directory name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const fs::path directory(pattern);
        const fs::path plugin = directory / "libGrabixCommon.so";
        fs::copy_file(fs::path(Scenario("mixed")) / "libGrabixCommon.so", plugin);
        // Set after the copy, because copy_file carries over the source's permissions. Setting
        // modes explicitly also keeps the umask out of the result.
        fs::permissions(plugin, c.fileMode);
        fs::permissions(directory, c.directoryMode);

        const json report = RunJson({"--plugin-dir", directory.string()});
        // Removed before the assertions, so that a fatal one does not leave the directory behind.
        // The report is already in memory.
        fs::remove_all(directory);
        ASSERT_TRUE(report.is_object());
        const json& common = PluginNamed(report, "GrabixCommon");
        EXPECT_EQ(common.value("status", ""), "Loaded");
        bool directoryWarned = false;
        bool fileWarned = false;
        for (const json& warning : common.value("warnings", json::array())) {
            const std::string text = warning.get<std::string>();
            // rfind with position 0 tests for a prefix. The directory's path is also the start of
            // the library's path, but the text " is writable by others" right after it keeps the
            // two warnings apart.
            if (text.rfind(plugin.string() + " is writable by others", 0) == 0) fileWarned = true;
            if (text.rfind(directory.string() + " is writable by others", 0) == 0) directoryWarned = true;
        }
        EXPECT_EQ(directoryWarned, c.directoryWarning) << common.dump();
        EXPECT_EQ(fileWarned, c.fileWarning) << common.dump();
    }
}

// One monitor's creator throws. The probe still prints a complete report, with the error in place
// of that monitor's implementation, and exits with 1.
TEST(ProbeReport, MonitorThatCannotBeMadeIsReportedAndFailsTheRun) {
    const json report = RunJson({"--plugin-dir", Scenario("broken")}, 1);
    ASSERT_TRUE(report.is_object());
    const json& cameras = report.at("camera_monitors");
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].at("requested"), ProbeScenario::kBrokenImplementation);
    // No monitor came into being, so there is no implementation name to report, only the
    // exception's message.
    EXPECT_TRUE(cameras[0].at("implementation").is_null());
    EXPECT_EQ(cameras[0].at("error"), ProbeScenario::kBrokenMessage);
    // The other monitors are still read.
    EXPECT_EQ(cameras[1].at("requested"), ProbeScenario::kHealthyImplementation);
    EXPECT_TRUE(cameras[1].at("error").is_null());
    ExpectDevices(cameras[1].at("devices"), {ProbeScenario::kHealthyCamera});

    // A second run without --json checks that the failure also reaches stderr, which RunJson does
    // not hand back.
    const ProbeResult result = RunProbe({"--plugin-dir", Scenario("broken")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("camera monitor '" + ProbeScenario::kBrokenImplementation +
                              "' failed: " + ProbeScenario::kBrokenMessage),
              std::string::npos)
        << result.err;
}

// The plug-in is refused for its interface version, yet the run exits with 0 because --strict was
// not given.
TEST(ProbeReport, RefusedPluginNamesBothInterfaceVersions) {
    const json report = RunJson({"--plugin-dir", Scenario("handshake-mismatch")});
    ASSERT_TRUE(report.is_object());
    const json& camera = PluginNamed(report, "GrabixCamera");
    EXPECT_EQ(camera.value("status", ""), "Failed");
    const std::string reason = camera.value("reason", "");
    // The plug-in claims the next major version: if the probe's major were 2, the reason would
    // have to contain "version 3.0.0". The next check looks for the probe's own version.
    EXPECT_NE(reason.find("version " + std::to_string(GRABIX_VERSION_MAJOR + 1) + ".0.0"), std::string::npos) << reason;
    EXPECT_NE(reason.find(std::string("version ") + GRABIX_VERSION_STRING), std::string::npos) << reason;
}

// For each bad command line, stdout stays empty and stderr holds two lines: the message, which
// names the culprit, and the hint.
TEST(ProbeCommandLine, UsageErrorsExitWithTwoAndAOneLineHint) {
    struct Case {
        std::vector<std::string> arguments;
        std::string messagePart;
    };
    // The arguments go to the child without a shell, so "--follow= 2" arrives as one argument with
    // a space in it. The row with two --plugin-dir options uses scenario directories for both, so
    // that the repetition itself is the error.
    const Case cases[] = {
        {{"--no-such-option"}, "--no-such-option"},
        {{"--follow=soon"}, "--follow=soon"},
        {{"--follow=0"}, "greater than 0"},
        // One number syntax: digits with an optional decimal fraction.
        {{"--follow=1e10"}, "--follow=1e10"},
        {{"--follow=1e300"}, "--follow=1e300"},
        {{"--follow=0x10"}, "--follow=0x10"},
        {{"--follow=inf"}, "--follow=inf"},
        {{"--follow=-1"}, "--follow=-1"},
        {{"--follow=.5"}, "--follow=.5"},
        {{"--follow=2."}, "--follow=2."},
        {{"--follow= 2"}, "--follow= 2"},
        {{"--disable"}, "disable"},
        {{"--disable", "NoSuchPlugin"}, "NoSuchPlugin"},
        {{"--plugin-dir", "/nonexistent/grabix-probe-dir"}, "/nonexistent/grabix-probe-dir"},
        {{"--plugin-path", "/nonexistent/grabix-probe-dir"}, "--plugin-path '/nonexistent/grabix-probe-dir'"},
        {{"--plugin-dir", Scenario("mixed"), "--plugin-dir", Scenario("follow")}, "plugin-dir"},
        {{"stray"}, "stray"},
    };
    for (const Case& c : cases) {
        std::string name;
        // Joins the arguments into a label, so that a failure shows which command line it belongs
        // to.
        for (const std::string& argument : c.arguments) name += argument + " ";
        SCOPED_TRACE(name);
        const ProbeResult result = RunProbe(c.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        const std::vector<std::string> lines = Lines(result.err);
        // Fatal, because the checks below index both lines.
        ASSERT_EQ(lines.size(), 2u) << result.err;
        EXPECT_EQ(lines[0].rfind("grabix-probe: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.messagePart), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "Try 'grabix-probe --help'.");
    }
}

// Pairs each command line with an exit code and the plug-ins that stderr must name. A plug-in can
// break --strict in two ways, by not loading or by throwing from its entry point, and each has its
// own message.
TEST(ProbeCommandLine, StrictFailsOnlyWhenAPluginThatWasNotDisabledFailed) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> namedInErrors;
        std::vector<std::string> threwInErrors = {};
    };
    // In "mixed", GrabixCamcorder does not load and GrabixCamera throws. Disabling only the first
    // still gives 1 because of the second; disabling both gives 0. Rows that leave out the last
    // list get an empty one from the default in Case.
    const Case cases[] = {
        {"without --strict a failed plug-in is only reported", {"--plugin-dir", Scenario("mixed")}, 0, {}},
        {"--strict with a library without entry point",
         {"--plugin-dir", Scenario("mixed"), "--strict"},
         1,
         {"GrabixCamcorder"}},
        {"--strict with both faulty plug-ins disabled",
         {"--plugin-dir", Scenario("mixed"), "--strict", "--disable", "GrabixCamcorder", "--disable", "GrabixCamera"},
         0,
         {}},
        // GrabixCamera loaded, but its entry point threw.
        {"--strict with an entry point that threw",
         {"--plugin-dir", Scenario("mixed"), "--strict", "--disable", "GrabixCamcorder"},
         1,
         {},
         {"GrabixCamera"}},
        {"--strict with missing libraries",
         {"--plugin-dir", Scenario("follow"), "--strict"},
         1,
         {"GrabixCommon", "GrabixCamcorder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeResult result = RunProbe(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The report is printed even when --strict turns the exit code into 1.
        EXPECT_FALSE(result.out.empty());
        for (const std::string& plugin : c.namedInErrors) {
            EXPECT_NE(result.err.find("--strict: the plug-in " + plugin + " failed to load"), std::string::npos)
                << result.err;
        }
        for (const std::string& plugin : c.threwInErrors) {
            EXPECT_NE(result.err.find("--strict: the plug-in " + plugin + " loaded, but its entry point threw: "),
                      std::string::npos)
                << result.err;
        }
        // Success must leave stderr empty, also in the first row, where a plug-in failed but
        // --strict was not given.
        if (c.exitCode == 0) {
            EXPECT_EQ(result.err, "");
        }
    }
}

// Runs the same command with and without --verbose, so that the loader's lines are shown to come
// from the option alone.
TEST(ProbeCommandLine, VerboseAddsTheLoaderLogOnStderr) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        std::vector<std::string> arguments{"--plugin-dir", Scenario("mixed")};
        if (verbose) arguments.push_back("--verbose");
        const ProbeResult result = RunProbe(arguments);
        EXPECT_EQ(result.exitCode, 0);
        const std::string loaderLines[] = {
            "Plugins list to load: GrabixCommon, GrabixCamcorder, GrabixCamera",
            "GrabixCamcorder' loading failed ",
            "GrabixCommon: resources registration done.",
        };
        for (const std::string& line : loaderLines) {
            // Comparing "found" with verbose checks both directions: each line must be present
            // with the option and absent without it.
            EXPECT_EQ(result.err.find(line) != std::string::npos, verbose) << line << "\nstderr:\n" << result.err;
        }
        // The report itself does not change.
        EXPECT_NE(result.out.find("Camera monitor ProbeCams"), std::string::npos);
    }
}

// Searches the help text for each option and for the environment variable, then checks that the
// short forms print exactly what the long ones do.
TEST(ProbeCommandLine, HelpListsEveryOptionAndVersionPrintsTheInterfaceVersion) {
    const ProbeResult help = RunProbe({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--plugin-dir", "--plugin-path", "GRABIX_PLUGIN_PATH", "--disable", "--no-isolated-scan",
                               "--json", "--follow", "--strict", "--verbose", "--help", "-h", "--version", "-V"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(RunProbe({"-h"}).out, help.out);
    const ProbeResult version = RunProbe({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Compares the whole output, so nothing may stand before or after this one line.
    EXPECT_EQ(version.out, std::string("grabix-probe ") + GRABIX_VERSION_STRING + "\n");
    const ProbeResult shortVersion = RunProbe({"-V"});
    EXPECT_EQ(shortVersion.exitCode, 0);
    EXPECT_EQ(shortVersion.out, version.out);
}

TEST(ProbeCommandLine, PluginDirIsResolvedThroughSymbolicLinksNotByText) {
    // root/real/inner and root/link -> real/inner: the kernel resolves
    // link/.. to root/real, which holds the plug-in; by text it is root.
    std::string pattern = (fs::temp_directory_path() / "grabix-probe-link-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself lie behind a symbolic link. Expected paths are compared
    // as text with resolved ones, so root has to be resolved first.
    const fs::path root = fs::canonical(pattern);
    fs::create_directories(root / "real" / "inner");
    fs::create_directory_symlink(root / "real" / "inner", root / "link");
    // The library lies only in root/real. A probe that shortened link/.. by text would look in
    // root and not find it.
    fs::copy_file(fs::path(Scenario("mixed")) / "libGrabixCommon.so", root / "real" / "libGrabixCommon.so");

    // The / operator of fs::path does not normalise, so the probe really receives the ".." after
    // the link.
    const json report = RunJson({"--plugin-dir", (root / "link" / "..").string()});
    // remove_all deletes the link itself without following it. From here on root serves only to
    // build the expected strings.
    fs::remove_all(root);
    ASSERT_TRUE(report.is_object());
    // The report names the resolved directory, not the path as it was given.
    EXPECT_EQ(report.at("plugin_directory"), (root / "real").string());
    const json& common = PluginNamed(report, "GrabixCommon");
    EXPECT_EQ(common.value("status", ""), "Loaded") << common.dump();
    EXPECT_EQ(common.value("path", ""), (root / "real" / "libGrabixCommon.so").string());
}

}  // namespace
}  // namespace ProbeTests
