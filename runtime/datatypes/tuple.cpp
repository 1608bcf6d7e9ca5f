// tuple!: builders, the byte-wise clamping arithmetic, conversions, text, comparison,
// the byte accessors and reverse.
#include "runtime/datatypes/tuple.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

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
#include "runtime/memory/memory.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"
#include "runtime/binding/word-table.h"
#include "runtime/value/type-classes.h"

namespace zor::tuple {

namespace {

// The error carries the target datatype first and the refused value second, and control never
// comes back, so the checks that call this need no return after it.
[[noreturn]] void raise_bad_to_arg(const cell* spec) {
    cell t = datatype::value_of(TYPE_TUPLE);
    raise::throw_error(err::script_bad_to_arg, &t, spec);
}

// The number goes into a 32-bit integer! cell. Both callers start from 32-bit indexes, so the
// narrowing loses nothing.
[[noreturn]] void raise_out_of_range(int64_t number) {
    cell n{TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(number)), 0};
    raise::throw_error(err::script_out_of_range, &n);
}

// script/invalid-refine-arg naming the refinement (none before the word table exists).
[[noreturn]] void raise_invalid_refine_arg(const predefined_cell& refinement, const cell* argument) {
    cell* name = refinement.root_index >= 0 ? stack::push_copy(refinement.get()) : nullptr;
    raise::throw_error(err::script_invalid_refine_arg, name, argument);
}

// The byte of an arithmetic result: already clamped to 0..255 in the domain it was
// computed in, so that no out-of-range value is ever converted.
uint8_t clamp_int(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }
// The NaN test must come first: std::clamp hands a NaN back unchanged, and converting that to a
// byte is undefined. Infinities clamp to 0 or 255, and a fraction is cut, so 254.9 gives 254.
uint8_t clamp_double(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<uint8_t>(std::trunc(std::clamp(value, 0.0, 255.0)));
}

// Copies the bytes through a zero-filled buffer, so payload bytes past the length are always 0
// after a write. Only the type and length bits of the header change; the other bits stay as they
// were. A length below MIN_LENGTH is raised to it, and that many bytes are then read from the
// caller's array, so a caller that passes a short length must have zeroed the rest.
void write_bytes(cell* c, int length, const uint8_t bytes[MAX_LENGTH]) {
    uint8_t padded[MAX_LENGTH] = {};
    length = std::clamp(length, MIN_LENGTH, MAX_LENGTH);
    std::memcpy(padded, bytes, static_cast<size_t>(length));
    c->header = (c->header & ~(LENGTH_MASK | HEADER_TYPE_MASK)) | TYPE_TUPLE |
                (static_cast<uint32_t>(length) << LENGTH_SHIFT);
    std::memcpy(&c->w1, padded + 0, 4);
    std::memcpy(&c->w2, padded + 4, 4);
    std::memcpy(&c->w3, padded + 8, 4);
}

// Answers -1 for a character that is no hex digit; callers must test for it before combining
// digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// --- Conversions -----------------------------------------------------------------------------

// One byte per value of a block: integer!, char! or float! (truncated), each 0..255.
cell* from_block(const cell* spec, cell* result) {
    int64_t count = block::rest_length(spec);
    if (count > MAX_LENGTH) raise_bad_to_arg(spec);
    int64_t index = static_cast<int32_t>(spec->w1);
    if (index < 0) index = 0;
    // Zero-filled because make_at copies at least MIN_LENGTH bytes: a block with fewer values,
    // even an empty one, yields a tuple padded with zeros.
    uint8_t bytes[MAX_LENGTH] = {};
    for (int64_t i = 0; i < count; ++i) {
        const cell element = *block::get_cell(spec, index + i);
        switch (element.type()) {
            case TYPE_INTEGER:
            case TYPE_CHAR: {
                int32_t v = static_cast<int32_t>(element.w2);
                if (v < 0 || v > 255) raise_bad_to_arg(spec);
                bytes[i] = static_cast<uint8_t>(v);
                break;
            }
            case TYPE_FLOAT: {
                // Checked before truncation: 255.9 truncates to 255, -0.5 to 0.
                double d = float_::get(&element);
                // Written as a negated range so that NaN, for which both comparisons are false, is
                // refused too. The limits themselves, -1.0 and 256.0, are refused.
                if (!(d > -1.0 && d < 256.0)) raise_bad_to_arg(spec);
                bytes[i] = static_cast<uint8_t>(std::trunc(d));
                break;
            }
            default:
                raise_bad_to_arg(spec);
        }
    }
    return make_at(result, static_cast<int>(count), bytes);
}

// Text is loaded as one value by the lexer; only a tuple! is accepted.
cell* from_text(const cell* spec, cell* result) {
    cell* loaded = string::push_scanned_value(spec);
    if (!loaded->is(TYPE_TUPLE)) raise_bad_to_arg(spec);
    *result = *loaded;
    // The loaded value lives in a pushed slot, so it is copied into the result before the slot is
    // given up.
    stack::drop_slots(1);
    return result;
}

// Serves both make and to. A tuple! spec is returned as it is, without using the result slot; each
// other accepted type is converted into that slot. Numbers fall to the default case and are
// refused, since they are not in the string class.
cell* to(cell* /*value*/, cell* spec, type_id /*type*/) {
    cell* result = stack::result_slot();
    switch (spec->type()) {
        case TYPE_TUPLE: return spec;
        case TYPE_BLOCK:
        case TYPE_PAREN:
        case TYPE_HASH: return from_block(spec, result);
        case TYPE_ISSUE: return from_issue(spec, result);
        case TYPE_BINARY: return from_binary(spec, result);
        default:
            if (!type_classes::is(spec->type(), type_classes::ANY_STRING)) raise_bad_to_arg(spec);
            return from_text(spec, result);
    }
}

// --- Actions ---------------------------------------------------------------------------------

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    if (seed) {
        // Bytes past the length are 0, so the seed depends only on the tuple's visible bytes, and
        // 1.2.3 seeds the same as 1.2.3.0.
        random::seed(value->w1 ^ value->w2 ^ value->w3);
        return &unset::value;
    }
    uint8_t bytes[MAX_LENGTH];
    read_bytes(value, bytes);
    int length = length_of(value);
    // The bound is one more than the byte so that the byte's own value can be drawn, and the 1
    // taken off shifts the draw to start at 0. The sum is an int, so a byte of 255 gives 256 and
    // does not wrap.
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(random::pick_int(bytes[i] + 1, secure) - 1);
    write_bytes(value, length, bytes);
    return value;
}

