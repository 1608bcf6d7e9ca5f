// The image back-end and the pixel operations: every format's round trip, BMP files of
// each layout built by hand, bad and truncated data, making, copying, cropping and
// rescaling bitmaps; the warp's geometry and the rectangle extraction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "codecs/checksum.h"
#include "platform/image-backend.h"
#include "platform/pixel-ops.h"

namespace zor {
namespace {

using namespace image_backend;
using bytes = std::vector<uint8_t>;

// A 3x2 image with opaque, transparent and half-transparent pixels.
bitmap_ptr sample() {
    bitmap_ptr b = make_blank(3, 2);
    const uint32_t pixels[] = {0xFFFF0000, 0xFF00FF00, 0x000000FF, 0x80102030, 0xFF405060, 0xFFFFFFFF};
    std::memcpy(b->pixels, pixels, sizeof pixels);
    return b;
}

std::vector<uint32_t> pixels_of(const bitmap& b) { return {b.pixels, b.pixels + b.pixel_count()}; }

bytes encoded(const bitmap& b, int code) {
    bytes out;
    EXPECT_EQ(encode(b, code, out), encode_result::done) << code;
    return out;
}

TEST(ImageBackend, LosslessFormatsGiveEveryPixelBack) {
    bitmap_ptr b = sample();
    for (int code : {FORMAT_BMP, FORMAT_PNG, FORMAT_TIFF}) {
        SCOPED_TRACE(code);
        bytes data = encoded(*b, code);
        EXPECT_EQ(sniff_format(data.data(), data.size()), code);
        bitmap_ptr back = load_binary(data.data(), data.size());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->width, 3u);
        EXPECT_EQ(back->height, 2u);
        EXPECT_EQ(pixels_of(*back), pixels_of(*b));
    }
}

TEST(ImageBackend, GifKeepsFewColoursExactlyAndAlphaAsOneTransparentColour) {
    bitmap_ptr b = sample();
    bytes data = encoded(*b, FORMAT_GIF);
    bitmap_ptr back = load_binary(data.data(), data.size());
    ASSERT_NE(back, nullptr);
    // Alpha below 128 becomes the transparent colour; the rest is opaque.
    const std::vector<uint32_t> expected = {0xFFFF0000, 0xFF00FF00, 0x00000000, 0xFF102030, 0xFF405060, 0xFFFFFFFF};
    EXPECT_EQ(pixels_of(*back), expected);
}

TEST(ImageBackend, GifOfManyColoursIsQuantizedToAPalette) {
    bitmap_ptr b = make_blank(32, 32);
    for (uint32_t i = 0; i < 1024; ++i) b->pixels[i] = 0xFF000000u | (i * 0x3F1F7u & 0xFFFFFF);
    bytes data = encoded(*b, FORMAT_GIF);
    bitmap_ptr back = load_binary(data.data(), data.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 32u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(back->pixels[i] >> 24, 0xFFu) << i;
}

// Where the first image descriptor (0x2C) of one of our GIFs lies: after the header, the
// screen descriptor and the global colour table (our opaque images have no extension).
size_t gif_descriptor_at(const bytes& gif) {
    const size_t at = 13 + 3 * (size_t(2) << (gif[10] & 7));
    EXPECT_EQ(gif.at(at), 0x2C);
    return at;
}

TEST(ImageBackend, GifDecodingReadsOnlyTheFirstFrame) {
    // Four opaque rows of distinct colours, one pixel wide.
    bitmap_ptr rows = make_blank(1, 4);
    const uint32_t colours[] = {0xFF110000, 0xFF002200, 0xFF000033, 0xFF444444};
    std::memcpy(rows->pixels, colours, sizeof colours);
    const bytes plain = encoded(*rows, FORMAT_GIF);
    const size_t descriptor = gif_descriptor_at(plain);

    // The same rows marked interlaced are stored in pass order 0, 2, 1, 3.
    bytes interlaced = plain;
    interlaced[descriptor + 9] |= 0x40;
    bitmap_ptr back = load_binary(interlaced.data(), interlaced.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(pixels_of(*back), (std::vector<uint32_t>{colours[0], colours[2], colours[1], colours[3]}));

    // A second frame, whole or cut short, leaves the first as it is.
    bytes two = plain;
    two.pop_back();  // the trailer
    two.insert(two.end(), plain.begin() + long(descriptor), plain.end());
    bytes cut(two.begin(), two.end() - 4);
    for (const bytes* data : {&two, &cut}) {
        bitmap_ptr first = load_binary(data->data(), data->size());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(pixels_of(*first), pixels_of(*rows));
    }

    // A frame larger than the logical screen counts against the budget with its own size,
    // before its rows are decoded: a small file cannot take the memory by claiming a small
    // screen. Here the screen says 1x1 and the frame is 300x300 of one colour.
    bitmap_ptr big = make_filled(300, 300, 0xFF102030);
    bytes tiny_screen = encoded(*big, FORMAT_GIF);
    for (size_t i : {6, 8}) tiny_screen[i] = 1, tiny_screen[i + 1] = 0;
    bool too_large = false;
    EXPECT_EQ(load_binary(tiny_screen.data(), tiny_screen.size(), 100000, &too_large), nullptr);
    EXPECT_TRUE(too_large);
    bitmap_ptr clipped = load_binary(tiny_screen.data(), tiny_screen.size(), 300 * 300 * 4, &too_large);
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->pixel_count(), 1u);
    EXPECT_EQ(clipped->pixels[0], 0xFF102030u);
}

TEST(ImageBackend, JpegComesBackCloseAndOpaque) {
    bitmap_ptr b = make_filled(16, 8, 0x40C08020);
    bytes data = encoded(*b, FORMAT_JPEG);
    bitmap_ptr back = load_binary(data.data(), data.size());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width, 16u);
    ASSERT_EQ(back->height, 8u);
    for (uint32_t p : pixels_of(*back)) {
        EXPECT_EQ(p >> 24, 0xFFu);
        for (int shift : {0, 8, 16}) {
            int got = int((p >> shift) & 0xFF), want = int((0x40C08020u >> shift) & 0xFF);
            EXPECT_NEAR(got, want, 3);
        }
    }
}

TEST(ImageBackend, SignaturesPickTheDecoder) {
    const struct {
        bytes data;
        int format;
    } rows[] = {
        {{0x89, 'P', 'N', 'G'}, FORMAT_PNG},        {{0xFF, 0xD8, 0xFF}, FORMAT_JPEG},
        {{'B', 'M'}, FORMAT_BMP},                   {{'G', 'I', 'F', '8', '7', 'a'}, FORMAT_GIF},
        {{'G', 'I', 'F', '8', '9', 'a'}, FORMAT_GIF}, {{'G', 'I', 'F', '8', '8', 'a'}, -1},
        {{0x49, 0x49, 0x2A, 0x00}, FORMAT_TIFF},    {{0x4D, 0x4D, 0x00, 0x2A}, FORMAT_TIFF},
        {{0xFF, 0xD8}, -1},                         {{}, -1},
    };
    for (const auto& r : rows) EXPECT_EQ(sniff_format(r.data.data(), r.data.size()), r.format);
}

TEST(ImageBackend, BadAndTruncatedDataDecodesToNothing) {
    bitmap_ptr b = sample();
    for (int code : {FORMAT_BMP, FORMAT_PNG, FORMAT_GIF, FORMAT_JPEG, FORMAT_TIFF}) {
        SCOPED_TRACE(code);
        bytes data = encoded(*b, code);
        // The signature alone, then the data cut short.
        for (size_t keep : {size_t(8), data.size() / 2}) {
            bytes cut(data.begin(), data.begin() + std::min(keep, data.size()));
            EXPECT_EQ(load_binary(cut.data(), cut.size()), nullptr) << keep;
        }
    }
    bytes noise = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    EXPECT_EQ(load_binary(noise.data(), noise.size()), nullptr);
    bytes unknown = {'X', 'Y', 'Z'};
    EXPECT_EQ(load_binary(unknown.data(), unknown.size()), nullptr);
    EXPECT_EQ(load_file("/nonexistent/zor-image.png"), nullptr);
}

// Files that our encoders never write, made with the libraries themselves.

// A 2x1 PNG in the format given (grey, grey with alpha, a palette).
bytes png_in(uint32_t format, const std::vector<uint8_t>& samples, const std::vector<uint8_t>& colour_map = {}) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = format;
    image.colormap_entries = uint32_t(colour_map.size() / 3);
    png_alloc_size_t size = 0;
    const void* map = colour_map.empty() ? nullptr : colour_map.data();
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, map));
    bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, map));
    out.resize(size);
    return out;
}

