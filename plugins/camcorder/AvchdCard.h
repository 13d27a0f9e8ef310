// Reads an AVCHD card's recordings from its folder structure. Portable C++17
// (std::filesystem, and support/FileIo for the files it reads).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/Recording.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

struct AvchdCard {
    // Ordered by id. Each clip of the card is in at most one recording.
    std::vector<Recording> recordings;
    // One line each, naming the file: a damaged or missing playlist, clip
    // information or navigation file, a BACKUP copy used in its place, a
    // playlist that names a clip whose stream is missing.
    std::vector<std::string> warnings;
};

// Reads the card whose volume root (the folder holding PRIVATE/AVCHD/BDMV, or
// AVCHD/BDMV for a copy at the root) is `volume`. Names are matched without
// regard to case; the Blu-ray long names (.MPLS, .CLPI, .M2TS) are accepted
// too.
//
// Recordings: a run of play items that a playlist joins seamlessly
// (connection condition 5 or 6 on every item after the first) is one
// recording; a clip that no readable playlist names is a recording of its
// own. Playlists are read in number order, and a clip already placed by an
// earlier play item is left out of later ones (a card's further playlists
// repeat clips of the first). A play item whose stream file is missing is left
// out and ends its run. Recording fields:
//   id         the five-digit number of its first clip ("00001"): unique on
//              the card, and unchanged when a damaged playlist makes a clip a
//              recording of its own.
//   startTime  the record date and time of the entry mark on its first play
//              item, from the playlist's AVCHD extension, as local time
//              "YYYY-MM-DDThh:mm:ss"; empty when the card has none (always for
//              a clip that no playlist names).
//   durationMs the play items' OUT - IN (45 kHz); for a clip of its own, the
//              presentation time from its clip information (0 without one).
//   files      the stream files in play order, relative to `volume` with '/'
//              separators ("PRIVATE/AVCHD/BDMV/STREAM/00001.MTS"); bytes their
//              total size.
// A damaged file (wrong type, garbage, truncated, any length field out of
// bounds) or a missing one is replaced by its BACKUP copy where that one is
// sound; either way the reading goes on, with a warning.
//
// Throws CaptureException when `volume` cannot be listed, holds no AVCHD
// structure, or its STREAM folder cannot be listed. Reads only; any thread,
// several at once.
AvchdCard ReadAvchdCard(const std::filesystem::path& volume);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
