// point2D! and point3D!: one set of routines for both types, told apart by the cell's
// type (two or three coordinates): the math cores, construction, text, comparison,
// accessors, rounding and random coordinates (see point.h).
//
// Nothing here allocates while it holds a coordinate it has not yet stored: the
// coordinates are copied out of the cells first, and the cells are written last.
#include "runtime/datatypes/point.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/random.h"
#include "runtime/binding/hashtable.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "runtime/text/number-text.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"

namespace zor::point {

namespace {

// Coordinates copied out of a cell: x, y and z (0 for point2D!).
struct coordinates {
    // The zero defaults carry meaning: a point3D! made from a pair! or a point2D! gets its z of 0
    // from here.
    float c[3] = {0.0f, 0.0f, 0.0f};
};

// Any type other than point3D! counts as two coordinates, so callers must already know that the
// cell is a point.
int count_of(type_id type) { return type == TYPE_POINT3D ? 3 : 2; }

coordinates read(const cell* point) {
    coordinates r;
    for (int n = 0; n < count_of(point->type()); ++n) r.c[n] = coordinate(point, n);
    return r;
}

// For point2D! the third coordinate is dropped, so callers may compute on all three without
// checking the type first.
cell* write(cell* c, type_id type, const coordinates& p) {
    return type == TYPE_POINT3D ? set_point3d(c, p.c[0], p.c[1], p.c[2]) : set_point2d(c, p.c[0], p.c[1]);
}

// A range test on type ids: it holds as long as the word types are numbered without a gap from
// TYPE_WORD to TYPE_GET_WORD.
bool is_word(const cell* c) { return c->type() >= TYPE_WORD && c->type() <= TYPE_GET_WORD; }

// Whatever is not an integer! is read as a float!, so the caller must have checked the type
// before. Every 32-bit integer fits a double exactly; rounding comes only when the caller narrows
// to single.
double number_of(const cell* c) {
    return c->is(TYPE_INTEGER) ? double(static_cast<int32_t>(c->w2)) : float_::get(c);
}

// The accessor (1 x, 2 y, 3 z) a word names for the type, or 0.
int accessor_of_word(const cell* word, type_id type) {
    // Both the word and the names are reduced to their canonical symbol ids, so spellings that
    // share a canonical id select the same coordinate.
    int32_t id = symbol::canonical_id(static_cast<int32_t>(word->w2));
    const int32_t names[3] = {symbols::x, symbols::y, symbols::z};
    // The search stops at the type's own count, so z names nothing in a point2D! and gives 0.
    for (int n = 0; n < count_of(type); ++n) {
        if (id == symbol::canonical_id(names[n])) return n + 1;
    }
    return 0;
}

[[noreturn]] void bad_to_arg(type_id type, const cell* spec) {
    cell* held = stack::push_copy(spec);
    raise::throw_error(err::script_bad_to_arg, datatype::make_in(stack::push_slot(), type), held);
}

// --- Arithmetic ------------------------------------------------------------------------------------

cell* do_math(int op) {
    // The left operand must be the point: its type fixes how many coordinates are computed, and
    // its slot receives the result. The right operand may be a number, a point of the same type
    // or, for point2D!, a pair!.
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    const type_id type = left->type();
    const int count = count_of(type);
    coordinates mine = read(left);
    // The operand's coordinates, widened to double as the float! core takes them.
    double theirs[3] = {0.0, 0.0, 0.0};
    switch (right->type()) {
        case TYPE_INTEGER:
            // A plain number stands for a point with that number in every coordinate, so (10, 20)
            // plus 5 gives (15, 25).
            for (double& c : theirs) c = number_of(right);
            break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            // The operand is narrowed to single before use, so it has the same precision as the
            // coordinates it meets; 0.1 takes part as the nearest single float, not as the double.
            float f = float_::to_single(float_::get(right));
            // These two operations bypass float_::do_math, so a division by 0.0 here follows the
            // IEEE rules and gives an infinity or a NaN. An integer! operand does not come this
            // way; it goes through the loop at the end.
            if (op == integer::OP_MULTIPLY || op == integer::OP_DIVIDE) {
                // A scale is applied to every coordinate directly, in single precision.
                for (int n = 0; n < count; ++n) mine.c[n] = op == integer::OP_MULTIPLY ? mine.c[n] * f : mine.c[n] / f;
                return write(left, type, mine);
            }
            for (double& c : theirs) c = double(f);
            break;
        }
        case TYPE_PAIR:
            // A pair! has no z, so it combines with point2D! alone.
            if (type != TYPE_POINT2D) raise::invalid_type(TYPE_PAIR);
            theirs[0] = double(pair::x_of(right));
            theirs[1] = double(pair::y_of(right));
            break;
        default:
            // The two point types do not mix: a point2D! and a point3D! together raise an invalid
            // type error.
            if (!right->is(type)) raise::invalid_type(right->type());
            for (int n = 0; n < count; ++n) theirs[n] = double(coordinate(right, n));
            break;
    }
    // Each coordinate is computed in double and narrowed once at the end. The cell is written
    // after the loop, so an error raised for y leaves the point's x unchanged.
    for (int n = 0; n < count; ++n) {
        mine.c[n] = float_::to_single(float_::do_math(double(mine.c[n]), theirs[n], op));
    }
    return write(left, type, mine);
}

// The five actions take no parameters because do_math finds both operands on the argument stack;
// they differ in the op code alone.
cell* add() { return do_math(integer::OP_ADD); }
cell* subtract() { return do_math(integer::OP_SUBTRACT); }
cell* multiply() { return do_math(integer::OP_MULTIPLY); }
cell* divide() { return do_math(integer::OP_DIVIDE); }
cell* remainder() { return do_math(integer::OP_REMAINDER); }

cell* absolute() {
    cell* value = stack::argument(0);
    coordinates p = read(value);
    for (float& c : p.c) c = std::fabs(c);
    return write(value, value->type(), p);
}

cell* negate(cell* value) {
    coordinates p = read(value);
    // Subtracting from 0.0f instead of using unary minus keeps zero positive: a coordinate of 0
    // stays 0 and does not turn into -0.0, whose sign bit would show in the bitwise comparison
    // below.
    for (float& c : p.c) c = 0.0f - c;
    return write(value, value->type(), p);
}

// --- Construction ----------------------------------------------------------------------------------

cell* make(cell* /*value*/, cell* spec, type_id type) {
    // Serves both make and to. The result is a newly pushed slot, except when the spec already is
    // a point of the wanted type: then the spec cell itself is answered and nothing is pushed.
    const int count = count_of(type);
    coordinates p;
    switch (spec->type()) {
        case TYPE_INTEGER:
        case TYPE_FLOAT:
            // One number fills all the coordinates, so 3 makes (3, 3, 3) as a point3D!.
            for (float& c : p.c) c = float_::to_single(number_of(spec));
            if (type == TYPE_POINT2D) p.c[2] = 0.0f;
            break;
        case TYPE_PAIR:
            // Single floats hold whole numbers exactly up to 16777216; beyond that a coordinate
            // may be rounded, as 16777217 is to 16777216.
            p.c[0] = static_cast<float>(pair::x_of(spec));
            p.c[1] = static_cast<float>(pair::y_of(spec));
            break;
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            if (spec->is(type)) return spec;
            // Turning a point3D! into a point2D! would lose z and is refused; the opposite
            // direction succeeds with z at 0.
            if (type == TYPE_POINT2D) bad_to_arg(type, spec);
            p = read(spec);
            break;
        case TYPE_BLOCK: {
            // The block needs at least as many values from its index on as the type has
            // coordinates; further values are ignored.
            if (block::rest_length(spec) < count) raise::throw_error(err::syntax_malconstruct, spec);
            int64_t index = std::max<int32_t>(static_cast<int32_t>(spec->w1), 0);
            for (int n = 0; n < count; ++n) {
                const cell* c = block::get_cell(spec, index + n);
                // Just integer! and float! elements are accepted, so a percent! in the block is an
                // error. Nothing has been pushed yet at this point.
                if (!c->is(TYPE_INTEGER) && !c->is(TYPE_FLOAT)) raise::throw_error(err::syntax_malconstruct, spec);
                p.c[n] = float_::to_single(number_of(c));
            }
            break;
        }
        case TYPE_STRING: {
            // The text is loaded as one value; only a point of the type is accepted.
            cell* loaded = string::push_scanned_value(spec);
            // The type must match exactly: text that loads as a point2D! does not make a point3D!,
            // although a point2D! value given directly would.
            if (!loaded->is(type)) bad_to_arg(type, spec);
            p = read(loaded);
            // The loaded value's slot is released once its coordinates are copied out, so the slot
            // pushed below takes its place and the stack grows by one, as in the other cases.
            stack::drop_slots(1);
            break;
        }
        default:
            bad_to_arg(type, spec);
    }
    // The slot is reset to an empty cell before write sets the type and coordinates, so nothing
    // from its earlier use stays in the header.
    cell* made = stack::push_slot();
    *made = cell{};
    return write(made, type, p);
}

// --- Text ----------------------------------------------------------------------------------------------

bool reads_back(const char* text, float c) {
    // The text is parsed as a double and narrowed to single, the same way a coordinate is stored
    // when it is loaded. A NaN would never compare equal here, which is why the caller sorts out
    // non-finite values first.
    const char* stop = nullptr;
    return float_::to_single(number_text::parse_float(text, text + std::strlen(text), &stop)) == c;
}

// A coordinate's text: seven significant digits; in the construction text (exact), where
// they do not read back as the same single float, a whole number in full, anything else in
// the fewest digits that do (nine always do).
std::string coordinate_text(float c, bool exact) {
    const char* plain = float_::to_text(double(c), float_::TEXT_SINGLE_BARE);
    // Infinities and NaN keep the plain text even in exact mode, since looking for more digits
    // cannot help them.
    if (!exact || !std::isfinite(c) || reads_back(plain, c)) return plain;
    char digits[number_text::FORMAT_BUFFER_SIZE];
    // Whole numbers below 1e16 start the search at 0, the setting for writing them in full; others
    // start at one digit. The single float nearest one third shows why a search is needed:
    // 0.3333333 reads back as a neighbouring float, while 0.33333334 gives the same one, so the
    // loop stops at eight.
    const bool whole = c == std::trunc(c) && std::fabs(c) < 1e16f;
    for (int count = whole ? 0 : 1; count <= 9; ++count) {
        number_text::format_float_to(digits, double(c), count, false);
        if (reads_back(digits, c)) break;
    }
    return digits;
}

// The whole text is built first and appended in one call, so a part limit never cuts a point short
// here. The budget drops by the text's length and may go below zero: "(1.5, 2.5)" is 10 bytes,
// taking 100 to 90.
int append_text(cell* value, cell* output, int budget, bool exact) {
    const coordinates p = read(value);
    std::string text = "(";
    for (int n = 0; n < count_of(value->type()); ++n) {
        if (n > 0) text += ", ";
        text += coordinate_text(p.c[n], exact);
    }
    text += ")";
    string::append_bytes(output, text.data(), static_cast<int64_t>(text.size()));
    return budget - static_cast<int>(text.size());
}

// Form uses the short seven-digit text whatever the value, so formed text may not give back the
// same point.
int form(cell* value, cell* output, cell* /*part*/, int budget) { return append_text(value, output, budget, false); }

int mold(cell* value, cell* output, bool /*only*/, bool all, bool /*flat*/, cell* /*part*/, int budget,
         int /*indent*/) {
    // The all option selects the exact text, whose finite coordinates load back as the same single
    // floats; without it mold writes the same text as form.
    return append_text(value, output, budget, all);
}

// --- Comparison ------------------------------------------------------------------------------------------

int compare(cell* value, cell* other, int op) {
    // Answers 0 for equal, 1 or -1 for different or ordered values, and -2 when the other value is
    // not of a comparable type.
    const type_id type = value->type();
    cell converted;
    if (type == TYPE_POINT2D && other->is(TYPE_PAIR)) {
        // The conversion works in place, so it is done on a local copy and the caller's pair!
        // keeps its type and coordinates.
        converted = *other;
        pair::to_point2d(&converted);
        other = &converted;
    }
    if (!other->is(type)) return -2;
    const coordinates a = read(value);
    const coordinates b = read(other);
    const int count = count_of(type);
    switch (op) {
        // These op codes ask only whether the points are equal, so any coordinate outside the
        // tolerance of almost_equal32 gives 1, with no direction.
        case 0: case 1: case 10: case 11: case 12:
            for (int n = 0; n < count; ++n) {
                if (!float_::almost_equal32(a.c[n], b.c[n])) return 1;
            }
            return 0;
        // Equality without tolerance: the smallest difference counts, yet 0.0 equals -0.0 and a
        // NaN differs from itself.
        case 2:
            for (int n = 0; n < count; ++n) {
                if (a.c[n] != b.c[n]) return 1;
            }
            return 0;
        // Comparing the bit patterns reverses both of those cases: 0.0 and -0.0 are different, and
        // two NaNs with the same bits are equal.
        case 9:
            for (int n = 0; n < count; ++n) {
                if (std::bit_cast<uint32_t>(a.c[n]) != std::bit_cast<uint32_t>(b.c[n])) return 1;
            }
            return 0;
        default:
            // The first coordinate that is not near-equal decides.
            for (int n = 0; n < count; ++n) {
                if (float_::almost_equal32(a.c[n], b.c[n])) continue;
                // For (1, 5) against (1, 3) the equal x is skipped, y gives d = 2 and the answer
                // is 1; swapping the two points gives -1. Later coordinates are not looked at once
                // one has decided.
                double d = double(a.c[n]) - double(b.c[n]);
                return (d > 0) - (d < 0);
            }
            return 0;
    }
}

// --- Accessors --------------------------------------------------------------------------------------------

cell* pick(cell* value, int index, cell* index_cell) {
    const type_id type = value->type();
    // A word takes precedence over the numeric index: it is translated to 1, 2 or 3 and replaces
    // it, or raises its own error if the type has no such coordinate.
    if (index_cell && is_word(index_cell)) {
        int accessor = accessor_of_word(index_cell, type);
        if (accessor == 0) raise::throw_error(err::script_cannot_use, index_cell, value);
        index = accessor;
    }
    if (index < 1 || index > count_of(type)) {
        // The error needs a cell to show, so when the caller gave just a number an integer! is
        // built for it, with the value in word 2.
        cell number{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        raise::throw_error(err::script_out_of_range, index_cell ? index_cell : &number);
    }
    return float_::push(double(coordinate(value, index - 1)));
}

cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* /*grandparent*/, cell* /*previous*/,
                int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/, bool /*in_place*/) {
    const type_id type = parent->type();
    int accessor = 0;
    // An integer out of range, an unknown word and an element of any other type all leave the
    // accessor at 0, so the single check below covers them all.
    if (element->is(TYPE_INTEGER)) {
        int32_t n = static_cast<int32_t>(element->w2);
        if (n >= 1 && n <= count_of(type)) accessor = n;
    } else if (is_word(element)) {
        accessor = accessor_of_word(element, type);
    }
    if (accessor == 0) raise::throw_error(err::script_invalid_path, path, element);
    // No value means the path is being read, and the coordinate is pushed as a float!. Otherwise
    // it is being set, and a percent! is refused like any other type that is neither integer! nor
    // float!.
    if (!value) return float_::push(double(coordinate(parent, accessor - 1)));
    if (!value->is(TYPE_INTEGER) && !value->is(TYPE_FLOAT)) raise::invalid_type(value->type());
    // The path stores the changed point back where it found it.
    coordinates p = read(parent);
    p.c[accessor - 1] = float_::to_single(number_of(value));
    // The change goes into the parent cell, but the answer is the value that was assigned, as
    // given and not narrowed to single.
    write(parent, type, p);
    return value;
}

// --- Round, reverse, random ---------------------------------------------------------------------------

cell* round(cell* value, cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    const type_id type = value->type();
    // A money! scale has no meaning for coordinates, so it is refused before anything is read or
    // changed.
    if (scale && scale->is(TYPE_MONEY)) {
        const cell name = integer::named_word("round");
        cell* word = stack::push_copy(&name);
        cell t = datatype::value_of(TYPE_MONEY);
        raise::throw_error(err::script_not_related, word, &t);
    }
    // A point or pair scale gives each coordinate its own scale.
    coordinates scales;
    bool per_coordinate = scale && (scale->is(TYPE_POINT2D) || scale->is(TYPE_POINT3D) || scale->is(TYPE_PAIR));
    if (per_coordinate) {
        if (scale->is(TYPE_PAIR)) {
            scales.c[0] = static_cast<float>(pair::x_of(scale));
            scales.c[1] = static_cast<float>(pair::y_of(scale));
        } else {
            scales = read(scale);
        }
    }
    // An integer! scale goes in as the float! of the same number: the float! round would
    // answer an integer! for it, which cannot hold a coordinate beyond 32 bits, a NaN or an
    // infinity, while the coordinate is stored back as a float anyway.
    cell float_scale;
    // From here on scale may point at the local cell, which is therefore declared outside the
    // loop; the caller's scale cell is left alone.
    if (scale && scale->is(TYPE_INTEGER)) scale = float_::init_cell(&float_scale, number_of(scale));
    coordinates p = read(value);
    for (int n = 0; n < count_of(type); ++n) {
        cell coordinate_scale;
        cell* s = scale;
        if (per_coordinate) s = float_::init_cell(&coordinate_scale, double(scales.c[n]));
        cell number;
        float_::init_cell(&number, double(p.c[n]));
        // The rounding itself is float!'s: each coordinate is passed as a float! in a local cell.
        // Its answer may be an integer! or a float!, and number_of reads both.
        cell* result = float_::round(&number, s, even, down, half_down, floor, ceiling, half_ceiling);
        p.c[n] = float_::to_single(number_of(result));
    }
    // The point is stored after all coordinates are rounded, so an error raised on the way leaves
    // the value as it was.
    return write(value, type, p);
}

cell* reverse(cell* value, cell* /*part*/, cell* /*skip*/) {
    coordinates p = read(value);
    // point2D! swaps x and y; point3D! swaps x and z, y stays.
    std::swap(p.c[0], p.c[count_of(value->type()) - 1]);
    return write(value, value->type(), p);
}

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    const type_id type = value->type();
    coordinates p = read(value);
    if (seed) {
        // The seed is a hash of the coordinates' raw bytes, 8 for point2D! and 12 for point3D!.
        // Equal bits give the same seed, but 0.0 and -0.0 do not count as equal here.
        random::seed(hashtable::murmur3_bytes(p.c, 4 * count_of(type)));
        return &unset::value;
    }
    for (int n = 0; n < count_of(type); ++n) {
        // Each coordinate serves as the bound for its own random number. A zero stays zero and
        // draws nothing, so how far the generator advances depends on how many coordinates are not
        // zero.
        if (p.c[n] != 0.0f) p.c[n] = float_::to_single(float_::random_up_to(double(p.c[n]), secure));
    }
    return write(value, type, p);
}

