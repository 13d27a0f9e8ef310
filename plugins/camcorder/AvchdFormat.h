// Parsers of an AVCHD card's playlist (.MPL) and clip-information (.CPI)
// files, from bytes in memory. Portable C++17; no file access here.
//
// libbluray (Debian libbluray-dev) parses these formats too, and it opens
// AVCHD's 8.3 names from the AVCHD root (bd_open on PRIVATE/AVCHD), but its
// public API does not serve the card reader: its playlist information
// (bd_get_playlist_info, BLURAY_CLIP_INFO) leaves out the play items'
// connection conditions, which decide where a recording ends, and the record
// times of the AVCHD extension; bd_read_mpls returns a type whose layout is in
// no installed header; and Debian has no Windows build of it. The tests use
// libbluray to check the card generator, and so these parsers, against the
// field's own reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// 45 kHz: the clock of play item IN/OUT times and clip presentation times.
constexpr std::uint32_t kAvchdTicksPerSecond = 45000;

// One play item of a playlist.
struct AvchdPlayItem {
    std::string clip;             // the clip's five-digit name ("00001")
    std::uint32_t inTime = 0;     // 45 kHz
    std::uint32_t outTime = 0;    // 45 kHz, not before inTime
    std::uint8_t connection = 0;  // connection condition: 5 or 6 joins seamlessly to the item before
    std::string startTime;        // recording time of the item's entry mark, ISO 8601 local time; empty when absent
};

struct AvchdPlaylist {
    std::vector<AvchdPlayItem> items;
};

struct AvchdClipInfo {
    std::uint32_t sourcePackets = 0;  // 192-byte source packets of the clip's stream file
    std::uint64_t durationTicks = 0;  // 45 kHz, summed over the clip's STC sequences
};

// The result of parsing a file: `ok` false with `error` saying what is wrong
// (for a warning) when the bytes are not a well-formed file of that type.
template <typename Value>
struct AvchdParsed {
    bool ok = false;
    Value value;
    std::string error;
};

// Parses a playlist file ("MPLS" type indicator). Every address and length is
// checked against `size`; a file that fails any check is rejected as a whole
// (the caller then tries its BACKUP copy). Time stamps come from the AVCHD
// playlist extension ("PLEX": the mark extension's record date and time of
// each entry mark); an unreadable or invalid time stamp is left empty without
// rejecting the file. Never reads outside [data, data + size). Any thread.
AvchdParsed<AvchdPlaylist> ParseAvchdPlaylist(const std::uint8_t* data, std::size_t size);

// Parses a clip-information file ("HDMV" type indicator): the source packet
// count and the presentation time of the clip. Same checks as above.
AvchdParsed<AvchdClipInfo> ParseAvchdClipInfo(const std::uint8_t* data, std::size_t size);

// Checks the type indicator and version of INDEX.BDM ("INDX") or MOVIEOBJ.BDM
// ("MOBJ") and that their top-level blocks fit in the file; returns an empty
// string when they do, else what is wrong.
std::string CheckAvchdHeader(const std::uint8_t* data, std::size_t size, const char* typeIndicator);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
