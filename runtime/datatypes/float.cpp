// float! and percent!: the float math core shared with time! and with integers mixed in,
// the binary-float text formatter, near-equality, and the conversions, rounding and
// random draws of these types.
#include "runtime/datatypes/float.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/random.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/lexer/number-scanners.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/text/number-text.h"
#include "runtime/errors/raise.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"
#include "runtime/value/type-classes.h"

namespace zor::float_ {

// Nonzero lets to_text print values nearer zero than 2^-52 as zero and retry with fewer digits
// when the text ends in a rounding artefact. init_type sets it back to 1.
uint32_t pretty_flag = 1;

namespace {

constexpr double DOUBLE_EPSILON = 2.220446049250313e-16;  // 2^-52
// The largest double below 0.5: adding it rounds halves up without rounding 0.49999...
// up through the addition itself.
constexpr double JUST_BELOW_HALF = 0.49999999999999994;

// Indexed by type id and filled by register_converter. make looks here for types it has no case of
// its own for, and a null entry makes the conversion raise bad-to-arg.
float_converter converters[TYPE_TABLE_SIZE] = {};

[[noreturn]] void raise_not_related(cell word, type_id type) {
    cell t = datatype::value_of(type);
    raise::throw_error(err::script_not_related, &word, &t);
}

[[noreturn]] void raise_bad_to_arg(type_id target, const cell* value) {
    cell t = datatype::value_of(target);
    raise::throw_error(err::script_bad_to_arg, &t, value);
}

// Makes the cell a value of the type holding the double; flags kept.
cell* store_typed(cell* c, type_id type, double value) {
    // Clearing w1 keeps the payload of the cell's former type from lingering beside the new
    // double.
    cell::set_type(c, type);
    c->w1 = 0;
    store(c, value);
    return c;
}

// The number of an integer!, char! or float-like cell.
double number_of(const cell* c) {
    // Integers and chars keep their number in w2 as a signed 32-bit value, so 0xFFFFFFFF reads as
    // -1.0. Any other cell is read as double bits, so callers must have checked the type first.
    if (c->is(TYPE_INTEGER) || c->is(TYPE_CHAR)) return static_cast<double>(static_cast<int32_t>(c->w2));
    return get(c);
}

// --- Text -----------------------------------------------------------------------------

// printf's "%.Pg" in the C locale, whatever the process locale is.
int format_general(char* out, int size, double value, int precision) {
    // One byte is held back for the terminator. At 16 digits the longest text is 23 characters
    // (sign, digit, point, 15 digits, "e-308"), so the 48 bytes that to_text passes are enough.
    std::to_chars_result r = std::to_chars(out, out + size - 1, value, std::chars_format::general, precision);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - out);
}

struct text_scan {
    bool has_point = false;
    int exponent_at = -1;        // index of the "e", or -1
};

text_scan scan_text(const char* text, int length) {
    text_scan s;
    for (int i = 0; i < length; ++i) {
        if (text[i] == '.') s.has_point = true;
        if (text[i] == 'e' && s.exponent_at < 0) s.exponent_at = i;
    }
    return s;
}

// The first formatting of a kind, and the shorter one tried when the first ends in a
// binary rounding artefact ("...01" or "...99").
int format_kind(char* out, int size, double value, int kind, bool retry) {
    if (retry) {
        bool single = kind == TEXT_SINGLE || kind == TEXT_SECONDS || kind == TEXT_SINGLE_BARE;
        return format_general(out, size, value, single ? 5 : 14);
    }
    // Sixteen significant digits hide the usual noise of binary sums: 0.1 + 0.2, which is
    // 0.30000000000000004, comes out as 0.3.
    switch (kind) {
        case TEXT_SINGLE: case TEXT_SINGLE_PERCENT: case TEXT_SINGLE_BARE:
            return format_general(out, size, value, 7);
        case TEXT_PERCENT: return format_general(out, size, value, 13);
        case TEXT_SECONDS: return number_text::format_float_to(out, value, 6, false);
        default: return format_general(out, size, value, 16);
    }
}

// The two characters that decide the retry, or null when the text is too short for one.
const char* retry_candidate(const char* text, int length, const text_scan& s) {
    // With an exponent the last two mantissa digits stand just before the "e". An index above 16
    // means the mantissa fills its 16 digits plus the point; shorter mantissas show no artefact.
    if (s.exponent_at >= 0) return s.exponent_at > 16 ? text + s.exponent_at - 2 : nullptr;
    if (length <= 16) return nullptr;
    const char* digits = text[0] == '-' ? text + 1 : text;
    // A full 16-digit text is 17 characters with its point, such as 7.999999999999999. A leading
    // "0" is not a significant digit, so such text must be one character longer to qualify.
    return (digits[0] != '0' || length > 17) ? text + length - 2 : nullptr;
}

// --- Arithmetic -----------------------------------------------------------------------

// Compound right operands (pair!, point2D!, point3D!): number op compound is computed as
// compound op number by the compound's core, which is only right for the commutative ops.
cell* hand_to_compound(int op, type_id compound) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    integer::math_core core = integer::math_core_of(compound);
    if (!core) raise::invalid_type(compound);
    if (left->is(TYPE_TIME)) raise::invalid_type(compound);
    // Swapping the operands of these three would change the answer, so they are refused before
    // anything is moved.
    if (op == integer::OP_SUBTRACT || op == integer::OP_DIVIDE || op == integer::OP_REMAINDER) {
        raise_not_related(integer::op_word(op), compound);
    }
    // The core takes its left operand from argument 0 and its right one from argument 1, so
    // exchanging the cells turns 2 + 3x4 into 3x4 + 2.
    std::swap(*left, *right);
    return core(op);
}

