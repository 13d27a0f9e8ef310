// Writes AVCHD card trees for tests: navigation files, clip information,
// streams of 192-byte source packets, BACKUP copies and chosen damage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Testing {

// One clip: BDMV/STREAM/NNNNN.MTS and BDMV/CLIPINF/NNNNN.CPI.
struct CardClip {
    unsigned number = 1;                  // 0..99999, the five-digit file name
    std::uint64_t bytes = 192 * 64;       // stream size, rounded up to whole 192-byte source packets
    std::uint32_t durationTicks = 45000;  // 45 kHz; the clip information's and its play item's length
};

struct CardPlayItem {
    unsigned clip = 1;            // a CardClip's number (a clip the layout lacks gets the default size)
    std::uint8_t connection = 1;  // 1: starts a new recording; 5 or 6: joins the item before seamlessly
    std::string startTime;        // the entry mark's record time, "YYYY-MM-DDThh:mm:ss"; empty: none
};

// BDMV/PLAYLIST/NNNNN.MPL.
struct CardPlaylist {
    unsigned number = 0;
    std::vector<CardPlayItem> items;
};

enum class CardDamage {
    Truncated,  // the first half of the file's bytes
    Garbage,    // as many bytes of deterministic noise
    Missing,    // not written at all
};

struct CardLayout {
    std::vector<CardClip> clips;
    std::vector<CardPlaylist> playlists;
    // The folder holding BDMV, relative to the volume.
    std::string root = "PRIVATE/AVCHD";
    // BACKUP/ copies of INDEX.BDM, MOVIEOBJ.BDM, the playlists and the clip information.
    bool backup = true;
    // Damage by path relative to BDMV: "PLAYLIST/00000.MPL",
    // "BACKUP/CLIPINF/00002.CPI", "STREAM/00003.MTS", "INDEX.BDM", ...
    std::map<std::string, CardDamage> damage;
    // Genuine streams by clip number: the clip's stream is a copy of the file
    // (from ffmpeg -f mpegts -mpegts_m2ts_mode 1, say), and its size replaces
    // the CardClip's `bytes`. The CardClip's duration still applies.
    std::map<unsigned, std::filesystem::path> streams;
};

// Writes the card `layout` under the existing directory `volume`, creating
// its folders. Every clip a playlist names is written, with the layout's
// CardClip where there is one. Throws std::runtime_error naming the file when
// a write fails. Any thread; writes only below `volume`.
void WriteAvchdCard(const std::filesystem::path& volume, const CardLayout& layout);

// The contents of single files, as WriteAvchdCard writes them undamaged.
std::vector<std::uint8_t> MakeAvchdPlaylistFile(const CardPlaylist& playlist, const std::vector<CardClip>& clips);
std::vector<std::uint8_t> MakeAvchdClipInfoFile(const CardClip& clip);
std::vector<std::uint8_t> MakeAvchdIndexFile(const std::vector<CardPlaylist>& playlists);
std::vector<std::uint8_t> MakeAvchdMovieObjectFile(const std::vector<CardPlaylist>& playlists);

// Source packet `index` of clip `clip`'s stream: a 4-byte arrival time stamp
// and a 188-byte transport packet whose payload is deterministic and differs
// between clips and packets.
std::vector<std::uint8_t> MakeAvchdSourcePacket(unsigned clip, std::uint64_t index);

// The presentation start time (45 kHz) of every generated clip: play items
// run from it to it plus the clip's duration.
constexpr std::uint32_t kCardClipStartTicks = 45000 * 10;

// A simple layout: playlist 0 with one recording per element of `runs`, each
// a seamless run of that many clips of `clipBytes` bytes and `clipTicks`
// length; clips numbered from 1. With `startTime` set, the first recording
// gets it and each next one the time its predecessor ended (whole seconds).
CardLayout MakeAvchdLayout(const std::vector<unsigned>& runs, std::uint64_t clipBytes = 192 * 64,
                           std::uint32_t clipTicks = 45000, const std::string& startTime = "");

// A fresh, uniquely named directory under the system's temporary folder,
// removed with its contents on destruction. Throws std::runtime_error when
// none can be made. Portable (no mkdtemp), for the Windows build too.
class TemporaryVolume {
public:
    TemporaryVolume();
    ~TemporaryVolume();
    TemporaryVolume(const TemporaryVolume&) = delete;
    TemporaryVolume& operator=(const TemporaryVolume&) = delete;

    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

// "YYYY-MM-DDThh:mm:ss" plus `seconds`; throws std::invalid_argument for text
// of another form.
std::string AddSecondsToTime(const std::string& time, std::int64_t seconds);

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
