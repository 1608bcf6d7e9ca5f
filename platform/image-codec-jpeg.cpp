// JPEG through libjpeg-turbo, which decodes to and encodes from BGRA directly (alpha is
// not part of the format: decoded pixels are opaque and encoding drops alpha). CMYK and
// YCCK files are decoded as CMYK and turned into RGB, their ink values read inverted as
// the programs that write such files store them.
//
// The library reports a fatal error by calling error_exit, which must not return: ours
// jumps back to the decoder's or encoder's setjmp point. Only plain C state lives between
// that point and the library calls (the bitmap and the output buffer are made before it
// and released after it), so the jump skips no destructor.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

struct error_manager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

void error_exit(j_common_ptr info) {
    auto* manager = reinterpret_cast<error_manager*>(info->err);
    std::longjmp(manager->escape, 1);
}

void quiet(j_common_ptr, int) {}
void quiet_output(j_common_ptr) {}

void install_errors(error_manager& manager) {
    jpeg_std_error(&manager.base);
    manager.base.error_exit = error_exit;
    manager.base.emit_message = quiet;
    manager.base.output_message = quiet_output;
}

// Reads the header; answers whether it could, with the size.
bool read_header(jpeg_decompress_struct* info, error_manager* manager, const uint8_t* bytes, size_t length,
                 uint32_t* width, uint32_t* height) {
    if (setjmp(manager->escape)) return false;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(length));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    const bool inks = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(info);
    *width = info->output_width;
    *height = info->output_height;
    return true;
}

bool read_rows(jpeg_decompress_struct* info, error_manager* manager, uint32_t* pixels) {
    if (setjmp(manager->escape)) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + size_t(info->output_scanline) * info->output_width);
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

bool write_all(jpeg_compress_struct* info, error_manager* manager, const bitmap* b, unsigned char** buffer,
               unsigned long* size) {
    if (setjmp(manager->escape)) return false;
    jpeg_mem_dest(info, buffer, size);
    info->image_width = b->width;
    info->image_height = b->height;
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(info);
    jpeg_set_quality(info, 90, TRUE);
    jpeg_start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(b->pixels + size_t(info->next_scanline) * b->width);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

}  // namespace

bitmap_ptr decode_jpeg(const uint8_t* bytes, size_t length) {
    jpeg_decompress_struct info;
    error_manager manager;
    install_errors(manager);
    info.err = &manager.base;
    jpeg_create_decompress(&info);
    uint32_t width = 0, height = 0;
    bitmap_ptr b;
    if (read_header(&info, &manager, bytes, length, &width, &height)) {
        b = make_blank(width, height);
        if (b && !read_rows(&info, &manager, b->pixels)) b.reset();
    }
    const bool inks = info.out_color_space == JCS_CMYK;
    jpeg_destroy_decompress(&info);
    if (b && inks) {
        // The four bytes of each pixel are C, M, Y, K, stored inverted (255 is no ink).
        for (uint64_t i = 0, n = b->pixel_count(); i < n; ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(b->pixels + i);
            uint32_t k = p[3];
            uint32_t r = p[0] * k / 255, g = p[1] * k / 255, bl = p[2] * k / 255;
            b->pixels[i] = (r << 16) | (g << 8) | bl;
        }
    }
    if (b) {
        // The format has no alpha: every decoded pixel is opaque.
        for (uint64_t i = 0, n = b->pixel_count(); i < n; ++i) b->pixels[i] |= 0xFF000000u;
    }
    return b;
}

bool encode_jpeg(const bitmap& b, std::vector<uint8_t>& out) {
    jpeg_compress_struct info;
    error_manager manager;
    install_errors(manager);
    info.err = &manager.base;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = write_all(&info, &manager, &b, &buffer, &size);
    jpeg_destroy_compress(&info);
    if (ok) out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

}  // namespace zor::image_backend::codecs