// A JPEG of the size and colour space, each row's samples made by fill (a row of
// width x components bytes).
template <typename Fill>
bytes jpeg_of(int width, int height, J_COLOR_SPACE space, int components, bool progressive, int quality, Fill fill) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    if (quality > 0) jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    while (info.next_scanline < info.image_height) {
        fill(row);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A flat 8x8 JPEG of the colour space with the components of one pixel.
bytes jpeg_in(J_COLOR_SPACE space, const std::vector<uint8_t>& pixel, bool progressive = false) {
    return jpeg_of(8, 8, space, int(pixel.size()), progressive, 95, [&pixel](std::vector<uint8_t>& row) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = pixel[i % pixel.size()];
    });
}

void expect_near(uint32_t pixel, uint32_t want, int tolerance) {
    for (int shift : {0, 8, 16, 24}) {
        EXPECT_NEAR(int((pixel >> shift) & 0xFF), int((want >> shift) & 0xFF), tolerance) << std::hex << pixel;
    }
}

TEST(ImageBackend, OtherPngAndJpegKindsDecodeToBgra) {
    bytes grey = png_in(PNG_FORMAT_GRAY, {0x10, 0xF0});
    bitmap_ptr b = load_binary(grey.data(), grey.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels_of(*b), (std::vector<uint32_t>{0xFF101010, 0xFFF0F0F0}));
    bytes grey_alpha = png_in(PNG_FORMAT_GA, {0x10, 0x80, 0xF0, 0xFF});
    b = load_binary(grey_alpha.data(), grey_alpha.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels_of(*b), (std::vector<uint32_t>{0x80101010, 0xFFF0F0F0}));
    bytes palette = png_in(PNG_FORMAT_RGB_COLORMAP, {1, 0}, {1, 2, 3, 4, 5, 6});
    b = load_binary(palette.data(), palette.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels_of(*b), (std::vector<uint32_t>{0xFF040506, 0xFF010203}));

    bytes grey_jpeg = jpeg_in(JCS_GRAYSCALE, {0x60});
    b = load_binary(grey_jpeg.data(), grey_jpeg.size());
    ASSERT_NE(b, nullptr);
    expect_near(b->pixels[0], 0xFF606060, 2);
    // Inks stored inverted: C = M = K = 255 is no cyan, magenta or black, Y = 0 full
    // yellow: the pixel is yellow (255, 255, 0).
    bytes cmyk = jpeg_in(JCS_CMYK, {255, 255, 0, 255});
    b = load_binary(cmyk.data(), cmyk.size());
    ASSERT_NE(b, nullptr);
    expect_near(b->pixels[0], 0xFFFFFF00, 3);
}

