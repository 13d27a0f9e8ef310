// Cards made of genuine clips from Debian's ffmpeg (M2TS mode: 192-byte
// source packets), checked with ffprobe: the reader hands out the stream
// files in play order, and joined as an import joins them they are one
// transport stream of the whole recording.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "camcorder/AvchdCard.h"
#include "support/AvchdCardWriter.h"

namespace CardTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Testing;

std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return pclose(pipe) == 0 ? output : "failed: " + output;
}

TEST(GenuineClipTest, JoinedClipsOfARecordingAreOneTransportStream) {
#if !defined(GRABIX_FFMPEG) || !defined(GRABIX_FFPROBE)
    GTEST_SKIP() << "ffmpeg and ffprobe (Debian ffmpeg) were not found when the tests were configured";
#else
    TemporaryVolume work;
    CardLayout layout;
    // Two 1-second clips recorded one after the other (the second's time
    // stamps continue the first's), one recording of both.
    for (unsigned clip = 1; clip <= 2; ++clip) {
        const std::filesystem::path file = work.Path() / ("clip" + std::to_string(clip) + ".m2ts");
        const std::string command =
            std::string(GRABIX_FFMPEG) +
            " -v error -f lavfi -i testsrc=duration=1:size=320x240:rate=25 -c:v libx264 -preset "
            "ultrafast -output_ts_offset " +
            std::to_string(clip - 1) + " -f mpegts -mpegts_m2ts_mode 1 -y " + file.string() + " 2>&1";
        ASSERT_EQ(RunCommand(command), "") << command;
        layout.clips.push_back(CardClip{clip, 0, 45000});
        layout.streams[clip] = file;
    }
    layout.playlists.push_back({0, {{1, 1, "2024-03-15T10:30:00"}, {2, 5, ""}}});
    const std::filesystem::path volume = work.Path() / "card";
    std::filesystem::create_directory(volume);
    WriteAvchdCard(volume, layout);

    const Plugins::AvchdCard card = Plugins::ReadAvchdCard(volume);
    ASSERT_EQ(card.recordings.size(), 1u);
    const Recording& recording = card.recordings[0];
    EXPECT_EQ(recording.durationMs, 2000u);
    ASSERT_EQ(recording.files.size(), 2u);
    EXPECT_EQ(recording.bytes, std::filesystem::file_size(work.Path() / "clip1.m2ts") +
                                   std::filesystem::file_size(work.Path() / "clip2.m2ts"));

    const std::filesystem::path joined = work.Path() / "joined.mts";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& file : recording.files) {
            std::ifstream in(volume / file, std::ios::binary);
            out << in.rdbuf();
        }
    }
    const std::string probe =
        RunCommand(std::string(GRABIX_FFPROBE) +
                   " -v error -show_entries format=format_name,duration -show_entries stream=codec_name "
                   "-of default=noprint_wrappers=1 " +
                   joined.string());
    EXPECT_NE(probe.find("format_name=mpegts"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    const std::size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(std::atof(probe.c_str() + at + 9), 2.0, 0.2) << probe;
#endif
}

}  // namespace
}  // namespace CardTests
