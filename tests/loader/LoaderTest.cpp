// Loads real tiny plug-in libraries, one directory per scenario, through
// CaptureFactory::Create and PluginLoader::LoadPlugins, and checks the log
// lines, the loader's records and stored errors, and what got registered.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "Core/Utils.h"
#include "EntryProbe.h"
#include "support/LoaderState.h"
#include "support/LogExpect.h"
#include "foundation/SysPaths.h"

namespace LoaderTests {
namespace {

using namespace Vornet::Grabix::Testing;

using Vornet::Core::PluginLoader;
using Vornet::Core::PluginRecord;
using Vornet::Core::PluginStatus;
using Vornet::Grabix::CaptureException;
using Vornet::Grabix::CaptureFactory;
using Vornet::Grabix::ICaptureFactory;
using Vornet::Grabix::ICaptureFactoryRegistrator;

const std::string kScenarioRoot = LOADER_SCENARIO_ROOT;
// In loading order, which the tests rely on: the second-Create test pairs the i-th ERROR line with
// the i-th name here. The list line below spells out the same three names in the same order, so
// the two must change together.
const std::vector<std::string> kCapturePlugins{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};
const std::string kListLine = "Plugins list to load: GrabixCommon, GrabixCamcorder, GrabixCamera";

PluginLoader& Loader() { return PluginLoader::Instance(); }

// Returns a copy, so a record taken before a load keeps its old values when the loader's own map
// changes afterwards. A name without a record gives nullopt, which the tests treat as a state of
// its own.
std::optional<PluginRecord> RecordOf(const std::string& name) {
    const auto& records = Loader().GetPluginRecords();
    const auto found = records.find(name);
    if (found == records.end()) return std::nullopt;
    return found->second;
}

// Copies the text for the same reason as RecordOf: tests hold the value from before a load against
// the one after it. No stored error gives nullopt, which differs from a stored empty text.
std::optional<std::string> ErrorOf(const std::string& name) {
    const auto& errors = Loader().GetPluginErrors();
    const auto found = errors.find(name);
    if (found == errors.end()) return std::nullopt;
    return found->second;
}

// Two absent records count as equal. The ASSERT leaves only this helper, not the calling test, and
// it keeps the dereferences below from touching an absent value on one side.
void ExpectSameRecord(const std::optional<PluginRecord>& before, const std::optional<PluginRecord>& after) {
    ASSERT_EQ(before.has_value(), after.has_value());
    if (!before) return;
    EXPECT_EQ(before->path.string(), after->path.string());
    EXPECT_EQ(before->status, after->status);
}

// What the description of a library with an unresolved symbol names besides
// its path: the Linux loader names the symbol; on Windows the library that
// provides it is not found (ERROR_MOD_NOT_FOUND).
#if defined(_WIN32)
const char* const kUnresolvedDetail = "(error 126)";
#else
const char* const kUnresolvedDetail = "LoaderSymbolNoLibraryDefines";
#endif

// LoadPlugins with the factory's argument type, for plug-ins that register nothing.
void LoadDirectly(const std::vector<std::string>& names) {
    // The cast gives the null argument the registrator pointer type; a bare nullptr would have
    // type std::nullptr_t instead. No registrator object exists in these calls, so the plug-ins
    // loaded this way must not use the argument.
    Loader().LoadPlugins(names, "Registrator", static_cast<ICaptureFactoryRegistrator*>(nullptr));
}

// Turns a null monitor into a text no scenario expects, so a factory that returns nothing fails
// the comparison with a readable message instead of crashing the test.
std::string ImplementationOf(const boost::intrusive_ptr<Vornet::Grabix::IDeviceMonitor>& monitor) {
    return monitor ? monitor->GetImplementationName() : "<null monitor>";
}

// Keeps the order of logging, so with one ERROR per plug-in the i-th text belongs to the i-th
// plug-in that threw. Lines of other severities are skipped, which leaves out the INFO lines that
// describe failed loads.
std::vector<std::string> ErrorTexts(const std::vector<LogLine>& lines) {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) {
        if (line.severity == google::GLOG_ERROR) texts.push_back(line.text);
    }
    return texts;
}

// Resets the process-wide loader settings around each test. Records and
// stored errors cannot be reset: tests compare them with what they were before.
class LoaderTest : public testing::Test {
protected:
    void SetUp() override { loaderState.Reset(); }

