// The routines of the five image codec objects (`system/codecs/png` ... `tiff`): each
// codec's `encode`, which hands the image to the image! module with the codec's format
// code, and the `decode` that all five share, which loads an image from a binary! or a
// file (the format is recognised from the data).
//
// All are cell-calling: they receive their argument cells on the argument stack and
// answer a result cell there.
#include "boot/routine-table.h"
#include "boot/routines/routines.h"
#include "platform/image-backend.h"
#include "runtime/datatypes/image.h"
#include "runtime/value/cell.h"

namespace zor::boot {

namespace {

// encode [img [image!] where [any-type!]]: the encoding made in memory takes the place
// of where (nothing is written to it).
template <int Code> cell* encode(cell* arguments) { return image::encode(&arguments[0], &arguments[1], Code); }

// decode [data [any-type!]]
cell* decode(cell* arguments) { return image::load(&arguments[0]); }

const boot_routine IMAGE_CODEC_ROUTINES[] = {
    {"png/encode", reinterpret_cast<code_registry::code>(&encode<image_backend::FORMAT_PNG>), true, -1},
    {"jpeg/encode", reinterpret_cast<code_registry::code>(&encode<image_backend::FORMAT_JPEG>), true, -1},
    {"bmp/encode", reinterpret_cast<code_registry::code>(&encode<image_backend::FORMAT_BMP>), true, -1},
    {"gif/encode", reinterpret_cast<code_registry::code>(&encode<image_backend::FORMAT_GIF>), true, -1},
    {"tiff/encode", reinterpret_cast<code_registry::code>(&encode<image_backend::FORMAT_TIFF>), true, -1},
    {"image/decode", reinterpret_cast<code_registry::code>(&decode), true, -1},
};

}  // namespace

void register_image_codec_routines() { register_routines(IMAGE_CODEC_ROUTINES); }

}  // namespace zor::boot
