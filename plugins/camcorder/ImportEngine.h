// Copies a card's recordings into a destination folder, one complete,
// verified file per recording, resumably.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "camcorder/Checksums.h"
#include "interfaces/Recording.h"
#include "interfaces/SessionProgress.h"
#include "interfaces/SessionState.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

enum class VerifyMode { Xxh3, Sha256, None };
enum class NamingMode { Date, Id };

// The import's options, as the session's initializer gives them:
//   verify      "xxh3" (default), "sha256" or "none": the checksum that proves
//               each copy, read back from the destination's disk, and the
//               list written beside the copies (none: no checksum, no list).
//   recordings  comma-separated recording ids; default (or empty) every one.
//   naming      "date" (default): files are named by their start time
//               (2024-05-01_12-30-00.MTS) where the card records it and by
//               their id otherwise; "id": always by id (00001.MTS).
struct ImportOptions {
    VerifyMode verify = VerifyMode::Xxh3;
    std::vector<std::string> recordings;
    NamingMode naming = NamingMode::Date;
};

// Reads `options`. Returns false with `error` describing the first unknown
// key or value (and what is accepted) and leaves `parsed` unspecified.
// Never throws but std::bad_alloc.
bool ParseImportOptions(const std::map<std::string, std::string>& options, ImportOptions& parsed, std::string& error);

// The file name each recording of the card gets, by recording id. Names are
// plain (letters, digits, '-', '_', '.MTS') and stable for the card: they
// depend on every recording of the card, not on the selection, so a run of
// some recordings and a later run of all agree. Two recordings that would
// share a date name both get "_ID" appended.
std::map<std::string, std::string> PlanFileNames(const std::vector<Recording>& recordings, NamingMode naming);

// What the import asks of its host while it runs, on the import's thread.
class ImportControl {
public:
    virtual ~ImportControl() = default;
    // Polled between blocks; true ends the import as Stopped.
    virtual bool IsStopRequested() = 0;
    // The progress so far; called often (every block), the host throttles.
    virtual void OnProgress(const SessionProgress& progress) = 0;
};

struct ImportRequest {
    // The card's root, which the recordings' file names are relative to.
    std::filesystem::path volume;
    // Every recording of the card (the selection is in options).
    std::vector<Recording> recordings;
    // An existing folder.
    std::filesystem::path destination;
    ImportOptions options;
};

struct ImportOutcome {
    // Completed, Stopped or Failed.
    SessionState state = SessionState::Failed;
    // The failure (what failed, the path or recording, what to try) or a
    // summary of what was done.
    std::string description;
    std::uint64_t imported = 0;  // recordings copied by this run
    std::uint64_t skipped = 0;   // recordings already in the destination
};

// Imports the selected recordings of `request.volume` into
// `request.destination`, in card order:
//   - each recording becomes the file PlanFileNames gives it: its clip files
//     joined in play order, written as ".grabix-import-NAME.part", synced,
//     read back and compared when verifying, renamed and the folder synced.
//     A file with its final name is therefore always complete;
//   - a recording whose file is already there with the same size (and, when
//     verifying, the same bytes as the card) is skipped;
//   - with verify not none, CHECKSUMS.xxh3 or CHECKSUMS.sha256 (written the
//     same way) lists every recording file of the destination it knows, old
//     entries kept, after each recording;
//   - the total still to copy is checked against the free space first;
//   - one import per destination at a time (a lock file,
//     .grabix-import.lock); temporary files of ours left by an earlier,
//     interrupted run are removed.
// Memory: two blocks of kBlockSize, whatever the card's size.
// Never throws but std::bad_alloc: every failure (unknown recording, card
// pulled, disk full, verification mismatch) is a Failed outcome, and no
// partial file is left behind by any outcome. Runs on the calling thread.
ImportOutcome RunImport(const ImportRequest& request, ImportControl& control);

// The size of the import's read and write blocks.
constexpr std::size_t kBlockSize = 4u << 20;

// "1.5 GiB", "12.0 MiB", "512 B".
std::string FormatBytes(std::uint64_t bytes);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
