// integer!: the 32-bit integer, its math core and the hand-off of mixed arithmetic to the
// cores of other types. Every operation is overflow-checked with the compiler builtins;
// results that do not fit become float! values instead of wrapping.
#include "runtime/datatypes/integer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/fatal.h"
#include "platform/random.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/lexer/number-scanners.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/type-classes.h"

namespace zor::integer {

namespace {

constexpr int32_t INT32_LOWEST = std::numeric_limits<int32_t>::min();
constexpr int32_t INT32_HIGHEST = std::numeric_limits<int32_t>::max();

// The three tables are indexed by type id and start out all null. They fill through the register_
// functions near the end of the file, so a type whose module has not registered yet is treated
// exactly like a type that has no hand-off. A later registration for the same id replaces the
// earlier one.
math_core math_cores[TYPE_TABLE_SIZE] = {};
integer_converter converters[TYPE_TABLE_SIZE] = {};
foreign_comparator comparators[TYPE_TABLE_SIZE] = {};

// Indexed by op code, so the order must match the math_op enum: "or~" sits at 5 and "and~" at 6
// because OP_OR is 5 and OP_AND is 6. A swap here would only show up as the wrong action name in
// script/not-related errors.
const char* const op_names[] = {"add", "subtract", "multiply", "divide", "remainder", "or~", "and~", "xor~"};

[[noreturn]] void raise_not_related(int op, type_id type) {
    cell word = op_word(op);
    cell t = datatype::value_of(type);
    raise::throw_error(err::script_not_related, &word, &t);
}

[[noreturn]] void raise_not_related_named(const char* action_name, type_id type) {
    cell word = named_word(action_name);
    cell t = datatype::value_of(type);
    raise::throw_error(err::script_not_related, &word, &t);
}

[[noreturn]] void raise_bad_to_arg(const cell* spec) {
    cell t = datatype::value_of(TYPE_INTEGER);
    raise::throw_error(err::script_bad_to_arg, &t, spec);
}

// Stores a float! result into the result cell: type float!, flags kept.
void store_float(cell* result, double value) {
    cell::set_type(result, TYPE_FLOAT);
    result->w1 = 0;
    float_::store(result, value);
}

// The core registered for the right operand's type, or script/invalid-type.
math_core required_core(const cell* right) {
    math_core core = math_cores[right->type()];
    if (!core) raise::invalid_type(right->type());
    return core;
}

// The characters of an any-string from its (clamped) index: data, count and unit width.
struct text_view {
    const std::byte* data;
    int64_t length;
    int unit;
};
// An index outside 0 to length is clamped, so a series whose index lies past its end yields an
// empty view instead of a negative length. Length and index count units, and only the address is
// scaled to bytes: index 3 with unit 2 starts 6 bytes after the head.
text_view rest_of(const cell* series) {
    memory::series_buffer* b = memory::buffer_of(series->w2);
    int64_t length = b->length();
    int64_t index = static_cast<int32_t>(series->w1);
    if (index < 0) index = 0;
    if (index > length) index = length;
    int unit = static_cast<int>(b->unit());
    return {b->head + index * unit, length - index, unit};
}

// A float! or percent! to integer!: truncated, range-checked.
int32_t checked_from_double(double value) {
    // The limits are tested before truncation, so 2147483647.5 is refused although its whole part
    // would fit. NaN needs its own test because both comparisons are false for it, and casting NaN
    // or an out-of-range double to int32_t is undefined behaviour.
    if (std::isnan(value) || value > 2147483647.0 || value < -2147483648.0) raise::type_limit(TYPE_INTEGER);
    return static_cast<int32_t>(value);
}

// A time! to integer!: its seconds rounded to the nearest whole second, halves away from
// zero, so that -2 seconds give -2 as 2 seconds give 2 (adding one half and truncating
// toward zero took -0:00:02 to -1); the rounded number is what must fit.
int32_t rounded_seconds(double seconds) { return checked_from_double(std::round(seconds)); }

// An issue's name as up to eight hexadecimal digits, accumulated in 32 bits.
int32_t issue_to_integer(const cell* issue) {
    std::string_view name = symbol::name_of(static_cast<int32_t>(issue->w2));
    // Eight digits fill the 32 bits exactly; a ninth would push the first one out of the shift
    // below, so longer names are refused.
    if (name.size() > 8) raise::throw_error(err::script_invalid_data, issue);
    uint32_t value = 0;
    for (char c : name) {
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else raise::throw_error(err::script_invalid_data, issue);
        value = (value << 4) | digit;
    }
    // The bits are reinterpreted as signed, so FF gives 255 while FFFFFFFF gives -1. An empty name
    // would skip the loop and give 0.
    return static_cast<int32_t>(value);
}

// The first min(length, 4) bytes from the index, big-endian.
int32_t binary_to_integer(const cell* binary) {
    text_view bytes = rest_of(binary);
    int64_t n = bytes.length < 4 ? bytes.length : 4;
    uint32_t value = 0;
    for (int64_t i = 0; i < n; ++i) value = (value << 8) | static_cast<uint8_t>(bytes.data[i]);
    return static_cast<int32_t>(value);
}

// --- Actions ---------------------------------------------------------------------------

cell* to(cell* /*value*/, cell* spec, type_id /*type*/) {
    int32_t result;
    switch (spec->type()) {
        case TYPE_INTEGER: return spec;
        case TYPE_CHAR: result = static_cast<int32_t>(spec->w2); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT: result = checked_from_double(float_::get(spec)); break;
        case TYPE_TIME: result = rounded_seconds(float_::get(spec)); break;
        case TYPE_BINARY: result = binary_to_integer(spec); break;
        case TYPE_ISSUE: result = issue_to_integer(spec); break;
        default: {
            if (type_classes::is(spec->type(), type_classes::ANY_STRING)) {
                text_view text = rest_of(spec);
                int error = 0;
                result = lexer::parse_integer_digits(text.data, text.length, text.unit, &error);
                if (error != lexer::SCAN_OK) raise_bad_to_arg(spec);
                break;
            }
            integer_converter convert = converters[spec->type()];
            if (!convert) raise_bad_to_arg(spec);
            result = convert(spec);
            break;
        }
    }
    return return_value(result);
}

cell* make(cell* value, cell* spec, type_id type) {
    // Only make accepts logic!, as 1 or 0; to has no case for it. Everything else takes the same
    // path as to.
    if (spec->is(TYPE_LOGIC)) return return_value(spec->w1 == 1 ? 1 : 0);
    return to(value, spec, type);
}

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    // Seeding consumes the value and answers the shared unset cell, which callers must not write
    // to. Otherwise the drawn number replaces the bound in the argument cell itself.
    if (seed) {
        random::seed(value->w2);
        return &unset::value;
    }
    value->w2 = static_cast<uint32_t>(random::pick_int(read_cell(value), secure));
    return value;
}

// The whole text is appended even when it exceeds the budget; the budget returned may therefore be
// negative. The text lives in the static buffer of to_decimal_text, so no other call to that
// routine may come between fetching and appending it.
int form(cell* value, cell* output, cell* /*part*/, int budget) {
    const char* text = to_decimal_text(read_cell(value));
    int length = static_cast<int>(std::strlen(text));
    string::append_c_string(output, text);
    return budget - length;
}

int mold(cell* value, cell* output, bool /*only*/, bool /*all*/, bool /*flat*/, cell* part, int budget,
         int /*indent*/) {
    return form(value, output, part, budget);
}

int compare(cell* value, cell* other, int op) {
    // Strict equality and find demand the same type, so 65 and the character with code 65 differ
    // here although the ordinary comparison below finds them equal. The answer 1 just means "not
    // equal".
    if ((op == COMPARE_STRICT_EQUAL || op == COMPARE_FIND) && !other->is(TYPE_INTEGER)) return 1;
    switch (other->type()) {
        case TYPE_INTEGER:
        case TYPE_CHAR: {
            int32_t a = read_cell(value);
            int32_t b = read_cell(other);
            // Subtracting a from b or the reverse could overflow, for instance with -2147483648
            // and 1; the two tests give -1, 0 or 1 for every pair of values.
            return (a > b) - (a < b);
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            // Widened exactly: every 32-bit integer is a double.
            return float_::compare_number(TYPE_INTEGER, static_cast<double>(read_cell(value)), other, op);
        default: {
            foreign_comparator comparator = comparators[other->type()];
            // -2 lies outside the -1, 0, 1 ordering and reports that the two types cannot be
            // compared.
            return comparator ? comparator(value, other, op) : -2;
        }
    }
}

cell* absolute() {
    cell* value = stack::argument(0);
    value->w2 = static_cast<uint32_t>(absolute_checked(read_cell(value)));
    return value;
}

cell* negate(cell* value) {
    int32_t v = read_cell(value);
    // The positive counterpart, 2147483648, does not fit in 32 bits, and negating the value as an
    // int32_t would be undefined behaviour.
    if (v == INT32_LOWEST) raise::throw_error(err::math_overflow);
    value->w2 = static_cast<uint32_t>(-v);
    return value;
}

cell* power() {
    cell* base = stack::argument(0);
    cell* exponent = stack::argument(1);
    // The right operand's type is checked before anything is changed. A percent! exponent is
    // refused too, as only integer! and float! pass.
    if (!exponent->is(TYPE_INTEGER) && !exponent->is(TYPE_FLOAT)) {
        cell word = named_word("power");
        cell type = datatype::value_of(exponent->type());
        cell argument = raise::parameter_word(1);
        raise::throw_error(err::script_expect_arg, &word, &type, &argument);
    }
    // Restarts from the original operands: the loop below works on local copies, so the base cell
    // still holds the untouched integer when this runs. The base becomes a float! in place, and
    // float_::power then finds both operands on the argument stack.
    auto as_float = [&] {
        float_::init_cell(base, static_cast<double>(read_cell(base)));
        return float_::power();
    };
    // A negative exponent generally gives a fraction, so it goes to the float path, which also
    // keeps the cast to uint32_t below from turning it into a huge count.
    if (exponent->is(TYPE_FLOAT) || read_cell(exponent) < 0) return as_float();
    // Exponentiation by squaring; any overflow hands the whole computation to the float
    // path, which is exact up to 2^53 and correctly rounded from there.
    int32_t b = read_cell(base);
    uint32_t e = static_cast<uint32_t>(read_cell(exponent));
    int32_t result = 1;
    // Each pass consumes one bit of the exponent. For 2 to the 10th (binary 1010) b runs 2, 4, 16,
    // 256 and result picks up 4 and then 256, giving 1024. An exponent of 0 skips the loop and
    // gives 1 for every base.
    while (e != 0) {
        if ((e & 1) && __builtin_mul_overflow(result, b, &result)) return as_float();
        e >>= 1;
        // The square is taken only if bits remain. Without the test for 0, the unused last square
        // could overflow and turn a result that fits into a float!.
        if (e != 0 && __builtin_mul_overflow(b, b, &b)) return as_float();
    }
    base->w2 = static_cast<uint32_t>(result);
    return base;
}

cell* round(cell* value, cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    // Tested ahead of the scale switch, whose default would report money! as an invalid type
    // instead of an unrelated one.
    if (scale && scale->is(TYPE_MONEY)) raise_not_related_named("round", TYPE_MONEY);
    // -2147483648 rounds like any other value: its magnitude is taken in 64 bits below, and
    // only a result that leaves the 32-bit range is refused.
    int32_t v = read_cell(value);
    if (scale && !scale->is(TYPE_INTEGER)) {
        switch (scale->type()) {
            case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
                // A fractional scale gives a fractional result, so the value cell itself is turned
                // into a float! and the float! rounding takes over with the same refinements.
                float_::init_cell(value, static_cast<double>(v));
                return float_::round(value, scale, even, down, half_down, floor, ceiling, half_ceiling);
            default:
                raise::invalid_type(scale->type());
        }
    }
    // Only the size of the scale matters, so 5 and -5 round alike; a scale of -2147483648 raises
    // math/overflow. Without a scale the step is 1, every integer is already a multiple, and the
    // value comes back unchanged.
    int64_t s = scale ? absolute_checked(read_cell(scale)) : 1;
    // A zero scale leaves the value alone, and must be caught before the modulo and division
    // below.
    if (s == 0) return value;
    bool negative = v < 0;
    int64_t magnitude = negative ? -int64_t(v) : int64_t(v);
    int64_t r = magnitude % s;
    if (r == 0) return value;
    int64_t q = magnitude / s;
    // The two neighbouring multiples are found on the magnitude, and the sign is put back at the
    // end. For -7 with scale 2: r is 1, q is 3, toward_zero is 6 and away is 8.
    int64_t toward_zero = magnitude - r;
    int64_t away = magnitude + (s - r);
    int64_t chosen;
    // The order of the tests is the precedence: a fixed direction (down, floor, ceiling) wins over
    // nearness, and the tie refinements count only when both neighbours are equally far. For the
    // tie -7 with scale 2, plain rounding gives -8, even gives -8 (q is 3, odd), half_down and
    // half_ceiling give -6. Floor and ceiling depend on the sign because away from zero means
    // lower for a negative value.
    if (down) chosen = toward_zero;
    else if (floor) chosen = negative ? away : toward_zero;
    else if (ceiling) chosen = negative ? toward_zero : away;
    else if (r < s - r) chosen = toward_zero;
    else if (r > s - r) chosen = away;
    else if (even) chosen = (q & 1) ? away : toward_zero;
    else if (half_down) chosen = toward_zero;
    else if (half_ceiling) chosen = negative ? toward_zero : away;
    else chosen = away;
    int64_t result = negative ? -chosen : chosen;
    // Only a result that is actually taken must fit: a multiple away from zero can leave
    // the 32-bit range, one toward zero never does.
    if (result > INT32_HIGHEST || result < INT32_LOWEST) raise::throw_error(err::math_overflow);
    // For 2147483647 with scale 10 the neighbours are 2147483640 and 2147483650: rounding down
    // stores the first, while plain rounding picks the second and has already raised above.
    value->w2 = static_cast<uint32_t>(static_cast<int32_t>(result));
    return value;
}

// In two's complement the lowest bit gives the parity of negative values as well: -3 ends in a 1
// bit.
int even_q(cell* value) { return (value->w2 & 1) == 0 ? 1 : 0; }
int odd_q(cell* value) { return (value->w2 & 1) != 0 ? 1 : 0; }

cell* complement(cell* value) {
    // Flipping all bits equals -value - 1, so 5 becomes -6, and no input can overflow.
    value->w2 = ~value->w2;
    return value;
}

// The action handlers take no parameters because both operands already lie on the argument stack;
// each wrapper only binds its op code for do_math.
cell* add() { return do_math(OP_ADD); }
cell* subtract() { return do_math(OP_SUBTRACT); }
cell* multiply() { return do_math(OP_MULTIPLY); }
cell* divide() { return do_math(OP_DIVIDE); }
cell* remainder() { return do_math(OP_REMAINDER); }
cell* and_t() { return do_math(OP_AND); }
cell* or_t() { return do_math(OP_OR); }
cell* xor_t() { return do_math(OP_XOR); }

}  // namespace

void init_type() {
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_RANDOM>(&random_value);
    list.set<ACTION_TO>(&to);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_ABSOLUTE>(&absolute);
    list.set<ACTION_ADD>(&add);
    list.set<ACTION_DIVIDE>(&divide);
    list.set<ACTION_MULTIPLY>(&multiply);
    list.set<ACTION_NEGATE>(&negate);
    list.set<ACTION_POWER>(&power);
    list.set<ACTION_REMAINDER>(&remainder);
    list.set<ACTION_ROUND>(&round);
    list.set<ACTION_SUBTRACT>(&subtract);
    list.set<ACTION_EVEN_Q>(&even_q);
    list.set<ACTION_ODD_Q>(&odd_q);
    list.set<ACTION_AND_T>(&and_t);
    list.set<ACTION_COMPLEMENT>(&complement);
    list.set<ACTION_OR_T>(&or_t);
    list.set<ACTION_XOR_T>(&xor_t);
    type_registry::register_type(TYPE_INTEGER, TYPE_NONE_ID, "integer!", list);
}

int32_t arithmetic(int32_t left, int32_t right, int op, cell* result) {
    // The scratch cell stands in for a missing result cell, and its address later tells the divide
    // case that the caller wants a plain truncated quotient.
    cell scratch{TYPE_INTEGER, 0, 0, 0};
    if (!result) result = &scratch;
    int32_t value = 0;
    switch (op) {
        case OP_ADD:
            if (__builtin_add_overflow(left, right, &value)) {
                // Both operands are widened before the operation, so the sum is computed in double
                // and cannot wrap: 2147483647 + 1 gives 2147483648.0. Returning 0 here does not
                // mean the sum is 0; callers that need to know must look at the type of the result
                // cell.
                store_float(result, static_cast<double>(left) + static_cast<double>(right));
                return 0;
            }
            break;
        case OP_SUBTRACT:
            if (__builtin_sub_overflow(left, right, &value)) {
                store_float(result, static_cast<double>(left) - static_cast<double>(right));
                return 0;
            }
            break;
        case OP_MULTIPLY:
            if (__builtin_mul_overflow(left, right, &value)) {
                store_float(result, static_cast<double>(left) * static_cast<double>(right));
                return 0;
            }
            break;
        case OP_DIVIDE:
            if (right == 0) raise::throw_error(err::math_zero_divide);
            // Must precede the modulo below: the quotient 2147483648 does not fit, and both / and
            // % are undefined for this pair of operands.
            if (left == INT32_LOWEST && right == -1) raise::throw_error(err::math_overflow);
            // With a result cell, 10 / 4 becomes the float! 2.5 and 10 / 5 stays the integer 2.
            // Without one, the quotient is truncated toward zero, so -7 / 2 gives -3.
            if (left % right != 0 && result != &scratch) {
                store_float(result, static_cast<double>(left) / static_cast<double>(right));
                return 0;
            }
            value = left / right;
            break;
        case OP_REMAINDER:
            if (right == 0) raise::throw_error(err::math_zero_divide);
            if (left == INT32_LOWEST && right == -1) raise::throw_error(err::math_overflow);
            // The remainder takes the sign of the left operand: -7 // 3 gives -1.
            value = left % right;
            break;
        case OP_OR: value = left | right; break;
        case OP_AND: value = left & right; break;
        case OP_XOR: value = left ^ right; break;
        default: platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    }
    // Only word 2 is written, so the cell must already carry the type the caller wants for an
    // integral result.
    result->w2 = static_cast<uint32_t>(value);
    return value;
}

// Dispatches on the right operand's type alone; the left one is read as an integer. Both values
// are fetched before the left cell is overwritten with the result. Where a case swaps the cells,
// the foreign core finds its own type on the left, with the integer as right operand.
cell* do_math(int op) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    switch (right->type()) {
        case TYPE_INTEGER:
        case TYPE_CHAR:
            arithmetic(read_cell(left), read_cell(right), op, left);
            return left;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
        case TYPE_TIME:
            return float_::math_core(op);
        case TYPE_MONEY:
        case TYPE_VECTOR:
            // No swap here: these cores receive the integer still on the left and have to handle
            // that order themselves.
            return required_core(right)(op);
        case TYPE_DATE: {
            // The core is looked up while the date is still the right operand, and a missing core
            // is therefore reported before an unsuitable op. Only addition is allowed, as it gives
            // the same result with the operands exchanged.
            math_core core = required_core(right);
            if (op != OP_ADD) raise_not_related(op, TYPE_INTEGER);
            std::swap(*left, *right);
            return core(op);
        }
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D: {
            math_core core = required_core(right);
            // number / compound and number // compound have no meaning element-wise.
            if (op == OP_DIVIDE || op == OP_REMAINDER) raise_not_related(op, TYPE_INTEGER);
            // From here on left is the compound and right is the number. For 5 - 2x3 the pair is
            // negated to -2x-3 and 5 is added, giving 3x2.
            std::swap(*left, *right);
            if (op == OP_SUBTRACT) {
                // n - c is (-c) + n, except for a pair coordinate of -2147483648, which has
                // no 32-bit negation (the pair's negate wraps it back onto itself): such a
                // pair is subtracted from directly, and turns into a point2D! when the
                // difference cannot stay integral, as any pair result does.
                if (left->is(TYPE_PAIR) && (static_cast<int32_t>(left->w2) == INT32_LOWEST ||
                                            static_cast<int32_t>(left->w3) == INT32_LOWEST)) {
                    // The differences are taken in 64 bits, where they cannot overflow. With n =
                    // -1 and the pair -2147483648x0 they are 2147483647 and -1, which fit and are
                    // stored directly; with n = 0 the first is 2147483648, and the pair has to
                    // become a point2D!.
                    const int64_t n = read_cell(right);
                    const int64_t x = n - static_cast<int32_t>(left->w2);
                    const int64_t y = n - static_cast<int32_t>(left->w3);
                    if (x >= INT32_LOWEST && x <= INT32_HIGHEST && y >= INT32_LOWEST && y <= INT32_HIGHEST) {
                        left->w2 = static_cast<uint32_t>(static_cast<int32_t>(x));
                        left->w3 = static_cast<uint32_t>(static_cast<int32_t>(y));
                        return left;
                    }
                    pair::to_point2d(left);
                    // The left cell has just changed from pair! to point2D!, so the pair core
                    // fetched earlier no longer matches and must be replaced.
                    core = required_core(left);
                }
                // The handler is looked up by the cell's present type, which serves pairs,
                // converted pairs and both point types alike.
                actions::handler<ACTION_NEGATE>(left)(left);
                op = OP_ADD;
            }
            return core(op);
        }
        case TYPE_TUPLE: {
            math_core core = required_core(right);
            // Refused because these ops depend on operand order and the swap below would silently
            // compute tuple op number. The remaining ops go on to the tuple core.
            if (op == OP_SUBTRACT || op == OP_DIVIDE || op == OP_REMAINDER) raise_not_related(op, TYPE_INTEGER);
            std::swap(*left, *right);
            return core(op);
        }
        default:
            raise::invalid_type(right->type());
    }
}

