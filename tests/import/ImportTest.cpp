// The "AVCHD" import session and grabix-import on real mounts: card layouts
// on tmpfs, ext4, FAT32 and exFAT, checked with the real xxhsum and
// sha256sum; resume; and real faults (card pulled, disk full, Stop at random
// points, a killed import, a copy that reads back corrupted, FIFOs on the
// card and in the destination).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "ImportMounts.h"
#include "camcorder/AvchdCard.h"
#include "camcorder/ImportEngine.h"
#include "support/AvchdCardWriter.h"

namespace ImportTests {
namespace {

using namespace Vornet::Grabix;
using Testing::CardLayout;
using Testing::MakeAvchdLayout;
using SessionPtr = boost::intrusive_ptr<IImportSession>;

// Runs imports from generated cards to real mounts and compares the results byte for byte with the
// clips joined by the test itself. Most tests write a card, take ExpectedFiles while it is still
// intact, run a session through Session and RunToEnd, then check the destination with the Expect
// helpers. Where a fault has to strike at a known moment, ImportWithHook drives the engine
// directly and the hook causes it. The tool tests start the program as a separate process. The
// fixture owns the mounts, which outlive the sessions held in a test's local variables.
constexpr std::uint32_t kWaitMs = 60000;

// A file that cannot be opened gives an empty string, so a comparison with real content fails
// rather than throws.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// What each recording's file must hold: its clips joined, by the file name
// the import gives it.
std::map<std::string, std::string> ExpectedFiles(const fs::path& volume) {
    const std::vector<Recording> recordings = Plugins::ReadAvchdCard(volume).recordings;
    // Names follow the Date mode, so results match only for imports that use that naming. Tests
    // that pass no naming option thereby also check that it is the default.
    const auto names = Plugins::PlanFileNames(recordings, Plugins::NamingMode::Date);
    std::map<std::string, std::string> expected;
    for (const Recording& recording : recordings) {
        std::string bytes;
        // The order of recording.files is the play order, and the joined bytes depend on it.
        for (const std::string& file : recording.files) bytes += ReadAll(volume / file);
        expected[names.at(recording.id)] = bytes;
    }
    return expected;
}

// The recording files (*.MTS) and our temporary files in `destination`.
std::vector<std::string> Listed(const fs::path& destination, const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination)) {
        const std::string name = entry.path().filename().string();
        // The length is checked first, as the subtraction would wrap for a name shorter than the
        // suffix. Only the end counts: ".grabix-import-00004.MTS.part" is listed for ".part" but
        // not for ".MTS".
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified; sorting lets callers compare with literal lists and with the
    // keys of a map.
    std::sort(names.begin(), names.end());
    return names;
}

// Every recording file there is complete, and no temporary file is left
// (unless `temporaryAllowed`: a killed process cannot remove its own).
void ExpectOnlyCompleteFiles(const fs::path& destination, const std::map<std::string, std::string>& expected,
                             bool temporaryAllowed = false) {
    if (!temporaryAllowed) {
        EXPECT_TRUE(Listed(destination, ".part").empty()) << "a temporary file was left in " << destination;
    }
    // Missing recordings are not reported here, which suits imports that were cut short.
    // ExpectAllFiles adds that check.
    for (const std::string& name : Listed(destination, ".MTS")) {
        const auto found = expected.find(name);
        ASSERT_NE(expected.end(), found) << "unexpected file " << name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(ReadAll(destination / name) == found->second) << name << " is not complete or not right";
    }
}

void ExpectAllFiles(const fs::path& destination, const std::map<std::string, std::string>& expected) {
    std::vector<std::string> names;
    // A map is walked in key order, the same order that Listed sorts into.
    for (const auto& [name, bytes] : expected) names.push_back(name);
    EXPECT_EQ(names, Listed(destination, ".MTS"));
    ExpectOnlyCompleteFiles(destination, expected);
}

// The real checker, run in the destination as a user would.
void ExpectChecksumsVerify(const fs::path& destination, const char* checker, const char* list) {
    std::string output;
    // The checker looks up the names in the list from its working directory, hence the cd. Its
    // stderr is merged in so that the failure message shows it.
    const int status = RunShell("cd '" + destination.string() + "' && " + checker + " -c " + list + " 2>&1", &output);
    EXPECT_EQ(0, status) << checker << " -c " << list << " in " << destination << ":\n" << output;
}

std::string DescriptionOf(const CaptureException& error) {
    const std::string* text = boost::get_error_info<Vornet::ErrorDescription>(error);
    return text ? *text : "";
}

// Shared setup for the tests: the factory that makes sessions, and the mounts, which go away with
// the fixture after each test.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = Mounts::WhyUnavailable();
        // A skip in SetUp keeps the test body from running, so bodies may call mounts.Mount for a
        // tmpfs without asking again.
        if (!why.empty()) GTEST_SKIP() << why;
        factory = CaptureFactory::Create();
    }

    // A mount of `type`, or a skip with the reason when this machine lacks it.
    fs::path MountOrSkip(FileSystem type, unsigned sizeMiB) {
        // It cannot skip the test itself, because GTEST_SKIP returns only from the function it
        // stands in. Callers clear skipped before the call and look at it afterwards; the returned
        // path is empty when a reason was stored.
        const std::string why = Mounts::WhyUnavailable(type);
        if (!why.empty()) {
            skipped = std::string(ToText(type)) + ": " + why;
            return {};
        }
        return mounts.Mount(type, sizeMiB);
    }

    // Makes the session without starting it, so callers can read its recordings or expect Start to
    // refuse. A cast to the wrong kind gives null, which is reported here under the session's
    // name.
    SessionPtr Session(const fs::path& volume, const fs::path& destination,
                       std::map<std::string, std::string> options = {}, const std::string& name = "AVCHD") {
        DeviceInfo device{"card", "card", volume.string(), DeviceKind::AVCHD, {}};
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(device)});
        initializer.destination = destination.string();
        initializer.options = std::move(options);
        auto session = boost::dynamic_pointer_cast<IImportSession>(factory->CreateCaptureSession(initializer, name));
        EXPECT_TRUE(session) << "the \"" << name << "\" session is no IImportSession";
        return session;
    }

    SessionState RunToEnd(const SessionPtr& session) {
        session->Start();
        // The wait is bounded, so an import that hangs fails the test after 60 s. The state is
        // returned even then.
        EXPECT_TRUE(session->Wait(kWaitMs)) << "the import did not end";
        return session->GetState();
    }

    boost::intrusive_ptr<ICaptureFactory> factory;
    Mounts mounts;
    std::string skipped;
};

