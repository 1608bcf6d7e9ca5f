// string! actions as their action entries call them: make and to, compare, path access,
// find and select over text, bytes and vector elements, the writers, swap, take, trim,
// sort (with its comparators, including user comparators that misbehave) and the set
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/text/case-fold.h"
#include "runtime/value/action-signatures.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/string-search.h"
#include "runtime/datatypes/word.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/binding/symbol.h"
#include "runtime/text/unicode.h"
#include "tests/unit/block_notation.h"
#include "runtime/value/upcalls.h"

namespace zor {
namespace {

using testing::code_of;
using testing::raised_code;
using memory::series_buffer;

// The value can never be a real position, since those count from 0. It is also what
// string::find_units answers when there is no match, so the shared scan test compares its results
// with this constant directly.
constexpr int NONE = -1;  // an expected position meaning none

// Turns an expected or observed text into bytes, so that a failed comparison prints readable
// characters. Four bytes hold the longest UTF-8 encoding of one code point, and the count returned
// by the encoder decides how many of them are appended.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        uint8_t bytes[4];
        int n = unicode::encode_utf8_char(static_cast<uint32_t>(c), bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    return out;
}

// A new text value of the code points in a new stack slot, at the narrowest unit width
// that holds them by the positional rule, with its index and type set.
cell* push_text(std::u32string_view text, int64_t index = 0, type_id type = TYPE_STRING) {
    // Starting at 1 gives empty text a one-byte unit.
    uint32_t unit = 1;
    for (char32_t c : text) unit = std::max<uint32_t>(unit, c <= 0xFF ? 1 : c <= 0xFFFF ? 2 : 4);
    // One unit more than the text needs is asked for, so an empty text still requests room for one
    // unit.
    cell* s = string::make_in_cell(stack::push_slot(), int64_t(text.size()) + 1, unit);
    for (size_t i = 0; i < text.size(); ++i) {
        // The buffer is looked up through the node on every turn rather than kept in a pointer,
        // because a poke can give the series another buffer, as the widening tests below rely on.
        string::poke_codepoint_at_index(memory::buffer_of(s->w2), int64_t(i), static_cast<uint32_t>(text[i]));
    }
    // The index is stored unchecked, which the tests need: a three-character text with index 7 is
    // how they make a stale index, one beyond the tail.
    s->w1 = static_cast<uint32_t>(index);
    cell::set_type(s, type);
    return s;
}

// Builds a binary! from raw bytes by hand. A plain literal passed as the argument becomes a
// std::string that ends at its first zero byte, so data containing zeros needs a string built with
// an explicit length.
cell* push_binary(const std::string& bytes, int64_t index = 0) {
    cell* b = stack::push_slot();
    cell::init_unset(b);
    // The slot already stands on the stack and got a defined value on the line above, so it does
    // not hold leftovers while the allocation runs. The extra byte keeps the request above zero
    // for an empty binary.
    node_ref node = memory::alloc_bytes(int64_t(bytes.size()) + 1);
    series_buffer* buffer = memory::buffer_of(node);
    std::memcpy(buffer->head, bytes.data(), bytes.size());
    // Copying raw bytes does not move the tail, and the tail is what gives the series its length,
    // so it is set by hand after the copy.
    buffer->tail = buffer->head + bytes.size();
    *b = cell{TYPE_BINARY, static_cast<uint32_t>(index), node, 0};
    return b;
}

// A vector! of the element type (integer!, char! or float!) and width holding the values.
cell* push_vector(type_id element, uint32_t width, const std::vector<double>& values) {
    // Values arrive as doubles for every element type, since a double holds each int32 exactly.
    // For integer! and char! the width must be at most 4, because the bytes are copied out of a
    // 32-bit integer; a float! of any width but 8 is stored as a 4-byte float.
    cell* v = stack::push_slot();
    cell::init_unset(v);
    node_ref node = memory::alloc_series(int64_t(values.size()) + 1, width, 0);
    series_buffer* b = memory::buffer_of(node);
    for (size_t i = 0; i < values.size(); ++i) {
        std::byte* at = b->head + i * width;
        if (element == TYPE_FLOAT) {
            if (width == 8) {
                std::memcpy(at, &values[i], 8);
            } else {
                float f = static_cast<float>(values[i]);
                std::memcpy(at, &f, 4);
            }
        } else {
            // Only the lowest width bytes are copied, which on a little-endian machine is the
            // two's complement value at that width. With width 1, -7 is stored as F9; with width
            // 2, -300 is stored as D4 FE. Reading it back correctly needs sign extension, which
            // the narrow vector cases check.
            auto n = static_cast<int32_t>(values[i]);
            std::memcpy(at, &n, width);
        }
    }
    // The tail is counted in bytes, so the number of values is multiplied by the width. The cell
    // built next carries the element type in its last word; the buffer itself knows only the
    // width.
    b->tail = b->head + values.size() * width;
    *v = cell{TYPE_VECTOR, 0, node, element};
    return v;
}

// A bitset! of the characters.
cell* push_bitset(std::u32string_view members) {
    uint32_t highest = 0;
    for (char32_t c : members) highest = std::max<uint32_t>(highest, c);
    cell* b = stack::push_slot();
    cell::init_unset(b);
    // Room up to and including the byte of the highest member: for U"abc" the highest is 99, and
    // 99 / 8 + 1 gives 13 bytes, numbered 0 to 12. With no members, highest stays 0 and one clear
    // byte is allocated.
    int64_t bytes = highest / 8 + 1;
    node_ref node = memory::alloc_bytes(bytes);
    series_buffer* buffer = memory::buffer_of(node);
    // The bits are set below by or-ing into what is there, so the bytes must be zero first;
    // otherwise leftover bits would count as members.
    std::memset(buffer->head, 0, size_t(bytes));
    // Bits count from the top of each byte. The letter a is 97, which is byte 12 and bit 1, so it
    // sets 0x40; b sets 0x20 and c sets 0x10, and byte 12 of U"abc" ends as 0x70.
    for (char32_t c : members) buffer->head[c / 8] |= std::byte(0x80 >> (c % 8));
    buffer->tail = buffer->head + bytes;
    *b = cell{TYPE_BITSET, 0, node, 0};
    return b;
}

cell* push_int(int32_t v) { return integer::make_in(stack::push_slot(), v); }
cell* push_char(uint32_t c) { return char_::push(c); }
// The word is copied into a stack slot, so it can be passed like the other test values.
cell* push_word(const char* name) { return stack::push_copy(word::make_global_from_name(name)); }

// The characters of a text value from its head.
std::u32string codes_from_head(const cell* s) {
    // The cell's own index is ignored on purpose: checks made with this also see the characters
    // before the index, and so notice an action that touches them. The unit comes from the buffer,
    // so a text that was widened meanwhile still reads correctly.
    series_buffer* b = memory::buffer_of(s->w2);
    std::u32string out;
    for (const std::byte* p = b->head; p < b->tail; p += b->unit()) out.push_back(unicode::read_unit(p, b->unit()));
    return out;
}
std::string from_head(const cell* s) { return utf8(codes_from_head(s)); }
uint32_t unit_of(const cell* s) { return memory::buffer_of(s->w2)->unit(); }

using maker = std::function<cell*()>;
// Answers a function that builds the value, not the value itself. The case tables are filled
// before their loops run and each turn of most loops resets the stack, so a cell built inside a
// table would be gone by the time its case is reached. The text is captured by copy for the same
// reason.
maker text(std::u32string t, int64_t index = 0, type_id type = TYPE_STRING) {
    return [t, index, type] { return push_text(t, index, type); };
}
maker character(uint32_t c) {
    return [c] { return push_char(c); };
}
maker integer_value(int32_t v) {
    return [v] { return push_int(v); };
}

class StringActions : public testing::collected_fixture {};

// --- make and to ------------------------------------------------------------------------------------

TEST_F(StringActions, MakeAndTo) {
    // Each row names the action, the type asked for and a maker of the source value. The expected
    // text is UTF-8 and is looked at only where no error is expected, so refused rows leave it
    // empty.
    const struct {
        const char* why;
        action a;
        type_id target;
        maker spec;
        std::string expected;
        // Holds -1 where the call must succeed, which is what raised_code answers when nothing is
        // raised.
        int error;
    } cases[] = {
        {"make of a size is empty", ACTION_MAKE, TYPE_STRING, integer_value(10), "", -1},
        {"make of a float size", ACTION_MAKE, TYPE_FILE, [] { return stack::push_copy(float_::push(3.7)); }, "", -1},
        {"make of a negative size", ACTION_MAKE, TYPE_STRING, integer_value(-1), "", code_of(err::script_out_of_range)},
        {"make of a string converts", ACTION_MAKE, TYPE_STRING, text(U"abc"), "abc", -1},
        {"none is refused", ACTION_TO, TYPE_STRING, [] { return stack::push_copy(&none::value); }, "",
         code_of(err::script_bad_to_arg)},
        {"make of none too", ACTION_MAKE, TYPE_STRING, [] { return stack::push_copy(&none::value); }, "",
         code_of(err::script_bad_to_arg)},
        {"a block's values appended", ACTION_TO, TYPE_STRING,
         [] {
             // Covers how nesting changes spacing: the top-level values run together as 12, x,
             // then yz and the euro sign, while the values of the inner block keep a space between
             // them, so the block gives 12x1 2yz followed by the euro sign.
             cell* b = testing::build("12 x [1 2]");
             block::append_copy(b, push_text(U"yz"));
             block::append_copy(b, push_char(0x20AC));
             return b;
         },
         "12x1 2yz\u20AC", -1},
        {"a string from its index", ACTION_TO, TYPE_STRING, text(U"abc", 1), "bc", -1},
        {"a tag loses its type, not its text", ACTION_TO, TYPE_STRING, text(U"b", 0, TYPE_TAG), "b", -1},
        {"a string to file!", ACTION_TO, TYPE_FILE, text(U"a/b"), "a/b", -1},
        {"UTF-8 bytes", ACTION_TO, TYPE_STRING, [] { return push_binary("x\xC3\xA9\xE2\x82\xAC"); },
         "x\u00E9\u20AC", -1},
        {"bytes from the binary's index", ACTION_TO, TYPE_STRING, [] { return push_binary("xyz", 2); }, "z", -1},
        {"broken UTF-8", ACTION_TO, TYPE_STRING, [] { return push_binary("a\xC3("); }, "",
         code_of(err::access_invalid_utf8)},
        {"an integer formed", ACTION_TO, TYPE_STRING, integer_value(-42), "-42", -1},
        {"a char formed", ACTION_TO, TYPE_STRING, character(0xE9), "\u00E9", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        // The slot is pushed outside the guarded call, so the result can be copied into it and is
        // still at hand after the lambda returns. It starts unset, and is read only when no error
        // was expected.
        cell* result = stack::push_slot();
        cell::init_unset(result);
        int error = raised_code([&] {
            cell* proto = datatype::push(c.target);
            cell* spec = c.spec();
            // The handler comes from the string! row of the table even when the target is another
            // text type, so the type to build reaches it only through its third argument. Both
            // make and to are called through the make signature, so the two must keep taking the
            // same arguments.
            auto h = reinterpret_cast<action_handler<ACTION_MAKE>>(type_registry::handler_of(TYPE_STRING, c.a));
            *result = *h(proto, spec, c.target);
        });
        EXPECT_EQ(error, c.error);
        if (c.error < 0) {
            EXPECT_EQ(result->type(), c.target);
            // The answer stands at the head of its own series whatever the index of the source:
            // "abc" at index 1 gives "bc" with index 0, not a view into the old text.
            EXPECT_EQ(result->w1, 0u);
            EXPECT_EQ(string::to_utf8(result), c.expected);
        }
    }
}

TEST_F(StringActions, ConversionsMakeNewSeries) {
    reset_stack();
    cell* source = push_text(U"abc");
    cell* proto = stack::push_slot();
    cell* copied = string::to(proto, source, TYPE_STRING);
    // The nodes are compared before the same proto slot is handed to the make below, so the check
    // does not depend on where a conversion puts its answer.
    EXPECT_NE(copied->w2, source->w2);
    cell* made = string::make(proto, push_int(100), TYPE_STRING);
    // The size of a buffer is in bytes. The unit is checked to be 1 on the next line, so at least
    // 100 bytes means room for at least 100 characters.
    EXPECT_GE(memory::buffer_of(made->w2)->size, 100);
    EXPECT_EQ(unit_of(made), 1u);
}

// A refinement is formed for string! and molded for the other text types.
TEST_F(StringActions, ToOfARefinement) {
    reset_stack();
    cell* refinement = stack::push_slot();
    *refinement = cell{TYPE_REFINEMENT, 0, static_cast<uint32_t>(symbol::make("only")), word::INDEX_UNRESOLVED};
    // The expected texts come from the form and mold actions themselves and not from literals, so
    // what is checked is that string::to agrees with them, however a refinement is spelled.
    cell* formed = string::push_empty();
    actions::dispatch_form(refinement, formed, nullptr, 0);
    cell* molded = string::push_empty();
    actions::dispatch_mold(refinement, molded, false, false, false, nullptr, 0, 0);
    cell* proto = stack::push_slot();
    // The same source and slot are used twice with only the target type changed, so the choice
    // between formed and molded text can depend on nothing else.
    EXPECT_EQ(string::to_utf8(string::to(proto, refinement, TYPE_STRING)), string::to_utf8(formed));
    EXPECT_EQ(string::to_utf8(string::to(proto, refinement, TYPE_FILE)), string::to_utf8(molded));
}

// --- compare ------------------------------------------------------------------------------------------

TEST_F(StringActions, Compare) {
    // Rows pair a text with another under a numbered comparison. Codes 0 and 1 fold case while 2
    // and 8 tell it apart: "abc" against "ABC" is 0 under code 0, but 1 under code 2 because a
    // (0x61) is above A (0x41). Unequal lengths under code 0 answer 1 even when the left text is
    // the shorter, while code 3 answers -1.
    const struct {
        std::u32string left;
        std::u32string right;
        type_id right_type;
        int op;
        // Apart from the sign of the comparison this can be -2, the answer for a pair that cannot
        // be compared that way.
        int expected;
    } cases[] = {
        {U"abc", U"ABC", TYPE_STRING, 0, 0},    {U"abc", U"ABC", TYPE_STRING, 2, 1},
        {U"abc", U"ABC", TYPE_STRING, 8, 1},    {U"abc", U"ABD", TYPE_STRING, 3, -1},
        {U"ab", U"abc", TYPE_STRING, 3, -1},    {U"ab", U"abc", TYPE_STRING, 0, 1},
        {U"abd", U"abc", TYPE_STRING, 5, 1},    {U"\u00E9", U"\u00C9", TYPE_STRING, 0, 0},
        // string! and file! with the same text: equal for = and <>, not comparable otherwise.
        {U"a/b", U"a/b", TYPE_FILE, 0, 0},      {U"a/b", U"a/c", TYPE_FILE, 1, -1},
        {U"a/b", U"a/b", TYPE_FILE, 2, -2},     {U"a/b", U"a/b", TYPE_FILE, 3, -2},
        {U"a/b", U"a/b", TYPE_FILE, 12, -2},
    };
    for (const auto& c : cases) {
        reset_stack();
        cell* left = push_text(c.left);
        cell* right = push_text(c.right, 0, c.right_type);
        EXPECT_EQ(actions::dispatch_compare(left, right, c.op), c.expected) << utf8(c.left) << " op " << c.op;
    }
    reset_stack();
    cell* left = push_text(U"1");
    cell* one = push_int(1);
    // An integer is not comparable with text, even for equality and even though its formed text
    // would be the same "1".
    EXPECT_EQ(string::compare(left, one, 0), -2);
    // Code 9 looks at identity and not at the characters: a value against itself is 0, while
    // another series holding the same "1" gives -1.
    EXPECT_EQ(string::compare(left, left, 9), 0);
    EXPECT_EQ(string::compare(left, push_text(U"1"), 9), -1);
}

// --- find and select --------------------------------------------------------------------------------

struct find_options {
    maker part;  // empty: no /part
    bool case_sensitive = false;
    bool same = false;
    // Because 0 stands for an absent refinement, call_find cannot pass a skip of 0; the test of
    // that refusal calls string::find itself.
    int skip = 0;  // 0: no /skip
    bool last = false;
    bool reverse = false;
    bool tail = false;
    bool match = false;
};

// Puts the options into the long argument list of string::find in one place. The flag after part,
// and the arguments for /any and /with, are fixed as off; the refusal test passes those two
// directly. Part and skip are pushed by separate statements, so the order of the stack slots is
// fixed.
cell* call_find(cell* series, cell* value, const find_options& o) {
    cell* part = o.part ? o.part() : nullptr;
    cell* skip = o.skip ? push_int(o.skip) : nullptr;
    return string::find(series, value, part, false, o.case_sensitive, o.same, false, nullptr, skip, o.last, o.reverse,
                        o.tail, o.match);
}

find_options part_of(int n) { return find_options{integer_value(n)}; }

TEST_F(StringActions, FindInText) {
    find_options case_sensitive;
    case_sensitive.case_sensitive = true;
    // For text, /same is expected to find what /case finds: BC in abcABC is at 4, not at the
    // folded match at 1.
    find_options same;
    same.same = true;
    find_options match;
    match.match = true;
    find_options match_tail = match;
    match_tail.tail = true;
    // With /tail the answer is the position after the match, not the match itself: bc found at 1
    // in abcabc gives 1 + 2 = 3.
    find_options tail;
    tail.tail = true;
    // The search for the last match still stops at the index: ab in abcabc from index 2 gives 3,
    // and would give none if 3 did not hold it, though there is another at 0.
    find_options last;
    last.last = true;
    // Searching back considers what lies before the index. In abcabc from index 4, bc is found at
    // 1, because the one at 4 does not lie before it; from the tail at 6 it is found at 4.
    find_options reverse;
    reverse.reverse = true;
    // Combined with /match, the b that stands just before index 2 in abc is not found; the case
    // pins that answer.
    find_options reverse_match = reverse;
    reverse_match.match = true;
    // A skip steps through positions counted from the index. With 2 the c of abcabc is met at
    // position 2; with 3 only positions 0 and 3 are tried, both of them a, so neither c is found.
    find_options skip2;
    skip2.skip = 2;
    find_options skip3;
    skip3.skip = 3;
    // The window of 4 from index 0 covers positions 0 to 3 of abcabc, so the last b within it is
    // at 1, although the text has another at 4.
    find_options last_part4 = part_of(4);
    last_part4.last = true;
    // Backwards, /part measures from the index towards the head. From 6, a part of 2 covers
    // positions 4 and 5 and misses the a at 3; the part of 3 below just reaches it.
    find_options reverse_part2 = part_of(2);
    reverse_part2.reverse = true;
    find_options reverse_part3 = part_of(3);
    reverse_part3.reverse = true;
    const struct {
        const char* why;
        std::u32string series;
        int64_t index;
        maker value;
        find_options options;
        // Positions count from the head of the series and not from the index the search began at:
        // bc in abcabc from index 2 is expected at 4, not at 2.
        int64_t expected;
    } cases[] = {
        {"a string", U"abcabc", 0, text(U"bc"), {}, 1},
        {"from the index", U"abcabc", 2, text(U"bc"), {}, 4},
        {"folded", U"abcABC", 0, text(U"BC"), {}, 1},
        {"with /case", U"abcABC", 0, text(U"BC"), case_sensitive, 4},
        {"with /same", U"abcABC", 0, text(U"BC"), same, 4},
        {"a char, folded", U"abcABC", 0, character('B'), {}, 1},
        {"a char with /case", U"abcABC", 0, character('B'), case_sensitive, 4},
        {"Latin-1 folded", U"\u00C9COLE", 0, text(U"\u00E9"), {}, 0},
        {"Latin-1 with /case", U"\u00C9COLE", 0, text(U"\u00E9"), case_sensitive, NONE},
        {"wide text", U"a\u20ACb\u20AC", 0, text(U"\u20ACb"), {}, 1},
        {"a narrow value in wide text", U"\u20ACab", 0, text(U"b"), {}, 2},
        {"an integer is formed", U"a12b", 0, integer_value(12), {}, 1},
        {"a block is formed with spaces", U"x1 2", 0, [] { return testing::build("1 2"); }, {}, 1},
        {"a block's values are not run together", U"x12", 0, [] { return testing::build("1 2"); }, {}, NONE},
        {"a word by its spelling", U"say hello", 0, [] { return push_word("hello"); }, {}, 4},
        {"a tag with its angle brackets", U"b<b>", 0, text(U"b", 0, TYPE_TAG), {}, 1},
        {"a file's text", U"x/a", 0, text(U"/A", 0, TYPE_FILE), {}, 1},
        {"a bitset", U"xyzb", 0, [] { return push_bitset(U"abc"); }, {}, 3},
        {"a bitset is not folded", U"XYZB", 0, [] { return push_bitset(U"abc"); }, {}, NONE},
        {"not there", U"abc", 0, text(U"abd"), {}, NONE},
        {"longer than the rest", U"abc", 1, text(U"bcd"), {}, NONE},
        {"an empty value matches at the index", U"abc", 1, text(U""), {}, 1},
        {"an empty series", U"", 0, text(U"a"), {}, NONE},
        {"at the tail", U"abc", 3, text(U"c"), {}, NONE},
        {"a stale index", U"abc", 7, text(U"c"), {}, NONE},
        {"/tail gives the position after", U"abcabc", 0, text(U"bc"), tail, 3},
        {"/tail after a char", U"abc", 0, character('b'), tail, 2},
        {"/match at the index", U"abc", 0, text(U"ab"), match, 0},
        {"/match tests the index only", U"abc", 0, text(U"bc"), match, NONE},
        {"/match /tail", U"abc", 0, text(U"ab"), match_tail, 2},
        {"/last", U"abcabc", 0, text(U"bc"), last, 4},
        {"/last stays after the index", U"abcabc", 2, text(U"ab"), last, 3},
        {"/reverse from the tail", U"abcabc", 6, text(U"bc"), reverse, 4},
        {"/reverse from the middle", U"abcabc", 4, text(U"bc"), reverse, 1},
        {"/reverse at the head", U"abc", 0, text(U"a"), reverse, NONE},
        {"/reverse with /match", U"abc", 2, text(U"b"), reverse_match, NONE},
        {"/part is exclusive", U"abcdef", 0, character('c'), part_of(2), NONE},
        {"/part reaching it", U"abcdef", 0, character('c'), part_of(3), 2},
        {"/part: the match must fit", U"abcdef", 0, text(U"cd"), part_of(3), NONE},
        {"/part: it fits", U"abcdef", 0, text(U"cd"), part_of(4), 2},
        {"/part counts from the index", U"abcdef", 2, text(U"e"), part_of(3), 4},
        {"/part 0", U"abc", 0, character('a'), part_of(0), NONE},
        {"/part below 0", U"abc", 0, character('a'), part_of(-2), NONE},
        {"/part capped at the tail", U"abc", 0, character('c'), part_of(99), 2},
        {"/last within /part", U"abcabc", 0, character('b'), last_part4, 1},
        {"/reverse within /part", U"abcabc", 6, character('a'), reverse_part2, NONE},
        {"/reverse within a wider /part", U"abcabc", 6, character('a'), reverse_part3, 3},
        {"/skip 2 looks at every other position", U"abcabc", 0, character('c'), skip2, 2},
        {"/skip 2 misses odd positions", U"ab", 0, character('b'), skip2, NONE},
        {"/skip 3", U"abcabc", 0, character('c'), skip3, NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(c.series, c.index);
        cell* value = c.value();
        cell* found = call_find(s, value, c.options);
        if (c.expected == NONE) {
            EXPECT_TRUE(found->is(TYPE_NONE));
        } else {
            // The type is asserted and not merely expected, because the node and index read next
            // mean something only in a text value.
            ASSERT_TRUE(found->is(TYPE_STRING));
            // The answer is a position in the searched series itself, not a copy, so it must share
            // the node.
            EXPECT_EQ(found->w2, s->w2);
            EXPECT_EQ(static_cast<int32_t>(found->w1), c.expected);
        }
    }
}

// Here /part is a position in the same series instead of a count. The copies made below share the
// node of s and differ only in their index, which is what makes them valid limits; a text with
// equal characters but another node is refused in FindRefusals.
TEST_F(StringActions, FindWithAPartPosition) {
    reset_stack();
    cell* s = push_text(U"abcdef");
    cell* at3 = stack::push_copy(s);
    at3->w1 = 3;
    cell* at2 = stack::push_copy(s);
    at2->w1 = 2;
    cell* c = push_char('c');
    // The limit is exclusive: c stands at 2, so a limit at 3 includes it, and the limit at 2 in
    // the next check leaves it out.
    EXPECT_EQ(string::find(s, c, at3, false, false, false, false, nullptr, nullptr, false, false, false, false)->w1, 2u);
    EXPECT_TRUE(string::find(s, c, at2, false, false, false, false, nullptr, nullptr, false, false, false, false)
                    ->is(TYPE_NONE));
    // Searching back, a position before the index bounds the search.
    cell* tail = stack::push_copy(s);
    tail->w1 = 6;
    cell* a = push_char('a');
    // From the tail back to position 3 there is only def, so a is not found; moving the limit to
    // the head, as below, brings position 0 into the range.
    EXPECT_TRUE(string::find(tail, a, at3, false, false, false, false, nullptr, nullptr, false, true, false, false)
                    ->is(TYPE_NONE));
    cell* at0 = stack::push_copy(s);
    at0->w1 = 0;
    EXPECT_EQ(string::find(tail, a, at0, false, false, false, false, nullptr, nullptr, false, true, false, false)->w1,
              0u);
}

// --- Comparison and search against the character rule -----------------------------------------------

// A text of the unit width given (its characters must fit it), in a new stack slot.
cell* push_text_of_unit(std::u32string_view text, uint32_t unit) {
    // Unlike push_text, the width is chosen by the caller, so plain ASCII can be stored in two or
    // four bytes. That makes it possible to test every pairing of widths with the same characters.
    cell* s = string::make_in_cell(stack::push_slot(), int64_t(text.size()) + 1, unit);
    for (size_t i = 0; i < text.size(); ++i) {
        string::poke_codepoint_at_index(memory::buffer_of(s->w2), int64_t(i), static_cast<uint32_t>(text[i]));
    }
    // A character too wide for the unit would have made a poke widen the series, and the test
    // would then run on another width than the one it names. This catches that.
    EXPECT_EQ(unit_of(s), unit);
    return s;
}

// Same limits as push_text uses. The comparison and search tests call it to leave out characters
// that would not fit the unit under test.
uint32_t width_for(uint32_t c) { return c <= 0xFF ? 1 : c <= 0xFFFF ? 2 : 4; }

// What a code point is set against: itself, its case partners and neighbours, and the
// code points whose folds meet those of ASCII and Latin-1 letters.
std::vector<uint32_t> partners_of(uint32_t c) {
    // The list may repeat values, which only repeats a check. Flipping bit 0x20 swaps the case of
    // ASCII letters, but also pairs characters that are not letters, such as @ (0x40) with the
    // backquote (0x60), which must not be taken for equal when folding.
    std::vector<uint32_t> out = {c,    case_fold::to_upper(c), case_fold::to_lower(c), c ^ 0x20u, c + 1, c - 1,
                                 0x49, 0x69, 0x53, 0x73, 0x4B, 0x6B, 0xB5, 0xDF, 0xFF, 0x130, 0x131, 0x178, 0x17F,
                                 0x39C, 0x3BC, 0x1E9E, 0x212A, 0x212B, 0x10400, 0x10428};
    // The subtraction wraps round at 0, where c - 1 becomes 0xFFFFFFFF, and c + 1 passes the last
    // code point at 0x10FFFF. Both results are dropped here.
    std::erase_if(out, [](uint32_t d) { return d > 0x10FFFF; });
    return out;
}

// The one definition of folding for the reference functions below: two characters are equal
// without case when their upper case forms are equal. Everything compared must pass through it on
// both sides.
uint32_t folded(uint32_t c, bool case_sensitive) { return case_sensitive ? c : case_fold::to_upper(c); }

// The comparison rule character by character.
int compare_by_characters(std::u32string_view a, std::u32string_view b, int op) {
    bool case_sensitive = op == COMPARE_STRICT_EQUAL || op == COMPARE_SORT_CASE;
    // Under the equality codes, texts of different length are just unequal and answer 1, whichever
    // is longer; "ab" against "abc" is 1. Ordering codes go on to the loop, where the same pair
    // ends as -1 by length. A non-empty text against an empty one is 1 either way.
    if (a.size() != b.size() && (is_contents_equality_code(op) || b.empty())) return 1;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        uint32_t x = folded(a[i], case_sensitive), y = folded(b[i], case_sensitive);
        // The first pair that differs after folding settles the order; the lengths matter only
        // when one text is a beginning of the other.
        if (x != y) return x > y ? 1 : -1;
    }
    return a.size() > b.size() ? 1 : a.size() == b.size() ? 0 : -1;
}

// The first position of the pattern by the character rule, or NONE.
int64_t find_by_characters(std::u32string_view text, std::u32string_view pattern, bool case_sensitive) {
    // Adding on the left avoids subtracting unsigned sizes, which would wrap to a huge number for
    // a pattern longer than the text. As written, such a pattern makes the loop end at once with
    // NONE, and an empty pattern matches at 0.
    for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < pattern.size() && folded(text[at + k], case_sensitive) == folded(pattern[k], case_sensitive)) ++k;
        if (k == pattern.size()) return int64_t(at);
    }
    return NONE;
}

TEST_F(StringActions, ComparisonAgreesWithTheCharacterRuleForEveryCodePoint) {
    // The character looked at comes after a run of ten equal ones (more than eight bytes)
    // or first (from index 10), with equal characters after it.
    const std::u32string before = U"abcdefghij", after = U"yz";
    struct pairing {
        // The unit widths in bytes of the two texts, so that both equal and mixed widths are
        // compared.
        uint32_t left, right;
        uint32_t highest, step;  // the left code points: 0..highest by step
    };
    // Steps above 1 sample ranges too large to walk fully against all partners in reasonable time.
    // Odd steps avoid visiting only even code points, which matters where upper and lower case
    // forms alternate.
    const pairing pairings[] = {{1, 1, 0xFF, 1},    {2, 2, 0xFFFF, 1},   {4, 4, 0x1FFFF, 3}, {4, 4, 0x10FFFF, 251},
                                {1, 2, 0xFF, 1},    {2, 1, 0x2FF, 1},    {2, 4, 0xFFFF, 5},  {4, 2, 0x1FFFF, 7},
                                {1, 4, 0xFF, 1},    {4, 1, 0x2FF, 1}};
    int64_t checked = 0;
    for (const pairing& p : pairings) {
        reset_stack();
        // The a in the middle is only a placeholder at position 10. Both series are built once for
        // each pairing, and that one character is poked over and over, which spares a new pair of
        // texts for every combination.
        std::u32string text = before + U'a' + after;
        cell* left = push_text_of_unit(text, p.left);
        cell* right = push_text_of_unit(text, p.right);
        for (uint32_t c = 0; c <= p.highest; c += p.step) {
            if (width_for(c) > p.left) continue;
            for (uint32_t d : partners_of(c)) {
                // Poking a character that does not fit would widen the right series and lose the
                // pairing under test. For c = 0xFF with a right unit of 1, the partner U+0178 is
                // passed over for this reason.
                if (width_for(d) > p.right) continue;
                string::poke_codepoint_at_index(memory::buffer_of(left->w2), 10, c);
                string::poke_codepoint_at_index(memory::buffer_of(right->w2), 10, d);
                // Plain copies of what the two pokes just stored, given to the reference rule; the
                // two representations must be changed together.
                std::u32string a = before + char32_t(c) + after, b = before + char32_t(d) + after;
                for (uint32_t index : {0u, 10u}) {
                    // Both sides move to the same index, since the comparison starts at the index
                    // of each cell. The reference texts are cut at the same place below.
                    left->w1 = right->w1 = index;
                    for (int op : {COMPARE_EQUAL, COMPARE_STRICT_EQUAL}) {
                        ASSERT_EQ(string::compare_contents(left, right, op, false),
                                  compare_by_characters(std::u32string_view(a).substr(index),
                                                        std::u32string_view(b).substr(index), op))
                            << std::hex << "U+" << c << " U+" << d << " units " << p.left << "/" << p.right
                            << " index " << index << " op " << op;
                        ++checked;
                    }
                }
            }
        }
    }
    // Guards against a test that passes because its loops did almost nothing, for instance after a
    // change to the width filters or to the table of pairings.
    EXPECT_GT(checked, 1000000);
}

// The code points the search tests put in text of each unit width: every byte; the first
// blocks of the two-unit range with the code points whose folds cross blocks; and a sample
// of the four-unit range, folding partners among them.
struct points_of_width {
    // The width the searched text is stored at, which can be more than its points need: the list
    // for two-byte units also holds everything below 0x100.
    uint32_t width;
    std::vector<uint32_t> points;
};
// Built on first use and then shared by the two search tests, so both cover the same characters.
const std::vector<points_of_width>& searched_points() {
    static const std::vector<points_of_width> table = [] {
        // Those of the listed points that lie below 0x600 come again from the loop that fills the
        // range; the others, from U+1E9E up, are in the table only because they are listed here.
        std::vector<uint32_t> narrow, wide = {0x130, 0x131, 0x178, 0x17F, 0x39C, 0x3BC,
                                              0x1E9E, 0x212A, 0x212B, 0xFB00, 0xFF21, 0xFF41};
        for (uint32_t c = 0; c < 256; ++c) narrow.push_back(c);
        for (uint32_t c = 0; c < 0x600; ++c) wide.push_back(c);
        return std::vector<points_of_width>{
            {1, narrow}, {2, wide}, {4, {0x41, 0x61, 0xB5, 0x17F, 0x212A, 0x10400, 0x10428, 0x1E900, 0x1E922, 0x10FFFF}}};
    }();
    return table;
}

TEST_F(StringActions, FindAgreesWithTheCharacterRule) {
    // Each code point, after a decoy of it that does not match, in a short text and a long
    // one (in single bytes the long one has the bytes that can begin a match sought), in
    // texts of each unit width, against patterns beginning with each of its partners.
    for (const auto& w : searched_points()) {
        for (int64_t fill : {20, 700}) {
            for (uint32_t b : w.points) {
                // Each code point starts from a clean stack, so the slots pushed for it do not
                // pile up over the whole table.
                reset_stack();
                std::u32string text(size_t(fill), U'x');
                // The code point followed by q is the decoy: a search that looks only at the first
                // character would stop at 3, but the pattern goes on with yz. The real place is at
                // position fill, where the code point is appended with yz after it.
                text[3] = char32_t(b);
                text[4] = U'q';
                text += char32_t(b);
                text += U"yz";
                cell* series = push_text_of_unit(text, w.width);
                // Four-byte units let any partner be poked into the first place without widening
                // the pattern, so the question mark is only a placeholder.
                cell* pattern = push_text_of_unit(U"?yz", 4);
                for (uint32_t d : partners_of(b)) {
                    string::poke_codepoint_at_index(memory::buffer_of(pattern->w2), 0, d);
                    std::u32string sought = std::u32string(1, char32_t(d)) + U"yz";
                    for (bool case_sensitive : {false, true}) {
                        find_options o;
                        o.case_sensitive = case_sensitive;
                        // Computed and not assumed to be the fill position: many partners do not
                        // equal the code point under the rule, and then the right answer is NONE.
                        int64_t expected = find_by_characters(text, sought, case_sensitive);
                        cell* found = call_find(series, pattern, o);
                        // The index of a none value has no meaning as a position, so none is
                        // turned into NONE before the two are compared.
                        ASSERT_EQ(found->is(TYPE_NONE) ? NONE : int64_t(static_cast<int32_t>(found->w1)), expected)
                            << std::hex << "U+" << b << " U+" << d << std::dec << " unit " << w.width << " fill "
                            << fill << " case " << case_sensitive;
                    }
                }
            }
        }
    }
    // A pattern longer than the shortcut's own copy of it, found and missed.
    reset_stack();
    std::u32string text(700, U'x'), tail_pattern;
    // Repeats the alphabet: 80 characters are three full rounds of 26 and then a and b. The filler
    // before it is all x, so the pattern can begin only at 700.
    for (int i = 0; i < 80; ++i) tail_pattern += char32_t(U'a' + i % 26);
    text += tail_pattern;
    cell* series = push_text_of_unit(text, 1);
    for (bool case_sensitive : {false, true}) {
        find_options o;
        o.case_sensitive = case_sensitive;
        cell* found = call_find(series, push_text(tail_pattern), o);
        ASSERT_TRUE(found->is(TYPE_STRING));
        EXPECT_EQ(static_cast<int32_t>(found->w1), 700);
        // One character more than the text has left. The text ends with the pattern at 780, so a
        // match at 700 would need 781 characters, although the first 80 of them agree.
        EXPECT_TRUE(call_find(series, push_text(tail_pattern + U"!"), o)->is(TYPE_NONE));
    }
}

// Units of one width, little-endian, for the shared scan to read in place.
std::vector<std::byte> units_of_width(std::u32string_view text, uint32_t width) {
    // Writes each character as its lowest width bytes, low byte first: U+20AC at width 2 gives AC
    // 20. A character too wide for the width would lose its upper bytes silently, so callers check
    // width_for first.
    std::vector<std::byte> out(text.size() * width);
    for (size_t i = 0; i < text.size(); ++i) {
        for (uint32_t k = 0; k < width; ++k) out[i * width + k] = std::byte((uint32_t(text[i]) >> (8 * k)) & 0xFF);
    }
    return out;
}

TEST_F(StringActions, TheSharedScanAgreesWithTheCharacterRuleForEveryPairingOfWidths) {
    // As find above, with the pattern in units of a width of its own (parse hands over its
    // rule's units as they are stored): each code point after decoys of it that do not
    // match, in a short text, in one longer than the stretch read unit by unit, and in
    // single bytes in one that memchr reads over several windows.
    for (const auto& w : searched_points()) {
        // The longest fill is used for one-byte text alone, where a byte search covers the
        // stretch; wider units stop at 700.
        const std::vector<size_t> fills = w.width == 1 ? std::vector<size_t>{20, 700, 10000}
                                                        : std::vector<size_t>{20, 700};
        for (size_t fill : fills) {
            for (uint32_t b : w.points) {
                std::u32string text(fill, U'x');
                for (size_t decoy : {size_t(3), size_t(600), size_t(6000)}) {
                    // A decoy is placed only where both of its characters lie inside the filler.
                    // The fill of 20 gets the one at 3, 700 also gets the one at 600, and 10000
                    // gets all three.
                    if (decoy + 1 < fill) text[decoy] = char32_t(b), text[decoy + 1] = U'q';
                }
                text += char32_t(b);
                text += U"yz";
                const std::vector<std::byte> text_units = units_of_width(text, w.width);
                // A unit_run only points at the bytes, so the vector it was made from has to stay
                // alive and unchanged for as long as the run is used.
                const string::unit_run in{text_units.data(), w.width, int64_t(text.size())};
                for (uint32_t pattern_width : {1u, 2u, 4u}) {
                    for (uint32_t d : partners_of(b)) {
                        // A partner too wide for the pattern's units would be cut by
                        // units_of_width and become another character.
                        if (width_for(d) > pattern_width) continue;
                        const std::u32string sought = std::u32string(1, char32_t(d)) + U"yz";
                        const std::vector<std::byte> sought_units = units_of_width(sought, pattern_width);
                        const string::unit_run pattern{sought_units.data(), pattern_width, 3};
                        for (bool case_sensitive : {false, true}) {
                            // The third argument is the last position where a match may begin, and
                            // it is included. The text is fill + 3 long, so length - 3 is exactly
                            // fill, where the real match stands.
                            const int64_t found = string::find_units(in, 0, in.length - 3, pattern, case_sensitive);
                            ASSERT_EQ(found, find_by_characters(text, sought, case_sensitive))
                                << std::hex << "U+" << b << " U+" << d << std::dec << " widths " << w.width << "/"
                                << pattern_width << " fill " << fill << " case " << case_sensitive;
                            // Tests the single-place comparison at the decoy, where q against y
                            // must fail whatever the first character, and at the real place, where
                            // the answer depends only on whether the first characters agree.
                            for (int64_t at : {int64_t(3), int64_t(fill)}) {
                                // The cut text has exactly the length of the pattern, so the
                                // reference search can answer only 0 or NONE, and 0 means that it
                                // matches at this place.
                                const bool expected = find_by_characters(std::u32string_view(text).substr(size_t(at), 3),
                                                                         sought, case_sensitive) == 0;
                                ASSERT_EQ(string::units_match_at(in, at, pattern, case_sensitive), expected)
                                    << std::hex << "U+" << b << " U+" << d << std::dec << " widths " << w.width
                                    << "/" << pattern_width << " at " << at << " case " << case_sensitive;
                            }
                        }
                    }
                }
            }
        }
    }
    // A stretch that holds no unit at all, and a pattern longer than memmem's own copy in
    // single bytes, whole and one unit short of its place.
    std::u32string long_pattern;
    for (int i = 0; i < 80; ++i) long_pattern += char32_t(U'a' + i % 26);
    const std::u32string text = std::u32string(700, U'x') + long_pattern;
    const std::vector<std::byte> text_units = units_of_width(text, 1);
    const string::unit_run in{text_units.data(), 1, int64_t(text.size())};
    for (uint32_t pattern_width : {1u, 2u, 4u}) {
        const std::vector<std::byte> pattern_units = units_of_width(long_pattern, pattern_width);
        const string::unit_run pattern{pattern_units.data(), pattern_width, 80};
        for (bool case_sensitive : {false, true}) {
            // The three calls fix what the limits mean. A last start of 700 is included and finds
            // the pattern there; 699 is one too few; and a first start of 5 with a last start of 4
            // is an empty stretch, which answers no match without looking at any unit.
            EXPECT_EQ(string::find_units(in, 0, 700, pattern, case_sensitive), 700) << pattern_width;
            EXPECT_EQ(string::find_units(in, 0, 699, pattern, case_sensitive), NONE) << pattern_width;
            EXPECT_EQ(string::find_units(in, 5, 4, pattern, case_sensitive), NONE) << pattern_width;
        }
    }
}

TEST_F(StringActions, FindRefusals) {
    reset_stack();
    cell* s = push_text(U"abc");
    cell* a = push_char('a');
    // These go to string::find directly where call_find has no way to pass the argument: a skip of
    // 0, a skip that is no integer, /any and /with. All rows share the two values pushed above, so
    // the stack must not be reset between them.
    const struct {
        const char* why;
        std::function<void()> call;
        int error;
    } cases[] = {
        {"/skip below 1",
         [&] { string::find(s, a, nullptr, false, false, false, false, nullptr, push_int(0), false, false, false, false); },
         code_of(err::script_out_of_range)},
        {"/skip not an integer",
         [&] { string::find(s, a, nullptr, false, false, false, false, nullptr, a, false, false, false, false); },
         code_of(err::script_invalid_refine_arg)},
        {"/any", [&] { string::find(s, a, nullptr, false, false, false, true, nullptr, nullptr, false, false, false, false); },
         code_of(err::internal_not_done)},
        {"/with", [&] { string::find(s, a, nullptr, false, false, false, false, a, nullptr, false, false, false, false); },
         code_of(err::internal_not_done)},
        {"/part in another series",
         [&] { string::find(s, a, push_text(U"abc"), false, false, false, false, nullptr, nullptr, false, false, false, false); },
         code_of(err::script_invalid_refine_arg)},
        {"a binary in text", [&] { call_find(s, push_binary("a"), {}); }, code_of(err::script_invalid_arg)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(raised_code(c.call), c.error);
    }
}

// binary! and vector! take find and select from string!: they compare bytes and numbers.
TEST_F(StringActions, FindAndSelectInBytesAndVectors) {
    // Some rows are chosen to catch wrong conversions. 258 has the low byte 2, which is in the
    // binary, and must still not be found; -7 in a one-byte vector is found only if the element is
    // read as signed; and integer 2 must equal the float element 2.0.
    const struct {
        const char* why;
        maker series;
        maker value;
        bool tail;
        // Counted in elements, not bytes: 2.5 in a vector of 8-byte floats is at 1. In the row
        // with /tail, the two bytes are found at 1 and the answer is the 3 after them.
        int64_t expected;
    } cases[] = {
        {"a byte", [] { return push_binary("\x01\x02\x03"); }, integer_value(2), false, 1},
        {"no byte above 255", [] { return push_binary("\x01\x02\x03"); }, integer_value(258), false, NONE},
        {"bytes", [] { return push_binary("\x01\x02\x03\x02\x03"); }, [] { return push_binary("\x02\x03", 0); }, true,
         3},
        {"bytes are not folded", [] { return push_binary("AB"); }, text(U"b"), false, NONE},
        {"text in bytes", [] { return push_binary("AB"); }, text(U"B"), false, 1},
        {"an integer element", [] { return push_vector(TYPE_INTEGER, 4, {5, -7, 9}); }, integer_value(-7), false, 1},
        {"a negative element of a narrow vector", [] { return push_vector(TYPE_INTEGER, 1, {5, -7, 9}); },
         integer_value(-7), false, 1},
        {"a float element", [] { return push_vector(TYPE_FLOAT, 8, {1.5, 2.5}); },
         [] { return stack::push_copy(float_::push(2.5)); }, false, 1},
        {"an integer among floats", [] { return push_vector(TYPE_FLOAT, 4, {1.5, 2.0}); }, integer_value(2), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = c.series();
        cell* value = c.value();
        find_options o;
        o.tail = c.tail;
        cell* found = call_find(s, value, o);
        if (c.expected == NONE) {
            EXPECT_TRUE(found->is(TYPE_NONE));
        } else {
            // The answer keeps the type of the series searched, so a binary! or vector! does not
            // come back as a string! although the code is shared.
            EXPECT_EQ(found->type(), s->type());
            EXPECT_EQ(static_cast<int32_t>(found->w1), c.expected);
        }
    }
    reset_stack();
    cell* bytes = push_binary("\x01\x02\x03");
    // Select answers the element after the match: in 1 2 3 the byte after 2 is 3. From a binary it
    // is an integer!, and from a vector of floats below it is a float!.
    cell* picked = string::select(bytes, push_int(2), nullptr, false, false, false, false, nullptr, nullptr, false, false);
    EXPECT_TRUE(picked->is(TYPE_INTEGER));
    EXPECT_EQ(picked->w2, 3u);
    cell* numbers = push_vector(TYPE_FLOAT, 8, {1.5, 2.5});
    picked = string::select(numbers, stack::push_copy(float_::push(1.5)), nullptr, false, false, false, false, nullptr,
                            nullptr, false, false);
    ASSERT_TRUE(picked->is(TYPE_FLOAT));
    EXPECT_EQ(float_::get(picked), 2.5);
}

TEST_F(StringActions, Select) {
    find_options last;
    last.last = true;
    const struct {
        const char* why;
        std::u32string series;
        maker key;
        find_options options;
        // A code point is never negative, so NONE cannot be mistaken for one.
        int64_t expected;  // the code point, or NONE
    } cases[] = {
        {"the character after the key", U"abc", character('b'), {}, 'c'},
        {"folded", U"aBc", character('b'), {}, 'c'},
        {"after a text key", U"abcd", text(U"bc"), {}, 'd'},
        {"the key at the end", U"abc", character('c'), {}, NONE},
        {"a missing key", U"abc", character('x'), {}, NONE},
        {"after the whole formed key", U"a12b", integer_value(12), {}, 'b'},
        {"after a formed block key", U"a b c", [] { return testing::build("a b"); }, {}, ' '},
        {"after a tag with its brackets", U"x<b>y", text(U"b", 0, TYPE_TAG), {}, 'y'},
        {"with /last", U"abab", character('a'), last, 'b'},
        {"a wide character", U"a\U0001F600", character('a'), {}, 0x1F600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(c.series);
        cell* key = c.key();
        // What is picked depends on the length of the key as it was searched for, not on one step
        // from the match: 12 in a12b is formed as two characters, so the answer is b and not 2. A
        // tag key counts its angle brackets in the same way.
        cell* picked = string::select(s, key, nullptr, false, c.options.case_sensitive, false, false, nullptr, nullptr,
                                      c.options.last, false);
        if (c.expected == NONE) {
            EXPECT_TRUE(picked->is(TYPE_NONE));
        } else {
            ASSERT_TRUE(picked->is(TYPE_CHAR));
            EXPECT_EQ(picked->w2, uint32_t(c.expected));
        }
    }
}

// The checks build on each other: the text goes from abc to one with a euro sign in the middle,
// and then its last character becomes z. Moving or removing a step changes what the later ones
// expect.
TEST_F(StringActions, PathAccess) {
    reset_stack();
    cell* s = push_text(U"abc");
    // An integer key counts from 1, so 2 picks b. The argument after the key is the value to set,
    // and null there means that the path is read.
    cell* picked = string::eval_path(s, push_int(2), nullptr, nullptr, nullptr, nullptr, 0, 0, false, false, false);
    ASSERT_TRUE(picked->is(TYPE_CHAR));
    EXPECT_EQ(picked->w2, uint32_t('b'));
    // Setting through the path writes a character that does not fit the one-byte unit, so the text
    // has to widen and keep its neighbours.
    string::eval_path(s, push_int(2), push_char(0x20AC), nullptr, nullptr, nullptr, 0, 0, false, false, false);
    EXPECT_EQ(from_head(s), "a\u20ACc");
    // A character key works like select: it is searched for without regard to case, and the answer
    // is the character after it, here the euro sign after a.
    picked = string::eval_path(s, push_char('A'), nullptr, nullptr, nullptr, nullptr, 0, 0, false, false, false);
    ASSERT_TRUE(picked->is(TYPE_CHAR));
    EXPECT_EQ(picked->w2, 0x20ACu);
    // With a text key, the character set is the one after the whole key. The two characters match
    // at 0 and 1, so position 2 changes from c to z.
    string::eval_path(s, push_text(U"A\u20AC"), push_char('z'), nullptr, nullptr, nullptr, 0, 0, false, false, false);
    EXPECT_EQ(from_head(s), "a\u20ACz");
    EXPECT_EQ(raised_code([&] {
                  string::eval_path(s, push_word("x"), nullptr, nullptr, nullptr, nullptr, 0, 0, false, false, false);
              }),
              code_of(err::script_invalid_path));
    // For a key that is not in the text, setting is an error of its own, different from the one
    // for a key type that is not accepted.
    EXPECT_EQ(raised_code([&] {
                  string::eval_path(s, push_char('q'), push_char('z'), nullptr, nullptr, nullptr, 0, 0, false, false,
                                    false);
              }),
              code_of(err::script_bad_path_set));
    // The key is last: there is nothing after it to set.
    EXPECT_EQ(raised_code([&] {
                  string::eval_path(s, push_char('z'), push_char('y'), nullptr, nullptr, nullptr, 0, 0, false, false,
                                    false);
              }),
              code_of(err::script_out_of_range));
}

// --- The writers ---------------------------------------------------------------------------------------

enum writer { APPEND, INSERT, CHANGE };

TEST_F(StringActions, AppendInsertAndChange) {
    const struct {
        const char* why;
        writer w;
        std::u32string start;
        int64_t index;
        maker value;  // empty: the series itself
        // Absent when -1. Its meaning depends on the writer: append and insert limit how much of
        // the value is written, while change takes it as the number of characters to replace, so 3
        // with X turns abcdef from index 1 into aXef.
        int part;
        // Absent when -1, and 0 is a real count that writes nothing. A change with a count of 0
        // still removes its part: abcdef with a part of 2 becomes cdef.
        int dup;
        std::u32string expected;
        // Append leaves the series at its head, whereas insert and change leave it just after what
        // was written: bc inserted twice at index 1 is four characters, which gives 5.
        int64_t index_after;
    } cases[] = {
        {"append answers the head", APPEND, U"ab", 1, text(U"cd"), -1, -1, U"abcd", 0},
        {"append a char", APPEND, U"ab", 0, character(0xE9), -1, -1, U"ab\u00E9", 0},
        {"append a tag with its brackets", APPEND, U"a", 0, text(U"b", 0, TYPE_TAG), -1, -1, U"a<b>", 0},
        {"append/part of a tag cuts its text", APPEND, U"a", 0, text(U"bcd", 0, TYPE_TAG), 2, -1, U"a<bc>", 0},
        {"append a block's values formed", APPEND, U"a", 0,
         [] {
             cell* b = testing::build("12 x [1 2]");
             block::append_copy(b, push_text(U"yz"));
             return b;
         },
         -1, -1, U"a12x1 2yz", 0},
        {"append/part of a block's values", APPEND, U"", 0,
         [] {
             // The part of a block counts formed characters and not values: 3 takes 123 out of the
             // first value and never reaches the 6.
             cell* b = testing::build("12345 6");
             return b;
         },
         3, -1, U"123", 0},
        {"append an integer formed", APPEND, U"a", 0, integer_value(12), -1, -1, U"a12", 0},
        {"append/part of a string", APPEND, U"a", 0, text(U"bcde"), 2, -1, U"abc", 0},
        {"append/part 0", APPEND, U"a", 0, text(U"bcde"), 0, -1, U"a", 0},
        {"append from the value's index", APPEND, U"a", 0, text(U"xbc", 1), -1, -1, U"abc", 0},
        {"append/dup", APPEND, U"a", 0, text(U"xy"), -1, 3, U"axyxyxy", 0},
        {"append/dup 0 adds nothing", APPEND, U"a", 0, text(U"xy"), -1, 0, U"a", 0},
        {"append/dup of a wide char", APPEND, U"a", 0, character(0x1F600), -1, 2, U"a\U0001F600\U0001F600", 0},
        {"append the series to itself", APPEND, U"ab", 0, {}, -1, -1, U"abab", 0},
        {"append a long series to itself, growing", APPEND, U"0123456789abcdefghijklmnopqrstuvwxyz", 0, {}, -1, -1,
         U"0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz", 0},
        {"append the series from its index to itself", APPEND, U"abc", 2, {}, -1, -1, U"abcc", 0},
        {"append/dup 1", APPEND, U"a", 0, text(U"xy"), -1, 1, U"axy", 0},
        {"append wide text to wide", APPEND, U"\u20AC", 0, text(U"\u00E9\u20AC"), -1, -1,
         U"\u20AC\u00E9\u20AC", 0},
        {"append a four-byte text to four-byte", APPEND, U"\U0001F600", 0, text(U"a\U0001F601"), -1, -1,
         U"\U0001F600a\U0001F601", 0},
        {"append narrow text to wide", APPEND, U"\u20AC", 0, text(U"ab"), -1, -1, U"\u20ACab", 0},
        {"append from a stale index adds nothing", APPEND, U"a", 0, text(U"bc", 7), -1, -1, U"a", 0},
        {"append to a stale index appends at the tail", APPEND, U"ab", 9, text(U"c"), -1, -1, U"abc", 0},
        {"append a file's text", APPEND, U"a", 0, text(U"b/c", 0, TYPE_FILE), -1, -1, U"ab/c", 0},
        {"insert at the index", INSERT, U"ac", 1, text(U"b"), -1, -1, U"abc", 2},
        {"insert at the tail", INSERT, U"ab", 2, text(U"cd"), -1, -1, U"abcd", 4},
        {"insert at a stale index inserts at the tail", INSERT, U"ab", 9, text(U"c"), -1, -1, U"abc", 3},
        {"insert/dup", INSERT, U"ad", 1, text(U"bc"), -1, 2, U"abcbcd", 5},
        {"insert/part", INSERT, U"a", 0, text(U"xyz"), 2, -1, U"xya", 2},
        {"insert wide text", INSERT, U"ab", 1, text(U"\u20AC"), -1, -1, U"a\u20ACb", 2},
        {"insert narrow text into wide", INSERT, U"\u20ACb", 1, text(U"x"), -1, -1, U"\u20ACxb", 2},
        {"insert the series into itself", INSERT, U"abc", 1, {}, -1, -1, U"abcbc", 3},
        {"insert a char", INSERT, U"ac", 1, character('b'), -1, -1, U"abc", 2},
        {"change as long as written", CHANGE, U"abcdef", 1, text(U"XY"), -1, -1, U"aXYdef", 3},
        {"change/part", CHANGE, U"abcdef", 1, text(U"X"), 3, -1, U"aXef", 2},
        {"change/part longer than written", CHANGE, U"abcdef", 1, text(U"XYZ"), 1, -1, U"aXYZcdef", 4},
        {"change past the end grows", CHANGE, U"abc", 2, text(U"XYZ"), -1, -1, U"abXYZ", 5},
        {"change at the tail appends", CHANGE, U"ab", 2, text(U"c"), -1, -1, U"abc", 3},
        {"change/dup", CHANGE, U"abcdef", 0, text(U"x"), -1, 3, U"xxxdef", 3},
        {"change/dup 0 /part removes", CHANGE, U"abcdef", 0, text(U"x"), 2, 0, U"cdef", 0},
        {"change a char, widening", CHANGE, U"abc", 1, character(0x20AC), -1, -1, U"a\u20ACc", 2},
        {"change with a block's values", CHANGE, U"abcdef", 0, [] { return testing::build("1 2"); }, -1, -1,
         U"12cdef", 2},
        {"change with the series itself", CHANGE, U"abcd", 2, {}, -1, -1, U"abcd", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(c.start, c.index);
        // The copy shares the node but is a cell of its own, which matters because the writers
        // change the index of s. It also keeps the index, so abc at index 2 appended to itself
        // adds only c.
        cell* value = c.value ? c.value() : stack::push_copy(s);
        cell* answer;
        switch (c.w) {
            // Append and insert are one function, told apart by the last argument.
            case APPEND: answer = string::append(s, value, c.part, false, c.dup, true); break;
            case INSERT: answer = string::append(s, value, c.part, false, c.dup, false); break;
            default: answer = string::change(s, value, c.part, false, c.dup); break;
        }
        // The writers update the cell they were given and answer that same cell, so the checks
        // below can read the outcome from s.
        EXPECT_EQ(answer, s);
        EXPECT_EQ(from_head(s), utf8(c.expected));
        EXPECT_EQ(static_cast<int32_t>(s->w1), c.index_after);
    }
}

TEST_F(StringActions, WritersKeepTheUnitRules) {
    reset_stack();
    cell* s = push_text(U"ab");
    string::append(s, push_char('c'), -1, false, -1, true);
    EXPECT_EQ(unit_of(s), 1u);
    // Appending keeps only ASCII in unit 1: a Latin-1 char widens it.
    string::append(s, push_char(0xE9), -1, false, -1, true);
    EXPECT_EQ(unit_of(s), 2u);
    // U+1F600 lies above 0xFFFF, so the text goes to four bytes. The text check after it shows
    // that the characters written at the two narrower widths came through both conversions.
    string::append(s, push_char(0x1F600), -1, false, -1, true);
    EXPECT_EQ(unit_of(s), 4u);
    EXPECT_EQ(from_head(s), "abc\u00E9\U0001F600");
    // Appended text brings its own width.
    cell* t = push_text(U"x");
    string::append(t, push_text(U"\u20AC"), -1, false, -1, true);
    EXPECT_EQ(unit_of(t), 2u);
    // Two characters repeated 2147483647 times are 4294967294, more than a signed 32-bit count can
    // hold. The request has to be refused before anything is written, as the unchanged text after
    // it confirms.
    EXPECT_EQ(raised_code([&] { string::append(t, push_text(U"xy"), -1, false, INT32_MAX, true); }),
              code_of(err::internal_no_memory));
    EXPECT_EQ(from_head(t), "x\u20AC");
}

// Growing to twice the capacity (or more when that is not enough) keeps appending of
// single characters amortised constant.
TEST_F(StringActions, AppendGrowsGeometrically) {
    reset_stack();
    cell* s = string::make_empty(stack::push_slot(), 1);
    // An ASCII character keeps the unit at 1, so a change in the buffer's size can only mean
    // growth and not widening.
    cell* c = push_char('x');
    int growths = 0;
    int32_t capacity = memory::buffer_of(s->w2)->size;
    for (int i = 0; i < 20000; ++i) {
        string::append(s, c, -1, false, -1, true);
        int32_t now = memory::buffer_of(s->w2)->size;
        if (now != capacity) {
            EXPECT_GE(now, 2 * capacity);
            ++growths;
            capacity = now;
        }
    }
    EXPECT_EQ(string::length_from_head(s), 20000);
    // Starting from one byte, 15 doublings give 32768, the first power of two that holds 20000
    // characters, so 16 leaves one to spare. Growth by a fixed amount would go far beyond the
    // limit.
    EXPECT_LE(growths, 16);
}

// A full buffer a little below the series limit still grows, to the limit itself: the cap
// on doubling must be a size the manager can give, not one that rounds past the limit. The
// big buffer's bytes are never written, so the system maps only the pages the test touches.
TEST_F(StringActions, AFullBufferNearTheSeriesLimitGrowsToIt) {
    // Close enough to the limit that doubling would go past it, so the new size has to be cut to
    // the maximum.
    const int64_t capacity = memory::MAX_SERIES_BYTES - 1024;
    const struct {
        const char* why;
        type_id type;
        uint32_t unit;
        uint32_t extra;  // payload word 3: the element type of a vector
        maker value;
        int64_t added_units;
    } cases[] = {
        {"binary! append", TYPE_BINARY, 1, 0, [] { return push_binary("xy"); }, 2},
        {"string! append", TYPE_STRING, 1, 0, text(U"xy"), 2},
        {"vector! append", TYPE_VECTOR, 4, TYPE_INTEGER, integer_value(7), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = stack::push_slot();
        cell::init_unset(s);
        // The count is in units, so it is divided by the width to give each type the same number
        // of bytes.
        node_ref node = memory::alloc_series(capacity / c.unit, c.unit, 0);
        series_buffer* b = memory::buffer_of(node);
        // The rest of the case depends on the exact starting size, so a capacity rounded by the
        // manager has to stop the test here.
        ASSERT_EQ(b->size, capacity);
        // Moving the tail to the end of the data makes the buffer full without writing its
        // contents, so the next append has no free room and must grow.
        b->tail = b->data_end();
        *s = cell{c.type, 0, node, c.extra};
        cell* value = c.value();
        EXPECT_EQ(raised_code([&] { actions::dispatch_append(s, value, -1, false, -1); }), -1);
        // Looked up again because growing can replace the buffer, which would leave the earlier
        // pointer stale.
        b = memory::buffer_of(s->w2);
        EXPECT_EQ(b->size, memory::MAX_SERIES_BYTES);
        EXPECT_EQ(b->tail - b->head, capacity + c.added_units * c.unit);
        // Reads the first byte of the last unit. For the 4-byte vector element that is the low
        // byte, which holds the 7 on a little-endian machine; for the others it is the y of the
        // appended xy.
        EXPECT_EQ(std::to_integer<int>(b->tail[-int(c.unit)]), c.type == TYPE_VECTOR ? 7 : 'y');
    }
    // Clearing the stack first removes the cells that still refer to the big buffers, so the
    // collection can give them back.
    reset_stack();
    gc::collect();  // the big buffers go back now, not in whichever test collects next
}

// --- swap and take -----------------------------------------------------------------------------------------

TEST_F(StringActions, Swap) {
    reset_stack();
    // Each value swaps the one character at its own index: b at 1 in the first and z at 2 in the
    // second change places, and nothing else moves.
    cell* a = push_text(U"abc", 1);
    cell* b = push_text(U"xyz", 2);
    EXPECT_EQ(string::swap(a, b), a);
    EXPECT_EQ(from_head(a), "azc");
    EXPECT_EQ(from_head(b), "xyb");
    cell* wide = push_text(U"\u20AC");
    // Exchanging z for the euro sign needs the first text to widen, while the second receives a
    // character that would fit a narrower unit.
    string::swap(a, wide);
    EXPECT_EQ(from_head(a), "a\u20ACc");
    EXPECT_EQ(from_head(wide), "z");
    // At the tail there is no character to give, so the swap leaves the text as it was and raises
    // no error.
    cell* at_tail = push_text(U"q", 1);
    string::swap(a, at_tail);
    EXPECT_EQ(from_head(a), "a\u20ACc");
    cell* bytes = push_binary("\x41");
    // A character above 0xFF does not fit a byte: refused, nothing changes.
    EXPECT_EQ(raised_code([&] { string::swap(a, bytes); }), code_of(err::script_invalid_arg));
    EXPECT_EQ(from_head(a), "a\u20ACc");
    // Moving to the head puts a under the index, which does fit a byte, so the same pair of values
    // now swaps: the text gets the A of byte 0x41 and the binary gets the a.
    a->w1 = 0;
    string::swap(a, bytes);
    EXPECT_EQ(from_head(a), "A\u20ACc");
    EXPECT_EQ(memory::buffer_of(bytes->w2)->head[0], std::byte('a'));
    EXPECT_EQ(raised_code([&] { string::swap(a, testing::build("1")); }), code_of(err::script_invalid_arg));
}

TEST_F(StringActions, TakeAnswersCharsOrStrings) {
    reset_stack();
    cell* s = push_text(U"a\u20ACc");
    // Without /part the answer is a single char!, even when it comes out of text stored in wider
    // units.
    cell* taken = string::take(s, nullptr, false, false);
    ASSERT_TRUE(taken->is(TYPE_CHAR));
    EXPECT_EQ(taken->w2, uint32_t('a'));
    // The last argument takes from the tail instead of the index, and by now the text has already
    // lost its first character.
    taken = string::take(s, nullptr, false, true);
    ASSERT_TRUE(taken->is(TYPE_CHAR));
    EXPECT_EQ(taken->w2, uint32_t('c'));
    EXPECT_EQ(from_head(s), "\u20AC");
    cell* t = push_text(U"abcd");
    // With /part the answer is a string!, and the characters it holds are gone from the source.
    taken = stack::push_copy(string::take(t, push_int(2), false, false));
    ASSERT_TRUE(taken->is(TYPE_STRING));
    EXPECT_EQ(from_head(taken), "ab");
    EXPECT_EQ(from_head(t), "cd");
}

// --- trim ----------------------------------------------------------------------------------------------------

TEST_F(StringActions, Trim) {
    enum mode { DEFAULT, HEAD, TAIL, HEAD_TAIL, LINES, ALL, WITH };
    const struct {
        // Most rows differ in one detail of the rules. U+00A0 is dropped at an end by the plain
        // trim but kept by /all, which removes just four characters; and the value of /with is a
        // set of characters, so ba removes every a and b from abcabc, not only that sequence.
        const char* why;
        mode m;
        std::u32string start;
        int64_t index;
        maker with;
        std::u32string expected;
    } cases[] = {
        {"both ends", DEFAULT, U"  a  b \t", 0, {}, U"a  b"},
        {"every line, one line feed kept", DEFAULT, U"  a  \n  b  \n\n", 0, {}, U"a\nb\n"},
        {"an ending line feed is kept once", DEFAULT, U"a\n", 0, {}, U"a\n"},
        {"inner empty lines stay", DEFAULT, U"a\n\n\tb", 0, {}, U"a\n\nb"},
        {"Unicode spaces", DEFAULT, U"\u3000a\u00A0\u2003", 0, {}, U"a"},
        {"whitespace only", DEFAULT, U" \n \t", 0, {}, U""},
        {"from the index", DEFAULT, U"x  a  ", 1, {}, U"xa"},
        {"a carriage return is not a line space", DEFAULT, U"a \r\nb", 0, {}, U"a \r\nb"},
        {"/head", HEAD, U" \n a \n", 0, {}, U"a \n"},
        {"/tail removes the line feed", TAIL, U" a \n", 0, {}, U" a"},
        {"/head /tail", HEAD_TAIL, U" a \n b ", 0, {}, U"a \n b"},
        {"/lines joins runs into one space", LINES, U"  a \n\t b  c ", 0, {}, U"a b c"},
        {"/all removes the four whitespace characters", ALL, U" a\tb\nc\rd\u00A0", 0, {}, U"abcd\u00A0"},
        {"/with a string", WITH, U"abcabc", 0, text(U"ba"), U"cc"},
        {"/with a char", WITH, U"a\u20ACb\u20AC", 0, character(0x20AC), U"ab"},
        {"/with an integer", WITH, U"abc", 0, integer_value('c'), U"ab"},
        {"/with many characters", WITH, U"abcdefgh", 0, text(U"hgfecb"), U"ad"},
        {"/with from the index", WITH, U"aab", 1, text(U"a"), U"ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(c.start, c.index);
        cell* with = c.with ? c.with() : nullptr;
        // Turns the mode into separate flags. HEAD_TAIL sets two of them, while DEFAULT and WITH
        // set none: for WITH it is the value passed last that selects the behaviour. The flag held
        // at false in the middle is refused by the check after the loop.
        cell* answer = string::trim(s, c.m == HEAD || c.m == HEAD_TAIL, c.m == TAIL || c.m == HEAD_TAIL, false,
                                    c.m == LINES, c.m == ALL, with);
        EXPECT_EQ(answer, s);
        EXPECT_EQ(from_head(s), utf8(c.expected));
        // The characters before the index are left alone and the index does not move, so U"x  a  "
        // from 1 keeps its x and ends as xa.
        EXPECT_EQ(static_cast<int32_t>(s->w1), c.index);
    }
    reset_stack();
    cell* s = push_text(U" a ");
    EXPECT_EQ(raised_code([&] { string::trim(s, false, false, true, false, false, nullptr); }),
              code_of(err::internal_not_done));
    EXPECT_EQ(raised_code([&] { string::trim(s, false, false, false, false, false, testing::build("1")); }),
              code_of(err::script_invalid_arg));
    // Both refusals come before any character is removed, so the blanks are still there.
    EXPECT_EQ(from_head(s), " a ");
}

// --- sort -------------------------------------------------------------------------------------------------------

struct sort_options {
    bool case_sensitive = false;
    // A value of 0 is never passed on to sort, so the refusal of a record size below 1 is tested
    // with -1.
    int skip = 0;     // 0: no /skip
    int compare = 0;  // 0: no integer /compare
    maker part;
    bool all = false;
    bool reverse = false;
    bool stable = false;
};

cell* call_sort(cell* s, const sort_options& o, cell* function = nullptr) {
    cell* skip = o.skip ? push_int(o.skip) : nullptr;
    // A comparator function takes the place of the integer option when both are given, because
    // sort has one argument for either.
    cell* comparator = function ? function : o.compare ? push_int(o.compare) : nullptr;
    cell* part = o.part ? o.part() : nullptr;
    return string::sort(s, o.case_sensitive, skip, comparator, part, o.all, o.reverse, o.stable);
}

TEST_F(StringActions, Sort) {
    // Lets a row set just the options it needs, by applying a small function to a fresh set of
    // defaults.
    auto with = [](auto set) {
        sort_options o;
        set(o);
        return o;
    };
    // 20 records of a key (a or b) and a payload in input order: /stable keeps that order
    // among equal keys, with and without /case.
    std::u32string records, stable_sorted_a, stable_sorted_b;
    for (int i = 0; i < 20; ++i) {
        // Gives a to every third record, since i * 7 leaves remainder 0 by 3 exactly when i does:
        // 0, 3, 6 and so on up to 18, seven in all, and b to the other thirteen. Payloads run from
        // A to T in input order, so any exchange between equal keys shows in the result.
        char32_t key = (i * 7) % 3 == 0 ? U'a' : U'b';
        char32_t payload = U'A' + char32_t(i);
        records += key;
        records += payload;
        (key == U'a' ? stable_sorted_a : stable_sorted_b) += std::u32string{key, payload};
    }
    const struct {
        const char* why;
        // The text also decides the unit width, and with it the folding. The underscore (0x5F)
        // lies between the upper and lower case letters: in one-byte text a folds down to 0x61 and
        // comes after it, while with a euro sign in the text a folds up to 0x41 and comes before
        // it.
        std::u32string input;
        int64_t index;
        sort_options options;
        std::u32string expected;
        // Changes only with a negative part, which sorts the stretch before the index and leaves
        // the index at its start: dcba at 2 with -2 gives cdba and 0. A part that reaches past the
        // head also ends at 0, but sorts nothing.
        int64_t index_after;
    } cases[] = {
        {"characters", U"dcba", 0, {}, U"abcd", 0},
        {"from the index", U"zdcba", 1, {}, U"zabcd", 1},
        {"/reverse", U"adcb", 0, with([](sort_options& o) { o.reverse = true; }), U"dcba", 0},
        {"/case", U"bBaA", 0, with([](sort_options& o) { o.case_sensitive = true; }), U"ABab", 0},
        {"folded and stable", U"bBaAAa", 0, with([](sort_options& o) { o.stable = true; }), U"aAAabB", 0},
        {"unit 1 folds A-Z down: _ before letters", U"b_a", 0, {}, U"_ab", 0},
        {"wider units fold up: _ after letters", U"b_a\u20AC", 0, {}, U"ab_\u20AC", 0},
        {"Latin-1 is not folded in unit 1", U"\u00E9\u00C9e", 0, {}, U"e\u00C9\u00E9", 0},
        {"wide text folded to upper case", U"\u00E9\u00C9\u20ACe", 0, with([](sort_options& o) { o.stable = true; }),
         U"e\u00E9\u00C9\u20AC", 0},
        {"/part", U"dcba", 0, with([](sort_options& o) { o.part = integer_value(2); }), U"cdba", 0},
        {"/part beyond the tail", U"dcba", 1, with([](sort_options& o) { o.part = integer_value(9); }), U"dabc", 1},
        {"negative /part sorts before the index", U"dcba", 2, with([](sort_options& o) { o.part = integer_value(-2); }),
         U"cdba", 0},
        {"negative /part past the head sorts nothing", U"dcba", 1,
         with([](sort_options& o) { o.part = integer_value(-3); }), U"dcba", 0},
        {"/skip sorts records by their first character", U"b1a2c0", 0, with([](sort_options& o) { o.skip = 2; }),
         U"a2b1c0", 0},
        {"/skip /compare sorts by another character", U"b1a2c0", 0,
         with([](sort_options& o) {
             o.skip = 2;
             // The position within a record counts from 1, so 2 sorts by the digits 1, 2 and 0,
             // and the records come out as c0, b1, a2.
             o.compare = 2;
         }),
         U"c0b1a2", 0},
        {"/skip /all compares whole records", U"b2b1a3", 0,
         with([](sort_options& o) {
             // Two records begin with b, so the first character alone cannot order them; comparing
             // whole records puts b1 before b2.
             o.skip = 2;
             o.all = true;
         }),
         U"a3b1b2", 0},
        {"/skip /all /reverse", U"b2b1a3", 0,
         with([](sort_options& o) {
             o.skip = 2;
             o.all = true;
             o.reverse = true;
         }),
         U"b2b1a3", 0},
        {"/stable keeps equal keys in order", records, 0,
         with([](sort_options& o) {
             o.skip = 2;
             o.stable = true;
         }),
         stable_sorted_a + stable_sorted_b, 0},
        {"/stable /case too", records, 0,
         with([](sort_options& o) {
             o.skip = 2;
             o.stable = true;
             o.case_sensitive = true;
         }),
         stable_sorted_a + stable_sorted_b, 0},
        {"an empty string", U"", 0, {}, U"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(c.input, c.index);
        EXPECT_EQ(call_sort(s, c.options), s);
        EXPECT_EQ(from_head(s), utf8(c.expected));
        EXPECT_EQ(static_cast<int32_t>(s->w1), c.index_after);
    }
}

TEST_F(StringActions, SortRefusals) {
    const int invalid_refine = code_of(err::script_invalid_refine_arg);
    auto options = [](int skip, int compare, bool all, maker part = {}) {
        sort_options o;
        o.skip = skip;
        o.compare = compare;
        o.all = all;
        o.part = std::move(part);
        return o;
    };
    // The text sorted has six characters. A record size of 4 does not divide that and 8 is larger
    // than it; with records of 2, a compare position of 3 falls outside the record.
    const struct {
        const char* why;
        sort_options options;
        int error;
    } cases[] = {
        {"/skip not dividing the length", options(4, 0, false), invalid_refine},
        {"/skip above the length", options(8, 0, false), invalid_refine},
        {"/skip below 1", options(-1, 0, false), invalid_refine},
        {"/all without /skip", options(0, 0, true), code_of(err::script_bad_refines)},
        {"integer /compare without /skip", options(0, 1, false), code_of(err::script_bad_refines)},
        {"integer /compare with /all", options(2, 1, true), code_of(err::script_bad_refines)},
        {"integer /compare beyond the record", options(2, 3, false), code_of(err::script_out_of_range)},
        {"integer /compare below 1", options(2, -1, false), code_of(err::script_out_of_range)},
        {"/part in another series", options(0, 0, false, text(U"abc")), invalid_refine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        cell* s = push_text(U"fedcba");
        EXPECT_EQ(raised_code([&] { call_sort(s, c.options); }), c.error);
        // All arguments have to be checked before the first exchange, so a refused sort leaves the
        // text in its old order.
        EXPECT_EQ(from_head(s), "fedcba");
    }
    reset_stack();
    cell* s = push_text(U"ba");
    // A comparator must be an integer or a function; text is neither.
    EXPECT_EQ(raised_code([&] { string::sort(s, false, nullptr, push_text(U"x"), nullptr, false, false, false); }),
              invalid_refine);
}

// binary! and vector! take sort from string!.
TEST_F(StringActions, SortBytesAndVectors) {
    reset_stack();
    cell* bytes = push_binary("bAaB");
    call_sort(bytes, {});
    series_buffer* b = memory::buffer_of(bytes->w2);
    std::string sorted(reinterpret_cast<const char*>(b->head), size_t(b->tail - b->head));
    // Letters that differ only in case are equal here and the sort is not a stable one, so each
    // pair may come out either way round. All four combinations are accepted.
    EXPECT_TRUE(sorted == "AabB" || sorted == "aAbB" || sorted == "aABb" || sorted == "AaBb") << sorted;
    sort_options case_sensitive;
    case_sensitive.case_sensitive = true;
    call_sort(bytes, case_sensitive);
    b = memory::buffer_of(bytes->w2);
    // By byte value the capitals 0x41 and 0x42 come before 0x61 and 0x62, which leaves one
    // possible order whatever the first sort did.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->head), 4), "ABab");

    // Integers compare by their signed value, floats by value.
    cell* numbers = push_vector(TYPE_INTEGER, 2, {3, -1, 200, -300, 0});
    call_sort(numbers, {});
    std::vector<int16_t> ints(5);
    std::memcpy(ints.data(), memory::buffer_of(numbers->w2)->head, 10);
    EXPECT_EQ(ints, (std::vector<int16_t>{-300, -1, 0, 3, 200}));
    cell* floats = push_vector(TYPE_FLOAT, 8, {2.5, -1.25, 1e10, 0.0});
    call_sort(floats, {});
    std::vector<double> doubles(4);
    std::memcpy(doubles.data(), memory::buffer_of(floats->w2)->head, 32);
    EXPECT_EQ(doubles, (std::vector<double>{-1.25, 0.0, 2.5, 1e10}));
    cell* singles = push_vector(TYPE_FLOAT, 4, {2.5, -1.25, 0.5});
    sort_options reverse;
    reverse.reverse = true;
    // Single precision floats have their own width, so they are sorted separately here, and in
    // reverse.
    call_sort(singles, reverse);
    std::vector<float> floats32(3);
    std::memcpy(floats32.data(), memory::buffer_of(singles->w2)->head, 12);
    EXPECT_EQ(floats32, (std::vector<float>{2.5f, 0.5f, -1.25f}));
}

// A comparator standing in for the evaluator's call of a function. It orders by the code
// point of each argument (the first character of a record string under /all) and answers
// in the form the test asks for; some forms misbehave on purpose.
enum class answer_form { logic_less, integer_difference, collect_and_allocate, append_to_series, widen_series };
// File-level state, because the hook is a plain function pointer and has no argument through which
// a test could pass its settings. Each test sets it before sorting.
answer_form comparator_form = answer_form::logic_less;
cell* sorted_series = nullptr;  // the series a misbehaving comparator edits
std::vector<std::u32string> comparator_arguments;

// A record under /all arrives as a text value and is keyed by its first character; a lone
// character arrives as a char!, whose second payload word is the code point.
uint32_t key_of(const cell* value) {
    if (string::is_any_string(value->type())) return string::char_at(value, 0);
    return value->w2;
}

cell* test_comparator(cell* function, cell* first, cell* second) {
    (void)function;
    // Noted before any side effect below, so the record shows the arguments as the sort passed
    // them.
    comparator_arguments.push_back({char32_t(key_of(first)), char32_t(key_of(second))});
    switch (comparator_form) {
        case answer_form::collect_and_allocate:
            // Everything may move: a collection, then enough new text to fill frames.
            gc::collect();
            // Allocating after the collection makes it likely that memory the sort still points at
            // would be overwritten, so a stale pointer shows up as a wrong result.
            for (int i = 0; i < 4; ++i) string::make_empty(stack::push_slot(), 4096);
            break;
        case answer_form::append_to_series: string::append_codepoint(sorted_series, 'z'); break;
        case answer_form::widen_series:
            // The euro sign does not fit a one-byte unit, so this poke changes the unit width in
            // the middle of the sort. It also replaces whatever character stands first at that
            // moment.
            string::poke_codepoint_at_index(memory::buffer_of(sorted_series->w2), 0, 0x20AC);
            break;
        default: break;
    }
    cell* result = stack::push_slot();
    // The keys are read again after the side effects, so the two argument cells must still be
    // valid once a collection has run or the series has changed.
    uint32_t a = key_of(first), b = key_of(second);
    switch (comparator_form) {
        case answer_form::integer_difference: integer::make_in(result, int32_t(a) - int32_t(b)); break;
        default: logic::make_in(result, a < b); break;
    }
    return result;
}

class FunctionComparator : public StringActions {
protected:
    void SetUp() override {
        StringActions::SetUp();
        // Installed for every test of this fixture; the test that runs without the hook clears it
        // again after this setup.
        upcalls::call_comparator = &test_comparator;
        reset_stack();
        // Pushed after the stack is reset, and the tests of this fixture do not reset it again,
        // since that would drop the slot they all pass as the comparator. The cell needs only its
        // type, because test_comparator ignores the function itself.
        function_ = stack::push_slot();
        *function_ = cell{TYPE_FUNCTION, 0, 0, 0};
    }
    void TearDown() override {
        // The cell it points at lives on the stack of the finished test and must not be used by
        // the next one.
        sorted_series = nullptr;
        StringActions::TearDown();
    }
    cell* function_ = nullptr;
};

TEST_F(FunctionComparator, OrdersLikeBlocks) {
    const struct {
        const char* why;
        answer_form form;
        bool reverse;
        int skip;
        bool all;
        std::u32string input;
        std::u32string expected;
    } cases[] = {
        // The function gets (second, first): "less" answering true puts first after second,
        // so a "less" comparator sorts ascending, as it does for blocks.
        {"less sorts ascending", answer_form::logic_less, false, 0, false, U"dbca", U"abcd"},
        {"less with /reverse sorts descending", answer_form::logic_less, true, 0, false, U"dbca", U"dcba"},
        {"a difference sorts descending", answer_form::integer_difference, false, 0, false, U"dbca", U"dcba"},
        {"records by their first character", answer_form::logic_less, false, 2, false, U"c1a2b3", U"a2b3c1"},
        {"whole records as strings", answer_form::logic_less, false, 2, true, U"c1a2b3", U"a2b3c1"},
        {"wide characters", answer_form::logic_less, false, 0, false, U"\U0001F600\u20ACa", U"a\u20AC\U0001F600"},
        {"a comparator that collects and allocates", answer_form::collect_and_allocate, false, 0, false,
         U"hgfedcba\u20AC", U"abcdefgh\u20AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        comparator_form = c.form;
        // Both kinds of sort are run against one expected text, which works because no input here
        // has two records with equal keys.
        for (bool stable : {false, true}) {
            cell* s = push_text(c.input);
            sort_options o;
            o.skip = c.skip;
            o.all = c.all;
            o.reverse = c.reverse;
            o.stable = stable;
            call_sort(s, o, function_);
            EXPECT_EQ(from_head(s), utf8(c.expected));
        }
    }
    // Under /all each argument is a new string of the whole record.
    comparator_form = answer_form::logic_less;
    // Drops the arguments noted by the sorts above, so the check below can be satisfied only by
    // calls from this one.
    comparator_arguments.clear();
    cell* s = push_text(U"b1a2");
    sort_options o;
    o.skip = 2;
    o.all = true;
    call_sort(s, o, function_);
    ASSERT_FALSE(comparator_arguments.empty());
    EXPECT_EQ(from_head(s), "a2b1");
}

// A comparator that changes the string's length ends the sort with an error; the string
// then holds its characters (and what the comparator added) in some order, never stale
// or freed memory.
TEST_F(FunctionComparator, ChangingTheLengthEndsTheSort) {
    for (bool stable : {false, true}) {
        cell* s = push_text(U"dcbahgfe");
        sorted_series = s;
        comparator_form = answer_form::append_to_series;
        sort_options o;
        o.stable = stable;
        // The added characters make the series longer than it was when the sort began, and this is
        // the error it ends with.
        EXPECT_EQ(raised_code([&] { call_sort(s, o, function_); }), code_of(err::script_past_end));
        std::u32string after = codes_from_head(s);
        // Eight original characters and at least one z: the comparator adds its character before
        // it answers, so the first call already changes the length.
        ASSERT_GE(after.size(), 9u);
        std::u32string original = after.substr(0, 8);
        // The order in which the sort was broken off is not fixed, so the first eight are put in
        // order before comparing. That still shows a lost or doubled character.
        std::sort(original.begin(), original.end());
        EXPECT_EQ(original, U"abcdefgh");
        EXPECT_EQ(after.substr(8), std::u32string(after.size() - 8, U'z'));
    }
}

// A comparator that widens the string (a wide character poked in) changes no length: the
// sort reads the records through the node at their new width.
TEST_F(FunctionComparator, WideningDuringTheSortIsFollowed) {
    cell* s = push_text(U"dcba");
    sorted_series = s;
    comparator_form = answer_form::widen_series;
    call_sort(s, {}, function_);
    EXPECT_EQ(unit_of(s), 2u);
    std::u32string after = codes_from_head(s);
    ASSERT_EQ(after.size(), 4u);
    // Only the presence of the euro sign is checked. Each call pokes it over the first character,
    // so which letters survive depends on the order in which the sort compares and moves them.
    EXPECT_NE(after.find(U'\u20AC'), std::u32string::npos);
}

TEST_F(FunctionComparator, WithoutTheEvaluatorHook) {
    // Takes back what SetUp installed, so that a function comparator has nothing to call and the
    // sort must refuse it.
    upcalls::call_comparator = nullptr;
    cell* s = push_text(U"ba");
    EXPECT_EQ(raised_code([&] { call_sort(s, {}, function_); }), code_of(err::internal_not_done));
}

// --- Set operations ------------------------------------------------------------------------------------------

TEST_F(StringActions, SetOperations) {
    // With records, only the first character is the key and the first record seen is kept: a1a2b3
    // gives a1b3. A last record may be short: the b that ends a1b still counts as a record with
    // key b, so b3 from the second text is not added and the result is a1bc2.
    const struct {
        const char* why;
        int op;
        std::u32string first;
        std::u32string second;
        bool case_sensitive;
        int skip;
        std::u32string expected;
    } cases[] = {
        {"unique", block::SET_UNIQUE, U"abcab", U"", false, 0, U"abc"},
        {"unique folds case", block::SET_UNIQUE, U"aAbB", U"", false, 0, U"ab"},
        {"unique with /case", block::SET_UNIQUE, U"aAbBa", U"", true, 0, U"aAbB"},
        {"union", block::SET_UNION, U"abc", U"bcd", false, 0, U"abcd"},
        {"union of wide text", block::SET_UNION, U"a\u20AC", U"\u20ACb\U0001F600", false, 0, U"a\u20ACb\U0001F600"},
        {"intersect", block::SET_INTERSECT, U"abcd", U"dbx", false, 0, U"bd"},
        {"intersect folds case", block::SET_INTERSECT, U"abcd", U"DB", false, 0, U"bd"},
        {"intersect with /case", block::SET_INTERSECT, U"abcd", U"DBc", true, 0, U"c"},
        {"exclude", block::SET_EXCLUDE, U"abcda", U"bd", false, 0, U"ac"},
        {"difference", block::SET_DIFFERENCE, U"abc", U"bcd", false, 0, U"ad"},
        {"unique records", block::SET_UNIQUE, U"a1a2b3", U"", false, 2, U"a1b3"},
        {"union of records", block::SET_UNION, U"a1b2", U"a3c4", false, 2, U"a1b2c4"},
        {"records keyed by their first character only", block::SET_INTERSECT, U"a1b2", U"1b", false, 2, U""},
        {"a short last record", block::SET_UNION, U"a1b", U"c2b3", false, 2, U"a1bc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reset_stack();
        // Given a type other than that of the second text, so the check below can tell that the
        // result keeps the type of the first.
        cell* first = push_text(c.first, 0, TYPE_FILE);
        cell* second = push_text(c.second);
        cell* skip = c.skip ? push_int(c.skip) : nullptr;
        cell* result = string::set_operation(first, second, c.case_sensitive, skip, c.op);
        // The result replaces the value in the first cell, which then stands at the head of the
        // result whatever index it had.
        EXPECT_EQ(result, first);
        EXPECT_EQ(first->type(), TYPE_FILE);
        EXPECT_EQ(first->w1, 0u);
        EXPECT_EQ(from_head(first), utf8(c.expected));
    }
    reset_stack();
    cell* first = push_text(U"ab", 1);
    cell* second = push_text(U"xb");
    cell* kept = push_text(U"ab");
    string::set_operation(first, second, false, nullptr, block::SET_UNION);
    // Only b lies from index 1 onwards in ab, and the union with xb adds just the x; a is not part
    // of the result.
    EXPECT_EQ(from_head(first), "bx");  // from the index
    EXPECT_EQ(from_head(kept), "ab");
    EXPECT_EQ(raised_code([&] { string::set_operation(first, second, false, push_int(0), block::SET_UNION); }),
              code_of(err::script_invalid_refine_arg));
    EXPECT_EQ(raised_code([&] { string::set_operation(first, testing::build("1"), false, nullptr, block::SET_UNION); }),
              code_of(err::script_invalid_arg));
}

// The registration: string!'s own slots, the inherited series! slots and the refused ones.
TEST_F(StringActions, Registration) {
    // These must be present for string!, but are not compared with those of series!.
    for (action a : {ACTION_MAKE, ACTION_TO, ACTION_FORM, ACTION_MOLD, ACTION_EVAL_PATH, ACTION_COMPARE, ACTION_APPEND,
                     ACTION_CHANGE, ACTION_FIND, ACTION_INSERT, ACTION_SELECT, ACTION_SORT, ACTION_SWAP, ACTION_TAKE,
                     ACTION_TRIM}) {
        // Action numbers start at 1 while the table of names starts at 0, hence the subtraction.
        EXPECT_NE(type_registry::handler_of(TYPE_STRING, a), nullptr) << action_names[a - 1];
    }
    for (action a : {ACTION_RANDOM, ACTION_REFLECT, ACTION_AT, ACTION_BACK, ACTION_CLEAR, ACTION_COPY, ACTION_HEAD,
                     ACTION_HEAD_Q, ACTION_INDEX_Q, ACTION_LENGTH_Q, ACTION_MOVE, ACTION_NEXT, ACTION_PICK, ACTION_POKE,
                     ACTION_REMOVE, ACTION_REVERSE, ACTION_SKIP, ACTION_TAIL, ACTION_TAIL_Q, ACTION_MODIFY}) {
        EXPECT_EQ(type_registry::handler_of(TYPE_STRING, a), type_registry::handler_of(TYPE_SERIES, a))
            << action_names[a - 1];
        // The equality above would also hold if both slots were empty, so presence is checked
        // separately.
        EXPECT_NE(type_registry::handler_of(TYPE_STRING, a), nullptr) << action_names[a - 1];
    }
    for (action a : {ACTION_SET_PATH, ACTION_ABSOLUTE, ACTION_ADD, ACTION_NEGATE, ACTION_ROUND, ACTION_EVEN_Q,
                     ACTION_COMPLEMENT, ACTION_XOR_T, ACTION_PUT, ACTION_CREATE, ACTION_DELETE, ACTION_OPEN,
                     ACTION_WRITE}) {
        // An empty slot is how an action that string! does not offer is recorded, so a handler
        // that appears here by inheritance or mistake fails the test.
        EXPECT_EQ(type_registry::handler_of(TYPE_STRING, a), nullptr) << action_names[a - 1];
    }
}

}  // namespace
}  // namespace zor
