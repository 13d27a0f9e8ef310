// The camera plug-in's portable parts: the nearest-format choice both
// platforms' sessions negotiate with, what a Windows device link tells about
// its device, and the frame numbers and times of a stream that carries sample
// times only. Built on Linux and, under wine, on Windows.
#include <gtest/gtest.h>

#include "camera/DeviceLink.h"
#include "camera/FormatChoice.h"
#include "camera/SampleTimeline.h"

namespace PluginTests {
namespace {

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::Plugins;

// Tests the plug-in's calculations with fixed inputs, needing neither a device nor a clock.
// ChooseNearestFormat and ParseDeviceLink are run from tables, and DescribeLinkedCamera is checked
// to carry the parsed link parts over into a DeviceInfo. SampleTimeline keeps state from sample to
// sample: each Next call gets a sample time in 100 ns units and a read time in microseconds and
// returns a sequence number, a count of missed frames and a timestamp. Its samples therefore have
// to go in order through one object, and a new case needs a new one.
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
    // Index 4 shares its size with the faster offer at index 3, so the YUYV 640x480 case without a
    // rate can tell "keep the current rate" (4) from "take the fastest" (3).
    const VideoFormat current = offered[4];
    struct Case {
        const char* name;
        VideoFormat wanted;
        std::size_t expected;
    };
    // Size is settled before rate. For MJPG 1200x700 the nearest size is 1280x720, offered at 1/30
    // and 1/15; no rate is asked for and the size is not the current one, so the faster offer,
    // index 0, is taken.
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
    // With no offers the result 0 equals the size of the list, the same "nothing found" answer as
    // offered.size() in the table. A caller has to compare with the size before indexing.
    EXPECT_EQ(ChooseNearestFormat({}, Format("MJPG", 640, 480), current), 0u) << "nothing offered";
    EXPECT_EQ(ListPixelFormats(offered), "MJPG, YUYV");
    EXPECT_EQ(ListPixelFormats({}), "none");
}

TEST(CameraDeviceLink, SplitsTheSymbolicLinkOfADeviceInterface) {
    struct Case {
        const char* link;
        DeviceLinkParts expected;
    };
    // Malformed ids are dropped one part at a time: vid_12 and pid_zz99 leave vendor and product
    // empty, yet the instance id and the serial "1" are still given. A link that lacks the leading
    // prefix or the class in braces gives four empty parts.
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

TEST(CameraDeviceLink, DescribesTheCameraAsTheMonitorListsIt) {
    const std::string link = "\\\\?\\USB#VID_0C45&PID_636B#SN0042ab#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
    const DeviceInfo named = DescribeLinkedCamera("Desk Camera", link);
    EXPECT_EQ(named.id, link);
    EXPECT_EQ(named.path, link);
    EXPECT_EQ(named.name, "Desk Camera");
    EXPECT_EQ(named.kind, DeviceKind::Camera);
    // The "bus" value is the upper-cased instance id, while "serial" keeps the case of the link,
    // so SN0042AB and SN0042ab stand side by side. The whole map is compared, so an extra property
    // fails too.
    const std::map<std::string, std::string> expected{{"card", "Desk Camera"},
                                                      {"bus", "USB\\VID_0C45&PID_636B\\SN0042AB"},
                                                      {"serial", "SN0042ab"},
                                                      {"vendor-id", "0c45"},
                                                      {"product-id", "636b"}};
    EXPECT_EQ(named.properties, expected);

    // Without a friendly name, and with a link that tells nothing.
    const DeviceInfo bare = DescribeLinkedCamera("", "cam-1");
    EXPECT_EQ(bare.name, "cam-1");
    EXPECT_EQ(bare.id, "cam-1");
    // Parts that the link does not yield are left out of the map, not stored as empty strings;
    // "card" is absent too when no name is given.
    EXPECT_TRUE(bare.properties.empty());
}

TEST(CameraSampleTimeline, NumbersSamplesByTheirTimes) {
    // Sample times in 100 ns; at 30 fps a frame lasts 333333.3 of them.
    const VideoFormat thirtyFps{FourccFromText("NV12"), 640, 480, 1, 30};
    struct Case {
        const char* name;
        VideoFormat format;
        std::vector<std::int64_t> times;
        std::vector<std::uint64_t> sequences;
        std::vector<std::uint64_t> missed;
    };
    // With two frames lost, 1333333 lies 1000000 after the sample before it, which is three
    // intervals: the sequence goes from 1 to 4 and 2 are missed. In the jitter row the times are
    // 1.35, 1.8 and 3.3 intervals after the first sample and round to 1, 2 and 3. A time that does
    // not advance still adds one to the sequence, with nothing missed.
    const Case cases[] = {
        {"steady frames", thirtyFps, {500, 333833, 667167, 1000500}, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {"two frames lost", thirtyFps, {0, 333333, 1333333}, {0, 1, 4}, {0, 0, 2}},
        {"jitter within half a frame", thirtyFps, {0, 450000, 600000, 1100000}, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {"a repeated or earlier time still moves on",
         thirtyFps,
         {1000000, 1333333, 1333333, 900000},
         {0, 1, 2, 3},
         {0, 0, 0, 0}},
        {"no known interval counts samples", VideoFormat(), {0, 5000000, 9000000}, {0, 1, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleTimeline timeline(c.format);
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            // The read time moves on by just 1 microsecond a sample, so the expected gaps cannot
            // come from it.
            const SampleTimeline::Place place = timeline.Next(c.times[i], 1000 + std::int64_t(i));
            EXPECT_EQ(place.sequence, c.sequences[i]) << "sample " << i;
            EXPECT_EQ(place.missed, c.missed[i]) << "sample " << i;
        }
    }
}

TEST(CameraSampleTimeline, PutsSampleTimesOnTheCallersClock) {
    SampleTimeline timeline(VideoFormat{FourccFromText("MJPG"), 1280, 720, 1, 30});
    // The first sample is at its read time; the next ones as far after it as their times say.
    EXPECT_EQ(timeline.Next(20000000, 5000000).timestampUs, 5000000);
    // The sample is 333333 units of 100 ns after the first, or 33333 microseconds, so it lands at
    // 5000000 + 33333. Its own read time, 5090000, is 56667 later and does not count.
    EXPECT_EQ(timeline.Next(20333333, 5090000).timestampUs, 5033333);
    // A time before the first sample's has nothing to go by but its read time.
    EXPECT_EQ(timeline.Next(10000000, 5100000).timestampUs, 5100000);
}

TEST(CameraSampleTimeline, CountsOnInTheNewIntervalAfterAFormatChange) {
    SampleTimeline timeline(VideoFormat{FourccFromText("YUY2"), 640, 480, 1, 30});
    timeline.Next(0, 0);
    EXPECT_EQ(timeline.Next(333333, 0).sequence, 1u);
    // From here on the distance counts from the last sample in the new interval: 1333333 - 333333
    // is one frame of 1000000, so the sequence goes from 1 to 2. In the old interval the same
    // distance would be three frames and give 4.
    timeline.SetInterval(VideoFormat{FourccFromText("YUY2"), 640, 480, 1, 10});  // now 1000000 a frame
    const SampleTimeline::Place next = timeline.Next(1333333, 0);
    EXPECT_EQ(next.sequence, 2u) << "one 10 fps frame after the last 30 fps one";
    EXPECT_EQ(next.missed, 0u);
    // 4333333 - 1333333 is three frames at 10 fps, so the sequence goes from 2 to 5.
    EXPECT_EQ(timeline.Next(4333333, 0).sequence, 5u);
}

}  // namespace
}  // namespace PluginTests