// A float against a money!, through the money module's comparator of a number with money.
int compare_with_money(double value, cell* other, int op) {
    integer::foreign_comparator comparator = integer::comparator_of(TYPE_MONEY);
    // The same answer compare_number gives for a type it cannot compare with.
    if (!comparator) return -2;
    if (std::isnan(value)) return nan_answer(op, true, false);
    double magnitude = std::fabs(value);
    // Money holds 17 integer and 5 fraction digits. A float beyond them lies beyond every
    // amount on its side of zero; one nearer zero than the smallest amount lies between
    // zero and every non-zero amount. Neither is equal to any amount.
    if (magnitude >= 1e17) return value > 0 ? 1 : -1;
    // The amount is set against zero first. A nonzero answer already gives the order; 0 means the
    // amount is zero, and the float's sign decides. So 0.000001 is above a zero amount but below
    // 0.00001.
    if (magnitude > 0 && magnitude < 1e-5) {
        cell zero{TYPE_FLOAT, 0, 0, 0};
        int answer = comparator(&zero, other, COMPARE_SORT);
        if (answer != 0) return answer;
        return value > 0 ? 1 : -1;
    }
    // The comparator sees a plain float!, whichever float-like type the value came from.
    cell number{TYPE_FLOAT, 0, 0, 0};
    store(&number, value);
    return comparator(&number, other, op);
}

// --- Actions --------------------------------------------------------------------------

cell* make(cell* /*value*/, cell* spec, type_id type) {
    // The result takes the target's type (float!, percent!, or a child's).
    double result;
    switch (spec->type()) {
        case TYPE_INTEGER: case TYPE_CHAR: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
            result = number_of(spec);
            break;
        case TYPE_BINARY: {
            // Up to eight bytes from the index are read as a big-endian bit pattern, so
            // 3FF0000000000000 gives 1.0. Fewer bytes fill the low end of the pattern, and none at
            // all gives 0.0. The index is clamped because it may lie outside the current length.
            memory::series_buffer* b = memory::buffer_of(spec->w2);
            int64_t length = b->length();
            int64_t index = static_cast<int32_t>(spec->w1);
            if (index < 0) index = 0;
            if (index > length) index = length;
            int64_t n = length - index < 8 ? length - index : 8;
            uint64_t bits = 0;
            for (int64_t i = 0; i < n; ++i) bits = (bits << 8) | static_cast<uint8_t>(b->head[index + i]);
            result = std::bit_cast<double>(bits);
            break;
        }
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: {
            // The two values left from the index are a mantissa and a power of ten: [1.5 3] gives
            // 1500.0, and [2 3.9] gives 2000.0 because the exponent loses its fraction.
            if (block::rest_length(spec) != 2) raise_bad_to_arg(type, spec);
            // Read both elements before raising: the error machinery allocates.
            cell elements[2] = {*block::get_cell(spec, spec->w1), *block::get_cell(spec, spec->w1 + 1)};
            for (const cell& e : elements) {
                if (!e.is(TYPE_INTEGER) && !e.is(TYPE_FLOAT)) raise_bad_to_arg(type, &e);
            }
            // The exponent is truncated in the double domain: no integer conversion, so any
            // float exponent is safe (pow gives 0 or an infinity far out).
            result = number_of(&elements[0]) * std::pow(10.0, std::trunc(number_of(&elements[1])));
            break;
        }
        default: {
            if (type_classes::is(spec->type(), type_classes::ANY_STRING)) {
                if (type == TYPE_PERCENT) {
                    // Percent text needs the lexer's percent token ("50%").
                    cell* loaded = string::push_scanned_value(spec);
                    if (!(loaded->is(TYPE_INTEGER) || loaded->is(TYPE_FLOAT) || loaded->is(TYPE_PERCENT))) {
                        raise_bad_to_arg(type, spec);
                    }
                    // The number is taken unscaled: "50%" gives 0.5, while text that scans as the
                    // integer 50 gives 50.0, which forms as 5000%. It is read before its stack
                    // slot is dropped.
                    result = number_of(loaded);
                    stack::drop_slots(1);
                    break;
                }
                memory::series_buffer* b = memory::buffer_of(spec->w2);
                int64_t length = b->length();
                // The index counts characters, not bytes, so it is clamped against the length
                // first and multiplied by the unit size only for the address.
                int64_t index = static_cast<int32_t>(spec->w1);
                if (index < 0) index = 0;
                if (index > length) index = length;
                int unit = static_cast<int>(b->unit());
                int error = 0;
                result = lexer::parse_float_digits(b->head + index * unit, length - index, unit, &error);
                if (error != lexer::SCAN_OK) raise_bad_to_arg(type, spec);
                break;
            }
            // Reached by types that are neither numeric, binary, block-like nor text; their own
            // module must have registered a converter.
            float_converter convert = converters[spec->type()];
            if (!convert) raise_bad_to_arg(type, spec);
            result = convert(spec);
            break;
        }
    }
    // The result is held in a local double until here, so writing the slot cannot disturb the
    // reading of spec.
    cell* slot = stack::result_slot();
    *slot = cell{type, 0, 0, 0};
    store(slot, result);
    return slot;
}

