// Media Foundation for the "MediaFoundation" camera monitor and session: COM
// and Media Foundation start-up, HRESULT texts, the video capture devices, and
// media types as VideoFormat.
#include "camera/MediaFoundation.h"

#include <mferror.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "camera/FormatChoice.h"
#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// The base of the FourCC-based video subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool HasFourccBase(const GUID& subtype) {
    static const unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // Data1 is left out of the test, because in this family it carries the code itself;
    // FourccFromSubtype checks it separately.
    if (subtype.Data2 != 0x0000 || subtype.Data3 != 0x0010) return false;
    for (int i = 0; i < 8; ++i) {
        if (subtype.Data4[i] != kTail[i]) return false;
    }
    return true;
}

// Looks at the four bytes from the lowest up and accepts 0x20 to 0x7e. The space is in the range,
// so codes padded with spaces pass, while a zero byte fails.
bool IsPrintableFourcc(std::uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned char c = (code >> shift) & 0xff;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

// CoTaskMemFree for strings Media Foundation allocates.
struct TaskMemFree {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};

// A string attribute of `activate`; empty when it has none.
std::string StringAttribute(IMFActivate* activate, const GUID& key) {
    wchar_t* value = nullptr;
    UINT32 length = 0;
    // A failed read and a missing attribute look the same to the caller: both give an empty
    // string.
    if (FAILED(activate->GetAllocatedString(key, &value, &length)) || !value) return std::string();
    // Takes ownership before the conversion, so the memory is freed even when building the wide
    // string or ToUtf8 throws.
    std::unique_ptr<wchar_t, TaskMemFree> owned(value);
    return ToUtf8(std::wstring(value, length));
}

// Changes ASCII letters only, whatever the locale. The bytes of other UTF-8 characters pass
// through, so SameLink still tells apart links that differ in the case of a non-ASCII letter.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

ComApartment::ComApartment() {
    // RPC_E_CHANGED_MODE means the thread is already in a single-threaded apartment. That is no
    // error here, and uninitialize stays false: the failed call took no reference, so a
    // CoUninitialize would undo someone else's initialization.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(result)) {
        uninitialize = true;  // S_OK or S_FALSE: each needs its CoUninitialize
    } else if (result != RPC_E_CHANGED_MODE) {
        error = "CoInitializeEx: " + DescribeHresult(result);
    }
}

ComApartment::~ComApartment() {
    if (uninitialize) CoUninitialize();
}

MediaFoundationStartup::MediaFoundationStartup() {
    const HRESULT result = MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET);
    if (SUCCEEDED(result)) {
        started = true;
    } else {
        error = "MFStartup: " + DescribeHresult(result);
    }
}

MediaFoundationStartup::~MediaFoundationStartup() {
    // A failed MFStartup must not be balanced, as the extra MFShutdown would take away the start
    // of another holder in the process.
    if (started) MFShutdown();
}

