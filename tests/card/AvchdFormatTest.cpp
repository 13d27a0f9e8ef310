// The playlist and clip-information parsers: what they read from sound files,
// and that truncated, mutated, hostile and foreign bytes are rejected without
// reading outside the buffer (the sanitizer builds run these too).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camcorder/AvchdFormat.h"
#include "support/AvchdCardWriter.h"

namespace CardTests {
namespace {

using namespace Vornet::Grabix::Plugins;
using namespace Vornet::Grabix::Testing;

// The card writer turns these clips and the playlist below into sound file bytes, which the tests
// hand to the parsers unchanged, cut short, patched at chosen offsets or altered at random.
// Parsing goes through Playlist and ClipInfo, which copy the bytes first, while GetU32 and PutU32
// find and overwrite addresses and lengths inside a file. A parse is judged by its ok flag, its
// error text and the values it leaves behind.
const std::vector<CardClip> kClips = {{1, 192 * 10, 45000}, {2, 192 * 20, 90000}, {3, 192 * 5, 4500}};
// Clips 1 and 2 last one and two seconds, so the third item starts three seconds after the first,
// in the next year. The empty time covers an item without a stamp.
const CardPlaylist kPlaylist = {7, {{1, 1, "2023-12-31T23:59:58"}, {2, 5, ""}, {3, 6, "2024-01-01T00:00:01"}}};

// Each case parses a copy of the bytes, so that a read past the end lands
// outside the allocation, where the sanitizers see it.
AvchdParsed<AvchdPlaylist> Playlist(const std::vector<std::uint8_t>& bytes) {
    const std::vector<std::uint8_t> copy(bytes);
    return ParseAvchdPlaylist(copy.data(), copy.size());
}

AvchdParsed<AvchdClipInfo> ClipInfo(const std::vector<std::uint8_t>& bytes) {
    const std::vector<std::uint8_t> copy(bytes);
    return ParseAvchdClipInfo(copy.data(), copy.size());
}

// Writes the highest byte first: 0x00ffffff becomes 00 ff ff ff. The four bytes from `offset` must
// exist already, as nothing is checked or grown.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// The high bytes are widened to 32 unsigned bits before the shift; a plain byte would become a
// signed int, which 0xff << 24 does not fit.
std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

TEST(AvchdFormatTest, ReadsPlayItemsMarksAndRecordTimes) {
    const AvchdParsed<AvchdPlaylist> parsed = Playlist(MakeAvchdPlaylistFile(kPlaylist, kClips));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.value.items.size(), 3u);
    const std::uint32_t durations[] = {45000, 90000, 4500};
    const std::uint8_t connections[] = {1, 5, 6};
    const char* times[] = {"2023-12-31T23:59:58", "", "2024-01-01T00:00:01"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const AvchdPlayItem& item = parsed.value.items[i];
        EXPECT_EQ(item.clip, "0000" + std::to_string(i + 1));
        EXPECT_EQ(item.inTime, kCardClipStartTicks);
        // Times count from kCardClipStartTicks, so only the difference between out and in equals
        // the clip's length.
        EXPECT_EQ(item.outTime - item.inTime, durations[i]);
        EXPECT_EQ(item.connection, connections[i]);
        EXPECT_EQ(item.startTime, times[i]);
    }

