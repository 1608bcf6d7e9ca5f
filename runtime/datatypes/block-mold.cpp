// block! and paren! text and order: mold and form of the cells (new-line markers,
// indentation, the cycle marks) and the comparison of two block-like values. Each cell is
// copied to an argument-stack slot before it is molded or compared, since molding
// allocates and the block's buffer may move meanwhile.
#include <algorithm>
#include <climits>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/text/mold-guard.h"
#include "runtime/value/type-registry.h"

namespace zor::block {

namespace {

int64_t length_of(const cell* block) { return memory::buffer_of(block->w2)->length(); }

// The index is read as signed, so a stored 0xFFFFFFFF counts as -1 and becomes 0. An index of 9 in
// a block of 4 cells becomes 4, and a loop started there runs zero times.
int64_t clamped(const cell* block) { return std::clamp<int64_t>(static_cast<int32_t>(block->w1), 0, length_of(block)); }

// The budget less what was written, never below the smallest int.
int spend(int budget, int64_t written) { return static_cast<int>(std::max<int64_t>(int64_t(budget) - written, INT_MIN)); }


bool is_number(type_id type) { return type == TYPE_INTEGER || type == TYPE_FLOAT || type == TYPE_PERCENT; }

// Words of any kind compare with each other, and so do integer, float and percent. Any other pair
// must share its type, so a block! and a paren! never reach a compare action from compare_core.
bool comparable(type_id a, type_id b) {
    return a == b || (word::is_any_word_type(a) && word::is_any_word_type(b)) || (is_number(a) && is_number(b));
}

// Whether the output's last character ends a line or a field, so that no space is needed.
bool ends_with_separator(const cell* output) {
    int64_t length = string::length_from_head(output);
    // Empty output has no last character to read. Answering false means that a first cell which
    // wrote nothing is still followed by a space in form.
    if (length == 0) return false;
    uint32_t last = string::char_at(output, length - 1);
    return last == '\t' || last == '\n' || last == '\r';
}

// Returns the budget left after the text is written. The budget may go below zero, since the
// brackets are written without testing it.
int mold_with_brackets(cell* block, cell* output, bool only, bool all, bool flat, cell* part, int budget, int indent,
                       const char* open, const char* close) {
    // Tested before the opening bracket, so a block answered by a cycle mark gets no brackets here
    // and its cells are not walked.
    if (mold_guard::emit_cycle_mark(block, output, &budget, true)) return budget;
    if (!only) {
        string::append_c_string(output, open);
        budget = spend(budget, 1);
    }
    budget = mold_values(block, output, only, all, flat, part, budget, indent);
    if (!only) {
        string::append_c_string(output, close);
        budget = spend(budget, 1);
    }
    return budget;
}

}  // namespace

// The handler is picked by the type of the left value alone. -2 means that this type has no
// compare action, or is passed on from a handler that cannot compare the pair.
int compare_cells(cell* value, cell* other, int op) {
    action_entry entry = type_registry::handler_of(value->type(), ACTION_COMPARE);
    if (!entry) return -2;
    return reinterpret_cast<action_handler<ACTION_COMPARE>>(entry)(value, other, op);
}

// Writes the cells without the outer brackets. Only a marker on the first cell deepens the
// indentation and puts the closing bracket on its own line: with the marker on 1, [1 2] opens a
// new line after the bracket and another before the closing one; with the marker on 2 alone, the
// break falls between the cells and the closing bracket follows 2 directly.
int mold_values(cell* block, cell* output, bool only, bool all, bool flat, cell* part, int budget, int indent) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(block);
    cell* scratch = stack::push_slot();
    bool closing_line = false;
    {
        mold_guard::scope guard(held->w2);
        int64_t first = clamped(held);
        // The length is read again on each turn, because molding a cell may change the block.
        for (int64_t i = first; i < length_of(held); ++i) {
            // Without a part the budget is counted but stops nothing. This early return skips the
            // closing line, yet the caller still adds its bracket, so the text can run past the
            // part.
            if (part && budget < 1) return budget;
            *scratch = *(memory::buffer_of(held->w2)->head_cell() + i);
            bool is_first = i == first;
            if (!flat && (scratch->header & FLAG_NEW_LINE)) {
                if (is_first && !only) {
                    ++indent;
                    closing_line = true;
                }
                // Under only, a marked first cell gets its indentation but no line break, as no
                // bracket stands before it.
                if (!(is_first && only)) {
                    string::append_c_string(output, "\n");
                    budget = spend(budget, 1);
                }
                budget = string::append_indent(output, indent, budget);
            } else if (!is_first) {
                string::append_c_string(output, " ");
                budget = spend(budget, 1);
            }
            // Passes false for only, so nested blocks keep their brackets even when the outer ones
            // are dropped.
            budget = actions::dispatch_mold(scratch, output, false, all, flat, part, budget, indent);
        }
    }
    if (closing_line) {
        string::append_c_string(output, "\n");
        --indent;
        budget = string::append_indent(output, indent, spend(budget, 1));
    }
    return budget;
}