// With seed, both halves of the double are folded into one 32-bit seed and unset is returned.
// Otherwise the draw replaces the limit in the value's own cell, which keeps its type, so a
// percent! limit gives a percent!.
cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    if (seed) {
        random::seed(value->w2 ^ value->w3);
        return &unset::value;
    }
    store(value, random_up_to(get(value), secure));
    return value;
}

// Returns what is left of the budget. The text is appended whole even when it is longer, so the
// answer may be negative.
int append_text(cell* output, const char* text, int budget) {
    int length = static_cast<int>(std::strlen(text));
    string::append_c_string(output, text);
    return budget - length;
}

// Uses the rounded 16-digit text, so distinct values may form alike; mold goes through another
// formatter.
int form(cell* value, cell* output, cell* /*part*/, int budget) {
    return append_text(output, to_text(get(value), TEXT_FLOAT), budget);
}

int mold(cell* value, cell* output, bool /*only*/, bool /*all*/, bool /*flat*/, cell* /*part*/, int budget,
         int /*indent*/) {
    // The text does not pass through to_text, so the cut to zero near 0 and the retry with fewer
    // digits do not touch molded floats.
    char text[number_text::FORMAT_BUFFER_SIZE];
    number_text::format_float_to(text, get(value), 0, true);
    return append_text(output, text, budget);
}

// The cell holds the fraction, so 0.5 is scaled to 50.0 and written as "50%".
int percent_form(cell* value, cell* output, cell* /*part*/, int budget) {
    return append_text(output, to_text(get(value) * 100.0, TEXT_PERCENT), budget);
}

namespace {

// The percent text of a value that reads back as that very value: its shortest digits with
// the point moved two places right (the reader moves it back exactly).
void exact_percent_text(char* out, double value) {
    // Moving the decimal exponent avoids a floating multiplication, which could round: 0.07 *
    // 100.0 is 7.000000000000001, while the digit 7 shifted by two places is exactly 7.
    number_text::decimal_digits d;
    number_text::generate_digits(value, 0, d);
    d.k += 2;
    const int length = number_text::format_digits(out, d, false);
    out[length] = '%';
    out[length + 1] = '\0';
}

}  // namespace

