// PNG through libpng's simplified interface, which reads any PNG (palette, grey, 16-bit,
// interlaced) straight into our BGRA layout and writes BGRA with its alpha.
#include <png.h>

#include <cstring>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

bitmap_ptr decode_png(const uint8_t* bytes, size_t length) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, length)) return nullptr;
    image.format = PNG_FORMAT_BGRA;
    bitmap_ptr b = make_blank(image.width, image.height);
    if (!b) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, b->pixels, int32_t(image.width * 4), nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    return b;
}

bool encode_png(const bitmap& b, std::vector<uint8_t>& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = b.width;
    image.height = b.height;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, b.pixels, int32_t(b.width * 4), nullptr)) return false;
    out.resize(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, b.pixels, int32_t(b.width * 4), nullptr)) {
        out.clear();
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace zor::image_backend::codecs
