// The DRAW dialect in the text-mode display (see tui-draw.h).
//
// The command block is read through its node and an index, never through a pointer kept
// across anything that allocates: a value is looked at, its numbers or colour copied out,
// and the next one read again. Raising an error, assigning a set-word (which may run an
// object's change handler) and interning the dialect's words on first use are what
// allocates or runs code here; painting touches only the screen buffer.
#include "view/tui-draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/binding/symbol.h"
#include "runtime/binding/system-object.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "runtime/text/mold-guard.h"
#include "view/tui-face-painter.h"
#include "view/tui-rich-styles.h"
#include "view/tui-terminal.h"

namespace zor::tui_backend {
namespace {

constexpr uint32_t FULL_BLOCK = 0x2588;

// Radii beyond any terminal only make the raster loop long: every cell they could reach
// lies outside the buffer anyway.
constexpr int64_t RADIUS_LIMIT = 100000;

// A quiet end of the run (system/view/silent? is true).
struct silent_stop {};

// The values index WORD_NAMES and word_ids(). Zero stands for no command, so searches start at 1,
// and CMD_COUNT is where the keyword numbers begin.
enum command : int {
    CMD_NONE, CMD_LINE, CMD_BOX, CMD_TRIANGLE, CMD_CIRCLE, CMD_ELLIPSE, CMD_TEXT, CMD_PEN, CMD_FILL_PEN,
    CMD_FONT, CMD_ANTI_ALIAS, CMD_LINE_WIDTH, CMD_LINE_JOIN, CMD_LINE_CAP, CMD_LINE_PATTERN, CMD_POLYGON,
    CMD_ARC, CMD_CURVE, CMD_SPLINE, CMD_IMAGE, CMD_SHADOW, CMD_CLIP, CMD_SHAPE, CMD_PUSH, CMD_ROTATE,
    CMD_SCALE, CMD_TRANSLATE, CMD_SKEW, CMD_TRANSFORM, CMD_MATRIX, CMD_RESET_MATRIX, CMD_INVERT_MATRIX,
    CMD_COUNT
};

// The other words the dialect reads, after the commands.
enum keyword : int {
    // Numbering goes on from the last command, so one name table and one id table serve both enums
    // and a keyword number can't collide with a command number.
    KW_OFF = CMD_COUNT, KW_LINEAR, KW_RADIAL, KW_DIAMOND, KW_PATTERN, KW_BITMAP, KW_PAD, KW_REPEAT, KW_REFLECT,
    KW_TILE, KW_FLIP_X, KW_FLIP_Y, KW_FLIP_XY, KW_CLAMP, KW_CLOSED, KW_BORDER, KW_CROP, KW_INSET, KW_REPLACE,
    KW_INTERSECT, KW_UNION, KW_XOR, KW_EXCLUDE, KW_PEN_TARGET, KW_FILL_PEN_TARGET, KW_MOVE, KW_HLINE, KW_VLINE,
    KW_CURV, KW_QCURVE, KW_QCURV, KW_CLOSE, KW_SWEEP, KW_LARGE, KW_COLOR, KW_VIEW, KW_SILENT_Q, KW_TYPE,
    KW_RICH_TEXT, KW_TEXT, KW_DATA, KW_PARA, KW_COUNT
};

// The order must follow the two enums exactly, since a name is found by its enum value. "text",
// "pen" and "fill-pen" stand here twice, as command and as keyword; both entries of a pair get the
// same symbol id, and the place in the block decides which meaning applies.
constexpr const char* WORD_NAMES[KW_COUNT] = {
    "", "line", "box", "triangle", "circle", "ellipse", "text", "pen", "fill-pen", "font", "anti-alias",
    "line-width", "line-join", "line-cap", "line-pattern", "polygon", "arc", "curve", "spline", "image",
    "shadow", "clip", "shape", "push", "rotate", "scale", "translate", "skew", "transform", "matrix",
    "reset-matrix", "invert-matrix",
    "off", "linear", "radial", "diamond", "pattern", "bitmap", "pad", "repeat", "reflect", "tile", "flip-x",
    "flip-y", "flip-xy", "clamp", "closed", "border", "crop", "inset", "replace", "intersect", "union", "xor",
    "exclude", "pen", "fill-pen", "move", "hline", "vline", "curv", "qcurve", "qcurv", "close", "sweep", "large",
    "color", "view", "silent?", "type", "rich-text", "text", "data", "para",
};

// Canonical symbol ids of the words above, interned once (interning allocates, so it is
// done before any cell of a block is looked at).
const std::vector<int32_t>& word_ids() {
    static const std::vector<int32_t> ids = [] {
        std::vector<int32_t> out(KW_COUNT, 0);
        // Entry 0 keeps the id 0 and its empty name is never interned. Ids are stored in canonical
        // form because canonical_of() gives that form for the words of a block, and the two are
        // compared directly.
        for (int i = 1; i < KW_COUNT; ++i) out[size_t(i)] = symbol::canonical_id(symbol::make(WORD_NAMES[i]));
        return out;
    }();
    return ids;
}

int32_t id_of(int word) { return word_ids()[size_t(word)]; }

// Lit-words count as plain words here, which the shape commands need for their relative forms.
// run() is stricter: it takes a command only from a TYPE_WORD cell.
bool is_plain_word(const cell* c) { return c->is(TYPE_WORD) || c->is(TYPE_LIT_WORD); }

int32_t canonical_of(const cell* c) { return symbol::canonical_id(int32_t(c->w2)); }

// Accepts null, so the result of reader::peek() at the end of a block can be passed straight in
// and simply does not match.
bool word_is(const cell* c, int word) { return c && is_plain_word(c) && canonical_of(c) == id_of(word); }

// Coordinates start out within the 32-bit range; the 64-bit members leave room to add an origin or
// take a difference without overflow.
struct grid_point {
    int64_t x;
    int64_t y;
};

// Drops the fraction and saturates at the 32-bit limits: 2.9 gives 2, -2.9 gives -2 and 1e300
// gives 2147483647. The range checks come before the cast because converting an out-of-range
// double to an integer is undefined.
int64_t truncate_toward_zero(double v) {
    // NaN is the one value that differs from itself. It becomes 0 here, as it would pass both
    // range checks below and reach the cast.
    if (!(v == v)) return 0;
    v = std::trunc(v);
    if (v > 2147483647.0) return INT32_MAX;
    if (v < -2147483648.0) return INT32_MIN;
    return int64_t(v);
}

bool is_point(const cell* c) { return c && (c->is(TYPE_PAIR) || c->is(TYPE_POINT2D)); }
bool is_number(const cell* c) { return c && (c->is(TYPE_INTEGER) || c->is(TYPE_FLOAT)); }

// The caller must have checked is_point() first: a cell that is not a pair is read as a point2D
// without another test.
grid_point point_of(const cell* c) {
    if (c->is(TYPE_PAIR)) return {int32_t(c->w2), int32_t(c->w3)};
    return {truncate_toward_zero(zor::point::coordinate(c, 0)), truncate_toward_zero(zor::point::coordinate(c, 1))};
}

// The caller must have checked is_number() first, since a cell that is not an integer is read as a
// float.
double number_of(const cell* c) { return c->is(TYPE_INTEGER) ? double(int32_t(c->w2)) : float_::get(c); }

// The value a word refers to, or null when it is unbound or has none.
const cell* referred(const cell* word) {
    // A zero w1 marks a word without a context, so the lookup is skipped for it. Lit-words are not
    // followed either.
    if (!word || !word->is(TYPE_WORD) || word->w1 == 0) return nullptr;
    return word::find_value_in_context(word, word->w1);
}

// --- Reading a block -----------------------------------------------------------------------

// One block being drawn: the block cell rooted in a slot and the absolute index of the
// next value to read.
class reader {
public:
    // Pushes one stack slot and has no destructor to drop it, so a reader has to live inside a
    // run() whose slot mark was set earlier.
    reader(const cell* block) : slot_(stack::push_slot()) {
        *slot_ = *block;
        at_ = int32_t(block->w1);
        // The end is fixed when reading starts: a block at index 2 with 3 values left ends at 5.
        // Values that a change handler appends while the block is drawn are therefore not read.
        end_ = at_ + std::max<int64_t>(block::rest_length(block), 0);
    }
    const cell* block() const { return slot_; }
    // An absolute index into the series, not one relative to where the block cell points, so it
    // can be stored directly in a cell's w1.
    int64_t position() const { return at_; }
    // A set-word's change handler may shorten the block: what lies past its tail is no
    // value any more.
    bool at_end() const { return at_ >= end_ || at_ >= series::total_length(slot_); }
    // The next value (valid until the next allocation), or null at the end.
    const cell* peek() const { return at_end() ? nullptr : block::get_cell(slot_, at_); }
    // At the end this answers null and leaves the position alone, so repeated calls there do no
    // harm.
    const cell* take() {
        const cell* c = peek();
        if (c) ++at_;
        return c;
    }
    // Moves on without looking, so it belongs after a peek() that answered a value.
    void skip() { ++at_; }

private:
    cell* slot_;
    int64_t at_;
    int64_t end_;
};

// Looked up at the moment a drawing has to stop, so a change of the flag during the run counts. A
// missing field or one that is not a logic value means errors are raised.
bool silent() {
    const cell* flag = system_object::path({id_of(KW_VIEW), id_of(KW_SILENT_Q)});
    return flag && flag->is(TYPE_LOGIC) && flag->w1 != 0;
}

// script/draw-invalid with the block at the offending value.
[[noreturn]] void invalid(const reader& r, int64_t position) {
    // In silent mode the private exception unwinds through the nested run() calls up to
    // run_draw(), which swallows it; no error value is made.
    if (silent()) throw silent_stop{};
    cell* at = stack::push_slot();
    *at = *r.block();
    // The error argument is the same block moved to the given index, so the message shows the
    // commands from the offending value onward.
    at->w1 = uint32_t(int32_t(position));
    raise::throw_error(err::script_draw_invalid, at);
}

// Walks command blocks recursively over one shared draw_context. Since nested blocks use the same
// context by reference, a pen or font set inside one stays in force after it. The maybe_ readers
// consume a value when it fits and otherwise leave the position untouched; the need_ readers end
// the drawing instead.
class interpreter {
public:
    interpreter(draw_context& context) : context_(context) {}

