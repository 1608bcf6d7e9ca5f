// The image back-end's bitmaps: their pixel memory, making, copying, cropping, rescaling,
// pixel access, and the dispatch of decoding and encoding to the format modules by
// signature and encoder code (see image-backend.h).
#include "platform/image-backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/image-codecs.h"

namespace zor::image_backend {

namespace {
// Grows in make_blank and shrinks in ~bitmap, and nowhere else, so the two must count the same
// bytes for a bitmap: width x height x 4. Like the decode state below, it is a plain variable
// without a lock, so bitmaps must be made and destroyed on one thread.
uint64_t pixel_bytes_in_use = 0;

// While a decoder runs: the most pixel bytes its bitmap may take, and whether it asked
// for more (make_blank refuses such a bitmap, so a small file that claims a huge image
// never takes the memory).
uint64_t decode_budget = UINT64_MAX;
// Stays set after the decode ends, which lets load_binary tell "too large" from "undecodable" when
// both give a null bitmap. The next budget_scope clears it.
bool decode_over_budget = false;

// The library the operation under way could not open (see missing_library).
const char* library_missing = nullptr;

// Arms the decode state for one load_binary call. The destructor restores the unlimited budget on
// every way out, an exception included; without that, later calls such as make_filled or resize
// would be refused by the budget of an old decode.
struct budget_scope {
    budget_scope(uint64_t budget) {
        decode_budget = budget;
        decode_over_budget = false;
        // The destructor leaves this name alone, because missing_library is asked after the decode
        // has returned.
        library_missing = nullptr;
    }
    ~budget_scope() { decode_budget = UINT64_MAX; }
};
}  // namespace

namespace codecs {
// Takes 64-bit sides so that products of 32-bit sizes don't wrap. Both sides can be within
// MAX_SIDE and the product still too big: 46341 x 46341 is 2147488281, just over MAX_PIXELS.
// Either refusal marks the decode as over budget, so load_binary reports an image past MAX_PIXELS
// as too large even with an unlimited budget.
bool within_budget(uint64_t width, uint64_t height) {
    if (width * height <= MAX_PIXELS && width * height * 4 <= decode_budget) return true;
    decode_over_budget = true;
    return false;
}

// Keeps the pointer, not a copy, so the name must outlive the operation and the later
// missing_library call; a string literal does.
void note_missing_library(const char* file_name) { library_missing = file_name; }
}  // namespace codecs

bitmap::~bitmap() {
    // A bitmap without pixels was never counted. For the others the size is worked out again from
    // width and height, so these must not change after make_blank, or the total drifts.
    if (pixels) {
        pixel_bytes_in_use -= pixel_count() * 4;
        std::free(pixels);
    }
}

uint64_t live_bytes() { return pixel_bytes_in_use; }

bitmap_ptr make_blank(uint32_t width, uint32_t height) {
    // Checking the sides first bounds the byte count: 65535 x 65535 x 4 is below 2^34, so the
    // product cannot overflow 64 bits.
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (!codecs::within_budget(width, height)) return nullptr;
    auto* pixels = static_cast<uint32_t*>(std::malloc(bytes));
    if (!pixels) return nullptr;
    auto b = std::make_unique<bitmap>();
    b->width = width;
    b->height = height;
    b->pixels = pixels;
    // Counted only once the memory is held and owned by the bitmap, so a refused or failed request
    // leaves the total as it was.
    pixel_bytes_in_use += bytes;
    return b;
}

bitmap_ptr make_filled(uint32_t width, uint32_t height, uint32_t argb) {
    bitmap_ptr b = make_blank(width, height);
    if (b) {
        b->flags = FLAG_VALID | FLAG_MODIFIED;
        std::fill_n(b->pixels, b->pixel_count(), argb);
    }
    return b;
}

// Short or null inputs are allowed: the counts below become 0 and the defaults fill in. An
// incomplete last triple is ignored, so 10 RGB bytes give 3 coloured pixels and the rest are
// white.
bitmap_ptr make_from_bytes(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgb_length,
                           const uint8_t* alpha, size_t alpha_length) {
    bitmap_ptr b = make_blank(width, height);
    if (!b) return b;
    b->flags = FLAG_VALID | FLAG_MODIFIED;
    const uint64_t count = b->pixel_count();
    const uint64_t triples = rgb ? rgb_length / 3 : 0;
    const uint64_t alphas = alpha ? alpha_length : 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t colour = 0x00FFFFFF;
        if (i < triples) {
            const uint8_t* p = rgb + i * 3;
            colour = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
        // The input is a transparency: 0 gives alpha 255 (opaque) and 255 gives alpha 0. The RGB
        // bytes 1, 2, 3 with a transparency of 0 become 0xFF010203.
        uint32_t a = i < alphas ? 255u - alpha[i] : 255u;
        b->pixels[i] = (a << 24) | colour;
    }
    return b;
}

// Rows are copied as they stand, alpha included, and bytes between the end of a row and the next
// stride are skipped. Unlike the other makers it leaves the flags at FLAG_VALID, so the bitmap
// does not count as modified. The source must hold at least (height - 1) x stride + width x 4
// bytes.
bitmap_ptr from_memory(uint32_t width, uint32_t height, size_t stride, const uint8_t* bgra) {
    bitmap_ptr b = make_blank(width, height);
    if (!b) return b;
    const size_t row = size_t(width) * 4;
    if (stride == 0) stride = row;
    for (uint32_t y = 0; y < height; ++y) std::memcpy(b->pixels + size_t(y) * width, bgra + y * stride, row);
    return b;
}

bitmap_ptr copy_image(const bitmap& source) {
    bitmap_ptr b = make_blank(source.width, source.height);
    if (b) {
        b->flags = FLAG_VALID | FLAG_MODIFIED;
        std::memcpy(b->pixels, source.pixels, source.pixel_count() * 4);
    }
    return b;
}

bitmap_ptr copy_region(const bitmap& source, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // Must come before the clipping: with x past the width, source.width - x would wrap to a huge
    // number. Afterwards a rectangle that sticks out is cut, so x 8 and w 5 in a bitmap 10 wide
    // copy 2 columns. A w or h of 0 ends as null in make_blank.
    if (x >= source.width || y >= source.height) return nullptr;
    w = std::min(w, source.width - x);
    h = std::min(h, source.height - y);
    bitmap_ptr b = make_blank(w, h);
    if (!b) return b;
    b->flags = FLAG_VALID | FLAG_MODIFIED;
    for (uint32_t row = 0; row < h; ++row) {
        std::memcpy(b->pixels + size_t(row) * w, source.pixels + size_t(y + row) * source.width + x, size_t(w) * 4);
    }
    return b;
}

bitmap_ptr resize(const bitmap& source, uint32_t width, uint32_t height) {
    bitmap_ptr b = make_blank(width, height);
    if (!b) return b;
    b->flags = FLAG_VALID | FLAG_MODIFIED;
    for (uint32_t y = 0; y < height; ++y) {
        // The centre of output row y is (y + 0.5) x source height / height, doubled to stay in
        // whole numbers. From 4 rows to 2, row 0 takes 1 x 4 / 4 = 1 and row 1 takes 3 x 4 / 4 =
        // 3. As 2y + 1 is below 2 x height, the result stays below the source height, so no clamp
        // is needed; columns work the same way.
        uint64_t sy = (uint64_t(y) * 2 + 1) * source.height / (uint64_t(height) * 2);
        const uint32_t* from = source.pixels + sy * source.width;
        uint32_t* to = b->pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) to[x] = from[(uint64_t(x) * 2 + 1) * source.width / (uint64_t(width) * 2)];
    }
    return b;
}

