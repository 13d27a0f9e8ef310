// Copies a card's recordings into a destination folder, one complete,
// verified file per recording, resumably.
#include "camcorder/ImportEngine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "support/FileIo.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace fs = std::filesystem;

namespace {

// Joins the clips of each chosen recording into one .MTS file in the destination, through a
// temporary file that gets its final name only once it is complete. RunImport makes one Importer
// per run; Run selects the items, takes the folder's lock, measures them, then compares or copies
// them one by one. The items share the progress, the block buffers and lastHash, so they cannot be
// handled in parallel. With verification on, the card's hash passes through lastHash into the
// checksum list, which is rewritten after each finished item.
constexpr char kTempPrefix[] = ".grabix-import-";
constexpr char kTempSuffix[] = ".part";
// The '.' after "import" keeps this file out of IsOurTemporary, whose prefix has a '-' there, so
// RemoveStaleTemporaries leaves the lock in place.
constexpr char kLockName[] = ".grabix-import.lock";
constexpr char kExtension[] = ".MTS";

// Blanks around an id are trimmed and empty parts dropped: "00001, ,00003" gives two ids. Text
// with nothing but commas and blanks gives an empty list, which Select takes as all recordings.
std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> ids;
    std::string current;
    std::istringstream parts(text);
    while (std::getline(parts, current, ',')) {
        const auto first = current.find_first_not_of(" \t");
        const auto last = current.find_last_not_of(" \t");
        if (first == std::string::npos) continue;
        ids.push_back(current.substr(first, last - first + 1));
    }
    return ids;
}

// Letters, digits, '-' and '_' stay; anything else becomes '_'.
std::string PlainName(const std::string& text) {
    std::string name;
    for (char c : text) {
        // The cast matters: isalnum is undefined for a negative char, which bytes above 0x7f are
        // where char is signed.
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name.empty() ? "recording" : name;
}

// "2024-05-01T12:30:00+02:00" -> "2024-05-01_12-30-00"; empty when the text
// does not start with a date and a time.
std::string DateName(const std::string& startTime) {
    // In the pattern 'd' stands for a digit and other characters for themselves, except that a
    // space may replace the 'T'. Text after the 19 characters, such as fractions or a time zone,
    // is ignored.
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd";
    const std::size_t length = sizeof pattern - 1;
    if (startTime.size() < length) return "";
    for (std::size_t i = 0; i < length; ++i) {
        const char c = startTime[i];
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c))
                              : !(c == pattern[i] || (pattern[i] == 'T' && c == ' '))) {
            return "";
        }
    }
    std::string name = startTime.substr(0, length);
    // Positions 10, 13 and 16 hold the 'T' and the two colons; Windows allows no colon in a file
    // name.
    name[10] = '_';
    name[13] = '-';
    name[16] = '-';
    return name;
}

std::string Quote(const fs::path& path) { return "'" + path.u8string() + "'"; }

// The name must be longer than prefix and suffix together, so that the two cannot overlap and
// something stands between them.
bool IsOurTemporary(const std::string& name) {
    const std::size_t prefix = sizeof kTempPrefix - 1;
    const std::size_t suffix = sizeof kTempSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kTempPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kTempSuffix) == 0;
}

// The temporary lies in the destination itself, so the later rename stays within one file system
// and needs no second copy. "a.MTS" gives ".grabix-import-a.MTS.part", which IsOurTemporary
// recognises if a run dies before removing it.
fs::path TemporaryFor(const fs::path& destination, const std::string& name) {
    return destination / (kTempPrefix + name + kTempSuffix);
}

// Starts with a space because ReadError appends it to a finished sentence.
const char* kCardHint =
    " The card may have been removed or be damaged: insert it again and run the import again; "
    "recordings already imported are kept.";