    void run(const cell* commands);

private:
    draw_context& context_;

    // --- Arguments ---------------------------------------------------------------------------

    std::optional<grid_point> maybe_point(reader& r) {
        const cell* c = r.peek();
        if (!is_point(c)) return std::nullopt;
        r.skip();
        return point_of(c);
    }
    // Reads a required point. The error is placed at the value found instead of the point, or at
    // the command word when the block has ended: in [box 1x1 "a"] it is at "a", in [box 1x1] at
    // box.
    grid_point need_point(reader& r, int64_t command_at) {
        if (std::optional<grid_point> p = maybe_point(r)) return *p;
        invalid(r, r.peek() ? r.position() : command_at);
    }
    std::optional<double> maybe_number(reader& r) {
        const cell* c = r.peek();
        if (!is_number(c)) return std::nullopt;
        r.skip();
        return number_of(c);
    }
    double need_number(reader& r, int64_t command_at) {
        if (std::optional<double> n = maybe_number(r)) return *n;
        invalid(r, r.peek() ? r.position() : command_at);
    }
    bool maybe_word(reader& r, int word) {
        if (!word_is(r.peek(), word)) return false;
        r.skip();
        return true;
    }
    // One of the words, answered by its keyword, or 0.
    int maybe_word_of(reader& r, std::initializer_list<int> words) {
        // Tries the words at one position and consumes at most one. The answer 0 can't be mistaken
        // for a keyword because it equals CMD_NONE.
        for (int w : words)
            if (maybe_word(r, w)) return w;
        return 0;
    }
    // A tuple, or a word that refers to one: the RGBA bytes.
    std::optional<uint32_t> maybe_color(reader& r) {
        const cell* c = r.peek();
        if (!c) return std::nullopt;
        // A word is followed to its value, and is consumed only if that value is a tuple. Words
        // such as `linear` that refer to no tuple stay in place for the caller's next test.
        const cell* value = c->is(TYPE_WORD) ? referred(c) : c;
        if (!value || !value->is(TYPE_TUPLE)) return std::nullopt;
        r.skip();
        return value->w1;
    }
    // Greedy: takes points until something else comes up, so callers check the count afterwards
    // and may get an empty vector.
    std::vector<grid_point> points(reader& r) {
        std::vector<grid_point> out;
        while (auto p = maybe_point(r)) out.push_back(*p);
        return out;
    }
    // An optional pen or fill-pen target of the transformations.
    void maybe_target(reader& r) { maybe_word_of(r, {KW_PEN_TARGET, KW_FILL_PEN_TARGET}); }
    // An optional block of commands, drawn in place.
    void maybe_nested(reader& r) {
        const cell* c = r.peek();
        if (!c || !c->is(TYPE_BLOCK)) return;
        cell* nested = stack::push_slot();
        *nested = *c;
        // The position moves past the nested block before it runs, so a handler that fires inside
        // it finds this reader already at the following value.
        r.skip();
        run(nested);
    }