// A 32x32 JPEG of noise, baseline or progressive: its compressed data runs through the
// whole file, so a cut anywhere in it leaves rows without their bits.
bytes noisy_jpeg(bool progressive) {
    uint32_t state = 7;
    return jpeg_of(32, 32, JCS_RGB, 3, progressive, 0, [&state](std::vector<uint8_t>& row) {
        for (uint8_t& v : row) v = uint8_t((state = state * 1103515245u + 12345u) >> 16);
    });
}

TEST(ImageBackend, AJpegCutShortInItsDataDecodesToNothing) {
    // The library would make up the missing rows and call the image whole; only a file
    // that lacks no more than its end marker (FF D9) is.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const bytes whole = noisy_jpeg(progressive);
        ASSERT_EQ(whole[whole.size() - 2], 0xFF);
        ASSERT_EQ(whole[whole.size() - 1], 0xD9);
        const struct {
            size_t cut;
            bool decodes;
        } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {40, false}, {whole.size() / 2, false}};
        for (const auto& c : cases) {
            bytes data(whole.begin(), whole.end() - long(c.cut));
            bitmap_ptr b = load_binary(data.data(), data.size());
            EXPECT_EQ(b != nullptr, c.decodes) << "without the last " << c.cut << " bytes";
            if (b) {
                EXPECT_EQ(b->pixel_count(), 32u * 32u);
            }
        }
    }
}

TEST(ImageBackend, AFileClaimingMorePixelsThanTheBudgetIsRefusedBeforeDecoding) {
    bitmap_ptr small = make_filled(1, 1, 0xFF000000);
    bytes png = encoded(*small, FORMAT_PNG);
    // The header says 60000 x 60000 (with its checksum made right): 14.4 GB of pixels.
    auto put_be32 = [&png](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    put_be32(16, 60000);
    put_be32(20, 60000);
    put_be32(29, checksum::crc32(png.data() + 12, 17));
    bool too_large = false;
    EXPECT_EQ(load_binary(png.data(), png.size(), uint64_t(1) << 30, &too_large), nullptr);
    EXPECT_TRUE(too_large);
    // A real 1x1 image needs 4 bytes of budget.
    bytes fine = encoded(*small, FORMAT_PNG);
    EXPECT_NE(load_binary(fine.data(), fine.size(), 4, &too_large), nullptr);
    EXPECT_FALSE(too_large);
    EXPECT_EQ(load_binary(fine.data(), fine.size(), 3, &too_large), nullptr);
    EXPECT_TRUE(too_large);
    // Without any budget, a header whose pixels a 32-bit index cannot count (46341 x
    // 46341 is one past it) is still refused before the pixels are taken, and so is
    // making such a bitmap.
    put_be32(16, 46341);
    put_be32(20, 46341);
    put_be32(29, checksum::crc32(png.data() + 12, 17));
    EXPECT_EQ(load_binary(png.data(), png.size(), UINT64_MAX, &too_large), nullptr);
    EXPECT_TRUE(too_large);
    EXPECT_EQ(make_blank(46341, 46341), nullptr);
    EXPECT_EQ(make_blank(MAX_SIDE, MAX_SIDE), nullptr);
}

// The peak resident memory of the process in KB (VmHWM), after resetting it when reset
// is set; -1 when it cannot be read or reset.
long peak_resident_kb(bool reset) {
    if (reset) {
        std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
        if (!f) return -1;
        const bool written = std::fputs("5", f) >= 0;
        if (std::fclose(f) != 0 || !written) return -1;
    }
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}

TEST(ImageBackend, AProgressiveJpegClaimingMorePixelsThanTheBudgetTakesNoMemory) {
    // Starting a progressive decompression takes coefficient buffers for the whole image:
    // this 8x8 file claims 8000 x 8000, whose buffers would take about 190 MB.
    bytes jpeg = jpeg_in(JCS_RGB, {10, 20, 30}, true);
    size_t frame = 0;
    for (size_t i = 0; i + 8 < jpeg.size() && !frame; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) frame = i;
    }
    ASSERT_NE(frame, 0u);
    for (size_t at : {frame + 5, frame + 7}) jpeg[at] = uint8_t(8000 >> 8), jpeg[at + 1] = uint8_t(8000 & 0xFF);
    const long before = peak_resident_kb(true);
    bool too_large = false;
    EXPECT_EQ(load_binary(jpeg.data(), jpeg.size(), uint64_t(1) << 20, &too_large), nullptr);
    EXPECT_TRUE(too_large);
    const long after = peak_resident_kb(false);
    if (before < 0 || after < 0) GTEST_SKIP() << "the peak resident memory cannot be read here";
    EXPECT_LT(after - before, 64 * 1024) << "KB taken by refusing the file";
}

