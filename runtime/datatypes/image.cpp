// image!: image records behind handle-registry records, the pixel and byte conversions,
// decoding and encoding through the image back-end, warping, the action routines and
// image!'s registration (see image.h).
//
// A bitmap stays where it is for as long as an image value reaches it, so a pointer to
// its pixels may be held across allocations while the image cell is rooted; pointers into
// series buffers (a binary's bytes) are re-read after every allocation.
#include "runtime/datatypes/image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/pixel-ops.h"
#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/file-io.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/logic.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/heap-limit.h"
#include "runtime/memory/memory.h"
#include "runtime/text/output-hooks.h"
#include "runtime/value/handle-registry.h"
#include "runtime/value/type-registry.h"

namespace zor::image {

using image_backend::bitmap;
using image_backend::bitmap_ptr;

namespace {

// The class tag of the handle class "image": its name's first four letters.
constexpr uint32_t CLASS_TAG = 0x67616D69;  // "imag"
int32_t image_class = 0;

// What the image node holds.
struct node_record {
    int32_t handle;
    uint32_t reserved[3];
};

void release_bitmap(void* resource) { delete static_cast<bitmap*>(resource); }

[[noreturn]] void bad_media() { raise::throw_error(err::access_bad_media); }
[[noreturn]] void no_memory() { raise::throw_error(err::internal_no_memory); }
[[noreturn]] void invalid_arg(const cell* value) { raise::throw_error(err::script_invalid_arg, stack::push_copy(value)); }

uint32_t size_word(uint32_t width, uint32_t height) { return width | (height << 16); }

// Pixel memory counts against the heap limit beside the memory manager's own: the bytes
// still free for new pixels.
uint64_t pixel_room() {
    uint64_t used = uint64_t(memory::state.os_bytes) + image_backend::live_bytes();
    uint64_t limit = uint64_t(heap_limit::limit());
    return used < limit ? limit - used : 0;
}

// Before a bitmap of the bytes is made: paces the collector with them (dead images give
// their pixels back only when collected), and refuses them when they would take the heap
// past its limit even after a collection (none with the collector switched off).
void weigh_pixels(uint64_t bytes) {
    gc::trigger_big(int64_t(std::min<uint64_t>(bytes, uint64_t(INT64_MAX))));
    if (bytes <= pixel_room()) return;
    memory::collect_for_room();
    if (bytes > pixel_room()) no_memory();
}

// The codecs open their format libraries at their first use: one that could not be
// opened is access/no-codec with the library's file name, not a fault of the data.
void check_library() {
    const char* file_name = image_backend::missing_library();
    if (!file_name) return;
    cell* name = string::push_empty();
    string::append_c_string(name, file_name);
    raise::throw_error(err::access_no_codec, name);
}

// A decoder's bitmap, whose size is not known before: the decoder runs with the room
// left for pixels. When the image would not fit there, dead images may still hold
// their pixels (they give them back only when collected): after a collection (when the
// collector is switched on) it runs once more. A refusal that stands is
// internal/no-memory; any other failure gives null (the caller's access error). The
// bitmap's bytes pace the collector.
template <typename Decode> bitmap_ptr decode_in_room(Decode decode) {
    bool too_large = false;
    bitmap_ptr b = decode(pixel_room(), &too_large);
    if (!b && too_large && memory::collect_for_room()) b = decode(pixel_room(), &too_large);
    if (too_large) no_memory();
    if (b) gc::trigger_big(int64_t(b->pixel_count() * 4));
    return b;
}

// The 0-based pixel index, clamped to 0..width x height.
int64_t clamped_index(const cell* image) { return std::clamp<int64_t>(index_of(image), 0, pixel_count_of(image)); }

bool is_word(const cell* c) { return c->type() >= TYPE_WORD && c->type() <= TYPE_GET_WORD; }
bool same_name(const cell* word, int32_t symbol) {
    return symbol::canonical_id(static_cast<int32_t>(word->w2)) == symbol::canonical_id(symbol);
}

void report(cell* image, series::change_word word, const cell* value, int64_t index, int64_t part) {
    series::notify(image, word, value, index, part);
}

}  // namespace

// --- Records and pixels ----------------------------------------------------------------------

bitmap* bitmap_of(const cell* image) {
    if (!image->w2) return nullptr;
    const auto* record = reinterpret_cast<const node_record*>(memory::buffer_of(image->w2)->head);
    const handle_registry::record* r = handle_registry::record_at(record->handle);
    return r ? static_cast<bitmap*>(r->resource) : nullptr;
}

uint32_t pixel_of_tuple(const cell* t) {
    uint8_t bytes[tuple::MAX_LENGTH];
    tuple::read_bytes(t, bytes);
    uint32_t alpha = tuple::length_of(t) >= 4 ? 255u - bytes[3] : 255u;
    return (alpha << 24) | (uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2];
}

cell* push_pixel_tuple(uint32_t pixel) {
    int32_t bytes[4] = {int32_t((pixel >> 16) & 0xFF), int32_t((pixel >> 8) & 0xFF), int32_t(pixel & 0xFF),
                        int32_t(255 - (pixel >> 24))};
    return tuple::push_from_ints(4, bytes);
}

cell* set_cell(cell* destination, bitmap_ptr b, uint32_t width, uint32_t height) {
    cell::init_unset(destination);
    if (!b) {
        destination->w1 = 0;
        destination->w2 = 0;
        destination->w3 = size_word(std::min(width, image_backend::MAX_SIDE), std::min(height, image_backend::MAX_SIDE));
        destination->header = TYPE_IMAGE;
        return destination;
    }
    // The node first: its allocation may collect, and a registry record that no node
    // names yet would be released by that collection.
    node_ref node = memory::alloc_bytes(sizeof(node_record));
    memory::series_buffer* buffer = memory::buffer_of(node);
    const uint32_t w = b->width, h = b->height;
    int32_t handle = handle_registry::new_handle(b.get(), uint32_t(image_class));
    b.release();
    node_record record{handle, {0, 0, 0}};
    std::memcpy(buffer->head, &record, sizeof record);
    buffer->tail = buffer->head + sizeof record;
    destination->w1 = 0;
    destination->w2 = node;
    destination->w3 = size_word(w, h);
    destination->header = TYPE_IMAGE;
    return destination;
}

cell* set_from_pixels(cell* destination, uint32_t width, uint32_t height, const uint8_t* bgra, size_t stride) {
    if (width == 0 || height == 0) return set_cell(destination, nullptr, width, height);
    if (width > image_backend::MAX_SIDE || height > image_backend::MAX_SIDE) bad_media();
    weigh_pixels(uint64_t(width) * height * 4);
    bitmap_ptr b = image_backend::from_memory(width, height, stride, bgra);
    if (!b) no_memory();
    return set_cell(destination, std::move(b));
}

cell* push_bitmap(bitmap_ptr b) {
    if (!b) bad_media();
    gc::trigger_big(int64_t(b->pixel_count() * 4));
    return set_cell(stack::push_slot(), std::move(b));
}

cell* push_new(const cell* image, uint32_t width, uint32_t height) {
    const bitmap* source = bitmap_of(image);
    if (!source || width == 0 || height == 0) return set_cell(stack::push_slot(), nullptr, width, height);
    weigh_pixels(uint64_t(width) * height * 4);
    bitmap_ptr made = image_backend::resize(*bitmap_of(image), width, height);
    if (!made) no_memory();
    return set_cell(stack::push_slot(), std::move(made));
}

cell* push_decoded(const cell* binary) {
    // The binary's bytes, read again after the collection between two decodings may
    // have moved them (a decoding itself allocates no series).
    auto bytes_of = [binary](size_t& count) {
        const memory::series_buffer* buffer = memory::buffer_of(binary->w2);
        const int64_t length = buffer->length();
        const int64_t start = std::clamp<int64_t>(static_cast<int32_t>(binary->w1), 0, length);
        count = size_t(length - start);
        return reinterpret_cast<const uint8_t*>(buffer->head) + start;
    };
    size_t count = 0;
    const uint8_t* bytes = bytes_of(count);
    if (image_backend::sniff_format(bytes, count) < 0) return none::push();
    bitmap_ptr b = decode_in_room([&bytes_of](uint64_t room, bool* too_large) {
        size_t n = 0;
        const uint8_t* data = bytes_of(n);
        return image_backend::load_binary(data, n, room, too_large);
    });
    if (!b) {
        check_library();
        bad_media();
    }
    return set_cell(stack::push_slot(), std::move(b));
}

cell* load(const cell* data) {
    if (data->is(TYPE_BINARY)) {
        cell* made = push_decoded(data);
        if (!made->is(TYPE_IMAGE)) bad_media();
        return made;
    }
    cell* file = stack::push_copy(data);
    if (!file->is(TYPE_FILE) && !file->is(TYPE_STRING)) raise::throw_error(err::access_cannot_open, file);
    const std::string path = file_io::system_path(file);
    bitmap_ptr b = decode_in_room([&path](uint64_t room, bool* too_large) {
        return image_backend::load_file(path, room, too_large);
    });
    if (!b) {
        check_library();
        raise::throw_error(err::access_cannot_open, file);
    }
    return set_cell(file, std::move(b));
}

cell* encode(const cell* image, cell* destination, int code) {
    if (image->w3 == 0) bad_media();
    cell* held = stack::push_copy(image);
    if (!destination || destination->is(TYPE_NONE)) destination = stack::push_slot();
    if (code < image_backend::FORMAT_BMP || code > image_backend::FORMAT_TIFF) {
        cell* notice = string::push_empty();
        string::append_c_string(notice, "Cannot find image encoder");
        output_hooks::call_value_hooks(notice, true);
        return &none::value;
    }
    std::vector<uint8_t> bytes;
    if (const bitmap* b = bitmap_of(held)) {
        if (image_backend::encode(*b, code, bytes) != image_backend::encode_result::done) {
            check_library();
            bad_media();
        }
    }
    binary::make_at(destination, int64_t(bytes.size()) + 1);
    binary::append_bytes(destination, bytes.data(), int64_t(bytes.size()));
    return destination;
}

// --- Bytes -----------------------------------------------------------------------------------

std::vector<uint8_t> pixel_bytes(const cell* image, int mode) {
    const bitmap* b = bitmap_of(image);
    std::vector<uint8_t> bytes;
    if (!b) return bytes;
    const uint64_t count = b->pixel_count();
    bytes.reserve(size_t(count) * (mode == 0 ? 1 : mode == 1 ? 3 : 4));
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t p = b->pixels[i];
        switch (mode) {
            case 0: bytes.push_back(uint8_t(255 - (p >> 24))); break;
            case 1:
                bytes.push_back(uint8_t(p >> 16));
                bytes.push_back(uint8_t(p >> 8));
                bytes.push_back(uint8_t(p));
                break;
            default:
                for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(p >> (8 * k)));
                break;
        }
    }
    return bytes;
}

