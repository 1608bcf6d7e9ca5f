// Call plans, kept by descriptor block, and the direct calls of natives, actions and
// routines met as a word, and of natives and actions met as a path with refinements:
// their arguments computed in place where they are plain chains, every step and error as
// the general call makes it.
#include "runtime/eval/call-plans.h"
#include "runtime/eval/invoke.h"
#include "runtime/gc/gc.h"

namespace zor::eval::internal {

cell call_plan_descriptors[CALL_PLAN_SLOTS];
call_plan call_plans[CALL_PLAN_SLOTS];

void mark_call_plans() { gc::mark_cells(call_plan_descriptors, call_plan_descriptors + CALL_PLAN_SLOTS); }

// Works out the plan of a descriptor block (nothing here allocates).
[[gnu::noinline]] const call_plan& make_call_plan(const cell* descriptors, int slot) {
    call_plan plan;
    const int64_t length = length_of(descriptors);
    if (length >= 2) {
        plan.positional = descriptor_count(descriptors, 0);
        plan.section = descriptor_count(descriptors, 1);
        plan.usable = plan.positional >= 0 && plan.positional <= PLAN_ARGUMENTS && plan.section >= plan.positional &&
                      plan.section - plan.positional <= PLAN_SECTION && length >= 2 + 2 * int64_t(plan.section);
    }
    for (int32_t e = 0; plan.usable && e < plan.section; ++e) {
        const cell* w = entry_word(descriptors, e);
        if (e < plan.positional) {
            // Get and literal arguments take the general gathering.
            if (!w->is(TYPE_WORD)) plan.usable = false;
            else plan.accepted[e] = accepted_types::of(entry_detail(descriptors, e));
        } else if (w->is(TYPE_REFINEMENT)) {
            plan.refinement_cells |= 1u << (e - plan.positional);
            ++plan.refinements;
        } else {
            ++plan.refinement_arguments;
        }
    }
    for (int way = CALL_PLAN_WAYS - 1; way > 0; --way) {
        call_plan_descriptors[slot + way] = call_plan_descriptors[slot + way - 1];
        call_plans[slot + way] = call_plans[slot + way - 1];
    }
    call_plan_descriptors[slot] = *descriptors;
    call_plans[slot] = plan;
    return call_plans[slot];
}

namespace {

// The call plan of a native, an action or a routine that a direct call can serve, or
// null: its descriptors built, and no get or literal arguments or more refinements than a
// call can name; a routine with no refinements or locals, whose frame is then laid out as
// a native's. A control native comes here when call_control_directly does not take its
// arguments' shape (a condition that calls, say): its routine then runs on the frame, as
// the general call runs it. The descriptor block's cell goes to *descriptors (valid until
// the next allocation).
[[gnu::always_inline]] inline const call_plan* coded_call_plan(const cell* callee, const cell** descriptors) {
    if (callee->is(TYPE_NATIVE)) {
        const int index = native::table_index(callee);
        if (index < 1 || index > natives::TABLE_SIZE) return nullptr;
    }
    *descriptors = built_descriptors(callee);
    if (!*descriptors) return nullptr;
    const call_plan* plan = &call_plan_of(*descriptors);
    if (callee->is(TYPE_ROUTINE)) return plan->usable && plan->section == plan->positional ? plan : nullptr;
    return plan->usable && plan->refinements <= MAX_NATIVE_REFINEMENTS ? plan : nullptr;
}

// A call of a native or an action taken apart from the general call as a function's call
// is (call_function_directly): the plan of its descriptor block replaces their reading,
// and an argument that is a plain chain is computed in place. The refinements named (by
// a path, in the order written; none for a word) are set, their arguments taken after
// the positional ones; every other refinement is absent. The frame, its cells, the order
// of every step, the argument tests and their errors are those of the general call. The
// callee and the word are read before anything can allocate. Answers the position after
// the arguments (an exit may be pending). Tracing is off.
[[gnu::always_inline]] inline int64_t run_coded_call(const cell* callee, const call_plan* plan, const cell* code,
                                                     int64_t position, const cell* word,
                                                     const refinement_place* named, int count) {
    check_native_depth();
    // The callee and its word in held cells, as the general call's record keeps them: the
    // cell the callee reserves on the stack only receives the result.
    held_cells<2> held(unfilled);
    held[0] = *callee;
    held[1] = *word;
    const cell* coded = &held[0];
    const cell* call_word = &held[1];
    const control_frame f = push_control_frame(coded, call_word);
    cell* base = f.base;
    position = push_planned_arguments(plan, coded, code, position, call_word, base);
    if (stack::exit_pending()) return position;
    // A none! per refinement argument; every refinement's position is -1 until named.
    push_none_cells(plan->refinement_arguments);
    const int32_t refinements = plan->refinements;

    std::array<int32_t, MAX_NATIVE_REFINEMENTS> named_positions;
    const int32_t* positions = all_absent.data();
    if (count > 0) {
        named_positions = all_absent;
        positions = named_positions.data();
    }
    for (int i = 0; i < count; ++i) {
        const refinement_place& place = named[i];
        named_positions[place.ordinal] = place.first_argument;
        for (int32_t a = 0; a < place.argument_count; ++a) {
            const int32_t entry = place.entry + 1 + a;
            // Each argument passes through the top of the stack, as the general call takes it.
            bool evaluated;
            position = push_argument(code, position, coded, call_word, entry, evaluated);
            if (evaluated && stack::exit_pending()) return position;
            const cell descriptors = *function::extras_cell(coded, function::EXTRAS_DESCRIPTORS);
            cell* argument = stack::last_slot();
            check_argument(call_word, argument, &descriptors, entry);
            base[place.first_argument + a] = *argument;
            stack::drop_slots(1);
        }
    }

    if (coded->is(TYPE_ROUTINE)) {
        call_routine(coded);
    } else {
        const cell descriptors = *function::extras_cell(coded, function::EXTRAS_DESCRIPTORS);
        dispatch_coded(coded, positions, refinements, &descriptors, true);
        if (stack::exit_pending()) return position;
    }
    // An argument may have switched tracing on: the call's return is then reported, as
    // the general call reports it.
    close_control_frame(f, code, position, call_word);
    return position;
}

}  // namespace

// A native, an action or a routine met as a word of the code: answers -1, having changed
// nothing, for a callee that coded_call_plan refuses.
[[gnu::noinline]] int64_t call_coded_directly(const cell* callee, const cell* code, int64_t position,
                                              const cell* word) {
    const cell* descriptors;
    const call_plan* plan = coded_call_plan(callee, &descriptors);
    if (!plan) return -1;
    return run_coded_call(callee, plan, code, position, word, nullptr, 0);
}

// An operator whose source is a native or an action, its left operand at start and its
// right one a plain value in hand (nothing that reading it took could be seen): the frame
// the full infix call makes, named by the operator's word, at start with both operands in
// it, each tested against the plan; then the routine, its result left at start, and the
// frame's end (next: the position after the right operand, for a return event). Answers
// false, having changed nothing, for an operator made from a function or a routine, or
// one the plan does not serve. Tracing is off; an exit may be pending.
bool call_op_directly(cell* start, const cell* op_word, const cell* op_value, const cell& right, const cell* code,
                      int64_t next) {
    const type_id source = op::source_type(op_value);
    if (source != TYPE_NATIVE && source != TYPE_ACTION) return false;
    const cell callee = op_source(op_value);
    const cell* descriptors;
    const call_plan* plan = coded_call_plan(&callee, &descriptors);
    if (!plan || plan->positional != 2) return false;
    check_native_depth();
    held_cells<2> held(unfilled);
    held[0] = callee;
    held[1] = *op_word;
    const cell* coded = &held[0];
    const cell* call_word = &held[1];
    stack::state.args_top = start;
    stack::push_interp_call_frame(call_word);
    cell* base = stack::state.args_base;
    base[1] = right;
    stack::state.args_top = base + 2;
    // Nothing has allocated since the plan was found: the descriptor block's cell is current.
    const cell own_descriptors = *descriptors;
    for (int32_t e = 0; e < 2; ++e) {
        if (plan->accepted[e].refuses(base[e].type())) [[unlikely]]
            argument_refused(call_word, base + e, &own_descriptors, e);
    }
    push_none_cells(plan->refinement_arguments);
    dispatch_coded(coded, all_absent.data(), plan->refinements, &own_descriptors, true);
    if (stack::exit_pending()) return true;
    stack::assert_balanced(stack::top_frame() - 1, base);
    stack::pop_frame();
    // The routine may have switched tracing on: the call's return is then reported, as the
    // full call reports it.
    trace(tracing::EVENT_RETURN, code, next, call_word, base);
    return true;
}

// The refinements a path names, as a direct path call takes them: at most this many.
constexpr int PATH_REFINEMENTS = 4;

// A path of a native's or an action's word and refinement words (as `append/only`) that
// starts an expression. The path is read before anything is done: a head that is not such
// a callee, an element that is not a word naming one of its refinements, a refinement
// named twice, more than a few, or one whose arguments are not all evaluated ones answer
// -1 for the full path, which raises the errors among them after evaluating what comes
// before them. Tracing is off. Answers as the other direct calls do: the position after
// the call's arguments, the caller finishing the expression.
int64_t call_path_directly(const cell* code, int64_t position) {
    // The full path's walk takes a few cells that this call does not: near a stack's end it
    // serves, so that an overflow strikes where it always did.
    if (!room_to_skip_frames()) return -1;
    const cell* path = at(code, position);
    const int64_t head = index_of(path);
    const int64_t length = length_of(path);
    if (head + 1 >= length || length - head - 1 > PATH_REFINEMENTS) return -1;
    const cell* elements = buffer(path)->head_cell();
    if (!elements[head].is(TYPE_WORD)) return -1;
    const cell* callee = peek_value(elements + head);
    if (!callee || !(callee->is(TYPE_NATIVE) || callee->is(TYPE_ACTION))) return -1;
    const cell* descriptors;
    const call_plan* plan = coded_call_plan(callee, &descriptors);
    if (!plan) return -1;
    refinement_place named[PATH_REFINEMENTS];
    int count = 0;
    for (int64_t k = head + 1; k < length; ++k, ++count) {
        if (!elements[k].is(TYPE_WORD)) return -1;
        named[count] = find_refinement_in(descriptors, plan->positional, plan->section, true,
                                          static_cast<int32_t>(elements[k].w2));
        if (named[count].entry < 0) return -1;
        for (int i = 0; i < count; ++i)
            if (named[i].entry == named[count].entry) return -1;
        for (int32_t a = 0; a < named[count].argument_count; ++a)
            if (!entry_word(descriptors, named[count].entry + 1 + a)->is(TYPE_WORD)) return -1;
    }
    return run_coded_call(callee, plan, code, position + 1, elements + head, named, count);
}

}  // namespace zor::eval::internal
