// Pixel operations (see pixel-ops.h): vector helpers, the quadrilateral tests, rectangle
// extraction, the bilinear warp into a quadrilateral, resampling through the warp, and
// the packed YCbCr conversion.
#include "platform/pixel-ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zor::pixel {

double vector_length(vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// The vector must have a length above zero: a zero vector becomes NaN in both parts, and every
// later comparison with it is false.
void normalize(vector2& v) {
    double length = vector_length(v);
    v.x /= length;
    v.y /= length;
}

vector2 vector_set(float x, float y) { return {double(x), double(y)}; }
vector2 vector_between(vector2 from, vector2 to) { return {to.x - from.x, to.y - from.y}; }
double cross(vector2 a, vector2 b) { return a.x * b.y - a.y * b.x; }
double dot(vector2 a, vector2 b) { return a.x * b.x + a.y * b.y; }

// With y growing downwards, an edge from (0,0) to (10,0) and the point (5,-5) give 5*0 - (-5)*10 =
// 50, so a point above a rightward edge counts as right of it.
bool right_of_edge(vector2 p, vector2 s, vector2 e) { return cross(vector_between(s, p), vector_between(s, e)) > 0; }
bool left_of_edge(vector2 p, vector2 s, vector2 e) { return cross(vector_between(s, p), vector_between(s, e)) < 0; }

double edge_distance(vector2 p, vector2 s, vector2 e) {
    vector2 direction = vector_between(s, e);
    normalize(direction);
    return std::fabs(cross(vector_between(s, p), direction));
}

// With y growing downwards a positive angle turns clockwise on screen: (1,0) by 90 degrees comes
// out at about (0,1).
vector2 rotate_vector(vector2 v, int degrees) {
    double radians = degrees * 3.14159265359 / 180;
    double c = std::cos(radians), s = std::sin(radians);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// With c = 5 a corner at x = 2 moves to 8. One mirroring also reverses the turning direction of
// the corners, on which inside_quad depends; a second one on the other axis restores it.
void mirror_quad_x(quad& q, float c) {
    for (int i = 0; i < 4; ++i) q.c[i * 2] = 2 * c - q.c[i * 2];
}
void mirror_quad_y(quad& q, float c) {
    for (int i = 0; i < 4; ++i) q.c[i * 2 + 1] = 2 * c - q.c[i * 2 + 1];
}

namespace {
// The index wraps, so edge 3 can ask for corner 4 and get corner 0.
vector2 corner(const quad& q, int i) { return vector_set(q.x(i % 4), q.y(i % 4)); }
}  // namespace

// Holds for convex quadrilaterals whose corners run clockwise on screen; in the opposite order
// interior points lie right of the edges and are rejected.
bool inside_quad(const quad& q, vector2 p) {
    for (int i = 0; i < 4; ++i) {
        if (right_of_edge(p, corner(q, i), corner(q, i + 1))) return false;
    }
    return true;
}

bool extract_rect(const uint32_t* source, int32_t width, int32_t height, int32_t x, int32_t y, int32_t w,
                  int32_t h, uint32_t* destination) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    // With width 10, x = 7 and w = 5 only 3 columns remain, and 3 is then also the row distance in
    // the destination. The check above keeps the subtraction from overflowing.
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    if (w <= 0 || h <= 0) return true;
    for (int32_t row = 0; row < h; ++row) {
        std::memcpy(destination + size_t(row) * size_t(w), source + size_t(y + row) * size_t(width) + size_t(x),
                    size_t(w) * 4);
    }
    return true;
}

namespace {

constexpr double MAX_SIDE = 65535;

// int() of a float that must fit in 32 bits (the caller checked the range).
int32_t truncate(double v) { return static_cast<int32_t>(v); }

}  // namespace

std::optional<std::vector<uint32_t>> warp_to_quad(const uint32_t* source, int32_t width, int32_t height,
                                                  const quad& q, box& out) {
    if (width < 1 || height < 1) return std::nullopt;
    float min_x = std::numeric_limits<float>::max(), min_y = min_x;
    float max_x = -std::numeric_limits<float>::max(), max_y = max_x;
    for (int i = 0; i < 4; ++i) {
        min_x = std::min(min_x, q.x(i));
        max_x = std::max(max_x, q.x(i));
        min_y = std::min(min_y, q.y(i));
        max_y = std::max(max_y, q.y(i));
    }
    // A box beyond what an image can hold (or NaN corners) is refused before any
    // conversion to an integer.
    double span_x = double(max_x) - double(min_x), span_y = double(max_y) - double(min_y);
    if (!(span_x >= 0 && span_x <= MAX_SIDE && span_y >= 0 && span_y <= MAX_SIDE)) return std::nullopt;
    // The limit leaves room below the 32-bit maximum for adding a column or row index of up to
    // 65535 to the box origin.
    if (!(std::fabs(double(min_x)) < 2e9 && std::fabs(double(min_y)) < 2e9)) return std::nullopt;
    // The box is written only once both checks have passed. Fractions are cut off: x corners from
    // 2.5 to 7.25 give x = 2 and width 4.
    out.x = truncate(min_x);
    out.y = truncate(min_y);
    out.width = truncate(max_x - min_x);
    out.height = truncate(max_y - min_y);

    vector2 edges[4];
    for (int i = 0; i < 4; ++i) {
        edges[i] = vector_between(corner(q, i), corner(q, i + 1));
        normalize(edges[i]);
    }
    // Pixels the loops skip keep this zero. A span below 1 gives an empty vector, not a refusal.
    std::vector<uint32_t> result(size_t(out.width) * size_t(out.height), 0u);
    auto byte = [&](int32_t x, int32_t y, int shift) -> float {
        return float((source[size_t(y) * size_t(width) + size_t(x)] >> shift) & 0xFF);
    };
    for (int32_t r = 0; r < out.height; ++r) {
        for (int32_t c = 0; c < out.width; ++c) {
            vector2 p = vector_set(float(out.x + c), float(out.y + r));
            if (!inside_quad(q, p)) continue;
            double d[4];
            // Distance from the line through each edge, as in edge_distance, but with directions
            // normalized once before the loops.
            for (int i = 0; i < 4; ++i) d[i] = std::fabs(cross(vector_between(corner(q, i), p), edges[i]));
            // The share of the way from edge 3 to edge 1 picks the source column. For a source 4
            // wide drawn 8 wide, column 3 has distances 3 and 5, so sx = 3/8 * 4 = 1.5: halfway
            // between source columns 1 and 2.
            float sx = float(d[3] / (d[3] + d[1])) * float(width);
            float sy = float(d[0] / (d[0] + d[2])) * float(height);
            // A point on edge 1 or 2 maps to exactly width or height and is skipped. The negated
            // form also drops NaN, which a zero-length edge produces.
            if (!(sx >= 0 && sx < float(width) && sy >= 0 && sy < float(height))) continue;
            int32_t ix = truncate(sx), iy = truncate(sy);
            if (ix < 0 || ix >= width || iy < 0 || iy >= height) continue;
            // The last column and row serve as their own neighbour, so sampling never reads past
            // the source.
            int32_t ix1 = ix == width - 1 ? ix : ix + 1;
            int32_t iy1 = iy == height - 1 ? iy : iy + 1;
            float fx = sx - float(ix), fy = sy - float(iy);
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                float v = (1 - fx) * (1 - fy) * byte(ix, iy, shift) + fx * (1 - fy) * byte(ix1, iy, shift) +
                          (1 - fx) * fy * byte(ix, iy1, shift) + fx * fy * byte(ix1, iy1, shift);
                // The fraction is dropped, not rounded; the clamp catches float error in the
                // weighted sum.
                pixel |= (uint32_t(std::clamp(v, 0.0f, 255.0f)) & 0xFF) << shift;
            }
            result[size_t(r) * size_t(out.width) + size_t(c)] = pixel;
        }
    }
    return result;
}

