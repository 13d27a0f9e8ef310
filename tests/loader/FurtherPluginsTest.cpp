// Further plug-ins from search directories, failure reasons as data, the entry
// cache across changes of the current directory, and files under plug-in names
// that are not regular files.
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "EntryProbe.h"
#include "support/LoaderState.h"
#include "support/LogExpect.h"
#include "foundation/SysPaths.h"

namespace LoaderTests {
namespace {

using namespace Vornet::Grabix::Testing;

using Vornet::Core::PluginLoader;
using Vornet::Core::PluginStatus;
using Vornet::Grabix::CaptureFactory;
using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::ICaptureFactory;
using Vornet::Grabix::ICaptureFactoryRegistrator;

const std::string kScenarioRoot = LOADER_SCENARIO_ROOT;
const std::vector<std::string> kCapturePlugins{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};

PluginLoader& Loader() { return PluginLoader::Instance(); }

// Builds the path through the same platform naming as the library files, so that expected log
// lines, record paths and failure texts can be compared as whole strings.
std::string LibraryIn(const std::string& directory, const std::string& name) {
    return (Vornet::ioPath(directory) / Vornet::GetPlatformModuleName(name)).string();
}

// No value means that the loader holds no failure for the name, which differs from a failure with
// an empty text. The text is returned as a copy, so a later load that changes the map does not
// affect it.
std::optional<std::string> FailureOf(const std::string& name) {
    const auto& failures = Loader().GetPluginFailures();
    const auto found = failures.find(name);
    if (found == failures.end()) return std::nullopt;
    return found->second;
}

// Resets the loader's settings around each test.
class FurtherPluginsTest : public testing::Test {
protected:
    void SetUp() override { loaderState.Reset(); }

