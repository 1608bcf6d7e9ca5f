// The interpreter: blocks, expressions and plain chains, the current-code cell and the
// held-cell stack, and the public entries of interpreter.h. The calls, paths, function
// bodies and routines are its other modules (see interpreter-internal.h).
//
// Stack discipline. An expression's value is always produced in the cell at args_top
// where the expression began (T); a call reserves T with the called value, runs in a
// frame whose base is T + 1 and moves its result down to T; an infix operator's frame
// starts at T itself, where its left operand already lies. Result mode then copies T to
// the frame's base and cuts the frame to its result slot.
//
// Every cell that a C++ frame here keeps across an evaluation lives in an argument-stack
// slot or in a held_cells record (a root guard), never in a bare local: the collector may
// move any node at any allocation.
//
// Speed. Most expressions are plain values and words holding them, and most operators
// take such a value on their right: both are copied by small inline paths
// (eval_expression_at, run_operators) while tracing is off; everything else, and every
// expression while tracing is on, takes the full paths, which alone fire events.
#include "runtime/eval/interpreter.h"

#include <cstdlib>
#include <cstring>

#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/op.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/fast-paths.h"
#include "runtime/eval/interpreter-internal.h"
#include "runtime/gc/gc.h"

namespace zor::eval::internal {

// The current-code cell; the collector keeps it current.
cell current = {};

// The fast tier's switch (see interpreter-internal.h).
bool fast_tier = true;

// The held-cell stack, sized for the deepest evaluation the frame stack allows.
cell held_stack[HELD_CELLS];
size_t held_top = 0;

// The places whose plain-chain attempt failed lately (see not_plain_place).
not_plain_entry not_plain[NOT_PLAIN_SLOTS];

namespace {

void mark_interpreter_cells() {
    gc::mark_cells(&current, &current + 1);
    gc::mark_cells(held_stack, held_stack + held_top);
    mark_call_cells();
    mark_call_plans();
    mark_control_plans();
}

uint32_t eval_block_framed(const cell* block, bool pass_result);

// A block's expressions evaluated in its frame, which push_frames pushes (with a paren's
// call frame below it), the block and the current-code cell that it restores kept in one
// held-cell record. Answers true when an exit became pending; else the block's value lies
// at the frame's base, the frame still on top.
template <typename PushFrames>
[[gnu::always_inline]] inline bool run_block_framed(const cell* block, PushFrames push_frames) {
    check_native_depth();
    struct block_scope {
        held_cells<2> held{unfilled};
        explicit block_scope(const cell* block) {
            held[0] = *block;
            held[1] = current;
        }
        ~block_scope() { current = held[1]; }
    } scope(block);
    push_frames();
    return run_in_block_frame(&scope.held[0]);
}

}  // namespace

[[noreturn]] void raise_with(err id, const cell* value) {
    cell copy = *value;
    raise::throw_error(id, &copy);
}

// Plain chains. An expression made of a plain value (take_operand, or a paren!
// holding one plain chain) followed by inline operators whose right operands are plain
// values takes no step that could fail, allocate, call or be traced, so no frame,
// current-code change or event of it can be seen: the fast tier computes its value in a
// C++ cell, and a chain that meets anything else (a call, a set-word, an operator case the
// inline cores refuse) gives up having changed nothing, for the full path to evaluate from
// the start. Nothing a chain does allocates or evaluates, so it reads its code's cells
// through one pointer from start to end.

namespace {

// Parens nested deeper than this take the full path, which checks the native depth.
constexpr int PLAIN_PAREN_NESTING = 4;

// The result of a chain that met a paren! or a path! while they were not taken: the chain
// starts again with them.
constexpr int64_t CHAIN_HAS_PAREN = -2;

// The chain from the position (see plain_chain). PARENS: a paren! operand is evaluated as
// a nested chain and a path! read directly; without it, either answers CHAIN_HAS_PAREN, so
// that the usual chain, which has none, calls nothing and keeps its registers to itself.
// first_taken: the operand at the position is in *value already.
template <bool PARENS>
[[gnu::always_inline]] inline int64_t chain_from(const cell* code, int64_t position, int64_t tail, cell* value,
                                                 int nesting, bool first_taken = false) {
    const cell* cells = buffer(code)->head_cell();
    const auto take = [&](const cell* operand, cell* into) {
        const operand_step step = take_operand(operand, into);
        if (step == operand_step::taken) return int64_t(0);
        if (step == operand_step::refused) return int64_t(-1);
        if (!PARENS) return CHAIN_HAS_PAREN;
        if (step == operand_step::path) return plain_path_value(operand, into) ? int64_t(0) : int64_t(-1);
        if (nesting >= PLAIN_PAREN_NESTING) return int64_t(-1);
        const int64_t head = index_of(operand);
        const int64_t paren_tail = length_of(operand);
        if (head >= paren_tail) return int64_t(-1);
        return plain_chain_with_parens(operand, head, paren_tail, into, nesting + 1) == paren_tail ? int64_t(0)
                                                                                                   : int64_t(-1);
    };
    if (!first_taken) {
        if (const int64_t refused = take(cells + position, value)) return refused;
    }
    for (++position; position < tail; position += 2) {
        const cell* op_value = operator_value(cells + position);
        if (!op_value) break;
        // An operator without its right operand is the full path's error.
        if (position + 1 >= tail) return -1;
        const int fast = op::inline_code(op_value);
        if (fast < 0) return -1;
        cell right;
        if (const int64_t refused = take(cells + position + 1, &right)) return refused;
        if (!fast_paths::run_inline(fast, value, &right)) return -1;
    }
    return position;
}

}  // namespace

[[gnu::noinline]] int64_t plain_chain_with_parens(const cell* code, int64_t position, int64_t tail, cell* value,
                                                  int nesting) {
    return chain_from<true>(code, position, tail, value, nesting);
}

// A chain with a paren! in it starts again, reading the same cells, in the version that
// takes parens.
int64_t plain_chain_after_operand(const cell* code, int64_t position, int64_t tail, cell* value, int nesting) {
    const int64_t next = chain_from<false>(code, position, tail, value, nesting, true);
    if (next == CHAIN_HAS_PAREN) [[unlikely]]
        return plain_chain_with_parens(code, position, tail, value, nesting);
    return next;
}

int64_t plain_chain_from(const cell* code, int64_t position, int64_t tail, cell* value, int nesting) {
    return plain_chain_with_room(code, position, tail, value, nesting);
}

bool plain_path_value(const cell* path, cell* value) {
    cell read;
    node_ref object_context;
    cell method_word;
    if (direct_path_value(path, &read, &object_context, &method_word) != direct_read::value ||
        value_kind_of(&read) != value_kind::plain)
        return false;
    *value = read;
    return true;
}

// The chain inside is at nesting 1, as a chain's own take of a paren gives it.
bool plain_paren_value(const cell* paren, cell* value) {
    if (paren_known_not_plain(paren)) return false;
    const int64_t head = index_of(paren);
    const int64_t tail = length_of(paren);
    return head < tail && plain_chain_from(paren, head, tail, value, 1) == tail;
}

namespace {

// A plain operand's value, a path's read directly, or the value of a paren! holding exactly
// one plain chain.
[[gnu::always_inline]] inline bool plain_value(const cell* operand, cell* value) {
    switch (take_operand(operand, value)) {
        case operand_step::taken:
            return true;
        case operand_step::paren:
            return plain_paren_value(operand, value);
        case operand_step::path:
            return plain_path_value(operand, value);
        default:
            return false;
    }
}

// The value of a block or paren! (from its index) that is exactly one plain chain.
[[gnu::always_inline]] inline bool plain_block_value(const cell* block, cell* value) {
    not_plain_place place(block->w2, block->w1);
    if (place.known()) return false;
    const int64_t head = index_of(block);
    memory::series_buffer* b = buffer(block);
    const int64_t tail = cell_count(b);
    // A block of one value (a branch like [n]) is its operand, without the chain's loop.
    // Near a stack's end a plain block gives way, not remembered as one that is not.
    if (head + 1 == tail) {
        const operand_step step = take_operand(b->head_cell() + head, value);
        if (step == operand_step::taken) return room_to_skip_frames();
        if (step == operand_step::refused) {
            place.remember();
            return false;
        }
    }
    if (head < tail && plain_chain_from(block, head, tail, value, 0) == tail) return room_to_skip_frames();
    place.remember();
    return false;
}

[[gnu::always_inline]] inline int64_t eval_word_call(const cell* code, int64_t position, bool no_infix, bool push,
                                                     const cell callee);

// An inline operator's call once its left operand passed (see call_infix): the operator's
// frame at start, where the left operand lies; the right operand evaluated into it by
// evaluate_operand (which answers the position after it); then the inline core, or the
// full call with both operands in the frame. The frame stays although the inline core
// needs none, so that an error in the right operand names the operator as a full call
// would. The operator's word and value lie in held cells: a full call after the right
// operand takes them as they were before it, whatever it changed.
template <typename Evaluate>
[[gnu::always_inline]] inline int64_t operate_in_frame(const cell* code, cell* start, int fast, cell* op_word,
                                                       cell* op_value, Evaluate evaluate_operand) {
    stack::state.args_top = start;
    stack::push_interp_call_frame(op_word);
    stack::state.args_top = start + 1;
    const int64_t next = evaluate_operand();
    if (stack::exit_pending()) return next;
    if (fast_paths::run_inline(fast, start, start + 1)) {
        stack::pop_frame();
        return next;
    }
    argument_source source{code, next};
    return call_callable(op_value, source, true, nullptr, 0, op_word, infix_mode::both_in_frame, 0, 0);
}

// Whether an inline operator's left operand may wait for its test until after the right
// operand: the full call tests it first, and only a left operand that every coded
// operator takes (see op::inline_code) leaves nothing for that test to find.
[[gnu::always_inline]] inline bool left_waits(const cell* left) {
    return left->is(TYPE_INTEGER) || left->is(TYPE_FLOAT);
}

// What run_operators finds an inline operator's right operand to be, its word (if any)
// peeked once: a plain value (see plain_value), taken into *value; a word whose value is
// callable, that value into callee; or anything else.
enum class right_operand : uint8_t { taken, call, other };
[[gnu::always_inline]] inline right_operand read_right_operand(const cell* operand, cell* value,
                                                               const cell*& callee) {
    if (!operand->is(TYPE_WORD)) return plain_value(operand, value) ? right_operand::taken : right_operand::other;
    const cell* word_value = peek_value(operand);
    if (!word_value) return right_operand::other;
    switch (value_kind_of(word_value)) {
        case value_kind::plain:
            *value = *word_value;
            return right_operand::taken;
        case value_kind::callable:
            callee = word_value;
            return right_operand::call;
        default:
            return right_operand::other;
    }
}

// An operator met after a complete expression, when the next value is a word! whose
// value is an op! and its inline cases in run_operators did not apply. The left operand
// lies at args_top - 1 (= start), the op! value at found_op, as run_operators found them.
// fast: the operator's fast-path code, which run_operators gives only when a right
// operand follows (-1 otherwise, with tracing on, or with the fast tier off); callee: the
// value of the right operand's word when run_operators found it callable, else null.
// Answers the position after the operator's right operand.
[[gnu::noinline]] int64_t call_infix(const cell* code, int64_t position, cell* start, int fast,
                                     const cell* found_op, const cell* callee) {
    stack::state.args_top = start + 1;
    held_cells<2> held(unfilled);  // both filled before anything can allocate
    cell& op_word = held[0];
    cell& op_value = held[1];
    op_word = *at(code, position);
    op_value = *found_op;
    if (tracing::active) [[unlikely]] {
        tracing::fire(tracing::EVENT_FETCH, code, position, nullptr, &op_word);
        // The tracer may have switched tracing off, and changed the right operand.
        fast = tracing::active || !fast_tier || position + 1 >= length_of(code) ? -1 : op::inline_code(&op_value);
        callee = nullptr;
    }
    // Without a right operand the full call raises the missing argument; it also tests the
    // left operand before it evaluates the right one.
    if (fast < 0 || !left_waits(start)) {
        argument_source source{code, position + 1};
        return call_callable(&op_value, source, true, nullptr, 0, &op_word, infix_mode::left_in_place, 0, 0);
    }
    // A right operand that calls (as in `x + length? s`) goes to its call at once: nothing
    // has run since run_operators read it.
    return operate_in_frame(code, start, fast, &op_word, &op_value, [&] {
        return callee ? eval_word_call(code, position + 1, true, true, *callee)
                      : eval_expression_at(code, position + 1, true, true, false);
    });
}

}  // namespace

// The operators that follow an expression, the first one at the position, left to right;
// then the result as finish_expression gives it. Out of line: an expression followed by
// no operator (most arguments) keeps its evaluation small.
// The common cases of an operator are done here, with the operand's word read once: a
// right operand that is a plain value needs no nested expression evaluation, nor, when the
// inline core takes both operands, the operator's frame (nothing can fail before the
// operation); one that is a word whose value is callable (as in `n + f n - 1`) goes to its
// call in the operator's frame at once, when the left operand is one that the inline core
// may take.
[[gnu::noinline]] int64_t run_operators(const cell* code, int64_t position, cell* start, bool push,
                                        const cell* op_value) {
    do {
        stack::state.args_top = start + 1;
        int fast = -1;
        const cell* callee = nullptr;
        memory::series_buffer* b = buffer(code);
        if (!tracing::active && fast_tier && position + 1 < cell_count(b)) [[likely]] {
            fast = op::inline_code(op_value);
            const cell* cells = b->head_cell();
            cell right;
            switch (read_right_operand(cells + position + 1, &right, callee)) {
                case right_operand::taken:
                    if (!room_to_skip_frames()) break;
                    if (fast >= 0 && fast_paths::run_inline(fast, start, &right)) {
                        position += 2;
                        continue;
                    }
                    // Operands the inline core does not take (a string, none!, a char!):
                    // the operator's own frame and routine, without the full call's
                    // gathering of what is already in hand.
                    if (call_op_directly(start, cells + position, op_value, right, code, position + 2)) {
                        position += 2;
                        if (stack::exit_pending()) return position;
                        continue;
                    }
                    break;
                case right_operand::call:
                    if (fast >= 0 && callee->is(TYPE_FUNCTION) && left_waits(start)) {
                        held_cells<2> held(unfilled);  // both filled before anything can allocate
                        held[0] = cells[position];
                        held[1] = *op_value;
                        position = operate_in_frame(code, start, fast, &held[0], &held[1], [&] {
                            // The function's direct call copies its value and word before
                            // anything can allocate. A function it refuses, having changed
                            // nothing, is evaluated as any expression.
                            const int64_t next = call_function_directly(callee, code, position + 2,
                                                                        cells + position + 1);
                            return next >= 0 ? next : eval_expression_at(code, position + 1, true, true, false);
                        });
                        if (stack::exit_pending()) return position;
                        continue;
                    }
                    break;
                case right_operand::other:
                    break;
            }
        }
        position = call_infix(code, position, start, fast, op_value, callee);
        if (stack::exit_pending()) return position;
    } while ((op_value = operator_at(code, position)) != nullptr);
    return expression_result(code, position, start, push);
}

namespace {

// The variable a set-word assigns when nothing but the store itself has to happen: the
// word is bound and resolved, and its context is not an object's (whose assignment
// marks the key and may run a change handler). Null sends the assignment through the
// full path, which also raises every error of it.
inline cell* assignable_slot(const cell* word) {
    const node_ref context = word->w1;
    const auto index = static_cast<int32_t>(word->w3);
    if (!context || index < 0) return nullptr;
    const cell* record = memory::buffer_of(context)->head_cell();
    if (record->header & context::FLAG_ON_STACK) {
        const uint32_t position = record->w2;
        if (!position || index >= context::key_count(context)) return nullptr;
        cell* slot = stack::state.args_begin + (position - 1) + index;
        return slot < stack::state.args_end ? slot : nullptr;
    }
    if (((record->header & context::KIND_MASK) >> context::KIND_SHIFT) == context::KIND_OBJECT) return nullptr;
    memory::series_buffer* values = memory::buffer_of(record->w2);
    return index < cell_count(values) ? values->head_cell() + index : nullptr;
}

// The set-word's frame holds the set-word at its base and the value above it: the store
// of word::set_from_args when it needs no more than the store. Answers false, touching
// nothing, when the full path must run.
inline bool assign_directly() {
    // word::set_from_args holds its cells on the stack, which near its end overflows.
    if (!fast_tier || !room_to_skip_frames()) return false;
    cell* base = stack::state.args_base;
    const cell value = base[1];
    if (value.is(TYPE_UNSET)) return false;
    cell* slot = assignable_slot(base);
    if (!slot) return false;
    *slot = value;
    base[0] = value;
    return true;
}

// A paren! as an expression's value, pushed: its block evaluated in its block frame above
// a call frame named <body>. Both frames are pushed by one step with one room test; near
// the frame stack's end they are pushed one at a time, so that an overflow strikes between
// them as it always did. The paren may lie in a code buffer: it is held before anything
// can allocate. Answers false when an exit is pending.
[[gnu::always_inline]] inline bool push_paren_value(const cell* paren) {
    if (!stack::frame_room(2)) [[unlikely]] {
        stack::push_interp_call_frame(words::body);
        if (eval_block_framed(paren, true)) return false;
        stack::pop_frame();
        return true;
    }
    assert(stack::state.body_context == words::body->w1);
    if (run_block_framed(paren, [] { stack::push_paren_frames(); })) return false;
    // Both frames share one base, where the block's result lies already.
    stack::pop_two_frames_result_to(stack::state.args_base);
    return true;
}

// A set-word met in the code (position: just after it), its value evaluated in the
// set-word's frame above the set-word, then stored; the value is pushed. Answers the
// position after the value (an exit may be pending).
[[gnu::always_inline]] inline int64_t assign_set_word(const cell* code, int64_t position,
                                                     const cell* set_word_value) {
    stack::push_interp_call_frame(set_word_value);
    cell* set_word = stack::push_copy(set_word_value);
    trace(tracing::EVENT_PUSH, code, position, nullptr, set_word);
    if (position >= length_of(code)) raise_with(err::script_need_value, set_word);
    position = eval_expression_at(code, position, false, true, false);
    if (stack::exit_pending()) return position;
    trace(tracing::EVENT_SET, code, position, stack::state.args_base, stack::state.args_base + 1);
    if (!assign_directly()) word::set_from_args();
    stack::pop_frame();
    return position;
}

// Every expression that is not a plain value: calls, assignments, parens, paths, and
// any expression while tracing is on. Out of line, so that the plain values (most of
// the expressions a program evaluates) run through the small entry below.
[[gnu::noinline]] int64_t eval_expression_full(const cell* code, int64_t position, bool no_infix, bool push,
                                               bool keep_functions) {
    check_native_depth();
    cell* start = stack::state.args_top;
    const int64_t expression_start = position;
    cell value = *at(code, position);
    if (tracing::active) [[unlikely]]
        value = traced_fetch(code, position);
    ++position;

    switch (value.type()) {
        case TYPE_PAREN: {
            if (!push_paren_value(&value)) return position;
            break;
        }
        case TYPE_SET_WORD: {
            position = assign_set_word(code, position, &value);
            if (stack::exit_pending()) return position;
            break;
        }
        case TYPE_SET_PATH: {
            // The set-path is kept across the evaluation of its value.
            held_cells<1> set_path;
            set_path[0] = value;
            trace(tracing::EVENT_PUSH, code, position, nullptr, &set_path[0]);
            if (position >= length_of(code)) raise_with(err::script_need_value, &set_path[0]);
            stack::push_interp_call_frame(words::set_path);
            position = eval_expression_at(code, position, false, true, false);
            if (stack::exit_pending()) return position;
            trace(tracing::EVENT_SET, code, position, &set_path[0], stack::state.args_base);
            if (!fast_tier || tracing::active || !set_path_directly(&set_path[0]))
                eval_path_at(&set_path[0], code, position, true, false, false, nullptr);
            if (stack::exit_pending()) return position;
            stack::pop_frame();
            break;
        }
        case TYPE_GET_WORD:
            get_word::push_value(&value);
            trace(tracing::EVENT_PUSH, code, position, nullptr, start);
            break;
        case TYPE_LIT_WORD: {
            cell* w = stack::push_copy(&value);
            cell::set_type(w, TYPE_WORD);
            trace(tracing::EVENT_PUSH, code, position, nullptr, w);
            break;
        }
        case TYPE_WORD: {
            const cell* v = peek_value(&value);
            if (!v) [[unlikely]]
                v = word::get_value(&value);
            switch (v->type()) {
                case TYPE_UNSET:
                    raise_with(err::script_no_value, &value);
                case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE: {
                    const cell callee = *v;
                    if (callee.is(TYPE_NATIVE) && fast_tier && !tracing::active) {
                        const int64_t next = call_control_directly(&callee, code, position, &value);
                        if (next >= 0) {
                            position = next;
                            if (stack::exit_pending()) return position;
                            break;
                        }
                    }
                    argument_source source{code, position};
                    position = call_from_code(&callee, source, &value);
                    if (stack::exit_pending()) return position;
                    break;
                }
                case TYPE_OP:
                    raise_with(err::script_no_op_arg, &value);
                default:
                    stack::push_copy(v);
                    trace(tracing::EVENT_PUSH, code, position, nullptr, start);
                    break;
            }
            break;
        }
        case TYPE_PATH:
            position = eval_path_at(&value, code, position, false, false, true, nullptr);
            if (stack::exit_pending()) return position;
            break;
        case TYPE_LIT_PATH: {
            cell* p = stack::push_copy(&value);
            p->header = TYPE_PATH;
            p->w3 = 0;
            trace(tracing::EVENT_PUSH, code, position, nullptr, p);
            break;
        }
        case TYPE_GET_PATH:
            position = eval_path_at(&value, code, position, false, true, true, nullptr);
            if (stack::exit_pending()) return position;
            break;
        case TYPE_ISSUE: {
            if (position < length_of(code) && at(code, position)->is(TYPE_BLOCK)) {
                int32_t canonical = symbol::canonical_id(static_cast<int32_t>(value.w2));
                if (canonical == symbol::canonical_id(symbols::system) ||
                    canonical == symbol::canonical_id(symbols::system_global)) {
                    raise::throw_error(err::internal_zor_system);
                }
            }
            stack::push_copy(&value);
            trace(tracing::EVENT_PUSH, code, position, nullptr, start);
            break;
        }
        case TYPE_NATIVE: case TYPE_ACTION: case TYPE_FUNCTION: case TYPE_ROUTINE:
            if (keep_functions) {
                stack::push_copy(&value);
                trace(tracing::EVENT_PUSH, code, position, nullptr, start);
            } else {
                argument_source source{code, position};
                position = call_callable(&value, source, true, nullptr, 0, words::anon, infix_mode::none, 0, 0);
                if (stack::exit_pending()) return position;
            }
            break;
        case TYPE_OP:
            raise::throw_error(err::internal_not_done);
        default:
            stack::push_copy(&value);
            trace(tracing::EVENT_PUSH, code, position, nullptr, start);
            break;
    }

    (void)expression_start;
    return finish_expression(code, position, start, no_infix, push);
}

// A set-word whose value is a plain chain, stored straight into its variable: its frame
// and events are invisible, and the store is assign_directly's. Answers the position
// after the expression, or -1 (having changed nothing) for the full path.
int64_t assign_plain_chain(const cell* code, int64_t position, bool no_infix, bool push) {
    const int64_t tail = length_of(code);
    if (position + 1 >= tail) return -1;
    // A set-word whose chain failed lately is remembered beside the blocks that are not
    // plain, its position marked by the top bit so that it never meets a block's index.
    not_plain_place place(code->w2, static_cast<uint32_t>(position) | 0x80000000u);
    if (place.known()) return -1;
    cell value;
    const int64_t next = plain_chain_from(code, position + 1, tail, &value, 0);
    if (next < 0) {
        place.remember();
        return -1;
    }
    // Near a stack's end the chain gives way, not remembered as one that fails.
    if (!room_to_skip_frames()) return -1;
    cell* slot = assignable_slot(at(code, position));
    if (!slot) return -1;
    // The slot is taken before the store, so that a full stack stops the expression
    // before it changes anything.
    cell* start = stack::push_copy(&value);
    *slot = value;
    return finish_expression(code, next, start, no_infix, push);
}

// The full path's set-word (tracing off, so no event of it fires), for a value that is not
// a plain chain, without the rest of the full path's scaffolding.
[[gnu::noinline]] int64_t assign_evaluated(const cell* code, int64_t position, bool no_infix, bool push) {
    check_native_depth();
    cell* start = stack::state.args_top;
    const cell set_word = *at(code, position);
    position = assign_set_word(code, position + 1, &set_word);
    if (stack::exit_pending()) return position;
    return finish_expression(code, position, start, no_infix, push);
}

// A set-word starting an expression (tracing off, the fast tier on): its value a plain
// chain stored in place, else evaluated in the set-word's frame.
[[gnu::noinline]] int64_t eval_set_word_expression(const cell* code, int64_t position, bool no_infix, bool push) {
    const int64_t next = assign_plain_chain(code, position, no_infix, push);
    if (next >= 0) return next;
    return assign_evaluated(code, position, no_infix, push);
}

// A paren! starting an expression (tracing off, the fast tier on): the value of one plain
// chain computed in place, else the full path's paren without the rest of its scaffolding.
[[gnu::noinline]] int64_t eval_paren_expression(const cell* code, int64_t position, bool no_infix, bool push) {
    const cell* first = at(code, position);
    cell value;
    cell* start;
    if (plain_block_value(first, &value)) {
        start = stack::push_copy(&value);
    } else {
        start = stack::state.args_top;
        if (!push_paren_value(first)) return position + 1;
    }
    return finish_expression(code, position + 1, start, no_infix, push);
}

// A word whose value is callable, met at the start of an expression (tracing off, the fast
// tier on): a function!, a native, an action or a routine by its direct call, anything
// else (and whatever the direct calls do not take) by the general call, as the full path
// makes it.
// The callee is the word's value, copied before anything can allocate.
[[gnu::always_inline]] inline int64_t eval_word_call(const cell* code, int64_t position, bool no_infix, bool push,
                                         const cell callee) {
    cell* start = stack::state.args_top;
    int64_t next = -1;
    {
        const cell word = *at(code, position);
        if (callee.is(TYPE_FUNCTION)) next = call_function_directly(&callee, code, position + 1, &word);
        else if (callee.is(TYPE_NATIVE)) next = call_control_directly(&callee, code, position + 1, &word);
        if (next < 0 && (callee.is(TYPE_NATIVE) || callee.is(TYPE_ACTION) || callee.is(TYPE_ROUTINE)))
            next = call_coded_directly(&callee, code, position + 1, &word);
    }
    if (next < 0) {
        // The direct calls changed nothing: the word and its value are read again, as the
        // full path reads them.
        const cell word = *at(code, position);
        const cell* value = peek_value(&word);
        if (!value || value_kind_of(value) != value_kind::callable) [[unlikely]]
            return eval_expression_full(code, position, no_infix, push, false);
        const cell called = *value;
        argument_source source{code, position + 1};
        next = call_from_code(&called, source, &word);
    }
    if (stack::exit_pending()) return next;
    return finish_expression(code, next, start, no_infix, push);
}

// The expressions that eval_expression_at hands on, each out of line, so that its own
// path (a value, or a word holding one) needs no stack frame: the calls below, and
// traced_result, are its tail calls.

// A word whose value is callable: the value is copied before anything can allocate.
[[gnu::noinline]] int64_t eval_word_call_expression(const cell* code, int64_t position, bool no_infix, bool push,
                                                    const cell* callee) {
    return eval_word_call(code, position, no_infix, push, *callee);
}

// A path: read directly when its steps are direct ones (fields of objects, positions of
// blocks), the method it reaches called, its direct call when it is a native's or an
// action's with refinements, else the full path.
[[gnu::noinline]] int64_t eval_path_expression(const cell* code, int64_t position, bool no_infix, bool push,
                                               bool keep_functions) {
    cell* start = stack::state.args_top;
    cell value;
    node_ref object_context = 0;
    cell call_word;
    switch (direct_path_value(at(code, position), &value, &object_context, &call_word)) {
        case direct_read::walk:
            break;
        case direct_read::value:
            stack::push_copy(&value);
            return finish_expression(code, position + 1, start, no_infix, push);
        case direct_read::method: {
            // Its direct call, as for a word of the code: the path has no refinements to
            // give it, and the object's context matters only to a compiled body, which the
            // direct call leaves to the general one.
            int64_t next = -1;
            if (value.is(TYPE_FUNCTION)) next = call_function_directly(&value, code, position + 1, &call_word);
            else if (value.is(TYPE_NATIVE) || value.is(TYPE_ACTION))
                next = call_coded_directly(&value, code, position + 1, &call_word);
            if (next >= 0) {
                if (stack::exit_pending()) return next;
                return finish_expression(code, next, start, no_infix, push);
            }
            // Else as the walk calls it, with the path, the code and the function held.
            held_cells<3> held(unfilled);
            held[0] = *at(code, position);
            held[1] = *code;
            held[2] = value;
            const int64_t last = length_of(&held[0]) - 1;
            argument_source source{&held[1], position + 1};
            next = call_callable(&held[2], source, true, &held[0], last, &call_word, infix_mode::none,
                                 object_context, 0);
            if (stack::exit_pending()) return next;
            return finish_expression(code, next, start, no_infix, push);
        }
    }
    const int64_t next = call_path_directly(code, position);
    if (next < 0) return eval_expression_full(code, position, no_infix, push, keep_functions);
    if (stack::exit_pending()) return next;
    return finish_expression(code, next, start, no_infix, push);
}

}  // namespace

[[gnu::noinline]] cell traced_fetch(const cell* code, int64_t position) {
    held_cells<1> fetched(unfilled);
    fetched[0] = *at(code, position);
    tracing::fire(tracing::EVENT_FETCH, code, position, nullptr, &fetched[0]);
    return position < length_of(code) ? *at(code, position) : fetched[0];
}

[[gnu::noinline]] int64_t traced_result(const cell* code, int64_t position) {
    tracing::fire(tracing::EVENT_EXPR, code, position, nullptr, stack::state.args_base);
    return position;
}

// `eval/eval-expression` at a position before the tail. One look at the first value
// picks the way: a value that stands for itself, or a word whose value is one, is copied
// without any of the full path's scaffolding (no step of it can fail, allocate, call or be
// traced with tracing off; nor does it need a depth check: only the infix lookahead
// recurses, and the calls it makes check); a word whose value is callable goes to
// eval_word_call, a set-word or a paren! to their own steps, anything else to the
// full path.
int64_t eval_expression_at(const cell* code, int64_t position, bool no_infix, bool push, bool keep_functions) {
    if (tracing::active) [[unlikely]]
        return eval_expression_full(code, position, no_infix, push, keep_functions);
    memory::series_buffer* b = buffer(code);
    const cell* value = b->head_cell() + position;
    switch (code_kind_of(value)) {
        case code_kind::plain:
            break;
        case code_kind::word: {
            const cell* word_value = peek_value(value);
            if (!word_value) return eval_expression_full(code, position, no_infix, push, keep_functions);
            const value_kind kind = value_kind_of(word_value);
            if (kind == value_kind::plain) {
                value = word_value;
                break;
            }
            if (kind == value_kind::callable && fast_tier)
                return eval_word_call_expression(code, position, no_infix, push, word_value);
            return eval_expression_full(code, position, no_infix, push, keep_functions);
        }
        case code_kind::paren:
            if (!fast_tier) return eval_expression_full(code, position, no_infix, push, keep_functions);
            return eval_paren_expression(code, position, no_infix, push);
        case code_kind::set_word:
            if (!fast_tier) return eval_expression_full(code, position, no_infix, push, keep_functions);
            return eval_set_word_expression(code, position, no_infix, push);
        default:
            if (value->is(TYPE_PATH) && fast_tier)
                return eval_path_expression(code, position, no_infix, push, keep_functions);
            return eval_expression_full(code, position, no_infix, push, keep_functions);
    }
    cell* start = stack::push_copy(value);
    ++position;
    // Nothing has allocated since the code's cells were read: the operator lookahead reads
    // them through the same buffer.
    if (!no_infix && position < cell_count(b)) {
        if (const cell* op_value = operator_value(b->head_cell() + position))
            return run_operators(code, position, start, push, op_value);
    }
    return expression_result(code, position, start, push);
}

// eval_block's plain-chain attempt, apart so that a block known not to be one goes to its
// frame without the attempt's C++ frame.
[[gnu::noinline]] uint32_t eval_block_plain(const cell* block, bool pass_result) {
    // A block that is one plain chain: its value, with the stack left as the block
    // frame's pop leaves it (the value in the cell where the frame began, args_top
    // above it, and with pass_result in the result slot too).
    cell value;
    if (plain_block_value(block, &value)) {
        stack::push_copy(&value);
        if (pass_result) *stack::state.args_base = value;
        return 0;
    }
    return eval_block_framed(block, pass_result);
}

namespace {

// eval_block after its plain-chain attempt: the block in its own frame.
uint32_t eval_block_framed(const cell* block, bool pass_result) {
    if (run_block_framed(block, [] { stack::push_block_frame(); })) return stack::pending_code;
    if (pass_result) stack::pop_frame_pass_result();
    else stack::pop_frame();
    return 0;
}

}  // namespace

}  // namespace zor::eval::internal

