// The card generator checked against libbluray, the field's reader of these
// formats: it must read the playlists, clip information and BACKUP copies we
// write as the card reader does.
#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <string>

#include <gtest/gtest.h>

#include "camcorder/AvchdCard.h"
#include "support/AvchdCardWriter.h"

namespace CardTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Testing;

// Two recordings (1+2, 3) of clips of different lengths, and an orphan clip 4.
CardLayout MakeLayout() {
    CardLayout layout;
    layout.clips = {{1, 192 * 10, 45000}, {2, 192 * 30, 135000}, {3, 192 * 7, 22500}, {4, 192 * 3, 9000}};
    layout.playlists.push_back({0, {{1, 1, "2024-03-15T10:30:00"}, {2, 5, ""}, {3, 1, "2024-03-15T10:35:00"}}});
    return layout;
}

TEST(LibblurayTest, ReadsTheGeneratedPlaylistAsTheReaderDoes) {
    for (const bool damagedPrimary : {false, true}) {
        SCOPED_TRACE(damagedPrimary ? "primary playlist truncated: libbluray reads the BACKUP copy" : "sound card");
        TemporaryVolume volume;
        CardLayout layout = MakeLayout();
        if (damagedPrimary) {
            layout.damage["PLAYLIST/00000.MPL"] = CardDamage::Truncated;
        }
        WriteAvchdCard(volume.Path(), layout);

        // libbluray opens the folder that holds BDMV and finds the 8.3 names itself.
        BLURAY* bd = bd_open((volume.Path() / "PRIVATE" / "AVCHD").string().c_str(), nullptr);
        ASSERT_NE(bd, nullptr);
        BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, 0, 0);
        ASSERT_NE(info, nullptr);
        const Plugins::AvchdCard card = Plugins::ReadAvchdCard(volume.Path());

        // libbluray counts in 90 kHz, the files in 45 kHz.
        ASSERT_EQ(info->clip_count, 3u);
        std::uint64_t playlistTicks = 0;
        for (unsigned i = 0; i < info->clip_count; ++i) {
            SCOPED_TRACE(i);
            const CardClip& clip = layout.clips[i];
            EXPECT_EQ(std::string(info->clips[i].clip_id), "0000" + std::to_string(clip.number));
            EXPECT_EQ(info->clips[i].in_time, std::uint64_t{kCardClipStartTicks} * 2);
            EXPECT_EQ(info->clips[i].out_time - info->clips[i].in_time, std::uint64_t{clip.durationTicks} * 2);
            playlistTicks += clip.durationTicks;
        }
        EXPECT_EQ(info->duration, playlistTicks * 2);
        EXPECT_EQ(info->mark_count, 3u);  // an entry mark on each play item

        ASSERT_EQ(card.recordings.size(), 3u);
        EXPECT_EQ(card.recordings[0].durationMs + card.recordings[1].durationMs, info->duration / 90);
        EXPECT_EQ(card.recordings[0].files.size() + card.recordings[1].files.size(), info->clip_count);
        bd_free_title_info(info);
        bd_close(bd);
    }
}

TEST(LibblurayTest, ReadsTheGeneratedClipInformation) {
    TemporaryVolume volume;
    const CardLayout layout = MakeLayout();
    WriteAvchdCard(volume.Path(), layout);
    for (const CardClip& clip : layout.clips) {
        for (const char* folder : {"CLIPINF", "BACKUP/CLIPINF"}) {
            const std::string path =
                (volume.Path() / "PRIVATE/AVCHD/BDMV" / folder / ("0000" + std::to_string(clip.number) + ".CPI"))
                    .string();
            SCOPED_TRACE(path);
            CLPI_CL* info = bd_read_clpi(path.c_str());
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(std::uint64_t{info->clip.num_source_packets} * 192, clip.bytes);
            ASSERT_EQ(info->sequence.num_atc_seq, 1);
            ASSERT_EQ(info->sequence.atc_seq[0].num_stc_seq, 1);
            const CLPI_STC_SEQ& stc = info->sequence.atc_seq[0].stc_seq[0];
            EXPECT_EQ(stc.presentation_start_time, kCardClipStartTicks);
            EXPECT_EQ(stc.presentation_end_time - stc.presentation_start_time, clip.durationTicks);
            bd_free_clpi(info);
        }
    }
}

}  // namespace
}  // namespace CardTests
