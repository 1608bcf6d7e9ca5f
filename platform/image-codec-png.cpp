// PNG through libpng's simplified interface, which reads any PNG (palette, grey, 16-bit,
// interlaced) straight into our BGRA layout and writes BGRA with its alpha. That
// interface catches the library's own errors (its longjmp stays inside the library), so
// nothing here needs the jump buffer of the full interface.
#include <png.h>

#include <cstring>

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
    if (!lib->finish_read(&image, nullptr, b->pixels, int32_t(image.width * 4), nullptr)) {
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