    // Declared before capture, so it is destroyed after it: the log capture ends first, then the
    // loader state goes.
    const ScopedLoaderState loaderState;
    LogCapture capture;
};

// Three rules meet here: listed plug-ins load before found ones, directories are searched in the
// order they were added, and the first file to claim a name wins. ThirdCam exists in both
// further-a and further-b, and GrabixCamera in both the plug-in directory and further-a.
TEST_F(FurtherPluginsTest, SearchDirectoriesAddPluginsWithTheRecordInDirectoryAndByteOrder) {
    const std::string first = kScenarioRoot + "/further-a";
    const std::string second = kScenarioRoot + "/further-b";
    const std::string missing = kScenarioRoot + "/further-missing";
    Loader().SetPluginDirectory(kScenarioRoot + "/camera");
    Loader().AddPluginSearchDirectory(first);
    Loader().AddPluginSearchDirectory(missing);
    Loader().AddPluginSearchDirectory(second);
    Loader().AddPluginSearchDirectory(first);  // searched once
    // Four additions leave three entries. The repeated directory keeps its first place, and the
    // missing one stays in the list although it cannot be read.
    EXPECT_EQ(Loader().GetPluginSearchDirectories(), (std::vector<std::string>{first, missing, second}));

    // These three libraries must not run at all, so their counters are taken before Create and
    // must be unchanged after it.
    const int handMadeCalls = LoaderProbe::Calls("further-a/HandMade");
    const int impostorCalls = LoaderProbe::Calls("further-a/GrabixCamera");
    const int shadowedCalls = LoaderProbe::Calls("further-b/ThirdCam");
    const boost::intrusive_ptr<ICaptureFactory> factory = CaptureFactory::Create();

    const auto started = [](const std::string& name) {
        return Info(name + "' loading succeed, resources registration started.");
    };
    const auto done = [](const std::string& name) { return Info(name + ": resources registration done."); };
    const auto registering = [](const std::string& cameras) { return Info("registering camera monitors " + cameras); };
    // The whole sequence is compared. The listed plug-ins are loaded first, then all search
    // directories are scanned, and only then are the found plug-ins loaded; the lines about
    // further-b therefore come before ThirdCam from further-a starts.
    ExpectLines(capture.Lines(),
                {Info("Plugins list to load: GrabixCommon, GrabixCamcorder, GrabixCamera"),
                 started("GrabixCommon"),
                 done("GrabixCommon"),
                 started("GrabixCamcorder"),
                 done("GrabixCamcorder"),
                 started("GrabixCamera"),
                 registering("FakeCam,OtherCam"),
                 done("GrabixCamera"),
                 // Byte order of the names: upper case before lower case.
                 Info("GrabixCamera' skipped: " + LibraryIn(first, "GrabixCamera") +
                      " has the name of a plug-in listed or found before"),
                 Info("Plugins found in " + first + ": ThirdCam, ZedCam, alphaCam"),
                 {google::GLOG_INFO, "Plugin search directory " + missing + " cannot be read: ", false, {}},
                 Info("ThirdCam' skipped: " + LibraryIn(second, "ThirdCam") +
                      " has the name of a plug-in listed or found before"),
                 Info("Plugins found in " + second + ": Beta"),
                 started("ThirdCam"),
                 registering("ThirdCam"),
                 done("ThirdCam"),
                 started("ZedCam"),
                 registering("ZedCam"),
                 done("ZedCam"),
                 started("alphaCam"),
                 registering("alphaCam"),
                 done("alphaCam"),
                 started("Beta"),
                 registering("BetaCam"),
                 done("Beta")});

    // The monitors appear in the order in which their plug-ins registered them. The names come
    // from the registration and not from the file: the plug-in Beta adds BetaCam.
    EXPECT_EQ(factory->GetCameraMonitorImplementationList(),
              (std::vector<std::string>{"FakeCam", "OtherCam", "ThirdCam", "ZedCam", "alphaCam", "BetaCam"}));
    // The recorded path tells which of two files with the same name was taken: further-a for
    // ThirdCam, the plug-in directory for GrabixCamera.
    const struct {
        const char* name;
        std::string path;
    } records[] = {{"ThirdCam", LibraryIn(first, "ThirdCam")},
                   {"alphaCam", LibraryIn(first, "alphaCam")},
                   {"Beta", LibraryIn(second, "Beta")},
                   {"GrabixCamera", LibraryIn(kScenarioRoot + "/camera", "GrabixCamera")}};
    for (const auto& expected : records) {
        SCOPED_TRACE(expected.name);
        const auto record = Loader().GetPluginRecords().find(expected.name);
        // This has to stop the test, because the lines below dereference the iterator.
        ASSERT_NE(record, Loader().GetPluginRecords().end());
        EXPECT_EQ(record->second.path.string(), expected.path);
        EXPECT_EQ(record->second.status, PluginStatus::Loaded);
        EXPECT_FALSE(FailureOf(expected.name));
    }
    // Neither the library without the record nor the skipped ones were run.
    EXPECT_EQ(LoaderProbe::Calls("further-a/HandMade"), handMadeCalls);
    EXPECT_EQ(LoaderProbe::Calls("further-a/GrabixCamera"), impostorCalls);
    EXPECT_EQ(LoaderProbe::Calls("further-b/ThirdCam"), shadowedCalls);
    // HandMade gets no entry of any status, and the expected log above has no line for it either:
    // it is passed over and not treated as a failed plug-in.
    EXPECT_EQ(Loader().GetPluginRecords().count("HandMade"), 0u);

    // Without search directories the list alone is loaded again.
    Loader().ClearPluginSearchDirectories();
    // Without this the search lines of the first Create would still be in the capture and fail the
    // loop below.
    capture.Clear();
    const boost::intrusive_ptr<ICaptureFactory> plain = CaptureFactory::Create();
    // The second factory starts from nothing: monitors from the search directories do not carry
    // over, although their libraries were loaded a moment ago.
    EXPECT_EQ(plain->GetCameraMonitorImplementationList(), (std::vector<std::string>{"FakeCam", "OtherCam"}));
    for (const LogLine& line : capture.Lines()) {
        EXPECT_EQ(line.text.find("Plugins found in"), std::string::npos) << line.text;
    }
}

// Unlike the other tests this one sets no plug-in directory and needs the real plug-ins, so that a
// foreign monitor is seen working inside the real aggregator.
TEST_F(FurtherPluginsTest, ThirdPartyCameraMonitorJoinsTheAggregateBesideOurPlugins) {
    const std::string ours = Vornet::GetLibraryPath(Vornet::SysPaths::LibraryDirectory).string();
    // One missing file is enough to skip the test, since the aggregate checked below depends on
    // the real plug-ins.
    for (const std::string& name : kCapturePlugins) {
        if (!std::filesystem::exists(LibraryIn(ours, name))) GTEST_SKIP() << "Grabix's own plug-ins are not built here";
    }
    Loader().AddPluginSearchDirectory(kScenarioRoot + "/further-kinds");
    const boost::intrusive_ptr<ICaptureFactory> factory = CaptureFactory::Create();
    // GrabixCamcorder had to exist for the test to run, but its status is not part of this check.
    for (const std::string& name :
         {std::string("GrabixCommon"), std::string("GrabixCamera"), std::string("ThirdKinds")}) {
        SCOPED_TRACE(name);
        const auto record = Loader().GetPluginRecords().find(name);
        ASSERT_NE(record, Loader().GetPluginRecords().end());
        EXPECT_EQ(record->second.status, PluginStatus::Loaded);
    }
    const std::vector<std::string>& cameras = factory->GetCameraMonitorImplementationList();
    // back() on an empty vector is undefined, so an empty list must end the test here.
    ASSERT_FALSE(cameras.empty());
    EXPECT_EQ(cameras.back(), "ThirdKinds") << "further plug-ins come after the built-in ones";

    const auto aggregate = factory->CreateDeviceMonitorAggregator(factory);
    ASSERT_TRUE(aggregate);
    EXPECT_EQ(aggregate->GetImplementationName(), "Aggregate");
    const std::vector<DeviceInfo> devices = aggregate->GetDeviceList(true);
    // The result points into devices and stays valid only while that vector is neither changed nor
    // destroyed. An unknown id gives nullptr.
    const auto find = [&devices](const std::string& id) -> const DeviceInfo* {
        for (const DeviceInfo& device : devices) {
            if (device.id == id) return &device;
        }
        return nullptr;
    };
    const DeviceInfo* camera = find("third-camera");
    const DeviceInfo* scanner = find("third-scanner");
    // Both pointers are dereferenced below, so a missing device must end the test; the message
    // gives the number of devices for a first clue.
    ASSERT_TRUE(camera && scanner) << devices.size() << " devices in the aggregate";
    EXPECT_EQ(camera->kind, Vornet::Grabix::DeviceKind::Camera);
    EXPECT_EQ(static_cast<int>(scanner->kind), 7) << "a kind the factory does not know passes unchanged";
    EXPECT_EQ(scanner->path, "/dev/third1");
}

// Two of the three libraries are refused because of their GrabixPluginAbi symbol and the third
// loads. Create still returns a factory, so one bad plug-in does not stop those after it.
TEST_F(FurtherPluginsTest, FailuresGiveTheReasonOfEachFailedPluginAsData) {
    Loader().SetPluginDirectory(kScenarioRoot + "/abi-shapes");
    const boost::intrusive_ptr<ICaptureFactory> factory = CaptureFactory::Create();
    const struct {
        const char* name;
        // Fragments are enough here, because the path and the equality with the log line are
        // checked separately for each case.
        std::vector<std::string> parts;  // empty: loaded
    } cases[] = {
        {"GrabixCommon", {"GrabixPluginAbi is not a data object", "define the entry point with GRABIX_PLUGIN"}},
#if defined(_WIN32)
        {"GrabixCamcorder", {"Registrator"}},
#else
        {"GrabixCamcorder", {"GrabixPluginAbi has 4 bytes, fewer than the 16 expected"}},
#endif
        {"GrabixCamera", {}},
    };
    std::vector<std::string> descriptions;
    for (const LogLine& line : capture.Lines()) {
        // rfind with position 0 tests for a prefix. The prefix has 18 characters with its colon
        // and space, so substr(18) leaves just the failure text.
        if (line.text.rfind("ErrorDescription: ", 0) == 0) descriptions.push_back(line.text.substr(18));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> failure = FailureOf(c.name);
        if (c.parts.empty()) {
            // The message is evaluated only if the expectation fails, which is when failure holds
            // a value, so the dereference is valid.
            EXPECT_FALSE(failure) << *failure;
            continue;
        }
        ASSERT_TRUE(failure);
        // The full path has to be in the text, so that the reader learns which file was refused
        // and not just which name.
        EXPECT_NE(failure->find(LibraryIn(kScenarioRoot + "/abi-shapes", c.name)), std::string::npos) << *failure;
        for (const std::string& part : c.parts) EXPECT_NE(failure->find(part), std::string::npos) << *failure;
        // The stored text must equal a logged description as a whole: both channels report the
        // same reason.
        EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), *failure), descriptions.end())
            << "the failure is not the text of the ErrorDescription line";
        // Compared with zero and not with an earlier count, because the entry points of these two
        // libraries must not run in any test of the process.
        EXPECT_EQ(LoaderProbe::Calls("abi-shapes/" + std::string(c.name)), 0) << "a refused entry point ran";
    }
    // Only GrabixCamera was loaded, so its monitor is the only one in the list.
    EXPECT_EQ(factory->GetCameraMonitorImplementationList(), std::vector<std::string>{"RecordCam"});

    // A name that loads in a later attempt has no failure left.
    Loader().SetPluginDirectory(kScenarioRoot + "/camera");
    // The returned factory is dropped at once; only the load matters. It must clear the failures
    // that GrabixCommon and GrabixCamcorder left in the first attempt.
    CaptureFactory::Create();
    for (const std::string& name : kCapturePlugins) EXPECT_FALSE(FailureOf(name)) << name;
}

