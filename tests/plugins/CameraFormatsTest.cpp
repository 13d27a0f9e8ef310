// The camera plug-in's portable parts: the nearest-format choice both
// platforms' sessions negotiate with, and what a Windows device link tells
// about its device. Built on Linux and, under wine, on Windows.
#include <gtest/gtest.h>

#include "camera/DeviceLink.h"
#include "camera/FormatChoice.h"

namespace PluginTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Plugins;

// Checks two functions that work on plain values, using tables of cases. The format table runs
// ChooseNearestFormat over one list of offers and expects an index into that list back, so the
// order of the offers is part of the test: moving one shifts the expected numbers. The link table
// passes strings to ParseDeviceLink and compares the four parts of the result one by one. The rows
// of a table share one loop, so SCOPED_TRACE is what tells which row failed.
VideoFormat Format(const char* fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t numerator = 0,
                   std::uint32_t denominator = 0) {
    return {FourccFromText(fourcc), width, height, numerator, denominator};
}

TEST(CameraFormatChoice, TakesTheNearestOfferedFormat) {
    const std::vector<VideoFormat> offered = {
        Format("MJPG", 1280, 720, 1, 30),  // 0
        Format("MJPG", 1280, 720, 1, 15),  // 1
        Format("MJPG", 640, 480, 1, 30),   // 2
        Format("YUYV", 640, 480, 1, 30),   // 3
        Format("YUYV", 640, 480, 1, 5),    // 4: the device's current format
        Format("YUYV", 320, 240),          // 5: no rate known
        Format("YUYV", 160, 120),          // 6
        Format("YUYV", 160, 120, 1, 10),   // 7
    };
    // This is neither the first offer nor the fastest YUYV one at its size, so a choice that
    // ignored the current format would give 0 or 3 where 4 is expected.
    const VideoFormat current = offered[4];
    struct Case {
        const char* name;
        VideoFormat wanted;
        std::size_t expected;
    };
    // A wish for 1/12 s (0.083) is 0.017 from 1/15 and 0.050 from 1/30, so index 1 wins. YUYV
    // 330x250 takes 320x240 although that offer has no rate, as size counts before rate. No match
    // gives offered.size(), here 8, which is no valid index.
    const Case cases[] = {
        {"all zero: the current format", VideoFormat(), 4},
        {"a pixel format alone keeps the current size", Format("MJPG", 0, 0), 2},
        {"the nearest size, then the fastest rate", Format("MJPG", 1200, 700), 0},
        {"a width alone keeps the current height", Format("MJPG", 1280, 0), 0},
        {"the nearest rate in seconds per frame", Format("MJPG", 1280, 720, 1, 12), 1},
        {"an exact rate", Format("MJPG", 1280, 720, 1, 15), 1},
        {"the current size without a rate keeps the current rate", Format("YUYV", 640, 480), 4},
        {"a size offered without a rate", Format("YUYV", 330, 250, 1, 30), 5},
        {"an offer with a rate beats one without", Format("YUYV", 160, 120), 7},
        {"a pixel format not offered", Format("H264", 1280, 720), offered.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseNearestFormat(offered, c.wanted, current), c.expected);
    }
    EXPECT_EQ(ChooseNearestFormat({}, Format("MJPG", 640, 480), current), 0u) << "nothing offered";
    EXPECT_EQ(ListPixelFormats(offered), "MJPG, YUYV");
    EXPECT_EQ(ListPixelFormats({}), "none");
}

TEST(CameraDeviceLink, SplitsTheSymbolicLinkOfADeviceInterface) {
    struct Case {
        const char* link;
        DeviceLinkParts expected;
    };
    // The instance id is upper-cased with # turned into a backslash, while the serial keeps its
    // case. A third part such as 6&2c1e7f8&0&0000 gives no serial, and vid_12 and pid_zz99 give no
    // ids, as they are not four hex digits.
    const Case cases[] = {
        {"\\\\?\\usb#vid_046d&pid_0825&mi_00#6&2c1e7f8&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
         {"USB\\VID_046D&PID_0825&MI_00\\6&2C1E7F8&0&0000", "046d", "0825", ""}},
        {"\\\\?\\USB#VID_0C45&PID_636B#SN0042ab#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
         {"USB\\VID_0C45&PID_636B\\SN0042AB", "0c45", "636b", "SN0042ab"}},
        {"\\\\?\\root#image#0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global", {"ROOT\\IMAGE\\0000", "", "", ""}},
        {"\\\\?\\usb#vid_12&pid_zz99#1#{e5323777-f976-4f5b-9b55-b94699c46e44}",
         {"USB\\VID_12&PID_ZZ99\\1", "", "", "1"}},
        {"/dev/video0", {}},
        {"\\\\?\\usb#vid_046d&pid_0825#no-interface-class", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const DeviceLinkParts parts = ParseDeviceLink(c.link);
        EXPECT_EQ(parts.instanceId, c.expected.instanceId);
        EXPECT_EQ(parts.vendorId, c.expected.vendorId);
        EXPECT_EQ(parts.productId, c.expected.productId);
        EXPECT_EQ(parts.serial, c.expected.serial);
    }
}

}  // namespace
}  // namespace PluginTests
