// Media Foundation for the "MediaFoundation" camera monitor and session: COM
// and Media Foundation start-up, HRESULT texts, the video capture devices, and
// media types as VideoFormat. Windows only.
#pragma once

#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

using Microsoft::WRL::ComPtr;

// COM in the multithreaded apartment on the calling thread, for the object's
// life; make and drop it on one thread. A thread that is in a single-threaded
// apartment already keeps it (COM is usable there too) and is left as it was.
// A failure is kept in Error(), never thrown (but std::bad_alloc).
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // Empty when COM is usable; else what failed ("CoInitializeEx: ...").
    const std::string& Error() const { return error; }

private:
    bool uninitialize = false;
    std::string error;
};

// One MFStartup, undone by the destructor with one MFShutdown. Media
// Foundation counts them for the whole process, so a holder may start on
// one thread and end on another. A failure is kept in Error(), never thrown
// (but std::bad_alloc).
class MediaFoundationStartup {
public:
    MediaFoundationStartup();
    ~MediaFoundationStartup();
    MediaFoundationStartup(const MediaFoundationStartup&) = delete;
    MediaFoundationStartup& operator=(const MediaFoundationStartup&) = delete;

    // Empty when Media Foundation is started; else what failed ("MFStartup: ...").
    const std::string& Error() const { return error; }

private:
    bool started = false;
    std::string error;
};

// COM and Media Foundation for the calling thread, in that order, undone in
// reverse. Error() is the first failure, empty when both are ready.
struct MediaFoundationScope {
    const std::string& Error() const { return com.Error().empty() ? startup.Error() : com.Error(); }

    ComApartment com;
    MediaFoundationStartup startup;
};

// The system's text for `result` where it has one, then its number:
// "The device is not ready. (HRESULT 0x80070015)". Any thread.
std::string DescribeHresult(HRESULT result);

// What an HRESULT from opening or reading a camera means for the caller: the
// device is gone (unplugged, not found), busy (another program has it), access
// is denied (the privacy setting), or something else. Never fails; any thread.
enum class CameraFault { Other, Gone, Busy, Denied };
CameraFault ClassifyCameraFault(HRESULT result);

// One video capture device as Media Foundation lists it.
struct MediaFoundationCamera {
    std::string name;  // MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME
    std::string link;  // MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
};

// The video capture devices present now (MFEnumDeviceSources), in the order
// Media Foundation gives them; a device without a symbolic link is left out.
// Needs a MediaFoundationScope on the calling thread. False with `error` set
// to what failed (the call and its HRESULT), `cameras` then empty. Never
// throws but std::bad_alloc.
bool ListCameras(std::vector<MediaFoundationCamera>& cameras, std::string& error);

// Whether two symbolic links name one device (they differ in case at times).
// Any thread.
bool SameLink(const std::string& a, const std::string& b);

// The four-character code of a video subtype: Data1 of the FourCC-based
// subtypes (MFVideoFormat_MJPG, _YUY2, _NV12, ...); the uncompressed RGB
// subtypes, whose Data1 is a Direct3D format number, by their byte order
// ("BGR3" for MFVideoFormat_RGB24, "XR24" for _RGB32, "AR24" for _ARGB32,
// "RGBO" for _RGB555, "RGBP" for _RGB565). 0 for a subtype that is neither.
// Any thread.
std::uint32_t FourccFromSubtype(const GUID& subtype);

// The VideoFormat of a video media type: FourccFromSubtype of MF_MT_SUBTYPE,
// MF_MT_FRAME_SIZE, and the interval from MF_MT_FRAME_RATE (frames per
// second as a ratio; the interval is its inverse, zero when the type has no
// rate). False with `why` set when the type is no video, its subtype has no
// four-character code, or it has no frame size. Any thread.
bool ReadVideoFormat(IMFMediaType* type, VideoFormat& format, std::string& why);

// Bytes per row of frames of `type`: MF_MT_DEFAULT_STRIDE (its size; a
// negative stride means bottom-up rows), else what MFGetStrideForBitmapInfoHeader
// gives for the subtype and width; 0 for compressed formats. Any thread.
std::uint32_t BytesPerLine(IMFMediaType* type);

// The result of ChooseMediaType.
struct MediaTypeChoice {
    // Index in the offered types, or offered.size() when none fits.
    std::size_t index = 0;
    VideoFormat format;
    // Set when none fits: what was asked and what the device offers.
    std::string error;
};

// The offered media type nearest to `wanted` (ChooseNearestFormat over the
// types ReadVideoFormat can read; the others are never chosen), `current`
// standing for the zero fields of `wanted`. Any thread.
MediaTypeChoice ChooseMediaType(const std::vector<ComPtr<IMFMediaType>>& offered, const VideoFormat& wanted,
                                IMFMediaType* current);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
