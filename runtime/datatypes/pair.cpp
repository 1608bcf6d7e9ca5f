// pair!: the coordinate-wise math core with its hand-over to point2D!, conversions,
// text, comparison, accessors, rounding and random coordinates.
#include "runtime/datatypes/pair.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/random.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"
#include "runtime/binding/word-table.h"

namespace zor::pair {

namespace {

// Names pair! and the refused spec in the error. Being noreturn, it can end a branch of make's
// switch without a break and without x and y being set.
[[noreturn]] void raise_bad_to_arg(const cell* spec) {
    cell t = datatype::value_of(TYPE_PAIR);
    raise::throw_error(err::script_bad_to_arg, &t, spec);
}

// A range test on type ids: whatever type is numbered between TYPE_WORD and TYPE_GET_WORD counts
// as a word, so renumbering the types changes what pick and eval_path take for an accessor.
bool is_word(const cell* c) { return c->type() >= TYPE_WORD && c->type() <= TYPE_GET_WORD; }

// Compares canonical ids, so two symbols that share one count as the same name. Symbol 0 matches
// nothing.
bool same_name(const cell* word, int32_t symbol) {
    return symbol != 0 && symbol::canonical_id(static_cast<int32_t>(word->w2)) == symbol::canonical_id(symbol);
}

// 1 for x, 2 for y, 0 for another word.
int accessor_of_word(const cell* word) {
    if (same_name(word, symbols::x)) return 1;
    if (same_name(word, symbols::y)) return 2;
    return 0;
}

// A point keeps its coordinates as float bits in words 1 and 2, a pair its integers in words 2 and
// 3, so retyping a cell means rewriting the whole payload. x and y come by value and may have been
// read from c itself.
void make_point2d(cell* c, float x, float y) {
    cell::set_type(c, TYPE_POINT2D);
    c->w1 = std::bit_cast<uint32_t>(x);
    c->w2 = std::bit_cast<uint32_t>(y);
    c->w3 = 0;
}

// The point2D! core; a point2D! operand or result cannot exist without it.
integer::math_core point2d_core() {
    // Looked up at each use, so pair! may be registered before point2D!.
    integer::math_core core = integer::math_core_of(TYPE_POINT2D);
    if (!core) raise::throw_error(err::internal_not_done);
    return core;
}

// --- Math -------------------------------------------------------------------------------------

// The left pair op (x2, y2) coordinate by coordinate; answers false, leaving the pair as
// it was, when a coordinate cannot stay an integer.
bool integer_math(cell* left, int32_t x2, int32_t y2, int op) {
    // Both coordinates are computed before falling back to point2D!, so that a zero or
    // overflowing y divisor raises whatever x gave (7x9 / 2x0 as much as 8x9 / 2x0).
    cell scratch_x{TYPE_INTEGER, 0, 0, 0};
    cell scratch_y{TYPE_INTEGER, 0, 0, 0};
    // integer::arithmetic tells through the type of the scratch cell whether its answer counts: a
    // float! there means that the returned integer must not be used.
    int32_t x = integer::arithmetic(x_of(left), x2, op, &scratch_x);
    int32_t y = integer::arithmetic(y_of(left), y2, op, &scratch_y);
    // One such coordinate refuses the whole pair: 7x9 / 2x3 has a whole y of 3, but 7 / 2 does not
    // stay an integer. The pair is written only after this test, so the caller can still convert
    // the old coordinates to points.
    if (scratch_x.is(TYPE_FLOAT) || scratch_y.is(TYPE_FLOAT)) return false;
    left->w2 = static_cast<uint32_t>(x);
    left->w3 = static_cast<uint32_t>(y);
    return true;
}

// Multiplying and dividing give a point2D! even when the numbers come out whole: 2x4 * 0.5 is the
// point 1, 2. The other operations truncate the float first and then work as with an integer!, so
// 10x20 + 2.7 is 12x22.
cell* float_math(cell* left, cell* right, int op) {
    const double f = float_::get(right);
    switch (op) {
        case integer::OP_MULTIPLY: {
            // Also keeps NaN out of the result, which a zero coordinate times infinity would give.
            if (!std::isfinite(f)) raise::throw_error(err::script_invalid_arg, right);
            // A double holds each 32-bit integer exactly and a single float does not, so the
            // narrowing waits until after the product.
            double x = static_cast<double>(x_of(left)) * f;
            double y = static_cast<double>(y_of(left)) * f;
            make_point2d(left, float_::to_single(x), float_::to_single(y));
            return left;
        }
        case integer::OP_DIVIDE: {
            // An infinite divisor gives zeros, a zero divisor infinities.
            if (std::isnan(f)) raise::throw_error(err::script_invalid_arg, right);
            double x = static_cast<double>(x_of(left)) / f;
            double y = static_cast<double>(y_of(left)) / f;
            make_point2d(left, float_::to_single(x), float_::to_single(y));
            return left;
        }
        default: {
            // Infinity and NaN have no integer to be truncated to.
            if (!std::isfinite(f)) raise::throw_error(err::script_invalid_arg, right);
            int32_t v = float_::truncate_checked(f);
            if (!integer_math(left, v, v, op)) {
                // The fallback repeats the operation with the truncated number, not with f. The
                // right cell has to become a pair first, because to_point2d reads words 2 and 3 as
                // integers. The core is given only op, so the operands must lie in the argument
                // slots, as they do for do_math.
                make_at(right, v, v);
                to_point2d(left);
                to_point2d(right);
                return point2d_core()(op);
            }
            return left;
        }
    }
}

// --- Construction --------------------------------------------------------------------------------

cell* make(cell* /*value*/, cell* spec, type_id /*type*/) {
    int32_t x;
    int32_t y;
    switch (spec->type()) {
        case TYPE_PAIR: return spec;
        // One number fills both coordinates: 5 gives 5x5.
        case TYPE_INTEGER: x = y = static_cast<int32_t>(spec->w2); break;
        case TYPE_FLOAT: x = y = float_::truncate_checked(float_::get(spec)); break;
        case TYPE_POINT2D: {
            float fx = std::bit_cast<float>(spec->w1);
            float fy = std::bit_cast<float>(spec->w2);
            if (!std::isfinite(fx) || !std::isfinite(fy)) raise::throw_error(err::script_invalid_arg, spec);
            x = float_::truncate_checked(fx);
            y = float_::truncate_checked(fy);
            break;
        }
        case TYPE_BLOCK: {
            // Only a lower bound: values after the second are ignored, so [1 2 3] gives 1x2.
            if (block::rest_length(spec) < 2) raise::throw_error(err::syntax_malconstruct, spec);
            // Word 1 is the block's 0-based position; a negative one is read as the head.
            int64_t index = static_cast<int32_t>(spec->w1);
            if (index < 0) index = 0;
            const cell first = *block::get_cell(spec, index);
            const cell second = *block::get_cell(spec, index + 1);
            // Both types are checked before either number is converted, so a wrong second value is
            // reported as a malformed block whatever the first one holds.
            for (const cell* c : {&first, &second}) {
                if (!c->is(TYPE_INTEGER) && !c->is(TYPE_FLOAT)) raise::throw_error(err::syntax_malconstruct, spec);
            }
            x = int_from_number(&first);
            y = int_from_number(&second);
            break;
        }
        case TYPE_STRING: {
            // Text is loaded as one value by the lexer; only a pair! is accepted.
            cell* loaded = string::push_scanned_value(spec);
            if (!loaded->is(TYPE_PAIR)) raise_bad_to_arg(spec);
            // The loaded value lies in a pushed slot, so its coordinates are read before the slot
            // is dropped.
            x = x_of(loaded);
            y = y_of(loaded);
            stack::drop_slots(1);
            break;
        }
        default:
            raise_bad_to_arg(spec);
    }
    // The spec is not read any more from here on, so overwriting the result slot cannot disturb
    // the conversion.
    cell* result = stack::result_slot();
    *result = cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return result;
}

// --- Actions ---------------------------------------------------------------------------------------

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    if (seed) {
        // Both coordinates are folded into one seed, so 3x5 and 5x3 both seed with 6.
        random::seed(value->w2 ^ value->w3);
        return &unset::value;
    }
    // random::pick_int leaves 0 at 0 without drawing.
    int32_t x = random::pick_int(x_of(value), secure);
    // x is drawn before y; swapping the two draws would give other pairs for the same seed.
    int32_t y = random::pick_int(y_of(value), secure);
    return make_at(value, x, y);
}

// Appends the whole text whatever the budget is and answers what remains of it, which may be
// negative.
int form(cell* value, cell* output, cell* /*part*/, int budget) {
    // Both numbers are read before appending, which may move a block holding the value.
    const int32_t x = x_of(value);
    const int32_t y = y_of(value);
    // Exactly the longest case: two numbers of 11 characters (-2147483648), the x between them and
    // the closing zero byte make 24.
    char text[24];
    // The first number is copied out before to_decimal_text is called again, so the two calls may
    // share a buffer.
    size_t n = std::strlen(std::strcpy(text, integer::to_decimal_text(x)));
    text[n++] = 'x';
    const char* y_text = integer::to_decimal_text(y);
    std::strcpy(text + n, y_text);
    n += std::strlen(y_text);
    string::append_bytes(output, text, static_cast<int64_t>(n));
    return budget - static_cast<int>(n);
}

int mold(cell* value, cell* output, bool /*only*/, bool /*all*/, bool /*flat*/, cell* part, int budget,
         int /*indent*/) {
    return form(value, output, part, budget);
}

// Answers -1, 0 or 1, and -2 when the two cannot be compared. x decides and y only breaks a tie:
// 1x9 is below 2x0, and 3x4 below 3x7.
int compare(cell* value, cell* other, int op) {
    if (other->is(TYPE_POINT2D)) {
        // The point compares; the pair itself is not changed.
        auto point_compare = reinterpret_cast<action_handler<ACTION_COMPARE>>(
            type_registry::handler_of(TYPE_POINT2D, ACTION_COMPARE));
        if (!point_compare) return -2;
        cell point = *value;
        to_point2d(&point);
        return point_compare(&point, other, op);
    }
    if (!other->is(TYPE_PAIR)) return -2;
    int32_t a = x_of(value);
    int32_t b = x_of(other);
    if (a == b) {
        a = y_of(value);
        b = y_of(other);
    }
    // Two tests instead of a subtraction, which would overflow for 2147483647 and -1.
    return (a > b) - (a < b);
}

// Both coordinates are worked out before the cell is written, so an overflow in y leaves the pair
// as it was.
cell* absolute() {
    cell* value = stack::argument(0);
    int32_t x = integer::absolute_checked(x_of(value));
    int32_t y = integer::absolute_checked(y_of(value));
    return make_at(value, x, y);
}

cell* negate(cell* value) {
    // -2147483648 has no negative: wrapping would leave it itself, so it overflows as
    // negate and absolute of that integer! do.
    if (x_of(value) == INT32_MIN || y_of(value) == INT32_MIN) raise::throw_error(err::math_overflow);
    // Unsigned subtraction wraps by definition: 5 becomes 0xFFFFFFFB, which reads back as -5.
    value->w2 = 0u - value->w2;
    value->w3 = 0u - value->w3;
    return value;
}

// Rounds each coordinate with the round action of integer!, passing the options on unchanged. The
// pair is written only when both results are known.
cell* round(cell* value, cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    if (scale && scale->is(TYPE_MONEY)) {
        const cell name = integer::named_word("round");
        cell* word = stack::push_copy(&name);
        cell t = datatype::value_of(TYPE_MONEY);
        raise::throw_error(err::script_not_related, word, &t);
    }
    auto integer_round =
        reinterpret_cast<action_handler<ACTION_ROUND>>(type_registry::handler_of(TYPE_INTEGER, ACTION_ROUND));
    const int32_t coordinates[2] = {x_of(value), y_of(value)};
    int32_t rounded[2];
    for (int i = 0; i < 2; ++i) {
        // A pair scale rounds each coordinate by its own coordinate, given as an integer!.
        cell coordinate_scale;
        // A scale of another type, or none (null), goes to both coordinates as it is.
        cell* s = scale;
        if (scale && scale->is(TYPE_PAIR)) {
            // With scale 10x5, 23x23 rounds to 20x25.
            integer::make_in(&coordinate_scale, i == 0 ? x_of(scale) : y_of(scale));
            s = &coordinate_scale;
        }
        cell number;
        // A temporary cell for the handler to work on; its answer is read at once, while the
        // temporary still exists.
        integer::make_in(&number, coordinates[i]);
        cell* result = integer_round(&number, s, even, down, half_down, floor, ceiling, half_ceiling);
        // The answer may be an integer! or a float!; a float! is truncated, so the result stays a
        // pair!.
        rounded[i] = int_from_number(result);
    }
    return make_at(value, rounded[0], rounded[1]);
}

// Both arguments are read before make_at writes, so the swap can be done in place: 3x7 becomes
// 7x3.
cell* reverse(cell* value, cell* /*part*/, cell* /*skip*/) { return make_at(value, y_of(value), x_of(value)); }

// The coordinate of an accessor index, pushed as integer!.
cell* push_coordinate(const cell* pair, int accessor) {
    // Anything but 1 means y here, so callers reject other accessors first.
    return integer::push(accessor == 1 ? x_of(pair) : y_of(pair));
}

// A word in index_cell takes precedence over index. index_cell may be null, and then index alone
// decides.
cell* pick(cell* value, int index, cell* index_cell) {
    if (index_cell && is_word(index_cell)) {
        int accessor = accessor_of_word(index_cell);
        if (accessor == 0) raise::throw_error(err::script_cannot_use, index_cell, value);
        return push_coordinate(value, accessor);
    }
    if (index != 1 && index != 2) {
        cell number{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        // The error shows the caller's own index cell when there is one, else an integer! built
        // from index.
        raise::throw_error(err::script_out_of_range, index_cell ? index_cell : &number);
    }
    return push_coordinate(value, index);
}

// Reads the coordinate when value is null, else assigns it. An integer other than 1 or 2, a word
// other than x or y, and any other element leave accessor at 0 and raise.
cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* /*grandparent*/, cell* /*previous*/,
                int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/, bool /*in_place*/) {
    int accessor = 0;
    if (element->is(TYPE_INTEGER)) {
        int32_t n = static_cast<int32_t>(element->w2);
        if (n == 1 || n == 2) accessor = n;
    } else if (is_word(element)) {
        accessor = accessor_of_word(element);
    }
    if (accessor == 0) raise::throw_error(err::script_invalid_path, path, element);
    if (!value) return push_coordinate(parent, accessor);
    // Only an integer! can be assigned, with no conversion from float!. The parent cell is changed
    // in place and its other coordinate stays: setting x of 1x2 to 5 gives 5x2.
    if (!value->is(TYPE_INTEGER)) raise::invalid_type(value->type());
    (accessor == 1 ? parent->w2 : parent->w3) = value->w2;
    return value;
}

// The action handlers from here to xor_t take no arguments, so each only names its operation;
// do_math finds the operands on the stack.
cell* add() { return do_math(integer::OP_ADD); }
cell* subtract() { return do_math(integer::OP_SUBTRACT); }
cell* multiply() { return do_math(integer::OP_MULTIPLY); }
cell* divide() { return do_math(integer::OP_DIVIDE); }
cell* remainder() { return do_math(integer::OP_REMAINDER); }
cell* and_t() { return do_math(integer::OP_AND); }
cell* or_t() { return do_math(integer::OP_OR); }
cell* xor_t() { return do_math(integer::OP_XOR); }

}  // namespace

