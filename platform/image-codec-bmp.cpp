// BMP, our own code. The decoder reads the core (12-byte) and the 40- to 124-byte info
// headers: 1, 4 and 8 bits a pixel with a palette (uncompressed, RLE8, RLE4), 16 and 32
// bits with the default or given bit masks (an alpha mask is honoured; without one the
// pixels are opaque), and 24 bits; rows bottom-up or top-down. The encoder writes 32 bits
// a pixel under a 124-byte header whose masks include alpha, so that alpha survives.
#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

// Offsets of the info header, the masks and the palette are counted from the end of this block.
// The block itself gives the position of the pixel data, at byte 10.
constexpr size_t FILE_HEADER = 14;
constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Builds the number byte by byte, low byte first, so neither the alignment of the data nor the
// byte order of the machine matters. The bytes 28 00 00 00 (hex) read as 40. The caller must have
// checked that the bytes are there.
uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t u32(const uint8_t* p) { return u16(p) | (u16(p + 2) << 16); }
int32_t i32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One channel from a pixel word by its mask, scaled to 0..255.
struct channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    // The lowest set bit gives the shift, and the mask moved down gives the largest value the
    // channel can hold: 0x7C00 has shift 10 and max 31.
    explicit channel(uint32_t m = 0) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint32_t read(uint32_t word) const {
        // Also keeps the division below from dividing by a max of 0.
        if (!mask) return 0;
        uint64_t v = (word & mask) >> shift;
        // Adding max / 2 rounds to the nearest value: with max 31, a 16 gives (4080 + 15) / 31 =
        // 132 and a 31 gives 255. The product is 64-bit because a wide mask times 255 would
        // overflow 32 bits.
        return uint32_t((v * 255 + max / 2) / max);
    }
};

// Filled by read_header, which checks sizes and the pairing of depth and compression, so the row
// decoders can rely on both. The sides are signed 64-bit so that stored negatives can be tested
// and negated without overflow.
struct header {
    int64_t width = 0;
    int64_t height = 0;  // rows; top_down when the stored height was negative
    bool top_down = false;
    uint32_t bits = 0;
    uint32_t compression = BI_RGB;
    uint32_t masks[4] = {0, 0, 0, 0};  // R, G, B, A
    std::vector<uint32_t> palette;      // 0xFFRRGGBB
};

bool read_header(const uint8_t* p, size_t n, header& h) {
    // 26 bytes cover the smallest header, the 12-byte one; longer headers are checked against
    // their own stated size below.
    if (n < FILE_HEADER + 12) return false;
    const uint32_t info = u32(p + FILE_HEADER);
    const uint8_t* ih = p + FILE_HEADER;
    size_t palette_entry = 4;
    size_t after = FILE_HEADER + info;
    if (info == 12) {
        h.width = u16(ih + 4);
        // This header has unsigned 16-bit sides, so no top-down form, and palette entries of 3
        // bytes instead of 4.
        h.height = u16(ih + 6);
        h.bits = u16(ih + 10);
        palette_entry = 3;
    } else if (info >= 40 && FILE_HEADER + info <= n) {
        h.width = i32(ih + 4);
        int32_t height = i32(ih + 8);
        h.top_down = height < 0;
        // Widened before the negation, since the lowest 32-bit number has no positive counterpart.
        // A stored -480 becomes 480 rows, top-down.
        h.height = height < 0 ? -int64_t(height) : height;
        h.bits = u16(ih + 14);
        h.compression = u32(ih + 16);
        if (info >= 52) {
            for (int i = 0; i < 3; ++i) h.masks[i] = u32(ih + 40 + 4 * i);
        }
        if (info >= 56) h.masks[3] = u32(ih + 52);
        // The 40-byte header has no room for masks, so they follow it and push the palette back by
        // 12 or 16 bytes. Longer headers hold them inside, at the offsets read above.
        if (info == 40 && (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS)) {
            size_t count = h.compression == BI_ALPHABITFIELDS ? 4 : 3;
            if (after + 4 * count > n) return false;
            for (size_t i = 0; i < count; ++i) h.masks[i] = u32(p + after + 4 * i);
            after += 4 * count;
        }
    } else {
        return false;
    }
    // Bounding the sides here lets decode_bmp narrow them to 32 bits and keeps the stride
    // arithmetic small.
    if (h.width <= 0 || h.height <= 0 || h.width > MAX_SIDE || h.height > MAX_SIDE) return false;
    switch (h.bits) {
        case 1: case 4: case 8:
            if (h.compression != BI_RGB && !(h.compression == BI_RLE8 && h.bits == 8) &&
                !(h.compression == BI_RLE4 && h.bits == 4)) {
                return false;
            }
            break;
        case 16: case 32:
            if (h.compression != BI_RGB && h.compression != BI_BITFIELDS && h.compression != BI_ALPHABITFIELDS) {
                return false;
            }
            // Without the bit-field compression, masks found in a long header are replaced by the
            // defaults. The alpha mask becomes 0, so the spare bits of a pixel are ignored and it
            // comes out opaque.
            if (h.compression == BI_RGB) {
                if (h.bits == 16) {
                    h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
                } else {
                    h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
                }
                h.masks[3] = 0;
            }
            break;
        case 24:
            if (h.compression != BI_RGB) return false;
            break;
        default:
            return false;
    }
    if (h.bits <= 8) {
        uint32_t used = info >= 40 ? u32(ih + 32) : 0;
        // A count of 0 stands for the full palette, 16 entries at 4 bits. The cap of 256 then
        // keeps an absurd stored count from reaching the size arithmetic.
        size_t count = used ? used : (size_t(1) << h.bits);
        count = std::min<size_t>(count, 256);
        // A palette cut off by the end of the data keeps its whole entries: 10 bytes left at 4
        // each give 2. The inner min stops the subtraction from wrapping when the palette would
        // start past the end. An image with no entry left is refused.
        if (after + count * palette_entry > n) count = (n - std::min(n, after)) / palette_entry;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = p + after + i * palette_entry;
            h.palette.push_back(0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0]);
        }
        if (h.palette.empty()) return false;
    }
    return true;
}