cell* extract_bytes(const cell* image, int mode) {
    std::vector<uint8_t> bytes = pixel_bytes(image, mode);
    return binary::load(bytes.data(), int64_t(bytes.size()));
}

void store_bytes(cell* image, const cell* source, int mode) {
    if (!source->is(TYPE_BINARY) && !source->is(TYPE_TUPLE) && !source->is(TYPE_INTEGER)) invalid_arg(source);
    bitmap* b = bitmap_of(image);
    if (b) {
        image_backend::pixel_lock lock(*b, true);
        uint32_t* pixels = lock.data();
        const uint64_t count = b->pixel_count();
        if (source->is(TYPE_BINARY)) {
            const memory::series_buffer* buffer = memory::buffer_of(source->w2);
            const int64_t length = buffer->length();
            const int64_t start = std::clamp<int64_t>(static_cast<int32_t>(source->w1), 0, length);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer->head) + start;
            const uint64_t n = uint64_t(length - start);
            if (mode == 2) {
                std::memcpy(pixels, bytes, size_t(std::min<uint64_t>(n, count * 4)));
            } else if (mode == 0) {
                for (uint64_t i = 0; i < std::min(n, count); ++i) {
                    pixels[i] = (pixels[i] & 0x00FFFFFF) | (uint32_t(255 - bytes[i]) << 24);
                }
            } else {
                for (uint64_t i = 0; i < std::min(n / 3, count); ++i) {
                    const uint8_t* p = bytes + i * 3;
                    pixels[i] = (pixels[i] & 0xFF000000) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                }
            }
        } else {
            uint32_t v;
            bool short_tuple = false;
            if (source->is(TYPE_TUPLE)) {
                uint8_t t[tuple::MAX_LENGTH];
                tuple::read_bytes(source, t);
                v = uint32_t(t[0]) | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16) | (uint32_t(t[3]) << 24);
                short_tuple = tuple::length_of(source) < 4;
            } else {
                v = source->w2;
            }
            const uint32_t rgb = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
            for (uint64_t i = 0; i < count; ++i) {
                switch (mode) {
                    case 2: pixels[i] = ((short_tuple ? 255u : 255u - (v >> 24)) << 24) | rgb; break;
                    case 1: pixels[i] = (pixels[i] & 0xFF000000) | rgb; break;
                    default: pixels[i] = (pixels[i] & 0x00FFFFFF) | ((255u - (v & 0xFF)) << 24); break;
                }
            }
        }
    }
    report(image, series::POKE, source, index_of(image), 0);
}