void init_type() {
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_RANDOM>(&random_value);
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
    list.set<ACTION_AND_T>(&and_t);
    list.set<ACTION_OR_T>(&or_t);
    list.set<ACTION_XOR_T>(&xor_t);
    list.set<ACTION_PICK>(&pick);
    list.set<ACTION_REVERSE>(&reverse);
    type_registry::register_type(TYPE_PAIR, TYPE_NONE_ID, "pair!", list);
    // Offers do_math by type id, the way point2d_core obtains the core of point2D!.
    integer::register_math_core(TYPE_PAIR, &do_math);
}

// The coordinates come by value, so destination may be the very cell they were read from, as in
// reverse and absolute.
cell* make_at(cell* destination, int32_t x, int32_t y) {
    cell::set_type(destination, TYPE_PAIR);
    destination->w1 = 0;
    destination->w2 = static_cast<uint32_t>(x);
    destination->w3 = static_cast<uint32_t>(y);
    return destination;
}

// The answer points into the block's buffer, which a later append may move, so it should not be
// kept across one.
cell* make_in_block(cell* block, int32_t x, int32_t y) {
    cell* c = block::alloc_tail_cell(block);
    *c = cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return c;
}

cell* push(int32_t x, int32_t y) {
    cell* c = stack::push_slot();
    *c = cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return c;
}

