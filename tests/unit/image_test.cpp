// image! from C++: its record lives exactly as long as a value reaches its node (moved
// nodes included), the size word and pixel access that other modules read, pixel tuples,
// and the position arithmetic of pick, poke, at and skip.
#include "runtime/datatypes/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/text/output-hooks.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/value/handle-registry.h"
#include "tests/unit/runtime_fixture.h"

namespace zor {
namespace {

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensure_runtime(); }
};

int32_t handle_of(const cell* image) {
    return *reinterpret_cast<const int32_t*>(memory::buffer_of(image->w2)->head);
}

TEST_F(ImageTest, TheRecordLivesAsLongAsAValueReachesTheNode) {
    stack::stack_guard guard;
    cell* kept = image::set_cell(stack::push_slot(), image_backend::make_filled(3, 2, 0xFF010203));
    cell* dropped = image::set_cell(stack::push_slot(), image_backend::make_filled(5, 5, 0xFF000000));
    const int32_t kept_handle = handle_of(kept);
    const int32_t dropped_handle = handle_of(dropped);
    gc::collect();  // what earlier tests left unreachable goes first
    const uint64_t before = image_backend::live_bytes();
    *dropped = cell{TYPE_NONE, 0, 0, 0};
    // Several collections, some of which move every node: the kept value's node follows.
    for (int i = 0; i < 3; ++i) gc::collect();
    bool torture = gc::torture_mode();
    gc::set_torture_mode(true);
    for (int i = 0; i < 20; ++i) gc::collect();
    gc::set_torture_mode(torture);
    EXPECT_EQ(image_backend::live_bytes(), before - 5 * 5 * 4);
    ASSERT_NE(handle_registry::record_at(dropped_handle), nullptr);
    EXPECT_EQ(handle_registry::record_at(dropped_handle)->flags & handle_registry::FREE_MARKER,
              handle_registry::FREE_MARKER);
    EXPECT_EQ(handle_of(kept), kept_handle);
    const image_backend::bitmap* b = image::bitmap_of(kept);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pixels[5], 0xFF010203u);
}

TEST_F(ImageTest, SizeWordAndPixelsForOtherModules) {
    stack::stack_guard guard;
    cell* img = image::set_cell(stack::push_slot(), image_backend::make_filled(300, 2, 0x80FFFFFF));
    EXPECT_EQ(image::width_of(img), 300u);
    EXPECT_EQ(image::height_of(img), 2u);
    EXPECT_EQ(img->w3, 300u | (2u << 16));
    EXPECT_EQ(image::pixel_count_of(img), 600);
    cell* none_image = image::set_cell(stack::push_slot(), nullptr, 0, 7);
    EXPECT_EQ(none_image->w2, 0u);
    EXPECT_EQ(image::height_of(none_image), 7u);
    EXPECT_EQ(image::bitmap_of(none_image), nullptr);
    // A resized copy by nearest neighbour.
    cell* small = image::push_new(img, 30, 1);
    EXPECT_EQ(image::width_of(small), 30u);
    EXPECT_EQ(image::bitmap_of(small)->pixels[0], 0x80FFFFFFu);
}

std::string printed;
void note_printed(const cell* string, bool) { printed += string::to_utf8(string); }

TEST_F(ImageTest, EncodingWithAnUnknownCodeSaysSoAndAnswersNone) {
    stack::stack_guard guard;
    cell* img = image::set_cell(stack::push_slot(), image_backend::make_filled(1, 1, 0xFF000000));
    printed.clear();
    output_hooks::add(note_printed, nullptr);
    cell* answer = image::encode(img, nullptr, 5);
    output_hooks::remove(note_printed, nullptr);
    EXPECT_TRUE(answer->is(TYPE_NONE));
    EXPECT_EQ(printed, "Cannot find image encoder");
    // A known code answers a binary! in a new slot.
    EXPECT_TRUE(image::encode(img, nullptr, image_backend::FORMAT_BMP)->is(TYPE_BINARY));
}

TEST_F(ImageTest, PixelsAndTuples) {
    stack::stack_guard guard;
    cell* t = image::push_pixel_tuple(0x40102030);
    EXPECT_EQ(tuple::length_of(t), 4);
    uint8_t bytes[tuple::MAX_LENGTH];
    tuple::read_bytes(t, bytes);
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[3], 255 - 0x40);
    EXPECT_EQ(image::pixel_of_tuple(t), 0x40102030u);
    const uint8_t rgb[tuple::MAX_LENGTH] = {1, 2, 3};
    cell three{};
    tuple::make_at(&three, 3, rgb);
    EXPECT_EQ(image::pixel_of_tuple(&three), 0xFF010203u);
}