    // Declared before the capture, so it is constructed first and destroyed last: the capture
    // begins and ends while this object exists.
    const ScopedLoaderState loaderState;
    LogCapture capture;
};

// How one plug-in of a scenario fares.
enum class Outcome { Failed, Loaded, Throws, Disabled };

// One value feeds both sides of a scenario: ExpectedLinesOf derives the log lines from it, and the
// scenario test derives call counts, records, residency and stored errors. Use the helper
// functions below, which set only the fields that fit each outcome.
struct PluginCase {
    std::string name;
    Outcome outcome;
    // Failed: what the "ErrorDescription: " line names besides the path.
    std::vector<std::string> descriptionParts;
    // Loaded: the plug-in's own lines; Throws: the ERROR line.
    std::vector<ExpectedLine> ownLines;
    // Whether the library is loaded in the process afterwards.
    bool resident = false;
};

// With no description parts, the description line has to name just the composed path, because the
// rest of the wording is left open.
PluginCase Missing(std::string name) { return {std::move(name), Outcome::Failed, {}, {}, false}; }
// The resident flag is passed in because a failed plug-in may or may not stay in the process: a
// library that could not be opened is absent, while one refused after opening remains.
PluginCase Unusable(std::string name, std::vector<std::string> parts, bool resident) {
    return {std::move(name), Outcome::Failed, std::move(parts), {}, resident};
}
// Without lines of its own, a plug-in is expected to log just the loader's start and done lines.
PluginCase Loads(std::string name, std::vector<ExpectedLine> ownLines = {}) {
    return {std::move(name), Outcome::Loaded, {}, std::move(ownLines), true};
}
// Takes exactly one line, since the scenario test reads ownLines.front() for this outcome. The
// library stays resident: an entry point that throws does not unload it.
PluginCase Throws(std::string name, ExpectedLine error) {
    return {std::move(name), Outcome::Throws, {}, {std::move(error)}, true};
}
// The false residency is not checked for this outcome. The same library may already be in the
// process from another scenario that uses the same directory, as GrabixCamera from "camera" can
// be.
PluginCase Disabled(std::string name) { return {std::move(name), Outcome::Disabled, {}, {}, false}; }

struct Scenario {
    std::string label;
    std::string directory;  // under the scenario root
    std::vector<std::string> disabled;
    std::vector<PluginCase> plugins;  // in loading order
    // What the factory offers afterwards: the camera implementation list, the
    // AVCHD monitor and the aggregator's implementation names.
    std::vector<std::string> cameras;
    // One name, unlike the camera list: it is expected both when asked for by name and as the
    // default implementation.
    std::string avchd;
    std::string aggregator;
};

// Names the scenario in test names and messages, instead of its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.label; }

// The path the loader composes for plug-in `name` in `directory`.
std::string LibraryIn(const std::string& directory, const std::string& name) {
    // Uses the platform's module name, so expected paths follow the library naming of each system.
    // The text is compared with the recorded path character by character, so the directory must be
    // spelled as it was given to the loader.
    return (Vornet::ioPath(directory) / Vornet::GetPlatformModuleName(name)).string();
}

// Joins with "/" exactly as the scenario test does for SetPluginDirectory; a different spelling of
// the same directory would break the path comparisons.
std::string PathIn(const std::string& directory, const std::string& name) {
    return LibraryIn(kScenarioRoot + "/" + directory, name);
}

// Builds the whole expected log of one Create call: the list line, then a block for each plug-in
// in loading order. DisabledPlugin, for example, gives 1 list line, 2 lines for each of the two
// loaded plug-ins and 1 for the disabled one, 6 in all.
std::vector<ExpectedLine> ExpectedLinesOf(const Scenario& scenario) {
    std::vector<ExpectedLine> lines{Info(kListLine)};
    for (const PluginCase& plugin : scenario.plugins) {
        const std::string& name = plugin.name;
        const std::string started = name + "' loading succeed, resources registration started.";
        switch (plugin.outcome) {
            case Outcome::Failed: {
                // The description is matched by the fragments it must contain, not as a full text,
                // since its wording depends on the platform. The path comes first, followed by the
                // details the scenario adds.
                std::vector<std::string> parts{PathIn(scenario.directory, name)};
                parts.insert(parts.end(), plugin.descriptionParts.begin(), plugin.descriptionParts.end());
                lines.push_back({google::GLOG_INFO, "ErrorDescription: ", false, parts});
                lines.push_back(Info(name + "' loading failed "));
                break;
            }
            case Outcome::Loaded:
                // A plug-in's own lines stand between start and done because it logs them from
                // inside its entry point. CameraMonitorsOnly therefore expects 3 lines for
                // GrabixCamera and 2 for each of the others.
                lines.push_back(Info(started));
                lines.insert(lines.end(), plugin.ownLines.begin(), plugin.ownLines.end());
                lines.push_back(Info(name + ": resources registration done."));
                break;
            case Outcome::Throws:
                // The start line is still expected, as the library was opened and its entry point
                // found; the ERROR line then takes the place of the done line.
                lines.push_back(Info(started));
                lines.insert(lines.end(), plugin.ownLines.begin(), plugin.ownLines.end());
                break;
            case Outcome::Disabled:
                lines.push_back(Info(name + "' loading disabled "));
                break;
        }
    }
    return lines;
}

// What the loader logs when an entry point's call of Create is refused.
const ExpectedLine kReentryRefused =
    ErrorWith("", {"Dynamic exception type: boost::wrapexcept<Vornet::Grabix::CaptureException>",
                   "Create was called from a plug-in entry point"});

// The size of an exported object is known on Linux only.
#if defined(_WIN32)
const PluginCase kTooSmallRecord = Unusable("GrabixCamcorder", {"Registrator"}, true);
#else
// Here the exported record has 4 bytes where 16 are needed, and the description reports both
// sizes. On Windows the library is refused as well and stays resident, but the description has to
// name the entry point instead.
const PluginCase kTooSmallRecord = Unusable("GrabixCamcorder", {"has 4 bytes, fewer than the 16 expected"}, true);
#endif

// Must stay below the constants it copies: objects in one source file are initialized in order of
// definition, so an entry using a later one would copy it before it was built. Each camera list
// needs at least one name, because its first entry is also the expected default.
const Scenario kScenarios[] = {
    {"NoPlugins",
     "empty",
     {},
     {Missing("GrabixCommon"), Missing("GrabixCamcorder"), Missing("GrabixCamera")},
     {"Stub"},
     "Stub",
     "Stub"},
    {"CameraMonitorsOnly",
     "camera",
     {},
     {Loads("GrabixCommon"), Loads("GrabixCamcorder"),
      Loads("GrabixCamera", {Info("registering camera monitors FakeCam,OtherCam")})},
     {"FakeCam", "OtherCam"},
     "Stub",
     "Stub"},
    {"AvchdMonitorsOnly",
     "avchd",
     {},
     {Loads("GrabixCommon"), Loads("GrabixCamcorder"), Loads("GrabixCamera")},
     {"Stub"},
     "FakeAvchd",
     "Stub"},
    {"MonitorAggregator",
     "aggregator",
     {},
     {Loads("GrabixCommon"), Loads("GrabixCamcorder"), Loads("GrabixCamera")},
     {"Stub"},
     "Stub",
     "FakeAggregator"},
    {"EntryPointsThrow",
     "throwing",
     {},
     {Throws("GrabixCommon", ErrorWith("Dynamic exception type: std::runtime_error\n"
                                       "std::exception::what: GrabixCommon refused registration #")),
      Throws("GrabixCamcorder", Error("Dynamic exception type: int")),
      Throws("GrabixCamera", ErrorWith("", {"RegistersThenThrows.cpp", "Registrator",
                                            "Dynamic exception type: boost::wrapexcept<LoaderPlugin::Refusal>",
                                            "std::exception::what: camera plug-in refused",
                                            "[LoaderPlugin::TagRefusalReason*] = half registered"}))},
     // The camera plug-in registered before it threw: that stays.
     {"PartialCam"},
     "Stub",
     "Stub"},
    {"UnusableLibraries",
     "broken",
     {},
     {Unusable("GrabixCommon", {}, false),
      // Opened, but without the entry point: stays loaded all the same.
      Unusable("GrabixCamcorder", {"Registrator"}, true), Unusable("GrabixCamera", {kUnresolvedDetail}, false)},
     {"Stub"},
     "Stub",
     "Stub"},
    {"DisabledPlugin",
     "camera",
     {"GrabixCamera"},
     {Loads("GrabixCommon"), Loads("GrabixCamcorder"), Disabled("GrabixCamera")},
     {"Stub"},
     "Stub",
     "Stub"},
    {"AbiRecordShapes",
     "abi-shapes",
     {},
     // Opened, then refused: a record name that is a function, one that is
     // too small to hold the version.
     {Unusable("GrabixCommon", {"GrabixPluginAbi is not a data object"}, true), kTooSmallRecord,
      Loads("GrabixCamera", {Info("registering camera monitors RecordCam")})},
     {"RecordCam"},
     "Stub",
     "Stub"},
    {"ReentrantCreate",
     "reentrant",
     {},
     {Throws("GrabixCommon", kReentryRefused), Throws("GrabixCamcorder", kReentryRefused),
      Loads("GrabixCamera", {Info("registering camera monitors FakeCam")})},
     {"FakeCam"},
     "Stub",
     "Stub"},
};

// Adds the parameter to the existing fixture, so each scenario gets its own settings reset and its
// own log capture.
class CreateScenarioTest : public LoaderTest, public testing::WithParamInterface<Scenario> {};

// Takes a snapshot, runs one Create, then compares the log, the loader's state for each plug-in
// and finally the factory's offers. It works from differences to the snapshot, so scenarios can
// share a process and run in any order.
TEST_P(CreateScenarioTest, LogsRecordsAndRegistersAsThePluginsDo) {
    const Scenario& scenario = GetParam();
    std::map<std::string, std::optional<PluginRecord>> recordsBefore;
    std::map<std::string, std::optional<std::string>> errorsBefore;
    std::map<std::string, int> callsBefore;
    for (const PluginCase& plugin : scenario.plugins) {
        recordsBefore[plugin.name] = RecordOf(plugin.name);
        errorsBefore[plugin.name] = ErrorOf(plugin.name);
        // Counted per directory and name, as the scenarios use the same three plug-in names for
        // different libraries.
        callsBefore[plugin.name] = LoaderProbe::Calls(scenario.directory + "/" + plugin.name);
    }
    // Must precede Create, which does the loading; the directory and the disabled names are read
    // from the loader's settings at that point.
    Loader().SetPluginDirectory(kScenarioRoot + "/" + scenario.directory);
    for (const std::string& name : scenario.disabled) Loader().SetDisabled(name, true);

    boost::intrusive_ptr<ICaptureFactory> factory;
    // A plug-in that is missing, refused or throws must not make Create fail: even when all three
    // entry points throw, a usable factory is expected.
    ASSERT_NO_THROW(factory = CaptureFactory::Create());
    ASSERT_TRUE(factory);
    // Read before the factory is used further, so nothing logged by the monitor calls below can
    // mix with the lines of loading.
    const std::vector<LogLine> lines = capture.Lines();
    ExpectLines(lines, ExpectedLinesOf(scenario));

    for (const PluginCase& plugin : scenario.plugins) {
        SCOPED_TRACE(plugin.name);
        const std::string path = PathIn(scenario.directory, plugin.name);
        // A failed plug-in is expected to have had no call, even if its library stays resident.
        // One that throws counts as called, so its counter rises by 1 like that of a loaded one.
        const bool called = plugin.outcome == Outcome::Loaded || plugin.outcome == Outcome::Throws;
        EXPECT_EQ(LoaderProbe::Calls(scenario.directory + "/" + plugin.name),
                  callsBefore[plugin.name] + (called ? 1 : 0));

        const std::optional<PluginRecord> record = RecordOf(plugin.name);
        if (plugin.outcome == Outcome::Disabled) {
            // Disabling skips the plug-in entirely, so a record left by an earlier scenario must
            // keep its path and status, and a name without a record must not gain one.
            ExpectSameRecord(recordsBefore[plugin.name], record);
        } else {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->path.string(), path);
            // A plug-in whose entry point threw is recorded as Loaded: the status tells whether
            // the library was usable, while the exception is kept among the stored errors.
            EXPECT_EQ(record->status, plugin.outcome == Outcome::Failed ? PluginStatus::Failed : PluginStatus::Loaded);
            // Checked apart from the status, as the two can differ: GrabixCamcorder in "broken" is
            // Failed and yet resident.
            EXPECT_EQ(IsLoaded(path), plugin.resident);
            // The reason of a failure, as data: the text of its ErrorDescription line.
            const auto& failures = Loader().GetPluginFailures();
            // Unlike stored errors, a failure does not outlast a later success. If NoPlugins fails
            // GrabixCommon and CameraMonitorsOnly then loads it in the same process, its entry
            // must be gone.
            const auto failure = failures.find(plugin.name);
            if (plugin.outcome == Outcome::Failed) {
                ASSERT_NE(failure, failures.end());
                EXPECT_NE(failure->second.find(path), std::string::npos) << failure->second;
                const auto line = std::find_if(lines.begin(), lines.end(), [&](const LogLine& logged) {
                    return logged.text == "ErrorDescription: " + failure->second;
                });
                EXPECT_NE(line, lines.end()) << failure->second;
            } else {
                // The message dereferences the iterator only when the check fails, which is when
                // it points at an entry and not at the end.
                EXPECT_EQ(failure, failures.end()) << failure->second;
            }
        }

        const std::optional<std::string> error = ErrorOf(plugin.name);
        // The first error stored for a name stays for the life of the process. If EntryPointsThrow
        // ran first, ReentrantCreate logs its own refusal for GrabixCommon, but the stored text
        // must still be the older one.
        if (plugin.outcome != Outcome::Throws || errorsBefore[plugin.name]) {
            // Nothing new to store, or the first text is kept.
            EXPECT_EQ(error, errorsBefore[plugin.name]);
        } else {
            ASSERT_TRUE(error);
            EXPECT_TRUE(TextMatches(plugin.ownLines.front(), AsLogged(*error))) << *error;
            const std::vector<std::string> logged = ErrorTexts(lines);
            // Stricter than the pattern above: the pattern for GrabixCommon stops before the
            // registration number and would fit the text of any call, so the stored text must also
            // equal a line captured in this run.
            EXPECT_NE(std::find(logged.begin(), logged.end(), AsLogged(*error)), logged.end())
                << "the stored text was not the one logged: " << *error;
        }
    }