int percent_mold(cell* value, cell* output, bool /*only*/, bool all, bool /*flat*/, cell* part, int budget,
                 int /*indent*/) {
    const double v = get(value);
    // The construction form must load back as the same value: where the 13 digits of the
    // plain text lose some, the shortest text that keeps them all is written.
    if (all && std::isfinite(v) && v != 0.0) {
        // The plain text is parsed back without its "%" and with the point moved two places left.
        // It may lie in to_text's shared buffer, so it is used up before percent_form calls
        // to_text again.
        const char* plain = to_text(v * 100.0, TEXT_PERCENT);
        const size_t length = std::strlen(plain);
        int failed = 0;
        const double back = number_text::parse_float(plain, plain + length - 1, -2, &failed);
        // One third gives 33.33333333333%, which reads back as 0.3333333333333 and differs, so the
        // longer text is written. One half gives 50%, which reads back exactly and falls through
        // to the plain form.
        if (failed || back != v) {
            char text[number_text::FORMAT_BUFFER_SIZE];
            exact_percent_text(text, v);
            return append_text(output, text, budget);
        }
    }
    return percent_form(value, output, part, budget);
}

int compare(cell* value, cell* other, int op) { return compare_number(value->type(), get(value), other, op); }

// Clears the sign bit in the high half of the double, which also turns -0.0 into 0.0 and needs no
// case for NaN.
cell* absolute() {
    cell* value = stack::argument(0);
    value->w3 &= 0x7FFFFFFF;
    return value;
}

cell* negate(cell* value) {
    // Subtracting from 0.0 instead of flipping the sign makes the negation of zero 0.0, not -0.0.
    store(value, 0.0 - get(value));
    return value;
}

// The fraction is dropped first, so 2.7 counts as even and -3.5 as odd. Values that do not fit 32
// bits once truncated raise a math overflow, NaN included.
int even_q(cell* value) { return (truncate_checked(get(value)) & 1) == 0 ? 1 : 0; }
int odd_q(cell* value) { return (truncate_checked(get(value)) & 1) != 0 ? 1 : 0; }

// These five take nothing from their callers: math_core finds both operands in stack arguments 0
// and 1 and leaves the result in argument 0.
cell* add() { return math_core(integer::OP_ADD); }
cell* subtract() { return math_core(integer::OP_SUBTRACT); }
cell* multiply() { return math_core(integer::OP_MULTIPLY); }
cell* divide() { return math_core(integer::OP_DIVIDE); }
cell* remainder() { return math_core(integer::OP_REMAINDER); }

}  // namespace

// A comparison answers as a sign, so each ordering gets the sign that makes it false: 1 (greater)
// for < and <=, -1 (lesser) for > and >=. The equality tests get 1, which means different.
int unordered_answer(int op) {
    switch (op) {
        case COMPARE_LESSER: case COMPARE_LESSER_OR_EQUAL: return 1;
        case COMPARE_GREATER: case COMPARE_GREATER_OR_EQUAL: return -1;
        case COMPARE_SORT: case COMPARE_SORT_CASE: return 0;
        default: return 1;
    }
}

// A sort needs a consistent order even with NaN present, so NaN ranks above every number and level
// with another NaN: NaN against 5.0 gives 1, 5.0 against NaN gives -1.
int nan_answer(int op, bool value_is_nan, bool other_is_nan) {
    if (op == COMPARE_SORT || op == COMPARE_SORT_CASE) return int(value_is_nan) - int(other_is_nan);
    return unordered_answer(op);
}

void init_type() {
    pretty_flag = 1;
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_RANDOM>(&random_value);
    // make and to share one function; it ignores the prototype value and builds from the spec and
    // target type alone.
    list.set<ACTION_TO>(&make);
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
    type_registry::register_type(TYPE_FLOAT, TYPE_NONE_ID, "float!", list);
}

cell* set_result(double value) { return init_cell(stack::result_slot(), value); }

// Replaces the whole cell, flags included, where store_typed keeps the flags.
cell* init_cell(cell* c, double value) {
    *c = cell{TYPE_FLOAT, 0, 0, 0};
    store(c, value);
    return c;
}

cell* push(double value) { return init_cell(stack::push_slot(), value); }

// Takes the double as its two 32-bit halves, so no bit is changed on the way: 1.0 is low 0 and
// high 0x3FF00000.
cell* push_halves(uint32_t low, uint32_t high) {
    cell* c = stack::push_slot();
    *c = cell{TYPE_FLOAT, 0, low, high};
    return c;
}

cell* append_to_block(cell* block, uint32_t low, uint32_t high) {
    cell* c = block::alloc_tail_cell(block);
    *c = cell{TYPE_FLOAT, 0, low, high};
    return c;
}