std::optional<std::vector<uint32_t>> resample(const uint32_t* source, int32_t width, int32_t height, int32_t w,
                                              int32_t h) {
    // Clockwise on screen, as inside_quad requires.
    quad q{{0, 0, float(w), 0, float(w), float(h), 0, float(h)}};
    box b{};
    auto result = warp_to_quad(source, width, height, q, b);
    // A negative w fails here, since the box width comes out positive.
    if (!result || b.width != w || b.height != h) return std::nullopt;
    return result;
}

void yuyv_to_rgb(int32_t pixels_per_row, int32_t rows, const uint8_t* source, uint32_t* destination) {
    auto clamp = [](int32_t v) { return uint32_t(std::clamp(v, 0, 255)); };
    // Fixed point with 16 fraction bits: 91881 / 65536 is about 1.402. With cb = cr = 0 all three
    // channels equal y.
    auto convert = [&](int32_t y, int32_t cb, int32_t cr) {
        int32_t r = y + ((cr * 91881) >> 16);
        int32_t g = y - ((cr * 46792) >> 16) - ((cb * 21889) >> 16);
        int32_t b = y + ((cb * 116129) >> 16);
        return 0xFF000000u | (clamp(b) << 16) | (clamp(g) << 8) | clamp(r);
    };
    // Pairs are counted over the whole image, with no padding between rows. An odd total leaves
    // the last pixel unwritten: 5 x 3 gives 7 pairs, 14 pixels.
    const int64_t pairs = int64_t(pixels_per_row) * rows / 2;
    for (int64_t i = 0; i < pairs; ++i) {
        const uint8_t* g = source + i * 4;
        int32_t cb = int32_t(g[1]) - 128, cr = int32_t(g[3]) - 128;
        destination[i * 2] = convert(g[0], cb, cr);
        destination[i * 2 + 1] = convert(g[2], cb, cr);
    }
}

}  // namespace zor::pixel