// --- Positions and pixels ------------------------------------------------------------------

int64_t pixel_offset(const cell* image, const cell* position, int mode, bool& out_of_range) {
    const int64_t w = width_of(image), h = height_of(image);
    out_of_range = false;
    int64_t p;
    if (position->is(TYPE_PAIR)) {
        int64_t x = pair::x_of(position), y = pair::y_of(position);
        if (mode == 1) {
            out_of_range = !(x >= 1 && x <= w && y >= 1 && y <= h);
            if (y > 0) --y;
        } else {
            out_of_range = !(x >= 0 && x < w && y >= 0 && y < h);
        }
        p = y * w + x;
    } else {
        p = static_cast<int32_t>(position->w2);
    }
    if (mode == 1 && p < 1) mode = 0;
    int64_t result = index_of(image) + p - mode;
    if (result < 0) {
        out_of_range = true;
        return 0;
    }
    if (result >= w * h) {
        out_of_range = true;
        return w * h;
    }
    return result;
}

cell* pick_pixel(const cell* image, int64_t offset) {
    const bitmap* b = bitmap_of(image);
    if (!b || offset < 0 || offset >= pixel_count_of(image)) return none::push();
    return push_pixel_tuple(image_backend::get_pixel(*b, uint64_t(offset)));
}