uint32_t get_pixel(const bitmap& b, uint64_t index) { return b.pixels[index]; }

void set_pixel(bitmap& b, uint64_t index, uint32_t argb) {
    b.pixels[index] = argb;
    b.flags |= FLAG_MODIFIED;
}

// --- Decoding and encoding ---------------------------------------------------------------

int sniff_format(const uint8_t* p, size_t n) {
    // Each test checks the length before it touches a byte, so short input, even null with length
    // 0, falls through to -1.
    if (n >= 4 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return FORMAT_PNG;
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return FORMAT_JPEG;
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') return FORMAT_BMP;
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) return FORMAT_GIF;
    if (n >= 4 && ((p[0] == 0x49 && p[1] == 0x49 && p[2] == 0x2A && p[3] == 0x00) ||
                   (p[0] == 0x4D && p[1] == 0x4D && p[2] == 0x00 && p[3] == 0x2A))) {
        return FORMAT_TIFF;
    }
    return -1;
}

namespace {
bitmap_ptr decode_any(const uint8_t* bytes, size_t length) {
    switch (sniff_format(bytes, length)) {
        case FORMAT_BMP: return codecs::decode_bmp(bytes, length);
        case FORMAT_PNG: return codecs::decode_png(bytes, length);
        case FORMAT_GIF: return codecs::decode_gif(bytes, length);
        case FORMAT_JPEG: return codecs::decode_jpeg(bytes, length);
        case FORMAT_TIFF: return codecs::decode_tiff(bytes, length);
        default: return nullptr;
    }
}
}  // namespace

bitmap_ptr load_binary(const uint8_t* bytes, size_t length, uint64_t budget, bool* too_large) {
    budget_scope scope(budget);
    bitmap_ptr b = decode_any(bytes, length);
    // Data of an unknown format is null without the mark, so it is not reported as too large.
    if (too_large) *too_large = !b && decode_over_budget;
    return b;
}

bitmap_ptr load_file(const std::string& path, uint64_t budget, bool* too_large) {
    if (too_large) *too_large = false;
    // Cleared here as well as in budget_scope, since a file that cannot be opened or read returns
    // before load_binary runs and would otherwise leave the name from an earlier operation.
    library_missing = nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Closed however the read ends, a failed allocation of the buffer included.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } closed{fd};
    struct stat st {};
    std::vector<uint8_t> bytes;
    // Anything but a regular file, such as a directory or a device, is refused before reading; a
    // device could deliver bytes without end.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        // Read to the end, whatever size the file claims (it may grow or shrink meanwhile).
        bytes.reserve(size_t(std::max<off_t>(st.st_size, 0)));
        uint8_t chunk[65536];
        for (;;) {
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    }
    if (!ok) return nullptr;
    return load_binary(bytes.data(), bytes.size(), budget, too_large);
}

encode_result encode(const bitmap& b, int code, std::vector<uint8_t>& out) {
    // The BMP encoder appends to out and checks the final size against its own total, so out must
    // start empty.
    out.clear();
    library_missing = nullptr;
    bool ok;
    switch (code) {
        case FORMAT_BMP: ok = codecs::encode_bmp(b, out); break;
        case FORMAT_PNG: ok = codecs::encode_png(b, out); break;
        case FORMAT_GIF: ok = codecs::encode_gif(b, out); break;
        case FORMAT_JPEG: ok = codecs::encode_jpeg(b, out); break;
        case FORMAT_TIFF: ok = codecs::encode_tiff(b, out); break;
        default: return encode_result::unknown_format;
    }
    return ok ? encode_result::done : encode_result::failed;
}

const char* missing_library() { return library_missing; }

}  // namespace zor::image_backend
