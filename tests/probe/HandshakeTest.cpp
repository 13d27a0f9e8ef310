// The ABI handshake of the plug-in loader, through CaptureFactory::Create: a
// plug-in whose record names another interface major version (or a record that
// is not one) is refused before its entry point runs; plug-ins with a matching
// record, or with a hand-written entry point and no record, load.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "foundation/SysPaths.h"
#include "interfaces/Version.h"
#include "support/LoaderState.h"
#include "support/LogCapture.h"

namespace ProbeTests {
namespace {

using Vornet::Grabix::Testing::LogCapture;
using Vornet::Grabix::Testing::LogLine;
using Vornet::Grabix::Testing::ScopedLoaderState;

// How often the entry point of the plug-in library at `path` ran; -1 when the
// library is not loaded or has no counter.
int EntryCalls(const std::string& path) {
    using Counter = int (*)();
#if defined(_WIN32)
    HMODULE library = GetModuleHandleW(std::filesystem::u8path(path).make_preferred().c_str());
    if (!library) return -1;
    const auto counter =
        reinterpret_cast<Counter>(reinterpret_cast<void*>(GetProcAddress(library, "ProbeHandshakeEntryCalls")));
    return counter ? counter() : -1;
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return -1;
    const auto counter = reinterpret_cast<Counter>(dlsym(library, "ProbeHandshakeEntryCalls"));
    const int calls = counter ? counter() : -1;
    dlclose(library);
    return calls;
#endif
}

std::size_t IndexOf(const std::vector<std::string>& messages, const std::string& text) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i] == text) return i;
    }
    return messages.size();
}

TEST(PluginHandshake, OnlyPluginsOfTheSameMajorVersionOrWithoutRecordAreCalled) {
    struct Case {
        const char* scenario;
        bool loaded;
        // Parts of the refusal description; empty when the plug-in loads.
        std::vector<std::string> descriptionParts;
    };
    const std::string otherMajor = std::to_string(GRABIX_VERSION_MAJOR + 1) + ".0.0";
    const Case cases[] = {
        {"handshake-match", true, {}},
        {"handshake-none", true, {}},
        {"handshake-mismatch",
         false,
         {"version " + otherMajor, std::string("version ") + GRABIX_VERSION_STRING, "rebuild"}},
        {"handshake-foreign", false, {"is not a Grabix plug-in record"}},
    };
    const ScopedLoaderState loaderState;
    Vornet::Core::PluginLoader& loader = Vornet::Core::PluginLoader::Instance();
    for (const char* other : {"GrabixCommon", "GrabixCamcorder"}) loader.SetDisabled(other, true);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string directory = std::string(PROBE_SCENARIO_DIR) + "/" + c.scenario;
        const std::string path = (Vornet::ioPath(directory) / Vornet::GetPlatformModuleName("GrabixCamera")).string();
        loader.SetPluginDirectory(directory);
        LogCapture sink;
        const auto factory = Vornet::Grabix::CaptureFactory::Create();
        std::vector<std::string> messages;
        for (LogLine& line : sink.Lines()) messages.push_back(std::move(line.text));

        const auto record = loader.GetPluginRecords().find("GrabixCamera");
        ASSERT_NE(record, loader.GetPluginRecords().end());
        EXPECT_EQ(record->second.path.string(), path);
        EXPECT_EQ(record->second.status,
                  c.loaded ? Vornet::Core::PluginStatus::Loaded : Vornet::Core::PluginStatus::Failed);
        // The library was opened either way, so the counter can be read.
        EXPECT_EQ(EntryCalls(path), c.loaded ? 1 : 0);

        const std::size_t failed = IndexOf(messages, "GrabixCamera' loading failed ");
        const std::size_t succeeded =
            IndexOf(messages, "GrabixCamera' loading succeed, resources registration started.");
        if (c.loaded) {
            EXPECT_LT(succeeded, messages.size());
            EXPECT_LT(IndexOf(messages, "GrabixCamera: resources registration done."), messages.size());
            EXPECT_EQ(failed, messages.size());
            continue;
        }
        EXPECT_EQ(succeeded, messages.size());
        ASSERT_LT(failed, messages.size());
        ASSERT_GT(failed, 0u);
        const std::string& description = messages[failed - 1];
        EXPECT_EQ(description.rfind("ErrorDescription: " + path + ": ", 0), 0u) << description;
        for (const std::string& part : c.descriptionParts) {
            EXPECT_NE(description.find(part), std::string::npos) << part << " not in: " << description;
        }
    }
}

}  // namespace
}  // namespace ProbeTests