// The engine under the session, with a hook on every block's progress (the
// session passes progress on at most every 100 ms).
class BlockHook final : public Plugins::ImportControl {
public:
    // OnProgress calls the function and returns only after it, so a fault made in the hook is in
    // place before the engine goes on.
    explicit BlockHook(std::function<void(const SessionProgress&)> onProgress) : onProgress(std::move(onProgress)) {}
    // These imports end only by completing or failing, never by a stop.
    bool IsStopRequested() override { return false; }
    void OnProgress(const SessionProgress& progress) override { onProgress(progress); }

private:
    std::function<void(const SessionProgress&)> onProgress;
};

// The card is read before the import starts, so a change made by the hook meets an import that
// already has its list of recordings.
Plugins::ImportOutcome ImportWithHook(const fs::path& volume, const fs::path& destination,
                                      std::function<void(const SessionProgress&)> onProgress) {
    Plugins::ImportRequest request;
    request.volume = volume;
    request.recordings = Plugins::ReadAvchdCard(volume).recordings;
    request.destination = destination;
    // The engine is called without a session, so the folder is made here.
    fs::create_directories(destination);
    BlockHook hook(std::move(onProgress));
    return Plugins::RunImport(request, hook);
}

// Each layout is imported from each file system this machine can mount, always to a tmpfs, so that
// only the card's side varies.
TEST_F(ImportTest, CardLayoutsImportFromEveryFileSystemAndTheChecksumsVerify) {
    struct Layout {
        const char* name;
        CardLayout layout;
        std::vector<std::string> files;  // expected names
        const char* warning;             // in the description, or empty
    };
    // The list gives the clips per recording, so {1, 2} means clip 1, then clips 2 and 3. At 45
    // kHz, 45000 ticks are one second: the first recording starts at 12:30:00 and the second at
    // 12:30:01, which gives the two dated names expected below.
    CardLayout withOrphan = MakeAvchdLayout({1, 2}, 192 * 3000, 45000, "2024-05-01T12:30:00");
    // No playlist names clip 7, so it has no date and is expected under its number. It sorts
    // first, as "0" comes before "2".
    withOrphan.clips.push_back({7, 192 * 1000, 45000});
    CardLayout damaged = MakeAvchdLayout({2, 1}, 192 * 2000);
    // With a backup the reader could still get the playlist. Without one the grouping {2, 1} is
    // lost, and the three clips are expected as three separate recordings.
    damaged.backup = false;
    damaged.damage["PLAYLIST/00000.MPL"] = Testing::CardDamage::Garbage;
    // A recording without a date is named after its first clip, so the run of three becomes
    // 00001.MTS alone.
    const Layout layouts[] = {
        {"one clip", MakeAvchdLayout({1}, 192 * 4000), {"00001.MTS"}, ""},
        {"seamless run of three", MakeAvchdLayout({3}, 192 * 3000), {"00001.MTS"}, ""},
        {"dated recordings and an orphan clip",
         withOrphan,
         {"00007.MTS", "2024-05-01_12-30-00.MTS", "2024-05-01_12-30-01.MTS"},
         ""},
        {"damaged playlist", damaged, {"00001.MTS", "00002.MTS", "00003.MTS"}, "00000.MPL"},
    };
    const FileSystem types[] = {FileSystem::Tmpfs, FileSystem::Ext4, FileSystem::Fat32, FileSystem::Exfat};
    for (FileSystem type : types) {
        SCOPED_TRACE(ToText(type));
        skipped.clear();
        const fs::path card = MountOrSkip(type, 48);
        if (!skipped.empty()) {
            std::printf("skipped %s\n", skipped.c_str());
            // A missing tool leaves out this file system only; the others are still tested.
            continue;
        }
        const fs::path destinations = mounts.Mount(FileSystem::Tmpfs, 64);
        for (std::size_t i = 0; i < std::size(layouts); ++i) {
            const Layout& layout = layouts[i];
            SCOPED_TRACE(layout.name);
            const fs::path volume = card / ("card" + std::to_string(i));
            const fs::path destination = destinations / ("out" + std::to_string(i));
            fs::create_directories(volume);
            Testing::WriteAvchdCard(volume, layout.layout);
            const auto expected = ExpectedFiles(volume);
            SessionPtr session = Session(volume, destination);
            ASSERT_EQ(SessionState::Completed, RunToEnd(session)) << session->GetDescription();
            // The literal names are needed as well: ExpectedFiles uses the same naming code as the
            // import, so it would not notice a wrong plan.
            EXPECT_EQ(layout.files, Listed(destination, ".MTS"));
            ExpectAllFiles(destination, expected);
            ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");
            if (*layout.warning) {
                EXPECT_NE(std::string::npos, session->GetDescription().find(layout.warning))
                    << session->GetDescription();
            }
            const SessionProgress progress = session->GetProgress();
            // Checked on the finished session, so the last progress it holds must be the final
            // one, with nothing left over.
            EXPECT_EQ(progress.bytesTotal, progress.bytesDone);
            EXPECT_EQ(layout.files.size(), progress.itemsDone);
        }
    }
}

