// JPEG through libjpeg-turbo, which decodes to and encodes from BGRA directly (alpha is
// not part of the format: decoded pixels are opaque and encoding drops alpha). CMYK and
// YCCK files are decoded as CMYK and turned into RGB, their ink values read inverted as
// the programs that write such files store them. A file cut short decodes to nothing.
//
// The library reports a fatal error by calling error_exit, which must not return: ours
// jumps back to the setjmp point of the step under way (making the state, reading the
// header, reading the rows, writing). Only plain C state lives between that point and
// the library calls (the bitmap and the output buffer are made before it and released
// after it), so the jump skips no destructor. The library itself is opened at the first
// use and called through its table; the jump crosses its frames just the same.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

static_assert(JPEG_LIB_VERSION == 62, "the file name below follows the headers' library version");
constexpr char LIBRARY_FILE[] = "libjpeg.so.62";

// The entries of libjpeg this module calls, found once. jpeg_create_decompress and
// jpeg_create_compress are macros over the Create entries, which also check that the
// library is the version the headers describe.
#define JPEG_ENTRIES(X) \
    X(std_error, jpeg_std_error) \
    X(create_decompress, jpeg_CreateDecompress) \
    X(mem_src, jpeg_mem_src) \
    X(read_header, jpeg_read_header) \
    X(start_decompress, jpeg_start_decompress) \
    X(read_scanlines, jpeg_read_scanlines) \
    X(finish_decompress, jpeg_finish_decompress) \
    X(destroy_decompress, jpeg_destroy_decompress) \
    X(create_compress, jpeg_CreateCompress) \
    X(mem_dest, jpeg_mem_dest) \
    X(set_defaults, jpeg_set_defaults) \
    X(set_quality, jpeg_set_quality) \
    X(start_compress, jpeg_start_compress) \
    X(write_scanlines, jpeg_write_scanlines) \
    X(finish_compress, jpeg_finish_compress) \
    X(destroy_compress, jpeg_destroy_compress)
struct library {
    JPEG_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null (noted as missing) when it cannot be opened or lacks an entry.
const library* jpeg_library() {
    return noted_if_missing(platform::opened_once<library>(LIBRARY_FILE, [](void* handle, library& found) {
        return true JPEG_ENTRIES(ZOR_LIBRARY_FIND);
    }), LIBRARY_FILE);
}

struct error_manager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    bool data_missing = false;
};

void error_exit(j_common_ptr info) {
    auto* manager = reinterpret_cast<error_manager*>(info->err);
    std::longjmp(manager->escape, 1);
}

// Warnings stay quiet, but one is noted: the compressed data of the image ran out (the
// file was cut short, or damaged into a marker) before the decoder had the bits it
// needed. The library then makes up the rest of the image and goes on as if nothing
// were wrong; such data is not an image, as for the other formats. (The decoder reads
// ahead, so meeting the end of the file is no such case by itself: a file that lacks
// only its end marker is whole.)
void note_warning(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_HIT_MARKER) {
        reinterpret_cast<error_manager*>(info->err)->data_missing = true;
    }
}
void quiet_output(j_common_ptr) {}

void install_errors(const library& lib, error_manager& manager) {
    lib.std_error(&manager.base);
    manager.base.error_exit = error_exit;
    manager.base.emit_message = note_warning;
    manager.base.output_message = quiet_output;
}

// Makes the decompression state; answers whether it could (the library refuses headers
// of another version, and may run out of memory, through error_exit too).
bool create_decompress(const library& lib, jpeg_decompress_struct* info, error_manager* manager) {
    if (setjmp(manager->escape)) return false;
    lib.create_decompress(info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    return true;
}

bool create_compress(const library& lib, jpeg_compress_struct* info, error_manager* manager) {
    if (setjmp(manager->escape)) return false;
    lib.create_compress(info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    return true;
}

// Reads the header; answers whether it could, with the size.
bool read_header(const library& lib, jpeg_decompress_struct* info, error_manager* manager, const uint8_t* bytes,
                 size_t length, uint32_t* width, uint32_t* height) {
    if (setjmp(manager->escape)) return false;
    lib.mem_src(info, bytes, static_cast<unsigned long>(length));
    if (lib.read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    // Starting a progressive file's decompression takes coefficient buffers for the
    // whole image, up to twice the bytes of its pixels: a size beyond the budget is
    // refused before that, so a small file claiming a huge image never takes the memory.
    if (!within_budget(info->image_width, info->image_height)) return false;
    const bool inks = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
    lib.start_decompress(info);
    *width = info->output_width;
    *height = info->output_height;
    return true;
}

bool read_rows(const library& lib, jpeg_decompress_struct* info, error_manager* manager, uint32_t* pixels) {
    if (setjmp(manager->escape)) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + size_t(info->output_scanline) * info->output_width);
        lib.read_scanlines(info, &row, 1);
    }
    if (manager->data_missing) return false;
    lib.finish_decompress(info);
    return true;
}

bool write_all(const library& lib, jpeg_compress_struct* info, error_manager* manager, const bitmap* b,
               unsigned char** buffer, unsigned long* size) {
    if (setjmp(manager->escape)) return false;
    lib.mem_dest(info, buffer, size);
    info->image_width = b->width;
    info->image_height = b->height;
    info->input_components = 4;
    info->in_color_space = JCS_EXT_BGRA;
    lib.set_defaults(info);
    lib.set_quality(info, 90, TRUE);
    lib.start_compress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(b->pixels + size_t(info->next_scanline) * b->width);
        lib.write_scanlines(info, &row, 1);
    }
    lib.finish_compress(info);
    return true;
}

}  // namespace

bitmap_ptr decode_jpeg(const uint8_t* bytes, size_t length) {
    const library* lib = jpeg_library();
    if (!lib) return nullptr;
    // Zeroed first, so that destroying a state whose making failed part way finds no
    // memory to release.
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    error_manager manager;
    install_errors(*lib, manager);
    info.err = &manager.base;
    uint32_t width = 0, height = 0;
    bitmap_ptr b;
    if (create_decompress(*lib, &info, &manager) &&
        read_header(*lib, &info, &manager, bytes, length, &width, &height)) {
        b = make_blank(width, height);
        if (b && !read_rows(*lib, &info, &manager, b->pixels)) b.reset();
    }
    const bool inks = info.out_color_space == JCS_CMYK;
    lib->destroy_decompress(&info);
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
    const library* lib = jpeg_library();
    if (!lib) return false;
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    error_manager manager;
    install_errors(*lib, manager);
    info.err = &manager.base;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = create_compress(*lib, &info, &manager) && write_all(*lib, &info, &manager, &b, &buffer, &size);
    lib->destroy_compress(&info);
    if (ok) out.assign(buffer, buffer + size);
    std::free(buffer);
    return ok;
}

}  // namespace zor::image_backend::codecs
