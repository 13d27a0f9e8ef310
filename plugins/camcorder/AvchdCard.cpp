// Reads an AVCHD card: finds its files, parses them (with BACKUP fallback)
// and forms the recordings.
#include "camcorder/AvchdCard.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "camcorder/AvchdFormat.h"
#include "support/CaptureError.h"
#include "support/FileIo.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

namespace fs = std::filesystem;

// Navigation files are a few KiB; clip information of a long clip a few
// hundred. Anything larger is not one of them.
constexpr std::uintmax_t kMaxNavigationFileBytes = 16u << 20;

std::string Upper(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char matters: toupper has undefined behaviour for a negative value,
        // which a byte of a non-ASCII name would be where char is signed.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// One directory's entries by upper-cased name, so that names match whatever
// case the file system shows (FAT drivers differ).
class Folder {
public:
    // Lists `path`. A missing folder is empty; another failure leaves `error`
    // set and the folder empty.
    explicit Folder(const fs::path& path) : path(path) {
        std::error_code code;
        // The overloads that take `code` report a failure there instead of throwing. The loop
        // tests `code` before it compares iterators, so a failed open or a failed step ends the
        // listing.
        fs::directory_iterator it(path, code), end;
        for (; !code && it != end; it.increment(code)) {
            const std::string name = it->path().filename().u8string();
            // emplace keeps the entry already there, so of two names that differ only in case the
            // one listed first wins.
            entries.emplace(Upper(name), name);
        }
        // A missing folder is an ordinary case on a card, so it leaves `error` clear; callers that
        // must tell "unreadable" from "empty" look at `error`.
        if (code && code != std::errc::no_such_file_or_directory) {
            error = code;
        }
    }

    // The real name of the entry called `upperName` in any case.
    std::optional<std::string> Find(const std::string& upperName) const {
        const auto it = entries.find(upperName);
        if (it == entries.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    const fs::path path;
    std::map<std::string, std::string> entries;  // upper-cased name -> real name
    std::error_code error;
};

// A five-digit file number with one of `extensions`: "00001.MTS" -> "00001".
std::optional<std::string> FileNumber(const std::string& upperName, std::initializer_list<const char*> extensions) {
    // The first dot must stand at index 5. This also rejects a name without a dot (npos) and
    // guarantees the five characters that the loop below indexes.
    const std::size_t dot = upperName.find('.');
    if (dot != 5) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        if (upperName[i] < '0' || upperName[i] > '9') {
            return std::nullopt;
        }
    }
    // Everything after the first dot counts, so "00001.MTS.BAK" yields "MTS.BAK" and matches
    // nothing. For "00001." the position equals the length, which substr accepts and answers with
    // an empty string.
    const std::string extension = upperName.substr(6);
    for (const char* candidate : extensions) {
        if (extension == candidate) {
            return upperName.substr(0, 5);
        }
    }
    return std::nullopt;
}

struct FileBytes {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    // Worded as a predicate, because ReadWithBackup puts the file's path in front of it to form a
    // warning.
    std::string error;  // when not ok: "is missing", "cannot be read", ...
};

// Reads a whole file into memory. A failure comes back in the result rather than as an exception,
// so that the caller can go on to the BACKUP copy.
FileBytes ReadSmallFile(const fs::path& path) {
    FileBytes result;
    std::error_code code;
    FileIo::File file = FileIo::OpenForReading(path, code);
    if (!file.IsOpen()) {
        if (code == std::errc::no_such_file_or_directory) {
            result.error = "is missing";
        } else if (code == FileIo::NotARegularFile()) {
            result.error = "is not a regular file (a FIFO, device or socket) and was not opened";
        } else {
            result.error = "cannot be read (" + FileIo::Describe(code) + ")";
        }
        return result;
    }
    // In pieces up to one byte past the limit, so that a file that grows
    // meanwhile is still caught.
    constexpr std::size_t kPiece = 64 * 1024;
    for (;;) {
        const std::size_t done = result.bytes.size();
        // Grows the buffer by a full piece, reads straight into the new part, then trims it to the
        // bytes that arrived.
        result.bytes.resize(done + kPiece);
        const std::size_t count = FileIo::Read(file, result.bytes.data() + done, kPiece, code);
        result.bytes.resize(done + count);
        if (code) {
            result.error = "cannot be read (" + FileIo::Describe(code) + ")";
            result.bytes.clear();
            return result;
        }
        // The limit is 16 << 20 = 16777216 bytes, or 256 full pieces. A file of exactly that size
        // passes, since the 257th read adds nothing; one more byte makes the size exceed the
        // limit.
        if (result.bytes.size() > kMaxNavigationFileBytes) {
            result.error =
                "is more than " + std::to_string(kMaxNavigationFileBytes) + " bytes long, too large for its type";
            result.bytes.clear();
            return result;
        }
        // A short piece is taken as the end of the file. A file whose size is an exact multiple of
        // 64 KiB therefore takes one more read, which returns 0 bytes.
        if (count < kPiece) break;
    }
    result.ok = true;
    return result;
}

// Where the card's structure lies: the BDMV folder and its path relative to
// the volume, as the file system spells it.
struct Structure {
    fs::path bdmv;
    std::string relative;  // "PRIVATE/AVCHD/BDMV"
};

// Walks down from the volume one folder at a time, trying the PRIVATE/AVCHD/BDMV layout before
// AVCHD/BDMV. An unusable volume raises an error, while a readable one without the structure gives
// an empty optional, which Read reports in its own words.
std::optional<Structure> FindStructure(const fs::path& volume) {
    std::error_code code;
    if (!fs::is_directory(volume, code)) {
        RaiseCaptureError("The card's folder " + volume.u8string() + " " +
                          (code && code != std::errc::no_such_file_or_directory
                               ? "cannot be read: " + code.message()
                               : std::string("does not exist or is not a folder")) +
                          ". Give the card's volume root (its mount point).");
    }
    // Listed once up front so that an unreadable root is reported as such; the walk below would
    // otherwise take it for a card without the structure.
    const Folder root(volume);
    if (root.error) {
        RaiseCaptureError("Cannot list the card's folder " + volume.u8string() + ": " + root.error.message() +
                          ". Check that the card is still mounted and readable.");
    }
    for (const std::vector<const char*>& components :
         {std::vector<const char*>{"PRIVATE", "AVCHD", "BDMV"}, std::vector<const char*>{"AVCHD", "BDMV"}}) {
        fs::path path = volume;
        std::string relative;
        bool found = true;
        for (const char* component : components) {
            // Lists each level to learn the real spelling of the next folder, as a file system
            // that distinguishes case would not find "PRIVATE" under the name "Private".
            const Folder folder(path);
            std::optional<std::string> name = folder.Find(component);
            std::error_code code;
            if (!name || !fs::is_directory(path / *name, code)) {
                found = false;
                break;
            }
            path /= *name;
            relative += (relative.empty() ? "" : "/") + *name;
        }
        if (found) {
            return Structure{path, relative};
        }
    }
    return std::nullopt;
}

// Reads the card; one object per call.
class CardReader {
public:
    explicit CardReader(const fs::path& volume) : volume(volume) {}

    // The order of the steps matters. ListStreams fills `clips`, which the clip information and
    // playlist steps look up; ReadPlaylists fills `placed`, which AddOrphans needs to tell which
    // clips are left. Call it once per object, since the result is moved out at the end.
    AvchdCard Read() {
        const std::optional<Structure> found = FindStructure(volume);
        if (!found) {
            // The dereference of `found` below relies on this call not returning.
            RaiseCaptureError(
                "No AVCHD structure on " + volume.u8string() +
                ": it holds no PRIVATE/AVCHD/BDMV folder. Give the card's volume root (its mount point).");
        }
        structure = *found;
        // Held in an optional only because Subfolder takes its parent that way, which lets an
        // absent BACKUP folder pass through the same calls.
        const std::optional<Folder> bdmv(std::in_place, structure.bdmv);
        const std::optional<Folder> backup = Subfolder(bdmv, "BACKUP");
        ListStreams(*bdmv);
        // Only the warnings of these two checks count; no recording is built from either file.
        CheckNavigationFile(*bdmv, backup, {"INDEX.BDM", "INDEX.BDMV"}, "INDX");
        CheckNavigationFile(*bdmv, backup, {"MOVIEOBJ.BDM", "MOVIEOBJECT.BDMV"}, "MOBJ");
        ReadClipInfo(Subfolder(bdmv, "CLIPINF"), Subfolder(backup, "CLIPINF"));
        ReadPlaylists(Subfolder(bdmv, "PLAYLIST"), Subfolder(backup, "PLAYLIST"));
        AddOrphans();
        // Recordings of playlists come first and orphans after them, so they need sorting. Ids are
        // five digits each, so text order is number order.
        std::sort(card.recordings.begin(), card.recordings.end(),
                  [](const Recording& a, const Recording& b) { return a.id < b.id; });
        // `card` is a member, so a plain return would copy it.
        return std::move(card);
    }

private:
    struct Clip {
        std::string file;  // relative to the volume
        std::uintmax_t bytes = 0;
        // Stays empty when neither the primary file nor its BACKUP copy is sound; AddOrphans then
        // sets no duration.
        std::optional<AvchdClipInfo> info;
    };

    // Folder `name` of `parent`, or an empty optional.
    std::optional<fs::path> FindFolder(const Folder& parent, const char* name) const {
        const std::optional<std::string> real = parent.Find(name);
        std::error_code code;
        if (!real || !fs::is_directory(parent.path / *real, code)) {
            return std::nullopt;
        }
        return parent.path / *real;
    }

    // Compares the paths as text without touching the disk, so it also works for a missing file
    // named in a warning. Falls back to the full path when no relative one can be formed.
    std::string Relative(const fs::path& path) const {
        std::error_code code;
        const fs::path relative = path.lexically_relative(volume);
        return relative.empty() ? path.u8string() : relative.generic_u8string();
    }

    void Warn(std::string text) { card.warnings.push_back(std::move(text)); }

    // Fills `clips`, the set of clips that the later steps work on. A missing STREAM folder is
    // only a warning and leaves it empty, but one that exists and cannot be listed ends the
    // reading.
    void ListStreams(const Folder& bdmv) {
        const std::optional<fs::path> path = FindFolder(bdmv, "STREAM");
        if (!path) {
            Warn(structure.relative + "/STREAM is missing: the card holds no clips");
            return;
        }
        const Folder stream(*path);
        if (stream.error) {
            RaiseCaptureError("Cannot list the card's clips in " + path->u8string() + ": " + stream.error.message() +
                              ". Check that the card is still mounted and readable.");
        }
        for (const auto& entry : stream.entries) {
            const std::optional<std::string> number = FileNumber(entry.first, {"MTS", "M2TS"});
            // Entries come in name order, so with both "00001.M2TS" and "00001.MTS" present the
            // former is seen first and, once accepted, shuts out the latter.
            if (!number || clips.count(*number) != 0) {
                continue;
            }
            const fs::path file = *path / entry.second;
            std::error_code code;
            if (!fs::is_regular_file(file, code)) {
                // Special files get a warning; something else that is not a regular file, such as
                // a folder named like a clip, is skipped silently.
                if (fs::is_fifo(file, code) || fs::is_block_file(file, code) || fs::is_character_file(file, code) ||
                    fs::is_socket(file, code)) {
                    Warn(Relative(file) + " is not a regular file (a FIFO, device or socket); the clip is left out");
                }
                continue;
            }
            const std::uintmax_t bytes = fs::file_size(file, code);
            // On failure file_size returns the largest uintmax_t, which must not get into a
            // recording's total.
            if (code) {
                Warn(Relative(file) + " cannot be read (" + code.message() + "); the clip is left out");
                continue;
            }
            clips[*number] = Clip{Relative(file), bytes, std::nullopt};
        }
    }

    // The file called one of `names` (upper case) in `primary`, or else its
    // BACKUP copy in `copy`, parsed by `parse`: the first sound one, with a
    // warning when the primary is not. Empty, with a warning ending in
    // `consequence`, when neither is sound.
    template <typename Value, typename Parse>
    std::optional<Value> ReadWithBackup(const Folder& primary, const std::optional<Folder>& copy,
                                        const std::vector<std::string>& names, const char* consequence, Parse parse) {
        auto locate = [&](const Folder& folder) -> fs::path {
            for (const std::string& name : names) {
                if (const std::optional<std::string> real = folder.Find(name)) {
                    return folder.path / *real;
                }
            }
            // With none of the names present, the first one still gives a path: reading it fails
            // with "is missing", and the warning can name the expected file.
            return folder.path / names.front();
        };
        auto attempt = [&](const fs::path& path, std::string& problem) -> std::optional<Value> {
            const FileBytes bytes = ReadSmallFile(path);
            if (!bytes.ok) {
                problem = bytes.error;
                return std::nullopt;
            }
            AvchdParsed<Value> parsed = parse(bytes.bytes.data(), bytes.bytes.size());
            if (!parsed.ok) {
                problem = "is damaged (" + parsed.error + ")";
                return std::nullopt;
            }
            return std::move(parsed.value);
        };
        const fs::path first = locate(primary);
        std::string problem;
        if (std::optional<Value> value = attempt(first, problem)) {
            return value;
        }
        // Built before the second attempt, because that attempt overwrites `problem` with what is
        // wrong with the BACKUP copy.
        std::string warning = Relative(first) + " " + problem;
        if (copy) {
            const fs::path second = locate(*copy);
            if (std::optional<Value> value = attempt(second, problem)) {
                Warn(warning + "; read its BACKUP copy " + Relative(second));
                return value;
            }
            warning += ", and its BACKUP copy " + Relative(second) + " " + problem;
        } else {
            warning += ", and there is no BACKUP copy";
        }
        Warn(warning + "; " + consequence);
        return std::nullopt;
    }

    // The subfolder `name` of `parent` (which may be absent); absent when it
    // is missing.
    std::optional<Folder> Subfolder(const std::optional<Folder>& parent, const char* name) const {
        if (!parent) {
            return std::nullopt;
        }
        if (const std::optional<fs::path> path = FindFolder(*parent, name)) {
            return std::optional<Folder>(std::in_place, *path);
        }
        return std::nullopt;
    }

    void CheckNavigationFile(const Folder& bdmv, const std::optional<Folder>& copy, std::vector<std::string> names,
                             const char* type) {
        // An empty value type: ReadWithBackup needs something to return, but here only the
        // soundness of the file is of interest.
        struct Checked {};
        auto parse = [type](const std::uint8_t* data, std::size_t size) {
            AvchdParsed<Checked> parsed;
            parsed.error = CheckAvchdHeader(data, size, type);
            // CheckAvchdHeader returns an empty text for a sound file.
            parsed.ok = parsed.error.empty();
            return parsed;
        };
        ReadWithBackup<Checked>(bdmv, copy, names, "the recordings do not depend on it", parse);
    }

    void ReadClipInfo(const std::optional<Folder>& primary, const std::optional<Folder>& copy) {
        // Stands in for an absent CLIPINF folder, so that each lookup fails with a warning naming
        // the path where the file belongs, and the BACKUP copy is still tried.
        const Folder empty(structure.bdmv / "CLIPINF");
        for (auto& entry : clips) {
            entry.second.info = ReadWithBackup<AvchdClipInfo>(primary ? *primary : empty, copy,
                                                              {entry.first + ".CPI", entry.first + ".CLPI"},
                                                              "its clip's length is unknown", ParseAvchdClipInfo);
        }
    }

    void ReadPlaylists(const std::optional<Folder>& primaryFolder, const std::optional<Folder>& copy) {
        const Folder primary = primaryFolder ? *primaryFolder : Folder(structure.bdmv / "PLAYLIST");
        // Every playlist number in either folder, in order.
        std::set<std::string> numbers;
        // Both folders count, so a playlist that survives only in BACKUP is still read. The set
        // drops duplicates and gives number order, which decides which playlist claims a shared
        // clip.
        for (const Folder* folder : {&primary, copy ? &*copy : nullptr}) {
            if (folder == nullptr) {
                continue;
            }
            for (const auto& entry : folder->entries) {
                if (const std::optional<std::string> number = FileNumber(entry.first, {"MPL", "MPLS"})) {
                    numbers.insert(*number);
                }
            }
        }
        if (numbers.empty() && !clips.empty()) {
            Warn(structure.relative + "/PLAYLIST holds no playlist; every clip is listed as a recording of its own");
        }
        for (const std::string& number : numbers) {
            const std::optional<AvchdPlaylist> playlist =
                ReadWithBackup<AvchdPlaylist>(primary, copy, {number + ".MPL", number + ".MPLS"},
                                              "its clips are listed as recordings of their own", ParseAvchdPlaylist);
            if (playlist) {
                AddPlaylist(number, *playlist);
            }
        }
    }

    // Splits one playlist into runs. For example, items 00001 (condition 1), 00002 (condition 6)
    // and 00003 (condition 1) give recording 00001 with two files and recording 00003 with one.
    void AddPlaylist(const std::string& number, const AvchdPlaylist& playlist) {
        Recording* current = nullptr;
        std::uint64_t currentTicks = 0;
        auto finish = [&] {
            if (current != nullptr) {
                // At 45 ticks per millisecond, 450000 ticks become 10000 ms. The ticks are summed
                // first and divided once: two items of 89 ticks give 178 / 45 = 3 ms, where
                // rounding each down would give 2.
                current->durationMs = currentTicks / (kAvchdTicksPerSecond / 1000);
            }
            current = nullptr;
            currentTicks = 0;
        };
        for (const AvchdPlayItem& item : playlist.items) {
            const auto clip = clips.find(item.clip);
            if (clip == clips.end()) {
                Warn("Playlist " + number + " names clip " + item.clip +
                     ", whose stream file is missing; the clip is left out");
                // Closing the run here makes the next item start a new recording even if its
                // condition is seamless, since the material it continued from is absent.
                finish();
                continue;
            }
            // `placed` lasts across playlists, so this catches a clip repeated within one playlist
            // as well as one taken by an earlier playlist.
            if (placed.count(item.clip) != 0) {
                finish();
                continue;
            }
            placed.insert(item.clip);
            const bool seamless = item.connection == 5 || item.connection == 6;
            // The first item of a run opens a recording whatever its condition says; the condition
            // only decides whether a later item joins the open one.
            if (current == nullptr || !seamless) {
                finish();
                // emplace_back may move the vector's elements and invalidate `current`. That is
                // harmless because finish has already written the duration through the old
                // pointer, and a new one is taken next.
                card.recordings.emplace_back();
                current = &card.recordings.back();
                current->id = item.clip;
                current->startTime = item.startTime;
            }
            current->files.push_back(clip->second.file);
            current->bytes += clip->second.bytes;
            // Both times are unsigned; ParseAvchdPlaylist rejects an item whose OUT time lies
            // before its IN time, so the difference cannot wrap.
            currentTicks += item.outTime - item.inTime;
        }
        // The last run has no following item to close it, and without this call its duration would
        // not be set.
        finish();
    }

    // Must run after the playlists are read. It picks up clips whose playlist was damaged or
    // absent, so that no listed stream file drops out of the result.
    void AddOrphans() {
        for (const auto& entry : clips) {
            if (placed.count(entry.first) != 0) {
                continue;
            }
            Recording recording;
            recording.id = entry.first;
            recording.files.push_back(entry.second.file);
            recording.bytes = entry.second.bytes;
            if (entry.second.info) {
                recording.durationMs = entry.second.info->durationTicks / (kAvchdTicksPerSecond / 1000);
            }
            card.recordings.push_back(std::move(recording));
        }
    }

    const fs::path volume;
    // Set by Read before the other steps, which use it for paths and warnings.
    Structure structure;
    std::map<std::string, Clip> clips;  // by clip number
    std::set<std::string> placed;       // clips that a recording of a playlist holds
    AvchdCard card;
};

}  // namespace

// A fresh reader for each call keeps the working state local, so calls on several threads share
// none of it.
AvchdCard ReadAvchdCard(const std::filesystem::path& volume) { return CardReader(volume).Read(); }

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