TEST_F(ImportTest, VerifyModesWriteTheListTheirToolChecks) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({2, 1}, 192 * 5000));
    const auto expected = ExpectedFiles(card);
    skipped.clear();
    const fs::path ext4 = MountOrSkip(FileSystem::Ext4, 32);
    // ext4 is preferred for the copies, with a tmpfs in its place when its tools are missing, so
    // the test runs either way.
    const fs::path target = skipped.empty() ? ext4 : mounts.Mount(FileSystem::Tmpfs, 32);
    struct Case {
        const char* verify;
        const char* checker;
        const char* list;
    };
    for (const Case& c : {Case{"xxh3", "xxhsum", "CHECKSUMS.xxh3"}, Case{"sha256", "sha256sum", "CHECKSUMS.sha256"},
                          Case{"none", nullptr, nullptr}}) {
        SCOPED_TRACE(c.verify);
        // One folder for each mode, so a list left by one cannot satisfy the check of another.
        const fs::path destination = target / c.verify;
        SessionPtr session = Session(card, destination, {{"verify", c.verify}});
        ASSERT_EQ(SessionState::Completed, RunToEnd(session)) << session->GetDescription();
        ExpectAllFiles(destination, expected);
        if (c.checker) {
            ExpectChecksumsVerify(destination, c.checker, c.list);
        } else {
            // The copies were compared above as for the other modes; turning verification off only
            // means that neither list is written.
            EXPECT_TRUE(Listed(destination, ".xxh3").empty() && Listed(destination, ".sha256").empty());
        }
    }
}

