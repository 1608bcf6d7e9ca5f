// Block storage: the cell-series routines, molding with new-line markers and cycles,
// forming, and the comparison of block-like values.
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/text/mold-guard.h"
#include "tests/unit/block_notation.h"

namespace zor {
namespace {

using testing::build;
using testing::code_of;
using testing::describe;
using testing::mold_text;
using testing::raised_code;

// The first value of a notation, pushed.
cell* value_of(const char* text) {
    // Leaves two slots on the argument stack, the holder block and above it the copy that is
    // returned. A caller that wants the stack back as it was drops both. The copy is a separate
    // cell, so changing its type or index leaves the holder's cell alone, while both still refer
    // to the same series.
    cell* holder = build(text);
    cell* value = stack::push_copy(block::get_cell(holder, 0));
    return value;
}

std::string form_text(const cell* value) {
    // Works on a pushed copy and an output string above it. The text is taken out as a std::string
    // before both slots are dropped, so the stack ends where it began.
    cell* held = stack::push_copy(value);
    cell* output = string::push_empty();
    actions::dispatch_form(held, output, nullptr, 0);
    std::string text = string::to_utf8(output);
    stack::drop_slots(2);
    return text;
}

class BlockStorage : public testing::collected_fixture {};

// --- Molding and forming -------------------------------------------------------------------------

TEST_F(BlockStorage, MoldHonoursNewLineMarkers) {
    // A marker on the first value is what opens an indented level and puts the closing bracket on
    // its own line: "~1 ~2 ~3" gives both, while "1 ~2 3" only breaks before the 2. With `only`
    // set there are no brackets, and a marked first value adds neither a line break nor an indent.
    const struct {
        const char* name;
        const char* input;
        bool only;
        bool flat;
        const char* expected;
    } cases[] = {
        {"no markers", "1 2 3", false, false, "[1 2 3]"},
        {"empty", "", false, false, "[]"},
        {"every value marked", "~1 ~2 ~3", false, false, "[\n    1\n    2\n    3\n]"},
        {"a later marker starts a line at the same level", "1 ~2 3", false, false, "[1\n2 3]"},
        {"a nested block indents one more level", "~1 [~2 3]", false, false,
         "[\n    1 [\n        2 3\n    ]\n]"},
        {"a nested marker without an outer one", "1 [~2 ~3]", false, false, "[1 [\n    2\n    3\n]]"},
        {"flat ignores markers", "~1 ~2 [~3]", false, true, "[1 2 [3]]"},
        {"only drops the brackets", "1 [2] 3", true, false, "1 [2] 3"},
        {"only with a marked first value", "~1 ~2", true, false, "1\n2"},
        {"parens keep their own brackets", "(1 ~2) (3)", false, false, "[(1\n2) (3)]"},
        {"datatypes and logic", "integer! true false none", false, false, "[integer! true false none]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the first slot, so slots left by the previous case do not
        // pile up.
        reset_stack();
        cell* block = build(c.input);
        EXPECT_EQ(mold_text(block, c.only, c.flat), c.expected);
    }
}

TEST_F(BlockStorage, MoldAndFormStopAtCycles) {
    reset_stack();
    cell* block = build("1");
    // The appended cell carries the same node as the block, so a walk that followed it would never
    // end.
    block::append_copy(block, block);  // [1 <itself>]
    EXPECT_EQ(mold_text(block), "[1 [...]]");
    // Form writes no brackets around nested blocks, so the cycle shows as a bare "..." where mold
    // gives "[...]".
    EXPECT_EQ(form_text(block), "1 ...");
    cell* paren = build("");
    // The type is set before the append, so the cell stored inside is a paren too and the cycle is
    // written with round brackets.
    cell::set_type(paren, TYPE_PAREN);
    block::append_copy(paren, paren);
    EXPECT_EQ(mold_text(paren), "((...))");
    // Every level the walks entered must have been left again. A leftover entry would make a later
    // mold take an ordinary block for a cycle.
    EXPECT_EQ(mold_guard::depth(), 0);
}

TEST_F(BlockStorage, FormSeparatesValuesWithOneSpace) {
    const struct {
        const char* input;
        int32_t start;
        const char* expected;
    } cases[] = {
        {"1 2 3", 0, "1 2 3"},
        {"1 [2 3] 4", 0, "1 2 3 4"},
        {"1 2 3", 1, "2 3"},
        {"", 0, ""},
        {"[] 1", 0, " 1"},  // an empty output still wants its separator
        {"a none true", 0, "a none true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        reset_stack();
        cell* block = build(c.input);
        // The w1 field of a series cell is its zero-based index, so a start of 1 on "1 2 3" forms
        // only "2 3".
        block->w1 = static_cast<uint32_t>(c.start);
        EXPECT_EQ(form_text(block), c.expected);
    }
}

TEST_F(BlockStorage, APartBudgetStopsTheWalk) {
    reset_stack();
    cell* block = build("1 2 3 4 5");
    cell* output = string::push_empty();
    // The limit is passed twice, as an integer cell and as the plain number 3 that serves as the
    // starting budget.
    cell* part = integer::make_in(stack::push_slot(), 3);
    int left = actions::dispatch_mold(block, output, false, false, false, part, 3, 0);
    std::string text = string::to_utf8(output);
    // "[1 " is exactly the three characters of the budget. The test lets the output run somewhat
    // past them, as long as the walk stops before the value 3 is written.
    EXPECT_EQ(text.substr(0, 3), "[1 ");
    EXPECT_EQ(text.find('3'), std::string::npos) << text;
    // The call answers what remains of the budget, so zero or a negative number means it was used
    // up.
    EXPECT_LT(left, 1);
}

// --- Comparing --------------------------------------------------------------------------------------

TEST_F(BlockStorage, CompareOrdersByCellsThenLength) {
    // The answer is an order and not a truth value, even for the equality codes: [1 2] against [1
    // 3] under code 1 expects -1, and the caller has to turn that into true or false.
    const struct {
        const char* name;
        const char* left;
        const char* right;
        int op;
        int expected;
    } cases[] = {
        {"equal", "[1 2]", "[1 2]", 0, 0},
        {"strictly equal", "[1 a]", "[1 a]", 2, 0},
        {"different lengths are unequal", "[1 2]", "[1 2 3]", 0, 1},
        {"not equal", "[1 2]", "[1 3]", 1, -1},
        {"ordered by the first different cell", "[1 5]", "[2 0]", 3, -1},
        {"greater", "[1 3]", "[1 2]", 5, 1},
        {"the empty one orders first", "[]", "[1]", 7, -1},
        {"a prefix orders first", "[1 2]", "[1 2 0]", 7, -1},
        {"numbers of two types compare", "[1]", "[1.0]", 0, 0},
        {"types that cannot compare order by id", "[1 a]", "[1 integer!]", 7, 1},
        {"nested blocks compare inside", "[[1 2]]", "[[1 3]]", 7, -1},
        {"two distinct series are not the same", "[1]", "[1]", 9, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_stack();
        // The outer brackets in the table matter, because value_of returns the first value of the
        // text: "[1 2]" yields the block itself, where "1 2" would yield the integer 1.
        cell* left = value_of(c.left);
        cell* right = value_of(c.right);
        int answer = actions::dispatch_compare(left, right, c.op);
        // Only the sign is checked, so a case does not depend on the size of the number returned.
        EXPECT_EQ(answer < 0 ? -1 : answer > 0 ? 1 : 0, c.expected);
    }
    reset_stack();
    cell* same = build("1 2");
    cell* copy = stack::push_copy(same);
    EXPECT_EQ(block::compare(same, copy, 9), 0);
    // Both cells still share one series, but sameness also needs equal indexes, so moving the copy
    // from 0 to 1 is enough to make them differ.
    copy->w1 = 1;
    EXPECT_EQ(block::compare(same, copy, 9), -1);
    cell* paren = value_of("(1 2)");
    // -2 is the answer for types that cannot be compared under this code. These checks call
    // block::compare directly, since the sign folding in the loop above would turn -2 into -1.
    EXPECT_EQ(block::compare(same, paren, 0), -2);
    // A path equals its lit-path form under the further equality codes only.
    cell* path = value_of("[a b]");
    // The notation has no way to write paths, so blocks are relabelled by changing the type in the
    // pushed cell.
    cell::set_type(path, TYPE_PATH);
    cell* lit_path = value_of("[a b]");
    cell::set_type(lit_path, TYPE_LIT_PATH);
    EXPECT_EQ(block::compare(path, lit_path, 10), 0);
    EXPECT_EQ(block::compare(lit_path, path, 11), 0);
    EXPECT_EQ(block::compare(path, lit_path, 0), -2);
}

TEST_F(BlockStorage, AStringOrdersBeforeAWordByTypeId) {
    reset_stack();
    cell* with_word = build("1 a");
    cell* with_string = build("1");
    // The notation has no strings either, so the second cell is built by hand. The first cells are
    // equal, which leaves the word and the string to decide the order, and swapping the operands
    // must flip the sign.
    cell* text = string::push_empty();
    string::append_c_string(text, "a");
    block::append_copy(with_string, text);
    EXPECT_EQ(block::compare(with_word, with_string, 7), 1);
    EXPECT_EQ(block::compare(with_string, with_word, 7), -1);
}

TEST_F(BlockStorage, CyclicBlocksCompareWithoutLooping) {
    reset_stack();
    cell* a = build("1");
    block::append_copy(a, a);
    cell* b = build("1");
    block::append_copy(b, b);
    // Each block holds 1 and then itself, in two separate series. After the equal first cells the
    // walk meets the same pair again and has to treat it as equal instead of descending once more.
    EXPECT_EQ(block::compare(a, b, 0), 0);
    EXPECT_EQ(block::compare(a, b, 7), 0);
    EXPECT_EQ(mold_guard::depth(), 0);
}

// --- Reading and positioning ----------------------------------------------------------------------------

TEST_F(BlockStorage, PositionRoutinesTolerateAStaleIndex) {
    reset_stack();
    cell* block = build("1 2 3");
    block->w1 = 1;
    // The rest length is the length minus the index and is not clamped: 3 - 1 = 2 here, and 3 - 7
    // = -4 for the stale index below.
    EXPECT_EQ(block::rest_length(block), 2);
    // The answer tells whether the index is exactly at the tail after the move; going from 1 to 2
    // in a block of three is not there yet.
    EXPECT_FALSE(block::advance(block));
    EXPECT_TRUE(block::advance(block));  // now exactly at the tail
    EXPECT_TRUE(block::advance(block));  // stays there
    EXPECT_EQ(series::index_of(block), 3);
    EXPECT_TRUE(block::is_at_tail(block));
    block->w1 = 7;
    EXPECT_EQ(block::rest_length(block), -4);
    EXPECT_FALSE(block::is_at_tail(block));  // only exactly at the tail
    EXPECT_FALSE(block::advance(block));
    EXPECT_EQ(block::get_current_cell(block), block::get_tail(block));
    // After these calls the stale 7 reads as 3, the tail position.
    EXPECT_EQ(series::index_of(block), 3);
    block->w1 = 1;
    block::clear_from_index(block);
    EXPECT_EQ(describe(block), "@1 [1]");
    block->w1 = 5;
    block::clear_from_index(block);  // never lengthens
    // One cell is left and the index is 5, so 1 - 5 = -4 shows that the tail was not moved out to
    // the index.
    EXPECT_EQ(block::rest_length(block), -4);
    cell* longer = build("1 2 3");
    longer->w1 = 3;
    block::drop_last_cell(longer);
    // The index stood at the old tail, 3, and is pulled back to the new tail, 2, along with the
    // dropped cell.
    EXPECT_EQ(describe(longer), "@2 [1 2]");
    block::truncate(longer, 0);
    block::drop_last_cell(longer);
    // With nothing to drop the call changes nothing, so the index stays at 2 although the block is
    // now empty.
    EXPECT_EQ(describe(longer), "@2 []");
}

// --- Building and editing --------------------------------------------------------------------------------

TEST_F(BlockStorage, AppendingACellOfTheGrowingBlockItself) {
    reset_stack();
    cell* block = block::make_empty(stack::push_slot(), 1);
    block::append_copy(block, value_of("[7]"));
    // Removes the holder and the copy that value_of pushed, leaving the block as the top slot.
    stack::drop_slots(2);
    // The source pointer lies inside the buffer that is being appended to. Starting from room for
    // one cell, the block must grow along the way, so the routine may not read the source through
    // a pointer that growth has made stale.
    for (int i = 0; i < 6; ++i) block::append_copy(block, block::get_cell(block, i));
    EXPECT_EQ(describe(block), "@0 [[7] [7] [7] [7] [7] [7] [7]]");
    // An empty buffer grows too.
    cell* empty = block::make_empty(stack::push_slot(), -5);
    block::append_copy(empty, block);
    EXPECT_EQ(block::rest_length(empty), 1);
}

// A full block past half of the series limit still takes a cell at its tail: doubling is
// cut to the limit instead of asking for a size the manager refuses. The collector stays
// off, so the never-written cells (mapped lazily by the system) are not walked.
TEST_F(BlockStorage, ATailCellFitsInABlockPastHalfTheSeriesLimit) {
    reset_stack();
    struct collector_off {
        uint32_t saved = gc::enabled;
        collector_off() { gc::enabled = 0; }
        ~collector_off() { gc::enabled = saved; }
    } off;
    // 64 cells of 16 bytes past half the limit, so plain doubling would ask for about 2048 bytes
    // more than the maximum.
    const int64_t capacity = (memory::MAX_SERIES_BYTES / 2 / 16 + 64) * 16;
    cell* block = stack::push_slot();
    cell::init_unset(block);
    node_ref node = memory::alloc_cells(capacity / 16);
    // Moving the tail to the end of the data marks the buffer as full without writing any cell, so
    // the next append has to grow it.
    memory::buffer_of(node)->tail = memory::buffer_of(node)->data_end();
    *block = cell{TYPE_BLOCK, 0, node, 0};
    EXPECT_EQ(raised_code([&] { none::make_at_tail(block); }), -1);
    // Fetched again through the block's node after the append, because growing can replace the
    // buffer.
    memory::series_buffer* b = memory::buffer_of(block->w2);
    EXPECT_EQ(b->size, memory::MAX_SERIES_BYTES);
    // The content grew by one 16-byte cell, even though the buffer itself went up to the limit.
    EXPECT_EQ(b->tail - b->head, capacity + 16);
    EXPECT_TRUE(b->tail_cell()[-1].is(TYPE_NONE));
    reset_stack();
    gc::collect();  // the big buffer goes back now, not in whichever test collects next
}

TEST_F(BlockStorage, InsertingAndAppendingRuns) {
    reset_stack();
    cell* block = build("1 2 3");
    block->w1 = 1;
    // The first flag moves the index past the inserted cell and the second inserts at the head
    // instead of at the index. With (true, false) at index 1 the new cell lands at 1 and the index
    // becomes 2.
    block::insert_cell(block, value_of("a"), true, false);
    EXPECT_EQ(describe(block), "@2 [1 a 2 3]");
    // Inserted at the head, yet the index goes from 2 to 3, so it still points at the value 2.
    block::insert_cell(block, value_of("b"), true, true);
    EXPECT_EQ(describe(block), "@3 [b 1 a 2 3]");
    block::insert_cell(block, value_of("c"), false, false);
    EXPECT_EQ(describe(block), "@3 [b 1 a c 2 3]");

    cell* self = build("1 2");
    self->w1 = 1;
    cell* source = stack::push_copy(self);
    source->w1 = 0;
    // Source and target share one series. The cells 1 2 go in at index 1, and the index ends after
    // them: 1 + 2 = 3.
    block::insert_all(self, source);  // reads the cells as they were
    EXPECT_EQ(describe(self), "@3 [1 1 2 2]");

    cell* destination = build("x");
    cell* rest = build("1 2 3");
    rest->w1 = 1;
    block::append_rest(destination, rest);
    EXPECT_EQ(describe(destination), "@0 [x 2 3]");
    // The number of cells to copy has to be settled before the first append, otherwise the routine
    // would chase its own growing tail.
    block::append_rest(destination, destination);
    EXPECT_EQ(describe(destination), "@0 [x 2 3 x 2 3]");
}

TEST_F(BlockStorage, StackBuilders) {
    reset_stack();
    // Both values are made before the outer block, because value_of leaves extra slots and the
    // outer block must sit directly below the result.
    cell* value = value_of("z");
    cell* q = value_of("q");
    // The routines of compiled code work on the result slot and the cell just below it.
    cell* outer = build("1");
    cell* result = stack::push_copy(value);
    stack::state.args_base = result;
    block::append_result_to_outer();
    block::insert_result_into_outer();
    // The append gives [1 z]; the insert at index 0 then gives [z 1 z] and moves the index to 1.
    EXPECT_EQ(describe(outer), "@1 [z 1 z]");
    cell* base = stack::push_copy(outer);
    stack::push_copy(q);
    // Now args_base is the copied block and the slot above it holds q, the second argument that
    // gets appended.
    stack::state.args_base = base;
    EXPECT_EQ(describe(block::append_second_arg()), "@1 [z 1 z q]");
    stack::state.args_base = stack::state.args_begin;
    cell* pushed = block::push_empty(0);
    block::append_copy(pushed, value);
    EXPECT_EQ(describe(pushed), "@0 [z]");
    EXPECT_EQ(describe(block::push_value(value)), "z");
}

TEST_F(BlockStorage, SelectAndRemoveByValue) {
    reset_stack();
    cell* block = build("a 1 b 2 c");
    // Select answers the value after the match, so a match on the last cell has nothing to give
    // and yields none.
    EXPECT_EQ(describe(block::select_value(block, value_of("b"))), "2");
    EXPECT_EQ(block::select_value(block, value_of("c"))->type(), TYPE_NONE);  // the last cell
    EXPECT_EQ(block::select_value(block, value_of("z"))->type(), TYPE_NONE);
    block->w1 = 2;
    EXPECT_EQ(block::select_value(block, value_of("a"))->type(), TYPE_NONE);  // before the index

    // The answer is the number of cells removed at or before the index, for the caller to correct
    // its own position. 0 therefore covers both "not found" and "removed after the index", and the
    // block's index is left as it was. The flag chooses between searching from the head and
    // searching from the index.
    EXPECT_EQ(block::remove_value(block, value_of("z"), true), 0);
    EXPECT_EQ(describe(block), "@2 [a 1 b 2 c]");
    EXPECT_EQ(block::remove_value(block, value_of("a"), false), 0);  // searched from the index
    EXPECT_EQ(describe(block), "@2 [a 1 b 2 c]");
    EXPECT_EQ(block::remove_value(block, value_of("a"), true), 1);  // at or before the index
    EXPECT_EQ(describe(block), "@2 [1 b 2 c]");
    EXPECT_EQ(block::remove_value(block, value_of("c"), false), 0);  // after the index
    EXPECT_EQ(describe(block), "@2 [1 b 2]");
}

TEST_F(BlockStorage, SelectWordByExactOrCanonicalSymbol) {
    reset_stack();
    cell* block = build("Key 1 key 2 key: 3");
    cell* lower = value_of("key");
    // Without the exact flag the search matches by canonical symbol, so Key is found first and
    // gives 1; the exact search passes over it and gives 2.
    EXPECT_EQ(describe(block::select_word(block, lower, false)), "1");
    EXPECT_EQ(describe(block::select_word(block, lower, true)), "2");
    cell* last_word = build("x 1 y");
    EXPECT_EQ(block::select_word(last_word, value_of("y"), false)->type(), TYPE_NONE);
    // The integer 1 does occur in the block, followed by y, but a search value that is not a word
    // never matches here.
    EXPECT_EQ(block::select_word(last_word, value_of("1"), false)->type(), TYPE_NONE);
}

TEST_F(BlockStorage, PushCopyShallowDeepAndCyclic) {
    reset_stack();
    cell* source = build("~1 [2 (3)] 4");
    source->header |= FLAG_NEW_LINE;
    // The copy starts at the source's index, so the leading 1 is left out and the new block begins
    // at index 0.
    source->w1 = 1;
    cell* shallow = block::push_copy(source, false, false);
    EXPECT_EQ(describe(shallow), "@0 [[2 (3)] 4]");
    EXPECT_EQ(shallow->header & FLAG_NEW_LINE, 0u);
    // The w2 field holds the series node, so equal values mean that both cells share one nested
    // series and different values mean that it was copied.
    EXPECT_EQ(block::get_cell(shallow, 0)->w2, block::get_cell(source, 1)->w2);  // shared

    cell* deep = block::push_copy(source, true, false);
    EXPECT_NE(block::get_cell(deep, 0)->w2, block::get_cell(source, 1)->w2);
    cell* nested = stack::push_copy(block::get_cell(deep, 0));
    // The deep copy duplicates the nested block but still shares the paren inside it; only the
    // call with the last flag set copies the paren as well.
    EXPECT_EQ(block::get_cell(nested, 1)->w2, block::get_cell(stack::push_copy(block::get_cell(source, 1)), 1)->w2);
    cell* with_paths = block::push_copy(source, true, true);
    cell* nested_paths = stack::push_copy(block::get_cell(with_paths, 0));
    cell* original_nested = stack::push_copy(block::get_cell(source, 1));
    EXPECT_NE(block::get_cell(nested_paths, 1)->w2, block::get_cell(original_nested, 1)->w2);
    EXPECT_EQ(describe(with_paths), "@0 [[2 (3)] 4]");

    source->w1 = 9;  // stale: an empty copy that can still grow
    cell* empty = block::push_copy(source, false, false);
    EXPECT_EQ(describe(empty), "@0 []");
    block::append_copy(empty, value_of("5"));
    EXPECT_EQ(describe(empty), "@0 [5]");

    cell* paren = value_of("(1 2)");
    EXPECT_EQ(block::push_copy(paren, false, false)->type(), TYPE_PAREN);

    cell* cyclic = build("1");
    block::append_copy(cyclic, cyclic);
    // A deep copy of a block that contains itself could never finish, so it raises an error. The
    // depth check after it shows that the guard is unwound on this path too.
    EXPECT_EQ(raised_code([&] { block::push_copy(cyclic, true, false); }), code_of(err::internal_no_cycle));
    EXPECT_EQ(mold_guard::depth(), 0);
}

TEST_F(BlockStorage, CopyNestedOfTypes) {
    reset_stack();
    cell* block = build("[1] (2) [3] 4");
    cell* types = stack::push_slot();
    datatype::make_in(types, TYPE_BLOCK);
    // This shallow copy keeps the nodes as they were before the in-place call, so comparing w2
    // shows which cells received a series of their own.
    cell* original = block::push_copy(block, false, false);
    block::copy_nested_of_types(block, 0, 4, 1, false, types);
    EXPECT_NE(block::get_cell(block, 0)->w2, block::get_cell(original, 0)->w2);
    EXPECT_EQ(block::get_cell(block, 1)->w2, block::get_cell(original, 1)->w2);  // a paren! is not block!
    EXPECT_NE(block::get_cell(block, 2)->w2, block::get_cell(original, 2)->w2);
    cell* stepped = block::push_copy(original, false, false);
    // A step of 2 visits cells 0 and 2, which are both blocks here, and leaves the paren and the
    // integer between them out of the walk.
    block::copy_nested_of_types(stepped, 0, 4, 2, false, types);  // every second cell only
    EXPECT_NE(block::get_cell(stepped, 0)->w2, block::get_cell(original, 0)->w2);
    EXPECT_NE(block::get_cell(stepped, 2)->w2, block::get_cell(original, 2)->w2);
    EXPECT_EQ(describe(stepped), "@0 [[1] (2) [3] 4]");
}

TEST_F(BlockStorage, MakingBlocks) {
    reset_stack();
    cell* made = block::make_empty(stack::push_slot(), -3);
    // A negative capacity is raised to one cell, which takes 16 bytes.
    EXPECT_EQ(memory::buffer_of(made->w2)->size, 16);
    cell* prefilled = block::make_empty_static(stack::push_slot(), 3, false);
    memory::series_buffer* b = memory::buffer_of(prefilled->w2);
    // The loop runs over the whole capacity and not only up to the tail, since the unused cells
    // must be valid unset values as well.
    for (cell* c = reinterpret_cast<cell*>(b->data()); c < reinterpret_cast<cell*>(b->data_end()); ++c) {
        EXPECT_EQ(c->type(), TYPE_UNSET);
    }
    cell* fixed = block::make_empty_static(stack::push_slot(), 3, true);
    EXPECT_TRUE(memory::buffer_of(fixed->w2)->flags & memory::FLAG_HEAP);
    cell* holder = build("1");
    // Adds the new block as the holder's last cell and answers that cell.
    cell* inner = block::make_empty_at_tail(holder, 4);
    EXPECT_EQ(inner->type(), TYPE_BLOCK);
    EXPECT_EQ(describe(holder), "@0 [1 []]");
}

}  // namespace
}  // namespace zor