// Words 1 and 3 keep whatever they held; use make_in when the cell may contain leftovers of
// another type.
cell* set_cell(cell* c, int32_t value) {
    cell::set_type(c, TYPE_INTEGER);
    c->w2 = static_cast<uint32_t>(value);
    return c;
}

cell* make_in(cell* destination, int32_t value) {
    *destination = cell{TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0};
    return destination;
}

cell* append_to_block(cell* block, int32_t value) { return make_in(block::alloc_tail_cell(block), value); }

cell* push(int32_t value) { return make_in(stack::push_slot(), value); }

cell* return_value(int32_t value) { return make_in(stack::result_slot(), value); }

int32_t read_first_arg() { return read_cell(stack::argument(0)); }

// Any first argument that is not an integer! counts as 0, where read_first_arg would reinterpret
// its word 2 without a type check.
int32_t read_first_arg_or_zero() {
    const cell* first = stack::argument(0);
    return first->is(TYPE_INTEGER) ? read_cell(first) : 0;
}

int32_t absolute_checked(int32_t value) {
    if (value == INT32_LOWEST) raise::throw_error(err::math_overflow);
    return value < 0 ? -value : value;
}

// Applies the same limits as get_int_from_number, so a 0 here means that routine will not raise
// for the same float! cell.
int float_overflows(const cell* c) {
    double d = float_::get(c);
    return (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) ? 1 : 0;
}

