// Tests of the session value types: state names, four-character codes, and
// sources made from a monitor's device record.
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include "CaptureFactory/CaptureFactory.h"

namespace UnitTests {
namespace {

using namespace Vornet::Grabix;

TEST(SessionTypes, StateNamesAndEndStates) {
    struct Case {
        SessionState state;
        const char* text;
        bool ended;
    };
    // The last row casts 9, which matches none of the states above it, to check the fallback: the
    // text "unknown", and not counted as an end state.
    const Case cases[] = {
        {SessionState::Idle, "Idle", false},          {SessionState::Running, "Running", false},
        {SessionState::Completed, "Completed", true}, {SessionState::Stopped, "Stopped", true},
        {SessionState::Failed, "Failed", true},       {static_cast<SessionState>(9), "unknown", false},
    };
    for (const Case& c : cases) {
        // The number is printed on failure because the text itself is what is being checked.
        EXPECT_STREQ(ToText(c.state), c.text) << static_cast<int>(c.state);
        EXPECT_EQ(IsEndState(c.state), c.ended) << c.text;
    }
}

TEST(SessionTypes, FourccRoundTripsAndRejectsWhatIsNotFourPrintableCharacters) {
    // V4L2's v4l2_fourcc('M','J','P','G'): first character in the lowest byte.
    EXPECT_EQ(FourccFromText("MJPG"), 0x47504A4Du);
    // Read from the lowest byte up, 0x59 0x55 0x59 0x56 is Y, U, Y, V.
    EXPECT_EQ(FourccToText(0x56595559u), "YUYV");
    EXPECT_EQ(FourccToText(FourccFromText("NV12")), "NV12");
    // The bytes are 0x41, 0x00, 0x00 and 0x0A; only the first is printable, and each of the others
    // becomes a question mark.
    EXPECT_EQ(FourccToText(0x0A000041u), "A??\?");
    // Zero is the answer for text that is no code. "MJP" and "MJPGX" have the wrong length;
    // "MJ\nG" has four characters, but one is a newline.
    for (const char* bad : {"", "MJP", "MJPGX", "MJ\nG"}) EXPECT_EQ(FourccFromText(bad), 0u) << '"' << bad << '"';
}

TEST(SessionTypes, MakeCaptureSourceCopiesTheDevice) {
    DeviceInfo device{"usb-1", "Card \"A\"", "/media/card", DeviceKind::AVCHD, {{"label", "A"}}};
    const auto source = MakeCaptureSource(device);
    device.path = "/elsewhere";  // the source keeps its own copy
    // ASSERT, because the lines below dereference the handle.
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetId(), "usb-1");
    EXPECT_EQ(source->GetName(), "Card \"A\"");
    EXPECT_EQ(source->GetPath(), "/media/card");
    // GetKind returns a plain 32-bit integer, so the enumerator has to be cast for the comparison.
    EXPECT_EQ(source->GetKind(), static_cast<std::int32_t>(DeviceKind::AVCHD));
}

TEST(SessionTypes, DeviceRecordsDifferWhenTheirPropertiesDo) {
    const DeviceInfo a{"id", "name", "/dev/video0", DeviceKind::Camera, {{"accessible", "true"}}};
    DeviceInfo b = a;
    EXPECT_EQ(a, b);
    // The records now differ in one property value only, so the comparison has to look inside the
    // map.
    b.properties["accessible"] = "false";
    EXPECT_NE(a, b);
}

// A session kind defined here, outside the interface library: the cast from the
// base handle works because the kinds' type information lives in that library.
class ImportDouble final : public Vornet::RefCounted<IImportSession> {
public:
    // The overrides do the least that makes the class concrete; only GetRecordings returns data
    // that the test reads.
    void Start() override {}
    void Stop() override {}
    bool IsRunning() const override { return false; }
    SessionState GetState() const override { return SessionState::Idle; }
    SessionProgress GetProgress() const override { return {}; }
    std::string GetDescription() const override { return {}; }
    bool Wait(std::uint32_t) override { return true; }
    std::vector<Recording> GetRecordings() const override { return {Recording{"00001", "", 1000, 192, {"a.MTS"}}}; }

private:
    // Private, so outside code can neither delete the object directly nor put it on the stack; its
    // lifetime is left to the reference count.
    ~ImportDouble() override = default;
};

TEST(SessionTypes, SessionKindsAreReachedByDynamicCast) {
    const boost::intrusive_ptr<ICaptureSession> session(new ImportDouble);
    // The cast gives a second handle to the same object, or a null one if the object is not of
    // that kind, as the ICameraSession check below expects.
    const auto import = boost::dynamic_pointer_cast<IImportSession>(session);
    ASSERT_TRUE(import);
    EXPECT_EQ(import->GetRecordings().at(0).id, "00001");
    EXPECT_FALSE(boost::dynamic_pointer_cast<ICameraSession>(session));
}

}  // namespace
}  // namespace UnitTests
