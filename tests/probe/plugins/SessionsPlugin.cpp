// Scenario plug-in "sessions" (GrabixCommon): monitors whose devices have
// default capture sessions: an import session that lists recordings, a camera
// session that lists formats, and a card whose session cannot be made.
#include <stdexcept>

#include "interfaces/ICameraSession.h"
#include "interfaces/IImportSession.h"
#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

// The operations every session has, for sessions that are only asked.
template <class Kind>
class IdleSession : public RefCounted<Kind> {
public:
    // Throwing makes a test that starts such a session by mistake fail, where a silent return
    // would leave it waiting for a run that never begins.
    void Start() override { throw std::runtime_error("probe scenario: this session does not start"); }
    void Stop() override {}
    bool IsRunning() const override { return false; }
    SessionState GetState() const override { return SessionState::Idle; }
    SessionProgress GetProgress() const override { return {}; }
    std::string GetDescription() const override { return {}; }
    // Returns true at once whatever the timeout, which fits a session whose state is permanently
    // Idle.
    bool Wait(std::uint32_t /*timeoutMs*/) override { return true; }

protected:
    // Not public, so a session cannot be a local variable or be deleted directly; its owners drop
    // references instead.
    ~IdleSession() override = default;
};

class CardSession final : public IdleSession<IImportSession> {
public:
    std::vector<Recording> GetRecordings() const override {
        // The byte counts, 1000 and 2048, come from the shared header, so a test can compare
        // against the same array. That array must keep at least two entries.
        return {Recording{"00001", "", 1000, ProbeScenario::kRecordingBytes[0], {"STREAM/00001.MTS"}},
                Recording{"00002", "", 2000, ProbeScenario::kRecordingBytes[1], {"STREAM/00002.MTS"}}};
    }

private:
    ~CardSession() override = default;
};

class CamSession final : public IdleSession<ICameraSession> {
public:
    std::vector<VideoFormat> GetFormats() const override {
        return {VideoFormat{FourccFromText("MJPG"), 1280, 720, 1, 30},
                VideoFormat{FourccFromText("YUYV"), 640, 480, 2, 15}};
    }
    // The first entry of GetFormats doubles as the current format, here MJPG at 1280 by 720, so
    // reordering that list changes this result and emptying it would make front() invalid. The
    // format is copied out before the temporary list goes away.
    VideoFormat GetFormat() const override { return GetFormats().front(); }

private:
    ~CamSession() override = default;
};

boost::intrusive_ptr<IDeviceMonitor> MakeFixed(const std::string& implementation, std::vector<DeviceInfo> devices) {
    return boost::intrusive_ptr<IDeviceMonitor>(new ProbeScenario::FixedMonitor(implementation, std::move(devices)));
}

std::string SourcePath(const CaptureSessionInitializer& initializer) {
    // The null test must come first, because size() is read through the pointer. Zero sources and
    // two sources both throw, so front() below has an element to return.
    if (!initializer.sources || initializer.sources->size() != 1)
        throw std::runtime_error("probe scenario: one source");
    return initializer.sources->front()->GetPath();
}

}  // namespace

GRABIX_PLUGIN("ProbeSessions", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kSessionCamImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return MakeFixed(ProbeScenario::kSessionCamImplementation, {ProbeScenario::kSessionCamera});
        });
    registrator->RegisterAVCHDMonitorCreator(
        ProbeScenario::kSessionAvchdImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return MakeFixed(ProbeScenario::kSessionAvchdImplementation,
                             {ProbeScenario::kSessionCard, ProbeScenario::kBrokenCard});
        });
    registrator->RegisterAVCHDCaptureSessionCreator("ProbeCards", [](const CaptureSessionInitializer& initializer) {
        // The path alone picks the outcome: "/media/probe-card1" throws the message that the tests
        // know, while "/media/probe-card0", or another single path, gets a CardSession.
        if (SourcePath(initializer) == ProbeScenario::kBrokenCard.path) {
            throw std::runtime_error(ProbeScenario::kBrokenCardMessage);
        }
        return boost::intrusive_ptr<ICaptureSession>(new CardSession);
    });
    registrator->RegisterCameraCaptureSessionCreator("ProbeCams", [](const CaptureSessionInitializer& initializer) {
        // Called only for its check on the number of sources; the path is dropped, since every
        // camera gets the same session.
        SourcePath(initializer);
        return boost::intrusive_ptr<ICaptureSession>(new CamSession);
    });
}
