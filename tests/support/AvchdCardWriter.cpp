// Writes AVCHD card trees for tests, in the layout camcorders use.
#include "support/AvchdCardWriter.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace Vornet {
namespace Grabix {
namespace Testing {
namespace {

// Composes an AVCHD tree in memory, then writes it to disk. WriteAvchdCard completes the clip
// list, gets the bytes of the navigation files from the Make functions, and passes them to
// WriteNavigationFile and WriteStream, which apply the damage the layout asks for. The Make
// functions append big-endian records to an Out, reserving length and address fields and patching
// them once the sizes are known. MakeAvchdLayout supplies a ready layout, and TemporaryVolume a
// directory that is removed with it.
constexpr std::uint64_t kPacketBytes = 192;
constexpr std::uint16_t kVideoPid = 0x1011;
constexpr std::uint16_t kAudioPid = 0x1100;

// Big-endian writing into a growing byte vector, with fields patched later.
class Out {
public:
    // Positions are kept as offsets, not pointers, because appending may move the storage.
    std::vector<std::uint8_t> bytes;

    std::size_t Size() const { return bytes.size(); }
    void U8(unsigned value) { bytes.push_back(static_cast<std::uint8_t>(value)); }
    // U8 keeps the low 8 bits, so 0x1011 is written as 0x10, 0x11. Bits above 16 are dropped.
    void U16(unsigned value) {
        U8(value >> 8);
        U8(value);
    }
    void U32(std::uint32_t value) {
        U16(value >> 16);
        U16(value & 0xffff);
    }
    void Text(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
    void Zeros(std::size_t count) { bytes.insert(bytes.end(), count, 0); }
    // Overwrites four bytes that must already exist and doesn't grow the vector. The shift runs
    // 24, 16, 8, 0, so the high byte comes first.
    void PatchU32(std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    }
    void PatchU16(std::size_t offset, unsigned value) {
        bytes[offset] = static_cast<std::uint8_t>(value >> 8);
        bytes[offset + 1] = static_cast<std::uint8_t>(value);
    }
    // Starts a block with a 32-bit length of what follows; End32 fills it in.
    std::size_t Begin32() {
        // The position of the length field itself, which End32 expects back, not that of the
        // content after it.
        const std::size_t at = Size();
        U32(0);
        return at;
    }
    // The length excludes its own 4 bytes: a field at 40 with the vector at 58 gets 14. Close
    // inner blocks before outer ones, or the outer length misses their content.
    void End32(std::size_t at) { PatchU32(at, static_cast<std::uint32_t>(Size() - at - 4)); }
    std::size_t Begin16() {
        const std::size_t at = Size();
        U16(0);
        return at;
    }
    // As End32 with a 2-byte field, so the content must stay within 65535 bytes.
    void End16(std::size_t at) { PatchU16(at, static_cast<unsigned>(Size() - at - 2)); }
};

// Gives the five-digit form used in file names and play items: 7 becomes "00007". The modulo holds
// the width, so 100001 gives "00001".
std::string Number(unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "%05u", number % 100000);
    return text;
}

struct Civil {
    int year, month, day, hour, minute, second;
};

// Checks the shape of the text, not the ranges of month, day or time; callers must pass a real
// date.
Civil ParseTime(const std::string& time) {
    Civil c{};
    char tail = 0;
    // The length alone would admit "2024-1-05T10:20:30x", also 19 characters; there sscanf fills
    // tail and returns 7 instead of 6.
    if (time.size() != 19 || std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &c.year, &c.month, &c.day, &c.hour,
                                         &c.minute, &c.second, &tail) != 6) {
        throw std::invalid_argument("not a time of the form YYYY-MM-DDThh:mm:ss: \"" + time + "\"");
    }
    return c;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the end of the year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
    // shifted by 399 first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: March adds (0 + 2) / 5 = 0, April (153 + 2) / 5 = 31, May (306 + 2) / 5
    // = 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Moves day 0 to 1970-01-01. That date gives era 4 and doe 135080, and 4 * 146097 + 135080 -
    // 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step. For z = 0 it finds era 4, doe 135080, yoe 369 and doy 306,
// which lead to 1 January 1970.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365; without that, days late in an era would land
    // in the following year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March: 0 to 9 are March to December, 10 and 11 January and February,
    // for which the next line adds the year back.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Puts one decimal digit in each half of the byte: 59 becomes 0x59. Hundreds are dropped, so the
// caller splits the year.
std::uint8_t ToBcd(int value) { return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10); }

// The 7-byte BCD record date and time of the AVCHD extension.
void WriteBcdTime(Out& out, const std::string& time) {
    // An absent time takes the same seven bytes as a real one, so the fields after it keep their
    // positions.
    if (time.empty()) {
        for (int i = 0; i < 7; ++i) {
            out.U8(0xff);
        }
        return;
    }
    const Civil c = ParseTime(time);
    // The year takes two bytes: 2024 is written as 0x20, 0x24.
    out.U8(ToBcd(c.year / 100));
    out.U8(ToBcd(c.year % 100));
    out.U8(ToBcd(c.month));
    out.U8(ToBcd(c.day));
    out.U8(ToBcd(c.hour));
    out.U8(ToBcd(c.minute));
    out.U8(ToBcd(c.second));
}

// Returns the first clip with the number, or null. The pointer leads into the vector and does not
// survive an insertion.
const CardClip* FindClip(const std::vector<CardClip>& clips, unsigned number) {
    for (const CardClip& clip : clips) {
        if (clip.number == number) {
            return &clip;
        }
    }
    return nullptr;
}

// STN_table(): one H.264 video and one AC-3 audio stream.
void WriteStreamTable(Out& out) {
    const std::size_t table = out.Begin16();
    out.U16(0);
    out.U8(1);     // video streams
    out.U8(1);     // audio streams
    out.Zeros(5);  // PG, IG, secondary audio, secondary video, PiP PG
    out.Zeros(5);
    // Video: stream_entry (type 1: a stream of the play item's clip), then stream_attributes.
    out.U8(9), out.U8(1), out.U16(kVideoPid), out.Zeros(6);
    // The leading byte counts what follows it in the record: 5 is 1 + 1 + 3 here, and 9 below is 1
    // + 2 + 6.
    out.U8(5), out.U8(0x1b), out.U8(0x4 << 4 | 0x4), out.Zeros(3);  // H.264, 1080i, 29.97
    out.U8(9), out.U8(1), out.U16(kAudioPid), out.Zeros(6);
    out.U8(5), out.U8(0x81), out.U8(0x3 << 4 | 0x1), out.Text("eng");  // AC-3, stereo, 48 kHz
    out.End16(table);
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure to flush the last bytes is reported as well as a
    // failed open or write.
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Noise for a garbage file: a fixed xorshift sequence, seeded by the size.
std::vector<std::uint8_t> Garbage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The same size gives the same noise. The state must not be 0, since xorshift would then yield
    // zeros for ever.
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ size;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Writes the navigation file `relative` (to BDMV), damaged as the layout asks.
void WriteNavigationFile(const std::filesystem::path& bdmv, const std::string& relative, const CardLayout& layout,
                         const std::vector<std::uint8_t>& bytes) {
    // Looked up by the path relative to BDMV, including "BACKUP/", so a file and its backup can be
    // damaged independently. For Missing no branch below applies and nothing is written.
    const auto damage = layout.damage.find(relative);
    if (damage == layout.damage.end()) {
        WriteFile(bdmv / relative, bytes);
    } else if (damage->second == CardDamage::Truncated) {
        // Keeps the first half, rounded down: 101 bytes become 50.
        WriteFile(bdmv / relative, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    } else if (damage->second == CardDamage::Garbage) {
        WriteFile(bdmv / relative, Garbage(bytes.size()));
    }
}

void WriteStream(const std::filesystem::path& path, const CardClip& clip, const CardLayout& layout,
                 const std::string& relative) {
    const auto damage = layout.damage.find(relative);
    if (damage != layout.damage.end() && damage->second == CardDamage::Missing) {
        return;
    }
    // A supplied stream is copied whole. Truncated and Garbage act further down, on generated
    // packets, and have no effect here.
    const auto genuine = layout.streams.find(clip.number);
    if (genuine != layout.streams.end()) {
        std::filesystem::copy_file(genuine->second, path, std::filesystem::copy_options::overwrite_existing);
        return;
    }
    // Rounds up to whole packets: 193 bytes become 2 packets, or 384 bytes on disk. A clip of 0
    // bytes gives an empty file.
    std::uint64_t packets = (clip.bytes + kPacketBytes - 1) / kPacketBytes;
    if (damage != layout.damage.end() && damage->second == CardDamage::Truncated) {
        // Halves the packet count, not the bytes, so the file still ends on a packet boundary.
        packets /= 2;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> chunk;
    constexpr std::uint64_t kChunkPackets = 4096;
    // Writes 4096 packets, 786432 bytes, at a time, so a large clip need not fit in memory. A
    // failed write ends the loop, and the check after close reports it.
    for (std::uint64_t first = 0; first < packets && file; first += kChunkPackets) {
        chunk.clear();
        for (std::uint64_t i = first; i < packets && i < first + kChunkPackets; ++i) {
            const std::vector<std::uint8_t> packet = MakeAvchdSourcePacket(clip.number, i);
            chunk.insert(chunk.end(), packet.begin(), packet.end());
        }
        if (damage != layout.damage.end() && damage->second == CardDamage::Garbage) {
            // The noise depends on the size alone, so full chunks of one file are identical.
            chunk = Garbage(chunk.size());
        }
        file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
    file.close();
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

std::vector<std::uint8_t> MakeAvchdPlaylistFile(const CardPlaylist& playlist, const std::vector<CardClip>& clips) {
    Out out;
    out.Text("MPLS0100");
    // Base of three 4-byte slots, filled below at +0, +4 and +8 with the offset from the file
    // start at which the section begins.
    const std::size_t addresses = out.Size();
    out.Zeros(12);  // PlayList, PlayListMark and ExtensionData start addresses
    out.Zeros(20);
    // AppInfoPlayList(): sequential playback.
    const std::size_t appInfo = out.Begin32();
    out.U8(0), out.U8(1), out.U16(0), out.Zeros(8), out.U16(0);
    out.End32(appInfo);

    out.PatchU32(addresses, static_cast<std::uint32_t>(out.Size()));
    const std::size_t playList = out.Begin32();
    out.U16(0);
    out.U16(static_cast<unsigned>(playlist.items.size()));
    out.U16(0);  // sub-paths
    for (const CardPlayItem& item : playlist.items) {
        const CardClip* found = FindClip(clips, item.clip);
        // An item whose clip is not in the list still gets a valid record, with the default
        // CardClip duration.
        const CardClip clip = found ? *found : CardClip{item.clip};
        const std::size_t playItem = out.Begin16();
        out.Text(Number(item.clip));
        out.Text("M2TS");
        out.U16(item.connection & 0x0f);  // not multi-angle
        out.U8(0);                        // STC id
        out.U32(kCardClipStartTicks);
        // The out time is the in time plus the clip's length, so an item plays its clip whole.
        out.U32(kCardClipStartTicks + clip.durationTicks);
        out.Zeros(8);                      // user operation mask
        out.U8(0), out.U8(0), out.U16(0);  // random access, still mode, still time
        WriteStreamTable(out);
        out.End16(playItem);
    }
    out.End32(playList);

    // PlayListMark(): an entry mark at the start of every play item.
    out.PatchU32(addresses + 4, static_cast<std::uint32_t>(out.Size()));
    const std::size_t marks = out.Begin32();
    out.U16(static_cast<unsigned>(playlist.items.size()));
    for (std::size_t i = 0; i < playlist.items.size(); ++i) {
        // Mark i refers to play item i, which is why the mark count above equals the item count.
        out.U8(0), out.U8(1), out.U16(static_cast<unsigned>(i));
        out.U32(kCardClipStartTicks);
        out.U16(0xffff), out.U32(0);
    }
    out.End32(marks);

    // ExtensionData(): one entry, the AVCHD playlist extension "PLEX" with a
    // playlist meta block and one mark extension per mark.
    const std::size_t extension = out.Size();
    out.PatchU32(addresses + 8, static_cast<std::uint32_t>(extension));
    const std::size_t extensionLength = out.Begin32();
    // Addresses in this section count from its own start, not the file's, while those inside the
    // "PLEX" block count from its tag.
    const std::size_t dataBlockAddress = out.Size();
    out.U32(0);
    out.Zeros(3), out.U8(1);
    // An ID pair that the Blu-ray formats' own extensions do not use.
    out.U16(0x1000), out.U16(0x0100);
    const std::size_t entryAddress = out.Size();
    out.U32(0), out.U32(0);
    out.Zeros(4);  // the data block starts on a 4-byte boundary past the entry table
    const std::size_t plex = out.Size();
    // Always 28: length, block address, entry count and ID pair take 4 bytes each, the entry 8 and
    // the padding 4. The entry below points to the same place.
    out.PatchU32(dataBlockAddress, static_cast<std::uint32_t>(plex - extension));
    out.PatchU32(entryAddress, static_cast<std::uint32_t>(plex - extension));
    out.Text("PLEX");
    out.Zeros(4);
    const std::size_t markExtensionAddress = out.Size();
    out.U32(0), out.U32(0);  // mark extension, maker's private data (none)
    out.Zeros(24);
    // The playlist takes the time of its first item; with no items, or no time there, WriteBcdTime
    // writes its 0xff filler.
    const std::string firstTime = playlist.items.empty() ? "" : playlist.items.front().startTime;
    const std::size_t meta = out.Begin32();
    out.U16(0), out.U16(0), out.Zeros(4), out.U16(0xffff);
    out.U8(0);  // time zone
    WriteBcdTime(out, firstTime);
    out.U8(0), out.U8(1), out.U8(0), out.Zeros(255);  // no playlist name
    out.End32(meta);
    // Relative to the "PLEX" tag. It can be patched only now, as the meta block before the mark
    // extension has just been closed.
    out.PatchU32(markExtensionAddress, static_cast<std::uint32_t>(out.Size() - plex));
    const std::size_t markExtension = out.Begin32();
    out.U16(static_cast<unsigned>(playlist.items.size()));
    for (const CardPlayItem& item : playlist.items) {
        // An entry takes 66 bytes, with or without a start time: 10 here, 8 for time zone and
        // time, 26 for the name fields and 22 of zeros.
        out.U16(0), out.U16(0), out.Zeros(3), out.U8(0), out.U16(0xffff);
        out.U8(0);  // time zone
        WriteBcdTime(out, item.startTime);
        out.U8(1), out.U8(0), out.Zeros(24);  // no mark name
        out.Zeros(16), out.Zeros(4), out.Zeros(2);
    }
    out.End32(markExtension);
    // The second half of the entry is the size of the data block from its tag to here, so it must
    // follow the last mark.
    out.PatchU32(entryAddress + 4, static_cast<std::uint32_t>(out.Size() - plex));
    out.End32(extensionLength);
    return out.bytes;
}

std::vector<std::uint8_t> MakeAvchdClipInfoFile(const CardClip& clip) {
    // The same rounding as in WriteStream, so the packet count recorded here matches an undamaged
    // generated stream.
    const std::uint64_t packets = (clip.bytes + kPacketBytes - 1) / kPacketBytes;
    Out out;
    out.Text("HDMV0100");
    const std::size_t addresses = out.Size();
    // Five 4-byte slots; the first four are patched below as their sections begin, and the fifth
    // stays 0 because no extension is written.
    out.Zeros(20);  // SequenceInfo, ProgramInfo, CPI, ClipMark, ExtensionData
    out.Zeros(12);
    // ClipInfo(): a main transport stream of a movie.
    const std::size_t clipInfo = out.Begin32();
    out.U16(0), out.U8(1), out.U8(1), out.U32(0);
    out.U32(3000000);  // TS recording rate, bytes per second
    out.U32(static_cast<std::uint32_t>(packets));
    out.Zeros(128);
    const std::size_t typeInfo = out.Begin16();
    out.U8(0x80), out.Text("HDMV"), out.Zeros(25);
    out.End16(typeInfo);
    out.End32(clipInfo);

    out.PatchU32(addresses, static_cast<std::uint32_t>(out.Size()));
    const std::size_t sequence = out.Begin32();
    out.U8(0), out.U8(1);              // one ATC sequence
    out.U32(0), out.U8(1), out.U8(0);  // starting at packet 0, one STC sequence
    // The same start and end ticks that the playlist writes for an item of this clip; change both
    // together.
    out.U16(0x1001), out.U32(0), out.U32(kCardClipStartTicks), out.U32(kCardClipStartTicks + clip.durationTicks);
    out.End32(sequence);

    out.PatchU32(addresses + 4, static_cast<std::uint32_t>(out.Size()));
    const std::size_t program = out.Begin32();
    out.U8(0), out.U8(1);
    out.U32(0), out.U16(0x0100), out.U8(2), out.U8(0);
    // The 5 counts the bytes after it: 1 + 1 + 1 + 2 for video, 1 + 1 + 3 for audio.
    out.U16(kVideoPid), out.U8(5), out.U8(0x1b), out.U8(0x4 << 4 | 0x4), out.U8(0x3 << 4), out.Zeros(2);
    out.U16(kAudioPid), out.U8(5), out.U8(0x81), out.U8(0x3 << 4 | 0x1), out.Text("eng");
    out.End32(program);

    out.PatchU32(addresses + 8, static_cast<std::uint32_t>(out.Size()));
    const std::size_t cpi = out.Begin32();
    out.U16(1);            // EP map
    out.U8(0), out.U8(0);  // no stream PID entries
    out.End32(cpi);

    out.PatchU32(addresses + 12, static_cast<std::uint32_t>(out.Size()));
    out.U32(0);  // ClipMark(): empty
    return out.bytes;
}

std::vector<std::uint8_t> MakeAvchdIndexFile(const std::vector<CardPlaylist>& playlists) {
    Out out;
    out.Text("INDX0100");
    const std::size_t addresses = out.Size();
    out.Zeros(8), out.Zeros(24);
    const std::size_t appInfo = out.Begin32();
    out.Zeros(34);
    out.End32(appInfo);
    out.PatchU32(addresses, static_cast<std::uint32_t>(out.Size()));
    const std::size_t indexes = out.Begin32();
    // First playback and top menu: movie object 0. Then one title per playlist.
    for (int i = 0; i < 2; ++i) {
        out.U32(0x40000000), out.U16(0), out.U16(0), out.U32(0);
    }
    out.U16(static_cast<unsigned>(playlists.size()));
    for (std::size_t i = 0; i < playlists.size(); ++i) {
        // Title i refers to movie object i, so this order must match the one
        // MakeAvchdMovieObjectFile uses; both follow the playlist vector.
        out.U32(0x40000000), out.U16(0), out.U16(static_cast<unsigned>(i)), out.U32(0);
    }
    out.End32(indexes);
    return out.bytes;
}

std::vector<std::uint8_t> MakeAvchdMovieObjectFile(const std::vector<CardPlaylist>& playlists) {
    Out out;
    out.Text("MOBJ0100");
    out.U32(0), out.Zeros(28);
    const std::size_t objects = out.Begin32();
    out.U32(0);
    out.U16(static_cast<unsigned>(playlists.size()));
    for (const CardPlaylist& playlist : playlists) {
        // One object with a single 12-byte command. It names the playlist by its number, which
        // need not equal its position.
        out.U16(0), out.U16(1);
        // PLAY PL with an immediate playlist number.
        out.U8(0x22), out.U8(0x80), out.U8(0), out.U8(0), out.U32(playlist.number), out.U32(0);
    }
    out.End32(objects);
    return out.bytes;
}

// The packet depends on the clip and index alone, so a test can rebuild any packet and compare it
// with what it read.
std::vector<std::uint8_t> MakeAvchdSourcePacket(unsigned clip, std::uint64_t index) {
    std::vector<std::uint8_t> packet(kPacketBytes);
    // Keeps 30 bits, so the top two stay clear and the value wraps: index 1073742 gives 1073742000
    // - 1073741824 = 176.
    const std::uint32_t arrival = static_cast<std::uint32_t>(index * 1000) & 0x3fffffff;
    packet[0] = static_cast<std::uint8_t>(arrival >> 24);
    packet[1] = static_cast<std::uint8_t>(arrival >> 16);
    packet[2] = static_cast<std::uint8_t>(arrival >> 8);
    packet[3] = static_cast<std::uint8_t>(arrival);
    packet[4] = 0x47;
    packet[5] = static_cast<std::uint8_t>(kVideoPid >> 8);
    packet[6] = static_cast<std::uint8_t>(kVideoPid & 0xff);
    // The counter is the low four bits of the index: packet 17 gets 0x11.
    packet[7] = static_cast<std::uint8_t>(0x10 | (index & 0x0f));  // payload only, continuity counter
    // Mixes clip and index so that neighbouring packets differ. Adding 1 keeps clip 0 and index 0
    // from dropping out of the product.
    std::uint64_t state = (std::uint64_t{clip} + 1) * 0x9e3779b97f4a7c15ull ^ (index + 1) * 0xbf58476d1ce4e5b9ull;
    for (std::size_t i = 8; i < kPacketBytes; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        packet[i] = static_cast<std::uint8_t>(state >> 32);
    }
    return packet;
}

void WriteAvchdCard(const std::filesystem::path& volume, const CardLayout& layout) {
    const std::filesystem::path bdmv = volume / layout.root / "BDMV";
    for (const char* folder : {"PLAYLIST", "CLIPINF", "STREAM", "BACKUP/PLAYLIST", "BACKUP/CLIPINF"}) {
        // rfind with position 0 tests for the prefix, so the BACKUP folders are made only when the
        // layout wants a backup.
        if (std::string(folder).rfind("BACKUP", 0) != 0 || layout.backup) {
            std::filesystem::create_directories(bdmv / folder);
        }
    }
    // A copy, because the steps below add clips and the caller's layout is const.
    std::vector<CardClip> clips = layout.clips;
    for (const auto& stream : layout.streams) {
        if (!FindClip(clips, stream.first)) {
            // A supplied stream without a clip entry gets one, with the default duration; its size
            // of 0 is replaced in the next loop.
            clips.push_back(CardClip{stream.first, 0, CardClip().durationTicks});
        }
    }
    for (CardClip& clip : clips) {
        const auto stream = layout.streams.find(clip.number);
        if (stream != layout.streams.end()) {
            // Takes the real file size, so the clip information counts the packets of the stream
            // that will be copied.
            clip.bytes = std::filesystem::file_size(stream->second);
        }
    }
    for (const CardPlaylist& playlist : layout.playlists) {
        for (const CardPlayItem& item : playlist.items) {
            if (!FindClip(clips, item.clip)) {
                // A clip named only by a play item is added with default values, so it gets clip
                // information and a stream too. This must happen before the files are composed.
                clips.push_back(CardClip{item.clip});
            }
        }
    }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    files.emplace_back("INDEX.BDM", MakeAvchdIndexFile(layout.playlists));
    files.emplace_back("MOVIEOBJ.BDM", MakeAvchdMovieObjectFile(layout.playlists));
    for (const CardPlaylist& playlist : layout.playlists) {
        files.emplace_back("PLAYLIST/" + Number(playlist.number) + ".MPL", MakeAvchdPlaylistFile(playlist, clips));
    }
    for (const CardClip& clip : clips) {
        files.emplace_back("CLIPINF/" + Number(clip.number) + ".CPI", MakeAvchdClipInfoFile(clip));
    }
    for (const auto& file : files) {
        WriteNavigationFile(bdmv, file.first, layout, file.second);
        if (layout.backup) {
            // The backup starts from the undamaged bytes and is damaged only if its own path is
            // listed.
            WriteNavigationFile(bdmv, "BACKUP/" + file.first, layout, file.second);
        }
    }
    for (const CardClip& clip : clips) {
        const std::string relative = "STREAM/" + Number(clip.number) + ".MTS";
        WriteStream(bdmv / relative, clip, layout, relative);
    }
}

// Numbers the clips from 1 across the runs, all in one playlist: runs {3, 2} give clips 1 to 5,
// with items 1 and 4 starting a run. Empty runs give a playlist without items.
CardLayout MakeAvchdLayout(const std::vector<unsigned>& runs, std::uint64_t clipBytes, std::uint32_t clipTicks,
                           const std::string& startTime) {
    CardLayout layout;
    CardPlaylist playlist;
    unsigned number = 1;
    std::int64_t elapsedTicks = 0;
    for (unsigned run : runs) {
        for (unsigned i = 0; i < run; ++i, ++number) {
            CardClip clip;
            clip.number = number;
            clip.bytes = clipBytes;
            clip.durationTicks = clipTicks;
            layout.clips.push_back(clip);
            CardPlayItem item;
            item.clip = number;
            // The first item of a run gets 1, the ones that continue it get 5.
            item.connection = i == 0 ? 1 : 5;
            if (i == 0 && !startTime.empty()) {
                // Whole seconds at 45000 ticks each: after a run of three clips of 450000 ticks,
                // the next run starts 1350000 / 45000 = 30 seconds later.
                item.startTime = AddSecondsToTime(startTime, elapsedTicks / 45000);
            }
            playlist.items.push_back(item);
        }
        // Widened before multiplying, as a long run could overflow 32 bits.
        elapsedTicks += std::int64_t{run} * clipTicks;
    }
    layout.playlists.push_back(playlist);
    return layout;
}

// Goes through seconds since 1970, so carries cross days, months and leap days:
// "2024-02-28T23:59:50" plus 20 gives "2024-02-29T00:00:10". Negative seconds go back.
std::string AddSecondsToTime(const std::string& time, std::int64_t seconds) {
    const Civil c = ParseTime(time);
    std::int64_t total =
        (DaysFromCivil(c.year, c.month, c.day) * 24 + c.hour) * 3600 + c.minute * 60 + c.second + seconds;
    std::int64_t days = total / 86400, rest = total % 86400;
    // The remainder takes the sign of the total: -1 gives day 0 and rest -1, corrected here to day
    // -1 and 86399, or 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400, --days;
    }
    int year, month, day;
    CivilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, static_cast<int>(rest / 3600),
                  static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    return text;
}

TemporaryVolume::TemporaryVolume() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Up to 100 random names are tried. Other errors, such as a base that can't be written, also
    // use up attempts and end in the exception below.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "grabix-card-%08x", static_cast<unsigned>(random()));
        std::error_code code;
        // create_directory is false for a name that exists: another run's.
        if (std::filesystem::create_directory(base / name, code)) {
            path = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TemporaryVolume::~TemporaryVolume() {
    std::error_code code;
    // The error_code form doesn't throw for file system errors, which matters in a destructor; a
    // failed removal leaves the directory behind without notice.
    std::filesystem::remove_all(path, code);
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet
