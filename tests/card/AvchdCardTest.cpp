// The AVCHD card reader over generated card trees: how recordings are formed,
// and how damaged or missing files fall back to BACKUP copies or to clips of
// their own; and files that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "camcorder/AvchdCard.h"
#include "interfaces/CaptureException.h"
#include "support/AvchdCardWriter.h"

namespace CardTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Testing;

// Each entry of kCases pairs a function that makes a card layout with the recordings and warnings
// expected from it; the first test writes the layout to a temporary volume, reads it back with
// ReadAvchdCard and compares. Many cases damage the same three-clip card through WithDamage, so
// their result is either kThreeClipsTwoRecordings, when some playlist copy is readable, or
// kThreeOrphans, when none is. The remaining tests change the written tree directly: they rename
// entries, leave out BDMV, or put special files in place of regular ones.
constexpr std::uint64_t kClipBytes = 192 * 64;  // CardClip's default
constexpr const char* kT0 = "2024-03-15T10:30:00";

struct ExpectedRecording {
    std::vector<unsigned> clips;  // in play order; the id is the first one's number
    // 0 when the length is unknown, as for an orphan that has lost both copies of its clip
    // information.
    std::uint64_t durationMs;
    // Empty when no time stamp applies, as for clips that no playlist places.
    std::string startTime;
};

struct CardCase {
    const char* name;
    // A function, so that a layout is built when its case runs and not while the static table is
    // initialised.
    std::function<CardLayout()> layout;
    std::vector<ExpectedRecording> recordings;
    std::vector<std::string> warnings;  // each expected warning contains the text, in order
};

// Gives the path relative to the volume, with the number padded to five digits: root "AVCHD" and
// clip 1 give "AVCHD/BDMV/STREAM/00001.MTS".
std::string ClipFile(const std::string& root, unsigned clip) {
    char name[16];
    std::snprintf(name, sizeof name, "%05u", clip);
    return root + "/BDMV/STREAM/" + name + ".MTS";
}

// Replaces the whole damage map and does not merge: a second call would drop the entries of the
// first, so a file and its BACKUP copy must be named in one map. The keys are paths below BDMV.
CardLayout WithDamage(CardLayout layout, std::map<std::string, CardDamage> damage) {
    layout.damage = std::move(damage);
    return layout;
}

// {2, 1} counts the clips of each recording: clips 1 and 2 form the first, clip 3 the second.
// 45000 ticks are one second, so the first lasts 2000 ms and the second starts at 10:30:02.
CardLayout ThreeClipsTwoRecordings() { return MakeAvchdLayout({2, 1}, kClipBytes, 45000, kT0); }

const std::vector<ExpectedRecording> kThreeClipsTwoRecordings = {{{1, 2}, 2000, kT0},
                                                                 {{3}, 1000, "2024-03-15T10:30:02"}};
// The same clips, each a recording of its own, when no playlist places them.
const std::vector<ExpectedRecording> kThreeOrphans = {{{1}, 1000, ""}, {{2}, 1000, ""}, {{3}, 1000, ""}};

