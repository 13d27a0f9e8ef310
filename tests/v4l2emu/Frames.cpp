// Frame contents of the emulated camera: real JPEG pictures (libjpeg) for
// MJPG and a moving colour-bar pattern for YUYV.
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include "Emulator.h"

namespace V4l2Emu {
namespace {

// Eight colour bars, as RGB and as Y, U, V.
constexpr std::uint8_t kBarsRgb[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                         {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
constexpr std::uint8_t kBarsYuv[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                         {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// The comment segment that carries the sequence number: FF FE, length, text.
constexpr char kCommentFormat[] = "grabix-v4l2emu sequence %010u";
constexpr std::size_t kCommentText = 34;  // strlen of the formatted text
constexpr std::size_t kCommentSegment = 4 + kCommentText;

std::vector<std::uint8_t> EncodeBars(std::uint32_t width, std::uint32_t height) {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&compressor, &output, &outputSize);
    compressor.image_width = width;
    compressor.image_height = height;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 80, TRUE);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<std::uint8_t> row(width * 3);
    for (std::uint32_t x = 0; x < width; ++x) std::memcpy(&row[x * 3], kBarsRgb[x * 8 / width], 3);
    while (compressor.next_scanline < height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    // Keep everything after the SOI marker; Paint writes SOI and the comment first.
    std::vector<std::uint8_t> jpeg(output + 2, output + outputSize);
    std::free(output);
    return jpeg;
}

}  // namespace

FramePainter::FramePainter(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height)
    : fourcc(fourcc), width(width), height(height) {
    if (fourcc == V4L2_PIX_FMT_MJPEG) jpeg = EncodeBars(width, height);
}

std::size_t FramePainter::MaxSize() const {
    if (fourcc == V4L2_PIX_FMT_MJPEG) return 2 + kCommentSegment + jpeg.size();
    return std::size_t(width) * height * 2;
}

std::size_t FramePainter::Paint(std::uint64_t sequence, std::uint8_t* buffer, std::size_t capacity) const {
    const std::size_t size = MaxSize();
    if (size > capacity) return 0;
    if (fourcc == V4L2_PIX_FMT_MJPEG) {
        char text[kCommentText + 1];
        std::snprintf(text, sizeof text, kCommentFormat, static_cast<unsigned>(sequence));
        const std::uint8_t header[6] = {0xFF, 0xD8, 0xFF, 0xFE, 0, static_cast<std::uint8_t>(2 + kCommentText)};
        std::memcpy(buffer, header, sizeof header);
        std::memcpy(buffer + sizeof header, text, kCommentText);
        std::memcpy(buffer + sizeof header + kCommentText, jpeg.data(), jpeg.size());
        return size;
    }
    // YUYV: the bars move by two pixels a frame; row 0 is painted, the others copied.
    const std::size_t line = std::size_t(width) * 2;
    for (std::uint32_t x = 0; x + 1 < width; x += 2) {
        const std::uint8_t* bar = kBarsYuv[((x + 2 * sequence) % width) * 8 / width];
        std::uint8_t* out = buffer + x * 2;
        out[0] = bar[0];
        out[1] = bar[1];
        out[2] = bar[0];
        out[3] = bar[2];
    }
    for (std::uint32_t y = 1; y < height; ++y) std::memcpy(buffer + y * line, buffer, line);
    return size;
}

}  // namespace V4l2Emu
