// make-avchd-card: writes an AVCHD card tree for tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "support/AvchdCardWriter.h"

namespace {

using namespace Vornet::Grabix::Testing;

// Turns the command line into a CardLayout and hands it to WriteAvchdCard. The options are all
// read first, with recordings and orphans kept as text, so their clips get the same size and
// length wherever --clip-bytes and --clip-ms stand. Wrong usage ends the process with status 2
// through Usage, while an exception during building or writing is printed and gives status 1.
const char kUsage[] =
    "usage: make-avchd-card [OPTIONS] VOLUME\n"
    "Writes an AVCHD card tree (PRIVATE/AVCHD/BDMV) under the directory VOLUME.\n"
    "  --recordings=SPEC   playlist 00000's recordings: comma-separated runs of clip\n"
    "                      numbers joined seamlessly with '+' (default \"1\"), e.g. 1+2,3\n"
    "  --orphans=N,...     clips that no playlist names\n"
    "  --clip-bytes=N      stream size of each clip, rounded up to 192-byte packets (default 12288)\n"
    "  --clip-ms=N         length of each clip in milliseconds (default 1000)\n"
    "  --start=TIME        record time (YYYY-MM-DDThh:mm:ss) of the first recording; the\n"
    "                      next ones start where their predecessor ended\n"
    "  --root=DIR          folder holding BDMV, relative to VOLUME (default PRIVATE/AVCHD)\n"
    "  --no-backup         write no BACKUP/ copies\n"
    "  --damage=PATH:KIND  damage the file PATH (relative to BDMV, e.g. PLAYLIST/00000.MPL);\n"
    "                      KIND is truncated, garbage or missing; may be repeated\n";

[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "make-avchd-card: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. Number
// then refuses the empty ones.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        // Without a further separator `end` is npos, and substr cuts the oversized count down to
        // the rest of the text.
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

unsigned long long Number(const std::string& text, const std::string& option) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // An empty text needs its own test, because strtoull then stops at the terminating zero just
    // as it does after a full number.
    if (text.empty() || *end != '\0') {
        Usage(option + " takes a number, not \"" + text + "\"");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::string recordings = "1", orphans, start, volume;
    unsigned long long clipBytes = 192 * 64, clipMs = 1000;
    CardLayout layout;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t equals = arg.find('=');
        // Without '=' the name is the whole argument and the value is empty, so "--recordings"
        // alone means no recordings, not the default "1".
        const std::string name = arg.substr(0, equals),
                          value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (name == "--recordings") {
            recordings = value;
        } else if (name == "--orphans") {
            orphans = value;
        } else if (name == "--clip-bytes") {
            clipBytes = Number(value, name);
        } else if (name == "--clip-ms") {
            clipMs = Number(value, name);
        } else if (name == "--start") {
            start = value;
        } else if (name == "--root") {
            layout.root = value;
        } else if (arg == "--no-backup") {
            layout.backup = false;
        } else if (name == "--damage") {
            // The last colon separates the kind, so the path may hold colons itself: "a:b:missing"
            // damages "a:b".
            const std::size_t colon = value.rfind(':');
            const std::string kind = colon == std::string::npos ? "" : value.substr(colon + 1);
            const std::string path = value.substr(0, colon);
            if (kind == "truncated") {
                layout.damage[path] = CardDamage::Truncated;
            } else if (kind == "garbage") {
                layout.damage[path] = CardDamage::Garbage;
            } else if (kind == "missing") {
                layout.damage[path] = CardDamage::Missing;
            } else {
                Usage("--damage takes PATH:truncated, PATH:garbage or PATH:missing, not \"" + value + "\"");
            }
        } else if (arg.rfind("--", 0) == 0) {
            Usage("unknown option " + arg);
        } else if (volume.empty()) {
            volume = arg;
        } else {
            Usage("one VOLUME only");
        }
    }
    if (volume.empty()) {
        Usage("VOLUME is missing");
    }
    if (clipMs * 45 > 0xffffffffull - kCardClipStartTicks) {
        Usage("--clip-ms is too large");
    }
    // A millisecond has 45 ticks: the default 1000 ms gives 45000, the divisor that turns
    // elapsedTicks back into seconds below.
    const std::uint32_t clipTicks = static_cast<std::uint32_t>(clipMs * 45);
    try {
        auto addClip = [&](const std::string& text) {
            CardClip clip;
            clip.number = static_cast<unsigned>(Number(text, "a clip"));
            clip.bytes = clipBytes;
            clip.durationTicks = clipTicks;
            layout.clips.push_back(clip);
            return clip.number;
        };
        CardPlaylist playlist;
        std::int64_t elapsedTicks = 0;
        // Split would turn an empty text into one empty clip number, which Number refuses; the
        // empty vector gives a playlist without items instead.
        for (const std::string& run : recordings.empty() ? std::vector<std::string>{} : Split(recordings, ',')) {
            bool first = true;
            for (const std::string& clip : Split(run, '+')) {
                CardPlayItem item;
                item.clip = addClip(clip);
                // The first clip of a run gets 1, a clip joined to its predecessor gets 5: "1+2,3"
                // yields 1, 5, 1.
                item.connection = first ? 1 : 5;
                if (first && !start.empty()) {
                    // Only a run's first clip carries a time. With "1+2,3" and 1000 ms clips, clip
                    // 3 starts 90000 / 45000 = 2 seconds after the first. The division drops
                    // fractions: after a single 1500 ms clip the next recording starts 1 second
                    // later.
                    item.startTime = AddSecondsToTime(start, elapsedTicks / 45000);
                }
                playlist.items.push_back(item);
                elapsedTicks += clipTicks;
                first = false;
            }
        }
        layout.playlists.push_back(playlist);
        for (const std::string& clip : orphans.empty() ? std::vector<std::string>{} : Split(orphans, ',')) {
            // The returned number is dropped: the clip joins layout.clips, but no play item refers
            // to it.
            addClip(clip);
        }
        std::filesystem::create_directories(volume);
        WriteAvchdCard(volume, layout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-avchd-card: %s\n", e.what());
        return 1;
    }
    return 0;
}