TEST(ImageBackend, DamagedFilesNeverCrashTheDecoders) {
    // Each format's file with bytes overwritten at places drawn from a fixed sequence:
    // every decoding either gives a bitmap of a sane size or nothing.
    bitmap_ptr b = sample();
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (int code : {FORMAT_BMP, FORMAT_PNG, FORMAT_GIF, FORMAT_JPEG, FORMAT_TIFF}) {
        const bytes original = encoded(*b, code);
        for (int round = 0; round < 300; ++round) {
            bytes damaged = original;
            int changes = 1 + int(next() % 4);
            for (int i = 0; i < changes; ++i) {
                // Mostly the headers, where sizes and offsets live.
                size_t at = next() % std::min<size_t>(damaged.size(), round % 2 ? damaged.size() : 64);
                damaged[at] = uint8_t(next());
            }
            if (round % 7 == 0) damaged.resize(next() % damaged.size());
            bitmap_ptr back = load_binary(damaged.data(), damaged.size(), uint64_t(1) << 26);
            if (back) {
                EXPECT_LE(back->pixel_count() * 4, uint64_t(1) << 26);
            }
        }
    }
}

// --- BMP layouts -----------------------------------------------------------------------------

void put16(bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(bytes& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A file with a 40-byte header, the palette and the pixel data as given.
bytes bmp_file(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const std::vector<uint32_t>& palette,
               const bytes& data) {
    bytes out = {'B', 'M'};
    const uint32_t offset = 14 + 40 + uint32_t(palette.size()) * 4;
    put32(out, offset + uint32_t(data.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, uint32_t(width));
    put32(out, uint32_t(height));
    put16(out, 1);
    put16(out, bits);
    put32(out, compression);
    put32(out, uint32_t(data.size()));
    put32(out, 0);
    put32(out, 0);
    put32(out, uint32_t(palette.size()));
    put32(out, 0);
    for (uint32_t c : palette) put32(out, c);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(ImageBackend, BmpLayoutsDecode) {
    const std::vector<uint32_t> palette = {0x000000FF, 0x0000FF00, 0x00FF0000};  // blue, green, red (as 0x00RRGGBB)
    const struct {
        const char* name;
        bytes file;
        std::vector<uint32_t> expected;  // rows from the top
    } rows[] = {
        // 24 bits, bottom-up: the first stored row is the bottom one; rows padded to 4.
        {"24-bit bottom-up",
         bmp_file(2, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
         {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}},
        {"24-bit top-down",
         bmp_file(2, -2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
         {0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}},
        {"8-bit palette", bmp_file(2, 2, 8, 0, palette, {0, 1, 0, 0, 2, 0, 0, 0}),
         {0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00}},
        {"1-bit palette", bmp_file(2, 2, 1, 0, palette, {0x40, 0, 0, 0, 0x80, 0, 0, 0}),
         {0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF00FF00}},
        {"4-bit palette", bmp_file(2, 2, 4, 0, palette, {0x21, 0, 0, 0, 0x10, 0, 0, 0}),
         {0xFF00FF00, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00}},
        // 16 bits 5-5-5: 0x7C00 is full red, 0x001F full blue.
        {"16-bit 555", bmp_file(2, 2, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x00}),
         {0xFF00FF00, 0xFF000000, 0xFFFF0000, 0xFF0000FF}},
        // 32 bits without masks: the fourth byte is not alpha.
        {"32-bit plain", bmp_file(2, 1, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0}), {0xFF030201, 0xFF060504}},
        // RLE8: a run of two index 1 on the bottom row, end of line, two runs of one on the
        // top row, end of bitmap.
        {"RLE8", bmp_file(2, 2, 8, 1, palette, {2, 1, 0, 0, 1, 2, 1, 0, 0, 1}),
         {0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00}},
        // RLE8 with an absolute run of three indexes (padded to an even count of bytes)
        // and a delta that skips the rest of the bottom row.
        {"RLE8 absolute", bmp_file(3, 2, 8, 1, palette, {0, 3, 2, 1, 0, 0, 0, 2, 0, 1, 0, 1}),
         {0, 0, 0, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF}},
        // RLE4: a run of two alternating 2 and 1 on the bottom row, then end of bitmap: the
        // top row stays transparent.
        {"RLE4", bmp_file(2, 2, 4, 2, palette, {2, 0x21, 0, 1}), {0, 0, 0xFFFF0000, 0xFF00FF00}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        bitmap_ptr b = load_binary(r.file.data(), r.file.size());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(pixels_of(*b), r.expected);
    }
    // Pixel data shorter than the rows need, a zero width, a 64-bit layout.
    bytes short_rows = bmp_file(2, 2, 24, 0, {}, {1, 2, 3});
    EXPECT_EQ(load_binary(short_rows.data(), short_rows.size()), nullptr);
    bytes no_width = bmp_file(0, 2, 24, 0, {}, {0, 0, 0, 0});
    EXPECT_EQ(load_binary(no_width.data(), no_width.size()), nullptr);
    bytes wide_bits = bmp_file(1, 1, 64, 0, {}, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(load_binary(wide_bits.data(), wide_bits.size()), nullptr);
}

// --- Making, copying, rescaling ---------------------------------------------------------------

TEST(ImageBackend, MakingFromBytesFillsWhatTheBytesLeaveWhiteAndOpaque) {
    // Four RGB bytes are one whole triple: the second pixel is white; one alpha byte.
    const uint8_t rgb[] = {1, 2, 3, 4};
    const uint8_t alpha[] = {0x10};
    bitmap_ptr b = make_from_bytes(2, 1, rgb, sizeof rgb, alpha, sizeof alpha);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pixels_of(*b), (std::vector<uint32_t>{0xEF010203, 0xFFFFFFFF}));
    bitmap_ptr filled = make_filled(2, 2, 0x80112233);
    EXPECT_EQ(pixels_of(*filled), std::vector<uint32_t>(4, 0x80112233));
    EXPECT_EQ(make_blank(0, 10), nullptr);
    EXPECT_EQ(make_blank(MAX_SIDE + 1, 1), nullptr);
}

TEST(ImageBackend, CopiesRegionsAndRescalesByNearestNeighbour) {
    bitmap_ptr b = sample();
    bitmap_ptr region = copy_region(*b, 1, 0, 5, 5);  // clipped to 2x2
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->width, 2u);
    EXPECT_EQ(pixels_of(*region), (std::vector<uint32_t>{0xFF00FF00, 0x000000FF, 0xFF405060, 0xFFFFFFFF}));
    EXPECT_EQ(copy_region(*b, 3, 0, 1, 1), nullptr);
    bitmap_ptr big = resize(*b, 6, 4);
    ASSERT_NE(big, nullptr);
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(big->pixels[y * 6 + x], b->pixels[(y / 2) * 3 + x / 2]);
    }
    bitmap_ptr copied = copy_image(*b);
    EXPECT_EQ(pixels_of(*copied), pixels_of(*b));
    EXPECT_NE(copied->pixels, b->pixels);
}

TEST(ImageBackend, LiveBytesFollowTheBitmaps) {
    uint64_t before = live_bytes();
    {
        bitmap_ptr b = make_blank(10, 10);
        EXPECT_EQ(live_bytes(), before + 400);
    }
    EXPECT_EQ(live_bytes(), before);
}

TEST(ImageBackend, UnknownEncoderCodeIsSaid) {
    bitmap_ptr b = sample();
    bytes out;
    EXPECT_EQ(encode(*b, 5, out), encode_result::unknown_format);
    EXPECT_EQ(encode(*b, -1, out), encode_result::unknown_format);
}

// --- Pixel operations -------------------------------------------------------------------------

TEST(PixelOps, ExtractRectClipsAtTheRightAndBottom) {
    std::vector<uint32_t> source(100 * 100);
    for (uint32_t i = 0; i < source.size(); ++i) source[i] = i;
    std::vector<uint32_t> out(100, 0xDEAD);
    EXPECT_FALSE(pixel::extract_rect(source.data(), 100, 100, 100, 0, 5, 5, out.data()));
    EXPECT_EQ(out[0], 0xDEADu);
    EXPECT_FALSE(pixel::extract_rect(source.data(), 100, 100, -1, 0, 5, 5, out.data()));
    ASSERT_TRUE(pixel::extract_rect(source.data(), 100, 100, 95, 95, 10, 10, out.data()));
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) EXPECT_EQ(out[r * 5 + c], uint32_t((95 + r) * 100 + 95 + c));
    }
    EXPECT_EQ(out[25], 0xDEADu) << "only 5 rows of 5";
}

TEST(PixelOps, ResampleKeepsTheCornerPixelAndBlendsBetween) {
    const uint32_t source[] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    auto out = pixel::resample(source, 2, 2, 4, 4);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), 16u);
    EXPECT_EQ((*out)[0], source[0]);
    // Column 1 of row 0 lies halfway between the first two source pixels.
    EXPECT_EQ((*out)[1], 0xFF00007Fu);
}