bool is_nan(double value) {
    // NaN has all exponent bits set and a nonzero mantissa; with a zero mantissa the same exponent
    // is an infinity.
    uint64_t bits = std::bit_cast<uint64_t>(value);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

// NaN is the one value that differs from itself.
bool is_nan32(float value) { return value != value; }

bool is_not_finite(double value) { return !std::isfinite(value); }

// Division by zero raises nothing here: 1.0 / 0.0 gives an infinity and 0.0 / 0.0 gives NaN. A
// remainder takes the sign of the left operand, so -7.5 and 2.0 give -1.5.
double do_math(double left, double right, int op) {
    switch (op) {
        case integer::OP_ADD: return left + right;
        case integer::OP_SUBTRACT: return left - right;
        case integer::OP_MULTIPLY: return left * right;
        case integer::OP_DIVIDE: return left / right;
        case integer::OP_REMAINDER:
            if (std::isnan(right)) return std::numeric_limits<double>::quiet_NaN();
            if (std::isinf(right)) return std::isfinite(left) ? left : std::numeric_limits<double>::quiet_NaN();
            return std::fmod(left, right);
        default: {
            cell where = stack::current_function_word();
            cell type = datatype::value_of(TYPE_FLOAT);
            raise::throw_error(err::script_invalid_type, &where, &type);
        }
    }
}

// Picks the core by the right operand's type. Tuple, money and vector cores get the operands as
// they stand, the point-like types go through the swap in hand_to_compound, and plain numbers are
// worked out here as doubles.
cell* math_core(int op) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    switch (right->type()) {
        case TYPE_TUPLE:
        case TYPE_MONEY:
        case TYPE_VECTOR: {
            integer::math_core core = integer::math_core_of(right->type());
            if (!core) raise::invalid_type(right->type());
            return core(op);
        }
        case TYPE_PAIR:
        case TYPE_POINT2D:
        case TYPE_POINT3D:
            return hand_to_compound(op, right->type());
        case TYPE_INTEGER: case TYPE_CHAR: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME:
            break;
        default:
            raise::invalid_type(right->type());
    }
    type_id left_type = left->type();
    if (right->is(TYPE_CHAR) && (left_type == TYPE_TIME || left_type == TYPE_PERCENT)) raise::invalid_type(TYPE_CHAR);
    // The left operand sets the result's type, except that an integer! becomes float! and a time!
    // on the right makes the result time!. So 50% + 1 stays a percentage, 150%.
    if (left_type == TYPE_INTEGER) left_type = TYPE_FLOAT;
    double result = do_math(number_of(left), number_of(right), op);
    type_id result_type = right->is(TYPE_TIME) ? TYPE_TIME : left_type;
    store_typed(left, result_type, result);
    return left;
}

cell* power() {
    cell* base = stack::argument(0);
    cell* exponent = stack::argument(1);
    // A percent! exponent is refused too. The result replaces the base in argument 0 and keeps the
    // cell's type.
    if (!exponent->is(TYPE_INTEGER) && !exponent->is(TYPE_FLOAT)) {
        cell word = integer::named_word("power");
        cell type = datatype::value_of(exponent->type());
        cell argument = raise::parameter_word(1);
        raise::throw_error(err::script_expect_arg, &word, &type, &argument);
    }
    store(base, std::pow(get(base), number_of(exponent)));
    return base;
}