uint32_t palette_colour(const header& h, uint32_t index) {
    // A pixel may name an entry that a short palette lacks; it becomes opaque black instead of
    // reading past the vector.
    return index < h.palette.size() ? h.palette[index] : 0xFF000000u;
}

// RLE8 and RLE4: runs and absolute runs of palette indexes, rows from the bottom. Pixels
// the data skips stay transparent black. Answers false for data that ends too early.
bool decode_rle(const header& h, const uint8_t* p, size_t n, bitmap& b) {
    const bool four = h.compression == BI_RLE4;
    std::fill_n(b.pixels, b.pixel_count(), 0u);
    int64_t x = 0, row = 0;
    auto put = [&](uint32_t index) {
        // Runs and deltas may pass the right edge or the last row. Such pixels are dropped but x
        // still advances, so the position follows the data and nothing is written outside the
        // bitmap.
        if (x < h.width && row < h.height) {
            int64_t y = h.top_down ? row : h.height - 1 - row;
            b.pixels[size_t(y) * b.width + size_t(x)] = palette_colour(h, index);
        }
        ++x;
    };
    size_t i = 0;
    while (true) {
        if (i + 2 > n) return false;
        uint32_t count = p[i], value = p[i + 1];
        i += 2;
        if (count > 0) {
            // In RLE4 the value holds two indexes used in turn, high half first: a count of 5 with
            // value 0x3A gives 3, A, 3, A, 3.
            for (uint32_t k = 0; k < count; ++k) put(four ? ((k & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++row;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            if (i + 2 > n) return false;
            x += p[i];
            row += p[i + 1];
            i += 2;
        } else {  // an absolute run of `value` indexes, padded to a 16-bit boundary
            // Values 0 to 2 were taken above, so a run has at least 3 indexes. With 5 of them in
            // RLE4 it takes 3 bytes, and the step below moves on by 4 to skip the padding.
            size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > n) return false;
            for (uint32_t k = 0; k < value; ++k) {
                put(four ? ((k & 1) ? p[i + k / 2] & 0xF : p[i + k / 2] >> 4) : p[i + k]);
            }
            i += bytes + (bytes & 1);
        }
        // Once every row is passed the picture counts as complete, even without an end-of-bitmap
        // code.
        if (row >= h.height) return true;
    }
}

bool decode_rows(const header& h, const uint8_t* p, size_t n, bitmap& b) {
    // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which rounds up to 3 words or
    // 12 bytes. The whole pixel area must be present, so the loops below need no further checks on
    // the source.
    const size_t stride = (size_t(h.width) * h.bits + 31) / 32 * 4;
    if (stride * size_t(h.height) > n) return false;
    const channel r(h.masks[0]), g(h.masks[1]), bl(h.masks[2]), a(h.masks[3]);
    for (int64_t row = 0; row < h.height; ++row) {
        const uint8_t* src = p + stride * size_t(row);
        int64_t y = h.top_down ? row : h.height - 1 - row;
        uint32_t* to = b.pixels + size_t(y) * b.width;
        for (int64_t x = 0; x < h.width; ++x) {
            uint32_t pixel;
            switch (h.bits) {
                // The leftmost pixel is the highest bit, so x = 0 reads bit 7 and x = 7 reads bit
                // 0. With 4 bits the high half comes first in the same way.
                case 1: pixel = palette_colour(h, (src[x / 8] >> (7 - x % 8)) & 1); break;
                case 4: pixel = palette_colour(h, (x & 1) ? src[x / 2] & 0xF : src[x / 2] >> 4); break;
                case 8: pixel = palette_colour(h, src[x]); break;
                case 24: {
                    const uint8_t* e = src + x * 3;
                    pixel = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
                    break;
                }
                default: {
                    uint32_t word = h.bits == 16 ? u16(src + x * 2) : u32(src + x * 4);
                    // A missing alpha mask has to be caught here, because channel::read answers 0
                    // for it and the pixel would turn fully transparent.
                    uint32_t alpha = h.masks[3] ? a.read(word) : 255;
                    pixel = (alpha << 24) | (r.read(word) << 16) | (g.read(word) << 8) | bl.read(word);
                    break;
                }
            }
            to[x] = pixel;
        }
    }
    return true;
}

}  // namespace

bitmap_ptr decode_bmp(const uint8_t* bytes, size_t length) {
    header h;
    if (!read_header(bytes, length, h)) return nullptr;
    // Reading at byte 10 is within bounds because read_header accepted at least 26 bytes. Pixels
    // start where the file says, not where the palette ends, so a gap between them does no harm.
    const size_t offset = u32(bytes + 10);
    if (offset >= length) return nullptr;
    // The pixel budget is applied here, from the header alone, before any pixel data is read.
    bitmap_ptr b = make_blank(uint32_t(h.width), uint32_t(h.height));
    if (!b) return nullptr;
    bool ok = h.compression == BI_RLE8 || h.compression == BI_RLE4
                  ? decode_rle(h, bytes + offset, length - offset, *b)
                  : decode_rows(h, bytes + offset, length - offset, *b);
    // Dropping the partly filled bitmap frees its pixels and takes them off the live count.
    if (!ok) return nullptr;
    return b;
}

bool encode_bmp(const bitmap& b, std::vector<uint8_t>& out) {
    constexpr uint32_t INFO = 124;
    const uint64_t data = b.pixel_count() * 4;
    const uint64_t total = FILE_HEADER + INFO + data;
    // The file size field is 32 bits wide. With 138 bytes of headers that leaves room for
    // 1073741789 pixels, fewer than MAX_PIXELS, so a valid bitmap can still be refused; nothing
    // has been written to out by then.
    if (total > UINT32_MAX) return false;
    out.reserve(size_t(total));
    out.push_back('B');
    out.push_back('M');
    put32(out, uint32_t(total));
    put32(out, 0);
    put32(out, FILE_HEADER + INFO);
    put32(out, INFO);
    put32(out, b.width);
    put32(out, b.height);  // rows bottom-up, as most readers expect
    put16(out, 1);
    put16(out, 32);
    put32(out, BI_BITFIELDS);
    put32(out, uint32_t(data));
    put32(out, 2835);  // 72 dots per inch, in dots per metre
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // Red, green, blue, alpha, at bytes 40 to 55 of the info header, where read_header looks for
    // them.
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, 0x73524742);  // the colour space 'sRGB'
    out.resize(out.size() + 36 + 12, 0);  // end points and gamma: unused for sRGB
    put32(out, 4);                          // intent: images
    put32(out, 0);                          // profile data, size, reserved
    put32(out, 0);
    put32(out, 0);
    // The last row goes first to match the positive height. Written low byte first, 0xAARRGGBB
    // gives the bytes B, G, R, A that the masks describe, and rows of 4-byte pixels need no
    // padding.
    for (uint32_t row = b.height; row-- > 0;) {
        const uint32_t* from = b.pixels + size_t(row) * b.width;
        for (uint32_t x = 0; x < b.width; ++x) put32(out, from[x]);
    }
    // Holds only when out was empty on entry and the header fields add up to exactly 138 bytes, so
    // a field added or dropped above turns into a failed encode.
    return out.size() == total;
}

}  // namespace zor::image_backend::codecs