// The table copies kThreeClipsTwoRecordings and kThreeOrphans during static initialisation, which
// follows the order of definition within a source file, so both must stay above it.
const CardCase kCases[] = {
    {"single clip", [] { return MakeAvchdLayout({1}, kClipBytes, 90000, kT0); }, {{{1}, 2000, kT0}}, {}},
    {"seamless multi-clip recording",
     [] { return MakeAvchdLayout({3}, kClipBytes, 45000, kT0); },
     {{{1, 2, 3}, 3000, kT0}},
     {}},
    {"two recordings in one playlist", ThreeClipsTwoRecordings, kThreeClipsTwoRecordings, {}},
    {"connection 6 joins, 1 starts anew, no time stamps",
     [] {
         CardLayout layout;
         // Each item holds clip, connection and time. Clip 2 joins clip 1 through connection 6 and
         // clip 4 joins clip 3 through 5, while the 1 on clip 3 starts a new recording: two pairs
         // of 2000 ms each.
         layout.playlists.push_back({0, {{1, 1, ""}, {2, 6, ""}, {3, 1, ""}, {4, 5, ""}}});
         return layout;
     },
     {{{1, 2}, 2000, ""}, {{3, 4}, 2000, ""}},
     {}},
    {"orphan clip takes its length from its clip information",
     [] {
         CardLayout layout = MakeAvchdLayout({1}, kClipBytes, 45000, kT0);
         // No playlist names clip 7, so only its clip information can give the length: 45000 * 5 /
         // 2 = 112500 ticks, or 2500 ms.
         layout.clips.push_back(CardClip{7, kClipBytes, 45000 * 5 / 2});
         return layout;
     },
     {{{1}, 1000, kT0}, {{7}, 2500, ""}},
     {}},
    {"a later playlist repeating clips adds only the new ones",
     [] {
         CardLayout layout = MakeAvchdLayout({2}, kClipBytes, 45000, kT0);
         // Clips 1 and 2 are placed by playlist 0 already, so they must not be listed twice; clip
         // 3 is new and keeps the time stamp of its own item.
         layout.playlists.push_back({1, {{1, 1, kT0}, {2, 5, ""}, {3, 1, "2024-03-15T11:00:00"}}});
         return layout;
     },
     {{{1, 2}, 2000, kT0}, {{3}, 1000, "2024-03-15T11:00:00"}},
     {}},
    {"copy at the volume root (AVCHD/BDMV)",
     [] {
         CardLayout layout = MakeAvchdLayout({1, 1}, kClipBytes, 45000, kT0);
         // The expected file names follow this change, because the test builds them from
         // layout.root.
         layout.root = "AVCHD";
         return layout;
     },
     {{{1}, 1000, kT0}, {{2}, 1000, "2024-03-15T10:30:01"}},
     {}},
    {"truncated playlist: BACKUP copy read",
     [] {
         // Only the main copy is damaged, so the recordings stay the same and a single warning is
         // the sole difference from the sound card.
         return WithDamage(ThreeClipsTwoRecordings(), {{"PLAYLIST/00000.MPL", CardDamage::Truncated}});
     },
     kThreeClipsTwoRecordings,
     {"PLAYLIST/00000.MPL is damaged"}},
    {"missing playlist: BACKUP copy read",
     [] {
         return WithDamage(ThreeClipsTwoRecordings(), {{"PLAYLIST/00000.MPL", CardDamage::Missing}});
     },
     kThreeClipsTwoRecordings,
     {"PLAYLIST/00000.MPL is missing; read its BACKUP copy"}},
    {"garbage playlist and garbage BACKUP copy: clips of their own",
     [] {
         // With both copies unreadable nothing joins clips 1 and 2 or dates them: three recordings
         // of 1000 ms without a start time.
         return WithDamage(ThreeClipsTwoRecordings(), {{"PLAYLIST/00000.MPL", CardDamage::Garbage},
                                                       {"BACKUP/PLAYLIST/00000.MPL", CardDamage::Garbage}});
     },
     kThreeOrphans,
     {"its clips are listed as recordings of their own"}},
    {"truncated playlist without a BACKUP folder: clips of their own",
     [] {
         CardLayout layout = WithDamage(ThreeClipsTwoRecordings(), {{"PLAYLIST/00000.MPL", CardDamage::Truncated}});
         // With a BACKUP folder this card would give the two recordings of the earlier truncated
         // case.
         layout.backup = false;
         return layout;
     },
     kThreeOrphans,
     {"no BACKUP copy; its clips are listed as recordings of their own"}},
    {"no playlist at all: clips of their own",
     [] {
         CardLayout layout = ThreeClipsTwoRecordings();
         // Both copies have to go: with the BACKUP one left, the playlist would be reported as
         // missing and read from there.
         layout.damage = {{"PLAYLIST/00000.MPL", CardDamage::Missing},
                          {"BACKUP/PLAYLIST/00000.MPL", CardDamage::Missing}};
         return layout;
     },
     kThreeOrphans,
     {"PLAYLIST holds no playlist"}},
    {"damaged clip information: the playlist still places the clip",
     [] {
         // Neither copy of clip 2's information is usable, yet its recording still lasts 2000 ms,
         // since the playlist gives the clip's length too. The two bad copies make one warning.
         return WithDamage(ThreeClipsTwoRecordings(), {{"CLIPINF/00002.CPI", CardDamage::Garbage},
                                                       {"BACKUP/CLIPINF/00002.CPI", CardDamage::Truncated}});
     },
     kThreeClipsTwoRecordings,
     {"CLIPINF/00002.CPI is damaged"}},
    {"missing clip information of an orphan: length unknown",
     [] {
         CardLayout layout = MakeAvchdLayout({1}, kClipBytes, 45000, kT0);
         // Only the number is given, so the size is CardClip's default; the test's byte total
         // relies on that being kClipBytes.
         layout.clips.push_back(CardClip{2});
         layout.damage = {{"CLIPINF/00002.CPI", CardDamage::Missing},
                          {"BACKUP/CLIPINF/00002.CPI", CardDamage::Missing}};
         return layout;
     },
     {{{1}, 1000, kT0}, {{2}, 0, ""}},
     {"its clip's length is unknown"}},
    {"a stream missing from a run splits it",
     [] {
         // Clip 3 must not be joined to clip 1 across the gap. It becomes a recording of its own
         // with an empty start time, not one worked out as 10:30:02.
         return WithDamage(MakeAvchdLayout({3}, kClipBytes, 45000, kT0), {{"STREAM/00002.MTS", CardDamage::Missing}});
     },
     {{{1}, 1000, kT0}, {{3}, 1000, ""}},
     {"names clip 00002, whose stream file is missing"}},
    {"garbage navigation files and playlists everywhere",
     [] {
         // The recordings do not depend on INDEX.BDM, which is unusable in both copies; it costs a
         // warning only. The clips end up on their own because both playlist copies are bad.
         return WithDamage(ThreeClipsTwoRecordings(), {{"INDEX.BDM", CardDamage::Garbage},
                                                       {"BACKUP/INDEX.BDM", CardDamage::Truncated},
                                                       {"MOVIEOBJ.BDM", CardDamage::Missing},
                                                       {"PLAYLIST/00000.MPL", CardDamage::Garbage},
                                                       {"BACKUP/PLAYLIST/00000.MPL", CardDamage::Missing}});
     },
     kThreeOrphans,
     {"INDEX.BDM is damaged", "MOVIEOBJ.BDM is missing; read its BACKUP copy", "PLAYLIST/00000.MPL is damaged"}},
};