    const AvchdParsed<AvchdClipInfo> clip = ClipInfo(MakeAvchdClipInfoFile(kClips[1]));
    ASSERT_TRUE(clip.ok) << clip.error;
    // Clip 2 has 192 * 20 bytes, and at 192 bytes a packet that makes 20.
    EXPECT_EQ(clip.value.sourcePackets, 20u);
    EXPECT_EQ(clip.value.durationTicks, 90000u);
}

// Every strict prefix of a sound file is rejected: each file ends with a
// block whose length field covers it to the last byte.
TEST(AvchdFormatTest, RejectsEveryTruncation) {
    const std::vector<std::uint8_t> playlist = MakeAvchdPlaylistFile(kPlaylist, kClips);
    for (std::size_t size = 0; size < playlist.size(); ++size) {
        const AvchdParsed<AvchdPlaylist> parsed = Playlist({playlist.begin(), playlist.begin() + size});
        ASSERT_FALSE(parsed.ok) << "playlist cut to " << size << " bytes";
        // A rejected playlist must explain itself and hold no items, not even those that lay
        // complete before the cut.
        ASSERT_FALSE(parsed.error.empty());
        ASSERT_TRUE(parsed.value.items.empty());
    }
    const std::vector<std::uint8_t> clip = MakeAvchdClipInfoFile(kClips[0]);
    for (std::size_t size = 0; size < clip.size(); ++size) {
        ASSERT_FALSE(ClipInfo({clip.begin(), clip.begin() + size}).ok)
            << "clip information cut to " << size << " bytes";
    }
}

TEST(AvchdFormatTest, RejectsForeignAndHostileFiles) {
    const std::vector<std::uint8_t> playlist = MakeAvchdPlaylistFile(kPlaylist, kClips);
    const std::vector<std::uint8_t> clip = MakeAvchdClipInfoFile(kClips[0]);
    // The positions are read from the file itself, so the patches below still hit their targets if
    // the writer places its blocks elsewhere.
    const std::size_t playListStart = GetU32(playlist, 8);
    const std::size_t extensionStart = GetU32(playlist, 16);
    // The second address counts from the start of the extension block, not of the file, so the two
    // are added.
    const std::size_t plex = extensionStart + GetU32(playlist, extensionStart + 4);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool playlist;      // parsed as a playlist, else as clip information
        const char* error;  // part of the expected error
    };
    // Takes the bytes by value, so each case damages its own copy and the sound file stays usable
    // for the next.
    auto patched = [](std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
        PutU32(bytes, offset, value);
        return bytes;
    };
    std::vector<std::uint8_t> unknownVersion = playlist;
    // Leaves the first four bytes alone, so that the parser gets past the type indicator and stops
    // at the version.
    std::memcpy(unknownVersion.data() + 4, "0900", 4);
    std::vector<std::uint8_t> longItem = playlist;
    // Sets the first play item's two length bytes to 65535, more than its list holds.
    longItem[playListStart + 10] = 0xff, longItem[playListStart + 11] = 0xff;
    std::vector<std::uint8_t> badClipName = playlist;
    badClipName[playListStart + 12] = 'x';
    const Case cases[] = {
        {"clip information as a playlist", clip, true, "type indicator"},
        {"playlist as clip information", playlist, false, "type indicator"},
        {"unknown version", unknownVersion, true, "version"},
        {"play list address past the end", patched(playlist, 8, 0xfffffff0u), true, "past the end"},
        {"play list length past the end", patched(playlist, playListStart, 0xffffffffu), true, "PlayList"},
        {"play item longer than its list", longItem, true, "play item 0"},
        {"play item names no clip", badClipName, true, "names no clip"},
        {"extension length past the end", patched(playlist, extensionStart, 0x7fffffffu), true, "ExtensionData"},
        {"mark extension address far out", patched(playlist, plex + 8, 0xfffffff0u), true, "mark extension"},
        {"sequence information address past the end", patched(clip, 8, 0x00ffffffu), false, "past the end"},
        {"clip information length past the end", patched(clip, 40, 0xfffffffcu), false, "ClipInfo"},
        {"empty file", {}, true, "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is compared, not just the refusal, so a case also fails when the parser stops
        // at a different check from the one it aims at.
        const std::string error = c.playlist ? Playlist(c.bytes).error : ClipInfo(c.bytes).error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Random byte changes of sound files, and random garbage: the parsers never
// read out of bounds (checked by the sanitizer builds) and whatever they
// accept keeps its invariants.
TEST(AvchdFormatTest, SurvivesMutatedAndRandomBytes) {
    const std::vector<std::vector<std::uint8_t>> seeds = {MakeAvchdPlaylistFile(kPlaylist, kClips),
                                                          MakeAvchdClipInfoFile(kClips[1])};
    // The fixed seed repeats the same inputs in each run, so the round number in a failure is
    // enough to find the bytes again.
    std::mt19937 random(12345);
    for (int round = 0; round < 4000; ++round) {
        // Even rounds start from the playlist, odd ones from the clip information.
        std::vector<std::uint8_t> bytes = seeds[round % 2];
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // Favour the bytes of lengths and addresses: set them to extremes.
            const std::size_t at = random() % bytes.size();
            const std::uint8_t values[] = {0x00, 0xff, 0x7f, 0x80, static_cast<std::uint8_t>(random())};
            bytes[at] = values[random() % 5];
        }
        if (random() % 4 == 0) {
            // The remainder is below the current size, so this always shortens the file, at times
            // to nothing.
            bytes.resize(random() % bytes.size());
        }
        const AvchdParsed<AvchdPlaylist> playlist = Playlist(bytes);
        const AvchdParsed<AvchdClipInfo> clip = ClipInfo(bytes);
        // Both parsers get the same bytes whatever the seed was; one file must not pass as both
        // kinds.
        ASSERT_FALSE(playlist.ok && clip.ok) << "round " << round;
        if (playlist.ok) {
            for (const AvchdPlayItem& item : playlist.value.items) {
                ASSERT_EQ(item.clip.size(), 5u);
                // Equal times are allowed, but a later start is not: the unsigned outTime - inTime
                // would wrap to a huge length.
                ASSERT_LE(item.inTime, item.outTime);
                // 19 is the length of a full stamp such as "2023-12-31T23:59:58"; a partial one
                // must not come through.
                ASSERT_TRUE(item.startTime.empty() || item.startTime.size() == 19) << item.startTime;
            }
        } else {
            ASSERT_FALSE(playlist.error.empty());
        }
    }
    for (int round = 0; round < 500; ++round) {
        // Sizes run from 0 to 2047, so an empty file can occur as well.
        std::vector<std::uint8_t> bytes(random() % 2048);
        for (std::uint8_t& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        EXPECT_FALSE(Playlist(bytes).ok);
        EXPECT_FALSE(ClipInfo(bytes).ok);
    }
}

}  // namespace
}  // namespace CardTests