bool is_at_tail(const cell* image) { return index_of(image) >= pixel_count_of(image); }

namespace {

// An index given to pick or poke as the position cell (a pair! or a number); a logic! or
// char! position counts as the integer the action entry made of it.
const cell* position_cell(const cell* given, int index, cell& scratch) {
    if (given && given->is(TYPE_PAIR)) return given;
    scratch = cell{TYPE_INTEGER, 0, uint32_t(index), 0};
    return &scratch;
}

// Whether the cell can name a pixel at all: any other value (a string, a float, none) is
// no position, where the action entry's 0 would otherwise read or write the pixel at the
// index.
bool names_a_pixel(const cell* given) {
    return !given || given->is(TYPE_PAIR) || given->is(TYPE_INTEGER) || given->is(TYPE_CHAR) ||
           given->is(TYPE_LOGIC);
}

cell* poke_at(cell* image, const cell* position, cell* value) {
    bool out = false;
    int64_t offset = pixel_offset(image, position, 1, out);
    if (out || offset >= pixel_count_of(image)) raise::throw_error(err::script_out_of_range, stack::push_copy(position));
    if (!value->is(TYPE_TUPLE)) invalid_arg(value);
    image_backend::set_pixel(*bitmap_of(image), uint64_t(offset), pixel_of_tuple(value));
    report(image, series::POKE, value, offset, 1);
    return value;
}

}  // namespace

// --- Warping ---------------------------------------------------------------------------------

cell* warp(const cell* image, cell* result, const pixel::box* crop, const cell* points, int point_count,
           pixel::box& out) {
    const bitmap* b = bitmap_of(image);
    auto none_result = [result] {
        *result = none::value;
        return result;
    };
    if (!b || point_count < 1 || point_count > 4) return none_result();
    const uint32_t* pixels = b->pixels;
    int32_t width = int32_t(b->width), height = int32_t(b->height);
    std::vector<uint32_t> cropped;
    if (crop) {
        pixel::box c = *crop;
        if (c.x < 0) c.width += c.x, c.x = 0;
        if (c.y < 0) c.height += c.y, c.y = 0;
        c.width = std::min(c.width, width - c.x);
        c.height = std::min(c.height, height - c.y);
        if (c.width <= 0 || c.height <= 0) return none_result();
        cropped.resize(size_t(c.width) * size_t(c.height));
        if (!pixel::extract_rect(pixels, width, height, c.x, c.y, c.width, c.height, cropped.data())) {
            return none_result();
        }
        pixels = cropped.data();
        width = c.width;
        height = c.height;
    }
    float xy[8];
    for (int i = 0; i < point_count; ++i) {
        const cell* p = points + i;
        if (p->is(TYPE_PAIR)) {
            xy[i * 2] = float(pair::x_of(p));
            xy[i * 2 + 1] = float(pair::y_of(p));
        } else if (p->is(TYPE_POINT2D)) {
            xy[i * 2] = std::bit_cast<float>(p->w1);
            xy[i * 2 + 1] = std::bit_cast<float>(p->w2);
        } else {
            return none_result();
        }
    }
    pixel::quad q{};
    auto set = [&q](int corner, float x, float y) {
        q.c[corner * 2] = x;
        q.c[corner * 2 + 1] = y;
    };
    switch (point_count) {
        case 1:
            set(0, xy[0], xy[1]);
            set(1, xy[0] + float(width), xy[1]);
            set(2, xy[0] + float(width), xy[1] + float(height));
            set(3, xy[0], xy[1] + float(height));
            break;
        case 2:
            set(0, xy[0], xy[1]);
            set(1, xy[2], xy[1]);
            set(2, xy[2], xy[3]);
            set(3, xy[0], xy[3]);
            break;
        case 3:
            set(0, xy[0], xy[1]);
            set(1, xy[2], xy[3]);
            set(2, xy[2] + xy[4] - xy[0], xy[3] + xy[5] - xy[1]);
            set(3, xy[4], xy[5]);
            break;
        default:
            for (int i = 0; i < 8; ++i) q.c[i] = xy[i];
            break;
    }
    const bool mirror_x = q.x(1) < q.x(0);
    const bool mirror_y = q.y(3) < q.y(0);
    if (mirror_x) pixel::mirror_quad_x(q, q.x(0));
    if (mirror_y) pixel::mirror_quad_y(q, q.y(0));
    auto warped = pixel::warp_to_quad(pixels, width, height, q, out);
    if (!warped || out.width < 1 || out.height < 1) return none_result();
    weigh_pixels(uint64_t(out.width) * uint64_t(out.height) * 4);
    bitmap_ptr made = image_backend::from_memory(uint32_t(out.width), uint32_t(out.height), 0,
                                                 reinterpret_cast<const uint8_t*>(warped->data()));
    if (!made) return none_result();
    if (mirror_x) out.width = -out.width;
    if (mirror_y) out.height = -out.height;
    return set_cell(result, std::move(made));
}

