// TIFF through libtiff over memory streams. Our own layout (8-bit RGBA, one plane,
// unassociated alpha) is read row by row exactly; every other kind of TIFF goes through
// the library's RGBA reader, whose premultiplied result is turned back into plain alpha.
// Encoding writes 8-bit RGBA with unassociated alpha, LZW-compressed.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

static_assert(TIFFLIB_MAJOR_VERSION == 4 && TIFFLIB_MINOR_VERSION >= 5,
              "the file name below follows the headers' library version");
constexpr char LIBRARY_FILE[] = "libtiff.so.6";

// The entries of libtiff this module calls, found once. The library prints its errors
// and warnings unless told otherwise; a failure here is an answer (null or false), not a
// message, so both handlers are taken away as it is opened.
#define TIFF_ENTRIES(X) \
    X(set_error_handler, TIFFSetErrorHandler) \
    X(set_warning_handler, TIFFSetWarningHandler) \
    X(client_open, TIFFClientOpen) \
    X(get_field, TIFFGetField) \
    X(get_field_defaulted, TIFFGetFieldDefaulted) \
    X(is_tiled, TIFFIsTiled) \
    X(scanline_size64, TIFFScanlineSize64) \
    X(read_scanline, TIFFReadScanline) \
    X(read_rgba_image_oriented, TIFFReadRGBAImageOriented) \
    X(set_field, TIFFSetField) \
    X(default_strip_size, TIFFDefaultStripSize) \
    X(write_scanline, TIFFWriteScanline) \
    X(close, TIFFClose)
struct library {
    TIFF_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null (noted as missing) when it cannot be opened or lacks an entry.
const library* tiff_library() {
    return noted_if_missing(platform::opened_once<library>(LIBRARY_FILE, [](void* handle, library& found) {
        if (!(true TIFF_ENTRIES(ZOR_LIBRARY_FIND)))
            return false;
        found.set_error_handler(nullptr);
        found.set_warning_handler(nullptr);
        return true;
    }), LIBRARY_FILE);
}

// A memory stream for libtiff: reading over the given bytes, or writing into a vector.
struct memory_stream {
    const uint8_t* input;
    std::vector<uint8_t>* output;
    size_t length;
    size_t position;
    bool out_of_memory = false;  // a write found no room: the library saw it fail
};

uint8_t* stream_data(memory_stream* s) { return s->output ? s->output->data() : const_cast<uint8_t*>(s->input); }

tmsize_t stream_read(thandle_t h, void* into, tmsize_t count) {
    auto* s = static_cast<memory_stream*>(h);
    if (count <= 0 || s->position >= s->length) return 0;
    size_t n = std::min(size_t(count), s->length - s->position);
    std::memcpy(into, stream_data(s) + s->position, n);
    s->position += n;
    return tmsize_t(n);
}

tmsize_t stream_write(thandle_t h, void* from, tmsize_t count) {
    auto* s = static_cast<memory_stream*>(h);
    if (!s->output || count < 0) return -1;
    size_t end = s->position + size_t(count);
    // No exception may cross the library's C code: the write fails there instead, and
    // the encoder raises once the library is done.
    try {
        if (end > s->output->size()) s->output->resize(end);
    } catch (const std::bad_alloc&) {
        s->out_of_memory = true;
        return -1;
    }
    std::memcpy(s->output->data() + s->position, from, size_t(count));
    s->position = end;
    s->length = std::max(s->length, end);
    return count;
}

toff_t stream_seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<memory_stream*>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(s->position) : whence == SEEK_END ? int64_t(s->length) : 0;
    int64_t target = base + int64_t(offset);
    if (target < 0) return toff_t(-1);
    s->position = size_t(target);
    return toff_t(target);
}

int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) { return static_cast<memory_stream*>(h)->length; }
int stream_map(thandle_t, void**, toff_t*) { return 0; }
void stream_unmap(thandle_t, void*, toff_t) {}

TIFF* open_stream(const library& lib, memory_stream* s, const char* mode) {
    return lib.client_open("memory", mode, s, stream_read, stream_write, stream_seek, stream_close, stream_size,
                           stream_map, stream_unmap);
}

// Closes the file however the work on it ends (a buffer that cannot be had included).
struct closer {
    const library& lib;
    TIFF* tif;
    ~closer() { lib.close(tif); }
};