// Answers 0 for equal, otherwise a nonzero order. The cheap answers come first: position, cycle,
// then length; cells are read only when none of them settles the matter.
int compare_core(cell* value, cell* other, int op) {
    bool same_position = value->w2 == other->w2 && value->w1 == other->w1;
    if (op == COMPARE_SAME) return same_position ? 0 : -1;
    if (same_position) return 0;
    // A cyclic structure met again: equal only when both sides are inside the cycle.
    if (mold_guard::contains(value->w2)) return mold_guard::contains(other->w2) ? 0 : -1;
    // Lengths count from each value's index to its tail. An index of 5 in a block of 3 gives -2,
    // raised to 0, so the value compares as empty.
    int64_t left_length = std::max<int64_t>(length_of(value) - static_cast<int32_t>(value->w1), 0);
    int64_t right_length = std::max<int64_t>(length_of(other) - static_cast<int32_t>(other->w1), 0);
    // Ordering codes go on despite unequal lengths, since an earlier cell may decide the order.
    if (is_equality_code(op) && left_length != right_length) return 1;

    mold_guard::equal_walk walk(TYPE_BLOCK, value->w2, value->w1, other->w2, other->w1, op);
    if (walk.known()) return 0;
    stack::slot_mark mark;
    cell* left = stack::push_copy(value);
    cell* right = stack::push_copy(other);
    cell* a = stack::push_slot();
    cell* b = stack::push_slot();
    int answer = 0;
    {
        // Both nodes are entered only after the cycle test above, which would otherwise take the
        // blocks being compared for ones met again. Nested comparisons run while the guards are
        // held.
        mold_guard::scope left_guard(left->w2);
        mold_guard::scope right_guard(right->w2);
        int64_t left_start = clamped(left);
        int64_t right_start = clamped(right);
        for (int64_t i = 0; i < std::min(left_length, right_length); ++i) {
            // The cells are read again each time: a comparison may have changed a series.
            if (left_start + i >= length_of(left) || right_start + i >= length_of(right)) break;
            *a = *(memory::buffer_of(left->w2)->head_cell() + left_start + i);
            *b = *(memory::buffer_of(right->w2)->head_cell() + right_start + i);
            // The type ids give the order here, so the pair is unequal under every code and no
            // compare action is called.
            if (!comparable(a->type(), b->type())) {
                answer = a->type() < b->type() ? -1 : 1;
                break;
            }
            // A -2 from a cell type without a compare action also ends the loop and becomes the
            // answer for the whole block.
            answer = compare_cells(a, b, op);
            if (answer != 0) break;
        }
        walk.compared(std::min(left_length, right_length));
    }
    // With all shared cells equal the shorter value sorts first: [1 2] against [1 2 3] gives -1.
    // This precedes settle, so the walk is told the final answer.
    if (answer == 0) answer = left_length < right_length ? -1 : left_length > right_length ? 1 : 0;
    walk.settle(answer);
    return answer;
}

// Different types answer -2, except a path and a lit-path under the two lit-form codes, which are
// then compared by their cells.
int compare(cell* value, cell* other, int op) {
    type_id left = value->type();
    type_id right = other->type();
    if (left != right) {
        bool lit_form_code = op == COMPARE_LIT_FORM_EQUAL || op == COMPARE_LIT_FORM_EQUAL_FOLDED;
        bool path_forms = lit_form_code && ((left == TYPE_PATH && right == TYPE_LIT_PATH) ||
                                            (left == TYPE_LIT_PATH && right == TYPE_PATH));
        if (!path_forms) return -2;
    }
    return compare_core(value, other, op);
}

// Writes the cells with no brackets, line markers or indentation of its own, and returns the
// budget left.
int form(cell* block, cell* output, cell* part, int budget) {
    if (mold_guard::emit_cycle_mark(block, output, &budget, false)) return budget;
    stack::slot_mark mark;
    cell* held = stack::push_copy(block);
    cell* scratch = stack::push_slot();
    mold_guard::scope guard(held->w2);
    for (int64_t i = clamped(held); i < length_of(held); ++i) {
        if (part && budget < 1) break;
        *scratch = *(memory::buffer_of(held->w2)->head_cell() + i);
        budget = actions::dispatch_form(scratch, output, part, budget);
        // No space follows the last cell, nor text already ending in a tab or line end: a string
        // ending in a newline, then 2, puts 2 at the start of the next line.
        if (i + 1 < length_of(held) && !ends_with_separator(output)) {
            string::append_c_string(output, " ");
            budget = spend(budget, 1);
        }
    }
    return budget;
}

int mold(cell* block, cell* output, bool only, bool all, bool flat, cell* part, int budget, int indent) {
    return mold_with_brackets(block, output, only, all, flat, part, budget, indent, "[", "]");
}

}  // namespace zor::block

namespace zor::paren {

int mold(cell* paren, cell* output, bool only, bool all, bool flat, cell* part, int budget, int indent) {
    return block::mold_with_brackets(paren, output, only, all, flat, part, budget, indent, "(", ")");
}

void init_type() {
    type_registry::action_list list(TYPE_BLOCK);
    list.set<ACTION_MOLD>(&mold);
    list.unsupported(ACTION_SET_PATH);
    // These loops cover whole ranges of the action enumeration, ends included, so an action
    // inserted between two ends becomes unsupported for paren! as well. The list must be complete
    // before register_type receives it.
    for (int a = ACTION_ABSOLUTE; a <= ACTION_XOR_T; ++a) list.unsupported(static_cast<action>(a));
    for (int a = ACTION_TRIM; a <= ACTION_DELETE; ++a) list.unsupported(static_cast<action>(a));
    for (int a = ACTION_OPEN; a <= ACTION_WRITE; ++a) list.unsupported(static_cast<action>(a));
    type_registry::register_type(TYPE_PAREN, TYPE_BLOCK, "paren!", list);
}

}  // namespace zor::paren