TEST_F(ImageTest, PixelOffsets) {
    stack::stack_guard guard;
    cell* img = image::set_cell(stack::push_slot(), image_backend::make_filled(4, 3, 0));
    img->w1 = 5;
    const struct {
        cell position;
        int mode;
        int64_t offset;
        bool out;
    } rows[] = {
        {{TYPE_INTEGER, 0, 1, 0}, 1, 5, false},      // pick 1: the pixel at the index
        {{TYPE_INTEGER, 0, 0, 0}, 1, 5, false},      // pick 0: no -1 shift below 1
        {{TYPE_INTEGER, 0, uint32_t(-2), 0}, 1, 3, false},
        {{TYPE_INTEGER, 0, 7, 0}, 1, 11, false},
        {{TYPE_INTEGER, 0, 8, 0}, 1, 12, true},      // past the end: clamped
        {{TYPE_INTEGER, 0, uint32_t(-9), 0}, 0, 0, true},
        {{TYPE_PAIR, 0, 1, 1}, 1, 5, false},         // 1x1 from the index
        {{TYPE_PAIR, 0, 3, 2}, 1, 11, false},
        {{TYPE_PAIR, 0, 5, 1}, 1, 9, true},          // column beyond the width
        {{TYPE_PAIR, 0, 0, 1}, 0, 9, false},         // skip 0x1: one row on
        {{TYPE_PAIR, 0, 4, 0}, 0, 9, true},
    };
    for (const auto& r : rows) {
        bool out = false;
        EXPECT_EQ(image::pixel_offset(img, &r.position, r.mode, out), r.offset)
            << r.position.w2 << "," << r.position.w3 << " mode " << r.mode;
        EXPECT_EQ(out, r.out) << r.position.w2 << "," << r.position.w3 << " mode " << r.mode;
    }
}

TEST_F(ImageTest, WarpPlacesMirrorsAndCrops) {
    stack::stack_guard guard;
    cell* img = image::set_cell(stack::push_slot(), image_backend::make_blank(2, 2));
    const uint32_t pixels[] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    std::copy(pixels, pixels + 4, image::bitmap_of(img)->pixels);
    auto pixels_of = [](const cell* c) {
        const image_backend::bitmap* b = image::bitmap_of(c);
        return std::vector<uint32_t>(b->pixels, b->pixels + b->pixel_count());
    };
    // One point: an unscaled placement, the same pixels at that offset.
    cell points[4];
    pair::make_at(&points[0], 10, 10);
    pixel::box out{};
    cell* placed = image::warp(img, stack::push_slot(), nullptr, points, 1, out);
    ASSERT_TRUE(placed->is(TYPE_IMAGE));
    EXPECT_EQ(out.x, 10);
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(pixels_of(placed), std::vector<uint32_t>(pixels, pixels + 4));
    // Two points running right to left: mirrored for the resampling, the width negated.
    pair::make_at(&points[0], 12, 10);
    pair::make_at(&points[1], 10, 12);
    cell* mirrored = image::warp(img, stack::push_slot(), nullptr, points, 2, out);
    ASSERT_TRUE(mirrored->is(TYPE_IMAGE));
    EXPECT_EQ(out.width, -2);
    EXPECT_EQ(out.height, 2);
    // A crop of the right column, placed at one point.
    pixel::box crop{1, 0, 5, 5};
    cell* cropped = image::warp(img, stack::push_slot(), &crop, points, 1, out);
    ASSERT_TRUE(cropped->is(TYPE_IMAGE));
    EXPECT_EQ(pixels_of(cropped), (std::vector<uint32_t>{0xFF000002, 0xFF000004}));
    // Five points, and a point that is no pair, make none.
    EXPECT_TRUE(image::warp(img, stack::push_slot(), nullptr, points, 5, out)->is(TYPE_NONE));
    cell word{TYPE_INTEGER, 0, 1, 0};
    EXPECT_TRUE(image::warp(img, stack::push_slot(), nullptr, &word, 1, out)->is(TYPE_NONE));
}

}  // namespace
}  // namespace zor
