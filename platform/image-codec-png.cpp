// PNG through libpng's simplified interface, which reads any PNG (palette, grey, 16-bit,
// interlaced) into our BGRA layout, straight or (16-bit interlaced files) through its
// 16-bit output, and writes BGRA with its alpha. That interface catches the library's own
// errors (its longjmp stays inside the library), so nothing here needs the jump buffer of
// the full interface.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

static_assert(PNG_LIBPNG_VER_SONUM == 16, "the file name below follows the headers' library version");
constexpr char LIBRARY_FILE[] = "libpng16.so.16";

// The entries of libpng this module calls, found once.
#define PNG_ENTRIES(X) \
    X(begin_read_from_memory, png_image_begin_read_from_memory) \
    X(finish_read, png_image_finish_read) \
    X(free, png_image_free) \
    X(write_to_memory, png_image_write_to_memory)
struct library {
    PNG_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null (noted as missing) when it cannot be opened or lacks an entry.
const library* png_library() {
    return noted_if_missing(platform::opened_once<library>(LIBRARY_FILE, [](void* handle, library& found) {
        return true PNG_ENTRIES(ZOR_LIBRARY_FIND);
    }), LIBRARY_FILE);
}

// libpng's simplified reader (1.6.39) puts the rows of an interlaced file with 16-bit
// samples out of place when it brings them down to 8 bits; its 16-bit output is right.
// With no gamma or colour space chunk, that output is the file's own samples when they
// are taken as linear (premultiplied by alpha), and each comes down to the nearest 8-bit
// sample as the 8-bit reader brings it: such files are read that way. (With a gamma chunk
// the output is converted, and the 8-bit reader's colours would not come back.)
bool is_plain_interlaced_16_bit(const uint8_t* bytes, size_t length) {
    if (length <= 28 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
    if (bytes[24] != 16 || bytes[28] != 1) return false;
    for (size_t at = 8; at + 8 <= length;) {
        const size_t size = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        const uint8_t* type = bytes + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) return true;
        for (const char* other : {"gAMA", "sRGB", "iCCP", "cHRM"}) {
            if (std::memcmp(type, other, 4) == 0) return false;
        }
        if (size > length - at - 8) return false;
        at += size + 12;
    }
    return false;
}

// Reads the samples as 16-bit RGBA taken as linear (so left as they are, but multiplied by
// alpha) and writes them as 0xAARRGGBB words of their nearest 8-bit samples. A pixel of
// alpha 0 keeps no colour.
bool read_samples_of_16_bits(const library* lib, png_image& image, bitmap& b) {
    image.flags &= ~uint32_t(PNG_IMAGE_FLAG_16BIT_sRGB);
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    std::vector<uint16_t> samples;
    try {
        samples.resize(size_t(b.pixel_count()) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!lib->finish_read(&image, nullptr, samples.data(), int32_t(image.width * 4), nullptr)) return false;
    auto eight_bits = [](uint64_t sample) { return uint32_t((sample * 255 + 32767) / 65535); };
    for (uint64_t i = 0; i < b.pixel_count(); ++i) {
        const uint16_t* p = &samples[size_t(i) * 4];
        const uint64_t alpha = p[3];
        auto unmultiplied = [alpha](uint16_t c) {
            return alpha == 0 ? 0 : std::min<uint64_t>(65535, (uint64_t(c) * 65535 + alpha / 2) / alpha);
        };
        b.pixels[i] = eight_bits(alpha) << 24 | eight_bits(unmultiplied(p[0])) << 16 |
                      eight_bits(unmultiplied(p[1])) << 8 | eight_bits(unmultiplied(p[2]));
    }
    return true;
}

}  // namespace

bitmap_ptr decode_png(const uint8_t* bytes, size_t length) {
    const library* lib = png_library();
    if (!lib) return nullptr;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!lib->begin_read_from_memory(&image, bytes, length)) return nullptr;
    // 16-bit samples in a file that states no gamma are sRGB, as 8-bit ones are and as
    // every viewer shows them; the library's default takes them for linear light and
    // would brighten every mid tone when they are brought down to 8 bits. (The header
    // read clears the flags, so this comes after it.)
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_BGRA;
    bitmap_ptr b = make_blank(image.width, image.height);
    if (!b) {
        lib->free(&image);
        return nullptr;
    }
    const bool read = is_plain_interlaced_16_bit(bytes, length)
                          ? read_samples_of_16_bits(lib, image, *b)
                          : lib->finish_read(&image, nullptr, b->pixels, int32_t(image.width * 4), nullptr);
    if (!read) {
        lib->free(&image);
        return nullptr;
    }
    return b;
}

bool encode_png(const bitmap& b, std::vector<uint8_t>& out) {
    const library* lib = png_library();
    if (!lib) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = b.width;
    image.height = b.height;
    image.format = PNG_FORMAT_BGRA;
    // Without a buffer the write only measures (what png_image_write_get_memory_size
    // expands to).
    png_alloc_size_t size = 0;
    if (!lib->write_to_memory(&image, nullptr, &size, 0, b.pixels, int32_t(b.width * 4), nullptr)) return false;
    out.resize(size);
    if (!lib->write_to_memory(&image, out.data(), &size, 0, b.pixels, int32_t(b.width * 4), nullptr)) {
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace zor::image_backend::codecs
