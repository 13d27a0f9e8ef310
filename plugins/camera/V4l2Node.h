// What a V4L2 device node tells about itself: whether this process can open
// it, what its driver answers to VIDIOC_QUERYCAP, and which capabilities make
// it a camera.
#pragma once

#include <cstdint>
#include <string>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The result of QueryNode.
struct NodeQuery {
    // open(O_RDWR) succeeded: the node is accessible to this process.
    bool opened = false;
    // The errno value of a failed open, 0 after a successful one.
    int openError = 0;
    // VIDIOC_QUERYCAP answered; the fields below are then set.
    bool queried = false;
    // The errno value of a failed VIDIOC_QUERYCAP.
    int queryError = 0;
    // The capabilities of this node (the device_caps when the driver offers
    // them, else the capabilities of the whole device).
    std::uint32_t capabilities = 0;
    std::string driver;
    std::string card;
    std::string busInfo;
};

// The number N of a node name "video<N>", or -1 for any other name (vbi,
// radio, v4l-subdev, v4l-touch nodes). Any thread.
long VideoNodeNumber(const std::string& name);

// Opens `node` for reading and writing, without blocking, as a capture
// session does, and closes it again. When `query` is true and the open
// succeeded, asks the driver VIDIOC_QUERYCAP. Never throws but for
// std::bad_alloc; any thread.
NodeQuery QueryNode(const std::string& node, bool query);

// True for the errno values of an open refused for lack of permission.
bool IsAccessDenied(int error);

// Empty when `capabilities` (V4L2_CAP_* bits of one node) describe a camera:
// video capture, single- or multi-planar. Otherwise the reason it is none, in
// words that follow "it ...": a touch sensor, a memory-to-memory device
// (capture and output on one node) or a node that cannot capture video.
std::string WhyNotACamera(std::uint32_t capabilities);

// The V4L2_CAP_* bits that udev's ID_V4L_CAPABILITIES property names
// (":capture:video_output:touch:" and the like). Names it does not know add
// nothing. Any thread.
std::uint32_t ParseUdevCapabilities(const std::string& text);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