// --- Actions -----------------------------------------------------------------------------------

namespace {

// Makes the cell an image of the size filled from the colour or the bytes (null: white).
cell* make_sized(cell* destination, int32_t w, int32_t h, const cell* colour, const cell* rgb, const cell* alpha) {
    const cell* size_value = stack::push_copy(destination);
    if (w > int32_t(image_backend::MAX_SIDE) || h > int32_t(image_backend::MAX_SIDE)) invalid_arg(size_value);
    const uint32_t width = uint32_t(std::max(w, 0)), height = uint32_t(std::max(h, 0));
    if (width == 0 || height == 0) return set_cell(destination, nullptr, width, height);
    if (uint64_t(width) * height > image_backend::MAX_PIXELS) no_memory();
    weigh_pixels(uint64_t(width) * height * 4);
    bitmap_ptr b;
    if (colour) {
        b = image_backend::make_filled(width, height, pixel_of_tuple(colour));
    } else {
        auto bytes_of = [](const cell* bin, size_t& length) -> const uint8_t* {
            length = 0;
            if (!bin) return nullptr;
            const memory::series_buffer* buffer = memory::buffer_of(bin->w2);
            int64_t start = std::clamp<int64_t>(static_cast<int32_t>(bin->w1), 0, buffer->length());
            length = size_t(buffer->length() - start);
            return reinterpret_cast<const uint8_t*>(buffer->head) + start;
        };
        size_t rgb_length, alpha_length;
        const uint8_t* rgb_bytes = bytes_of(rgb, rgb_length);
        const uint8_t* alpha_bytes = bytes_of(alpha, alpha_length);
        b = image_backend::make_from_bytes(width, height, rgb_bytes, rgb_length, alpha_bytes, alpha_length);
    }
    if (!b) no_memory();
    return set_cell(destination, std::move(b));
}

cell* to(cell* value, cell* spec, type_id type);

cell* make(cell* value, cell* spec, type_id type) {
    if (spec->is(TYPE_PAIR)) {
        cell* out = stack::push_copy(spec);
        return make_sized(out, pair::x_of(spec), pair::y_of(spec), nullptr, nullptr, nullptr);
    }
    if (!spec->is(TYPE_BLOCK)) return to(value, spec, type);
    const int64_t start = series::clamped_index(spec);
    const int64_t end = series::total_length(spec);
    if (start >= end) {
        if (!value->is(TYPE_IMAGE)) invalid_arg(spec);
        cell* copied = stack::push_slot();
        const bitmap* b = bitmap_of(value);
        if (b) {
            weigh_pixels(b->pixel_count() * 4);
            set_cell(copied, image_backend::copy_image(*bitmap_of(value)));
        } else {
            set_cell(copied, nullptr, width_of(value), height_of(value));
        }
        *value = *copied;
        return value;
    }
    cell* size = stack::push_copy(block::get_cell(spec, start));
    if (!size->is(TYPE_PAIR)) invalid_arg(size);
    cell* colour = nullptr;
    cell* rgb = nullptr;
    cell* alpha = nullptr;
    if (start + 1 < end) {
        cell* second = stack::push_copy(block::get_cell(spec, start + 1));
        if (second->is(TYPE_TUPLE)) colour = second;
        else if (second->is(TYPE_BINARY)) rgb = second;
        else invalid_arg(second);
    }
    if (start + 2 < end) {
        cell* third = stack::push_copy(block::get_cell(spec, start + 2));
        if (!third->is(TYPE_BINARY)) invalid_arg(third);
        alpha = third;
    }
    cell* out = stack::push_copy(size);
    return make_sized(out, pair::x_of(size), pair::y_of(size), colour, rgb, alpha);
}

// A face object, as the View system makes them: its `type` field holds the word face.
bool is_face(const cell* value) {
    if (!value->is(TYPE_OBJECT)) return false;
    const cell* field = context::value_of_symbol(value->w1, symbols::type);
    return field && field->is(TYPE_WORD) && same_name(field, symbols::face);
}

cell* to(cell* value, cell* spec, type_id) {
    if (spec->is(TYPE_IMAGE)) {
        cell* copied = stack::push_slot();
        if (const bitmap* b = bitmap_of(spec)) {
            weigh_pixels(b->pixel_count() * 4);
            set_cell(copied, image_backend::copy_image(*bitmap_of(spec)));
        } else {
            set_cell(copied, nullptr, width_of(spec), height_of(spec));
        }
        *value = *copied;
        return value;
    }
    // The text-mode display captures no face as an image: the answer is none.
    if (is_face(spec)) return &none::value;
    cell* held = stack::push_copy(spec);
    raise::throw_error(err::script_bad_to_arg, datatype::make_in(stack::push_slot(), TYPE_IMAGE), held);
}

constexpr char HEX[] = "0123456789ABCDEF";

int write_image(cell* value, cell* output, bool only, bool flat, cell* part, int budget, int level) {
    const bool limited = part != nullptr;
    std::string text;
    auto indent = [&text](int n) {
        text += '\n';
        text.append(size_t(4 * std::max(n, 0)), ' ');
    };
    if (!only) {
        text += "make image! [";
        budget -= 13;
    }
    text += std::to_string(width_of(value)) + "x" + std::to_string(height_of(value));
    const bitmap* b = bitmap_of(value);
    if (!b) {
        // The closing bracket belongs to the "make image! [" that /only leaves out.
        text += only ? " #{}" : " #{}]";
        string::append_bytes(output, text.data(), int64_t(text.size()));
        return budget;
    }
    const int64_t start = clamped_index(value);
    const int64_t count = pixel_count_of(value) - start;
    const bool wrapped = !flat && count * 4 >= 31;
    text += " #{";
    if (wrapped) indent(level);
    bool translucent = false;
    bool cut = false;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t p = b->pixels[start + i];
        for (int shift = 20; shift >= 0; shift -= 4) text += HEX[(p >> shift) & 0xF];
        if ((p >> 24) != 255) translucent = true;
        if (!flat && (i + 1) % 10 == 0) indent(level);
        budget -= 6;
        if (limited && budget < 1) {
            cut = true;
            break;
        }
    }
    if (!cut) {
        if (wrapped && count % 10 != 0) indent(level - 1);
        text += "}";
        // The alpha digits stand on lines of their own, unless the text is to be flat: a
        // flat mold is one line whatever the image holds.
        if (translucent) {
            text += " #{";
            if (!flat) indent(level);
            for (int64_t i = 0; i < count; ++i) {
                uint32_t a = 255 - (b->pixels[start + i] >> 24);
                text += HEX[a >> 4];
                text += HEX[a & 0xF];
                if (!flat && (i + 1) % 10 == 0) indent(level);
            }
            if (!flat) indent(level - 1);
            text += "}";
        }
        if (!only) text += "]";
    }
    string::append_bytes(output, text.data(), int64_t(text.size()));
    return budget;
}