// Restores the current directory when it goes.
class CurrentDirectory {
public:
    // The current directory belongs to the whole process. If a test left it changed, relative
    // paths in later tests would lead elsewhere.
    CurrentDirectory() : saved(std::filesystem::current_path()) {}
    ~CurrentDirectory() { std::filesystem::current_path(saved); }

private:
    std::filesystem::path saved;
};

// The plug-in directory is the same text "." in every round, so a cache keyed by that text would
// run the cwd-a entry point again in round two, and the counter of cwd-b would not move.
TEST_F(FurtherPluginsTest, RelativeDirectoryLoadsTheFileOfTheCurrentDirectoryAtEachLoad) {
    // Comes before the first change of directory and restores it on every way out of the test,
    // including an exception.
    const CurrentDirectory restore;
    Loader().SetPluginDirectory(".");
    // The return to cwd-a checks that a library loaded earlier is found again after another one
    // with the same name was used in between.
    for (const char* scenario : {"cwd-a", "cwd-b", "cwd-a"}) {
        SCOPED_TRACE(scenario);
        std::filesystem::current_path(kScenarioRoot + "/" + scenario);
        const std::string key = std::string(scenario) + "/LoaderCounted";
        const int before = LoaderProbe::Calls(key);
        // The registrator is null because nothing is to be registered: the probe's call counter is
        // the only result the test looks at.
        Loader().LoadPlugins({"LoaderCounted"}, "Registrator", static_cast<ICaptureFactoryRegistrator*>(nullptr));
        EXPECT_EQ(LoaderProbe::Calls(key), before + 1) << "the entry point of another directory's plug-in ran";
    }
}