TEST(PixelOps, WarpGeometry) {
    const uint32_t source[] = {0xFFFFFFFF};
    pixel::box box{};
    // The corners in the opposite winding leave every pixel of the box 0.
    pixel::quad reversed{{0, 0, 0, 4, 4, 4, 4, 0}};
    auto out = pixel::warp_to_quad(source, 1, 1, reversed, box);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(box.width, 4);
    for (uint32_t p : *out) EXPECT_EQ(p, 0u);
    // All corners at one point: a box of 0 x 0 and an empty buffer.
    pixel::quad point{{3, 3, 3, 3, 3, 3, 3, 3}};
    out = pixel::warp_to_quad(source, 1, 1, point, box);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
    EXPECT_TRUE(out->empty());
    // An empty source, and a box no image could hold.
    EXPECT_FALSE(pixel::warp_to_quad(source, 0, 1, reversed, box).has_value());
    pixel::quad huge{{0, 0, 1e9f, 0, 1e9f, 1e9f, 0, 1e9f}};
    EXPECT_FALSE(pixel::warp_to_quad(source, 1, 1, huge, box).has_value());
    // A point on an edge is inside; a point beyond it is not.
    pixel::quad square{{0, 0, 4, 0, 4, 4, 0, 4}};
    EXPECT_TRUE(pixel::inside_quad(square, {4, 2}));
    EXPECT_TRUE(pixel::inside_quad(square, {0, 0}));
    EXPECT_FALSE(pixel::inside_quad(square, {4.5, 2}));
    pixel::mirror_quad_x(square, 10);
    EXPECT_EQ(square.x(1), 16.0f);
    pixel::mirror_quad_y(square, 1);
    EXPECT_EQ(square.y(2), -2.0f);
}