    // --- Commands --------------------------------------------------------------------------------

    void command(reader& r, int which, int64_t at);
    void pen_form(reader& r, int64_t at, bool fill);
    void gradient(reader& r, int64_t at);
    void shape(reader& r);
    void text(reader& r, int64_t at);

    // --- Painting ----------------------------------------------------------------------------------

    bool inside(int64_t x, int64_t y) const {
        // Tests against the whole screen buffer. plot_block() and fill_cell() make no range check
        // themselves, so their callers have to test or clamp first.
        return x >= 0 && y >= 0 && x < screen_width() && y < screen_height();
    }
    void plot_block(int64_t x, int64_t y) {
        screen_cell& c = screen_at(int32_t(x), int32_t(y));
        c.codepoint = FULL_BLOCK;
        c.foreground = context_.pen_color;
    }
    // Filling replaces the character with a space, so an outline has to be painted after the fill
    // it surrounds or it would be wiped out.
    void fill_cell(int64_t x, int64_t y) {
        screen_cell& c = screen_at(int32_t(x), int32_t(y));
        c.codepoint = ' ';
        c.background = context_.fill_color;
    }
    void plot_line(grid_point from, grid_point to);
    void plot_box(grid_point a, grid_point b);
    void plot_triangle(grid_point a, grid_point b, grid_point c);
    void plot_ellipse(int64_t a, int64_t b, int64_t cx, int64_t cy);
    void ellipse_point(int64_t x, int64_t y, int64_t cx);
};

// Draws one block and calls itself for nested ones. A word must name a command, a set-word stores
// the current position, a block is drawn in place, and any other value ends the drawing.
void interpreter::run(const cell* commands) {
    stack::slot_mark mark;
    reader r(commands);
    const node_ref node = r.block()->w2;
    // A block is recognised by its series node, so meeting the same series at another index while
    // it is still being drawn counts as endless recursion too. Drawing one block twice in a row is
    // fine, since its entry is gone by then.
    if (mold_guard::contains(node)) {
        if (silent()) throw silent_stop{};
        cell* at = stack::push_slot();
        *at = *r.block();
        raise::throw_error(err::script_draw_infinite, at);
    }
    // Registered after the test above; the other way round, each block would find itself and be
    // refused.
    mold_guard::scope guard(node);
    while (!r.at_end()) {
        // Saved before take() moves on, so that errors can point at the command word itself.
        const int64_t at = r.position();
        const cell* value = r.take();
        if (value->is(TYPE_WORD)) {
            const int32_t id = canonical_of(value);
            int which = CMD_NONE;
            // Only the command range is searched, so a keyword such as `off` in command position
            // is refused. A word that merely refers to a value is refused as well; its value is
            // not looked up here.
            for (int i = 1; i < CMD_COUNT; ++i) {
                if (id_of(i) == id) {
                    which = i;
                    break;
                }
            }
            if (which == CMD_NONE) invalid(r, at);
            command(r, which, at);
        } else if (value->is(TYPE_SET_WORD)) {
            cell* word = stack::push_slot();
            *word = *value;
            cell* rest = stack::push_slot();
            *rest = *r.block();
            rest->w1 = uint32_t(int32_t(r.position()));
            word::set_value(word, rest);
        } else if (value->is(TYPE_BLOCK)) {
            cell* nested = stack::push_slot();
            *nested = *value;
            run(nested);
        } else {
            invalid(r, at);
        }
    }
}

// Reads the arguments of one command and paints where the text display can. The cases that paint
// nothing must still consume their arguments exactly, or run() would take a leftover value for the
// next command and refuse it. `at` is the index of the command word, used for errors when the
// block ends too early.
void interpreter::command(reader& r, int which, int64_t at) {
    switch (which) {
        case CMD_LINE: {
            std::vector<grid_point> p = points(r);
            // If too few points were read, the value that stopped the reading is at fault; at the
            // end of the block the command is blamed instead. Polygon, curve and spline report in
            // the same way.
            if (p.size() < 2) invalid(r, r.at_end() ? at : r.position());
            // Neighbouring points are joined, so three points give two segments; the last is not
            // joined back to the first.
            for (size_t i = 0; i + 1 < p.size(); ++i) plot_line(p[i], p[i + 1]);
            break;
        }
        case CMD_BOX: {
            // The points are read in separate statements because C++ does not fix the order in
            // which function arguments are evaluated.
            grid_point a = need_point(r, at);
            grid_point b = need_point(r, at);
            (void)maybe_number(r);  // the corner radius: cells have no round corners
            plot_box(a, b);
            break;
        }
        case CMD_TRIANGLE: {
            grid_point a = need_point(r, at);
            grid_point b = need_point(r, at);
            grid_point c = need_point(r, at);
            plot_triangle(a, b, c);
            break;
        }
        case CMD_CIRCLE: {
            grid_point centre = need_point(r, at);
            double radius = need_number(r, at);
            // A second number replaces the first, so `circle 10x10 5 3` is drawn with radius 3.
            if (auto second = maybe_number(r)) radius = *second;
            const int64_t cells = truncate_toward_zero(radius);
            // Terminal cells are about twice as tall as wide, so the horizontal radius is doubled
            // to look round: radius 3 spans 6 columns to each side and 3 rows up and down. A
            // radius below 1 paints nothing.
            if (cells > 0) plot_ellipse(2 * cells, cells, centre.x, centre.y);
            break;
        }
        case CMD_ELLIPSE: {
            grid_point top_left = need_point(r, at);
            grid_point size = need_point(r, at);
            if (size.x < 1 || size.y < 1) break;
            // Half of the size, truncated, which is also the distance from the top left corner to
            // the centre. For `ellipse 2x1 10x4`, a is trunc(5.25) = 5 and b is trunc(2.25) = 2,
            // so the centre is 7x3.
            const int64_t a = truncate_toward_zero((double(size.x) + 0.5) / 2);
            const int64_t b = truncate_toward_zero((double(size.y) + 0.5) / 2);
            plot_ellipse(a, b, top_left.x + a, top_left.y + b);
            break;
        }
        case CMD_TEXT:
            text(r, at);
            break;
        case CMD_PEN:
            pen_form(r, at, false);
            break;
        case CMD_FILL_PEN:
            pen_form(r, at, true);
            break;
        case CMD_FONT: {
            const cell* c = r.peek();
            const cell* font = c && c->is(TYPE_WORD) ? referred(c) : c;
            if (!font || !font->is(TYPE_OBJECT)) invalid(r, c ? r.position() : at);
            r.skip();
            // Colour is the one font field read here. A font without a colour tuple clears the
            // flag, and text goes back to following the pen.
            const cell* color = system_object::field(font, id_of(KW_COLOR));
            if (color && color->is(TYPE_TUPLE)) {
                context_.text_color = rgb_to_256(color->w1);
                context_.font_color_q = true;
            } else {
                context_.font_color_q = false;
            }
            break;
        }
        case CMD_ANTI_ALIAS:
        case CMD_LINE_JOIN:
        case CMD_LINE_CAP: {
            const cell* c = r.peek();
            // Any word passes, whatever it says, but a lit-word does not.
            if (!c || !c->is(TYPE_WORD)) invalid(r, c ? r.position() : at);
            r.skip();
            break;
        }
        case CMD_LINE_WIDTH:
            need_number(r, at);
            break;
        case CMD_LINE_PATTERN: {
            int count = 0;
            while (r.peek() && r.peek()->is(TYPE_INTEGER)) {
                r.skip();
                ++count;
            }
            if (count == 0) invalid(r, r.at_end() ? at : r.position());
            break;
        }
        case CMD_POLYGON:
            if (points(r).size() < 3) invalid(r, r.at_end() ? at : r.position());
            break;
        case CMD_ARC:
            need_point(r, at);
            need_point(r, at);
            need_number(r, at);
            need_number(r, at);
            maybe_word(r, KW_CLOSED);
            break;
        case CMD_CURVE: {
            size_t n = points(r).size();
            if (n < 3 || n > 4) invalid(r, r.at_end() ? at : r.position());
            break;
        }
        case CMD_SPLINE:
            if (points(r).size() < 2) invalid(r, r.at_end() ? at : r.position());
            maybe_word(r, KW_CLOSED);
            break;
        case CMD_IMAGE: {
            const cell* c = r.peek();
            const cell* image = c && c->is(TYPE_WORD) ? referred(c) : c;
            if (!image || !image->is(TYPE_IMAGE)) invalid(r, c ? r.position() : at);
            r.skip();
            // Up to four points are allowed, none included. The reader already stands behind them,
            // so position() - 1 is the last point read: with five points, the fifth.
            if (points(r).size() > 4) invalid(r, r.position() - 1);
            (void)maybe_color(r);  // the key colour
            // Border and crop need at least one point after them; without either word no further
            // points are read.
            if (maybe_word_of(r, {KW_BORDER, KW_CROP}) && points(r).empty()) invalid(r, r.at_end() ? at : r.position());
            break;
        }
        case CMD_SHADOW:
            if (maybe_word(r, KW_OFF)) break;
            need_point(r, at);
            (void)maybe_number(r);  // blur
            (void)maybe_number(r);  // spread
            (void)maybe_color(r);
            maybe_word(r, KW_INSET);
            break;
        case CMD_CLIP: {
            if (is_point(r.peek())) {
                need_point(r, at);
                need_point(r, at);
            } else if (r.peek() && r.peek()->is(TYPE_BLOCK)) {
                cell* outline = stack::push_slot();
                *outline = *r.take();
                // The outline gets a reader of its own, so errors inside it show the outline
                // block, while the outer reader already stands after it.
                reader shape_reader(outline);
                shape(shape_reader);
            } else {
                invalid(r, r.at_end() ? at : r.position());
            }
            maybe_word_of(r, {KW_REPLACE, KW_INTERSECT, KW_UNION, KW_XOR, KW_EXCLUDE});
            maybe_nested(r);
            break;
        }
        case CMD_SHAPE: {
            const cell* c = r.peek();
            if (!c || !c->is(TYPE_BLOCK)) invalid(r, c ? r.position() : at);
            cell* outline = stack::push_slot();
            *outline = *r.take();
            reader shape_reader(outline);
            shape(shape_reader);
            break;
        }
        case CMD_PUSH: {
            const cell* c = r.peek();
            // Checked here because maybe_nested() silently accepts a missing block, whereas push
            // requires one.
            if (!c || !c->is(TYPE_BLOCK)) invalid(r, c ? r.position() : at);
            maybe_nested(r);
            break;
        }
        case CMD_ROTATE:
            maybe_target(r);
            need_number(r, at);
            (void)maybe_point(r);  // the centre
            maybe_nested(r);
            break;
        case CMD_SCALE:
            maybe_target(r);
            need_number(r, at);
            need_number(r, at);
            maybe_nested(r);
            break;
        case CMD_TRANSLATE:
            maybe_target(r);
            need_point(r, at);
            maybe_nested(r);
            break;
        case CMD_SKEW:
            maybe_target(r);
            need_number(r, at);
            (void)maybe_number(r);
            maybe_nested(r);
            break;
        case CMD_TRANSFORM:
            // Both the centre and the translation are points, but the numbers between them keep
            // them apart: in `transform 45 1 1 0x0` the first value is no point, so there is no
            // centre and 0x0 is the translation.
            maybe_target(r);
            (void)maybe_point(r);  // the centre
            need_number(r, at);    // angle
            need_number(r, at);    // scale x
            need_number(r, at);    // scale y
            need_point(r, at);     // translation
            maybe_nested(r);
            break;
        case CMD_MATRIX: {
            maybe_target(r);
            const cell* c = r.peek();
            if (!c || !c->is(TYPE_BLOCK)) invalid(r, c ? r.position() : at);
            cell* numbers = stack::push_slot();
            *numbers = *r.take();
            reader m(numbers);
            int count = 0;
            while (const cell* n = m.take()) {
                // A wrong element is reported inside the matrix block through its own reader; a
                // wrong count, below, is reported in the outer block at the matrix block itself.
                if (!is_number(n)) invalid(m, m.position() - 1);
                ++count;
            }
            if (count != 6) invalid(r, r.position() - 1);
            break;
        }
        case CMD_RESET_MATRIX:
        case CMD_INVERT_MATRIX:
            maybe_target(r);
            break;
        default:
            // Each command in the enum has a case above, so this catches one that is added to the
            // enum and the name table but not to the switch.
            invalid(r, at);
    }
}

// Handles both pens; `fill` tells which. Only `off` and a plain colour change the context:
// gradients, patterns and bitmaps are checked and skipped, leaving the colour and the on/off state
// as they were.
void interpreter::pen_form(reader& r, int64_t at, bool fill) {
    if (maybe_word(r, KW_OFF)) {
        if (fill) context_.fill_on_q = false;
        else context_.pen_on_q = false;
        return;
    }
    if (auto color = maybe_color(r)) {
        const uint32_t cells = rgb_to_256(*color);
        if (fill) {
            context_.fill_color = cells;
            context_.fill_on_q = true;
        } else {
            context_.pen_color = cells;
            context_.pen_on_q = true;
            // Text follows the pen until a font brings its own colour.
            if (!context_.font_color_q) context_.text_color = cells;
        }
        return;
    }
    const cell* c = r.peek();
    if (word_is(c, KW_LINEAR) || word_is(c, KW_RADIAL) || word_is(c, KW_DIAMOND)) {
        r.skip();
        gradient(r, at);
        return;
    }
    if (maybe_word(r, KW_PATTERN)) {
        need_point(r, at);  // the size
        (void)maybe_point(r);
        (void)maybe_point(r);
        const cell* b = r.peek();
        if (!b || !b->is(TYPE_BLOCK)) invalid(r, b ? r.position() : at);
        // The pattern's own commands are validated, never painted.
        cell* pattern = stack::push_slot();
        *pattern = *r.take();
        // A fresh context keeps the pen and font settings made inside the pattern away from the
        // outer drawing. With paints_q off, the plotting methods and text() return before touching
        // the screen, while errors are still raised and set-words still assigned.
        draw_context quiet;
        quiet.paints_q = false;
        interpreter(quiet).run(pattern);
        maybe_word_of(r, {KW_TILE, KW_FLIP_X, KW_FLIP_Y, KW_FLIP_XY, KW_CLAMP});
        return;
    }
    if (maybe_word(r, KW_BITMAP)) {
        const cell* b = r.peek();
        const cell* image = b && b->is(TYPE_WORD) ? referred(b) : b;
        if (!image || !image->is(TYPE_IMAGE)) invalid(r, b ? r.position() : at);
        r.skip();
        (void)maybe_point(r);
        (void)maybe_point(r);
        maybe_word_of(r, {KW_TILE, KW_FLIP_X, KW_FLIP_Y, KW_FLIP_XY, KW_CLAMP});
        return;
    }
    invalid(r, c ? r.position() : at);
}

// After linear, radial or diamond: optional points and numbers (start, end, centre,
// radius, angle ...), two or more colour stops, each an optional offset after its
// colour, then an optional spread.
void interpreter::gradient(reader& r, int64_t at) {
    while (is_point(r.peek()) || is_number(r.peek())) r.skip();
    int stops = 0;
    // A number after a colour is its offset, so `linear 0x0 10x0 red 0.0 blue 1.0` skips two
    // points and then counts two stops, provided red and blue refer to tuples.
    while (maybe_color(r)) {
        ++stops;
        (void)maybe_number(r);
    }
    if (stops < 2) invalid(r, r.at_end() ? at : r.position());
    maybe_word_of(r, {KW_PAD, KW_REPEAT, KW_REFLECT});
}

// The shape sub-dialect: each command with its points and numbers, relative forms as
// lit-words.
void interpreter::shape(reader& r) {
    // Checks the syntax of an outline and paints nothing. A lit-word passes the same tests as the
    // plain word, so relative and absolute forms take the same arguments.
    while (!r.at_end()) {
        const int64_t at = r.position();
        const cell* c = r.take();
        if (!is_plain_word(c)) invalid(r, at);
        const int32_t id = canonical_of(c);
        if (id == id_of(KW_MOVE)) {
            need_point(r, at);
        } else if (id == id_of(CMD_LINE) || id == id_of(KW_CURV) || id == id_of(KW_QCURVE) ||
                   id == id_of(CMD_CURVE)) {
            if (points(r).empty()) invalid(r, r.at_end() ? at : r.position());
        } else if (id == id_of(KW_QCURV)) {
            // Exactly one point, unlike `qcurve` above: a second one would be read as the next
            // command and refused.
            need_point(r, at);
        } else if (id == id_of(KW_HLINE) || id == id_of(KW_VLINE)) {
            need_number(r, at);
        } else if (id == id_of(CMD_ARC)) {
            need_point(r, at);
            need_number(r, at);
            (void)maybe_number(r);
            (void)maybe_number(r);
            // The order is fixed. After `large`, a following `sweep` would be taken for a new
            // command and refused.
            maybe_word(r, KW_SWEEP);
            maybe_word(r, KW_LARGE);
        } else if (id == id_of(KW_CLOSE)) {
        } else {
            invalid(r, at);
        }
    }
}

void interpreter::text(reader& r, int64_t at) {
    grid_point position = need_point(r, at);
    const cell* c = r.peek();
    if (!c || !(c->is(TYPE_STRING) || c->is(TYPE_OBJECT))) invalid(r, c ? r.position() : at);
    cell* value = stack::push_slot();
    *value = *r.take();
    // Comes after the arguments are read and checked, so a run that does not paint still reports
    // bad text commands and stays in step with the block.
    if (!context_.paints_q) return;

    text_style style;
    style.attributes = context_.text_attributes | ATTR_INTERPRET_SGR;
    style.para_flags = PARA_WRAP;
    // The font's colour wins, then the pen's if it is on, and otherwise 0.
    style.foreground = context_.font_color_q ? context_.text_color : context_.pen_on_q ? context_.pen_color : 0;
    cell_array cells = nullptr;
    cell* text_value = value;
    if (value->is(TYPE_OBJECT)) {
        // A face: a rich-text face brings its style cells and para flags.
        cell* face_text = stack::push_slot();
        const cell* field_text = system_object::field(value, id_of(KW_TEXT));
        *face_text = field_text ? *field_text : cell{TYPE_NONE, 0, 0, 0};
        // A face whose text is missing or not a string draws nothing and raises no error.
        if (!face_text->is(TYPE_STRING)) return;
        text_value = face_text;
        const cell* type = system_object::field(value, id_of(KW_TYPE));
        if (type && is_plain_word(type) && canonical_of(type) == id_of(KW_RICH_TEXT)) {
            cell* styles = stack::push_slot();
            const cell* data = system_object::field(value, id_of(KW_DATA));
            *styles = data ? *data : cell{TYPE_NONE, 0, 0, 0};
            const uint32_t background = color_of(system_object::field(value, id_of(KW_COLOR)));
            cells = make_style_cells(face_text, styles->is(TYPE_BLOCK) ? styles : nullptr, background);
            style.para_flags |= para_flags_of(system_object::field(value, id_of(KW_PARA)));
        }
    }
    // Frees the style cells on each way out from here, including the return for empty text and an
    // exception. It must outlive draw_text(), which reads the cells through `style`. For plain
    // strings the pointer is null.
    struct release {
        cell_array cells;
        ~release() { free_cell_array(cells); }
    } owned{cells};
    style.cells = cells;
    cell copy = *text_value;
    std::vector<uint32_t> points = string::code_points(&copy);
    if (points.empty()) return;
    // The sum of origin and position can leave the 32-bit range, so it is clamped before
    // narrowing: origin 5 plus 2147483647 becomes 2147483647 instead of wrapping round.
    draw_text(points, int32_t(std::clamp<int64_t>(context_.origin_x + position.x, INT32_MIN, INT32_MAX)),
              int32_t(std::clamp<int64_t>(context_.origin_y + position.y, INT32_MIN, INT32_MAX)), context_.clip, style);
}

// --- Painting ----------------------------------------------------------------------------------

void interpreter::plot_line(grid_point from, grid_point to) {
    if (!context_.paints_q) return;
    int64_t x = from.x;
    int64_t y = from.y;
    const int64_t dx = std::llabs(to.x - from.x);
    const int64_t dy = -std::llabs(to.y - from.y);
    const int64_t sx = from.x < to.x ? 1 : -1;
    const int64_t sy = from.y < to.y ? 1 : -1;
    // Bresenham's line with one error term for both axes; dy is kept negative. From 0x0 to 3x1, dx
    // is 3, dy is -1 and the error starts at 2, which plots 0x0, 1x0, 2x1 and 3x1.
    int64_t error = dx + dy;
    for (;;) {
        // This also bounds the loop by the screen size, however far away the end point lies. A
        // segment that starts outside draws nothing.
        if (!inside(x, y)) return;  // the segment stops where it leaves the buffer
        plot_block(x, y);
        if (x == to.x && y == to.y) return;
        const int64_t e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
        }
    }
}

void interpreter::plot_box(grid_point a, grid_point b) {
    if (!context_.paints_q) return;
    // Any two opposite corners will do; sorting them lets the rest assume left to right and top to
    // bottom.
    const int64_t x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
    const int64_t y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
    const int64_t clip_width = int64_t(context_.clip.right) - context_.clip.left;
    const int64_t clip_height = int64_t(context_.clip.bottom) - context_.clip.top;
    // The corners are still relative to the drawing's origin here, so they are compared with the
    // size of the clip rectangle, not its position.
    if (x1 > clip_width || y1 > clip_height || x2 <= 0 || y2 <= 0) return;
    const int64_t left = x1 + context_.origin_x, right = x2 + context_.origin_x;
    const int64_t top = y1 + context_.origin_y, bottom = y2 + context_.origin_y;
    // The ranges are inclusive on both ends and cut to the origin, the clip rectangle and the
    // screen, so the loops below need no further test.
    const int64_t from_x = std::max<int64_t>({left, context_.origin_x, 0});
    const int64_t from_y = std::max<int64_t>({top, context_.origin_y, 0});
    const int64_t to_x = std::min<int64_t>({right, int64_t(context_.clip.right) - 1, int64_t(screen_width()) - 1});
    const int64_t to_y = std::min<int64_t>({bottom, int64_t(context_.clip.bottom) - 1, int64_t(screen_height()) - 1});
    for (int64_t y = from_y; y <= to_y; ++y) {
        for (int64_t x = from_x; x <= to_x; ++x) {
            if (context_.fill_on_q) fill_cell(x, y);
            if (!context_.pen_on_q) continue;
            // Compared with the uncut edges, so a side that lies outside is not redrawn at the
            // border: with left at -3 and from_x at 0, no column matches `left` and the box looks
            // open there.
            const bool on_left = x == left, on_right = x == right, on_top = y == top, on_bottom = y == bottom;
            uint32_t edge = 0;
            // Corners are tested before sides, and top before bottom, so a box one row high shows
            // its top edge and a single cell becomes the top left corner.
            if (on_top && on_left) edge = 0x250C;            // ┌
            else if (on_top && on_right) edge = 0x2510;      // ┐
            else if (on_bottom && on_left) edge = 0x2514;    // └
            else if (on_bottom && on_right) edge = 0x2518;   // ┘
            else if (on_left || on_right) edge = 0x2502;     // │
            else if (on_top || on_bottom) edge = 0x2500;     // ─
            if (!edge) continue;
            screen_cell& c = screen_at(int32_t(x), int32_t(y));
            c.codepoint = edge;
            c.foreground = context_.pen_color;
        }
    }
}

void interpreter::plot_triangle(grid_point a, grid_point b, grid_point c) {
    if (!context_.paints_q) return;
    grid_point p[3] = {a, b, c};
    // After sorting by row, the edge from p[0] to p[2] spans the full height and the other two
    // meet at p[1], which lets each row be filled between two edges.
    std::stable_sort(p, p + 3, [](const grid_point& l, const grid_point& r) { return l.y < r.y; });
    if (context_.fill_on_q) {
        // The x of an edge at a row, truncated.
        auto edge_x = [](grid_point from, grid_point to, int64_t y) -> int64_t {
            // A level edge would divide by zero below.
            if (to.y == from.y) return from.x;
            return truncate_toward_zero(double(from.x) +
                                        double(to.x - from.x) * double(y - from.y) / double(to.y - from.y));
        };
        const int64_t first = std::max<int64_t>(p[0].y, 0);
        const int64_t last = std::min<int64_t>(p[2].y, screen_height());
        // The bottom row is left out and gets only the outline. For corners 0x0, 0x4 and 4x4, rows
        // 0 to 3 are filled; on row 2 the long edge is at 2 and the short one at 0, so columns 0
        // to 2 are painted.
        for (int64_t y = first; y < last; ++y) {
            int64_t x_long = edge_x(p[0], p[2], y);
            int64_t x_short = y < p[1].y ? edge_x(p[0], p[1], y) : edge_x(p[1], p[2], y);
            int64_t from = std::max<int64_t>(std::min(x_long, x_short), 0);
            int64_t to = std::min<int64_t>(std::max(x_long, x_short), int64_t(screen_width()) - 1);
            for (int64_t x = from; x <= to; ++x) fill_cell(x, y);
        }
    }
    if (context_.pen_on_q) {
        plot_line(a, b);
        plot_line(b, c);
        plot_line(c, a);
    }
}

// Plots one outline cell and fills its row as far as the centre column. With the centre at 10, a
// point at 7 fills 8 to 10 and a point at 13 fills 10 to 12, so the left and right halves meet.
// The point itself is never filled over by its own call.
void interpreter::ellipse_point(int64_t x, int64_t y, int64_t cx) {
    if (inside(x, y) && context_.pen_on_q) plot_block(x, y);
    if (!context_.fill_on_q || x == cx || y < 0 || y >= screen_height()) return;
    // From the cell next to the point toward the centre, the centre column included.
    int64_t from = x < cx ? x + 1 : cx;
    int64_t to = x < cx ? cx : x - 1;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, int64_t(screen_width()) - 1);
    for (int64_t column = from; column <= to; ++column) fill_cell(column, y);
}