namespace zor::eval {

using namespace internal;

void init() {
    static bool registered = false;
    if (!registered) {
        gc::add_mark_callback(&mark_interpreter_cells);
        registered = true;
    }
    cell::init_unset(&current);
    held_top = 0;
    tracing::init();
    const char* tier = std::getenv("ZOR_EVAL_TIER");
    fast_tier = !(tier && std::strcmp(tier, "0") == 0);
}

const cell& current_code() { return current; }

uint32_t eval_block(const cell* block, bool pass_result) {
    if (!fast_tier || tracing::active || not_plain_place(block->w2, block->w1).known())
        return eval_block_framed(block, pass_result);
    return eval_block_plain(block, pass_result);
}

loop_body::loop_body(const cell* block) : block_(block) {
    if (held_top + 1 > HELD_CELLS) [[unlikely]] {
        mold_guard::reset();
        raise::throw_error(err::internal_stack_overflow);
    }
    saved_code_ = held_top;
    held_stack[held_top++] = current;
}

loop_body::~loop_body() { held_top = saved_code_; }

uint32_t loop_body::run() {
    if (!fast_tier || tracing::active) [[unlikely]]
        return eval_block(block_, true);
    if (try_plain_) {
        cell value;
        if (plain_block_value(block_, &value)) {
            stack::push_copy(&value);
            *stack::state.args_base = value;
            return 0;
        }
        // A block that changes later and becomes a plain chain still runs exactly in its
        // frame, only not as fast.
        try_plain_ = false;
    }
    // eval_block_framed's depth check, once: every later pass starts at the same depth.
    if (!depth_checked_) [[unlikely]] {
        check_native_depth();
        depth_checked_ = true;
    }
    // However the pass ends, the current-code cell is the loop's again.
    struct code_restore {
        size_t saved;
        ~code_restore() { current = held_stack[saved]; }
    } restore{saved_code_};
    stack::push_block_frame();
    if (run_expressions(block_, index_of(block_))) return stack::pending_code;
    // Tracing switched on by the body itself still sees the block's exit. The block's
    // length is read only then: the event is the only reader.
    if (tracing::active) [[unlikely]]
        tracing::fire(tracing::EVENT_EXIT, block_, length_of(block_), nullptr, stack::state.args_base);
    stack::pop_frame_pass_result();
    return 0;
}

int64_t plain_expression(const cell* code, int64_t position, cell* value) {
    if (!fast_tier || tracing::active) return -1;
    const int64_t tail = length_of(code);
    if (position >= tail) return -1;
    return plain_chain(code, position, tail, value, 0);
}

cell* plain_variable(const cell* word) {
    // word::set_value holds its cells on the stack: with no room for them, it raises.
    if (!fast_tier || stack::state.args_top + 4 >= stack::state.args_end) return nullptr;
    return assignable_slot(word);
}

void run_block(const cell* block, bool pass_result) {
    (void)eval_block(block, pass_result);
    stack::throw_if_pending();
}

int64_t eval_expression(const cell* code, int64_t position, bool no_infix, bool push, bool keep_functions) {
    if (position >= length_of(code)) {
        if (push) stack::push_slot();
        else stack::set_result_truncate(&unset_cell);
        return position;
    }
    return eval_expression_at(code, position, no_infix, push, keep_functions);
}

int64_t eval_next(const cell* code, int64_t position, bool push) {
    held_cells<1> held;
    held[0] = *code;
    cell* start = stack::state.args_top;
    stack::push_interp_call_frame(words::body);
    position = eval_expression(&held[0], position, false, true, false);
    if (stack::exit_pending()) return position;
    stack::pop_frame();
    if (!push) stack::set_result_truncate(start);
    return position;
}

int64_t do_next(const cell* block) {
    held_cells<1> held;
    held[0] = *block;
    int64_t position = index_of(&held[0]);
    if (position >= length_of(&held[0])) {
        stack::set_result_truncate(&unset_cell);
        return position;
    }
    code_scope scope;
    current = held[0];
    current.w1 = static_cast<uint32_t>(position);
    return eval_next(&held[0], position, false);
}

int64_t call(const cell* called, const cell* code, int64_t position, bool push, const cell* path,
             int64_t path_position, const cell* word, bool infix) {
    held_cells<1> held;
    if (code) held[0] = *code;
    else block::make_empty(&held[0], 1);
    argument_source source{&held[0], code ? position : 0};
    return call_callable(called, source, push, path, path_position, word,
                         infix ? infix_mode::left_in_place : infix_mode::none, 0, 0);
}

void apply(const cell* function, const cell* arguments, uint32_t mode, const cell* path, const cell* word) {
    held_cells<1> held;
    held[0] = *arguments;
    argument_source source{&held[0], index_of(&held[0]), (mode & APPLY_ALL) != 0};
    call_callable(function, source, false, path, path ? index_of(path) : 0, word, infix_mode::none, 0,
                  mode & (APPLY_ALL | APPLY_SAFER));
}

int64_t eval_path(const cell* path, const cell* code, int64_t position, bool set, bool get, bool push,
                  path_resume* resume, bool case_sensitive) {
    return eval_path_at(path, code, position, set, get, push, resume, case_sensitive);
}

uint32_t eval_value(const cell* value) {
    held_cells<1> held;
    held[0] = *value;
    cell* block = block::push_empty(1);
    block::append_copy(block, &held[0]);
    if (uint32_t code = eval_block(block, true)) return code;
    stack::keep_result_slot();
    return 0;
}

}  // namespace zor::eval