int form(cell* value, cell* output, cell* part, int budget) {
    return write_image(value, output, false, false, part, budget, 0);
}

int mold(cell* value, cell* output, bool only, bool /*all*/, bool flat, cell* part, int budget, int indent) {
    return write_image(value, output, only, flat, part, budget, indent + 1);
}

cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* /*grandparent*/, cell* /*previous*/,
                int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/, bool /*in_place*/) {
    if (element->is(TYPE_PAIR) || element->is(TYPE_INTEGER)) {
        if (value) return poke_at(parent, element, value);
        bool out = false;
        int64_t offset = pixel_offset(parent, element, 1, out);
        if (out) return none::push();
        return pick_pixel(parent, offset);
    }
    if (is_word(element)) {
        int mode = -1;
        if (same_name(element, symbols::size)) {
            if (value) raise::throw_error(err::script_invalid_path, path, element);
            return pair::push(int32_t(width_of(parent)), int32_t(height_of(parent)));
        }
        if (same_name(element, symbols::rgb)) mode = 1;
        else if (same_name(element, symbols::alpha)) mode = 0;
        else if (same_name(element, symbols::argb)) mode = 2;
        if (mode >= 0) {
            if (!value) return extract_bytes(parent, mode);
            store_bytes(parent, value, mode);
            return value;
        }
    }
    raise::throw_error(err::script_invalid_path, path, element);
}

