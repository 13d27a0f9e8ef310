// grabix-probe and the plug-ins themselves: the isolated scan it runs by
// default, the kinds of failure it tells apart, each plug-in's ABI record,
// further plug-ins from --plugin-path and GRABIX_PLUGIN_PATH, and --strict on
// an entry point that threw.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ProbeProcess.h"
#include "interfaces/Version.h"
#include "plugins/ScenarioDevices.h"

using nlohmann::json;
using ProbeTests::ProbeResult;
using ProbeTests::RunProbe;

namespace ProbeTests {
namespace {

std::string Scenario(const std::string& name) { return std::string(PROBE_SCENARIO_DIR) + "/" + name; }

// On unreadable output this records a failure and returns an empty object, so the caller goes on.
// Lookups through value() then yield their defaults, whereas at() would throw.
json ParseReport(const ProbeResult& result) {
    try {
        return json::parse(result.out);
    } catch (const json::exception& error) {
        ADD_FAILURE() << "stdout is not JSON (" << error.what() << "):\n" << result.out << "\nstderr:\n" << result.err;
        return json::object();
    }
}

// Returns a copy because value() hands out a temporary array that is gone after the loop. A
// missing plug-in is recorded as a failure and gives an empty object, like ParseReport.
json PluginNamed(const json& report, const std::string& name) {
    for (const json& plugin : report.value("plugins", json::array())) {
        if (plugin.at("name") == name) return plugin;
    }
    ADD_FAILURE() << "no plug-in " << name << " in " << report.dump();
    return json::object();
}

// The plug-in in this scenario ends the process that loads it. With the scan, that costs only the
// scanning process and becomes a failure in the report; without it, the probe itself is gone.
TEST(ProbePlugins, IsolatedScanIsOnByDefaultAndNoIsolatedScanTurnsItOff) {
    const ProbeResult scanned = RunProbe({"--plugin-dir", Scenario("exiting"), "--json"});
    // A plug-in that failed to load does not make the run fail: the report was produced, so the
    // exit code stays 0.
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    const json camera = PluginNamed(ParseReport(scanned), "GrabixCamera");
    EXPECT_EQ(camera.value("status", ""), "Failed");
    EXPECT_EQ(camera.value("failure_kind", ""), "isolated-scan");
    EXPECT_NE(camera.value("reason", "").find("status " + std::to_string(ProbeScenario::kExitingStatus)),
              std::string::npos)
        << camera.dump();

    // Loaded in the probe itself, the plug-in ends it before any report.
    const ProbeResult unscanned = RunProbe({"--plugin-dir", Scenario("exiting"), "--json", "--no-isolated-scan"});
    // The probe ends with the plug-in's own exit status, and the empty stdout shows that nothing
    // was printed before the plug-ins were loaded.
    EXPECT_EQ(unscanned.exitCode, ProbeScenario::kExitingStatus);
    EXPECT_EQ(unscanned.out, "");
}

// Every case runs twice, because the kind and the explanation must come out the same whether the
// isolated scan or the probe's own loading found the failure.
TEST(ProbePlugins, FailuresAreToldApartWithAndWithoutTheIsolatedScan) {
    struct Case {
        std::string scenario;
        std::string plugin;
        std::string kind;
        // A fragment of the explanation that names the actual cause, such as the missing symbol or
        // the directory searched, so a general message is not enough.
        std::string explanationPart;
    };
    const Case cases[] = {
        {"mixed", "GrabixCamcorder", "missing-entry-point", "exports no entry point Registrator"},
        {"unresolved", "GrabixCamera", "unresolved-symbol", "needs the symbol " + ProbeScenario::kUnresolvedSymbol},
        {"handshake-mismatch", "GrabixCamera", "abi-mismatch", GRABIX_VERSION_STRING},
        {"follow", "GrabixCommon", "missing-file", "there is no library file at " + Scenario("follow")},
    };
    for (const bool scan : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.scenario + (scan ? " (scanned)" : " (not scanned)"));
            std::vector<std::string> arguments{"--plugin-dir", Scenario(c.scenario), "--json"};
            if (!scan) arguments.push_back("--no-isolated-scan");
            const ProbeResult result = RunProbe(arguments);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            const json plugin = PluginNamed(ParseReport(result), c.plugin);
            EXPECT_EQ(plugin.value("status", ""), "Failed");
            // The null default turns a missing key into a failed comparison that prints the
            // plug-in, instead of an exception that ends the test.
            EXPECT_EQ(plugin.value("failure_kind", json()), c.kind) << plugin.dump();
            const json explanation = plugin.value("explanation", json());
            // Asserted because get<std::string>() below throws on null, which is what a missing
            // explanation gives.
            ASSERT_TRUE(explanation.is_string()) << plugin.dump();
            EXPECT_NE(explanation.get<std::string>().find(c.explanationPart), std::string::npos) << plugin.dump();
        }
    }
}

