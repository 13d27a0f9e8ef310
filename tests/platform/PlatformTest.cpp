// The platform layer against a real tiny library: DyLib opening by UTF-8 path,
// resolving, failing with a description that names its subject, moving and
// detaching; the platform's module file names; and the foundation's own
// directory, whatever the current directory is.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/DyLib.h"
#include "foundation/SysPaths.h"
#include "foundation/ioPath.h"

namespace PlatformTests {
namespace {

using Vornet::ioPath;
using Vornet::Core::DyLib;
namespace fs = std::filesystem;

using Answer = int (*)();
constexpr int kProbeAnswer = 4217;  // what PlatformProbeAnswer returns
const char* const kProbeSymbol = "PlatformProbeAnswer";
// A directory name that is not ASCII: its UTF-8 text must reach the operating
// system as the same name.
const char* const kNonAsciiName = u8"kamera-\u00fc-\u65e5\u672c";

// A fresh directory under the system's temporary one, removed afterwards, with
// copies of the probe library in it.
class PlatformDyLib : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        do {
            root = fs::temp_directory_path() / ("grabix-platform-" + std::to_string(random()));
        } while (!fs::create_directory(root));
    }
    void TearDown() override {
        std::error_code ignored;  // a library still loaded on Windows cannot be removed
        fs::remove_all(root, ignored);
    }

    // The probe library copied to <root>/<directory>/<its own file name>.
    ioPath CopyOfProbe(const std::string& directory) {
        const fs::path target = root / fs::u8path(directory);
        fs::create_directories(target);
        const fs::path file = target / fs::u8path(PLATFORM_PROBE_FILE_NAME);
        fs::copy_file(fs::u8path(PLATFORM_PROBE_FILE), file, fs::copy_options::overwrite_existing);
        return ioPath(file.u8string());
    }

    fs::path root;
};

Answer AnswerOf(DyLib& library) { return reinterpret_cast<Answer>(library.GetProc(kProbeSymbol)); }

TEST_F(PlatformDyLib, OpensByUtf8PathAndResolvesTheSymbol) {
    for (const char* directory : {"plain", kNonAsciiName}) {
        SCOPED_TRACE(directory);
        const ioPath path = CopyOfProbe(directory);
        DyLib library;
        ASSERT_TRUE(library.Open(path)) << library.GetErrorDescription();
        EXPECT_TRUE(library.IsOpen());
        EXPECT_EQ(library.GetErrorDescription(), "");
        const Answer answer = AnswerOf(library);
        ASSERT_NE(answer, nullptr) << library.GetErrorDescription();
        EXPECT_EQ(answer(), kProbeAnswer);
    }
}

TEST_F(PlatformDyLib, RelativePathIsTakenFromTheCurrentDirectory) {
    CopyOfProbe(kNonAsciiName);
    const fs::path started = fs::current_path();
    fs::current_path(root);
    DyLib library;
    const bool opened = library.Open(ioPath(std::string(kNonAsciiName) + "/" + PLATFORM_PROBE_FILE_NAME));
    fs::current_path(started);
    ASSERT_TRUE(opened) << library.GetErrorDescription();
    const Answer answer = AnswerOf(library);
    ASSERT_NE(answer, nullptr) << library.GetErrorDescription();
    EXPECT_EQ(answer(), kProbeAnswer);
}