// Counts how many steps of the scale fit in the value, makes that count whole by the chosen mode,
// and scales back. The result overwrites the value's cell. With no mode set, halves move away from
// zero.
cell* round(cell* value, cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    if (scale && scale->is(TYPE_MONEY)) raise_not_related(integer::named_word("round"), TYPE_MONEY);
    const bool is_percent = value->is(TYPE_PERCENT);
    double s;
    if (!scale) {
        // Without a scale a percentage rounds to a whole percent, which is 0.01 in the stored
        // fraction.
        s = is_percent ? 0.01 : 1.0;
    } else {
        switch (scale->type()) {
            case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: break;
            default: raise::invalid_type(scale->type());
        }
        s = std::fabs(number_of(scale));
        if (is_percent) s /= 100.0;
    }
    const double x = get(value);
    double result = x;
    // A scale of 0, or one below the value's precision, leaves the number as it is.
    if (s != 0.0 && !(std::fabs(x) * 0x1p-53 > s)) {
        // The guard above leaves large values alone: 1e20 * 2^-53 is about 11102, more than a
        // scale of 1, so neighbouring doubles there are already further apart than one step.
        int e = 0;
        bool scaled = false;
        double step = s;
        double v;
        // Small scales work through the reciprocal, both here and on the way back, since 0.1 has
        // no exact double but 10 does. For 0.27 to 0.1, v is 2.7, c is 3, and 3 / 10 gives 0.3,
        // where 3 * 0.1 would give 0.30000000000000004.
        if (s >= 1.0) {
            v = x / s;
        } else {
            // frexp splits s into m * 2^e with m from 0.5 up to 1. An e below -1021 means s is
            // under 2^-1022, the smallest normal double.
            double m = std::frexp(s, &e);
            double xs = x;
            if (e < -1021) {
                // 1 / s would overflow: work on x / 2^e against the mantissa instead.
                xs = std::ldexp(x, -e);
                step = m;
                scaled = true;
            }
            v = xs * (1.0 / step);
        }
        // Comparing with the midpoint avoids adding 0.5 to the value, an addition that can itself
        // round: 0.49999999999999994 + 0.5 gives 1.0. Here that value is below 0.5 and goes to 0.
        const double a = std::fabs(v);
        const double midpoint = std::floor(a) + 0.5;
        // Gives a rounded magnitude the sign of v. Subtracting from 0.0 makes -0.4 round to 0.0
        // rather than -0.0.
        auto with_sign = [v](double c) { return v < 0 ? 0.0 - c : c; };
        double c;
        // The order of the tests ranks the modes: down, floor and ceiling apply to any fraction,
        // the half modes only to an exact midpoint. For -2.5, down gives -2, floor -3, even -2,
        // half_down -2, half_ceiling -2 and no mode -3.
        if (down) c = with_sign(std::floor(a));
        else if (floor) c = std::floor(v);
        else if (ceiling) c = std::ceil(v);
        else if (a > midpoint) c = with_sign(std::ceil(a));
        else if (a < midpoint) c = with_sign(std::floor(a));
        else if (even) c = with_sign(std::fmod(a, 2.0) >= 1.0 ? std::ceil(a) : std::floor(a));
        else if (half_down) c = with_sign(std::floor(a));
        else if (half_ceiling) c = std::ceil(v);
        else c = with_sign(std::ceil(a));
        // Rounding up near the largest double can pass the end of the range, which is raised as an
        // overflow instead of returned as infinity.
        if (s >= 1.0) {
            result = c * s;
            if (std::isinf(result)) raise::throw_error(err::math_overflow);
        } else {
            result = c / (1.0 / step);
            if (scaled) result = std::ldexp(result, e);
        }
    }
    if (scale && scale->is(TYPE_INTEGER)) {
        // An integer scale asks for an integer!, which must hold the result.
        if (std::isnan(result) || result > 2147483647.0 || result < -2147483648.0) raise::type_limit(TYPE_INTEGER);
        // 7.5 rounded to the integer scale 2 is 3.75 steps, so 4 steps, and comes back as the
        // integer 8.
        return integer::make_in(value, static_cast<int32_t>(result));
    }
    // The scale's type wins over the value's own.
    return store_typed(value, scale ? scale->type() : value->type(), result);
}

// Returns a literal or the one static buffer that the next call overwrites, so the text must be
// used or copied before then.
const char* to_text(double value, int kind) {
    static char buffer[64];
    if (std::isnan(value)) return number_text::TEXT_NAN;
    if (std::isinf(value)) return value > 0 ? number_text::TEXT_INFINITY : number_text::TEXT_MINUS_INFINITY;
    // The comparison is on the value as passed in, which for percent kinds is already multiplied
    // by 100.
    if (pretty_flag && std::fabs(value) < DOUBLE_EPSILON) {
        if (kind == TEXT_SINGLE_PERCENT || kind == TEXT_PERCENT) return "0%";
        return kind == TEXT_SINGLE_BARE ? "0" : "0.0";
    }
    char text[48];
    int length = format_kind(text, sizeof text, value, kind, false);
    text_scan s = scan_text(text, length);
    if (pretty_flag) {
        // 7.999999999999999 ends in "99", so it is formatted again at 14 digits, becomes "8" and
        // leaves here as "8.0". The rescan is needed because the new text may have lost its point
        // or its exponent.
        const char* candidate = retry_candidate(text, length, s);
        if (candidate && ((candidate[0] == '0' && candidate[1] == '1') || (candidate[0] == '9' && candidate[1] == '9'))) {
            length = format_kind(text, sizeof text, value, kind, true);
            s = scan_text(text, length);
        }
    }
    // The mantissa, then the exponent as "e", an optional "-" and its digits without
    // leading zeros.
    char* out = buffer;
    int mantissa_end = s.exponent_at >= 0 ? s.exponent_at : length;
    std::memcpy(out, text, static_cast<size_t>(mantissa_end));
    out += mantissa_end;
    // Marks the text as a float: "1" becomes "1.0" and "1e+20" becomes "1.0e20". The percent,
    // seconds and bare kinds go without it.
    bool add_point = !s.has_point && kind != TEXT_SECONDS && kind != TEXT_SINGLE_BARE &&
                     kind != TEXT_SINGLE_PERCENT && kind != TEXT_PERCENT;
    if (add_point) {
        *out++ = '.';
        *out++ = '0';
    }
    if (s.exponent_at >= 0) {
        *out++ = 'e';
        // Drops a "+" and leading zeros but keeps the last digit, so "1e-07" ends up as "1.0e-7".
        const char* p = text + s.exponent_at + 1;
        if (*p == '-') *out++ = '-';
        if (*p == '-' || *p == '+') ++p;
        while (*p == '0' && p[1] != '\0') ++p;
        while (*p != '\0') *out++ = *p++;
    }
    if (kind == TEXT_SINGLE_PERCENT || kind == TEXT_PERCENT) *out++ = '%';
    *out = '\0';
    return buffer;
}

