// Parsers of AVCHD playlist and clip-information files, bounds-checked.
#include "camcorder/AvchdFormat.h"

#include <cstdio>
#include <cstring>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Thrown inside the parsers when a field lies outside the file; caught at the
// parser's boundary and turned into its `error`.
struct Malformed {
    std::string what;
};

// A bounds-checked view of the file's bytes. Offsets are absolute in the file.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    std::size_t Size() const { return size; }

    // Throws Malformed unless [offset, offset + length) lies inside the file.
    void Need(std::size_t offset, std::size_t length, const char* field) const {
        if (offset > size || length > size - offset) {
            throw Malformed{std::string(field) + " at byte " + std::to_string(offset) +
                            " runs past the end of the file (" + std::to_string(size) + " bytes)"};
        }
    }
    std::uint8_t U8(std::size_t offset, const char* field) const {
        Need(offset, 1, field);
        return data[offset];
    }
    std::uint16_t U16(std::size_t offset, const char* field) const {
        Need(offset, 2, field);
        return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
    }
    std::uint32_t U32(std::size_t offset, const char* field) const {
        Need(offset, 4, field);
        return static_cast<std::uint32_t>(data[offset]) << 24 | static_cast<std::uint32_t>(data[offset + 1]) << 16 |
               static_cast<std::uint32_t>(data[offset + 2]) << 8 | data[offset + 3];
    }
    std::string Text(std::size_t offset, std::size_t length, const char* field) const {
        Need(offset, length, field);
        return std::string(reinterpret_cast<const char*>(data + offset), length);
    }
    // A block that starts with a 32-bit length of what follows it: returns the
    // offset one past its end, after checking that it fits.
    std::size_t Block32(std::size_t offset, const char* field) const {
        const std::uint32_t length = U32(offset, field);
        Need(offset + 4, length, field);
        return offset + 4 + length;
    }

private:
    const std::uint8_t* const data;
    const std::size_t size;
};

// The fixed header of every AVCHD navigation file: a four-letter type
// indicator and a four-digit version ("0100", "0200", "0300").
void CheckHeader(const Bytes& bytes, const char* typeIndicator) {
    if (bytes.Size() < 8) {
        throw Malformed{"the file is " + std::to_string(bytes.Size()) + " bytes long, too short for a header"};
    }
    const std::string type = bytes.Text(0, 4, "type indicator");
    if (type != typeIndicator) {
        throw Malformed{std::string("the type indicator is not \"") + typeIndicator + "\""};
    }
    const std::string version = bytes.Text(4, 4, "version");
    if (version != "0100" && version != "0200" && version != "0300") {
        throw Malformed{"version \"" + version + "\" is unknown"};
    }
}

// A start address from the header: zero (absent) or inside the file.
std::size_t Address(const Bytes& bytes, std::size_t offset, const char* field) {
    const std::uint32_t address = bytes.U32(offset, field);
    if (address != 0) {
        bytes.Need(address, 4, field);
    }
    return address;
}

bool IsDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// Two BCD digits, or -1 when a nibble is not a decimal digit.
int Bcd(std::uint8_t byte) {
    const int high = byte >> 4, low = byte & 0x0f;
    return high > 9 || low > 9 ? -1 : high * 10 + low;
}

// A 7-byte BCD date and time (YYYY MM DD hh mm ss) as ISO 8601 local time, or
// an empty string when it is unset or not a valid date.
std::string BcdDateTime(const Bytes& bytes, std::size_t offset) {
    int value[7];
    for (int i = 0; i < 7; ++i) {
        value[i] = Bcd(bytes.U8(offset + i, "record date and time"));
        if (value[i] < 0) {
            return "";
        }
    }
    const int year = value[0] * 100 + value[1];
    if (year < 1970 || value[2] < 1 || value[2] > 12 || value[3] < 1 || value[3] > 31 || value[4] > 23 ||
        value[5] > 59 || value[6] > 60) {
        return "";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, value[2], value[3], value[4], value[5],
                  value[6]);
    return text;
}