    // Order counts as well as content, because the default request below must give the first name
    // of this list.
    EXPECT_EQ(factory->GetCameraMonitorImplementationList(), scenario.cameras);
    for (const std::string& name : scenario.cameras) {
        EXPECT_EQ(ImplementationOf(factory->CreateCameraMonitor(name)), name);
    }
    // With cameras FakeCam and OtherCam registered, the default has to be FakeCam; with none
    // registered it is Stub.
    EXPECT_EQ(ImplementationOf(factory->CreateCameraMonitor(Vornet::Proc::ImplNames::DEFAULT)),
              scenario.cameras.front());
    EXPECT_EQ(ImplementationOf(factory->CreateAVCHDMonitor(scenario.avchd)), scenario.avchd);
    EXPECT_EQ(ImplementationOf(factory->CreateAVCHDMonitor(Vornet::Proc::ImplNames::DEFAULT)), scenario.avchd);
    // The fallback stays out of a map that a plug-in filled.
    if (std::find(scenario.cameras.begin(), scenario.cameras.end(), "Stub") == scenario.cameras.end()) {
        EXPECT_THROW(factory->CreateCameraMonitor("Stub"), CaptureException);
    }
    if (scenario.avchd != "Stub") {
        EXPECT_THROW(factory->CreateAVCHDMonitor("Stub"), CaptureException);
    }
    // The aggregator receives the factory that creates it. Its implementation is known by name
    // only through the object, as no list is asked for here.
    EXPECT_EQ(ImplementationOf(factory->CreateDeviceMonitorAggregator(factory)), scenario.aggregator);
}