// Writes `text` to destination/name through a synced temporary file.
bool WriteFileAtomically(const fs::path& destination, const std::string& name, const std::string& text,
                         std::string& error) {
    const fs::path temporary = TemporaryFor(destination, name);
    const fs::path target = destination / name;
    std::error_code code;
    fs::remove(temporary, code);
    FileIo::File file = FileIo::CreateForWriting(temporary, code);
    // The chain ends at the first failure, so `code` still holds the reason when the message is
    // built. The sync comes before the rename: otherwise a power cut could leave the final name on
    // a file whose data never reached the disk.
    bool written = file.IsOpen() && FileIo::Write(file, text.data(), text.size(), code) && FileIo::Sync(file, code);
    file.Close();
    if (written) written = FileIo::Rename(temporary, target, code) && FileIo::SyncDirectory(destination, code);
    if (!written) {
        error = "writing " + Quote(target) + " failed: " + FileIo::Describe(code) + ".";
        // A separate code, so that the cleanup cannot disturb the error being reported.
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return written;
}

// Imported and Skipped both count as finished and let the run go on; Stopped and Failed end it.
enum class Result { Imported, Skipped, Stopped, Failed };

class Importer {
public:
    // The request and the control are kept by reference and must outlive the importer.
    Importer(const ImportRequest& request, ImportControl& control)
        : request(request), control(control), destination(request.destination) {}

    ImportOutcome Run();

private:
    struct Item {
        // Points into request.recordings, which must not change during the run.
        const Recording* recording;
        std::string name;
        std::vector<std::uint64_t> clipSizes;
        std::uint64_t bytes = 0;
        // Set by Measure. It decides whether CheckSpace counts the item and whether ImportItem may
        // skip it; equal size alone is enough only when verification is off.
        bool sameSizeThere = false;
    };

    bool Select(std::string& error);
    bool Measure(std::string& error);
    bool CheckSpace(std::string& error);
    void RemoveStaleTemporaries();
    void LoadChecksums();
    Result ImportItem(const Item& item, std::string& error);
    // Compares the file already there with the card: 1 same, 0 different
    // (copy it again), -1 stopped or failed (`result`, `error` set).
    int CompareExisting(const Item& item, Result& result, std::string& error);
    Result Copy(const Item& item, std::string& error);
    bool ReadBack(const fs::path& path, std::uint64_t expected, const Item& item, std::string& error);
    void Report(const std::string& current);
    std::string ReadError(const Item& item, std::size_t clip, const std::error_code& code) const;
    std::string Summary(const ImportOutcome& outcome) const;

    const ImportRequest& request;
    ImportControl& control;
    const fs::path destination;
    bool verifying() const { return request.options.verify != VerifyMode::None; }
    // Gives Xxh3 for VerifyMode::None as well, so callers ask verifying() first.
    ChecksumKind kind() const {
        return request.options.verify == VerifyMode::Sha256 ? ChecksumKind::Sha256 : ChecksumKind::Xxh3;
    }

    std::vector<Item> items;
    std::uint64_t bytesDoneBefore = 0;  // progress of the items finished
    SessionProgress progress;
    // The whole list to be written, including entries of earlier runs whose files are still there.
    ChecksumMap checksums;
    std::string lastHash;  // the card's checksum of the item just finished
    std::vector<unsigned char> block;
    std::vector<unsigned char> otherBlock;
};

bool Importer::Select(std::string& error) {
    // Names are planned over all recordings of the card, not just the chosen ones. Whether a name
    // needs its id suffix then does not depend on the selection, and a later run with another
    // selection finds the files of this one.
    const std::map<std::string, std::string> names = PlanFileNames(request.recordings, request.options.naming);
    // A set, so an id given twice is imported once. The items below follow the card's order, not
    // the order of the option.
    std::set<std::string> wanted(request.options.recordings.begin(), request.options.recordings.end());
    for (const std::string& id : wanted) {
        // One unknown id refuses the whole import before anything is written to the destination.
        const bool known = std::any_of(request.recordings.begin(), request.recordings.end(),
                                       [&id](const Recording& recording) { return recording.id == id; });
        if (!known) {
            std::string ids;
            for (const Recording& recording : request.recordings) ids += (ids.empty() ? "" : ", ") + recording.id;
            error = "recording '" + id + "' is not on the card " + Quote(request.volume) + "; it holds " +
                    (ids.empty() ? std::string("no recordings") : ids) + ".";
            return false;
        }
    }
    for (const Recording& recording : request.recordings) {
        if (!wanted.empty() && wanted.count(recording.id) == 0) continue;
        Item item;
        item.recording = &recording;
        item.name = names.at(recording.id);
        items.push_back(std::move(item));
    }
    return true;
}

// Adds up the clip sizes of each item and the total for the progress. A clip that cannot be
// measured fails the run here, before any copying starts.
bool Importer::Measure(std::string& error) {
    for (Item& item : items) {
        for (std::size_t clip = 0; clip < item.recording->files.size(); ++clip) {
            std::error_code code;
            const fs::path file = request.volume / item.recording->files[clip];
            std::uint64_t size = 0;
            // A missing clip makes exists return false with `code` clear, so file_size runs next
            // and supplies the error. Something present that is not a regular file has no usable
            // size and gets its own error.
            if (fs::exists(file, code) && !fs::is_regular_file(file, code)) {
                code = FileIo::NotARegularFile();
            } else if (!code) {
                size = fs::file_size(file, code);
            }
            if (code) {
                error = ReadError(item, clip, code);
                return false;
            }
            item.clipSizes.push_back(size);
            item.bytes += size;
        }
        std::error_code code;
        const fs::path there = destination / item.name;
        // Evaluated left to right, so the last test covers both calls; a failed file_size also
        // returns the largest value rather than a real size. With any error the item counts as not
        // there and is copied.
        item.sameSizeThere = fs::is_regular_file(there, code) && fs::file_size(there, code) == item.bytes && !code;
        progress.bytesTotal += item.bytes;
    }
    progress.itemsTotal = items.size();
    return true;
}

bool Importer::CheckSpace(std::string& error) {
    std::uint64_t needed = 0;
    for (const Item& item : items) {
        // Items of the same size are expected to be skipped. A file of another size saves nothing,
        // because it stays in place until the new copy is renamed over it. With items of 4 and 2
        // GiB and the first one there, 2 GiB are needed.
        if (!item.sameSizeThere) needed += item.bytes;
    }
    // With nothing to copy, a full destination or one that cannot report its free space does not
    // matter.
    if (needed == 0) return true;
    std::error_code code;
    const std::uint64_t free = FileIo::FreeSpace(destination, code);
    if (code) {
        error = "cannot read the free space of " + Quote(destination) + ": " + FileIo::Describe(code) + ".";
        return false;
    }
    if (needed > free) {
        error = "not enough space in " + Quote(destination) + ": the recordings to import need " + FormatBytes(needed) +
                " (" + std::to_string(needed) + " bytes) and it has " + FormatBytes(free) +
                " free. Free some space, choose another destination, or import fewer recordings "
                "(option recordings).";
        return false;
    }
    return true;
}

// Removes what a killed run left behind. Call it with the lock held, or it would delete the file
// another import is writing, and before CheckSpace, so that the space it frees is counted.
// Failures are ignored: a leftover does not stop the import.
void Importer::RemoveStaleTemporaries() {
    std::error_code code;
    for (fs::directory_iterator entry(destination, code), end; !code && entry != end; entry.increment(code)) {
        if (!IsOurTemporary(entry->path().filename().u8string())) continue;
        std::error_code ignored;
        fs::remove(entry->path(), ignored);
    }
}

// Fills `checksums` from the list of an earlier run, so that rewriting the list keeps its entries.
// A missing or unreadable list leaves the map empty.
void Importer::LoadChecksums() {
    // Through FileIo, which opens nothing but a regular file: a FIFO of that
    // name would block the import for good. The list is rewritten anyway.
    std::error_code code;
    FileIo::File list = FileIo::OpenForReading(destination / ChecksumListName(kind()), code);
    if (!list.IsOpen()) return;
    constexpr std::size_t kPiece = 64 * 1024;
    std::string text;
    for (;;) {
        const std::size_t done = text.size();
        text.resize(done + kPiece);
        const std::size_t count = FileIo::Read(list, &text[done], kPiece, code);
        text.resize(done + count);
        if (code) return;
        // A short read marks the end. A list of 100 KiB takes one full piece of 65536 bytes and
        // one of 36864.
        if (count < kPiece) break;
    }
    for (auto& [name, hex] : ParseChecksumList(text, kind())) {
        std::error_code code;
        // Entries whose file is gone are dropped; otherwise the checking tools would report them
        // as missing.
        if (fs::is_regular_file(destination / name, code)) checksums.emplace(name, std::move(hex));
    }
}

void Importer::Report(const std::string& current) {
    progress.currentItem = current;
    control.OnProgress(progress);
}

std::string Importer::ReadError(const Item& item, std::size_t clip, const std::error_code& code) const {
    // `clip` counts from 0, the message from 1.
    return "reading " + Quote(request.volume / item.recording->files[clip]) + " (clip " + std::to_string(clip + 1) +
           " of " + std::to_string(item.recording->files.size()) + " of recording " + item.recording->id +
           ") failed: " + FileIo::Describe(code) + "." + kCardHint;
}

// Reads the existing file alongside the card's clips, which it should hold end to end, and hashes
// the card's bytes on the way. A card error fails the import, while trouble with the existing file
// only returns 0, since a fresh copy replaces it. lastHash is set only when the two are the same.
int Importer::CompareExisting(const Item& item, Result& result, std::string& error) {
    std::error_code code;
    FileIo::File there = FileIo::OpenForReading(destination / item.name, code);
    if (!there.IsOpen()) return 0;
    std::unique_ptr<Hasher> hasher(new Hasher(kind()));
    for (std::size_t clip = 0; clip < item.recording->files.size(); ++clip) {
        FileIo::File source = FileIo::OpenForReading(request.volume / item.recording->files[clip], code);
        if (!source.IsOpen()) {
            error = ReadError(item, clip, code);
            result = Result::Failed;
            return -1;
        }
        for (;;) {
            if (control.IsStopRequested()) {
                result = Result::Stopped;
                return -1;
            }
            const std::size_t count = FileIo::Read(source, block.data(), block.size(), code);
            if (code) {
                error = ReadError(item, clip, code);
                result = Result::Failed;
                return -1;
            }
            if (count == 0) break;
            // Asks for just as many bytes as the card gave, so both sides stay in step across clip
            // boundaries, where the card's block may be short.
            const std::size_t theirs = FileIo::Read(there, otherBlock.data(), count, code);
            if (code || theirs != count || std::memcmp(block.data(), otherBlock.data(), count) != 0) return 0;
            hasher->Update(block.data(), count);
            progress.bytesDone += count;
            Report(item.recording->id);
        }
    }
    // The file there must end where the card's recording ends.
    if (FileIo::Read(there, otherBlock.data(), 1, code) != 0 || code) return 0;
    lastHash = hasher->FinishHex();
    return 1;
}

// Hashes the finished temporary and compares its length and hash with what was read from the card.
// `expected` is the count of bytes written, not the size measured earlier. It reuses `block`, so
// the caller must be done with that buffer.
bool Importer::ReadBack(const fs::path& path, std::uint64_t expected, const Item& item, std::string& error) {
    std::error_code code;
    FileIo::File copy = FileIo::OpenForReading(path, code);
    std::uint64_t total = 0;
    Hasher hasher(kind());
    // If the file could not be opened the loop is passed over, and `code` leads to the error
    // below.
    while (copy.IsOpen()) {
        if (control.IsStopRequested()) return true;  // the caller sees the stop next
        const std::size_t count = FileIo::Read(copy, block.data(), block.size(), code);
        if (code || count == 0) break;
        hasher.Update(block.data(), count);
        total += count;
    }
    if (code) {
        error = "reading back the copy of recording " + item.recording->id + " (" + Quote(path) +
                ") to verify it failed: " + FileIo::Describe(code) +
                ". Check the destination's disk and run the "
                "import again.";
        return false;
    }
    const std::string hex = hasher.FinishHex();
    if (total != expected || hex != lastHash) {
        error = "verification failed: the copy of recording " + item.recording->id + " read back from " +
                Quote(destination) + " differs from the card (" + std::to_string(total) + " bytes, " + ToText(kind()) +
                " " + hex + "; the card gave " + std::to_string(expected) + " bytes, " + lastHash +
                "). The copy was removed. The destination's disk or its connection may be faulty: check it or "
                "choose another destination, and run the import again.";
        return false;
    }
    return true;
}

// Writes the clips to a temporary, syncs it, reads it back when verifying, and only then renames
// it. An older file under the final name stays untouched until that rename, so a stop or failure
// before it loses nothing.
Result Importer::Copy(const Item& item, std::string& error) {
    const fs::path temporary = TemporaryFor(destination, item.name);
    const fs::path target = destination / item.name;
    std::error_code code;
    // Clears a leftover of the same name; if that fails, the creation below reports the problem.
    fs::remove(temporary, code);
    FileIo::File output = FileIo::CreateForWriting(temporary, code);
    if (!output.IsOpen()) {
        error = "cannot create " + Quote(temporary) + ": " + FileIo::Describe(code) +
                ". Check that the destination is writable.";
        return Result::Failed;
    }
    // From here on every way out removes the temporary file.
    struct Cleanup {
        // Holds references, so it must be declared after both objects: it is then destroyed first.
        // The file is closed before the removal because Windows may refuse to delete an open one.
        const fs::path& path;
        FileIo::File& file;
        bool armed = true;
        ~Cleanup() {
            if (!armed) return;
            file.Close();
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } cleanup{temporary, output};

    std::unique_ptr<Hasher> hasher;
    if (verifying()) hasher.reset(new Hasher(kind()));
    std::uint64_t written = 0;
    // Captures by reference, so `written` has its value at the moment of the failure. A full disk
    // gets its own advice; the final sync uses this too, since some file systems report lack of
    // space only then.
    const auto writeFailed = [&](const std::error_code& writeError) {
        if (writeError == std::errc::no_space_on_device || writeError == std::errc::file_too_large) {
            error = "the destination " + Quote(destination) + " is full (" + FileIo::Describe(writeError) +
                    ") while writing recording " + item.recording->id + " (" + std::to_string(written) + " of " +
                    std::to_string(item.bytes) +
                    " bytes); its partial copy was removed. Free some space and "
                    "run the import again: recordings already imported are kept.";
        } else {
            error = "writing " + Quote(temporary) + " (recording " + item.recording->id +
                    ") failed: " + FileIo::Describe(writeError) + "; its partial copy was removed.";
        }
        return Result::Failed;
    };
    for (std::size_t clip = 0; clip < item.recording->files.size(); ++clip) {
        FileIo::File source = FileIo::OpenForReading(request.volume / item.recording->files[clip], code);
        if (!source.IsOpen()) {
            error = ReadError(item, clip, code);
            return Result::Failed;
        }
        for (;;) {
            // Asked once per block, so a stop takes effect after one block at most and the cleanup
            // removes the partial file.
            if (control.IsStopRequested()) return Result::Stopped;
            const std::size_t count = FileIo::Read(source, block.data(), block.size(), code);
            if (code) {
                error = ReadError(item, clip, code);
                return Result::Failed;
            }
            if (count == 0) break;
            // The hash is taken from the bytes as read from the card, before they are written, so
            // the read-back has something independent of the destination to compare with.
            if (hasher) hasher->Update(block.data(), count);
            if (!FileIo::Write(output, block.data(), count, code)) return writeFailed(code);
            // The disk works while the next block is read; the final Sync waits less.
            FileIo::StartWriteBack(output, written, count);
            // Must follow StartWriteBack, which takes the old value as the offset of this block:
            // after two blocks of 100 bytes the third starts at 200.
            written += count;
            progress.bytesDone += count;
            Report(item.recording->id);
        }
    }
    if (!FileIo::Sync(output, code)) return writeFailed(code);
    if (hasher) {
        lastHash = hasher->FinishHex();
        // Comes after the sync and before the read-back, so that the check can reach the disk's
        // data instead of the pages just written to memory.
        FileIo::DropCache(output);
        if (!ReadBack(temporary, written, item, error)) return Result::Failed;
        // ReadBack also returns true when it was stopped halfway with nothing compared. Asking
        // again here keeps such an unverified copy from being renamed.
        if (control.IsStopRequested()) return Result::Stopped;
    }
    output.Close();
    if (!FileIo::Rename(temporary, target, code)) {
        error = "renaming " + Quote(temporary) + " to " + Quote(target) + " failed: " + FileIo::Describe(code) + ".";
        return Result::Failed;
    }
    // The temporary name no longer exists and the copy is now the final file. If the folder sync
    // below fails, the item fails but the file stays, and the next run finds it by its size.
    cleanup.armed = false;
    if (!FileIo::SyncDirectory(destination, code)) {
        error = "syncing the folder " + Quote(destination) + " after writing " + item.name +
                " failed: " + FileIo::Describe(code) + ".";
        return Result::Failed;
    }
    return Result::Imported;
}

// Decides between skipping and copying. Without verification equal size is enough to skip; with it
// the contents must match as well. When verifying, both Imported and Skipped leave the card's hash
// in lastHash for Run to record.
Result Importer::ImportItem(const Item& item, std::string& error) {
    lastHash.clear();
    if (item.sameSizeThere) {
        if (!verifying()) {
            progress.bytesDone += item.bytes;
            return Result::Skipped;
        }
        Result result = Result::Failed;
        const int same = CompareExisting(item, result, error);
        if (same < 0) return result;
        if (same > 0) return Result::Skipped;
        // Different bytes: copy it again, from the start of the recording.
        progress.bytesDone = bytesDoneBefore;
        Report(item.recording->id);
    }
    return Copy(item, error);
}

std::string Importer::Summary(const ImportOutcome& outcome) const {
    // Adds up the selected items, skipped ones included, so it can exceed what this run copied.
    std::uint64_t bytes = 0;
    for (const Item& item : items) bytes += item.bytes;
    std::string text = "Imported " + std::to_string(outcome.imported) + " of " + std::to_string(items.size()) +
                       " recordings (" + FormatBytes(bytes) + " selected) into " + Quote(destination);
    if (outcome.skipped != 0) text += "; " + std::to_string(outcome.skipped) + " already there";
    text += ".";
    if (verifying()) {
        text += " Every copy was read back and matches the card (" + std::string(ToText(kind())) + "); checksums in " +
                ChecksumListName(kind()) + ".";
    } else {
        text += " Not verified (verify=none).";
    }
    return text;
}

// The order matters: the selection is checked before the folder is touched, the lock is taken
// before leftovers are removed, and sizes and space are known before the first copy. The early
// returns leave the state of a new ImportOutcome and set only the description.
ImportOutcome Importer::Run() {
    ImportOutcome outcome;
    std::string error;
    std::error_code code;
    if (!fs::is_directory(destination, code)) {
        outcome.description = "the destination " + Quote(destination) + " is not a folder" +
                              (code ? " (" + FileIo::Describe(code) + ")" : std::string()) +
                              ". Create it or choose another.";
        return outcome;
    }
    if (!Select(error)) {
        outcome.description = error;
        return outcome;
    }
    // Kept in a local variable so that it lives until Run returns and covers the rewriting of the
    // list too.
    FileIo::File lock = FileIo::LockExclusive(destination / kLockName, code);
    if (!lock.IsOpen()) {
        // This code means that someone else holds the lock, unlike the codes below, which say that
        // the file system cannot lock at all.
        if (code == std::errc::resource_unavailable_try_again) {
            outcome.description = "another import is writing to " + Quote(destination) +
                                  "; wait for it to end or choose another destination.";
            return outcome;
        }
        if (code != std::errc::operation_not_supported && code != std::errc::no_lock_available &&
            code != std::errc::function_not_supported) {
            outcome.description = "cannot write to " + Quote(destination) + ": " + FileIo::Describe(code) +
                                  " (creating " + kLockName + "). Check that it is writable.";
            return outcome;
        }
        // A file system without locks: go on unguarded.
    }
    RemoveStaleTemporaries();
    if (!Measure(error) || !CheckSpace(error)) {
        outcome.description = error;
        return outcome;
    }
    if (verifying()) LoadChecksums();
    block.resize(kBlockSize);
    // The second buffer serves CompareExisting, which runs only when verifying.
    if (verifying()) otherBlock.resize(kBlockSize);

    Report("");
    for (const Item& item : items) {
        bytesDoneBefore = progress.bytesDone;
        const Result result = ImportItem(item, error);
        if (result == Result::Failed) {
            outcome.state = SessionState::Failed;
            outcome.description = error;
            break;
        }
        if (result == Result::Stopped) {
            outcome.state = SessionState::Stopped;
            outcome.description = "Stopped after " + std::to_string(progress.itemsDone) + " of " +
                                  std::to_string(items.size()) + " recordings (" + std::to_string(outcome.imported) +
                                  " imported by this run); no partial file was left and finished recordings are "
                                  "kept. Run the import again to finish it.";
            break;
        }
        ++(result == Result::Imported ? outcome.imported : outcome.skipped);
        // Set from the measured size, so that skipped items count in full and the total is reached
        // even if a clip gave another number of bytes than was measured.
        progress.bytesDone = bytesDoneBefore + item.bytes;
        ++progress.itemsDone;
        if (verifying()) {
            // Skipped items are recorded too, which fills in a list that was missing or
            // incomplete.
            checksums[item.name] = lastHash;
            // Written after each item rather than once at the end, so that a later stop or failure
            // leaves a list covering the recordings finished so far.
            if (!WriteFileAtomically(destination, ChecksumListName(kind()), FormatChecksumList(checksums, kind()),
                                     error)) {
                outcome.state = SessionState::Failed;
                outcome.description = error + " Recording " + item.recording->id + " was imported as " + item.name +
                                      "; run the import again to write the list.";
                break;
            }
        }
        Report(item.recording->id);
    }
    // Every break above sets a description, so an empty one means that all items were finished.
    // That holds for an empty selection as well.
    if (outcome.description.empty()) {
        outcome.state = SessionState::Completed;
        outcome.description = Summary(outcome);
    }
    Report("");
    return outcome;
}

}  // namespace

// Starts from the defaults, so an option not given keeps its default. Keys and values must match
// exactly, in lower case. On false, `parsed` may already hold some of the options and should not
// be used.
bool ParseImportOptions(const std::map<std::string, std::string>& options, ImportOptions& parsed, std::string& error) {
    parsed = ImportOptions();
    for (const auto& [key, value] : options) {
        if (key == "verify") {
            if (value == "xxh3") {
                parsed.verify = VerifyMode::Xxh3;
            } else if (value == "sha256") {
                parsed.verify = VerifyMode::Sha256;
            } else if (value == "none") {
                parsed.verify = VerifyMode::None;
            } else {
                error = "unknown value '" + value + "' of option verify; use xxh3, sha256 or none.";
                return false;
            }
        } else if (key == "recordings") {
            parsed.recordings = SplitIds(value);
        } else if (key == "naming") {
            if (value == "date") {
                parsed.naming = NamingMode::Date;
            } else if (value == "id") {
                parsed.naming = NamingMode::Id;
            } else {
                error = "unknown value '" + value + "' of option naming; use date or id.";
                return false;
            }
        } else {
            error = "unknown option '" + key + "'; the import knows verify, recordings and naming.";
            return false;
        }
    }
    return true;
}

// Two passes, because a clash is known only after all names have been counted. Two recordings "1"
// and "2" that both start at 2024-05-01 12:30:00 become "2024-05-01_12-30-00_1.MTS" and
// "2024-05-01_12-30-00_2.MTS". Both get the suffix, so neither name depends on the order of the
// recordings.
std::map<std::string, std::string> PlanFileNames(const std::vector<Recording>& recordings, NamingMode naming) {
    std::map<std::string, std::string> bases;
    std::map<std::string, int> uses;
    for (const Recording& recording : recordings) {
        std::string base = naming == NamingMode::Date ? DateName(recording.startTime) : "";
        // Reached in id mode, and in date mode when the start time cannot be read.
        if (base.empty()) base = PlainName(recording.id);
        ++uses[base];
        bases[recording.id] = base;
    }
    std::map<std::string, std::string> names;
    for (const Recording& recording : recordings) {
        std::string base = bases[recording.id];
        if (uses[base] > 1) base += "_" + PlainName(recording.id);
        names[recording.id] = base + kExtension;
    }
    return names;
}

ImportOutcome RunImport(const ImportRequest& request, ImportControl& control) {
    Importer importer(request, control);
    return importer.Run();
}

std::string FormatBytes(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Stops at the last unit, so `unit` stays inside the table and larger values just grow: 1536
    // gives "1.5 KiB", 2048 TiB gives "2048.0 TiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
