// Call plans: what a direct call of a function, native or action needs to know of its
// callee's descriptor block, worked out once per block (direct-calls.cpp keeps the table),
// and the pushing of a planned call's arguments.
#pragma once

#include "runtime/eval/interpreter-internal.h"

namespace zor::eval::internal {

// What a direct call needs to know of its callee's descriptor block, worked out once per
// block: the positional arguments (all evaluated ones, each with its typeset) and the
// section after them: in a function's frame a logic! false per refinement (the /local one
// too) and a none! per refinement argument and local; in a native's or an action's a
// none! per refinement argument, its refinements being positions of -1 beside the frame.
// Plans live in a small table keyed by the descriptor block's node, whose cell is kept
// there, alive and current, so that the node can never name another block while its plan
// stands. A function made anew, or from a changed spec, has descriptor blocks of its own
// and so plans of its own: a plan is never stale.
constexpr int PLAN_ARGUMENTS = 4;
constexpr int PLAN_SECTION = 32;
struct call_plan {
    int32_t positional = 0;
    int32_t section = 0;
    uint32_t refinement_cells = 0;  // bit i: section cell i (after the positional ones) is a refinement
    // A native's or an action's frame: its refinements (each a position of -1) and the
    // none! cells of their arguments after the positional arguments.
    int32_t refinements = 0;
    int32_t refinement_arguments = 0;
    bool usable = false;  // false: the general call serves this callee
    accepted_types accepted[PLAN_ARGUMENTS];  // of each positional argument
};

// A block's plan may stand in any of the CALL_PLAN_WAYS slots of its set, the newest
// first: a few callees of one loop whose blocks share a set then keep their plans, where
// a slot of their own each would be taken from one another at every pass.
constexpr int CALL_PLAN_SLOTS = 256;
constexpr int CALL_PLAN_WAYS = 4;
extern cell call_plan_descriptors[CALL_PLAN_SLOTS];
extern call_plan call_plans[CALL_PLAN_SLOTS];

// The first slot of the descriptor block's set.
inline int call_plan_slot(const cell* descriptors) {
    return static_cast<int>((descriptors->w2 * 0x9E3779B1u) >> (32 - 6)) * CALL_PLAN_WAYS;
}
static_assert(CALL_PLAN_SLOTS == (1 << 6) * CALL_PLAN_WAYS);

const call_plan& make_call_plan(const cell* descriptors, int slot);

inline const call_plan& call_plan_of(const cell* descriptors) {
    const int slot = call_plan_slot(descriptors);
    for (int way = 0; way < CALL_PLAN_WAYS; ++way) {
        const cell& known = call_plan_descriptors[slot + way];
        if (known.is(TYPE_BLOCK) && known.w2 == descriptors->w2) [[likely]]
            return call_plans[slot + way];
    }
    return make_call_plan(descriptors, slot);
}

// Pushes the evaluated argument of a direct call that descriptor entry `entry` takes, from
// the code at the position: a plain chain computed in place (evaluated false), anything
// else evaluated (an exit may then be pending). The callee lies in a cell that outlives
// the call. Answers the position after the argument.
[[gnu::always_inline]] inline int64_t push_argument(const cell* code, int64_t position, const cell* callee,
                                                    const cell* call_word, int32_t entry, bool& evaluated) {
    const int64_t tail = length_of(code);
    if (position >= tail) {
        const cell descriptors = *function::extras_cell(callee, function::EXTRAS_DESCRIPTORS);
        no_arg(call_word, &descriptors, entry);
    }
    cell value;
    int64_t next = plain_argument(code, position, tail, &value);
    if (next >= 0 && !room_to_skip_frames()) next = -1;
    evaluated = next < 0;
    if (evaluated) return eval_expression_at(code, position, false, true, false);
    // The room just found holds the argument's cell too.
    cell* slot = stack::state.args_top;
    *slot = value;
    stack::state.args_top = slot + 1;
    return next;
}

// The positional arguments of a direct call, pushed on the frame just made: a plain chain
// computed in place, anything else evaluated, each then tested against the plan's
// typesets. An evaluated argument may call other functions, whose plans may take this
// one's slot, so the plan is found again after it (the same plan, made anew if it was
// taken). The callee lies in a cell that outlives the call. Answers the position after
// the arguments; an exit may be pending.
[[gnu::always_inline]] inline int64_t push_planned_arguments(const call_plan*& plan, const cell* callee,
                                                             const cell* code, int64_t position,
                                                             const cell* call_word, const cell* base) {
    for (int32_t e = 0; e < plan->positional; ++e) {
        bool evaluated;
        position = push_argument(code, position, callee, call_word, e, evaluated);
        if (evaluated) {
            if (stack::exit_pending()) return position;
            plan = &call_plan_of(function::extras_cell(callee, function::EXTRAS_DESCRIPTORS));
        }
        const cell* argument = base + e;
        if (plan->accepted[e].refuses(argument->type())) [[unlikely]] {
            const cell descriptors = *function::extras_cell(callee, function::EXTRAS_DESCRIPTORS);
            argument_refused(call_word, argument, &descriptors, e);
        }
    }
    return position;
}

}  // namespace zor::eval::internal