// Labels become part of the test names, so they must be unique and made of letters and digits.
// Directory names would not do: "camera" appears twice and "abi-shapes" has a hyphen.
INSTANTIATE_TEST_SUITE_P(Scenarios, CreateScenarioTest, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return info.param.label; });

// Every entry point in "throwing" throws on each call, so two Create calls produce two full sets
// of errors while just the first text per plug-in may be stored.
TEST_F(LoaderTest, SecondCreateLogsNewFailuresButKeepsTheFirstStoredErrors) {
    std::map<std::string, std::optional<std::string>> errorsBefore;
    for (const std::string& name : kCapturePlugins) errorsBefore[name] = ErrorOf(name);
    Loader().SetPluginDirectory(kScenarioRoot + "/throwing");

    const boost::intrusive_ptr<ICaptureFactory> first = CaptureFactory::Create();
    const std::vector<std::string> firstErrors = ErrorTexts(capture.Lines());
    // Without this, the second list would also hold the first call's errors and have 6 entries
    // instead of 3.
    capture.Clear();
    const boost::intrusive_ptr<ICaptureFactory> second = CaptureFactory::Create();
    const std::vector<std::string> secondErrors = ErrorTexts(capture.Lines());

    // Both sizes are asserted before any indexing, as the loop and the comparison of element 0
    // would otherwise read past the end.
    ASSERT_EQ(firstErrors.size(), kCapturePlugins.size());
    ASSERT_EQ(secondErrors.size(), kCapturePlugins.size());
    // GrabixCommon's text names the call, so its second failure reads differently.
    EXPECT_NE(firstErrors[0], secondErrors[0]);
    for (std::size_t i = 0; i < kCapturePlugins.size(); ++i) {
        const std::string& name = kCapturePlugins[i];
        SCOPED_TRACE(name);
        const std::optional<std::string> stored = ErrorOf(name);
        ASSERT_TRUE(stored);
        // Another test in the same process may already have stored an error for this name. That
        // one then wins over both calls made here; otherwise the text of the first call is
        // expected.
        if (errorsBefore[name]) {
            EXPECT_EQ(*stored, *errorsBefore[name]);
        } else {
            EXPECT_EQ(AsLogged(*stored), firstErrors[i]);
        }
    }

    // Two independent factories, each with its own registrations.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetCameraMonitorImplementationList(), std::vector<std::string>{"PartialCam"});
    EXPECT_EQ(second->GetCameraMonitorImplementationList(), std::vector<std::string>{"PartialCam"});
}

// Repeated names are not merged: each occurrence is loaded, called and logged again, while records
// and stored errors remain one per name.
TEST_F(LoaderTest, NameListedTwiceIsLoadedAndCalledTwice) {
    Loader().SetPluginDirectory(kScenarioRoot + "/direct");
    const std::optional<std::string> thrownBefore = ErrorOf("LoaderThrower");
    const int countedBefore = LoaderProbe::Calls("direct/LoaderCounted");
    const int thrownCallsBefore = LoaderProbe::Calls("direct/LoaderThrower");

    // Alternating the two names also shows that an exception from one plug-in does not stop the
    // ones after it in the same call.
    LoadDirectly({"LoaderCounted", "LoaderThrower", "LoaderCounted", "LoaderThrower"});

    // Ends just before the registration number, so this one pattern matches both failures although
    // their full texts differ.
    const ExpectedLine thrown = ErrorWith(
        "Dynamic exception type: std::runtime_error\n"
        "std::exception::what: LoaderThrower refused registration #");
    const std::vector<LogLine> lines = capture.Lines();
    ExpectLines(lines, {Info("Plugins list to load: LoaderCounted, LoaderThrower, LoaderCounted, LoaderThrower"),
                        Info("LoaderCounted' loading succeed, resources registration started."),
                        Info("LoaderCounted: resources registration done."),
                        Info("LoaderThrower' loading succeed, resources registration started."), thrown,
                        Info("LoaderCounted' loading succeed, resources registration started."),
                        Info("LoaderCounted: resources registration done."),
                        Info("LoaderThrower' loading succeed, resources registration started."), thrown});
    EXPECT_EQ(LoaderProbe::Calls("direct/LoaderCounted"), countedBefore + 2);
    EXPECT_EQ(LoaderProbe::Calls("direct/LoaderThrower"), thrownCallsBefore + 2);

    for (const char* name : {"LoaderCounted", "LoaderThrower"}) {
        SCOPED_TRACE(name);
        const std::optional<PluginRecord> record = RecordOf(name);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->path.string(), PathIn("direct", name));
        EXPECT_EQ(record->status, PluginStatus::Loaded);
    }
    EXPECT_FALSE(ErrorOf("LoaderCounted"));

    // The second failure within the call is logged but does not replace the first.
    const std::vector<std::string> errors = ErrorTexts(lines);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0], errors[1]);
    const std::optional<std::string> stored = ErrorOf("LoaderThrower");
    ASSERT_TRUE(stored);
    // Both sides go through AsLogged, so the stored text is compared in its logged form. Without
    // an earlier error it must be the first of the two logged here, not the second.
    EXPECT_EQ(AsLogged(*stored), thrownBefore ? AsLogged(*thrownBefore) : errors[0]);
}