// PlayList(): the play items (sub-paths are skipped: AVCHD cards have none
// that matter for recordings).
std::vector<AvchdPlayItem> ParsePlayItems(const Bytes& bytes, std::size_t start) {
    const std::size_t end = bytes.Block32(start, "PlayList");
    const std::uint16_t count = bytes.U16(start + 6, "number of play items");
    std::vector<AvchdPlayItem> items;
    std::size_t offset = start + 10;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t length = bytes.U16(offset, "PlayItem length");
        const std::size_t itemEnd = offset + 2 + length;
        if (itemEnd > end) {
            throw Malformed{"play item " + std::to_string(i) + " runs past the end of the play list"};
        }
        if (length < 20) {
            throw Malformed{"play item " + std::to_string(i) + " is " + std::to_string(length) +
                            " bytes long, too short"};
        }
        AvchdPlayItem item;
        item.clip = bytes.Text(offset + 2, 5, "clip information file name");
        if (!IsDigits(item.clip)) {
            throw Malformed{"play item " + std::to_string(i) + " names no clip (\"" + item.clip + "\")"};
        }
        item.connection = bytes.U8(offset + 12, "connection condition") & 0x0f;
        item.inTime = bytes.U32(offset + 14, "IN time");
        item.outTime = bytes.U32(offset + 18, "OUT time");
        if (item.outTime < item.inTime) {
            throw Malformed{"play item " + std::to_string(i) + " ends before it starts"};
        }
        items.push_back(std::move(item));
        offset = itemEnd;
    }
    return items;
}

struct Mark {
    std::uint8_t type = 0;
    std::uint16_t playItem = 0;
};

// PlayListMark(): each mark's type and the play item it refers to.
std::vector<Mark> ParseMarks(const Bytes& bytes, std::size_t start) {
    const std::size_t end = bytes.Block32(start, "PlayListMark");
    const std::uint16_t count = bytes.U16(start + 4, "number of play list marks");
    if (start + 6 + std::size_t{count} * 14 > end) {
        throw Malformed{"the play list marks run past their block"};
    }
    std::vector<Mark> marks(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t offset = start + 6 + std::size_t{i} * 14;
        marks[i].type = bytes.U8(offset + 1, "mark type");
        marks[i].playItem = bytes.U16(offset + 2, "mark's play item");
    }
    return marks;
}

// The record date and time of each mark, from the AVCHD playlist extension
// ("PLEX") in ExtensionData(): its mark extension holds one 66-byte entry per
// play list mark, in the same order, with the time zone at byte 10 and the
// BCD date and time at bytes 11-17. Absent entries are empty strings.
std::vector<std::string> ParseMarkTimes(const Bytes& bytes, std::size_t start) {
    std::vector<std::string> times;
    const std::size_t end = bytes.Block32(start, "ExtensionData");
    if (end - start < 16) {
        return times;
    }
    const std::uint32_t dataBlock = bytes.U32(start + 4, "data block start address");
    const std::uint8_t entries = bytes.U8(start + 11, "number of extension data entries");
    // Addresses relative to the block's start; the entries' first, then the
    // data block's (where some writers put their only entry).
    std::vector<std::uint32_t> candidates;
    for (std::uint8_t i = 0; i < entries; ++i) {
        const std::size_t entry = start + 12 + std::size_t{i} * 12;
        candidates.push_back(bytes.U32(entry + 4, "extension data start address"));
    }
    candidates.push_back(dataBlock);
    for (std::uint32_t relative : candidates) {
        if (relative > end - start || end - start - relative < 16) {
            continue;
        }
        const std::size_t plex = start + relative;
        if (bytes.Text(plex, 4, "extension type") != "PLEX") {
            continue;
        }
        const std::uint32_t markRelative = bytes.U32(plex + 8, "mark extension start address");
        if (markRelative > end - plex) {
            throw Malformed{"the mark extension starts past the extension data"};
        }
        const std::size_t markExtension = plex + markRelative;
        const std::size_t markEnd = bytes.Block32(markExtension, "mark extension");
        if (markEnd > end) {
            throw Malformed{"the mark extension runs past the extension data"};
        }
        const std::uint16_t count = bytes.U16(markExtension + 4, "number of mark extensions");
        if (markExtension + 6 + std::size_t{count} * 66 > markEnd) {
            throw Malformed{"the mark extensions run past their block"};
        }
        for (std::uint16_t i = 0; i < count; ++i) {
            times.push_back(BcdDateTime(bytes, markExtension + 6 + std::size_t{i} * 66 + 11));
        }
        break;
    }
    return times;
}

}  // namespace