TEST_F(ImportTest, ReRunsSkipWhatIsThereAndRepairWhatIsNot) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    // Clips 1, 2+3 and 4 form the recordings, hence the names 00001, 00002 and 00004 used below.
    Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 2, 1}, 192 * 4000));
    const auto expected = ExpectedFiles(card);
    const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 32) / "out";
    ASSERT_EQ(SessionState::Completed, RunToEnd(Session(card, destination)));

    // Idempotent: nothing is written again.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& [name, bytes] : expected) times[name] = fs::last_write_time(destination / name);
    // Gives a rewritten file a clearly different time stamp; without the pause a rewrite could
    // land on the same one and go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SessionPtr again = Session(card, destination);
    ASSERT_EQ(SessionState::Completed, RunToEnd(again)) << again->GetDescription();
    EXPECT_NE(std::string::npos, again->GetDescription().find("3 already there")) << again->GetDescription();
    for (const auto& [name, bytes] : expected) EXPECT_EQ(times[name], fs::last_write_time(destination / name)) << name;

    // A copy that differs at the same size, a missing one and a stale
    // temporary file of an interrupted run.
    std::string damaged = expected.at("00002.MTS");
    // One bit changes and the size stays, so only a comparison of content can find the damage.
    damaged[damaged.size() / 2] ^= 0x01;
    WriteAll(destination / "00002.MTS", damaged);
    fs::remove(destination / "00004.MTS");
    WriteAll(destination / ".grabix-import-00004.MTS.part", "half");
    SessionPtr repair = Session(card, destination);
    ASSERT_EQ(SessionState::Completed, RunToEnd(repair)) << repair->GetDescription();
    // Covers the three cases at once: the damaged file is right again, the missing one is back,
    // and the ".part" file is gone.
    ExpectAllFiles(destination, expected);
    ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");

    // A selection imports only what it names and keeps the list whole.
    const fs::path some = destination.parent_path() / "some";
    ASSERT_EQ(SessionState::Completed, RunToEnd(Session(card, some, {{"recordings", "00002"}})));
    EXPECT_EQ(std::vector<std::string>{"00002.MTS"}, Listed(some, ".MTS"));
    // The space after the comma must be accepted. Recording 00002 is not named this time, yet the
    // check against all three names requires that its file stays.
    ASSERT_EQ(SessionState::Completed, RunToEnd(Session(card, some, {{"recordings", "00001, 00004"}})));
    ExpectAllFiles(some, expected);
    ExpectChecksumsVerify(some, "xxhsum", "CHECKSUMS.xxh3");
}

TEST_F(ImportTest, CardPulledMidImportFailsNamingTheRecordingAndLeavesNothingPartial) {
    // Only these two types have a driver process for KillDriver to end.
    for (FileSystem type : {FileSystem::Fat32, FileSystem::Exfat}) {
        SCOPED_TRACE(ToText(type));
        skipped.clear();
        const fs::path card = MountOrSkip(type, 48);
        if (!skipped.empty()) {
            std::printf("skipped %s\n", skipped.c_str());
            continue;
        }
        Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 2, 1}, 192 * 8000));
        // The clean unmount also puts the card's data into the image, which the remount after the
        // kill depends on.
        mounts.Remount(card);  // the card as written, from the image
        const auto expected = ExpectedFiles(card);
        const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 32) / "out";
        bool pulled = false;
        bool partialSeen = false;
        const Plugins::ImportOutcome outcome = ImportWithHook(card, destination, [&](const SessionProgress& progress) {
            // Pull the card after the first clip of the second recording.
            if (!pulled && progress.itemsDone == 1 && progress.currentItem == "00002") {
                // Taken before the card goes away. It shows that a temporary file existed at that
                // moment, so its absence later means that it was removed.
                partialSeen = !Listed(destination, ".part").empty();
                mounts.KillDriver(card);
                pulled = true;
            }
        });
        // If the hook never fired, the checks below would say nothing about a pulled card.
        ASSERT_TRUE(pulled);
        EXPECT_TRUE(partialSeen) << "the card was to be pulled while a copy was being written";
        ASSERT_EQ(SessionState::Failed, outcome.state);
        EXPECT_NE(std::string::npos, outcome.description.find("recording 00002")) << outcome.description;
        // Part of the system's text for ENOTCONN, which shows that the cause of the failure
        // reaches the user.
        EXPECT_NE(std::string::npos, outcome.description.find("not connected")) << outcome.description;
        EXPECT_EQ(std::vector<std::string>{"00001.MTS"}, Listed(destination, ".MTS"));
        // The first recording was complete before the fault and must survive it unharmed.
        ExpectOnlyCompleteFiles(destination, expected);

        // The card is back: the next run finishes the rest.
        mounts.Remount(card);
        // A new session reads the card again; the one recording already there is kept and the
        // others are added.
        SessionPtr rest = Session(card, destination);
        ASSERT_EQ(SessionState::Completed, RunToEnd(rest)) << rest->GetDescription();
        ExpectAllFiles(destination, expected);
        ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");
    }
}

