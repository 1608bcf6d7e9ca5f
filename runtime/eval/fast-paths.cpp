// Operator fast paths: the inline cores and the members that compiled code calls.
#include "runtime/eval/fast-paths.h"

#include <algorithm>

#include "platform/fatal.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"

namespace zor::fast_paths {

namespace {

// Divide, remainder and power are refused here although the inline core can compute them:
// run_math_entry has no case for those codes, so operands that the core declines would have no
// fallback.
bool is_arithmetic_code(int op) {
    switch (op) {
        case integer::OP_ADD: case integer::OP_SUBTRACT: case integer::OP_MULTIPLY:
        case integer::OP_OR: case integer::OP_AND: case integer::OP_XOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Reads the descriptor block by position: cell 0 holds the positional count, and the pairs of word
// and accepted types start at cell 2. Two arguments therefore need at least 2 + 2 * 2 = 6 cells.
bool takes_inline_operands(const cell* descriptors) {
    // The length is tested first, so cell 0 is not read from a block too short to hold both pairs.
    if (memory::buffer_of(descriptors->w2)->length() < 6 || integer::read_cell(block::get_cell(descriptors, 0)) != 2)
        return false;
    // Argument 0 has its word at cell 2 and its types at cell 3; argument 1 has them at cells 4
    // and 5.
    for (int entry = 0; entry < 2; ++entry) {
        const cell* types = block::get_cell(descriptors, 3 + 2 * entry);
        if (!block::get_cell(descriptors, 2 + 2 * entry)->is(TYPE_WORD)) return false;
        // Both types are required because the inline core takes integer! and float! in either
        // place: with only one accepted, it would compute a result where the full call refuses the
        // argument. A types cell that is not a typeset! rules nothing out.
        if (types->is(TYPE_TYPESET) && !(typeset::has(types, TYPE_INTEGER) && typeset::has(types, TYPE_FLOAT)))
            return false;
    }
    return true;
}

}  // namespace zor::fast_paths

namespace zor::actions {

namespace {

[[noreturn]] void impossible_code() { platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0); }

// Runs before the operands are looked at, so that a bad code fails the same way whatever their
// types. Without it, a divide code would succeed on two numbers and fail only on reaching the
// fallback.
void check_math_code(int op) {
    if (!fast_paths::is_arithmetic_code(op)) impossible_code();
}

void check_compare_code(int op) {
    if (op < COMPARE_EQUAL || op > COMPARE_GREATER_OR_EQUAL) impossible_code();
}

// The action entry of an arithmetic code, run on the two arguments from args_base.
void run_math_entry(int op) {
    switch (op) {
        case integer::OP_ADD: entry_add(); break;
        case integer::OP_SUBTRACT: entry_subtract(); break;
        case integer::OP_MULTIPLY: entry_multiply(); break;
        case integer::OP_OR: entry_or_t(); break;
        case integer::OP_AND: entry_and_t(); break;
        case integer::OP_XOR: entry_xor_t(); break;
        default: impossible_code();
    }
}

// The general case: one plain call frame named by the word, the operands pushed as its
// arguments, the action entry, and the frame popped keeping the result where the left
// operand was pushed. Answers that cell.
cell* math_fallback(int op, const cell* word, const cell& left, const cell& right) {
    // Taken before the frame opens: the left operand is pushed at this address, and the result is
    // found there after the pop.
    cell* result = stack::state.args_top;
    stack::push_call_frame(word);
    stack::push_copy(&left);
    stack::push_copy(&right);
    run_math_entry(op);
    stack::pop_frame();
    return result;
}

// Keeps the same stack discipline as math_fallback, with compare_to_logic picking the comparison
// from the code.
cell* compare_fallback(int op, const cell* word, const cell& left, const cell& right) {
    cell* result = stack::state.args_top;
    stack::push_call_frame(word);
    stack::push_copy(&left);
    stack::push_copy(&right);
    compare_to_logic(op);
    stack::pop_frame();
    return result;
}

// The bits of the value go into w2, where the inline core reads and writes an integer!.
cell integer_cell(int32_t value) { return cell{TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0}; }

// Computes on a pushed copy of the left operand, so the caller's cell is never changed. An integer
// overflow still stays inline: 2147483647 + 1 turns the pushed cell into the float! 2147483648.0.
cell* math_pushed(int op, const cell* word, const cell& left, const cell& right) {
    check_math_code(op);
    cell* result = stack::push_copy(&left);
    if (fast_paths::math_inline(op, result, &right)) return result;
    // A refusing core has left the copy as it was. Dropping it lets the fallback start at the same
    // height, so the result lands in the same cell on both routes.
    stack::drop_slots(1);
    return math_fallback(op, word, left, right);
}

// The "into" members: the result replaces the last pushed cell.
cell* math_into(int op, const cell* word, const cell& right) {
    check_math_code(op);
    cell* left = stack::last_slot();
    if (fast_paths::math_inline(op, left, &right)) return left;
    // The fallback pushes its operands above the left cell, which stays on the stack during the
    // call, and its result arrives one cell higher.
    const cell left_copy = *left;
    cell* result = math_fallback(op, word, left_copy, right);
    *left = *result;
    // Once the result is copied down, this drops the upper one, leaving the stack as high as it
    // was on entry.
    stack::state.args_top = left + 1;
    return left;
}

// Two integers are answered inline for each code that passes the check. With a float! operand only
// the orderings are: 1.5 < 2 is computed in the pushed cell, while 1.0 = 1 goes to
// compare_fallback.
cell* compare_pushed(int op, const cell* word, const cell& left, const cell& right) {
    check_compare_code(op);
    cell* result = stack::push_copy(&left);
    if (fast_paths::compare_inline(op, result, &right)) return result;
    stack::drop_slots(1);
    return compare_fallback(op, word, left, right);
}

// The left cell is both operand and destination, as in math_into: the inline core overwrites it,
// or the fallback's logic! is copied down into it.
cell* compare_into(int op, const cell* word, const cell& right) {
    check_compare_code(op);
    cell* left = stack::last_slot();
    if (fast_paths::compare_inline(op, left, &right)) return left;
    const cell left_copy = *left;
    cell* result = compare_fallback(op, word, left_copy, right);
    *left = *result;
    stack::state.args_top = left + 1;
    return left;
}

bool compare_truth(int op, const cell* word, const cell& left, const cell& right) {
    cell* answer = compare_pushed(op, word, left, right);
    bool truth = logic::get_value(answer) == 1;
    // The answer was pushed at the entry height, so resetting the top to it removes it. The truth
    // has to be read first, while the cell is still on the stack.
    stack::state.args_top = answer;
    return truth;
}

}  // namespace

cell* fast_math(int op, const cell* word, const cell* left, const cell* right) {
    return math_pushed(op, word, *left, *right);
}

// The temporary integer! cell lives until the end of the full expression, so the reference to it
// stays valid throughout the call, fallback included.
cell* fast_math_int(int op, const cell* word, const cell* left, int32_t right) {
    return math_pushed(op, word, *left, integer_cell(right));
}

cell* fast_math_into(int op, const cell* word, const cell* right) { return math_into(op, word, *right); }

cell* fast_math_int_into(int op, const cell* word, int32_t right) {
    return math_into(op, word, integer_cell(right));
}

cell* fast_compare(int op, const cell* word, const cell* left, const cell* right) {
    return compare_pushed(op, word, *left, *right);
}

cell* fast_compare_int(int op, const cell* word, const cell* left, int32_t right) {
    return compare_pushed(op, word, *left, integer_cell(right));
}

bool fast_compare_truth(int op, const cell* word, const cell* left, const cell* right) {
    return compare_truth(op, word, *left, *right);
}

bool fast_compare_int_truth(int op, const cell* word, const cell* left, int32_t right) {
    return compare_truth(op, word, *left, integer_cell(right));
}

// Any nonzero expected value counts as true. For 3 < 5, expected 0 answers 1 and expected 1
// answers 0.
int fast_compare_test(int op, const cell* word, const cell* left, const cell* right, int expected) {
    return compare_truth(op, word, *left, *right) != (expected != 0) ? 1 : 0;
}

int fast_compare_int_test(int op, const cell* word, const cell* left, int32_t right, int expected) {
    return compare_truth(op, word, *left, integer_cell(right)) != (expected != 0) ? 1 : 0;
}

cell* fast_compare_cells_into(int op, const cell* word, const cell* right) { return compare_into(op, word, *right); }

cell* fast_compare_int_into(int op, const cell* word, int32_t right) {
    return compare_into(op, word, integer_cell(right));
}

cell* fast_pick(const cell* series, int32_t index, const cell* word) {
    // Everything below reads this copy, so series may point at a cell that the pushes overwrite.
    const cell held = *series;
    // A negative index counts back from the position, as the path does: that reading is
    // the full action's, so it takes the fallback.
    if (held.is(TYPE_BLOCK) && index >= 0) {
        memory::series_buffer* b = memory::buffer_of(held.w2);
        int64_t at = static_cast<int32_t>(held.w1);
        if (at < 0) at = 0;
        int64_t rest = b->length() - at;
        // With 5 values and position 2, rest is 3: index 1 gives the cell at offset 2, index 3 the
        // one at offset 4, and index 4 gives none!. A position past the tail makes rest negative,
        // so every index that gets here gives none!.
        if (index >= 1 && index <= rest) return stack::push_copy(b->head_cell() + at + index - 1);
        return stack::push_copy(&none::value);
    }
    // Reached by a negative index or a series that is not a block!. The series and the index
    // become the frame's two arguments, and the result is read from the series' cell.
    cell* result = stack::state.args_top;
    stack::push_call_frame(word);
    stack::push_copy(&held);
    integer::make_in(stack::push_slot(), index);
    entry_eval_path(-1);
    stack::pop_frame();
    return result;
}

cell* fast_series_query(const cell* series, int query, const cell* word) {
    const cell held = *series;
    // Tested before anything is pushed, for blocks and other series alike.
    if (query < QUERY_LENGTH || query > QUERY_TAIL) impossible_code();
    if (held.is(TYPE_BLOCK)) {
        const int64_t length = memory::buffer_of(held.w2)->length();
        const int64_t position = static_cast<int32_t>(held.w1);
        const int64_t rest = length - position;
        // The pushed copy is the answer cell: the queries for a number or a truth overwrite it,
        // while next, back, head and tail change only its position in w1. With 5 values and
        // position 2, length is 3, index 3, next moves to 3, back to 1 and tail to 5.
        cell* result = stack::push_copy(&held);
        switch (query) {
            // A position past the tail makes rest negative, which is reported as length 0.
            case QUERY_LENGTH: integer::make_in(result, static_cast<int32_t>(rest < 0 ? 0 : rest)); break;
            case QUERY_INDEX: integer::make_in(result, static_cast<int32_t>(position + 1)); break;
            case QUERY_HEAD_Q: logic::make_in(result, position == 0); break;
            case QUERY_TAIL_Q: logic::make_in(result, rest < 1); break;
            // At or past the tail the position stays as it is.
            case QUERY_NEXT: if (rest > 0) result->w1 = static_cast<uint32_t>(position + 1); break;
            // A position left past the tail (the block was cut short) steps back from the
            // tail, as back does.
            case QUERY_BACK:
                if (position > 0) {
                    // With position 6 in a block cut to 3 values, min gives 3 and the step back
                    // gives 2. If the block is now empty, the step would give -1, and max holds it
                    // at 0.
                    result->w1 = static_cast<uint32_t>(std::max<int64_t>(std::min(position, length) - 1, 0));
                }
                break;
            case QUERY_HEAD: result->w1 = 0; break;
            // The sum is the block's length, so a position past the tail comes back to the real
            // tail.
            case QUERY_TAIL: result->w1 = static_cast<uint32_t>(position + rest); break;
            default: impossible_code();
        }
        return result;
    }
    // Other series go through the action's own entry, with the series as the frame's single
    // argument and the answer read from that same cell after the pop.
    cell* result = stack::state.args_top;
    stack::push_call_frame(word);
    stack::push_copy(&held);
    switch (query) {
        case QUERY_LENGTH: entry_length_q(); break;
        case QUERY_INDEX: entry_index_q(); break;
        case QUERY_HEAD_Q: entry_head_q(); break;
        case QUERY_TAIL_Q: entry_tail_q(); break;
        case QUERY_NEXT: entry_next(); break;
        case QUERY_BACK: entry_back(); break;
        case QUERY_HEAD: entry_head(); break;
        case QUERY_TAIL: entry_tail(); break;
        default: impossible_code();
    }
    stack::pop_frame();
    return result;
}

}  // namespace zor::actions
