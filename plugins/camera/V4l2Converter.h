// Conversion of a V4L2 camera's frames to RGB with libv4lconvert, for the
// "V4L2" session's `convert` option.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct v4lconvert_data;

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Converts frames of the format the device `fd` streams now to packed 24-bit
// RGB (V4L2_PIX_FMT_RGB24, "RGB3") in a buffer of its own. It reaches the
// device through the C library's ioctl, as the session does. One thread.
class V4l2Converter {
public:
    // Throws CaptureException naming `path` when libv4lconvert cannot convert
    // the device's current format.
    V4l2Converter(int fd, const std::string& path);
    ~V4l2Converter();
    V4l2Converter(const V4l2Converter&) = delete;
    V4l2Converter& operator=(const V4l2Converter&) = delete;

    // Converts one frame; returns its size in Output(), or 0 with `error` set
    // to libv4lconvert's message when the frame cannot be converted.
    std::size_t Convert(const std::uint8_t* data, std::size_t size, std::string& error);
    const std::uint8_t* Output() const { return output.data(); }
    std::uint32_t BytesPerLine() const { return bytesPerLine; }

private:
    v4lconvert_data* converter = nullptr;
    v4l2_format source{}, destination{};
    std::vector<std::uint8_t> output;
    std::uint32_t bytesPerLine = 0;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
