// The direct calls of the control natives (if, unless, either, return, any, all, case and
// the loops) when their arguments need no evaluation of their own, the work of if, unless,
// either and return done in place of their routines, and a function body's leading
// branch calls that need no frame.
#include <type_traits>

#include "runtime/datatypes/logic.h"
#include "runtime/eval/interpreter-internal.h"
#include "runtime/gc/gc.h"

namespace zor::eval::internal {

// The work of a control native done here instead of through the natives table, on the
// arguments its call gathered and tested (the same frame, the same cells): a branch is
// evaluated straight from its argument cell. Answers false, having done nothing, when the
// native is not one of these, its table entry was replaced, or an argument is not what
// the direct work expects; the native's own routine then runs.
bool run_direct(int index) {
    switch (index) {
        case natives::NATIVE_IF: case natives::NATIVE_UNLESS: case natives::NATIVE_EITHER:
        case natives::NATIVE_RETURN:
            break;
        default:
            return false;
    }
    if (tracing::active || natives::entry(index) != natives::standard_entry(index)) return false;
    cell* base = stack::state.args_base;
    const cell* branch;
    switch (index) {
        case natives::NATIVE_RETURN:
            (void)stack::leave_function(true);
            return true;
        case natives::NATIVE_EITHER:
            if (!base[1].is(TYPE_BLOCK) || !base[2].is(TYPE_BLOCK)) return false;
            branch = logic::is_result_true() ? base + 1 : base + 2;
            break;
        default:
            if (!base[1].is(TYPE_BLOCK)) return false;
            if ((logic::is_result_false() != 0) != (index == natives::NATIVE_UNLESS)) {
                stack::clear_frame_args();
                *stack::result_slot() = none_cell;
                return true;
            }
            branch = base + 1;
            break;
    }
    (void)eval_block(branch, true);
    return true;
}

// What the direct call of a control native needs of its descriptor block, worked out
// once per block and kept by table index with the block's cell (alive and current here,
// as for verified_descriptors): whether the native's table entry is its own and the block
// has the native's shape and covers the native's own tests, and the types each argument
// takes, read from its typeset once (a block argument's typeset was found to take block!,
// so it is not tested again). A change of the table makes it again.
struct control_plan {
    bool usable = false;
    uint64_t table_changes = 0;  // natives::table_changes when it was made; 0 before
    accepted_types accepted[3];
};

namespace {

cell control_descriptors[natives::TABLE_SIZE + 1];
control_plan control_plans[natives::TABLE_SIZE + 1];

[[gnu::noinline]] const control_plan& make_control_plan(int index, const cell* descriptors) {
    const control_shape& shape = control_shapes[index];
    control_plan plan;
    plan.table_changes = natives::table_changes;
    plan.usable = natives::entry(index) == natives::standard_entry(index) && length_of(descriptors) >= 2;
    if (plan.usable) {
        const int32_t positional = descriptor_count(descriptors, 0);
        const int32_t section = descriptor_count(descriptors, 1);
        plan.usable = positional == shape.count && section == positional + (shape.has_refinement ? 1 : 0) &&
                      length_of(descriptors) >= 2 + 2 * int64_t(section) &&
                      (!shape.has_refinement || entry_word(descriptors, positional)->is(TYPE_REFINEMENT)) &&
                      native_tests_covered(index, descriptors);
    }
    for (int e = 0; plan.usable && e < shape.count; ++e) {
        const type_id kind = entry_word(descriptors, e)->type();
        const cell* typeset_cell = entry_detail(descriptors, e);
        plan.accepted[e] = accepted_types::of(typeset_cell);
        switch (shape.arguments[e]) {
            case control_argument::chain: plan.usable = kind == TYPE_WORD; break;
            case control_argument::block:
                plan.usable = kind == TYPE_WORD &&
                              (!typeset_cell->is(TYPE_TYPESET) || typeset::has(typeset_cell, TYPE_BLOCK));
                break;
            case control_argument::literal: plan.usable = kind == TYPE_LIT_WORD; break;
        }
    }
    control_descriptors[index] = *descriptors;
    control_plans[index] = plan;
    return control_plans[index];
}

}  // namespace

void mark_control_plans() { gc::mark_cells(control_descriptors, control_descriptors + natives::TABLE_SIZE + 1); }

namespace {

// The plan of a control native's call, or null when the direct call cannot serve it (its
// table entry was replaced, its descriptors are not built yet or are not of its shape).
[[gnu::always_inline]] inline const control_plan* control_plan_of(int index, const cell* callee) {
    // The descriptors of an earlier call: the first call builds them the general way.
    const cell* descriptors = built_descriptors(callee);
    if (!descriptors) return nullptr;
    // A plan made since the table's last change was made with its block cell kept.
    const control_plan& plan = control_plans[index].table_changes == natives::table_changes &&
                                       control_descriptors[index].w2 == descriptors->w2
                                   ? control_plans[index]
                                   : make_control_plan(index, descriptors);
    return plan.usable ? &plan : nullptr;
}

// The argument's error, raised as the general call raises it (from the descriptor block).
[[noreturn, gnu::noinline]] void control_argument_refused(const cell* callee, const cell* call_word,
                                                          const cell* value, int32_t entry) {
    const cell descriptors = *function::extras_cell(callee, function::EXTRAS_DESCRIPTORS);
    argument_refused(call_word, value, &descriptors, entry);
}

[[gnu::always_inline]] inline control_frame open_control_frame(const cell* callee, const cell* call_word,
                                                               const control_plan& plan, const cell* values,
                                                               int count) {
    check_native_depth();
    const control_frame f = push_control_frame(callee, call_word);
    for (int e = 0; e < count; ++e) stack::push_copy(&values[e]);
    for (int e = 0; e < count; ++e) {
        if (plan.accepted[e].refuses(f.base[e].type())) [[unlikely]]
            control_argument_refused(f.reserved, call_word, f.base + e, e);
    }
    return f;
}

// The native's own routine on the frame that a direct call made, a routine's exit left
// pending as the general call leaves it.
void run_control_routine(int index, bool has_refinement) {
    int32_t no_positions[1] = {-1};
    const uint32_t thrown = natives::call(index, no_positions, has_refinement ? 1 : 0, false);
    if (thrown && !stack::pending_code) stack::pending_code = thrown;
}

// A branch of if or unless that is `return` and a plain chain, as in `if n > 0 [return n]`
// (either's branches, more often values than exits, go without the test, which would cost
// each of them): return's value into *value, for the exit to be taken at once. The
// branch's block frame and return's own frame would be pushed and dropped with nothing
// between them that could fail, allocate, call or be traced, so they are not made, and
// the exit lands where return's own lands. Answers false, having changed nothing, for any
// other branch, and wherever the full path could raise instead: a value that return's spec
// refuses, no room for the held cells. first is the branch's cell at head, among the
// branch's cells (read with nothing since that could allocate).
[[gnu::always_inline]] inline bool return_branch_value(const cell* block, const cell* first, int64_t head,
                                                       int64_t tail, cell* value) {
    const cell* callee = peek_value(first);
    if (!callee || !callee->is(TYPE_NATIVE) || native::table_index(callee) != natives::NATIVE_RETURN) return false;
    const control_plan* plan = control_plan_of(natives::NATIVE_RETURN, callee);
    if (!plan || plain_argument(block, first - head, head + 1, tail, value) != tail) return false;
    if (plan->accepted[0].refuses(value->type())) return false;
    return held_top + 2 <= HELD_CELLS;
}

inline int branch_argument_count(control_work work) { return work == control_work::either_branch ? 3 : 2; }

// The arguments of an if, unless or either whose condition is a plain chain and whose
// branches are blocks written in place, into values (the condition, then the branches).
// Answers the position after them, or -1, having changed nothing, for any other shape, and
// near a stack's end, where the general call serves: the condition's chain and the frames
// below leave out frames. cells and tail are the code's, read by the caller with nothing
// since that could allocate or evaluate.
[[gnu::always_inline]] inline int64_t gather_branch_call(control_work work, const cell* code, const cell* cells,
                                                         int64_t tail, int64_t position, cell* values) {
    const int count = branch_argument_count(work);
    int64_t next = plain_chain_with_room(code, cells, position, tail, &values[0], 0);
    if (next < 0 || next + count - 1 > tail || !room_to_skip_frames()) return -1;
    const cell* branches = cells + next;
    for (int e = 1; e < count; ++e)
        if (!branches[e - 1].is(TYPE_BLOCK)) return -1;
    next += count - 1;
    // A block followed by an operator is that operator's left operand; the branches lie
    // side by side, so only the last can be.
    if (next < tail && operator_value(cells + next)) return -1;
    values[1] = branches[0];
    if (count == 3) values[2] = branches[1];
    return next;
}

// How a gathered branch call goes on: in the native's frame, or without it, its value (or
// return's) in hand.
enum class branch_way : uint8_t { framed, value, returns };

// Which argument of a gathered if, unless or either its framed call evaluates: a branch (1
// or 2), none (0: the branch of an if or unless not taken), or the native's routine (-1:
// either's unset! condition is its routine's error).
constexpr int8_t BRANCH_BY_ROUTINE = -1;
[[gnu::always_inline]] inline int8_t chosen_argument(control_work work, const cell* condition) {
    if (condition->is(TYPE_UNSET)) return BRANCH_BY_ROUTINE;
    const bool truth = logic::truth_of(condition);
    if (work == control_work::either_branch) return truth ? 1 : 2;
    return truth == (work == control_work::if_branch) ? 1 : 0;
}

// if, unless and either whose own frame nothing could see: no branch chosen (the value is
// none), a branch of one plain value (as fib's [n]), or a branch that only returns (the
// value is return's). The native's frame would be pushed and dropped with nothing between
// that could fail, allocate, call or be traced, so it is not made; its arguments are
// tested first as the frame's are. Answers framed, having changed nothing but *chosen
// (chosen_argument's answer, for the framed call), whenever the frame's way could raise or
// do more: a refused argument (an unset! condition among them), a branch that evaluates,
// a low native stack. Tracing is off.
[[gnu::always_inline]] inline branch_way branch_without_frame(control_work work, const control_plan& plan,
                                                              const cell* values, cell* value, int8_t* chosen) {
    *chosen = chosen_argument(work, &values[0]);
    if (*chosen == BRANCH_BY_ROUTINE) return branch_way::framed;
    const cell* branch = *chosen ? &values[*chosen] : nullptr;
    *value = none_cell;
    const cell* first = nullptr;  // the first value of a branch that may be a return
    int64_t head = 0, tail = 0;
    if (branch) {
        memory::series_buffer* b = buffer(branch);
        head = index_of(branch);
        tail = cell_count(b);
        if (head + 1 != tail || take_operand(b->head_cell() + head, value) != operand_step::taken) {
            first = b->head_cell() + head;
            if (work == control_work::either_branch || head + 1 >= tail || !first->is(TYPE_WORD))
                return branch_way::framed;
        }
    }
    // The branches are blocks, which the plan found their arguments take.
    if (plan.accepted[0].refuses(values[0].type())) return branch_way::framed;
    if (platform::native_stack_low()) return branch_way::framed;
    if (first) return return_branch_value(branch, first, head, tail, value) ? branch_way::returns : branch_way::framed;
    return branch_way::value;
}

// What gives the current-code cell back to a framed branch call when its branch ends,
// however it ends: a held cell, or, for a call in a function body (IN_BODY), the body's
// code cell (which the body holds) at the call's word, which is what the call was made
// with.
struct body_code_restore {
    const cell* code;
    int64_t word_position;
    ~body_code_restore() {
        current = *code;
        current.w1 = static_cast<uint32_t>(word_position);
    }
};
struct held_code_restore {
    held_code_restore(const cell*, int64_t) {}
    code_scope scope;
};
template <bool IN_BODY>
using branch_code_restore = std::conditional_t<IN_BODY, body_code_restore, held_code_restore>;

// A chosen branch known lately not to be a plain chain (as fib's
// [(fib n - 1) + fib n - 2]), in its block frame on the native's, as eval_block runs it,
// straight from its argument cell, which nothing changes while it runs: the native-depth
// check of the native's frame serves it (it runs in the same C++ frame), and its room was
// made sure of with the native's. Tracing is off when it starts (its enter event is
// none). When it ends with tracing still off, nothing could see the step between the two
// frames' ends, so they end together. Answers next.
template <bool IN_BODY>
[[gnu::always_inline]] inline int64_t run_branch_block(const control_frame& f, const cell* branch, const cell* code,
                                                       int64_t next, const cell* call_word, int64_t word_position) {
    {
        const branch_code_restore<IN_BODY> restore{code, word_position};
        stack::push_block_frame_in_room();
        if (run_expressions(branch, index_of(branch))) return next;
        if (!tracing::active) [[likely]] {
            stack::pop_two_frames_result_to(f.reserved);
            return next;
        }
        trace(tracing::EVENT_EXIT, branch, length_of(branch), nullptr, stack::state.args_base);
        stack::pop_frame_pass_result();
    }
    close_control_frame(f, code, next, call_word);
    return next;
}

// A gathered if, unless or either in its own frame, made as the general call makes it,
// chosen being chosen_argument's answer: the chosen branch is evaluated straight from its
// argument cell (for IN_BODY, word_position, see branch_code_restore). The room for the
// frame and for the branch's block frame was made sure of when the call was gathered
// (room_to_skip_frames, with at most the body's block frame pushed since), so they are
// pushed without their tests. Answers next, the position after the call's arguments.
template <bool IN_BODY>
[[gnu::always_inline]] inline int64_t call_branch_framed(control_work work, const control_plan& plan,
                                                         const cell* callee, const cell* code, int64_t next,
                                                         const cell* call_word, const cell* values, int8_t chosen,
                                                         int64_t word_position) {
    check_native_depth();
    const control_frame f = push_control_frame<true>(callee, call_word);
    cell* base = f.base;
    base[0] = values[0];
    base[1] = values[1];
    if (work == control_work::either_branch) base[2] = values[2];
    stack::state.args_top = base + branch_argument_count(work);
    // The branches are blocks, which the plan found their arguments take.
    if (plan.accepted[0].refuses(base->type())) [[unlikely]]
        control_argument_refused(f.reserved, call_word, base, 0);
    if (tracing::active || chosen == BRANCH_BY_ROUTINE) [[unlikely]] {
        // Tracing sees the routine's own steps; either's unset! condition is its routine's error.
        run_control_routine(native::table_index(callee), false);
    } else if (chosen) {
        const cell* branch = base + chosen;
        if (not_plain_place(branch->w2, branch->w1).known())
            return run_branch_block<IN_BODY>(f, branch, code, next, call_word, word_position);
        (void)eval_block_plain(branch, true);
    } else {
        stack::clear_frame_args();
        *stack::result_slot() = none_cell;
    }
    if (stack::exit_pending()) return next;
    close_control_frame(f, code, next, call_word);
    return next;
}

// if, unless and either: the condition a plain chain, the branches blocks written in
// place. Each work has its own copy, in which its argument count is a constant. Out of
// line: call_control_directly lies on every level of a recursion through any, all, case
// and the loops, and these copies' cells and gathered values would make its frame, and
// so every such level, several times larger.
template <control_work work>
[[gnu::noinline]] int64_t call_branch_directly(const control_plan& plan, const cell* callee, const cell* code,
                                               int64_t position, const cell* word) {
    cell values[3];
    memory::series_buffer* b = buffer(code);
    const int64_t next = gather_branch_call(work, code, b->head_cell(), cell_count(b), position, values);
    if (next < 0) return -1;
    // With tracing on the routine runs in the frame.
    int8_t chosen = BRANCH_BY_ROUTINE;
    if (!tracing::active) {
        cell value;
        switch (branch_without_frame(work, plan, values, &value, &chosen)) {
            case branch_way::value:
                stack::push_copy(&value);
                return next;
            case branch_way::returns:
                if (stack::return_from_top(value)) return next;
                break;
            case branch_way::framed:
                break;
        }
    }
    return call_branch_framed<false>(work, plan, callee, code, next, word, values, chosen, -1);
}

// return: its value a plain chain; the exit is taken here.
[[gnu::always_inline]] inline int64_t call_return_directly(const control_plan& plan, const cell* callee,
                                                           const cell* code, int64_t position, const cell* word) {
    cell value;
    const int64_t next = plain_chain(code, position, length_of(code), &value, 0);
    if (next < 0) return -1;
    const cell call_word = *word;
    (void)open_control_frame(callee, &call_word, plan, &value, 1);
    if (tracing::active) [[unlikely]] {
        run_control_routine(natives::NATIVE_RETURN, false);
    } else {
        (void)stack::leave_function(true);
    }
    return next;
}

// The loops, any, all and case: their arguments taken as their shape says, their work
// done by the native's routine.
int64_t call_routine_directly(int index, const control_shape& shape, const control_plan& plan, const cell* callee,
                              const cell* code, int64_t position, const cell* word) {
    const int64_t tail = length_of(code);
    cell values[3];
    int64_t next = position;
    for (int e = 0; e < shape.count; ++e) {
        if (next >= tail) return -1;
        const cell* value = at(code, next);
        switch (shape.arguments[e]) {
            case control_argument::chain:
                next = plain_chain(code, next, tail, &values[e], 0);
                if (next < 0) return -1;
                break;
            case control_argument::block:
                // A block followed by an operator is that operator's left operand.
                if (!value->is(TYPE_BLOCK) || operator_follows(code, next + 1, tail)) return -1;
                values[e] = *value;
                ++next;
                break;
            case control_argument::literal:
                if (value->is(TYPE_PAREN) || value->is(TYPE_GET_WORD) || value->is(TYPE_GET_PATH)) return -1;
                values[e] = *value;
                ++next;
                break;
        }
    }
    const cell call_word = *word;
    const control_frame f = open_control_frame(callee, &call_word, plan, values, shape.count);
    run_control_routine(index, shape.has_refinement);
    if (stack::exit_pending()) return next;
    close_control_frame(f, code, next, &call_word);
    return next;
}

}  // namespace

// A call of a control native (if, unless, either, return, any, all, case, while, until,
// loop, repeat, forever, foreach) met in the code whose arguments are all of its shape:
// they need no evaluation of their own, so the call's frame is made with them directly and
// the work is done here (a branch, return's exit) or by the native's routine, without the
// general call's gathering. The frame, its cells, the tests of the arguments and their
// errors are those of the general call. Answers the position after the arguments, or -1
// (having changed nothing) for the general call.
int64_t call_control_directly(const cell* callee, const cell* code, int64_t position, const cell* word) {
    const int index = native::table_index(callee);
    if (index < 1 || index > natives::TABLE_SIZE) return -1;
    const control_shape& shape = control_shapes[index];
    if (shape.work == control_work::none) return -1;
    const control_plan* plan = control_plan_of(index, callee);
    if (!plan || position >= length_of(code)) return -1;
    switch (shape.work) {
        case control_work::if_branch:
            return call_branch_directly<control_work::if_branch>(*plan, callee, code, position, word);
        case control_work::unless_branch:
            return call_branch_directly<control_work::unless_branch>(*plan, callee, code, position, word);
        case control_work::either_branch:
            return call_branch_directly<control_work::either_branch>(*plan, callee, code, position, word);
        case control_work::leave:
            return call_return_directly(*plan, callee, code, position, word);
        default:
            return call_routine_directly(index, shape, *plan, callee, code, position, word);
    }
}

// Where a body's prefix goes on after a branch call: from the position (goes_on), or to its
// end with run_body_prefix's answer.
struct prefix_step {
    int64_t position;
    bool goes_on;
};

// An if, unless or either of a body's prefix, its word (first) at the position: its arguments
// gathered, and its value taken, its return taken, or the call left pending (see
// run_body_prefix).
[[gnu::always_inline]] inline prefix_step prefix_branch_call(control_work work, const control_plan& plan,
                                                           const cell* callee, const cell* first, const cell* code,
                                                           const cell* cells, int64_t tail, int64_t position,
                                                           cell* value, pending_branch& pending) {
    const int64_t next = gather_branch_call(work, code, cells, tail, position + 1, pending.values);
    if (next < 0) return {position, false};
    switch (branch_without_frame(work, plan, pending.values, value, &pending.chosen)) {
        case branch_way::value:
            return {next, true};
        case branch_way::returns:
            // The prefix runs before the body's block frame is pushed, so the return lands
            // in the function's own frame, on top, with nothing to unwind: the body ends
            // with return's value, as a body ending in its prefix does, and the exit the
            // caller would take at once is never made. Where the top frame takes no
            // return, return's own search finds its target, or the framed run raises its
            // error.
            if (stack::return_lands_on_top()) return {-1, false};
            return {stack::return_from_top(*value) ? -1 : position, false};
        case branch_way::framed:
            break;
    }
    pending.work = work;
    pending.plan = &plan;
    pending.position = position;
    pending.callee = *callee;
    pending.word = *first;
    return {next, false};
}

// A function body's leading expressions that need no frame of their own: plain chains, and
// calls of if, unless and either that make none (branch_without_frame). The body's block
// frame would be pushed before them with nothing they do able to see it, so they run
// before it is made, and a body that ends among them, or returns, makes none at all (the
// caller found the native stack not low; the chains and branch calls test the room near a
// stack's end). Answers -1 when the body ended, its value in *value or its return taken
// (pending, as return leaves it); otherwise the position where the framed run starts: an
// expression that needs a frame, or, after a branch call whose chosen branch evaluates,
// the position after the call, its gathered arguments in pending.
int64_t run_body_prefix(const cell* code, cell* value, pending_branch& pending) {
    memory::series_buffer* b = buffer(code);
    const int64_t tail = cell_count(b);
    int64_t position = index_of(code);
    // An empty body's unset! value is the framed run's.
    if (position >= tail) return position;
    // Nothing below allocates or evaluates: the code's cells stay where they were read.
    const cell* cells = b->head_cell();
    do {
        const cell* first = cells + position;
        const cell* callee = first->is(TYPE_WORD) ? peek_value(first) : nullptr;
        if (!callee || !callee->is(TYPE_NATIVE)) {
            // A native's word starts no plain chain, nor does any other callable's: only
            // other expressions try one.
            if (callee && value_kind_of(callee) == value_kind::callable) [[unlikely]]
                return position;
            const int64_t next = plain_chain_with_room(code, cells, position, tail, value, 0);
            if (next < 0 || !room_to_skip_frames()) return position;
            position = next;
            continue;
        }
        if (position + 1 >= tail) return position;
        const int index = native::table_index(callee);
        if (index < 1 || index > natives::TABLE_SIZE) return position;
        const control_work work = control_shapes[index].work;
        if (work != control_work::if_branch && work != control_work::unless_branch &&
            work != control_work::either_branch)
            return position;
        const control_plan* plan = control_plan_of(index, callee);
        if (!plan) return position;
        // Each work with its own copy of the call's steps, in which its argument count is
        // a constant.
        prefix_step step;
        switch (work) {
            case control_work::if_branch:
                step = prefix_branch_call(control_work::if_branch, *plan, callee, first, code, cells, tail,
                                          position, value, pending);
                break;
            case control_work::unless_branch:
                step = prefix_branch_call(control_work::unless_branch, *plan, callee, first, code, cells, tail,
                                          position, value, pending);
                break;
            case control_work::either_branch:
                step = prefix_branch_call(control_work::either_branch, *plan, callee, first, code, cells, tail,
                                          position, value, pending);
                break;
            default:
                return position;
        }
        if (!step.goes_on) return step.position;
        position = step.position;
    } while (position < tail);
    return -1;
}

// The branch call that run_body_prefix left pending, made as eval_expression_at makes it.
int64_t call_pending_branch(const cell* code, int64_t position, const pending_branch& pending) {
    current = *code;
    current.w1 = static_cast<uint32_t>(pending.position);
    return call_branch_framed<true>(pending.work, *pending.plan, &pending.callee, code, position, &pending.word,
                              pending.values, pending.chosen, pending.position);
}

}  // namespace zor::eval::internal