TEST(AvchdCardTest, FormsRecordingsFromTheCardLayout) {
    for (const CardCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TemporaryVolume volume;
        const CardLayout layout = c.layout();
        WriteAvchdCard(volume.Path(), layout);
        const Plugins::AvchdCard card = Plugins::ReadAvchdCard(volume.Path());

        std::vector<Recording> expected;
        for (const ExpectedRecording& e : c.recordings) {
            Recording recording;
            char id[16];
            std::snprintf(id, sizeof id, "%05u", e.clips.front());
            recording.id = id;
            recording.startTime = e.startTime;
            recording.durationMs = e.durationMs;
            for (unsigned clip : e.clips) {
                recording.files.push_back(ClipFile(layout.root, clip));
                // Streams have one size throughout, so three clips make 3 * 12288 = 36864 bytes.
                recording.bytes += kClipBytes;
            }
            expected.push_back(recording);
        }
        // Fatal, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(card.recordings.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("recording " + std::to_string(i));
            EXPECT_EQ(card.recordings[i].id, expected[i].id);
            EXPECT_EQ(card.recordings[i].startTime, expected[i].startTime);
            EXPECT_EQ(card.recordings[i].durationMs, expected[i].durationMs);
            EXPECT_EQ(card.recordings[i].bytes, expected[i].bytes);
            EXPECT_EQ(card.recordings[i].files, expected[i].files);
        }
        // Joined into one text so that a failed check shows all the warnings the reader gave.
        std::string warnings;
        for (const std::string& warning : card.warnings) {
            warnings += "\n  " + warning;
        }
        // The exact count also catches surplus warnings: a case with an empty list asserts that
        // there are none.
        ASSERT_EQ(card.warnings.size(), c.warnings.size()) << warnings;
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            // Warnings are matched by position, so the order in which the reader reports problems
            // is part of the expectation.
            EXPECT_NE(card.warnings[i].find(c.warnings[i]), std::string::npos) << warnings;
        }
    }
}

TEST(AvchdCardTest, NamesMatchInAnyCase) {
    TemporaryVolume volume;
    WriteAvchdCard(volume.Path(), ThreeClipsTwoRecordings());
    // As a FAT driver that shows short names in lower case presents the card.
    const std::filesystem::path bdmv = volume.Path() / "PRIVATE" / "AVCHD" / "BDMV";
    // The renames go from the inside out: bdmv is spelled with the upper-case names, so renaming
    // PRIVATE first would break the other two paths on a case-sensitive file system.
    std::filesystem::rename(bdmv / "STREAM" / "00001.MTS", bdmv / "STREAM" / "00001.mts");
    std::filesystem::rename(bdmv / "PLAYLIST", bdmv / "playlist");
    std::filesystem::rename(volume.Path() / "PRIVATE", volume.Path() / "private");

    const Plugins::AvchdCard card = Plugins::ReadAvchdCard(volume.Path());
    ASSERT_EQ(card.recordings.size(), 2u);
    // The paths carry the names found on the volume, "private" and "00001.mts", while clip 2 keeps
    // its upper-case extension.
    EXPECT_EQ(card.recordings[0].files,
              (std::vector<std::string>{"private/AVCHD/BDMV/STREAM/00001.mts", "private/AVCHD/BDMV/STREAM/00002.MTS"}));
    EXPECT_TRUE(card.warnings.empty());
}