int compare(cell* value, cell* other, int op) {
    if (!other->is(TYPE_IMAGE)) return -2;
    const bool same = value->w2 == other->w2 && value->w1 == other->w1;
    if (op == COMPARE_SAME) return same ? 0 : -1;
    switch (op) {
        case COMPARE_EQUAL: case COMPARE_NOT_EQUAL: case COMPARE_STRICT_EQUAL:
            if (same) return 0;
            [[fallthrough]];
        case COMPARE_SORT: case COMPARE_SORT_CASE: case COMPARE_FIND: {
            const int64_t a = pixel_count_of(value), b = pixel_count_of(other);
            if (a != b) return a < b ? -1 : 1;
            const bitmap* x = bitmap_of(value);
            const bitmap* y = bitmap_of(other);
            if (!x || !y) return 0;
            int c = std::memcmp(x->pixels, y->pixels, size_t(a) * 4);
            if (c != 0) return c < 0 ? -1 : 1;
            // The same pixels in another shape (2x1 and 1x2) are another image: the
            // narrower one sorts first.
            if (x->width != y->width) return x->width < y->width ? -1 : 1;
            return 0;
        }
        default:
            return -2;
    }
}

// at and skip move by an integer! or a pair! alone, as the other series move by an
// integer! alone: any other offset (a float, a char) would be read as the bits of its
// payload.
cell* move_index(int mode) {
    cell* image = stack::argument(0);
    const cell* offset = stack::argument(1);
    if (!offset->is(TYPE_INTEGER) && !offset->is(TYPE_PAIR)) invalid_arg(offset);
    bool out = false;
    image->w1 = uint32_t(pixel_offset(image, offset, mode, out));
    return image;
}

cell* at() { return move_index(1); }
cell* skip() { return move_index(0); }

cell* back() {
    cell* image = stack::argument(0);
    image->w1 = uint32_t(std::max<int64_t>(clamped_index(image) - 1, 0));
    return image;
}

cell* next() {
    cell* image = stack::argument(0);
    if (index_of(image) + 1 <= pixel_count_of(image)) image->w1 = uint32_t(index_of(image) + 1);
    return image;
}

cell* tail() {
    cell* image = stack::argument(0);
    image->w1 = uint32_t(pixel_count_of(image));
    return image;
}

cell* tail_q() { return is_at_tail(stack::argument(0)) ? &logic::true_value : &logic::false_value; }

int length_q(cell* image) { return static_cast<int>(pixel_count_of(image)); }

cell* pick(cell* image, int index, cell* index_cell) {
    if (!names_a_pixel(index_cell)) return &none::value;
    cell scratch;
    bool out = false;
    int64_t offset = pixel_offset(image, position_cell(index_cell, index, scratch), 1, out);
    if (out) return &none::value;
    return pick_pixel(image, offset);
}

cell* poke(cell* image, int index, cell* value) {
    cell scratch;
    // The position is the action's second argument (the entry hands over only its number).
    const cell* given = stack::argument(1);
    if (!names_a_pixel(given)) raise::throw_error(err::script_out_of_range, stack::push_copy(given));
    return poke_at(image, position_cell(given, index, scratch), value);
}

cell* change(cell* image, cell* value, int part, bool /*only*/, int dup) {
    if (dup > 1 || part >= 0) raise::throw_error(err::internal_not_done);
    if (value->is(TYPE_TUPLE)) {
        const int64_t at = index_of(image);
        cell one{TYPE_INTEGER, 0, 1, 0};
        bool out = false;
        int64_t offset = pixel_offset(image, &one, 1, out);
        // Refused before the owner hears of a change that never comes.
        if (out || offset >= pixel_count_of(image)) raise::throw_error(err::script_out_of_range, stack::push_copy(&one));
        report(image, series::CHANGE, nullptr, at, 1);
        image_backend::set_pixel(*bitmap_of(image), uint64_t(offset), pixel_of_tuple(value));
        image->w1 = uint32_t(offset + 1);
        report(image, series::CHANGED, nullptr, at, 1);
        return image;
    }
    if (!value->is(TYPE_IMAGE)) raise::invalid_type(value->type());
    const int64_t w = width_of(image), h = height_of(image);
    const int64_t index = clamped_index(image);
    report(image, series::CHANGE, nullptr, index, 1);
    bitmap* target = bitmap_of(image);
    const bitmap* source = bitmap_of(value);
    int64_t written = 0;
    if (target && source && w > 0) {
        const int64_t x = index % w, y = index / w;
        const int64_t cols = std::min<int64_t>(source->width, w - x);
        const int64_t rows = std::min<int64_t>(source->height, h - y);
        if (cols > 0 && rows > 0) {
            // An image changed with itself reads its rows from a copy: a row written early
            // could be a row still to be read.
            std::vector<uint32_t> own;
            const uint32_t* from = source->pixels;
            if (source == target) {
                own.assign(source->pixels, source->pixels + source->pixel_count());
                from = own.data();
            }
            image_backend::pixel_lock lock(*target, true);
            for (int64_t r = 0; r < rows; ++r) {
                std::memcpy(lock.data() + (y + r) * w + x, from + r * source->width, size_t(cols) * 4);
            }
            written = cols * rows;
            image->w1 = uint32_t((y + rows - 1) * w + std::min(x + int64_t(source->width), w));
        }
    }
    report(image, series::CHANGED, nullptr, index, written);
    return image;
}

