// series!: the navigation and plain modifying actions every series type inherits, called
// as the action entries call them (series in the result slot, converted refinements).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/memory/memory.h"
#include "runtime/binding/word-table.h"
#include "tests/unit/block_notation.h"

namespace zor {
namespace {

using testing::build;
using testing::code_of;
using testing::describe;
using testing::raised_code;

// The operands of these tests live in stack slots and not in C++ variables, so the collector can
// find and update them when a later allocation runs it.
cell* push_integer(int32_t v) { return integer::make_in(stack::push_slot(), v); }
// A pair keeps x in w2 and y in w3, with w1 unused. Negative coordinates are stored as their
// unsigned bit patterns.
cell* push_pair(int32_t x, int32_t y) {
    cell* slot = stack::push_slot();
    *slot = cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    return slot;
}
// The code point is held directly in w2, which is the field the tests read back from a picked
// character.
cell* push_char(uint32_t c) {
    cell* slot = stack::push_slot();
    *slot = cell{TYPE_CHAR, 0, c, 0};
    return slot;
}
// The length is counted in UTF-8 bytes and ends at the first zero byte, so a text with an embedded
// zero cannot be built with this helper.
cell* push_string(const char* utf8) {
    return string::load_onto_stack(unicode::input_bytes(reinterpret_cast<const uint8_t*>(utf8)),
                                   static_cast<int64_t>(std::strlen(utf8)), string::ENCODING_UTF8);
}
// A series of raw units of a type that has no module yet (binary!, vector!).
cell* push_units(type_id type, uint32_t unit, const void* bytes, int64_t count, uint32_t extra) {
    // The slot is made unset before the allocation below. That allocation may run the collector,
    // which marks stack slots and must not meet leftover bits in this one.
    cell* slot = stack::push_slot();
    cell::init_unset(slot);
    // At least one unit is asked for even when count is 0. The node is not held by any root until
    // the cell is written, so nothing may allocate between here and that assignment.
    node_ref node = memory::alloc_series(std::max<int64_t>(count, 1), unit, 0);
    memory::series_buffer* b = memory::buffer_of(node);
    std::memcpy(b->head, bytes, static_cast<size_t>(count * unit));
    // Head and tail are byte addresses, so the count is scaled by the unit size: two 8-byte units
    // put the tail 16 bytes after the head.
    b->tail = b->head + count * unit;
    *slot = cell{type, 0, node, extra};
    return slot;
}
// Walks from the head whatever the index of the value, and writes each byte as an unsigned decimal
// followed by a space, so the expected texts end in a space.
std::string bytes_of(const cell* s) {
    memory::series_buffer* b = memory::buffer_of(s->w2);
    std::string out;
    for (std::byte* p = b->head; p < b->tail; ++p) out += std::to_string(int(*p)) + " ";
    return out;
}

class Series : public testing::collected_fixture {};

// --- Navigation --------------------------------------------------------------------------------------

struct navigation_case {
    const char* name;
    action act;
    // Zero-based index written straight into the cell. In a series of four, 4 is the tail and 9 is
    // a stale index, such as a value keeps after the series was shortened through another one.
    int32_t start;
    // A flag of its own, because 0 is one of the arguments under test and cannot also mean that
    // there is none.
    bool has_argument;
    int32_t argument;
    // For a series the text is the index followed by the whole series from its head, so an
    // unwanted change to the contents shows up as well as a wrong index.
    const char* expected;  // describe() of the result
};

// The rows for at count from 1 forwards and from -1 backwards: at 2 from index 1 gives 1 + 2 - 1 =
// 2, and at -1 from index 2 gives 2 - 1 = 1. Skip adds its offset as it is, so skip 2 from index 1
// gives 3. Going back from the stale index 9 first comes down to the tail, 4, and then steps to 3.
TEST_F(Series, NavigationKeepsIndexesWithinTheSeries) {
    const navigation_case cases[] = {
        {"at 1", ACTION_AT, 0, true, 1, "@0 [1 2 3 4]"},
        {"at 0 is at 1", ACTION_AT, 0, true, 0, "@0 [1 2 3 4]"},
        {"at 2 from 1", ACTION_AT, 1, true, 2, "@2 [1 2 3 4]"},
        {"at -1 is one before", ACTION_AT, 2, true, -1, "@1 [1 2 3 4]"},
        {"at past the end stops at the tail", ACTION_AT, 0, true, 10, "@4 [1 2 3 4]"},
        {"at before the head stops there", ACTION_AT, 2, true, -10, "@0 [1 2 3 4]"},
        {"skip 2", ACTION_SKIP, 1, true, 2, "@3 [1 2 3 4]"},
        {"skip -100 from 3", ACTION_SKIP, 3, true, -100, "@0 [1 2 3 4]"},
        {"skip past the tail", ACTION_SKIP, 1, true, 99, "@4 [1 2 3 4]"},
        {"skip 0", ACTION_SKIP, 2, true, 0, "@2 [1 2 3 4]"},
        {"next", ACTION_NEXT, 1, false, 0, "@2 [1 2 3 4]"},
        {"next at the tail", ACTION_NEXT, 4, false, 0, "@4 [1 2 3 4]"},
        {"back", ACTION_BACK, 2, false, 0, "@1 [1 2 3 4]"},
        {"back at the head", ACTION_BACK, 0, false, 0, "@0 [1 2 3 4]"},
        {"back from a stale index lands before the tail", ACTION_BACK, 9, false, 0, "@3 [1 2 3 4]"},
        {"head", ACTION_HEAD, 3, false, 0, "@0 [1 2 3 4]"},
        {"tail", ACTION_TAIL, 1, false, 0, "@4 [1 2 3 4]"},
        {"head? at the head", ACTION_HEAD_Q, 0, false, 0, "true"},
        {"head? after it", ACTION_HEAD_Q, 1, false, 0, "false"},
        {"tail? at the tail", ACTION_TAIL_Q, 4, false, 0, "true"},
        {"tail? past the tail", ACTION_TAIL_Q, 9, false, 0, "true"},
        {"tail? before it", ACTION_TAIL_Q, 3, false, 0, "false"},
        {"index? is 1-based", ACTION_INDEX_Q, 2, false, 0, "3"},
        {"index? is not clamped", ACTION_INDEX_Q, 9, false, 0, "10"},
    };
    for (const navigation_case& c : cases) {
        SCOPED_TRACE(c.name);
        // These handlers take no C++ parameters and read their operands from the argument base.
        // The stack is emptied so that the series is the first slot and its argument, if there is
        // one, the second.
        reset_stack();
        cell* s = build("1 2 3 4");
        s->w1 = static_cast<uint32_t>(c.start);
        if (c.has_argument) push_integer(c.argument);
        auto h = reinterpret_cast<cell* (*)()>(actions::find_handler(s, c.act));
        cell* result = h();
        EXPECT_EQ(describe(result), c.expected);
    }
}

TEST_F(Series, LengthClampsAStaleIndex) {
    const struct {
        int32_t start;
        int expected_length;
        // A stale index has an effect beyond the answer: from 9 the length is 0 and the index
        // reads 4 afterwards. A negative index is not adjusted: from -3 the length is the full 4
        // and the index stays -3.
        int32_t index_after;
    } cases[] = {{0, 4, 0}, {1, 3, 1}, {4, 0, 4}, {9, 0, 4}, {-3, 4, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        reset_stack();
        cell* s = build("1 2 3 4");
        s->w1 = static_cast<uint32_t>(c.start);
        EXPECT_EQ(actions::handler<ACTION_LENGTH_Q>(s)(s), c.expected_length);
        EXPECT_EQ(series::index_of(s), c.index_after);
    }
}

TEST_F(Series, ClearingThroughOneValueShortensEveryOther) {
    reset_stack();
    cell* s = build("1 2 3 4 5");
    // The copied cell names the same node, so both values see one buffer while each keeps its own
    // index.
    cell* further = stack::push_copy(s);
    further->w1 = 4;
    s->w1 = 2;
    // Clearing cuts from the index on: from index 2, five elements become two. The other value,
    // still at index 4, now points past the tail.
    EXPECT_EQ(describe(actions::handler<ACTION_CLEAR>(s)(s)), "@2 [1 2]");
    EXPECT_EQ(actions::handler<ACTION_LENGTH_Q>(further)(further), 0);
    EXPECT_EQ(series::index_of(further), 2);
    // The tail test reads its operand from the argument base, so the base is moved to the second
    // value for this one call and put back right after it.
    stack::state.args_base = further;
    EXPECT_TRUE(actions::handler<ACTION_TAIL_Q>(further)()->w1);
    stack::state.args_base = stack::state.args_begin;
    // Clearing at the tail changes nothing.
    EXPECT_EQ(describe(actions::handler<ACTION_CLEAR>(s)(s)), "@2 [1 2]");
}

TEST_F(Series, NavigationRefusesAnOffsetThatIsNotAnInteger) {
    for (action a : {ACTION_AT, ACTION_SKIP}) {
        reset_stack();
        cell* s = build("1 2");
        // The try frame of raised_code opens a new argument base: the arguments follow it.
        EXPECT_EQ(raised_code([&] {
                      stack::push_copy(s);
                      // None stands where the offset belongs. The handler finds the operands by
                      // position, so the series has to be pushed before it.
                      stack::push_copy(&none::value);
                      reinterpret_cast<cell* (*)()>(actions::find_handler(s, a))();
                  }),
                  code_of(err::script_invalid_arg));
    }
}

// --- pick and poke --------------------------------------------------------------------------------------

TEST_F(Series, PickAnswersTheElementOrNone) {
    // Position 1 is the element at the index and -1 the one before it, so 0 names nothing. From
    // index 1, position 2 reads index 1 + 2 - 1 = 2, which is 30, and position -1 reads index 0,
    // which is 10. Position -2 falls before the head and 3 past the tail, and both give none and
    // no error.
    const struct {
        int32_t start;
        int n;
        const char* expected;
    } cases[] = {
        {1, 1, "20"}, {1, 2, "30"}, {1, 0, "none"}, {1, -1, "10"}, {1, -2, "none"}, {1, 3, "none"},
        {0, 3, "30"}, {5, 1, "none"},  // a stale index picks nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.n));
        reset_stack();
        cell* s = build("10 20 30");
        s->w1 = static_cast<uint32_t>(c.start);
        EXPECT_EQ(describe(actions::handler<ACTION_PICK>(s)(s, c.n, nullptr)), c.expected);
    }
}

// Positions are counted as for pick, but where pick answers none, poke raises an out-of-range
// error and must leave the series as it was.
TEST_F(Series, PokeStoresInsideTheSeriesOnly) {
    const struct {
        int32_t start;
        int n;
        const char* expected;  // the series afterwards, or "" for out-of-range
    } cases[] = {
        {1, 1, "@1 [10 99 30]"}, {1, -1, "@1 [99 20 30]"}, {0, 3, "@0 [10 20 99]"},
        {1, 0, ""}, {1, 3, ""}, {1, -2, ""}, {4, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.n));
        reset_stack();
        cell* s = build("10 20 30");
        s->w1 = static_cast<uint32_t>(c.start);
        // Pushed outside the action that may raise, so the series and the value both lie below the
        // try frame and can still be read after the error.
        cell* value = push_integer(99);
        if (*c.expected) {
            cell* result = actions::handler<ACTION_POKE>(s)(s, c.n, value);
            // Poke answers the stored value and not the series, so the series is compared on its
            // own.
            EXPECT_EQ(describe(result), "99");
            EXPECT_EQ(describe(s), c.expected);
        } else {
            EXPECT_EQ(raised_code([&] { actions::handler<ACTION_POKE>(s)(s, c.n, value); }),
                      code_of(err::script_out_of_range));
            // The index is set back to the head because it is part of the described text. One
            // expected string then serves all the refused rows, including the one that starts at
            // 4.
            s->w1 = 0;
            EXPECT_EQ(describe(s), "@0 [10 20 30]");
        }
    }
}

TEST_F(Series, PickAndPokeOfTextBytesAndNumbers) {
    // Strings hold code points: pick answers char!, poke takes only char! and widens.
    reset_stack();
    cell* s = push_string("abc");
    cell* picked = actions::handler<ACTION_PICK>(s)(s, 2, nullptr);
    EXPECT_EQ(picked->type(), TYPE_CHAR);
    EXPECT_EQ(picked->w2, uint32_t('b'));
    // This code point does not fit the one-byte units that hold abc, so the whole string must
    // change to wider units. The neighbours a and c have to survive that change.
    actions::handler<ACTION_POKE>(s)(s, 2, push_char(0x20AC));
    EXPECT_EQ(string::to_utf8(s), "a\xE2\x82\xAC" "c");
    // 65 is the code point of the letter A, yet an integer is refused: a string takes characters
    // only, with no conversion.
    cell* wrong = push_integer(65);
    EXPECT_EQ(raised_code([&] { actions::handler<ACTION_POKE>(s)(s, 1, wrong); }), code_of(err::script_invalid_arg));

    // binary!: integer! bytes; poke keeps the low 8 bits of an integer! or char!.
    reset_stack();
    const uint8_t bytes[] = {1, 200, 3};
    cell* b = push_units(TYPE_BINARY, 1, bytes, 3, 0);
    cell* byte = series::pick(b, 2, nullptr);
    // 200 has its top bit set. Read as a signed byte it would come out as -56, so this pins bytes
    // as unsigned.
    EXPECT_EQ(byte->type(), TYPE_INTEGER);
    EXPECT_EQ(integer::read_cell(byte), 200);
    // 0x1FF is 511, and its low 8 bits are 255. The byte in the middle is not written and must
    // still be 200.
    series::poke(b, 1, push_integer(0x1FF));
    series::poke(b, 3, push_char('A'));
    EXPECT_EQ(bytes_of(b), "255 200 65 ");
    cell* text = push_string("x");
    EXPECT_EQ(raised_code([&] { series::poke(b, 1, text); }), code_of(err::script_invalid_arg));

    // vector!: elements of the element type; a value of another type is refused.
    reset_stack();
    const int16_t numbers[] = {-5, 7};
    // The cell's extra field carries the element type and the buffer carries the unit size, here 2
    // bytes. Reading -5 back needs sign extension, since the same 16 bits taken as unsigned are
    // 65531.
    cell* v = push_units(TYPE_VECTOR, 2, numbers, 2, TYPE_INTEGER);
    EXPECT_EQ(integer::read_cell(series::pick(v, 1, nullptr)), -5);
    // -300 is outside the range of a signed byte, so the store is only right if both bytes of the
    // unit are written.
    series::poke(v, 2, push_integer(-300));
    EXPECT_EQ(integer::read_cell(series::pick(v, 2, nullptr)), -300);
    cell* real = stack::push_slot();
    float_::init_cell(real, 1.5);
    // A float is not rounded into an integer vector. The types must agree, and the store is
    // refused otherwise.
    EXPECT_EQ(raised_code([&] { series::poke(v, 1, real); }), code_of(err::script_invalid_arg));
    const double reals[] = {2.25, -0.5};
    cell* f = push_units(TYPE_VECTOR, 8, reals, 2, TYPE_FLOAT);
    cell* element = series::pick(f, 2, nullptr);
    EXPECT_EQ(element->type(), TYPE_FLOAT);
    // Exact comparison is fine here, because -0.5 has an exact binary form and is stored and read
    // without arithmetic.
    EXPECT_EQ(float_::get(element), -0.5);
}

// --- copy -------------------------------------------------------------------------------------------

TEST_F(Series, CopyWithPart) {
    enum part_kind { NO_PART, COUNT, POSITION, PAIR };
    const struct {
        const char* name;
        int32_t start;
        part_kind kind;
        // For a count only a is used, as the number of units. For a position a is an index in the
        // series. For a pair a and b are start and end. The pair 2 4 from index 1 begins at index
        // 1 + 2 - 1 = 2 and takes 4 - 2 = 2 units. The pair -1 3 begins one unit before the index
        // and takes 3 + 1 = 4.
        int32_t a, b;
        const char* expected;
    } cases[] = {
        {"the rest", 2, NO_PART, 0, 0, "[3 4 5]"},
        {"a count", 2, COUNT, 2, 0, "[3 4]"},
        {"a negative count copies before the index", 2, COUNT, -2, 0, "[1 2]"},
        {"a negative count past the head stops at it", 1, COUNT, -5, 0, "[1]"},
        {"a count past the tail stops at it", 1, COUNT, 100, 0, "[2 3 4 5]"},
        {"a stale index copies nothing", 9, NO_PART, 0, 0, "[]"},
        {"a position in the same series", 1, POSITION, 4, 0, "[2 3 4]"},
        {"a position before the index", 3, POSITION, 1, 0, "[2 3]"},
        {"a pair gives start and end", 1, PAIR, 2, 4, "[3 4]"},
        {"a pair with a negative start", 1, PAIR, -1, 3, "[1 2 3 4]"},
        {"a pair ending before it starts", 0, PAIR, 3, 2, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        cell* s = build("1 2 3 4 5");
        s->w1 = static_cast<uint32_t>(c.start);
        cell* part = nullptr;
        if (c.kind == COUNT) part = push_integer(c.a);
        if (c.kind == POSITION) {
            // A position must name the same node as the series, so it is made by copying the cell.
            // A second block with equal contents would be refused.
            part = stack::push_copy(s);
            part->w1 = static_cast<uint32_t>(c.a);
        }
        if (c.kind == PAIR) part = push_pair(c.a, c.b);
        cell* result = stack::push_slot();
        series::copy(s, result, part, false, nullptr);
        // The copy starts at its own head in every row, whatever index the source had.
        EXPECT_EQ(describe(result), std::string("@0 ") + c.expected);
    }
}

TEST_F(Series, CopyIsANewUnownedSeriesWithTheSourceMarker) {
    reset_stack();
    // Read before the build, so that under the torture mode the allocations of the build alone
    // must raise the count.
    uint32_t collections = gc::cycle_count();
    cell* s = build("1 2 3");
    // Under ZOR_GC_TORTURE=1 the fixture lets every allocation collect.
    if (gc::torture_mode()) {
        EXPECT_GT(gc::cycle_count(), collections);
    }
    // The new-line marker sits in the cell's header and the owned flag in the buffer's flags. A
    // copy has to carry over the first and drop the second.
    s->header |= FLAG_NEW_LINE;
    memory::buffer_of(s->w2)->flags |= memory::FLAG_OWNED;
    cell* result = stack::push_slot();
    series::copy(s, result, nullptr, false, nullptr);
    // The flag was set by hand and has no owner behind it, so it is taken off again as soon as the
    // copy has been made.
    memory::buffer_of(s->w2)->flags &= ~memory::FLAG_OWNED;
    EXPECT_NE(result->w2, s->w2);
    EXPECT_EQ(memory::buffer_of(result->w2)->flags & memory::FLAG_OWNED, 0u);
    EXPECT_TRUE(result->header & FLAG_NEW_LINE);
    // Writing to the copy shows that it has a buffer of its own: the source must still begin with
    // 1.
    series::poke(result, 1, push_integer(7));
    EXPECT_EQ(describe(s), "@0 [1 2 3]");
    EXPECT_EQ(describe(result), "@0 [7 2 3]");

    // A copy made into the series' own cell (the action entries' result slot).
    reset_stack();
    cell* same = build("4 5 6");
    same->w1 = 1;
    // Source and result are one cell here, so the old node and index have to be read before the
    // new value overwrites them. From index 1 the copy holds 5 6 and stands at index 0.
    series::copy(same, same, nullptr, false, nullptr);
    EXPECT_EQ(describe(same), "@0 [5 6]");
}

TEST_F(Series, APartInAnotherSeriesIsRefused) {
    reset_stack();
    cell* s = build("1 2 3");
    // Equal contents on purpose: what decides is the node and not the elements. Index 1 would be a
    // usable position if it belonged to the first series.
    cell* other = build("1 2 3");
    other->w1 = 1;
    cell* result = stack::push_slot();
    const int invalid = code_of(err::script_invalid_refine_arg);
    EXPECT_EQ(raised_code([&] { series::copy(s, result, other, false, nullptr); }), invalid);
    EXPECT_EQ(raised_code([&] { series::remove(s, other, nullptr); }), invalid);
    EXPECT_EQ(raised_code([&] { series::reverse(s, other, nullptr); }), invalid);
    EXPECT_EQ(raised_code([&] { series::take(s, other, false, false); }), invalid);
    cell* text = push_string("12");
    EXPECT_EQ(raised_code([&] { series::copy(s, result, text, false, nullptr); }), invalid);
    // All the refusals above must come before any change, so the series is compared once at the
    // end.
    EXPECT_EQ(describe(s), "@0 [1 2 3]");
}

// --- remove, reverse ----------------------------------------------------------------------------------

TEST_F(Series, RemoveWithPartAndKey) {
    // The same number in a row means different things by kind: as a count 2 removes two units,
    // while as a position 3 from index 1 removes the units at indexes 1 and 2. A count of 0 or
    // less removes nothing.
    enum part_kind { NO_PART, COUNT, POSITION };
    const struct {
        const char* name;
        const char* input;
        int32_t start;
        part_kind kind;
        int32_t part;
        // The search starts at the index and removes the key together with the value after it. In
        // b 0 a 1 b 2 from index 1 the first b is passed over, the one at index 4 is found, and
        // the result stands at 4, now the tail. An absent key gives none.
        const char* key;  // a word of the notation, or null
        const char* expected_result;
        const char* expected_series;
    } cases[] = {
        {"one at the index", "1 2 3 4 5", 1, NO_PART, 0, nullptr, "@1 [1 3 4 5]", "[1 3 4 5]"},
        {"a count", "1 2 3 4 5", 1, COUNT, 2, nullptr, "@1 [1 4 5]", "[1 4 5]"},
        {"a count of 0 leaves it", "1 2 3 4 5", 1, COUNT, 0, nullptr, "@1 [1 2 3 4 5]", "[1 2 3 4 5]"},
        {"a negative count leaves it", "1 2 3", 1, COUNT, -1, nullptr, "@1 [1 2 3]", "[1 2 3]"},
        {"a count past the tail cuts", "1 2 3 4 5", 1, COUNT, 10, nullptr, "@1 [1]", "[1]"},
        {"a position", "1 2 3 4 5", 1, POSITION, 3, nullptr, "@1 [1 4 5]", "[1 4 5]"},
        {"at the tail nothing", "1 2", 2, NO_PART, 0, nullptr, "@2 [1 2]", "[1 2]"},
        {"a key and its value", "a 1 b 2 c 3", 0, NO_PART, 0, "b", "@2 [a 1 c 3]", "[a 1 c 3]"},
        {"a key searched from the index", "b 0 a 1 b 2", 1, NO_PART, 0, "b", "@4 [b 0 a 1]", "[b 0 a 1]"},
        {"an absent key", "a 1 b 2", 0, NO_PART, 0, "z", "none", "[a 1 b 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        cell* s = build(c.input);
        s->w1 = static_cast<uint32_t>(c.start);
        cell* part = nullptr;
        if (c.kind == COUNT) part = push_integer(c.part);
        if (c.kind == POSITION) {
            part = stack::push_copy(s);
            part->w1 = static_cast<uint32_t>(c.part);
        }
        cell* key = nullptr;
        if (c.key) {
            // The notation builds blocks, so the key is built as a block of one word. Its cell is
            // then copied to a slot of its own, where the collector can find it.
            cell* holder = build(c.key);
            key = stack::push_copy(block::get_cell(holder, 0));
        }
        cell* result = actions::handler<ACTION_REMOVE>(s)(s, part, key);
        EXPECT_EQ(describe(result), c.expected_result);
        // A second value on the same series, moved to the head, shows what is left in full without
        // disturbing the index of the first.
        cell* head = stack::push_copy(s);
        head->w1 = 0;
        EXPECT_EQ(testing::mold_text(head), c.expected_series);
    }
}

TEST_F(Series, ReverseWithPartAndSkip) {
    const struct {
        const char* name;
        int32_t start;
        // Because 0 stands for no part, this table cannot express a part of zero units.
        int32_t part;  // 0: none
        bool has_skip;
        int32_t skip;
        const char* expected;  // or an error code through raised
        // Read only in the rows whose expected text is null; in the others it has no effect.
        err error;
    } cases[] = {
        {"all", 0, 0, false, 0, "[6 5 4 3 2 1]", err::internal_not_done},
        {"from the index", 2, 0, false, 0, "[1 2 6 5 4 3]", err::internal_not_done},
        {"a part", 1, 3, false, 0, "[1 4 3 2 5 6]", err::internal_not_done},
        {"a part past the tail", 4, 9, false, 0, "[1 2 3 4 6 5]", err::internal_not_done},
        {"a negative part", 1, -2, false, 0, "[1 2 3 4 5 6]", err::internal_not_done},
        {"records of two", 0, 0, true, 2, "[5 6 3 4 1 2]", err::internal_not_done},
        {"records of three", 0, 0, true, 3, "[4 5 6 1 2 3]", err::internal_not_done},
        {"a skip equal to the count", 0, 0, true, 6, "[1 2 3 4 5 6]", err::internal_not_done},
        {"a skip not dividing the count", 0, 0, true, 4, nullptr, err::script_invalid_refine_arg},
        {"a skip of 0", 0, 0, true, 0, nullptr, err::script_out_of_range},
        {"a skip above the count", 2, 0, true, 5, nullptr, err::script_invalid_refine_arg},
    };
    // With a skip, whole records change places and keep their inner order: 1 2, 3 4, 5 6 becomes 5
    // 6, 3 4, 1 2. The skip must divide the units that are left, so 4 fails against six units, and
    // 5 fails from index 2, where four remain. A skip of 0 has an error of its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        cell* s = build("1 2 3 4 5 6");
        s->w1 = static_cast<uint32_t>(c.start);
        cell* part = c.part ? push_integer(c.part) : nullptr;
        cell* skip = c.has_skip ? push_integer(c.skip) : nullptr;
        if (c.expected) {
            cell* result = actions::handler<ACTION_REVERSE>(s)(s, part, skip);
            // The reversal happens in place, and the result keeps the index it was called with.
            EXPECT_EQ(series::index_of(result), c.start);
        } else {
            EXPECT_EQ(raised_code([&] { actions::handler<ACTION_REVERSE>(s)(s, part, skip); }), code_of(c.error));
        }
        cell* head = stack::push_copy(s);
        head->w1 = 0;
        // A refused skip must leave the order untouched, so the error rows are compared with the
        // original series.
        EXPECT_EQ(testing::mold_text(head), c.expected ? c.expected : "[1 2 3 4 5 6]");
    }
    reset_stack();
    cell* s = build("1 2");
    cell* text_skip = push_string("2");
    EXPECT_EQ(raised_code([&] { series::reverse(s, nullptr, text_skip); }), code_of(err::script_invalid_refine_arg));
    // Text reverses by units of any width.
    reset_stack();
    // Four characters but six UTF-8 bytes. Reversing stored units keeps the three-byte character
    // whole, where reversing encoded bytes would break it.
    cell* text = push_string("ab\xE2\x82\xAC" "d");
    series::reverse(text, nullptr, nullptr);
    EXPECT_EQ(string::to_utf8(text), "d\xE2\x82\xAC" "ba");
}

// --- take ------------------------------------------------------------------------------------------

TEST_F(Series, TakeFromTheIndexTheTailOrBeforeTheIndex) {
    enum part_kind { NO_PART, COUNT, POSITION };
    const struct {
        const char* name;
        int32_t start;
        part_kind kind;
        // With last, a position takes the units from it to the tail: 3 of five gives 5 - 3 = 2, so
        // 4 5 are taken. Position 5 gives 0, and as with a count of 0 one unit is still taken.
        // Without last the units between index and position count, and a position at or before the
        // index also takes one.
        int32_t part;
        bool last;
        // Without a part the answer is the bare element. With a part it is a new series at index
        // 0, even when it holds one unit or none.
        const char* expected_result;
        const char* expected_series;
    } cases[] = {
        {"one", 0, NO_PART, 0, false, "1", "[2 3 4 5]"},
        {"one from the index", 2, NO_PART, 0, false, "3", "[1 2 4 5]"},
        {"the last", 2, NO_PART, 0, true, "5", "[1 2 3 4]"},
        {"nothing at the tail", 5, NO_PART, 0, false, "none", "[1 2 3 4 5]"},
        {"a count", 0, COUNT, 2, false, "@0 [1 2]", "[3 4 5]"},
        {"a count from the tail", 0, COUNT, 2, true, "@0 [4 5]", "[1 2 3]"},
        {"a count past the tail", 3, COUNT, 9, false, "@0 [4 5]", "[1 2 3]"},
        {"a count of 0 takes the unit at the index", 1, COUNT, 0, false, "@0 [2]", "[1 3 4 5]"},
        {"a count of 0 with /last takes the last unit", 1, COUNT, 0, true, "@0 [5]", "[1 2 3 4]"},
        {"a negative count takes before the index", 3, COUNT, -2, false, "@0 [2 3]", "[1 4 5]"},
        {"a negative count past the head", 2, COUNT, -9, false, "@0 [1 2]", "[3 4 5]"},
        {"a negative count at the head", 0, COUNT, -2, false, "@0 []", "[1 2 3 4 5]"},
        {"a negative count with /last", 3, COUNT, -2, true, "@0 []", "[1 2 3 4 5]"},
        {"a position", 1, POSITION, 3, false, "@0 [2 3]", "[1 4 5]"},
        {"a position with /last", 1, POSITION, 3, true, "@0 [4 5]", "[1 2 3]"},
        {"a position before the index takes one unit", 3, POSITION, 1, false, "@0 [4]", "[1 2 3 5]"},
        {"a position at the index takes one unit", 3, POSITION, 3, false, "@0 [4]", "[1 2 3 5]"},
        {"a position at the tail with /last takes the last unit", 3, POSITION, 5, true, "@0 [5]", "[1 2 3 4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        cell* s = build("1 2 3 4 5");
        s->w1 = static_cast<uint32_t>(c.start);
        cell* part = nullptr;
        if (c.kind == COUNT) part = push_integer(c.part);
        if (c.kind == POSITION) {
            part = stack::push_copy(s);
            part->w1 = static_cast<uint32_t>(c.part);
        }
        cell* result = actions::handler<ACTION_TAKE>(s)(s, part, false, c.last);
        EXPECT_EQ(describe(result), c.expected_result);
        // The taken units must be gone from the source, so the remainder is compared from its head
        // as well as the result.
        cell* head = stack::push_copy(s);
        head->w1 = 0;
        EXPECT_EQ(testing::mold_text(head), c.expected_series);
    }
    reset_stack();
    cell* empty = build("");
    EXPECT_EQ(actions::handler<ACTION_TAKE>(empty)(empty, nullptr, false, false)->type(), TYPE_NONE);
    // Text: one char!, or a string of the taken characters.
    reset_stack();
    cell* text = push_string("h\xC3\xA9llo");
    cell* taken = series::take(text, nullptr, false, true);
    EXPECT_EQ(taken->type(), TYPE_CHAR);
    EXPECT_EQ(taken->w2, uint32_t('o'));
    // Counts characters and not bytes: the two taken here are three bytes in UTF-8. The final o
    // was removed by the call before, which is why ll is all that remains.
    cell* part = push_integer(2);
    cell* front = series::take(text, part, false, false);
    EXPECT_EQ(front->type(), TYPE_STRING);
    EXPECT_EQ(string::to_utf8(front), "h\xC3\xA9");
    EXPECT_EQ(string::to_utf8(text), "ll");
}

// --- move -----------------------------------------------------------------------------------------------

TEST_F(Series, MoveWithinASeries) {
    const struct {
        const char* name;
        int32_t origin;
        // Where the moved units stand afterwards, counted in the series without them. Moving a b
        // to 2 leaves c d e, and inserting at 2 gives c d a b e. Moving them to 4 finds only three
        // units left, so nothing happens. A single unit sent to the tail or past it goes to the
        // end.
        int32_t target;
        int32_t part;  // 0: none
        const char* expected;
    } cases[] = {
        {"one forward lands after the unit at the destination", 0, 2, 0, "[b c a d e]"},
        {"one forward to the tail", 0, 5, 0, "[b c d e a]"},
        {"one forward past the tail", 0, 9, 0, "[b c d e a]"},
        {"one backward", 3, 1, 0, "[a d b c e]"},
        {"two forward", 0, 2, 2, "[c d a b e]"},
        {"two forward into their own place", 0, 1, 2, "[c a b d e]"},
        {"two forward without room after the destination", 0, 4, 2, "[a b c d e]"},
        {"two backward to the head", 3, 0, 2, "[d e a b c]"},
        {"onto itself", 2, 2, 0, "[a b c d e]"},
        {"a part cut to the units left", 3, 0, 9, "[d e a b c]"},
        {"from the tail nothing", 5, 0, 0, "[a b c d e]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        cell* s = build("a b c d e");
        s->w1 = static_cast<uint32_t>(c.origin);
        // Shares the node with the origin, which is what makes this a move within one series. Both
        // cells keep their own index.
        cell* target = stack::push_copy(s);
        target->w1 = static_cast<uint32_t>(c.target);
        cell* part = c.part ? push_integer(c.part) : nullptr;
        actions::handler<ACTION_MOVE>(s)(s, target, part);
        cell* head = stack::push_copy(s);
        head->w1 = 0;
        EXPECT_EQ(testing::mold_text(head), c.expected);
    }
}

TEST_F(Series, MoveBetweenSeries) {
    reset_stack();
    cell* origin = build("1 2 3");
    origin->w1 = 1;
    cell* target = build("a b");
    target->w1 = 1;
    // Asks for 5 units where only 2 remain from index 1, so 2 and 3 are moved. They go in at the
    // target's index, and the answer is the target and not the origin.
    cell* result = actions::handler<ACTION_MOVE>(origin)(origin, target, push_integer(5));
    EXPECT_EQ(describe(result), "@1 [a 2 3 b]");
    origin->w1 = 0;
    EXPECT_EQ(describe(origin), "@0 [1]");

    // Text to text of the same width moves bytes; of another width, code points.
    reset_stack();
    cell* from = push_string("abc");
    cell* to = push_string("xy");
    // Index 2 is the tail of the target, so the moved characters are appended. It is set back to 0
    // before the check so that the whole string is read.
    to->w1 = 2;
    series::move(from, to, push_integer(2));
    EXPECT_EQ(string::to_utf8(from), "c");
    to->w1 = 0;
    EXPECT_EQ(string::to_utf8(to), "xyab");
    reset_stack();
    cell* wide = push_string("\xE2\x82\xAC" "z");
    // One-byte units cannot hold the character that arrives, so the target has to widen before the
    // insertion.
    cell* narrow = push_string("q");
    series::move(wide, narrow, nullptr);
    EXPECT_EQ(string::to_utf8(wide), "z");
    EXPECT_EQ(string::to_utf8(narrow), "\xE2\x82\xAC" "q");

    // Refusals, before anything changes.
    reset_stack();
    cell* block = build("1 2");
    cell* text = push_string("ab");
    // Blocks and strings cannot exchange units in either direction, so both orders are tried.
    EXPECT_EQ(raised_code([&] { series::move(block, text, nullptr); }), code_of(err::script_move_bad));
    EXPECT_EQ(raised_code([&] { series::move(text, block, nullptr); }), code_of(err::script_move_bad));
    const uint8_t bytes[] = {1, 2};
    cell* binary = push_units(TYPE_BINARY, 1, bytes, 2, 0);
    cell* wide_text = push_string("\xE2\x82\xAC");
    // A string is not accepted by a binary either, although both hold plain units.
    EXPECT_EQ(raised_code([&] { series::move(wide_text, binary, nullptr); }), code_of(err::script_move_bad));
    cell* number = push_integer(3);
    // A target that is no series at all gets a different error from a target of the wrong kind.
    EXPECT_EQ(raised_code([&] { series::move(block, number, nullptr); }), code_of(err::script_expect_arg));
    EXPECT_EQ(describe(block), "@0 [1 2]");
    EXPECT_EQ(string::to_utf8(text), "ab");
}

// --- random, reflect, modify ------------------------------------------------------------------------

TEST_F(Series, RandomShufflesAPermutationThatASeedRepeats) {
    reset_stack();
    cell* first = build("1 2 3 4 5 6 7 8 9 10 11 12");
    cell* second = build("1 2 3 4 5 6 7 8 9 10 11 12");
    cell* seed = build("7 7 7");
    // The second argument turns the call into seeding. The same seed is set before each shuffle,
    // so both draw the same numbers, and equal blocks must end in equal order.
    series::random(seed, true, false, false);
    series::random(first, false, false, false);
    series::random(seed, true, false, false);
    series::random(second, false, false, false);
    EXPECT_EQ(describe(first), describe(second));
    EXPECT_NE(describe(first), "@0 [1 2 3 4 5 6 7 8 9 10 11 12]");
    std::vector<int32_t> values;
    for (int64_t i = 0; i < 12; ++i) values.push_back(integer::read_cell(block::get_cell(first, i)));
    // Sorting and comparing with 1 to 12 proves that the shuffle lost or doubled no element, which
    // a comparison of the two results alone would miss.
    std::sort(values.begin(), values.end());
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(values[static_cast<size_t>(i)], i + 1);

    // From the index on only.
    cell* tail_part = build("1 2 3 4 5 6 7 8");
    // From index 6 only 7 and 8 can trade places, so exactly two results are possible and both are
    // accepted. The first six must not move.
    tail_part->w1 = 6;
    series::random(tail_part, false, true, false);
    tail_part->w1 = 0;
    std::string text = describe(tail_part);
    EXPECT_TRUE(text == "@0 [1 2 3 4 5 6 7 8]" || text == "@0 [1 2 3 4 5 6 8 7]") << text;

    // /only picks one element from the index, or none when nothing is left.
    for (int i = 0; i < 20; ++i) {
        cell* from = build("5 6 7");
        // From index 1 only 6 and 7 may be picked. If 5 were wrongly in the draw with an equal
        // chance, twenty rounds would all miss it with a probability of (2/3) to the 20th, about
        // 0.0003.
        from->w1 = 1;
        int32_t picked = integer::read_cell(series::random(from, false, false, true));
        EXPECT_TRUE(picked == 6 || picked == 7) << picked;
        // Gives back the slots used by the round, so the loop does not fill the stack.
        stack::drop_slots(2);
    }
    cell* empty = build("1");
    // The index is the tail of a block with one element, so nothing is left to pick from although
    // the block is not empty.
    empty->w1 = 1;
    EXPECT_EQ(series::random(empty, false, false, true)->type(), TYPE_NONE);
}

TEST_F(Series, ReflectAndModifyKnowOnlyOwnership) {
    reset_stack();
    cell* s = build("1 2");
    // A series without an owner answers none for this field, while a field that is not known
    // raises an error.
    EXPECT_EQ(series::reflect(s, symbols::owned)->type(), TYPE_NONE);
    EXPECT_EQ(raised_code([&] { series::reflect(s, symbols::spec); }), code_of(err::internal_not_done));
    // Clearing ownership drops the owned flag; another field is ignored.
    memory::buffer_of(s->w2)->flags |= memory::FLAG_OWNED;
    cell* field = word::push_global(symbols::owned);
    cell* none_value = stack::push_copy(&none::value);
    // Compares addresses: the answer is the very cell that was passed in as the value.
    EXPECT_EQ(series::modify(s, field, none_value, false), none_value);
    EXPECT_EQ(memory::buffer_of(s->w2)->flags & memory::FLAG_OWNED, 0u);
    cell* other = word::push_global(symbols::spec);
    cell* owner = build("1 2");
    // For another field even an unusable owner is accepted and handed back, since the value is not
    // looked at. With the owned field the same block is refused below.
    EXPECT_EQ(series::modify(s, other, owner, false), owner);
    // An owner must be an object with a word.
    EXPECT_EQ(raised_code([&] { series::modify(s, field, owner, false); }), code_of(err::script_invalid_arg));
}

}  // namespace
}  // namespace zor
