// GIF through giflib. Decoding takes the first frame drawn on the logical screen (the
// screen outside the frame, and the frame's transparent colour, stay transparent black).
// Encoding writes one frame with an exact palette when the image has at most 256
// colours, else a median-cut palette; pixels with alpha below 128 become the transparent
// colour, all others opaque (the format has no partial alpha).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/image-codecs.h"

namespace zor::image_backend::codecs {

namespace {

static_assert(GIFLIB_MAJOR == 5, "the file name below follows the headers' library version");
constexpr char LIBRARY_FILE[] = "libgif.so.7";

// The entries of giflib this module calls, found once.
struct library {
    bool loaded = false;
    decltype(&DGifOpen) d_open = nullptr;
    decltype(&DGifSlurp) d_slurp = nullptr;
    decltype(&DGifSavedExtensionToGCB) d_saved_extension_to_gcb = nullptr;
    decltype(&DGifCloseFile) d_close_file = nullptr;
    decltype(&EGifOpen) e_open = nullptr;
    decltype(&EGifSetGifVersion) e_set_gif_version = nullptr;
    decltype(&EGifPutScreenDesc) e_put_screen_desc = nullptr;
    decltype(&EGifGCBToExtension) e_gcb_to_extension = nullptr;
    decltype(&EGifPutExtension) e_put_extension = nullptr;
    decltype(&EGifPutImageDesc) e_put_image_desc = nullptr;
    decltype(&EGifPutLine) e_put_line = nullptr;
    decltype(&EGifCloseFile) e_close_file = nullptr;
    decltype(&GifMakeMapObject) make_map_object = nullptr;
    decltype(&GifFreeMapObject) free_map_object = nullptr;
    decltype(&GifQuantizeBuffer) quantize_buffer = nullptr;
};

// The library, or null (noted as missing) when it cannot be opened or lacks an entry.
const library* gif_library() {
    static const library opened = [] {
        library found;
        void* handle = dlopen(LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return found;
        found.loaded = find_entry(handle, "DGifOpen", found.d_open) && find_entry(handle, "DGifSlurp", found.d_slurp) &&
                       find_entry(handle, "DGifSavedExtensionToGCB", found.d_saved_extension_to_gcb) &&
                       find_entry(handle, "DGifCloseFile", found.d_close_file) &&
                       find_entry(handle, "EGifOpen", found.e_open) &&
                       find_entry(handle, "EGifSetGifVersion", found.e_set_gif_version) &&
                       find_entry(handle, "EGifPutScreenDesc", found.e_put_screen_desc) &&
                       find_entry(handle, "EGifGCBToExtension", found.e_gcb_to_extension) &&
                       find_entry(handle, "EGifPutExtension", found.e_put_extension) &&
                       find_entry(handle, "EGifPutImageDesc", found.e_put_image_desc) &&
                       find_entry(handle, "EGifPutLine", found.e_put_line) &&
                       find_entry(handle, "EGifCloseFile", found.e_close_file) &&
                       find_entry(handle, "GifMakeMapObject", found.make_map_object) &&
                       find_entry(handle, "GifFreeMapObject", found.free_map_object) &&
                       find_entry(handle, "GifQuantizeBuffer", found.quantize_buffer);
        return found;
    }();
    if (opened.loaded) return &opened;
    note_missing_library(LIBRARY_FILE);
    return nullptr;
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

int write_memory(GifFileType* gif, const GifByteType* from, int count) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), from, from + count);
    return count;
}

constexpr uint32_t TRANSPARENT_LIMIT = 128;

bool is_transparent(uint32_t pixel) { return (pixel >> 24) < TRANSPARENT_LIMIT; }

}  // namespace

bitmap_ptr decode_gif(const uint8_t* bytes, size_t length) {
    const library* lib = gif_library();
    if (!lib) return nullptr;
    memory_reader reader{bytes, length, 0};
    int error = 0;
    GifFileType* gif = lib->d_open(&reader, read_memory, &error);
    if (!gif) return nullptr;
    bitmap_ptr b;
    // The frames are read whole before the first is drawn: a screen beyond the budget is
    // refused before they are.
    if (within_budget(uint64_t(std::max(gif->SWidth, 0)), uint64_t(std::max(gif->SHeight, 0))) &&
        lib->d_slurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage& frame = gif->SavedImages[0];
        const GifImageDesc& d = frame.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        uint32_t width = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(std::max(d.Width, 0));
        uint32_t height = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(std::max(d.Height, 0));
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        lib->d_saved_extension_to_gcb(gif, 0, &gcb);
        if (map && d.Width > 0 && d.Height > 0 && (b = make_blank(width, height))) {
            std::fill_n(b->pixels, b->pixel_count(), 0u);
            for (int y = 0; y < d.Height; ++y) {
                int64_t ty = int64_t(d.Top) + y;
                if (ty < 0 || ty >= int64_t(height)) continue;
                const GifByteType* row = frame.RasterBits + size_t(y) * size_t(d.Width);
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
    lib->d_close_file(gif, &error);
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
    GifFileType* gif = lib->e_open(&out, write_memory, &error);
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
    return ok;
}

}  // namespace zor::image_backend::codecs
