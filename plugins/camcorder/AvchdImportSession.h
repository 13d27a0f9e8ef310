// The "AVCHD" import session: copies an AVCHD card's recordings into a folder.
#pragma once

#include "interfaces/CaptureSessionInitializer.h"
#include "interfaces/IImportSession.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Makes the import session over the one AVCHD source of `initializer` (its
// GetPath() is the card's mount point). The session reads the card with
// ReadAvchdCard and imports with RunImport (camcorder/ImportEngine.h, which
// gives the guarantees and the options verify, recordings and naming).
//   - GetRecordings reads the card now, before or during a run.
//   - Start reads the options, creates the destination folder when it is
//     missing, reads the card and checks the selected recording ids; it
//     throws CaptureException when one of these fails (an unknown option or
//     value, no destination, no card at the source's path, an unknown id).
//   - GetDescription gives, once a run has ended, the failure or a summary,
//     followed by the card reader's warnings, one per line.
// Throws CaptureException when the initializer holds no source, more than
// one, or one without a path. Any thread.
boost::intrusive_ptr<ICaptureSession> CreateAvchdImportSession(const CaptureSessionInitializer& initializer);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