int32_t get_int_from_number(const cell* value) {
    if (value->is(TYPE_INTEGER)) return read_cell(value);
    // Anything but integer! is read as a double, so the caller must make sure the cell has the
    // float! layout.
    double d = float_::get(value);
    if (std::isnan(d) || d > 2147483647.0 || d < -2147483648.0) {
        raise::throw_error(err::script_out_of_range, value);
    }
    return static_cast<int32_t>(d);
}

const char* to_decimal_text(int32_t value) {
    static char buffer[12];
    if (value == INT32_LOWEST) return "-2147483648";
    if (value == 0) return "0";
    // to_chars writes no terminator, so one byte is held back for it. The longest text that gets
    // here, "-2147483647", takes 11 characters and fills the 12-byte buffer exactly.
    char* end = std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr;
    *end = '\0';
    return buffer;
}

void register_math_core(type_id type, math_core core) { math_cores[type] = core; }
math_core math_core_of(type_id type) { return math_cores[type]; }
void register_converter(type_id type, integer_converter converter) { converters[type] = converter; }
void register_comparator(type_id type, foreign_comparator comparator) { comparators[type] = comparator; }
foreign_comparator comparator_of(type_id type) { return comparators[type]; }

cell named_word(const char* name) {
    cell word{TYPE_NONE, 0, 0, 0};
    // When the word cannot be made, the cell is reset to none, so nothing that the failed attempt
    // may have written reaches the error arguments.
    if (!type_registry::make_word(name, &word)) word = cell{TYPE_NONE, 0, 0, 0};
    return word;
}

cell op_word(int op) {
    // Guards the op_names lookup: a code outside 0 to 7 gives none instead of reading past the
    // array.
    if (op < OP_ADD || op > OP_XOR) return cell{TYPE_NONE, 0, 0, 0};
    return named_word(op_names[op]);
}

}  // namespace zor::integer