int form(cell* value, cell* output, cell* /*part*/, int budget) {
    // The bytes are read first: appending may move the block that holds the value.
    uint8_t bytes[MAX_LENGTH];
    read_bytes(value, bytes);
    int length = length_of(value);
    // Each byte takes at most three digits and a dot, so four characters per byte are enough. No
    // terminator is stored because the length is passed along with the text.
    char text[4 * MAX_LENGTH];
    int n = 0;
    for (int i = 0; i < length; ++i) {
        if (i > 0) text[n++] = '.';
        const char* digits = integer::to_decimal_text(bytes[i]);
        size_t size = std::strlen(digits);
        std::memcpy(text + n, digits, size);
        n += static_cast<int>(size);
    }
    string::append_bytes(output, text, n);
    return budget - n;
}

int mold(cell* value, cell* output, bool /*only*/, bool /*all*/, bool /*flat*/, cell* part, int budget,
         int /*indent*/) {
    return form(value, output, part, budget);
}

// Byte by byte up to the longer length, a missing byte counting as 0; the same answer for
// every comparison code, so 1.2.3 = 1.2.3.0.
int compare(cell* value, cell* other, int /*op*/) {
    // -2 lies outside the three ordering answers and marks a value that is not a tuple! at all.
    if (!other->is(TYPE_TUPLE)) return -2;
    uint8_t a[MAX_LENGTH];
    uint8_t b[MAX_LENGTH];
    read_bytes(value, a);
    read_bytes(other, b);
    int length = std::max(length_of(value), length_of(other));
    for (int i = 0; i < length; ++i) {
        int x = i < length_of(value) ? a[i] : 0;
        int y = i < length_of(other) ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

cell* complement(cell* value) {
    uint8_t bytes[MAX_LENGTH];
    read_bytes(value, bytes);
    int length = length_of(value);
    // The operator works on an int, and the cast keeps its low eight bits: 255.0.10 becomes
    // 0.255.245. The bytes past the length are left alone and stay 0.
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    write_bytes(value, length, bytes);
    return value;
}

int length_q(cell* value) { return length_of(value); }

// Shared by pick and path reads; the index counts from 1. When the caller has the index as a cell,
// the error shows that very cell, otherwise one is built from the number.
cell* push_byte(const cell* tuple, int64_t index, const cell* index_cell) {
    if (index < 1 || index > length_of(tuple)) {
        if (index_cell) raise::throw_error(err::script_out_of_range, index_cell);
        raise_out_of_range(index);
    }
    uint8_t bytes[MAX_LENGTH];
    read_bytes(tuple, bytes);
    return integer::push(bytes[index - 1]);
}

cell* pick(cell* value, int index, cell* index_cell) { return push_byte(value, index, index_cell); }

cell* eval_path(cell* parent, cell* element, cell* value, cell* /*path*/, cell* /*grandparent*/,
                cell* /*previous*/, int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/,
                bool /*in_place*/) {
    if (!element->is(TYPE_INTEGER)) raise::invalid_type(element->type());
    int32_t index = static_cast<int32_t>(element->w2);
    if (!value) return push_byte(parent, index, element);
    if (!value->is(TYPE_INTEGER) && !value->is(TYPE_NONE)) raise::invalid_type(value->type());
    // Changes the parent cell in place and checks the index itself. The path expression then
    // answers the assigned value, not the tuple.
    set_byte(parent, index, value);
    return value;
}

// reverse/part/skip: the first `count` bytes, one by one or as groups of `size` bytes that
// keep their inner order.
cell* reverse(cell* value, cell* part, cell* skip) {
    const int length = length_of(value);
    int64_t count = length;
    if (part) {
        if (!part->is(TYPE_INTEGER)) raise_invalid_refine_arg(refinements::part, part);
        count = static_cast<int32_t>(part->w2);
        // A count of 0 is accepted and moves nothing. A count above the length is also accepted
        // and is cut only after the skip checks, which therefore judge the count as it was asked
        // for.
        if (count < 0) raise::throw_error(err::script_out_of_range, part);
    }
    int64_t size = 1;
    if (skip) {
        if (!skip->is(TYPE_INTEGER)) raise_invalid_refine_arg(refinements::skip, skip);
        size = static_cast<int32_t>(skip->w2);
        // A single group covering the whole count has nothing to swap with. This comes before the
        // range check, so a part of 0 with a skip of 0 returns the tuple unchanged instead of
        // raising.
        if (size == count) return value;
        // Must precede the modulo below, which would otherwise divide by zero.
        if (size < 1) raise::throw_error(err::script_out_of_range, skip);
        if (count < size || count % size != 0) raise_invalid_refine_arg(refinements::skip, skip);
    }
    count = std::min<int64_t>(count, length);
    uint8_t bytes[MAX_LENGTH];
    read_bytes(value, bytes);
    // Only whole groups move: a count cut to the length may leave a partial group, which
    // stays where it is.
    const int64_t groups = count / size;
    uint8_t reversed[MAX_LENGTH];
    // Starting from a full copy keeps every byte outside the moved groups. For 1.2.3.4.5 with part
    // 6 and skip 2, the count is cut to 5, two groups move, and the result is 3.4.1.2.5.
    std::memcpy(reversed, bytes, sizeof bytes);
    for (int64_t g = 0; g < groups; ++g) {
        std::memcpy(reversed + g * size, bytes + (groups - 1 - g) * size, static_cast<size_t>(size));
    }
    write_bytes(value, length, reversed);
    return value;
}

// These eight wrappers only fix the operation code; do_math takes both operands from the argument
// stack.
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
    list.set<ACTION_MAKE>(&to);
    list.set<ACTION_RANDOM>(&random_value);
    list.set<ACTION_TO>(&to);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_EVAL_PATH>(&eval_path);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_ADD>(&add);
    list.set<ACTION_DIVIDE>(&divide);
    list.set<ACTION_MULTIPLY>(&multiply);
    list.set<ACTION_REMAINDER>(&remainder);
    list.set<ACTION_SUBTRACT>(&subtract);
    list.set<ACTION_AND_T>(&and_t);
    list.set<ACTION_COMPLEMENT>(&complement);
    list.set<ACTION_OR_T>(&or_t);
    list.set<ACTION_XOR_T>(&xor_t);
    list.set<ACTION_LENGTH_Q>(&length_q);
    list.set<ACTION_PICK>(&pick);
    list.set<ACTION_REVERSE>(&reverse);
    type_registry::register_type(TYPE_TUPLE, TYPE_NONE_ID, "tuple!", list);
    // Registering the core lets arithmetic that begins in another type, such as a number on the
    // left, hand its operands to do_math.
    integer::register_math_core(TYPE_TUPLE, &do_math);
}

// Copies all three payload words whatever the length, in the same memory order that write_bytes
// uses. Callers limit themselves to length_of.
void read_bytes(const cell* c, uint8_t bytes[MAX_LENGTH]) {
    std::memcpy(bytes + 0, &c->w1, 4);
    std::memcpy(bytes + 4, &c->w2, 4);
    std::memcpy(bytes + 8, &c->w3, 4);
}

int test_zero(const cell* c) {
    uint8_t bytes[MAX_LENGTH];
    read_bytes(c, bytes);
    int length = length_of(c);
    for (int i = 0; i < length; ++i) {
        if (bytes[i] != 0) return 0;
    }
    return 1;
}

cell* make_at(cell* destination, int length, const uint8_t bytes[MAX_LENGTH]) {
    // The whole header is reset first because write_bytes keeps the bits it does not own, and a
    // reused cell would otherwise pass its old flags on to the new tuple.
    destination->header = TYPE_TUPLE;
    write_bytes(destination, length, bytes);
    return destination;
}

// Bytes in the words beyond the given length are dropped and stored as 0.
cell* push(int length, uint32_t word1, uint32_t word2, uint32_t word3) {
    uint8_t bytes[MAX_LENGTH];
    std::memcpy(bytes + 0, &word1, 4);
    std::memcpy(bytes + 4, &word2, 4);
    std::memcpy(bytes + 8, &word3, 4);
    return make_at(stack::push_slot(), length, bytes);
}

cell* push_from_ints(int count, const int32_t* values) {
    uint8_t bytes[MAX_LENGTH] = {};
    count = std::clamp(count, 0, MAX_LENGTH);
    // Keeps the low eight bits and does not clamp, unlike the arithmetic: 300 becomes 44 and -1
    // becomes 255.
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(values[i] & 0xFF);
    return make_at(stack::push_slot(), count, bytes);
}

cell* from_binary(const cell* binary, cell* result) {
    memory::series_buffer* buffer = memory::buffer_of(binary->w2);
    int64_t length = buffer->length();
    int64_t index = std::clamp<int64_t>(static_cast<int32_t>(binary->w1), 0, length);
    // Bytes beyond MAX_LENGTH are ignored, whereas a block that is too long is refused. A binary
    // at its tail gives a count of 0 and so a tuple of zeros.
    int64_t count = std::min<int64_t>(length - index, MAX_LENGTH);
    uint8_t bytes[MAX_LENGTH] = {};
    std::memcpy(bytes, buffer->head + index, static_cast<size_t>(count));
    return make_at(result, static_cast<int>(count), bytes);
}

cell* from_issue(const cell* issue, cell* result) {
    std::string_view name = symbol::name_of(static_cast<int32_t>(issue->w2));
    uint8_t bytes[MAX_LENGTH] = {};
    int length;
    if (name.size() == 3) {
        for (int i = 0; i < 3; ++i) {
            int d = hex_digit(name[i]);
            if (d < 0) raise::throw_error(err::script_invalid_data, issue);
            // Multiplying by 17 doubles the hex digit, so F gives 255 and 8 gives 136, the same as
            // FF and 88. The name F80 becomes 255.136.0.
            bytes[i] = static_cast<uint8_t>(d * 17);
        }
        length = 3;
    } else if (name.size() == 6 || name.size() == 8) {
        // Two digits make one byte, so six digits give three bytes and eight give four: FF8000
        // becomes 255.128.0.
        length = static_cast<int>(name.size() / 2);
        for (int i = 0; i < length; ++i) {
            int high = hex_digit(name[2 * i]);
            int low = hex_digit(name[2 * i + 1]);
            if (high < 0 || low < 0) raise::throw_error(err::script_invalid_data, issue);
            bytes[i] = static_cast<uint8_t>(high * 16 + low);
        }
    } else {
        raise::throw_error(err::script_invalid_data, issue);
    }
    return make_at(result, length, bytes);
}

// Writes one byte or, for none!, cuts the tuple just before the index. The index must lie within
// the current length, so an assignment can never lengthen a tuple.
void set_byte(cell* tuple, int32_t index, const cell* value) {
    const int length = length_of(tuple);
    if (index < 1 || index > length) raise_out_of_range(index);
    uint8_t bytes[MAX_LENGTH];
    read_bytes(tuple, bytes);
    if (value->is(TYPE_INTEGER)) {
        // Out-of-range numbers are clamped, not refused: 300 stores 255 and -5 stores 0.
        bytes[index - 1] = clamp_int(static_cast<int32_t>(value->w2));
        write_bytes(tuple, length, bytes);
    } else if (value->is(TYPE_NONE)) {
        // Clearing from the index on matters when fewer than MIN_LENGTH bytes remain: the length
        // then stays at MIN_LENGTH and the old bytes would show again. With more left, 1.2.3.4.5
        // cut at index 5 is 1.2.3.4.
        for (int i = index - 1; i < MAX_LENGTH; ++i) bytes[i] = 0;
        write_bytes(tuple, std::max(MIN_LENGTH, index - 1), bytes);
    } else {
        raise::invalid_type(value->type());
    }
}

// Applies the operation byte by byte and writes the result over argument 0, which it returns. At
// least one of the two arguments must be a tuple!, because after the swap below the left one is
// read as a tuple without another check.
cell* do_math(int op) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    if (!left->is(TYPE_TUPLE)) {
        // A number first, as the float core hands it over: only the operations that give
        // the same result in either order are meaningful.
        if (op == integer::OP_SUBTRACT || op == integer::OP_DIVIDE || op == integer::OP_REMAINDER) {
            const cell name = integer::op_word(op);
            cell* word = stack::push_copy(&name);
            cell t = datatype::value_of(left->type());
            raise::throw_error(err::script_not_related, word, &t);
        }
        // Swaps the cell contents, not the pointers, so the result still lands in argument 0.
        std::swap(*left, *right);
    }
    uint8_t bytes[MAX_LENGTH];
    read_bytes(left, bytes);
    const int own_length = length_of(left);
    int length = own_length;
    switch (right->type()) {
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            const double f = float_::get(right);
            // Each byte is computed as a double and only then clamped and cut: 100.200.50 times
            // 1.5 gives 150.255.75.
            for (int i = 0; i < length; ++i) bytes[i] = clamp_double(float_::do_math(bytes[i], f, op));
            break;
        }
        case TYPE_INTEGER:
        case TYPE_TUPLE: {
            const bool byte_mode = right->is(TYPE_TUPLE);
            uint8_t other[MAX_LENGTH] = {};
            int other_length = 0;
            const int32_t v = static_cast<int32_t>(right->w2);
            if (byte_mode) {
                read_bytes(right, other);
                other_length = length_of(right);
                length = std::max(length, other_length);
            }
            for (int i = 0; i < length; ++i) {
                const int32_t a = i < own_length ? bytes[i] : 0;
                const int32_t c = byte_mode ? (i < other_length ? other[i] : 0) : v;
                // Made afresh for each byte, so a float! left by one byte cannot decide the next
                // one.
                cell scratch{TYPE_INTEGER, 0, 0, 0};
                int32_t r = integer::arithmetic(a, c, op, op == integer::OP_DIVIDE ? nullptr : &scratch);
                // A float! here replaces the integer answer, and only its sign matters: a positive
                // value saturates to 255, anything else gives 0. Division passes no scratch cell,
                // so it always takes the integer branch.
                if (scratch.is(TYPE_FLOAT)) {
                    bytes[i] = float_::get(&scratch) > 0 ? 255 : 0;
                } else {
                    bytes[i] = clamp_int(r);
                }
            }
            break;
        }
        default:
            raise::invalid_type(right->type());
    }
    // Runs only after every byte is computed, so an error raised on the way leaves the tuple's
    // bytes unmodified.
    write_bytes(left, length, bytes);
    return left;
}

}  // namespace zor::tuple