std::string DescribeHresult(HRESULT result) {
    char number[32];
    // The cast to unsigned makes a failure, which is a negative HRESULT, print as its eight
    // hexadecimal digits, as in 0x80070015.
    std::snprintf(number, sizeof number, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
    std::string text;
    switch (result) {
        // Media Foundation's own texts live in a resource DLL that need not be
        // there; the ones a camera gives are named here.
        case MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED:
            text = "the video recording device is no longer present";
            break;
        case MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED:
            text = "another application took the video recording device";
            break;
        case MF_E_HW_MFT_FAILED_START_STREAMING:
            text = "the device could not start streaming";
            break;
        case MF_E_NO_CAPTURE_DEVICES_AVAILABLE:
            text = "no capture devices are available";
            break;
        case MF_E_SHUTDOWN:
            text = "the object was shut down";
            break;
        case MF_E_INVALIDREQUEST:
            text = "the request is invalid in the current state";
            break;
        case MF_E_NO_MORE_TYPES:
            text = "no more media types";
            break;
        case MF_E_ATTRIBUTENOTFOUND:
            text = "the attribute was not found";
            break;
        default: {
            wchar_t* buffer = nullptr;
            // With ALLOCATE_BUFFER the function allocates the text and stores its address in
            // buffer, which is why the address of the pointer is passed under a cast.
            // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are
            // given for them.
            const DWORD length = FormatMessageW(
                FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
            if (length != 0 && buffer) {
                std::wstring message(buffer, length);
                // System messages usually end in a line break; it is cut so that the number can
                // follow on the same line.
                while (!message.empty() &&
                       (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
                    message.pop_back();
                }
                text = ToUtf8(message);
            }
            if (buffer) LocalFree(buffer);
        }
    }
    // A code without a text gives the bare number, without parentheses.
    return text.empty() ? number : text + " (" + number + ")";
}

CameraFault ClassifyCameraFault(HRESULT result) {
    switch (result) {
        case MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED:
        case MF_E_NO_CAPTURE_DEVICES_AVAILABLE:
        case HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED):
        case HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED):
        case HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND):
        case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND):
        // A general failure names no cause; it is counted as a lost device, not as Other.
        case HRESULT_FROM_WIN32(ERROR_GEN_FAILURE):
            return CameraFault::Gone;
        case MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED:
        // Media Foundation gives this code when hardware resources are lacking, hence Busy,
        // although DescribeHresult words it only as a failure to start.
        case MF_E_HW_MFT_FAILED_START_STREAMING:
        case HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION):
        case HRESULT_FROM_WIN32(ERROR_BUSY):
            return CameraFault::Busy;
        case E_ACCESSDENIED:
            return CameraFault::Denied;
        default:
            return CameraFault::Other;
    }
}

bool ListCameras(std::vector<MediaFoundationCamera>& cameras, std::string& error) {
    // Cleared before anything can fail, so a false return leaves no entries of an earlier call.
    cameras.clear();
    ComPtr<IMFAttributes> attributes;
    // The 1 is the store's initial size, for the one attribute set below; it is no limit on the
    // devices found.
    HRESULT result = MFCreateAttributes(&attributes, 1);
    if (SUCCEEDED(result)) {
        result =
            attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    }
    if (FAILED(result)) {
        error = "MFCreateAttributes: " + DescribeHresult(result);
        return false;
    }
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    result = MFEnumDeviceSources(attributes.Get(), &activates, &count);
    if (FAILED(result)) {
        error = "MFEnumDeviceSources: " + DescribeHresult(result);
        return false;
    }
    // The array and each device's reference are ours to give back.
    std::vector<ComPtr<IMFActivate>> owned;
    owned.reserve(count);
    // Attach takes over the reference without adding one, so each device is released exactly once,
    // when owned goes out of scope. The reserve above keeps this loop from reallocating.
    for (UINT32 i = 0; i < count; ++i) owned.emplace_back().Attach(activates[i]);
    // Frees the array alone, as its references now belong to owned. With no devices the pointer
    // may be null, which CoTaskMemFree accepts.
    CoTaskMemFree(activates);

    for (const ComPtr<IMFActivate>& activate : owned) {
        if (!activate) continue;
        MediaFoundationCamera camera;
        camera.link = StringAttribute(activate.Get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
        camera.name = StringAttribute(activate.Get(), MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
        if (camera.link.empty()) continue;
        cameras.push_back(std::move(camera));
    }
    return true;
}

bool SameLink(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::uint32_t FourccFromSubtype(const GUID& subtype) {
    // The RGB subtypes have to be matched by GUID before the general test. They share the FourCC
    // base, but their Data1 is a small number: 20 (0x14) for RGB24 is below 0x20, so
    // IsPrintableFourcc would refuse it and the result would be 0.
    if (IsEqualGUID(subtype, MFVideoFormat_RGB24)) return FourccFromText("BGR3");
    if (IsEqualGUID(subtype, MFVideoFormat_RGB32)) return FourccFromText("XR24");
    if (IsEqualGUID(subtype, MFVideoFormat_ARGB32)) return FourccFromText("AR24");
    if (IsEqualGUID(subtype, MFVideoFormat_RGB555)) return FourccFromText("RGBO");
    if (IsEqualGUID(subtype, MFVideoFormat_RGB565)) return FourccFromText("RGBP");
    if (!HasFourccBase(subtype) || !IsPrintableFourcc(subtype.Data1)) return 0;
    // The first character sits in the lowest byte: MJPG is 0x47504A4D, with 'M' (0x4D) last.
    return subtype.Data1;
}

// Checks the type step by step and stops at the first thing missing, with the reason in why. The
// caller's format is written only at the very end, so a failed call leaves it untouched.
bool ReadVideoFormat(IMFMediaType* type, VideoFormat& format, std::string& why) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Video)) {
        why = "not a video media type";
        return false;
    }
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) {
        why = "a video media type without a subtype";
        return false;
    }
    const std::uint32_t fourcc = FourccFromSubtype(subtype);
    if (fourcc == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(subtype.Data1));
        why = std::string("a video subtype without a four-character code (Data1 ") + text + ")";
        return false;
    }
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0) {
        why = FourccToText(fourcc) + " without a frame size";
        return false;
    }
    VideoFormat read;
    read.fourcc = fourcc;
    read.width = width;
    read.height = height;
    UINT32 rateNumerator = 0, rateDenominator = 0;
    // A missing or zero rate does not fail the read; the interval is just left unset, and
    // ChooseNearestFormat treats it as an unknown rate. A rate of 30000/1001 becomes the interval
    // 1001/30000, about 0.0334 seconds.
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &rateNumerator, &rateDenominator)) &&
        rateNumerator != 0 && rateDenominator != 0) {
        // A rate of N/D frames a second is D/N seconds a frame.
        read.intervalNumerator = rateDenominator;
        read.intervalDenominator = rateNumerator;
    }
    format = read;
    return true;
}

