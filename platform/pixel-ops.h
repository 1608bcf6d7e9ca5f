// Pixel operations: pure computations on 32-bit pixel buffers (width x height words
// 0xAARRGGBB, rows from the top, packed) and on 2-D points, with which the image!
// datatype crops, mirrors, resamples and maps an image into a quadrilateral. Buffers made
// here belong to the caller. Nothing here allocates series or raises language errors.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zor::pixel {

struct vector2 {
    double x;
    double y;
};

// Four corners x0, y0, x1, y1, x2, y2, x3, y3; the edges run 0-1, 1-2, 2-3 and 3-0.
struct quad {
    float c[8];
    float x(int corner) const { return c[corner * 2]; }
    float y(int corner) const { return c[corner * 2 + 1]; }
};

struct box {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

double vector_length(vector2 v);
void normalize(vector2& v);
vector2 vector_set(float x, float y);
vector2 vector_between(vector2 from, vector2 to);
double cross(vector2 a, vector2 b);
double dot(vector2 a, vector2 b);
// (P - S) x (E - S) > 0 and < 0.
bool right_of_edge(vector2 p, vector2 s, vector2 e);
bool left_of_edge(vector2 p, vector2 s, vector2 e);
// |(P - S) x unit(E - S)|: the distance of P from the line through S and E.
double edge_distance(vector2 p, vector2 s, vector2 e);
// Rotates by a whole number of degrees.
vector2 rotate_vector(vector2 v, int degrees);
// x := 2c - x (or y := 2c - y) for the four corners.
void mirror_quad_x(quad& q, float c);
void mirror_quad_y(quad& q, float c);
// True when the point is right of none of the four edges (a point on an edge is inside).
bool inside_quad(const quad& q, vector2 p);

// Copies the rectangle x, y, w, h (clipped at the right and bottom edges) into the packed
// destination, whose rows are the clipped w apart. Answers false, copying nothing, when
// (x, y) lies outside the buffer.
bool extract_rect(const uint32_t* source, int32_t width, int32_t height, int32_t x, int32_t y, int32_t w,
                  int32_t h, uint32_t* destination);

// Renders the source into the quadrilateral with bilinear sampling: the result holds the
// quadrilateral's bounding box (set in `out`), transparent black outside it. Nothing when
// the source is empty or the box is too large to hold (a side beyond 65535 or outside
// the 32-bit range).
std::optional<std::vector<uint32_t>> warp_to_quad(const uint32_t* source, int32_t width, int32_t height,
                                                  const quad& q, box& out);
// Scales the source to w x h by warping it into (0,0) (w,0) (w,h) (0,h); nothing when the
// box does not come out exactly w x h.
std::optional<std::vector<uint32_t>> resample(const uint32_t* source, int32_t width, int32_t height, int32_t w,
                                              int32_t h);
// Packed 4:2:2 YCbCr (Y0 Cb Y1 Cr per two pixels) to 32-bit pixels.
void yuyv_to_rgb(int32_t pixels_per_row, int32_t rows, const uint8_t* source, uint32_t* destination);

}  // namespace zor::pixel
