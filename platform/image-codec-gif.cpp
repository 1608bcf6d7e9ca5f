// GIF through giflib. Decoding takes the first frame drawn on the logical screen (the
// screen outside the frame, and the frame's transparent colour, stay transparent black),
// reading no further than that frame.
// Encoding writes one frame with an exact palette when the image has at most 256
// colours, else a median-cut palette; pixels with alpha below 128 become the transparent
// colour, all others opaque (the format has no partial alpha).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

static_assert(GIFLIB_MAJOR == 5, "the file name below follows the headers' library version");
constexpr char LIBRARY_FILE[] = "libgif.so.7";

// The entries of giflib this module calls, found once.
#define GIF_ENTRIES(X) \
    X(d_open, DGifOpen) \
    X(d_get_record_type, DGifGetRecordType) \
    X(d_get_extension, DGifGetExtension) \
    X(d_get_extension_next, DGifGetExtensionNext) \
    X(d_extension_to_gcb, DGifExtensionToGCB) \
    X(d_get_image_desc, DGifGetImageDesc) \
    X(d_get_line, DGifGetLine) \
    X(d_close_file, DGifCloseFile) \
    X(e_open, EGifOpen) \
    X(e_set_gif_version, EGifSetGifVersion) \
    X(e_put_screen_desc, EGifPutScreenDesc) \
    X(e_gcb_to_extension, EGifGCBToExtension) \
    X(e_put_extension, EGifPutExtension) \
    X(e_put_image_desc, EGifPutImageDesc) \
    X(e_put_line, EGifPutLine) \
    X(e_close_file, EGifCloseFile) \
    X(make_map_object, GifMakeMapObject) \
    X(free_map_object, GifFreeMapObject) \
    X(quantize_buffer, GifQuantizeBuffer)
struct library {
    GIF_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null (noted as missing) when it cannot be opened or lacks an entry.
const library* gif_library() {
    return noted_if_missing(platform::opened_once<library>(LIBRARY_FILE, [](void* handle, library& found) {
        return true GIF_ENTRIES(ZOR_LIBRARY_FIND);
    }), LIBRARY_FILE);
}

struct memory_reader {
    const uint8_t* bytes;
    size_t length;
    size_t position;
};

int read_memory(GifFileType* gif, GifByteType* into, int count) {
    auto* r = static_cast<memory_reader*>(gif->UserData);
    size_t n = std::min(size_t(count), r->length - r->position);
    std::memcpy(into, r->bytes + r->position, n);
    r->position += n;
    return int(n);
}

// The encoder's output; no exception may cross the library's C code, so a write that
// finds no room fails there and the encoder raises once the library is done.
struct memory_writer {
    std::vector<uint8_t>* out;
    bool out_of_memory = false;
};

int write_memory(GifFileType* gif, const GifByteType* from, int count) {
    auto* w = static_cast<memory_writer*>(gif->UserData);
    try {
        w->out->insert(w->out->end(), from, from + count);
    } catch (const std::bad_alloc&) {
        w->out_of_memory = true;
        return 0;
    }
    return count;
}

constexpr uint32_t TRANSPARENT_LIMIT = 128;

bool is_transparent(uint32_t pixel) { return (pixel >> 24) < TRANSPARENT_LIMIT; }

// Reads up to the first frame and its colour indexes (rows from the top), leaving the
// frames after it unread; its description is gif->Image, the graphic control block
// before it is in gcb. False when the file ends or fails first, or when the frame's
// pixels are beyond the budget: a frame may be larger than the logical screen, and it
// is refused before its rows are decoded.
bool read_first_frame(const library& lib, GifFileType* gif, GraphicsControlBlock& gcb,
                      std::vector<GifByteType>& raster) {
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (lib.d_get_record_type(gif, &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (lib.d_get_extension(gif, &code, &block) != GIF_OK) return false;
            // A control block of the wrong length is ignored, as a frame without one.
            if (code == GRAPHICS_EXT_FUNC_CODE && block) lib.d_extension_to_gcb(block[0], block + 1, &gcb);
            while (block) {
                if (lib.d_get_extension_next(gif, &block) != GIF_OK) return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (lib.d_get_image_desc(gif) != GIF_OK) return false;
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0 || !within_budget(uint64_t(d.Width), uint64_t(d.Height))) return false;
        raster.resize(size_t(d.Width) * size_t(d.Height));
        auto read_row = [&](int y) {
            return lib.d_get_line(gif, raster.data() + size_t(y) * size_t(d.Width), d.Width) == GIF_OK;
        };
        if (d.Interlace) {
            // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every
            // 2nd from 1.
            constexpr int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = first[pass]; y < d.Height; y += step[pass]) {
                    if (!read_row(y)) return false;
                }
            }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (!read_row(y)) return false;
            }
        }
        return true;
    }
}

}  // namespace