// Ownership is the one field an image takes: a face or a reactor owning the image hears
// its pixel writes like those of any series it holds. Other fields stay refused, as the
// image has no other settable property.
cell* modify(cell* image, cell* field, cell* value, bool case_sensitive) {
    if (!word::is_any_word_type(field->type()) || symbols::owned <= 0 ||
        symbol::canonical_id(static_cast<int32_t>(field->w2)) != symbol::canonical_id(symbols::owned)) {
        raise::expect_arg(TYPE_IMAGE, 0);
    }
    return series::modify(image, field, value, case_sensitive);
}

cell* copy(cell* value, cell* result, cell* part, bool /*deep*/, cell* /*types*/) {
    const int64_t w = width_of(value), h = height_of(value);
    const bitmap* b = bitmap_of(value);
    // An image without pixels copies whole as itself, 0x3 staying 0x3 as make and to
    // keep it; a part of it is a rectangle without pixels like any other.
    if (!b || w == 0 || h == 0) {
        return part ? set_cell(result, nullptr, 0, 0) : set_cell(result, nullptr, uint32_t(w), uint32_t(h));
    }
    const int64_t index = clamped_index(value);
    const int64_t x = index % w, y = index / w;
    int64_t rx = x, ry = y, rw = w - x, rh = h - y;
    if (!part) {
        if (index == 0) {
            weigh_pixels(uint64_t(w * h) * 4);
            return set_cell(result, image_backend::copy_image(*bitmap_of(value)));
        }
    } else if (part->is(TYPE_INTEGER)) {
        raise::throw_error(err::internal_not_done);
    } else if (part->is(TYPE_PAIR)) {
        const int64_t pw = pair::x_of(part), ph = pair::y_of(part);
        if (pw > 0 && ph > 0 && index < w * h) {
            rw = std::min(pw, w - x);
            rh = std::min(ph, h - y);
        } else if (pw < 0 && ph < 0 && index > 0) {
            const int64_t column_end = x == 0 ? w : x;
            const int64_t row_end = x == 0 ? y : y + 1;
            rw = std::min(-pw, column_end);
            rh = std::min(-ph, row_end);
            rx = column_end - rw;
            ry = row_end - rh;
        } else {
            rw = rh = 0;
        }
    } else if (part->is(TYPE_IMAGE) && part->w2 == value->w2) {
        const int64_t other = std::clamp<int64_t>(index_of(part), 0, w * h);
        const int64_t x2 = other % w, y2 = other / w;
        rx = std::min(x, x2);
        ry = std::min(y, y2);
        rw = x2 > x ? x2 - x : x - x2;
        rh = y2 > y ? y2 - y : y - y2;
    } else {
        series::invalid_refine_arg(series::REFINEMENT_PART, part);
    }
    if (rw <= 0 || rh <= 0 || ry >= h) return set_cell(result, nullptr, 0, 0);
    weigh_pixels(uint64_t(rw * rh) * 4);
    bitmap_ptr made = image_backend::copy_region(*bitmap_of(value), uint32_t(rx), uint32_t(ry), uint32_t(rw),
                                                 uint32_t(rh));
    if (!made) no_memory();
    return set_cell(result, std::move(made));
}

}  // namespace

void register_handle_class() { image_class = handle_registry::register_class(CLASS_TAG, &release_bitmap); }

void init_type() {
    register_handle_class();
    type_registry::action_list list(TYPE_SERIES);
    // The element-wise series actions would work on the image node's bytes, not on the
    // pixels: an image refuses them.
    for (action a : {ACTION_RANDOM, ACTION_CLEAR, ACTION_REMOVE, ACTION_REVERSE, ACTION_TAKE}) {
        list.unsupported(a);
    }
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_TO>(&to);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_EVAL_PATH>(&eval_path);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_AT>(&at);
    list.set<ACTION_BACK>(&back);
    list.set<ACTION_CHANGE>(&change);
    list.set<ACTION_COPY>(&copy);
    list.set<ACTION_MODIFY>(&modify);
    list.set<ACTION_LENGTH_Q>(&length_q);
    list.set<ACTION_NEXT>(&next);
    list.set<ACTION_PICK>(&pick);
    list.set<ACTION_POKE>(&poke);
    list.set<ACTION_SKIP>(&skip);
    list.set<ACTION_TAIL>(&tail);
    list.set<ACTION_TAIL_Q>(&tail_q);
    type_registry::register_type(TYPE_IMAGE, TYPE_SERIES, "image!", list);
}

}  // namespace zor::image