void interpreter::plot_ellipse(int64_t a, int64_t b, int64_t cx, int64_t cy) {
    if (!context_.paints_q) return;
    // Besides shortening the loop, the cap keeps the products below within 64 bits: with both
    // radii at 100000 they are around 10 to the 15th.
    a = std::min(a, RADIUS_LIMIT);
    b = std::min(b, RADIUS_LIMIT);
    int64_t x = -a;
    int64_t y = 0;
    int64_t x_step = (2 * x + 1) * b * b;
    int64_t y_step = a * a;
    int64_t error = x_step + y_step;
    // Walks one quarter from the widest column inward and mirrors it four ways, so a later outline
    // cell on the same row overwrites the fill of an earlier one. With a = 2 and b = 1 it visits
    // offsets 2x0, 1x1 and 0x1.
    do {
        ellipse_point(cx - x, cy + y, cx);
        ellipse_point(cx + x, cy + y, cx);
        ellipse_point(cx + x, cy - y, cx);
        ellipse_point(cx - x, cy - y, cx);
        const int64_t e2 = 2 * error;
        if (e2 >= x_step) {
            ++x;
            x_step += 2 * b * b;
            error += x_step;
        }
        if (e2 <= y_step) {
            ++y;
            y_step += 2 * a * a;
            error += y_step;
        }
    } while (x <= 0);
    // A very narrow ellipse uses up its columns before it reaches full height; this finishes the
    // centre column. With a = 0 and b = 3 the loop above plots just the middle row, and this adds
    // the rows 1 and 2 above and below.
    while (y + 1 < b) {
        ++y;
        ellipse_point(cx, cy + y, cx);
        ellipse_point(cx, cy - y, cx);
    }
}

}  // namespace

// Draws a block with the caller's context, whose pen, fill and font settings are left as the
// commands set them. A silent stop ends here as a normal return, while raised errors pass on to
// the caller.
void run_draw(draw_context& context, const cell* commands) {
    word_ids();  // interned before any cell of the block is looked at
    cell* top = stack::state.args_top;
    try {
        interpreter(context).run(commands);
    } catch (const silent_stop&) {
        // What was painted stays; the slots of the abandoned blocks go (the guard's
        // entries went with their scopes).
        stack::state.args_top = top;
    }
}

void do_draw(const cell* image, const cell* commands) {
    (void)image;  // the text display has no drawing surface for images
    draw_context context;
    // The commands are run for their checks alone: errors are raised and set-words assigned, but
    // nothing reaches the screen.
    context.paints_q = false;
    run_draw(context, commands);
}

}  // namespace zor::tui_backend