void register_point(type_id type, const char* name) {
    // The list has no parent type to inherit from, so an action that points should support has to
    // be set here.
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_RANDOM>(&random_value);
    // Conversion uses the same routine as construction, so both accept the same specs and raise
    // the same errors.
    list.set<ACTION_TO>(&make);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_EVAL_PATH>(&eval_path);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_ABSOLUTE>(&absolute);
    list.set<ACTION_ADD>(&add);
    list.set<ACTION_DIVIDE>(&divide);
    list.set<ACTION_MULTIPLY>(&multiply);
    list.set<ACTION_NEGATE>(&negate);
    list.set<ACTION_REMAINDER>(&remainder);
    list.set<ACTION_ROUND>(&round);
    list.set<ACTION_SUBTRACT>(&subtract);
    list.set<ACTION_PICK>(&pick);
    list.set<ACTION_REVERSE>(&reverse);
    type_registry::register_type(type, TYPE_NONE_ID, name, list);
    // Also registers do_math under the type's id with integer!'s table of math cores, so
    // arithmetic that starts from a number can reach it.
    integer::register_math_core(type, &do_math);
}

}  // namespace

void init_point2d_type() { register_point(TYPE_POINT2D, "point2D!"); }
void init_point3d_type() { register_point(TYPE_POINT3D, "point3D!"); }

cell* set_point2d(cell* c, float x, float y) {
    cell::set_type(c, TYPE_POINT2D);
    // The coordinates are stored as the bit patterns of single floats, not as converted integers,
    // so -0.0, infinities and NaN are kept exactly.
    c->w1 = std::bit_cast<uint32_t>(x);
    c->w2 = std::bit_cast<uint32_t>(y);
    // Word 3 has no use in a point2D! and is cleared, so a cell that held another type before does
    // not keep a stale value there.
    c->w3 = 0;
    return c;
}

cell* set_point3d(cell* c, float x, float y, float z) {
    // All three payload words hold coordinates in a point3D!, so the type in the header is all
    // that tells z apart from an unused word.
    cell::set_type(c, TYPE_POINT3D);
    c->w1 = std::bit_cast<uint32_t>(x);
    c->w2 = std::bit_cast<uint32_t>(y);
    c->w3 = std::bit_cast<uint32_t>(z);
    return c;
}

}  // namespace zor::point
