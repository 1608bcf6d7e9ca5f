// The file formats of the image back-end, one module each (image-codec-*.cpp): each
// decoder answers the first frame as a bitmap or null, each encoder writes the whole
// bitmap and answers whether it could. Only image-backend.cpp calls them.
//
// The format libraries are opened at their first use, not linked: loading and relocating
// them (and what they bring with them) was a noticeable part of every start of the
// program, most of which never touch an image. Each module keeps one table of the
// library entries it calls, found once; a codec whose library cannot be opened, or
// lacks an entry, notes the library's file name with note_missing_library and fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image-backend.h"
#include "platform/shared-library.h"

namespace zor::image_backend::codecs {

// Whether a bitmap of the size fits the budget of the decoding under way (a decoder asks
// before it allocates work buffers of that size; make_blank asks by itself).
bool within_budget(uint64_t width, uint64_t height);

// Records that the operation under way needed the library of that file name and could
// not have it (image_backend::missing_library answers it until the next operation).
void note_missing_library(const char* file_name);

// A codec's library table as opened_once gives it, the library noted as missing when null.
template <typename Table> const Table* noted_if_missing(const Table* opened, const char* file_name) {
    if (!opened) note_missing_library(file_name);
    return opened;
}

bitmap_ptr decode_bmp(const uint8_t* bytes, size_t length);
bool encode_bmp(const bitmap& b, std::vector<uint8_t>& out);

bitmap_ptr decode_png(const uint8_t* bytes, size_t length);
bool encode_png(const bitmap& b, std::vector<uint8_t>& out);

bitmap_ptr decode_jpeg(const uint8_t* bytes, size_t length);
bool encode_jpeg(const bitmap& b, std::vector<uint8_t>& out);

bitmap_ptr decode_gif(const uint8_t* bytes, size_t length);
bool encode_gif(const bitmap& b, std::vector<uint8_t>& out);

bitmap_ptr decode_tiff(const uint8_t* bytes, size_t length);
bool encode_tiff(const bitmap& b, std::vector<uint8_t>& out);

}  // namespace zor::image_backend::codecs