// Equal means identical, less than 2^-52 apart, or at most ten representable doubles apart. The
// fixed distance serves values near zero, so 1e-17 equals 2e-17; the step count serves larger
// ones. The relation is not transitive, so it cannot serve as a sort order.
bool almost_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    if (a == b) return true;
    if (std::fabs(a - b) < DOUBLE_EPSILON) return true;
    // Doubles mapped onto one unsigned order: negatives by two's complement negation of
    // their pattern, positives with bit 63 set.
    auto ordered = [](double d) {
        // Both zeros map to the same number, and neighbouring doubles differ by one across the
        // whole range, so a plain subtraction counts the steps between two values.
        uint64_t bits = std::bit_cast<uint64_t>(d);
        return (bits >> 63) ? (~bits + 1) : (bits | (uint64_t(1) << 63));
    };
    uint64_t ua = ordered(a);
    uint64_t ub = ordered(b);
    uint32_t high_a = static_cast<uint32_t>(ua >> 32);
    uint32_t high_b = static_cast<uint32_t>(ub >> 32);
    // A difference of one is let through because close neighbours may straddle a carry out of the
    // low half.
    uint32_t high_distance = high_a > high_b ? high_a - high_b : high_b - high_a;
    if (high_distance > 1) return false;
    uint64_t distance = ua > ub ? ua - ub : ub - ua;
    // Above 1.0 a step is 2^-52, so 1.0 and 1.000000000000002 are nine steps apart and count as
    // equal.
    return distance <= 10;
}

bool almost_equal32(float a, float b) {
    if (a != a || b != b) return false;
    if (a == b) return true;
    uint32_t pa = std::bit_cast<uint32_t>(a);
    uint32_t pb = std::bit_cast<uint32_t>(b);
    uint32_t magnitude_a = pa & 0x7FFFFFFF;
    uint32_t magnitude_b = pb & 0x7FFFFFFF;
    // 0x7F7FFFFF is the largest finite single, so this branch covers it and the infinities. With
    // the same sign they match anything within 0x100000 patterns, which makes the largest single
    // equal to infinity.
    if (magnitude_a >= 0x7F7FFFFF || magnitude_b >= 0x7F7FFFFF) {
        uint32_t distance = magnitude_a > magnitude_b ? magnitude_a - magnitude_b : magnitude_b - magnitude_a;
        return (pa >> 31) == (pb >> 31) && distance < 0x100000;
    }
    if (magnitude_a == 0 && magnitude_b == 0) return true;
    // Negative patterns mapped below the positives: 0x80000000 - p.
    auto ordered = [](uint32_t p) -> int64_t {
        // The smallest negative, 0x80000001, maps to -1 and the smallest positive to 1, so they
        // are two steps apart. Sixty-four bits keep the later subtraction from overflowing.
        return (p >> 31) ? int64_t(0x80000000u) - int64_t(p) : int64_t(p);
    };
    int64_t distance = ordered(pa) - ordered(pb);
    if (distance < 0) distance = -distance;
    return distance <= 10;
}