TEST(PixelOps, VectorHelpers) {
    EXPECT_DOUBLE_EQ(pixel::vector_length({3, 4}), 5);
    pixel::vector2 v{3, 4};
    pixel::normalize(v);
    EXPECT_DOUBLE_EQ(v.x, 0.6);
    EXPECT_DOUBLE_EQ(pixel::cross({1, 0}, {0, 1}), 1);
    EXPECT_DOUBLE_EQ(pixel::dot({1, 2}, {3, 4}), 11);
    // (P - S) x (E - S) = (1, 1) x (2, 0) = -2: left of the edge; (1, -1) gives +2.
    EXPECT_TRUE(pixel::left_of_edge({1, 1}, {0, 0}, {2, 0}));
    EXPECT_FALSE(pixel::right_of_edge({1, 1}, {0, 0}, {2, 0}));
    EXPECT_TRUE(pixel::right_of_edge({1, -1}, {0, 0}, {2, 0}));
    EXPECT_DOUBLE_EQ(pixel::edge_distance({1, 3}, {0, 0}, {5, 0}), 3);
    pixel::vector2 r = pixel::rotate_vector({1, 0}, 90);
    EXPECT_NEAR(r.x, 0, 1e-9);
    EXPECT_NEAR(r.y, 1, 1e-9);
}

TEST(PixelOps, PackedYCbCrToPixels) {
    // Grey (no colour difference), then a strong red difference that clamps.
    const uint8_t source[] = {128, 128, 200, 128, 100, 128, 100, 255};
    uint32_t out[4] = {};
    pixel::yuyv_to_rgb(4, 1, source, out);
    EXPECT_EQ(out[0], 0xFF808080u);
    EXPECT_EQ(out[1], 0xFFC8C8C8u);
    // Cr' = 127: R = 100 + (127 x 91881 >> 16) = 278 -> 255 (low byte), G lowered, B kept.
    EXPECT_EQ(out[2] & 0xFF, 255u);
    EXPECT_EQ((out[2] >> 16) & 0xFF, 100u);
    EXPECT_EQ((out[2] >> 8) & 0xFF, uint32_t(100 - ((127 * 46792) >> 16)));
}

}  // namespace
}  // namespace zor