#if !defined(_WIN32)
// The parent sees only the exit code and stderr of the child, not its loader records, so the child
// checks them itself and prints what it found for the pattern to match. It leaves through
// std::_Exit, which runs no static destructors or exit handlers while the system loader may still
// be locked.
TEST_F(FurtherPluginsTest, StaticConstructorThatThrowsOutOfTheSystemLoaderLeavesAFailedRecord) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's dlopen lets no exception through: the process ends in std::terminate";
#endif
    // In a child process: the system loader's lock stays held afterwards, and a
    // later dlopen on another thread of this process would wait for ever.
    EXPECT_EXIT(
        {
            Loader().SetPluginDirectory(kScenarioRoot + "/ctor-throws");
            Loader().LoadPlugins({"LoaderCtorThrows"}, "Registrator",
                                 static_cast<ICaptureFactoryRegistrator*>(nullptr));
            const auto record = Loader().GetPluginRecords().find("LoaderCtorThrows");
            const std::optional<std::string> failure = FailureOf("LoaderCtorThrows");
            const bool failed =
                record != Loader().GetPluginRecords().end() && record->second.status == PluginStatus::Failed;
            const bool stored = Loader().GetPluginErrors().count("LoaderCtorThrows") == 1;
            std::fprintf(stderr, "record Failed: %d, error stored: %d, failure: %s\n", failed, stored,
                         failure ? failure->c_str() : "(none)");
            std::_Exit(failed && stored && failure ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "record Failed: 1, error stored: 1, failure: .*libLoaderCtorThrows.so: the plug-in threw while it was being "
        "loaded \\(from a static constructor\\?\\): the static constructor refused; the system loader may stay "
        "locked");
}

// A directory made for one test and removed with everything in it.
class TemporaryDirectory {
public:
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer. If
    // it fails, path stays empty, and the test has to check for that.
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "grabix-loader-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    // remove_all deletes a symbolic link itself and not its target, so a link to a device in the
    // directory does no harm.
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Each of the three names gets a file of another kind. Opening a FIFO for reading waits for a
// writer, and reading /dev/zero never comes to an end, so the loader must look at the kind of file
// before it opens anything.
TEST_F(FurtherPluginsTest, FifoSocketAndDeviceUnderPluginNamesAreRefusedWithoutBlocking) {
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    const std::string fifo = LibraryIn(directory.path, "GrabixCommon");
    const std::string socketPath = LibraryIn(directory.path, "GrabixCamcorder");
    const std::string device = LibraryIn(directory.path, "GrabixCamera");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    // The zeroed structure supplies the terminating null, which std::string::copy does not write.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that one byte is left for that null. A long temporary directory fails here
    // instead of giving a cut-off path.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind creates the socket file under the plug-in's name; no connection is ever accepted, so
    // listen is not needed.
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A link is used because making a device node needs privileges. The loader follows it and
    // reports the kind of the target.
    std::filesystem::create_symlink("/dev/zero", device);
    Loader().SetPluginDirectory(directory.path);

    // Create runs on its own thread so that this one can give up waiting. The explicit launch
    // policy matters: a deferred call would never become ready by waiting.
    auto created = std::async(std::launch::async, [] { return CaptureFactory::Create(); });
    // The limit is only reached when Create hangs; otherwise the wait ends as soon as it returns.
    if (created.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let every reader stuck in open() go, so that the test can end.
        while (created.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // Opening the write end releases a reader that waits in open(). With O_NONBLOCK the
            // call fails at once if no reader is there yet, so the loop tries again every 50 ms.
            // Create has to finish, because the destructor of a future from std::async waits for
            // its thread.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) close(writer);
        }
        close(listening);
        FAIL() << "Create blocked on a file that is not a regular file";
    }
    // get() rethrows whatever Create threw, so an exception fails the test here.
    const boost::intrusive_ptr<ICaptureFactory> factory = created.get();
    close(listening);
    // With all three plug-ins refused, Create still gives a usable factory, whose camera list
    // holds just Stub.
    EXPECT_EQ(factory->GetCameraMonitorImplementationList(), std::vector<std::string>{"Stub"});
    const struct {
        const char* name;
        std::string path;
        const char* kind;
    } cases[] = {{"GrabixCommon", fifo, "a FIFO"},
                 {"GrabixCamcorder", socketPath, "a socket"},
                 {"GrabixCamera", device, "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = Loader().GetPluginRecords().find(c.name);
        ASSERT_NE(record, Loader().GetPluginRecords().end());
        EXPECT_EQ(record->second.status, PluginStatus::Failed);
        const std::optional<std::string> failure = FailureOf(c.name);
        ASSERT_TRUE(failure);
        // The whole text is compared, beginning with the path under the plug-in's name. For
        // GrabixCamera that is the path of the link and not /dev/zero, while the kind is that of
        // the target.
        EXPECT_EQ(*failure, c.path + ": not a regular file but " + c.kind +
                                "; a library must be a regular file or a symbolic link to one");
    }
}
#endif

}  // namespace
}  // namespace LoaderTests