// Opens every FIFO of `paths` for writing and closes it again, which ends an
// open or a read that waits on one, until `done` is ready.
template <class T>
void ReleaseWaitingReaders(std::future<T>& done, const std::vector<fs::path>& paths) {
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const fs::path& path : paths) {
            // O_NONBLOCK makes the open fail at once when nobody reads the FIFO, where a plain
            // open would wait. A successful open lets a blocked reader through, and the close
            // gives it end of file. If the path is a regular file by now, nothing changes, as the
            // file is neither truncated nor written.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
}

TEST_F(ImportTest, FifosOnTheCardOrInTheDestinationBlockNothing) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 1}, 192 * 2000));
    // Must come before the swap, since reading the card afterwards would leave the clip out, and
    // opening the FIFO would block.
    const auto expected = ExpectedFiles(card);

    // A clip that turns into a FIFO once the import has measured the card
    // and copies the first recording: the import fails on it by name.
    const fs::path clip = card / "PRIVATE/AVCHD/BDMV/STREAM/00002.MTS";
    const std::string bytes = ReadAll(clip);
    // Read while the clip is still a regular file; the second case below needs this outdated list.
    const std::vector<Recording> recordings = Plugins::ReadAvchdCard(card).recordings;
    {
        const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 16) / "out";
        // Atomic because the import's thread sets it and the test's thread reads it.
        std::atomic<bool> swapped{false};
        // Runs on another thread so that the test can time the import and free it if it hangs.
        std::future<Plugins::ImportOutcome> importing = std::async(std::launch::async, [&] {
            return ImportWithHook(card, destination, [&](const SessionProgress& progress) {
                // Acts once, while the first recording is being copied and the second clip is
                // still to come.
                if (swapped || progress.currentItem != "00001") return;
                fs::remove(clip);
                swapped = ::mkfifo(clip.c_str(), 0644) == 0;
            });
        });
        const bool inTime = importing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Comes before the assertion: the future's destructor waits for the task, so leaving with
        // a stuck import would hang the whole test. When the import has ended, this returns at
        // once.
        ReleaseWaitingReaders(importing, {clip});
        ASSERT_TRUE(inTime) << "the import waited on the FIFO " << clip;
        const Plugins::ImportOutcome outcome = importing.get();
        ASSERT_TRUE(swapped) << "the clip was to become a FIFO while the first recording was copied";
        EXPECT_EQ(SessionState::Failed, outcome.state);
        EXPECT_NE(std::string::npos, outcome.description.find(clip.string())) << outcome.description;
        EXPECT_NE(std::string::npos, outcome.description.find("not a regular file")) << outcome.description;
        // The first recording was sound and stays, although the import as a whole failed.
        EXPECT_EQ(std::vector<std::string>{"00001.MTS"}, Listed(destination, ".MTS"));
        ExpectOnlyCompleteFiles(destination, expected);
    }
    // Found by the import's measuring too, before anything is copied, when
    // the card was read before the clip became one (a reader leaves it out).
    {
        Plugins::ImportRequest request;
        request.volume = card;
        // The list from before the swap is used; a fresh reading would not name the FIFO and
        // nothing would fail.
        request.recordings = recordings;
        request.destination = mounts.Mount(FileSystem::Tmpfs, 16) / "out";
        const fs::path& destination = request.destination;
        fs::create_directories(destination);
        BlockHook hook([](const SessionProgress&) {});
        const Plugins::ImportOutcome outcome = Plugins::RunImport(request, hook);
        EXPECT_EQ(SessionState::Failed, outcome.state);
        // The position is part of the message: layout {1, 1} gives recording 00002 a single clip,
        // so it reads 1 of 1.
        EXPECT_NE(std::string::npos, outcome.description.find(clip.string() + "' (clip 1 of 1 of recording 00002) "
                                                                              "failed: it is not a regular file"))
            << outcome.description;
        // Even the sound first recording is not copied, which shows that the check comes ahead of
        // the copying.
        EXPECT_TRUE(Listed(destination, ".MTS").empty());
    }
    // Puts the regular clip back with its saved bytes, so that expected holds again for the last
    // case.
    fs::remove(clip);
    WriteAll(clip, bytes);

    // FIFOs in the destination where a recording and the checksum list go:
    // the import replaces them.
    {
        const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 16) / "out";
        fs::create_directories(destination);
        const std::vector<fs::path> fifos = {destination / "00001.MTS", destination / "CHECKSUMS.xxh3"};
        for (const fs::path& fifo : fifos) ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644)) << std::strerror(errno);
        SessionPtr session = Session(card, destination);
        session->Start();
        const bool inTime = session->Wait(20000);
        // ReleaseWaitingReaders needs a future to watch, so a second wait on the session supplies
        // one. It is ready at once if the import has ended.
        std::future<void> ended = std::async(std::launch::async, [&session] { session->Wait(kWaitMs); });
        // Done before the assertion, so that a session stuck on a FIFO is let go before it is
        // destroyed.
        ReleaseWaitingReaders(ended, fifos);
        ASSERT_TRUE(inTime) << "the import waited on a FIFO in the destination";
        ASSERT_EQ(SessionState::Completed, session->GetState()) << session->GetDescription();
        // Reading the names as complete files also proves that the FIFOs were replaced and not
        // written through.
        ExpectAllFiles(destination, expected);
        ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");
    }
}