std::uint32_t BytesPerLine(IMFMediaType* type) {
    UINT32 stride = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
        // The attribute is stored unsigned but holds a signed number: 0xFFFFF880 is -1920, a
        // bottom-up image with rows of 1920 bytes, and gives 1920.
        const INT32 signedStride = static_cast<INT32>(stride);
        return static_cast<std::uint32_t>(signedStride < 0 ? -signedStride : signedStride);
    }
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) {
        return 0;
    }
    // Compressed subtypes have no stride: the call fails for them.
    LONG computed = 0;
    // The function takes Data1 as the format and may also give a negative stride for bottom-up
    // RGB, so the sign is dropped below as well. YUY2 at a width of 640 gives 1280.
    if (FAILED(MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &computed))) return 0;
    return static_cast<std::uint32_t>(computed < 0 ? -computed : computed);
}

MediaTypeChoice ChooseMediaType(const std::vector<ComPtr<IMFMediaType>>& offered, const VideoFormat& wanted,
                                IMFMediaType* current) {
    std::vector<VideoFormat> formats;
    // Grows in step with formats, which lacks the types that cannot be read. If the second of
    // three offers is unreadable, indexes holds 0 and 2, and a nearest of 1 means offered type 2.
    std::vector<std::size_t> indexes;  // of each format in `offered`
    for (std::size_t i = 0; i < offered.size(); ++i) {
        VideoFormat format;
        std::string why;
        if (offered[i] && ReadVideoFormat(offered[i].Get(), format, why)) {
            formats.push_back(format);
            indexes.push_back(i);
        }
    }
    VideoFormat now;
    std::string why;
    // Without a readable current type, now is all zero. If wanted names no pixel format either,
    // the code sought is 0, which ReadVideoFormat never returns, so nothing is chosen.
    if (current && !ReadVideoFormat(current, now, why)) now = VideoFormat();

    MediaTypeChoice choice;
    const std::size_t nearest = ChooseNearestFormat(formats, wanted, now);
    // formats.size() is how ChooseNearestFormat says none. It is turned into offered.size()
    // because formats may be the shorter list, where its size could be a valid index of offered.
    if (nearest == formats.size()) {
        choice.index = offered.size();
        // The same fallback as in ChooseNearestFormat, so the error names the pixel format that
        // was really looked for.
        const std::uint32_t fourcc = wanted.fourcc ? wanted.fourcc : now.fourcc;
        choice.error = fourcc == 0 ? "offers no video format that can be read"
                                   : "does not offer the pixel format " + FourccToText(fourcc) + " (it offers " +
                                         ListPixelFormats(formats) + ")";
        return choice;
    }
    choice.index = indexes[nearest];
    choice.format = formats[nearest];
    return choice;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