// Callers must have ruled out other types: whatever is not an integer! is read as a float.
int32_t int_from_number(const cell* number) {
    if (number->is(TYPE_INTEGER)) return static_cast<int32_t>(number->w2);
    return float_::truncate_checked(float_::get(number));
}

// Works in place and only on a pair!: a second call would take float bits for integers. Large
// coordinates may be rounded, as 16777217 becomes 16777216.
void to_point2d(cell* c) {
    // Every 32-bit integer converts to a single float without overflow.
    make_point2d(c, static_cast<float>(x_of(c)), static_cast<float>(y_of(c)));
}

// The left operand must be a pair! in argument slot 0. An integral result overwrites it there;
// otherwise the work passes to the point2D! core, which reads the same two slots.
cell* do_math(int op) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    int32_t x2;
    int32_t y2;
    switch (right->type()) {
        case TYPE_PAIR:
            x2 = x_of(right);
            y2 = y_of(right);
            break;
        case TYPE_INTEGER:
            x2 = y2 = static_cast<int32_t>(right->w2);
            // An integer! acts on both coordinates: 3x4 + 2 is 5x6.
            break;
        case TYPE_POINT2D: {
            // The core is fetched before left is converted, so when there is none the error leaves
            // the pair unchanged. The right operand is a point already.
            integer::math_core core = point2d_core();
            to_point2d(left);
            return core(op);
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            return float_math(left, right, op);
        default:
            raise::invalid_type(right->type());
    }
    if (!integer_math(left, x2, y2, op)) {
        // Not integral: the point2D! core does the whole operation on both as points.
        integer::math_core core = point2d_core();
        // The right operand may be an integer!, so it is rebuilt as a pair before the conversion.
        // For 7x9 / 2 it becomes 2x2, and the core divides the point 7, 9 by the point 2, 2,
        // giving 3.5, 4.5. integer_math left the left pair untouched, so its coordinates are still
        // the original ones.
        make_at(right, x2, y2);
        to_point2d(left);
        to_point2d(right);
        return core(op);
    }
    return left;
}

}  // namespace zor::pair
