// The "AVCHD" import session: copies an AVCHD card's recordings into a folder.
#include "camcorder/AvchdImportSession.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "camcorder/AvchdCard.h"
#include "camcorder/ImportEngine.h"
#include "support/CaptureError.h"
#include "support/CaptureSession.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace fs = std::filesystem;

namespace {

// Passes the engine's progress and stop polls to the session.
class ContextControl final : public ImportControl {
public:
    // Keeps only a reference, so the context must outlive this object; Run meets that by building
    // it as a local.
    explicit ContextControl(SessionContext& context) : context(context) {}
    bool IsStopRequested() override { return context.IsStopRequested(); }
    void OnProgress(const SessionProgress& progress) override { context.ReportProgress(progress); }

private:
    SessionContext& context;
};

// Owns the checked request and the card's warnings by value, so a run needs nothing from the
// session that prepared it.
class ImportWork final : public SessionWork {
public:
    ImportWork(ImportRequest request, std::vector<std::string> warnings)
        : request(std::move(request)), warnings(std::move(warnings)) {}

    // The engine's outcome decides the state; the card's warnings only lengthen the description,
    // so a run that worked around damage keeps the state the engine gave it.
    SessionResult Run(SessionContext& context) override {
        ContextControl control(context);
        ImportOutcome outcome = RunImport(request, control);
        SessionResult result{outcome.state, std::move(outcome.description)};
        if (!warnings.empty()) {
            result.description += "\nThe card has damage the import worked around:";
            for (const std::string& warning : warnings) result.description += "\n  " + warning;
        }
        return result;
    }

private:
    const ImportRequest request;
    const std::vector<std::string> warnings;
};

// Construction only stores its arguments. The disk is first touched by GetRecordings or
// PrepareWork, each of which reads the card afresh.
class AvchdImportSession final : public CaptureSession<IImportSession> {
public:
    AvchdImportSession(std::string sourceName, fs::path volume, fs::path destination,
                       std::map<std::string, std::string> options)
        : CaptureSession("AVCHD"),
          sourceName(std::move(sourceName)),
          volume(std::move(volume)),
          destination(std::move(destination)),
          options(std::move(options)) {}

    // Drops the reader's warnings and uses only the const volume path, so it shares no changing
    // state with a run in progress.
    std::vector<Recording> GetRecordings() const override { return ReadAvchdCard(volume).recordings; }

private:
    // Checks run from cheapest to dearest: options, destination, card folder, then the card's
    // contents. No recording is copied here, but the destination folder may already have been made
    // when a later check fails.
    std::unique_ptr<SessionWork> PrepareWork() override {
        ImportRequest request;
        std::string error;
        if (!ParseImportOptions(options, request.options, error)) {
            RaiseCaptureError("AVCHD import of " + sourceName + ": " + error);
        }
        if (destination.empty()) {
            RaiseCaptureError("AVCHD import of " + sourceName +
                              ": no destination folder was given (CaptureSessionInitializer::destination)");
        }
        std::error_code code;
        fs::create_directories(destination, code);
        // The return value of create_directories is ignored because it is false for a folder that
        // already exists; the error code and this second look decide instead.
        if (code || !fs::is_directory(destination, code)) {
            RaiseCaptureError("AVCHD import of " + sourceName + ": the destination '" + destination.u8string() +
                              "' is not a folder and cannot be made one" +
                              (code ? " (" + code.message() + ")" : std::string()) + "; choose another");
        }
        // The error_code overload keeps a file system failure from escaping as filesystem_error,
        // so it is reported like the other failures.
        if (!fs::is_directory(volume, code)) {
            RaiseCaptureError("AVCHD import of " + sourceName + ": the card at '" + volume.u8string() + "' is gone" +
                              (code ? " (" + code.message() + ")" : std::string()) + "; insert it again");
        }
        AvchdCard card = ReadAvchdCard(volume);
        // An empty selection skips this loop and passes unchecked; an id listed twice passes
        // twice.
        for (const std::string& id : request.options.recordings) {
            bool known = false;
            for (const Recording& recording : card.recordings) known = known || recording.id == id;
            if (!known) {
                std::string ids;
                // With recordings A and B on the card, the message ends in "it holds A, B".
                for (const Recording& recording : card.recordings) ids += (ids.empty() ? "" : ", ") + recording.id;
                RaiseCaptureError("AVCHD import of " + sourceName + ": recording '" + id +
                                  "' is not on the card; it holds " + (ids.empty() ? "none" : ids));
            }
        }
        request.volume = volume;
        // Moved only after the id checks, which still read card.recordings.
        request.recordings = std::move(card.recordings);
        request.destination = destination;
        return std::make_unique<ImportWork>(std::move(request), std::move(card.warnings));
    }

    // The fields are const, so calls from several threads can read them without a lock.
    const std::string sourceName;
    const fs::path volume;
    const fs::path destination;
    const std::map<std::string, std::string> options;
};

}  // namespace

boost::intrusive_ptr<ICaptureSession> CreateAvchdImportSession(const CaptureSessionInitializer& initializer) {
    // The tests must keep this order: front() is undefined on an empty list, and a null list is
    // reported as 0 sources.
    if (!initializer.sources || initializer.sources->size() != 1 || !initializer.sources->front()) {
        RaiseCaptureError("the AVCHD import session needs exactly one AVCHD source in the initializer (it got " +
                          std::to_string(initializer.sources ? initializer.sources->size() : 0) + ")");
    }
    const ICaptureSource& source = *initializer.sources->front();
    const std::string path = source.GetPath();
    if (path.empty()) {
        RaiseCaptureError("the AVCHD source " + source.GetId() +
                          " has no path: make it with MakeCaptureSource from the monitor's DeviceInfo");
    }
    // The session gets its own copies of these values, so it does not depend on the initializer's
    // lifetime. An empty destination is accepted here and refused in PrepareWork.
    return boost::intrusive_ptr<ICaptureSession>(new AvchdImportSession(
        source.GetId(), fs::u8path(path), fs::u8path(initializer.destination.string()), initializer.options));
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
