// The "MediaFoundation" camera monitor and session against the system's Media
// Foundation (under wine in the Windows check, which has no camera): media
// types made with MFCreateMediaType read as VideoFormat and negotiated, the
// device enumeration, the monitor, and sessions for cameras that are not there.
#include <gtest/gtest.h>

#include <mferror.h>

#include <atomic>

#include "camera/CameraPlatform.h"
#include "camera/MediaFoundation.h"
#include "foundation/Exception.h"
#include "interfaces/CaptureSource.h"

namespace WindowsTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Plugins;

// The last two numbers are the frame interval in seconds, not the rate: 1, 30 is 30 frames a
// second, and the defaults 0, 0 say that no rate is given.
VideoFormat Format(const char* fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t numerator = 0,
                   std::uint32_t denominator = 0) {
    return {FourccFromText(fourcc), width, height, numerator, denominator};
}

// Each test has COM and Media Foundation on its thread.
class MediaFoundationTest : public ::testing::Test {
protected:
    // The fixture's scope is constructed before SetUp runs. A fatal failure here makes gtest skip
    // the test body, so no test calls Media Foundation after a failed start.
    void SetUp() override { ASSERT_EQ(scope.Error(), ""); }

    // A media type as a camera offers one: the rate is frames a second (0: none), size 0x0: no frame size.
    static ComPtr<IMFMediaType> Type(const GUID& subtype, UINT32 width, UINT32 height, UINT32 rateNumerator = 0,
                                     UINT32 rateDenominator = 1, const GUID& major = MFMediaType_Video) {
        // The checks below are EXPECT, not ASSERT, because ASSERT returns without a value and does
        // not compile in a function that returns one.
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(MFCreateMediaType(&type), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, major), S_OK);
        EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, subtype), S_OK);
        // Skipping the call leaves the attribute absent, which differs from storing a size of 0x0.
        // The "no frame size" case depends on that.
        if (width != 0) {
            EXPECT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height), S_OK);
        }
        if (rateNumerator != 0) {
            EXPECT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, rateNumerator, rateDenominator), S_OK);
        }
        return type;
    }

    // Lives as long as the fixture, so the ComPtr locals of a test body are released before Media
    // Foundation and COM go away.
    MediaFoundationScope scope;
};

// Puts all five fields in one string, such as "MJPG 1280x720 1/30", so that one comparison covers
// the whole format and a failure prints both sides readably.
std::string Text(const VideoFormat& format) {
    return FourccToText(format.fourcc) + " " + std::to_string(format.width) + "x" + std::to_string(format.height) +
           " " + std::to_string(format.intervalNumerator) + "/" + std::to_string(format.intervalDenominator);
}

TEST_F(MediaFoundationTest, ReadsNativeMediaTypesAsVideoFormats) {
    ComPtr<IMFMediaType> bottomUp = Type(MFVideoFormat_RGB32, 320, 240, 15);
    // The attribute is an unsigned 32-bit value that carries a signed stride, hence the cast. 320
    // pixels at 4 bytes make 1280, and the minus sign marks rows stored from the bottom up. The
    // case below expects BytesPerLine to drop the sign.
    ASSERT_EQ(bottomUp->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-1280)), S_OK);
    // With its stride, as cameras offer it (wine computes RGB24 rows at 4 bytes a pixel).
    ComPtr<IMFMediaType> rgb24 = Type(MFVideoFormat_RGB24, 320, 240, 30);
    ASSERT_EQ(rgb24->SetUINT32(MF_MT_DEFAULT_STRIDE, 960), S_OK);
    struct Case {
        const char* name;
        ComPtr<IMFMediaType> type;
        VideoFormat expected;
        // 0 for compressed formats, which have no fixed row length. YUY2 takes 2 bytes a pixel, so
        // 640 gives 1280; NV12 counts the rows of its luma plane, 1 byte a pixel, so 640 stays
        // 640.
        std::uint32_t bytesPerLine;
    };
    // The expected interval is the type's rate turned over: 30000/1001 frames a second becomes
    // 1001/30000. A type without a rate reads as 0/0. RGB24 keeps its bytes in the order blue,
    // green, red, hence BGR3.
    const Case cases[] = {
        {"MJPG at 30 fps, compressed", Type(MFVideoFormat_MJPG, 1280, 720, 30), Format("MJPG", 1280, 720, 1, 30), 0},
        {"YUY2 at 29.97 fps", Type(MFVideoFormat_YUY2, 640, 480, 30000, 1001), Format("YUY2", 640, 480, 1001, 30000),
         1280},
        {"NV12 without a rate", Type(MFVideoFormat_NV12, 640, 480), Format("NV12", 640, 480), 640},
        {"H264", Type(MFVideoFormat_H264, 1920, 1080, 25), Format("H264", 1920, 1080, 1, 25), 0},
        {"RGB24 by its byte order", rgb24, Format("BGR3", 320, 240, 1, 30), 960},
        {"RGB32 by its byte order", Type(MFVideoFormat_RGB32, 320, 240, 30), Format("XR24", 320, 240, 1, 30), 1280},
        {"a bottom-up stride", bottomUp, Format("XR24", 320, 240, 1, 15), 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoFormat format;
        std::string why;
        ASSERT_TRUE(ReadVideoFormat(c.type.Get(), format, why)) << why;
        EXPECT_EQ(Text(format), Text(c.expected));
        EXPECT_EQ(BytesPerLine(c.type.Get()), c.bytesPerLine);
    }
}

