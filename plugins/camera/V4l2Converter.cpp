// Conversion of a V4L2 camera's frames to RGB with libv4lconvert, for the
// "V4L2" session's `convert` option.
#include "camera/V4l2Converter.h"

#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "interfaces/VideoFormat.h"
#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// libv4lconvert's own device operations call the kernel with syscall(2); these
// go through the C library, like the rest of the session.
int DeviceIoctl(void*, int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
// Fails as read(2) would, with -1 and errno set. Convert is handed frames that are already in
// memory, so the library has no need to read from the device itself.
ssize_t DeviceRead(void*, int, void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t DeviceWrite(void*, int, const void*, size_t) {
    errno = EINVAL;
    return -1;
}
libv4l_dev_ops DeviceOps() {
    libv4l_dev_ops ops;
    std::memset(&ops, 0, sizeof ops);  // the reserved members must be null
    ops.ioctl = DeviceIoctl;
    ops.read = DeviceRead;
    ops.write = DeviceWrite;
    return ops;
}
// The library keeps the pointer to this table and calls through it during later conversions, so
// the table has static lifetime and outlives the converters made with it.
const libv4l_dev_ops kDeviceOps = DeviceOps();

}  // namespace

// Reads the format from the device, so the session's format must be set before construction.
// Source, destination and buffer size are fixed here, and a later format change on the device goes
// unnoticed.
V4l2Converter::V4l2Converter(int fd, const std::string& path) {
    v4l2_format& from = source;
    from.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (::ioctl(fd, VIDIOC_G_FMT, &from) != 0) {
        RaiseCaptureError("V4L2 camera " + path + ": VIDIOC_G_FMT failed: " + DescribeErrno(errno));
    }
    converter = v4lconvert_create_with_dev_ops(fd, nullptr, &kDeviceOps);
    if (!converter) RaiseCaptureError("V4L2 camera " + path + ": libv4lconvert cannot be set up for the device");
    v4l2_format& to = destination;
    to = from;
    to.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    // Rows are packed without padding: 640x480 gives 1920 bytes per row and an output buffer of
    // 921600 bytes.
    to.fmt.pix.bytesperline = from.fmt.pix.width * 3;
    to.fmt.pix.sizeimage = to.fmt.pix.bytesperline * from.fmt.pix.height;
    if (!v4lconvert_supported_dst_format(V4L2_PIX_FMT_RGB24)) {
        // Freed by hand because the destructor does not run for an object whose constructor
        // throws.
        v4lconvert_destroy(converter);
        converter = nullptr;
        RaiseCaptureError("V4L2 camera " + path + ": this libv4lconvert cannot convert to RGB24");
    }
    bytesPerLine = to.fmt.pix.bytesperline;
    output.resize(to.fmt.pix.sizeimage);
}

V4l2Converter::~V4l2Converter() {
    if (converter) v4lconvert_destroy(converter);
}

// Each call writes to the same output buffer, so the previous result must be used up first.
// `error` is written on failure only.
std::size_t V4l2Converter::Convert(const std::uint8_t* data, std::size_t size, std::string& error) {
    const int written = v4lconvert_convert(converter, &source, &destination, const_cast<unsigned char*>(data),
                                           int(size), output.data(), int(output.size()));
    if (written < 0) {
        const char* message = v4lconvert_get_error_message(converter);
        error = message ? message : "conversion failed";
        return 0;
    }
    return std::size_t(written);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