AvchdParsed<AvchdPlaylist> ParseAvchdPlaylist(const std::uint8_t* data, std::size_t size) {
    AvchdParsed<AvchdPlaylist> result;
    try {
        const Bytes bytes(data, size);
        CheckHeader(bytes, "MPLS");
        const std::size_t playList = Address(bytes, 8, "PlayList start address");
        const std::size_t marks = Address(bytes, 12, "PlayListMark start address");
        const std::size_t extension = Address(bytes, 16, "ExtensionData start address");
        if (playList == 0) {
            throw Malformed{"the file has no play list"};
        }
        result.value.items = ParsePlayItems(bytes, playList);
        std::vector<Mark> markList;
        std::vector<std::string> times;
        if (marks != 0) {
            markList = ParseMarks(bytes, marks);
        }
        if (extension != 0) {
            times = ParseMarkTimes(bytes, extension);
        }
        // An item's start time: that of the first entry mark (type 1) on it
        // that has one.
        for (std::size_t i = 0; i < markList.size() && i < times.size(); ++i) {
            if (markList[i].type != 1 || markList[i].playItem >= result.value.items.size() || times[i].empty()) {
                continue;
            }
            std::string& startTime = result.value.items[markList[i].playItem].startTime;
            if (startTime.empty()) {
                startTime = times[i];
            }
        }
        result.ok = true;
    } catch (const Malformed& malformed) {
        result.value = {};
        result.error = malformed.what;
    }
    return result;
}

AvchdParsed<AvchdClipInfo> ParseAvchdClipInfo(const std::uint8_t* data, std::size_t size) {
    AvchdParsed<AvchdClipInfo> result;
    try {
        const Bytes bytes(data, size);
        CheckHeader(bytes, "HDMV");
        const std::size_t sequenceInfo = Address(bytes, 8, "SequenceInfo start address");
        for (std::size_t field = 12; field <= 24; field += 4) {
            Address(bytes, field, "start address");
        }
        // ClipInfo() follows the 40-byte header.
        const std::size_t clipInfoEnd = bytes.Block32(40, "ClipInfo");
        if (clipInfoEnd < 40 + 20) {
            throw Malformed{"ClipInfo is too short"};
        }
        result.value.sourcePackets = bytes.U32(40 + 16, "number of source packets");
        if (sequenceInfo == 0) {
            throw Malformed{"the file has no sequence information"};
        }
        const std::size_t sequenceEnd = bytes.Block32(sequenceInfo, "SequenceInfo");
        const std::uint8_t atcSequences = bytes.U8(sequenceInfo + 5, "number of ATC sequences");
        std::size_t offset = sequenceInfo + 6;
        for (std::uint8_t atc = 0; atc < atcSequences; ++atc) {
            if (offset + 6 > sequenceEnd) {
                throw Malformed{"the ATC sequences run past the sequence information"};
            }
            const std::uint8_t stcSequences = bytes.U8(offset + 4, "number of STC sequences");
            offset += 6;
            for (std::uint8_t stc = 0; stc < stcSequences; ++stc) {
                if (offset + 14 > sequenceEnd) {
                    throw Malformed{"the STC sequences run past the sequence information"};
                }
                const std::uint32_t begin = bytes.U32(offset + 6, "presentation start time");
                const std::uint32_t end = bytes.U32(offset + 10, "presentation end time");
                if (end > begin) {
                    result.value.durationTicks += end - begin;
                }
                offset += 14;
            }
        }
        result.ok = true;
    } catch (const Malformed& malformed) {
        result.value = {};
        result.error = malformed.what;
    }
    return result;
}

std::string CheckAvchdHeader(const std::uint8_t* data, std::size_t size, const char* typeIndicator) {
    try {
        const Bytes bytes(data, size);
        CheckHeader(bytes, typeIndicator);
        if (std::strcmp(typeIndicator, "INDX") == 0) {
            // Indexes(): first playback, top menu and the titles.
            const std::size_t indexes = Address(bytes, 8, "Indexes start address");
            bytes.Block32(40, "AppInfoBDMV");
            bytes.Block32(indexes, "Indexes");
        } else if (std::strcmp(typeIndicator, "MOBJ") == 0) {
            bytes.Block32(40, "MovieObjects");
        }
        return "";
    } catch (const Malformed& malformed) {
        return malformed.what;
    }
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