// Sizes are compared with those from before the call, because other tests may have filled both
// maps.
TEST_F(LoaderTest, EmptyListWritesOnlyTheListLine) {
    const std::size_t records = Loader().GetPluginRecords().size();
    const std::size_t errors = Loader().GetPluginErrors().size();
    LoadDirectly({});
    ExpectLines(capture.Lines(), {Info("Plugins list to load: ")});
    EXPECT_EQ(Loader().GetPluginRecords().size(), records);
    EXPECT_EQ(Loader().GetPluginErrors().size(), errors);
}

TEST_F(LoaderTest, LibraryPathIsInTheDefaultOrTheSetDirectory) {
    struct Case {
        const char* label;
        std::string directory;
        std::string expectedBase;
    };
    // Resolves to the "empty" directory but contains "..", so a loader that normalized the path
    // would record a different text and fail the comparison.
    const std::string unusual = kScenarioRoot + "/camera/../empty";
    const Case cases[] = {
        // The directory of the foundation library, canonical.
        {"none set", "", std::filesystem::canonical(LOADER_FOUNDATION_DIR).string()},
        // Taken as it is: not made canonical.
        {"set", unusual, unusual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Loader().SetPluginDirectory(c.directory);
        // The getter must return the setting as given. In the first case that is not the directory
        // actually used for the path, which is checked separately below.
        EXPECT_EQ(Loader().GetPluginDirectory(), c.directory);
        // Both cases load the same absent name, so the first case's lines have to go before the
        // second is compared.
        capture.Clear();
        LoadDirectly({"LoaderAbsent"});

        const std::string path = LibraryIn(c.expectedBase, "LoaderAbsent");
        const std::optional<PluginRecord> record = RecordOf("LoaderAbsent");
        ASSERT_TRUE(record);
        // In the second pass a record for this name already exists; it must show the new path, so
        // a repeated load replaces the record.
        EXPECT_EQ(record->path.string(), path);
        EXPECT_EQ(record->status, PluginStatus::Failed);
        ExpectLines(capture.Lines(), {Info("Plugins list to load: LoaderAbsent"),
                                      {google::GLOG_INFO, "ErrorDescription: ", false, {path}},
                                      Info("LoaderAbsent' loading failed ")});
    }
}

// The separator goes between items only: three items with " | " give "a | b | c", with two
// separators. Empty items still count, so two of them with ", " give ", ". An empty transform does
// no harm on an empty list, where it is never called.
TEST(JoinTest, JoinsTransformedItemsWithTheSeparator) {
    using Transform = std::function<std::string(const std::string&)>;
    const Transform identity = [](const std::string& item) { return item; };
    const Transform quote = [](const std::string& item) { return "'" + item + "'"; };
    struct Case {
        const char* label;
        std::vector<std::string> items;
        std::string separator;
        Transform transform;
        std::string expected;
    };
    const Case cases[] = {
        {"empty list", {}, ", ", identity, ""},
        {"empty list, empty transform", {}, ", ", Transform(), ""},
        {"one item", {"GrabixCommon"}, ", ", identity, "GrabixCommon"},
        {"two items", {"GrabixCommon", "GrabixCamera"}, ", ", identity, "GrabixCommon, GrabixCamera"},
        {"longer separator", {"a", "b", "c"}, " | ", identity, "a | b | c"},
        {"empty separator", {"a", "b"}, "", identity, "ab"},
        {"transformed items", {"a", "b"}, "+", quote, "'a'+'b'"},
        {"empty items", {"", ""}, ", ", identity, ", "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Vornet::Core::Utils::Join(c.items, c.separator, c.transform), c.expected);
    }
}

TEST(JoinTest, EmptyTransformThrowsAtTheFirstItem) {
    // The braces make an empty std::function, and calling one throws std::bad_function_call. The
    // list must have an item for this to happen; with an empty list the result is an empty string,
    // as the table above shows.
    EXPECT_THROW(Vornet::Core::Utils::Join({"a", "b"}, ", ", {}), std::bad_function_call);
}

}  // namespace
}  // namespace LoaderTests