bitmap_ptr decode_gif(const uint8_t* bytes, size_t length) {
    const library* lib = gif_library();
    if (!lib) return nullptr;
    memory_reader reader{bytes, length, 0};
    int error = 0;
    GifFileType* gif = lib->d_open(&reader, read_memory, &error);
    if (!gif) return nullptr;
    // Closed however the decoding ends (a raster that cannot be had included).
    struct closer {
        const library& lib;
        GifFileType* gif;
        ~closer() {
            int ignored = 0;
            lib.d_close_file(gif, &ignored);
        }
    } closed{*lib, gif};
    bitmap_ptr b;
    // A screen beyond the budget is refused before anything of the frame is read.
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    std::vector<GifByteType> raster;
    if (within_budget(uint64_t(std::max(gif->SWidth, 0)), uint64_t(std::max(gif->SHeight, 0))) &&
        read_first_frame(*lib, gif, gcb, raster)) {
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        uint32_t width = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(d.Width);
        uint32_t height = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(d.Height);
        if (map && (b = make_blank(width, height))) {
            std::fill_n(b->pixels, b->pixel_count(), 0u);
            for (int y = 0; y < d.Height; ++y) {
                int64_t ty = int64_t(d.Top) + y;
                if (ty < 0 || ty >= int64_t(height)) continue;
                const GifByteType* row = raster.data() + size_t(y) * size_t(d.Width);
                for (int x = 0; x < d.Width; ++x) {
                    int64_t tx = int64_t(d.Left) + x;
                    if (tx < 0 || tx >= int64_t(width)) continue;
                    int index = row[x];
                    if (index == gcb.TransparentColor) continue;
                    uint32_t pixel = 0xFF000000u;
                    if (index < map->ColorCount) {
                        const GifColorType& c = map->Colors[index];
                        pixel |= (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
                    }
                    b->pixels[size_t(ty) * width + size_t(tx)] = pixel;
                }
            }
        }
    }
    return b;
}

bool encode_gif(const bitmap& b, std::vector<uint8_t>& out) {
    const library* lib = gif_library();
    if (!lib) return false;
    const uint64_t count = b.pixel_count();
    std::vector<GifByteType> indexes(count);
    std::vector<GifColorType> colours;
    bool any_transparent = false;
    for (uint64_t i = 0; i < count; ++i) any_transparent = any_transparent || is_transparent(b.pixels[i]);
    const size_t room = any_transparent ? 255 : 256;

    // An exact palette when the opaque colours fit.
    std::unordered_map<uint32_t, GifByteType> palette;
    bool exact = true;
    for (uint64_t i = 0; i < count && exact; ++i) {
        if (is_transparent(b.pixels[i])) continue;
        uint32_t rgb = b.pixels[i] & 0xFFFFFF;
        auto found = palette.find(rgb);
        if (found != palette.end()) {
            indexes[i] = found->second;
            continue;
        }
        if (palette.size() == room) {
            exact = false;
            break;
        }
        auto index = GifByteType(palette.size());
        palette.emplace(rgb, index);
        colours.push_back(GifColorType{GifByteType(rgb >> 16), GifByteType(rgb >> 8), GifByteType(rgb)});
        indexes[i] = index;
    }
    if (!exact) {
        std::vector<GifByteType> red(count), green(count), blue(count);
        for (uint64_t i = 0; i < count; ++i) {
            red[i] = GifByteType(b.pixels[i] >> 16);
            green[i] = GifByteType(b.pixels[i] >> 8);
            blue[i] = GifByteType(b.pixels[i]);
        }
        int size = int(room);
        colours.assign(256, GifColorType{0, 0, 0});
        if (lib->quantize_buffer(b.width, b.height, &size, red.data(), green.data(), blue.data(), indexes.data(),
                              colours.data()) != GIF_OK) {
            return false;
        }
        colours.resize(size_t(size));
    }
    int transparent = NO_TRANSPARENT_COLOR;
    if (any_transparent) {
        transparent = int(colours.size());
        colours.push_back(GifColorType{0, 0, 0});
        for (uint64_t i = 0; i < count; ++i) {
            if (is_transparent(b.pixels[i])) indexes[i] = GifByteType(transparent);
        }
    }
    // The colour table's size is a power of two, at least 2.
    size_t table = 2;
    while (table < colours.size()) table *= 2;
    colours.resize(table, GifColorType{0, 0, 0});

    int error = 0;
    memory_writer writer{&out};
    GifFileType* gif = lib->e_open(&writer, write_memory, &error);
    if (!gif) return false;
    ColorMapObject* map = lib->make_map_object(int(table), colours.data());
    bool ok = map != nullptr;
    lib->e_set_gif_version(gif, true);
    ok = ok && lib->e_put_screen_desc(gif, int(b.width), int(b.height), map->BitsPerPixel, 0, map) == GIF_OK;
    if (ok && transparent != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 0;
        gcb.TransparentColor = transparent;
        GifByteType extension[4];
        size_t length = lib->e_gcb_to_extension(&gcb, extension);
        ok = lib->e_put_extension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK;
    }
    ok = ok && lib->e_put_image_desc(gif, 0, 0, int(b.width), int(b.height), false, nullptr) == GIF_OK;
    for (uint32_t y = 0; ok && y < b.height; ++y) {
        ok = lib->e_put_line(gif, indexes.data() + size_t(y) * b.width, int(b.width)) == GIF_OK;
    }
    if (lib->e_close_file(gif, &error) != GIF_OK) ok = false;
    if (map) lib->free_map_object(map);
    if (!ok) out.clear();
    if (writer.out_of_memory) throw std::bad_alloc();
    return ok;
}

}  // namespace zor::image_backend::codecs