TEST_F(ImportTest, AFullDestinationFailsClearlyAndLeavesNoPartialFile) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 32);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 1, 1}, 192 * 10000));  // 3 x 1.8 MiB
    const auto expected = ExpectedFiles(card);

    // Too small from the start: refused before the first byte.
    const fs::path small = mounts.Mount(FileSystem::Tmpfs, 4);
    SessionPtr refused = Session(card, small);
    ASSERT_EQ(SessionState::Failed, RunToEnd(refused));
    EXPECT_NE(std::string::npos, refused->GetDescription().find("not enough space")) << refused->GetDescription();
    EXPECT_TRUE(Listed(small, ".MTS").empty());
    EXPECT_TRUE(Listed(small, ".part").empty());

    // Large enough at the start, but something else fills it meanwhile.
    const fs::path filling = mounts.Mount(FileSystem::Tmpfs, 8);
    bool filled = false;
    const Plugins::ImportOutcome outcome = ImportWithHook(card, filling, [&](const SessionProgress& progress) {
        // Waits until the first recording is done, so the space runs out while the second one is
        // being copied; it fires only once.
        if (filled || progress.itemsDone != 1) return;
        std::ofstream filler(filling / "other-program.bin", std::ios::binary);
        const std::string block(1 << 16, 'x');
        // Writes 64 KiB blocks until one fails, which happens when the tmpfs has no room left.
        while (filler.write(block.data(), block.size())) {
        }
        filled = true;
    });
    ASSERT_TRUE(filled);
    ASSERT_EQ(SessionState::Failed, outcome.state);
    const std::string& description = outcome.description;
    EXPECT_NE(std::string::npos, description.find("is full")) << description;
    EXPECT_NE(std::string::npos, description.find("recording 00002")) << description;
    // The filler's name ends in neither suffix, so the listings pass over it.
    EXPECT_EQ(std::vector<std::string>{"00001.MTS"}, Listed(filling, ".MTS"));
    ExpectOnlyCompleteFiles(filling, expected);
}

TEST_F(ImportTest, StopAtRandomPointsKeepsFinishedRecordingsAndNothingPartial) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 32);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 2, 1, 1}, 192 * 6000));
    const auto expected = ExpectedFiles(card);
    const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 64) / "out";
    // Seeded with the test framework's own seed, so a run with the same seed draws the same
    // delays.
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    int stopped = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round starts from nothing, otherwise later rounds would find finished files and
        // have little left to stop.
        fs::remove_all(destination);
        SessionPtr session = Session(card, destination, {{"verify", round % 2 ? "sha256" : "xxh3"}});
        session->Start();
        // A delay of 0 to 39.999 ms, so stops may fall at the start, in the middle or after the
        // end.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        session->Stop();
        // Read with no Wait in between: Stop is expected to return only when the import has ended.
        // Completed is allowed too, as a quick import can finish before the stop reaches it.
        const SessionState state = session->GetState();
        ASSERT_TRUE(state == SessionState::Stopped || state == SessionState::Completed) << ToText(state);
        stopped += state == SessionState::Stopped;
        ExpectOnlyCompleteFiles(destination, expected);
        // An early stop may leave no list. One that exists must match the files beside it, so it
        // may not name a recording that was not kept.
        if (fs::exists(destination / "CHECKSUMS.xxh3")) ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");
        if (fs::exists(destination / "CHECKSUMS.sha256")) {
            ExpectChecksumsVerify(destination, "sha256sum", "CHECKSUMS.sha256");
        }
    }
    // The count is printed and not checked, because it depends on the machine's speed.
    std::printf("%d of 8 rounds stopped before the end\n", stopped);
    // Continues from whatever the last round left, which used sha256, while this run uses the
    // default mode.
    SessionPtr rest = Session(card, destination);
    ASSERT_EQ(SessionState::Completed, RunToEnd(rest)) << rest->GetDescription();
    ExpectAllFiles(destination, expected);
}

