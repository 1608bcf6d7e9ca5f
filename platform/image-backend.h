// The image back-end: owns the pixel memory of every image and turns it into and out of
// the five file formats (BMP of our own, PNG through libpng, JPEG through libjpeg-turbo,
// GIF through giflib, TIFF through libtiff, each library opened at its first use). It
// also copies, crops and rescales bitmaps.
//
// A bitmap holds width x height pixels in rows from the top, packed without gaps, each a
// 32-bit word 0xAARRGGBB (in memory the bytes B, G, R, A; alpha 255 is opaque). Nothing
// here knows about values or the collector: the image! datatype keeps a bitmap behind a
// handle-registry record and raises the language's errors from what these calls answer
// (a null bitmap or a false result; only make_blank's caller must check sizes first).
//
// Invariants: width and height are each at most MAX_SIDE and their product at most
// MAX_PIXELS; a bitmap's pixels are never reallocated, so a pixel_lock's pointer stays
// valid until the bitmap is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zor::image_backend {

inline constexpr uint32_t MAX_SIDE = 65535;
// An image value reaches its pixels by a 32-bit index (its position, length? and every
// offset counted from it), so no bitmap holds more pixels than that index can count.
inline constexpr uint64_t MAX_PIXELS = INT32_MAX;

// The encoder codes of the codecs.
enum format_code : int { FORMAT_BMP = 0, FORMAT_PNG = 1, FORMAT_GIF = 2, FORMAT_JPEG = 3, FORMAT_TIFF = 4 };

// Record flags: the pixels are valid, and pixels were written since the bitmap was made.
inline constexpr uint32_t FLAG_VALID = 0x01;
inline constexpr uint32_t FLAG_MODIFIED = 0x02;

struct bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t flags = FLAG_VALID;
    uint32_t* pixels = nullptr;  // width x height words, owned

    bitmap() = default;
    bitmap(const bitmap&) = delete;
    bitmap& operator=(const bitmap&) = delete;
    ~bitmap();

    uint64_t pixel_count() const { return uint64_t(width) * height; }
};
using bitmap_ptr = std::unique_ptr<bitmap>;

// The bytes of pixel memory that live bitmaps hold together (the image! datatype weighs
// new images against the heap limit with it).
uint64_t live_bytes();

// A bitmap of the size with its pixels uninitialised; null when a side is 0 or above
// MAX_SIDE, when the pixels are more than MAX_PIXELS, or when the memory cannot be had.
bitmap_ptr make_blank(uint32_t width, uint32_t height);

// `image-backend/make-image`: a bitmap filled with one colour (0xAARRGGBB), or null as
// make_blank.
bitmap_ptr make_filled(uint32_t width, uint32_t height, uint32_t argb);
// A bitmap filled from RGB bytes (whole triples R, G, B) and alpha bytes (one a pixel,
// each 255 - alpha); pixels past the RGB bytes are white, past the alpha bytes opaque.
bitmap_ptr make_from_bytes(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgb_length,
                           const uint8_t* alpha, size_t alpha_length);
// `image-backend/bitmap-from-memory`: rows of BGRA bytes stride apart (0: width x 4).
bitmap_ptr from_memory(uint32_t width, uint32_t height, size_t stride, const uint8_t* bgra);

// `image-backend/copy-image` and `copy-region`: a copy of the whole bitmap, or of the
// rectangle (which the caller has clipped to the bitmap; null for an empty one).
bitmap_ptr copy_image(const bitmap& source);
bitmap_ptr copy_region(const bitmap& source, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// `image-backend/resize`: a nearest-neighbour rescaled copy (each output pixel takes the
// source pixel under its centre).
bitmap_ptr resize(const bitmap& source, uint32_t width, uint32_t height);

// One pixel by its index y x width + x (which the caller has checked); a write marks
// the bitmap modified.
uint32_t get_pixel(const bitmap& b, uint64_t index);
void set_pixel(bitmap& b, uint64_t index, uint32_t argb);

// `image-backend/lock-pixels` ... `release-lock`: the pixel rows for one operation. A
// write lock marks the bitmap modified. Rows are stride bytes apart (always width x 4).
class pixel_lock {
public:
    pixel_lock(bitmap& b, bool write) : bitmap_(b) {
        if (write) b.flags |= FLAG_MODIFIED;
    }
    pixel_lock(const pixel_lock&) = delete;
    pixel_lock& operator=(const pixel_lock&) = delete;
    uint32_t* data() const { return bitmap_.pixels; }
    size_t stride() const { return size_t(bitmap_.width) * 4; }

private:
    bitmap& bitmap_;
};

// --- Decoding and encoding ---------------------------------------------------------------

// The format whose signature the bytes start with (PNG 89 "PNG", JPEG FF D8 FF, BMP "BM",
// GIF "GIF87a"/"GIF89a", TIFF "II*\0"/"MM\0*"), or -1.
int sniff_format(const uint8_t* bytes, size_t length);

// `image-backend/load-binary`: the first frame of the encoded bytes; null when the format
// is unknown or the data cannot be decoded, or when its pixels would take more than
// budget bytes (then too_large, when given, is set).
bitmap_ptr load_binary(const uint8_t* bytes, size_t length, uint64_t budget = UINT64_MAX,
                       bool* too_large = nullptr);
// `image-backend/load-file`: the same for a file's contents; null when the file cannot be
// read or decoded.
bitmap_ptr load_file(const std::string& path, uint64_t budget = UINT64_MAX, bool* too_large = nullptr);

// `image-backend/encode`: the whole bitmap in the format into out.
enum class encode_result { done, unknown_format, failed };
encode_result encode(const bitmap& b, int code, std::vector<uint8_t>& out);

// The file name of the library that the last load_binary, load_file or encode needed
// for its format and could not open (the format libraries are opened at their first
// use), or null when it lacked none.
const char* missing_library();

}  // namespace zor::image_backend