// Our own layout, read exactly; answers false when the file is laid out otherwise.
bool read_plain_rgba(const library& lib, TIFF* tif, bitmap& b) {
    uint16_t bits = 0, samples = 0, planar = 0, photometric = 0, extra_count = 0;
    uint16_t* extra = nullptr;
    if (!lib.get_field_defaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) || bits != 8) return false;
    if (!lib.get_field_defaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) || samples != 4) return false;
    if (!lib.get_field_defaulted(tif, TIFFTAG_PLANARCONFIG, &planar) || planar != PLANARCONFIG_CONTIG) return false;
    if (!lib.get_field(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB) return false;
    if (!lib.get_field_defaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) || extra_count != 1 ||
        extra[0] != EXTRASAMPLE_UNASSALPHA) {
        return false;
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    lib.get_field_defaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation != ORIENTATION_TOPLEFT || lib.is_tiled(tif) || lib.scanline_size64(tif) != int64_t(b.width) * 4) {
        return false;
    }
    std::vector<uint8_t> row(size_t(b.width) * 4);
    for (uint32_t y = 0; y < b.height; ++y) {
        if (lib.read_scanline(tif, row.data(), y, 0) < 0) return false;
        uint32_t* to = b.pixels + size_t(y) * b.width;
        for (uint32_t x = 0; x < b.width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * 4;
            to[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    return true;
}

uint32_t unpremultiply(uint32_t channel, uint32_t alpha) {
    if (alpha == 0) return 0;
    return std::min<uint32_t>(255, (channel * 255 + alpha / 2) / alpha);
}

bool read_any(const library& lib, TIFF* tif, bitmap& b) {
    std::vector<uint32_t> raster(b.pixel_count());
    // Stopping at the first strip or tile that cannot be read: going on would answer an
    // image whose unreadable parts were left blank, as if the file were sound.
    if (!lib.read_rgba_image_oriented(tif, b.width, b.height, raster.data(), ORIENTATION_TOPLEFT, 1)) return false;
    for (uint64_t i = 0; i < raster.size(); ++i) {
        uint32_t p = raster[i];
        uint32_t a = TIFFGetA(p);
        uint32_t r = TIFFGetR(p), g = TIFFGetG(p), bl = TIFFGetB(p);
        if (a != 255) {
            r = unpremultiply(r, a);
            g = unpremultiply(g, a);
            bl = unpremultiply(bl, a);
        }
        b.pixels[i] = (a << 24) | (r << 16) | (g << 8) | bl;
    }
    return true;
}

}  // namespace

bitmap_ptr decode_tiff(const uint8_t* bytes, size_t length) {
    const library* lib = tiff_library();
    if (!lib) return nullptr;
    memory_stream s{bytes, nullptr, length, 0};
    TIFF* tif = open_stream(*lib, &s, "rm");
    if (!tif) return nullptr;
    closer closed{*lib, tif};
    uint32_t width = 0, height = 0;
    bitmap_ptr b;
    if (lib->get_field(tif, TIFFTAG_IMAGEWIDTH, &width) && lib->get_field(tif, TIFFTAG_IMAGELENGTH, &height) &&
        within_budget(width, height)) {
        b = make_blank(width, height);
        if (b && !read_plain_rgba(*lib, tif, *b) && !read_any(*lib, tif, *b)) b.reset();
    }
    return b;
}

bool encode_tiff(const bitmap& b, std::vector<uint8_t>& out) {
    const library* lib = tiff_library();
    if (!lib) return false;
    memory_stream s{nullptr, &out, 0, 0};
    TIFF* tif = open_stream(*lib, &s, "w");
    if (!tif) return false;
    std::optional<closer> closed{std::in_place, *lib, tif};
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    bool ok = lib->set_field(tif, TIFFTAG_IMAGEWIDTH, b.width) && lib->set_field(tif, TIFFTAG_IMAGELENGTH, b.height) &&
              lib->set_field(tif, TIFFTAG_BITSPERSAMPLE, 8) && lib->set_field(tif, TIFFTAG_SAMPLESPERPIXEL, 4) &&
              lib->set_field(tif, TIFFTAG_EXTRASAMPLES, 1, extra) &&
              lib->set_field(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              lib->set_field(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              lib->set_field(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              lib->set_field(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              lib->set_field(tif, TIFFTAG_ROWSPERSTRIP, lib->default_strip_size(tif, 0));
    std::vector<uint8_t> row(size_t(b.width) * 4);
    for (uint32_t y = 0; ok && y < b.height; ++y) {
        const uint32_t* from = b.pixels + size_t(y) * b.width;
        for (uint32_t x = 0; x < b.width; ++x) {
            uint8_t* p = row.data() + size_t(x) * 4;
            p[0] = uint8_t(from[x] >> 16);
            p[1] = uint8_t(from[x] >> 8);
            p[2] = uint8_t(from[x]);
            p[3] = uint8_t(from[x] >> 24);
        }
        ok = lib->write_scanline(tif, row.data(), y, 0) >= 0;
    }
    closed.reset();  // the close writes the directory: the output is whole only after it
    if (s.out_of_memory) {
        out.clear();
        throw std::bad_alloc();
    }
    if (ok) out.resize(s.length);
    else out.clear();
    return ok;
}

}  // namespace zor::image_backend::codecs