TEST_F(ImportTest, ACopyThatReadsBackCorruptedIsCaughtAndRemoved) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    // One recording of 2 x 576000 bytes, long enough to contain the byte that the mount inverts.
    Testing::WriteAvchdCard(card, MakeAvchdLayout({2}, 192 * 3000));
    const fs::path backing = mounts.Mount(FileSystem::Tmpfs, 32);
    // Only the destination lies on this mount. The card is read normally, so the difference can
    // come only from reading the copy back.
    const fs::path flipping = mounts.MountFlipFs(backing);
    for (const char* verify : {"xxh3", "sha256"}) {
        SCOPED_TRACE(verify);
        const fs::path destination = flipping / verify;
        SessionPtr session = Session(card, destination, {{"verify", verify}});
        ASSERT_EQ(SessionState::Failed, RunToEnd(session));
        EXPECT_NE(std::string::npos, session->GetDescription().find("verification failed"))
            << session->GetDescription();
        // Looks in the backing folder, which shows what is really stored without going through the
        // flipping mount.
        EXPECT_TRUE(Listed(backing / verify, ".MTS").empty()) << "a copy that failed verification was kept";
        EXPECT_TRUE(Listed(backing / verify, ".part").empty());
    }
}

TEST_F(ImportTest, TheSessionContract) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({2, 1}, 192 * 500, 45000, "2023-12-24T18:00:00"));
    // Neither folder exists yet, so the import has to create both levels.
    const fs::path destination = mounts.Mount(FileSystem::Tmpfs, 16) / "new" / "folder";

    // Asks for the default implementation by name, which must also be an import session for this
    // device.
    SessionPtr session = Session(card, destination, {}, Vornet::Proc::ImplNames::DEFAULT);
    const std::vector<Recording> recordings = session->GetRecordings();
    EXPECT_EQ(Plugins::ReadAvchdCard(card).recordings, recordings) << "readable before Start";
    ASSERT_EQ(2u, recordings.size());
    EXPECT_EQ(SessionState::Idle, session->GetState());

    struct Refusal {
        std::map<std::string, std::string> options;
        const char* says;
    };
    const Refusal refusals[] = {
        {{{"speed", "fast"}}, "unknown option 'speed'"},
        {{{"verify", "md5"}}, "unknown value 'md5' of option verify"},
        {{{"naming", "random"}}, "unknown value 'random' of option naming"},
        {{{"recordings", "00001,00099"}}, "recording '00099' is not on the card"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.says);
        // Creating the session must succeed even with bad options; the refusal is expected from
        // Start, as an exception that names the option or value.
        SessionPtr refused = Session(card, destination, refusal.options);
        try {
            refused->Start();
            // Reached only when Start did not throw; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << "Start did not refuse";
        } catch (const CaptureException& error) {
            EXPECT_NE(std::string::npos, DescriptionOf(error).find(refusal.says)) << DescriptionOf(error);
        }
        // A refused start must not count as a failed import, so the state is the one from before.
        EXPECT_EQ(SessionState::Idle, refused->GetState());
    }

    // The session made at the top is started only now. The refused ones had the same destination
    // and must not have disturbed it.
    ASSERT_EQ(SessionState::Completed, RunToEnd(session)) << session->GetDescription();
    // The first recording has two clips of one second each, so the second recording starts two
    // seconds later, at 18:00:02.
    EXPECT_EQ((std::vector<std::string>{"2023-12-24_18-00-00.MTS", "2023-12-24_18-00-02.MTS"}),
              Listed(destination, ".MTS"));
    // The same card named by id: the recordings begin with clips 1 and 3.
    SessionPtr byId = Session(card, destination.parent_path() / "by-id", {{"naming", "id"}});
    ASSERT_EQ(SessionState::Completed, RunToEnd(byId));
    EXPECT_EQ((std::vector<std::string>{"00001.MTS", "00003.MTS"}),
              Listed(destination.parent_path() / "by-id", ".MTS"));
}