int compare_number(type_id type, double value, cell* other, int op) {
    // These three operations demand the same type, so 1.0 and 100% differ here even though their
    // stored numbers match.
    if ((op == COMPARE_STRICT_EQUAL || op == COMPARE_SAME || op == COMPARE_FIND) && type != other->type()) return 1;
    double o;
    switch (other->type()) {
        case TYPE_INTEGER: o = static_cast<double>(static_cast<int32_t>(other->w2)); break;
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: o = get(other); break;
        case TYPE_MONEY: return compare_with_money(value, other, op);
        default:
            return -2;
    }
    // Only plain equality is tolerant; ordering is exact. So 0.1 + 0.2 is both equal to 0.3 and
    // greater than it. COMPARE_SAME goes by bits: 0.0 and -0.0 differ, while a NaN is the same as
    // its own copy.
    switch (op) {
        case COMPARE_EQUAL: case COMPARE_NOT_EQUAL: return almost_equal(value, o) ? 0 : 1;
        case COMPARE_STRICT_EQUAL: return value == o ? 0 : 1;
        case COMPARE_SAME: return std::bit_cast<uint64_t>(value) == std::bit_cast<uint64_t>(o) ? 0 : 1;
        default:
            if (std::isnan(value) || std::isnan(o)) return nan_answer(op, std::isnan(value), std::isnan(o));
            return (value > o) - (value < o);
    }
}

// The limit scales the draw, so a negative limit gives results on the negative side.
double random_up_to(double limit, bool secure) {
    if (!secure) return static_cast<double>(random::next()) / 2147483647.0 * limit;
    // One draw alone could reach only multiples of limit / 2^31. r2 picks such a multiple and r1,
    // scaled down to a fraction, fills the gap above it. A limit of 0 divides by an infinity and
    // gives 0.
    double r1 = static_cast<double>(random::next_secure());
    double r2 = static_cast<double>(random::next_secure());
    return (r1 / 2147483647.0 + r2) / (2147483648.0 / limit);
}

// For values from zero up, halves go upward: 2.5 gives 3 and 2.4 gives 2.
int32_t to_int_rounded(double value) { return truncate_checked(value + JUST_BELOW_HALF); }

int32_t truncate_checked(double value) {
    // The bounds are those of the truncated value, so 2147483647.9 and -2147483648.9 still pass.
    // The test must come before the cast, because converting a double that does not fit is
    // undefined in C++.
    if (std::isnan(value) || value >= 2147483648.0 || value <= -2147483649.0) raise::throw_error(err::math_overflow);
    return static_cast<int32_t>(value);
}

// A later registration for the same type replaces the earlier one. The type must be below
// TYPE_TABLE_SIZE, as the index is not checked.
void register_converter(type_id type, float_converter converter) { converters[type] = converter; }

float to_single(double value) {
    // Finite values beyond the single range are settled by hand, since C++ leaves the cast of an
    // unrepresentable value undefined. NaN and the infinities go straight to the cast.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
        // Halfway between the largest single and 2^128 and beyond rounds to infinity.
        constexpr double overflow_threshold = 0x1.ffffffp+127;
        float magnitude = std::fabs(value) >= overflow_threshold ? INFINITY : FLT_MAX;
        return value < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

}  // namespace zor::float_

namespace zor::percent {

void init_type() {
    type_registry::action_list list(TYPE_FLOAT);
    // Everything but the text comes from float!; the slots float! leaves empty stay empty.
    for (int a = 1; a <= ACTION_COUNT; ++a) {
        // The range test relies on the action ids from ACTION_COMPARE to ACTION_ODD_Q being
        // consecutive; a new action numbered between them would be inherited too.
        bool inherited = a == ACTION_MAKE || a == ACTION_RANDOM || a == ACTION_TO ||
                         (a >= ACTION_COMPARE && a <= ACTION_ODD_Q);
        if (!inherited) list.unsupported(static_cast<action>(a));
    }
    // Set after the loop, so its marking of actions as unsupported cannot undo them.
    list.set<ACTION_FORM>(&float_::percent_form);
    list.set<ACTION_MOLD>(&float_::percent_mold);
    type_registry::register_type(TYPE_PERCENT, TYPE_FLOAT, "percent!", list);
}

// The value is the fraction, not the percentage: 0.5 makes 50%.
cell* set_cell(cell* c, double value) {
    *c = cell{TYPE_PERCENT, 0, 0, 0};
    float_::store(c, value);
    return c;
}

cell* push(double value) { return set_cell(stack::push_slot(), value); }

// Takes the fraction's bit pattern in halves, so 50% is low 0 and high 0x3FE00000.
cell* make_in_block(cell* block, uint32_t low, uint32_t high) {
    cell* c = block::alloc_tail_cell(block);
    *c = cell{TYPE_PERCENT, 0, low, high};
    return c;
}

cell* make_in_block(cell* block, double value) { return set_cell(block::alloc_tail_cell(block), value); }

}  // namespace zor::percent
