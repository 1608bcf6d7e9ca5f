// image!: a two-dimensional pixel buffer that behaves as a series of pixels. Its index
// runs over the pixels row by row, and pixels are read and written as tuples R.G.B.A
// where A = 255 - alpha (A = 0 is opaque; a 3-byte tuple written gives an opaque pixel).
//
// Cell (image! 53, parent series!): word 1 the index (a pixel offset from the top-left
// pixel, 0 to width x height), word 2 the image node, word 3 the size word: width in bits
// 0-15, height in bits 16-31. An image with no pixels (width or height 0) has no node
// (word 2 is 0); its size word still says which side is 0.
//
// Image node: a small byte series whose first word is the index of the image's record in
// the external handle registry (class "image"); the record holds the back-end's bitmap
// (platform/image-backend.h). Values hold the node, never an address: the collector marks
// the node and, through it, the record, and releases the bitmap once no value reaches
// the node. Ownership tracking keys an owned image by its node, like any series.
//
// Pixels: 32-bit words 0xAARRGGBB (alpha 255 opaque), rows from the top, packed.
//
// For C++ callers (the codecs, the clipboard, the text-mode display): read the size with
// width_of/height_of, the pixels with bitmap_of (valid until the next allocation or
// evaluation, since a collection may release a bitmap no value reaches), and make new
// images with set_cell or push_bitmap.
//
// Invariants for callers: image cells handed to the routines below lie on the argument
// stack or in a root cell, because they allocate and may run ownership handlers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image-backend.h"
#include "platform/pixel-ops.h"
#include "runtime/value/cell.h"

namespace zor::image {

inline uint32_t width_of(const cell* image) { return image->w3 & 0xFFFF; }
inline uint32_t height_of(const cell* image) { return image->w3 >> 16; }
inline int64_t pixel_count_of(const cell* image) { return int64_t(width_of(image)) * height_of(image); }
inline int64_t index_of(const cell* image) { return static_cast<int32_t>(image->w1); }

// Registers the handle class "image" and image! (id 53, parent series!).
void init_type();
// Registers the handle class "image" again (after a test made the registry afresh).
void register_handle_class();

// The bitmap behind the image, or null when it has no pixels.
image_backend::bitmap* bitmap_of(const cell* image);

// Pixel conversions between 0xAARRGGBB words and tuples.
uint32_t pixel_of_tuple(const cell* tuple);
cell* push_pixel_tuple(uint32_t pixel);

// --- Module operations ---------------------------------------------------------------------

// `image/set-cell`: makes the destination (a rooted cell) an image at index 0 holding the
// bitmap (null: no pixels, with the size given). Weighs the bitmap against the heap
// limit first (internal/no-memory when it does not fit).
cell* set_cell(cell* destination, image_backend::bitmap_ptr bitmap, uint32_t width = 0, uint32_t height = 0);
// `image-backend/bitmap-from-memory` as an image: makes the destination (rooted) an image
// of rows of BGRA bytes stride apart (0: width x 4), which must not lie in a series buffer
// (weighing the pixels may collect). A side above 65535 raises access/bad-media.
cell* set_from_pixels(cell* destination, uint32_t width, uint32_t height, const uint8_t* bgra, size_t stride);
// Pushes a new image holding the bitmap; null makes access/bad-media.
cell* push_bitmap(image_backend::bitmap_ptr bitmap);
// `image/push-new`: pushes a nearest-neighbour resized copy of the image.
cell* push_new(const cell* image, uint32_t width, uint32_t height);
// `image/push-decoded`: the bytes of the binary from its index decoded into a new image
// that is pushed; none (pushed) unless they start with a known signature; access/bad-media
// when they do but cannot be decoded, access/no-codec (with the library's file name) when
// the format's library cannot be opened.
cell* push_decoded(const cell* binary);
// `image/load`: a binary! as push_decoded (access/bad-media for unknown data too); a
// file! read by the back-end (access/cannot-open with the file when it cannot be loaded).
cell* load(const cell* data);
// `image/encode`: the image encoded in the format (0 BMP, 1 PNG, 2 GIF, 3 JPEG, 4 TIFF) as
// a new binary! written into the destination (none: a new slot), which is answered. Both
// sides 0 raise access/bad-media; one side 0 gives an empty binary!. Another code prints
// "Cannot find image encoder" and answers none.
cell* encode(const cell* image, cell* destination, int code);
// `image/extract-bytes`: a new binary! (pushed) of every pixel: mode 0 alpha bytes
// (255 - alpha), 1 R, G, B triples, 2 the 32-bit words as stored.
cell* extract_bytes(const cell* image, int mode);
// The same bytes as a plain vector (binary! conversions take mode 2).
std::vector<uint8_t> pixel_bytes(const cell* image, int mode);
// `image/store-bytes`: writes every pixel from a binary!, tuple! or integer! source in the
// same modes; any other source raises script/invalid-arg.
void store_bytes(cell* image, const cell* source, int mode);
// `image/pixel-offset`: the index that a position (integer! or pair!) reaches, in mode 1
// (pick, poke, at: 1-based) or 0 (skip: 0-based); out_of_range tells whether it lies
// outside the image.
int64_t pixel_offset(const cell* image, const cell* position, int mode, bool& out_of_range);
// `image/pick-pixel`: pushes the pixel at the offset as a tuple, or none at or past the end.
cell* pick_pixel(const cell* image, int64_t offset);
// Whether the index is at or past width x height (the end test of the series loops).
bool is_at_tail(const cell* image);
// `image/warp`: maps the image (or the crop rectangle of it, clipped to the image) onto
// the quadrilateral that 1 to 4 corner points (pair! or point2D! cells) give: one point
// places the image unscaled, two are the top-left and bottom-right corners, three the
// top-left, top-right and bottom-left ones (the fourth completes the parallelogram), four
// all corners. result (a rooted cell) becomes a new image of the quadrilateral's bounding
// box holding the resampled pixels, or none (another count, a failed resampling); out gets
// the box, its width (height) negated when the quadrilateral runs right to left (bottom
// to top) and was mirrored for the resampling.
cell* warp(const cell* image, cell* result, const pixel::box* crop, const cell* points, int point_count,
           pixel::box& out);

}  // namespace zor::image