// grabix-import itself: killed or interrupted in the middle, then run again.
TEST_F(ImportTest, AKilledOrInterruptedToolLeavesCompleteFilesAndAReRunFinishes) {
    skipped.clear();
    const fs::path card = MountOrSkip(FileSystem::Fat32, 64);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    Testing::WriteAvchdCard(card, MakeAvchdLayout({1, 1, 1, 1}, 192 * 20000));  // 4 x 3.7 MiB
    const auto expected = ExpectedFiles(card);
    const fs::path destinations = mounts.Mount(FileSystem::Tmpfs, 64);
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"SIGKILL", SIGKILL}, Case{"Ctrl-C", SIGINT}}) {
        SCOPED_TRACE(c.name);
        const fs::path destination = destinations / c.name;
        int pipeEnds[2];
        ASSERT_EQ(0, ::pipe(pipeEnds));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes its JSON lines into the pipe in place of stdout. If the tool cannot be
        // started, it ends with 127, which is neither of the exit codes accepted below.
        if (child == 0) {
            ::dup2(pipeEnds[1], 1);
            ::close(pipeEnds[0]);
            ::execl(GRABIX_TEST_IMPORT_TOOL, "grabix-import", "--json", card.c_str(), destination.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The parent has closed its own writing end above; with that still open, the loop would
        // never see end of file after the child exits.
        FILE* lines = ::fdopen(pipeEnds[0], "r");
        char line[4096];
        bool signalled = false;
        bool completed = false;
        // Keeps reading after the signal until the child closes the pipe, both to let it finish
        // writing and to catch a late Completed line.
        while (std::fgets(line, sizeof line, lines)) {
            const std::string text = line;
            completed = completed || text.find("\"state\":\"Completed\"") != std::string::npos;
            // Mid-import: some recordings done, not all four.
            const bool midway = text.find("\"itemsDone\":1,") != std::string::npos ||
                                text.find("\"itemsDone\":2,") != std::string::npos ||
                                text.find("\"itemsDone\":3,") != std::string::npos;
            // Sent once, on the first progress line with one to three recordings done. The comma
            // in the patterns ends the number, so 1 would not match 10.
            if (!signalled && text.find("\"progress\"") != std::string::npos && midway) {
                ::kill(child, c.signal);
                signalled = true;
            }
        }
        std::fclose(lines);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A very fast import may never show such a line. The case then says so, and the checks on
        // how the process ended are left out.
        if (!signalled) std::printf("%s: the import ended before the signal\n", c.name);
        if (signalled && c.signal == SIGKILL) {
            // SIGKILL cannot be caught, so the process must have died from it and not exited by
            // itself.
            EXPECT_TRUE(WIFSIGNALED(status));
        }
        if (signalled && c.signal == SIGINT) {
            // The import may have ended before it saw the stop: then all is done (0).
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (completed ? 0 : 1))
                << "Ctrl-C exits with 1 unless everything was imported";
            if (completed) std::printf("Ctrl-C: the import completed before it saw the stop\n");
        }
        // After Ctrl-C the tool gets to clean up, so a temporary file is tolerated only for
        // SIGKILL.
        ExpectOnlyCompleteFiles(destination, expected, c.signal == SIGKILL);

        const std::string command =
            std::string(GRABIX_TEST_IMPORT_TOOL) + " '" + card.string() + "' '" + destination.string() + "' 2>&1";
        std::string output;
        EXPECT_EQ(0, RunShell(command, &output)) << output;
        // This check allows no ".part" file, so the second run must also clear away what the
        // killed one left behind.
        ExpectAllFiles(destination, expected);
        ExpectChecksumsVerify(destination, "xxhsum", "CHECKSUMS.xxh3");
    }
}

TEST_F(ImportTest, ToolListsTheRecordings) {
    const fs::path card = mounts.Mount(FileSystem::Tmpfs, 16);
    Testing::WriteAvchdCard(card, MakeAvchdLayout({2, 1}, 192 * 500, 45000, "2023-12-24T18:00:00"));
    std::string text;
    ASSERT_EQ(0, RunShell(std::string(GRABIX_TEST_IMPORT_TOOL) + " --list '" + card.string() + "'", &text));
    // Two clips of one second each give the length 0:02.
    EXPECT_NE(std::string::npos, text.find("00001   2023-12-24T18:00:00  0:02")) << text;
    EXPECT_NE(std::string::npos, text.find("2 recordings")) << text;
    std::string json;
    ASSERT_EQ(0, RunShell(std::string(GRABIX_TEST_IMPORT_TOOL) + " --list --json '" + card.string() + "'", &json));
    // The second recording begins with clip 3, two seconds after the first, and JSON output
    // carries both as fields.
    EXPECT_NE(std::string::npos,
              json.find("{\"event\":\"recording\",\"id\":\"00003\",\"startTime\":\"2023-12-24T18:00:02\""))
        << json;
    // An invalid option value must give exit status 2, distinct from the 1 expected of an
    // interrupted import. The error text is discarded, as only the status is checked.
    EXPECT_EQ(2,
              RunShell(std::string(GRABIX_TEST_IMPORT_TOOL) + " --verify=md5 '" + card.string() + "' x 2>/dev/null"));
}

}  // namespace
}  // namespace ImportTests