TEST_F(MediaFoundationTest, RefusesTypesThatAreNoVideoFormat) {
    struct Case {
        const char* name;
        ComPtr<IMFMediaType> type;
        const char* why;
    };
    // The last two rows each lack one thing only, so the reason can come from nothing else: RGB8
    // has a frame size, and the MJPG type has a usable subtype and a rate.
    const Case cases[] = {
        {"audio", Type(MFAudioFormat_PCM, 0, 0, 0, 1, MFMediaType_Audio), "not a video media type"},
        {"a palette subtype without a four-character code", Type(MFVideoFormat_RGB8, 320, 240),
         "without a four-character code"},
        {"no frame size", Type(MFVideoFormat_MJPG, 0, 0, 30), "MJPG without a frame size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable value that no row could produce, to show that a refused type does not
        // leave a half-filled format behind.
        VideoFormat format = Format("KEEP", 1, 1);
        std::string why;
        EXPECT_FALSE(ReadVideoFormat(c.type.Get(), format, why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(Text(format), Text(Format("KEEP", 1, 1))) << "left unchanged";
    }
}

TEST_F(MediaFoundationTest, NegotiatesTheNearestNativeType) {
    // As a camera lists them; the types that cannot be read shift the indexes.
    const std::vector<ComPtr<IMFMediaType>> offered = {
        Type(MFAudioFormat_PCM, 0, 0, 0, 1, MFMediaType_Audio),  // 0
        Type(MFVideoFormat_MJPG, 1280, 720, 30),                 // 1
        Type(MFVideoFormat_MJPG, 1280, 720, 15),                 // 2
        Type(MFVideoFormat_RGB8, 640, 480, 30),                  // 3
        Type(MFVideoFormat_YUY2, 640, 480, 30),                  // 4
        Type(MFVideoFormat_YUY2, 640, 480, 5),                   // 5
    };
    // A separate object with the same attributes as entry 5, so the expected index 5 cannot come
    // from comparing pointers.
    const ComPtr<IMFMediaType> current = Type(MFVideoFormat_YUY2, 640, 480, 5);
    struct Case {
        const char* name;
        VideoFormat wanted;
        // Counts positions in the full offered list, unreadable types included: the 5 fps YUY2
        // type is 5, although it is only the fourth readable one.
        std::size_t index;
        VideoFormat format;
    };
    // 1024x768 is not offered, so 1280x720 is taken, and with no rate asked for 30 fps beats 15.
    // An interval of 1/12 is 12 fps, nearer to 15 than to 30. YUY2 without size or rate follows
    // the current type to 5 fps, although 30 is offered at the same size.
    const Case cases[] = {
        {"the current type", VideoFormat(), 5, Format("YUY2", 640, 480, 1, 5)},
        {"the nearest size at the fastest rate", Format("MJPG", 1024, 768), 1, Format("MJPG", 1280, 720, 1, 30)},
        {"the nearest rate", Format("MJPG", 1280, 720, 1, 12), 2, Format("MJPG", 1280, 720, 1, 15)},
        {"a pixel format alone at the current size and rate", Format("YUY2", 0, 0), 5, Format("YUY2", 640, 480, 1, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaTypeChoice choice = ChooseMediaType(offered, c.wanted, current.Get());
        EXPECT_EQ(choice.error, "");
        EXPECT_EQ(choice.index, c.index);
        EXPECT_EQ(Text(choice.format), Text(c.format));
    }

    // A refusal returns an index one past the end, so a caller must look at the error before using
    // it. The message names each readable pixel format once, though MJPG and YUY2 are offered
    // twice, and leaves out the audio and RGB8 entries.
    const MediaTypeChoice refused = ChooseMediaType(offered, Format("H264", 1280, 720), current.Get());
    EXPECT_EQ(refused.index, offered.size());
    EXPECT_EQ(refused.error, "does not offer the pixel format H264 (it offers MJPG, YUY2)");
}

TEST_F(MediaFoundationTest, EnumerationRunsAndListsNoCameraWhereThereIsNone) {
    // Starts with an entry, so the test passes only if ListCameras empties the list itself instead
    // of appending to it or leaving it alone.
    std::vector<MediaFoundationCamera> cameras{{"left over", "left over"}};
    std::string error;
    ASSERT_TRUE(ListCameras(cameras, error)) << error;
    EXPECT_EQ(error, "");
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(cameras.empty()) << cameras.size() << " cameras, the first " << cameras.front().link;
}

// Arrivals and removals share one counter, since the test expects neither. It is atomic because
// the monitor has a thread of its own that may make the calls.
class Recorder final : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) override { ++calls; }
    void OnDeviceRemoved(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) override { ++calls; }
    std::atomic<int> calls{0};
};

// Its thread starts with the first Subscribe and makes its notification window
// (under wine without a display that waits for wine's desktop process).
TEST_F(MediaFoundationTest, MonitorListsNoCameraAndTakesObservers) {
    auto monitor = CreateCameraMonitor(nullptr);
    EXPECT_EQ(monitor->GetImplementationName(), "MediaFoundation");
    Recorder recorder;
    monitor->Subscribe(&recorder);
    EXPECT_TRUE(monitor->GetDeviceList(true).empty());
    EXPECT_TRUE(monitor->GetDeviceList(false).empty());
    // The recorder is declared after the monitor and would be destroyed first, so it has to be
    // unsubscribed before the test ends.
    monitor->UnsubscribeAndWait(&recorder);
    monitor.reset();
    // Read only after the monitor is gone, when no further call can raise the count.
    EXPECT_EQ(recorder.calls.load(), 0);
}

TEST_F(MediaFoundationTest, SessionsForCamerasThatAreNotThereFailNamingThem) {
    const std::string missing =
        "\\\\?\\usb#vid_dead&pid_beef&mi_00#7&0&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    // The id doubles as the name, while the path is separate so that a row can leave it empty and
    // still be recognised by its id in the error.
    auto source = [](const std::string& id, const std::string& path) {
        DeviceInfo device;
        device.id = id;
        device.name = id;
        device.path = path;
        return MakeCaptureSource(device);
    };
    struct Case {
        const char* name;
        CaptureSourceList sources;
        std::vector<std::string> expected;
    };
    // The first row's count of 0 holds only on a machine without a camera. The last row repeats
    // one source, so the count of 2 is of list entries, not of different cameras.
    const Case cases[] = {
        {"a symbolic link Media Foundation does not list",
         {source(missing, missing)},
         {"no camera " + missing + " is present", "lists 0 video capture devices"}},
        {"a source without a path", {source("cam-1", "")}, {"the source cam-1 has no symbolic link"}},
        {"two sources",
         {source(missing, missing), source(missing, missing)},
         {"needs exactly one camera source (got 2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<const CaptureSourceList>(c.sources);
        try {
            CreateCameraSession(initializer);
            // Not fatal, so the remaining rows still run after a session is made unexpectedly.
            ADD_FAILURE() << "the session was made";
        } catch (const std::exception& error) {
            // Every expected part must occur somewhere in this text; the wording around the parts
            // is free to change.
            const std::string text = Vornet::DescribeException(error);
            for (const std::string& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace WindowsTests