TEST(AvchdCardTest, AFolderWithoutAvchdStructureThrows) {
    TemporaryVolume volume;
    std::filesystem::create_directories(volume.Path() / "DCIM" / "100CANON");
    std::filesystem::create_directories(volume.Path() / "PRIVATE" / "AVCHD");  // no BDMV in it
    // The first path exists but its AVCHD folder is empty, the second does not exist; both must
    // end in the same exception type, with the path in its description.
    for (const std::filesystem::path& path : {volume.Path(), volume.Path() / "missing"}) {
        SCOPED_TRACE(path.string());
        try {
            Plugins::ReadAvchdCard(path);
            ADD_FAILURE() << "no exception";
        } catch (const CaptureException& e) {
            // get_error_info returns null when the exception carries no description, hence the
            // fatal check before it is dereferenced.
            const std::string* description = boost::get_error_info<Vornet::ErrorDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_NE(description->find(path.string()), std::string::npos) << *description;
        }
    }
}

// Kinds of file that are not regular files, each made at a path: a FIFO,
// whose open or read waits for a writer, and a device node that reads
// without end (as /dev/zero). The maker returns 0 or the errno value.
struct SpecialFile {
    const char* name;
    int (*make)(const char* path);
};
const SpecialFile kSpecialFiles[] = {
    {"FIFO", [](const char* path) { return ::mkfifo(path, 0644) == 0 ? 0 : errno; }},
    {"device node", [](const char* path) { return ::mknod(path, S_IFCHR | 0644, makedev(1, 5)) == 0 ? 0 : errno; }},
};

// Opens every FIFO of `paths` for writing and closes it again, which ends an
// open or a read that waits on one, until `done` is ready.
template <class T>
void ReleaseWaitingReaders(std::future<T>& done, const std::vector<std::filesystem::path>& paths) {
    // One pass may not be enough: a reader freed from one FIFO can go on to wait on the next, so
    // the writers are opened again every 100 ms.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const std::filesystem::path& path : paths) {
            // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of making
            // this thread wait too.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
    }
}

TEST(AvchdCardTest, FilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    for (const SpecialFile& special : kSpecialFiles) {
        SCOPED_TRACE(special.name);
        TemporaryVolume volume;
        WriteAvchdCard(volume.Path(), ThreeClipsTwoRecordings());
        const std::filesystem::path bdmv = volume.Path() / "PRIVATE" / "AVCHD" / "BDMV";
        std::vector<std::filesystem::path> replaced;
        for (const char* file : {"INDEX.BDM", "PLAYLIST/00000.MPL", "CLIPINF/00001.CPI"}) {
            const std::filesystem::path path = bdmv / file;
            std::filesystem::remove(path);
            const int error = special.make(path.c_str());
            // A skip leaves the whole test, not just this kind of file. Device nodes usually need
            // privileges, and as they come last in kSpecialFiles, the FIFO has been checked by
            // then.
            if (error != 0) GTEST_SKIP() << "cannot make a " << special.name << " here: " << std::strerror(error);
            replaced.push_back(path);
        }

        std::future<Plugins::AvchdCard> reading =
            std::async(std::launch::async, [&volume] { return Plugins::ReadAvchdCard(volume.Path()); });
        // Noted before the waiting readers are released, since afterwards even a reader that had
        // been stuck would become ready.
        const bool inTime = reading.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Must come before the fatal check: the destructor of a future from std::async waits for
        // its thread, so returning with a blocked reader would hang the test instead of failing
        // it.
        ReleaseWaitingReaders(reading, replaced);
        ASSERT_TRUE(inTime) << "reading a card that holds a " << special.name << " waited on it";
        const Plugins::AvchdCard card = reading.get();

        // Each one is refused by name, and its BACKUP copy read instead.
        ASSERT_EQ(card.recordings.size(), kThreeClipsTwoRecordings.size());
        // Still 2000 ms, which needs the join of clips 1 and 2 from the BACKUP playlist.
        EXPECT_EQ(card.recordings[0].durationMs, kThreeClipsTwoRecordings[0].durationMs);
        std::string warnings;
        for (const std::string& warning : card.warnings) warnings += "\n  " + warning;
        ASSERT_EQ(card.warnings.size(), 3u) << warnings;
        // Searched in the joined text, so here, unlike in the table test, the order of the
        // warnings does not matter.
        for (const char* file : {"INDEX.BDM", "CLIPINF/00001.CPI", "PLAYLIST/00000.MPL"}) {
            EXPECT_NE(warnings.find(std::string("BDMV/") + file + " is not a regular file"), std::string::npos)
                << warnings;
        }
        EXPECT_NE(warnings.find("read its BACKUP copy"), std::string::npos) << warnings;
    }
}

}  // namespace
}  // namespace CardTests