TEST(ProbePlugins, ReportShowsEachLoadedPluginsAbiRecord) {
    const ProbeResult result = RunProbe({"--plugin-dir", Scenario("mixed"), "--json"});
    const json report = ParseReport(result);
    const json common = PluginNamed(report, "GrabixCommon");
    // The whole object is compared, so a further or missing key in the record fails too.
    EXPECT_EQ(common.value("abi", json()),
              json({{"plugin_name", "ProbeMixed"}, {"interface_version", GRABIX_VERSION_STRING}}));
    // A library that never opened has no record to show.
    EXPECT_TRUE(PluginNamed(report, "GrabixCamcorder").value("abi", json(1)).is_null());

    // A hand-written entry point without a record.
    const json none =
        PluginNamed(ParseReport(RunProbe({"--plugin-dir", Scenario("handshake-none"), "--json"})), "GrabixCamera");
    EXPECT_EQ(none.value("status", ""), "Loaded");
    // The default 1 is not null, so this passes only if the key is present and holds null. A
    // report that left the key out would fail.
    EXPECT_TRUE(none.value("abi", json(1)).is_null()) << none.dump();

    const ProbeResult text = RunProbe({"--plugin-dir", Scenario("mixed")});
    EXPECT_NE(text.out.find(std::string("\n    abi: ProbeMixed, interface ") + GRABIX_VERSION_STRING + "\n"),
              std::string::npos)
        << text.out;
}

TEST(ProbePlugins, FurtherPluginsComeFromPluginPathAndTheEnvironment) {
    const std::string further = Scenario("further");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* environment;  // GRABIX_PLUGIN_PATH, or null for unset
    };
    // Empty entries at both ends and a directory that does not exist are mixed in on purpose. They
    // must be passed over, leaving just the one real directory in the report.
    const std::string variable = ":/nonexistent/grabix-probe-dir:" + further + ":";
    const Case cases[] = {
        {"--plugin-path", {"--plugin-path", further}, nullptr},
        {"GRABIX_PLUGIN_PATH", {}, variable.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The probe inherits the variable from this process. It is removed right after the run,
        // before any assertion can leave the test, so that it does not reach later runs.
        if (c.environment) setenv("GRABIX_PLUGIN_PATH", c.environment, 1);
        std::vector<std::string> arguments{"--plugin-dir", Scenario("mixed"), "--json"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProbeResult result = RunProbe(arguments);
        unsetenv("GRABIX_PLUGIN_PATH");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const json report = ParseReport(result);
        // The same single-element list is expected for both ways of naming the directory; the
        // skipped entries of the variable leave no trace in it.
        EXPECT_EQ(report.value("plugin_search_directories", json()), json({further}));
        const json plugins = report.value("plugins", json::array());
        // Three built-in plug-ins plus the further one. The built-in ones are listed even when
        // they failed to load, as GrabixCamcorder does here, so index 3 is the further one.
        ASSERT_EQ(plugins.size(), 4u) << plugins.dump();
        // After the built-in list.
        const json& extra = plugins[3];
        EXPECT_EQ(extra.at("name"), ProbeScenario::kExtraPluginName);
        EXPECT_EQ(extra.at("status"), "Loaded");
        EXPECT_EQ(extra.at("path"), further + "/lib" + ProbeScenario::kExtraPluginName + ".so");
        EXPECT_EQ(extra.at("abi").value("plugin_name", ""), ProbeScenario::kExtraPluginName);
        const json implementations = report.value("camera_monitor_implementations", json::array());
        // Finding the implementation here shows that the plug-in registered its monitor, which the
        // "Loaded" status alone does not.
        EXPECT_NE(std::find(implementations.begin(), implementations.end(), ProbeScenario::kExtraImplementation),
                  implementations.end())
            << implementations.dump();
    }
}

}  // namespace
}  // namespace ProbeTests