TEST_F(PlatformDyLib, FailedOpenNamesThePathAndKeepsWhatWasOpen) {
    const ioPath good = CopyOfProbe(kNonAsciiName);
    const fs::path directory = root / fs::u8path(kNonAsciiName) / "bad";
    fs::create_directories(directory / "a directory");
    std::ofstream(directory / "not a library") << "This file is not a library.\n";
    struct Case {
        const char* label;
        fs::path path;
    };
    const Case cases[] = {
        {"missing file", directory / "absent"},
        {"not a library", directory / "not a library"},
        {"a directory", directory / "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ioPath path(c.path.u8string());
        DyLib fresh;
        EXPECT_FALSE(fresh.Open(path));
        EXPECT_FALSE(fresh.IsOpen());
        EXPECT_NE(fresh.GetErrorDescription().find(path.string()), std::string::npos) << fresh.GetErrorDescription();

        DyLib owning;
        ASSERT_TRUE(owning.Open(good)) << owning.GetErrorDescription();
        EXPECT_FALSE(owning.Open(path));
        EXPECT_NE(owning.GetErrorDescription().find(path.string()), std::string::npos) << owning.GetErrorDescription();
        // The library it owned is still open and usable.
        ASSERT_TRUE(owning.IsOpen());
        const Answer answer = AnswerOf(owning);
        ASSERT_NE(answer, nullptr) << owning.GetErrorDescription();
        EXPECT_EQ(answer(), kProbeAnswer);
    }
}

TEST_F(PlatformDyLib, FailedLookupNamesTheSymbolAndTheLibrary) {
    const ioPath path = CopyOfProbe(kNonAsciiName);
    DyLib library;
    EXPECT_EQ(library.GetProc(kProbeSymbol), nullptr);
    EXPECT_NE(library.GetErrorDescription().find(kProbeSymbol), std::string::npos) << library.GetErrorDescription();

    ASSERT_TRUE(library.Open(path)) << library.GetErrorDescription();
    EXPECT_EQ(library.GetProc("PlatformProbeMissing"), nullptr);
    const std::string& description = library.GetErrorDescription();
    EXPECT_NE(description.find("PlatformProbeMissing"), std::string::npos) << description;
    EXPECT_NE(description.find(path.string()), std::string::npos) << description;
    EXPECT_TRUE(library.IsOpen());
}

TEST_F(PlatformDyLib, MovesOwnershipAndDetachLeavesTheLibraryLoaded) {
    Answer answer = nullptr;
    {
        DyLib first;
        ASSERT_TRUE(first.Open(CopyOfProbe("moved"))) << first.GetErrorDescription();
        answer = AnswerOf(first);
        ASSERT_NE(answer, nullptr);

        DyLib second(std::move(first));
        EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
        EXPECT_TRUE(second.IsOpen());
        DyLib third;
        third = std::move(second);
        EXPECT_FALSE(second.IsOpen());  // NOLINT(bugprone-use-after-move)
        ASSERT_TRUE(third.IsOpen());
        EXPECT_EQ(AnswerOf(third), answer);

        third.Detach();
        EXPECT_FALSE(third.IsOpen());
        EXPECT_EQ(third.GetProc(kProbeSymbol), nullptr);
    }
    // Every handle is gone, none closed the library: its code is still mapped.
    EXPECT_EQ(answer(), kProbeAnswer);
}

TEST(PlatformNames, ModuleFileNameIsTheOneTheBuildGivesLibraries) {
    EXPECT_EQ(Vornet::GetPlatformModuleName("PlatformProbe").string(), PLATFORM_PROBE_FILE_NAME);
}

TEST(PlatformPaths, LibraryDirectoryIsTheFoundationsOwnWhateverTheCurrentDirectory) {
    // Canonical before the current directory changes: the build's path may be
    // relative to the current drive on Windows.
    const std::string expected = fs::canonical(fs::u8path(PLATFORM_FOUNDATION_DIR)).u8string();
    const fs::path started = fs::current_path();
    std::random_device random;
    fs::path elsewhere;
    do {
        elsewhere = fs::temp_directory_path() / fs::u8path(kNonAsciiName + std::string("-") + std::to_string(random()));
    } while (!fs::create_directory(elsewhere));

    for (const fs::path& current : {started, elsewhere}) {
        SCOPED_TRACE(current.u8string());
        fs::current_path(current);
        const ioPath directory = Vornet::GetLibraryPath(Vornet::SysPaths::LibraryDirectory);
        EXPECT_EQ(directory.string(), expected);
        EXPECT_TRUE(directory.native().is_absolute()) << directory.string();
    }
    fs::current_path(started);
    fs::remove(elsewhere);
}

}  // namespace
}  // namespace PlatformTests
