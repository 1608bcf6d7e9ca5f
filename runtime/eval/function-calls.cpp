// Calls of functions: the direct call of a function met as a word, the running of its body
// (its context's values on the stack, return and exit taken at the body, a compiled body
// through the code registry) and invoke_function of invoke.h.
#include "runtime/eval/invoke.h"


#include "platform/fatal.h"
#include "runtime/datatypes/logic.h"
#include "runtime/eval/call-plans.h"
#include "runtime/value/code-registry.h"

namespace zor::eval::internal {

namespace {

// The record cell of a context and the values word that points its values at an
// argument-stack cell (runtime/binding/context.h's set_stack_values), written here directly since
// every function call sets and restores it.
inline cell* context_record(node_ref context) { return memory::buffer_of(context)->head_cell(); }
inline uint32_t stack_values_word(const cell* first) {
    return static_cast<uint32_t>(first - stack::state.args_begin) + 1;
}

// What a function body changes for its run and gives back however the run ends: the
// context's values, the body flag of the frame it ran in (through that frame, and only
// while it still exists) and the tracing switch. The function lies in a held cell that
// outlives the scope.
class body_scope {
public:
    explicit body_scope(const cell* function)
        : function_(function),
          frame_(stack::state.frames_top > stack::state.frames_begin ? stack::state.frames_top - 1 : nullptr),
          saved_active_(tracing::active) {
        cell* record = context_record(function->w1);
        saved_values_ = record->w2;
        record->w2 = stack_values_word(stack::state.args_base);
        if (frame_) {
            had_body_flag_ = (frame_->header & stack::FRAME_BODY_FLAG) != 0;
            frame_->header |= stack::FRAME_BODY_FLAG;
        }
        if (function->header & function::ATTRIBUTE_MASK) [[unlikely]] {
            if (!(function->header & function::FLAG_TRACE)) tracing::active = false;
            else if (tracing::tracer_active && !tracing::tracer_running) tracing::active = true;
        }
    }
    ~body_scope() {
        tracing::active = saved_active_;
        // The frame storage never moves: the frame is the one the body ran in for as long
        // as the stack reaches it.
        if (!had_body_flag_ && frame_ < stack::state.frames_top) frame_->header &= ~stack::FRAME_BODY_FLAG;
        context_record(function_->w1)->w2 = saved_values_;
    }
    body_scope(const body_scope&) = delete;
    body_scope& operator=(const body_scope&) = delete;

private:
    const cell* function_;
    stack::frame* frame_;  // null when the body runs with no frame at all
    bool saved_active_;
    bool had_body_flag_ = true;  // true: nothing to clear
    uint32_t saved_values_ = 0;
};

bool ends_in_body(uint32_t code) { return code == THROW_RETURN || code == THROW_EXIT; }

// `eval/run-function-body`: the arguments and locals at args_base become the context's
// values, the body runs as a block passing its result to args_base, and a return or exit
// aimed at this body ends here. The function, its word (none! for none) and its body lie
// in held cells.
void run_function_body(const cell* function, const cell* word, const cell* body) {
    cell* base = stack::state.args_base;
    {
        body_scope scope(function);
        if (tracing::active) [[unlikely]] {
            const int64_t body_head = body->is(TYPE_BLOCK) ? index_of(body) : -1;
            tracing::fire(tracing::EVENT_PROLOG, body, body_head, word, function);
        }
        if (body->is(TYPE_BLOCK)) {
            // The body is a catch point: an exit that had to cross C++ code as an exception
            // becomes pending again here.
            stack::catch_exits([&] { (void)eval_block(body, true); });
        } else {
            cell::init_unset(base);
            stack::state.args_top = base + 1;
        }
        if (tracing::active) {
            uint32_t set_aside = stack::take_pending();
            const int64_t body_tail = body->is(TYPE_BLOCK) ? length_of(body) : -1;
            tracing::fire(tracing::EVENT_EPILOG, body, body_tail, word, function);
            stack::pending_code = set_aside;
        }
    }
    if (ends_in_body(stack::pending_code)) {
        stack::take_pending();
        stack::state.args_base = base;
        stack::state.args_top = base + 1;
    }
}

// The body's run in its block frame, on top, from the position: first the branch call
// that the prefix left pending, if any (the position is then after its arguments), made
// as eval_expression_at makes it. Answers true when an exit became pending.
[[gnu::always_inline]] inline bool run_framed_body(const cell* code, int64_t position, const pending_branch& pending) {
    if (pending.work != control_work::none) {
        cell* start = stack::state.args_top;
        position = call_pending_branch(code, position, pending);
        if (stack::exit_pending()) return true;
        // At the body's end no operator can follow: the call is the body's last expression.
        if (position >= length_of(code)) {
            expression_result(code, position, start, false);
            return false;
        }
        position = finish_expression(code, position, start, false, false);
        if (stack::exit_pending()) return true;
        if (position >= length_of(code)) return false;
        stack::clear_frame_args();
    }
    return run_expressions(code, position);
}

// The framed run of a body whose prefix left a position: its block frame pushed on top,
// the body run from the position, the frame popped with the body's value, and the
// current-code cell (the held cell) restored however the run ends. The body is a catch
// point: an exit that had to cross C++ code as an exception becomes pending again here.
[[gnu::always_inline]] inline void run_held_body_framed(const cell* code, int64_t position,
                                                        const pending_branch& pending, cell& saved_current) {
    try {
        struct code_restore {
            cell& saved;
            ~code_restore() { current = saved; }
        } restore{saved_current};
        stack::push_block_frame();
        if (!run_framed_body(code, position, pending)) {
            trace(tracing::EVENT_EXIT, code, length_of(code), nullptr, stack::state.args_base);
            stack::pop_frame_pass_result();
        }
    } catch (const zor_exit_throw& thrown) {
        stack::pending_code = thrown.code;
    }
}

// The body's epilog, when the body itself switched tracing on.
[[gnu::noinline]] void fire_body_epilog(const cell* code, const cell* word, const cell* function) {
    uint32_t set_aside = stack::take_pending();
    tracing::fire(tracing::EVENT_EPILOG, code, length_of(code), word, function);
    stack::pending_code = set_aside;
}

// The usual function body: a block, entered with tracing off and no trace flag turning
// it on. run_function_body, its exit catch point and eval_block's block frame in one C++
// frame, on a held-cell record of two that the caller made and filled: the body, then
// the current-code cell to restore. A recursive function pays for one layer per call
// instead of three. Tracing switched on by the body itself still sees the block's exit
// and the body's epilog.
[[gnu::always_inline]] inline void run_body_held(const cell* function, const cell* word, cell* held) {
    cell* base = stack::state.args_base;
    const cell* code = &held[0];
    {
        body_scope scope(function);
        pending_branch pending;
        cell value;
        const int64_t position =
            fast_tier && !tracing::active ? run_body_prefix(code, &value, pending) : index_of(code);
        if (position < 0) {
            if (!stack::exit_pending()) {
                // Where the block frame's end would have left the stacks.
                cell* slot = stack::state.args_top;
                *slot = value;
                stack::state.args_top = slot + 1;
                *base = value;
            }
        } else {
            run_held_body_framed(code, position, pending, held[1]);
        }
        if (tracing::active) [[unlikely]]
            fire_body_epilog(code, word, function);
    }
    if (ends_in_body(stack::pending_code)) {
        stack::take_pending();
        stack::state.args_base = base;
        stack::state.args_top = base + 1;
    }
}

// What body_scope changes and gives back, for the body of a direct call: it runs in the
// function frame that call pushed, on top with its body flag clear, with tracing off and
// no trace attribute (so a no-trace attribute changes nothing, and the tracing switch
// goes back to off). A body that ends with no exit pending is followed at once by the
// pop of that frame, which gives the context its values back (the same ones: what the
// arguments' calls changed they gave back) and drops the frame with its flag: only the
// switch is restored then (end_on_top). Any other end gives back all that body_scope
// gives back.
class call_body_scope {
public:
    call_body_scope(const cell* function, stack::frame* frame, const cell* base)
        : function_(function), frame_(frame) {
        assert(!tracing::active && !(function->header & function::FLAG_TRACE));
        assert(frame == stack::state.frames_top - 1 && !(frame->header & stack::FRAME_BODY_FLAG));
        cell* record = context_record(function->w1);
        saved_values_ = record->w2;
        record->w2 = stack_values_word(base);
        frame->header |= stack::FRAME_BODY_FLAG;
    }
    void end_on_top() {
        tracing::active = false;
        ended_ = true;
    }
    ~call_body_scope() {
        if (ended_) return;
        tracing::active = false;
        if (frame_ < stack::state.frames_top) frame_->header &= ~stack::FRAME_BODY_FLAG;
        context_record(function_->w1)->w2 = saved_values_;
    }
    call_body_scope(const call_body_scope&) = delete;
    call_body_scope& operator=(const call_body_scope&) = delete;

private:
    const cell* function_;
    stack::frame* frame_;
    uint32_t saved_values_;
    bool ended_ = false;
};

void run_block_body(const cell* function, const cell* word, const cell* body_cell) {
    check_native_depth();
    held_cells<2> held(unfilled);
    held[0] = *body_cell;
    held[1] = current;
    run_body_held(function, word, &held[0]);
}

// A compiled function body: the code-registry entry named by extras cell 2.
void run_compiled_body(const cell* function, int32_t code_index, node_ref context) {
    auto body = reinterpret_cast<compiled_body>(code_registry::code_of(code_index));
    if (!body) raise::throw_error(err::internal_not_done);
    held_cells<1> held;
    held[0] = *function;
    cell* context_cell = context::context_cell(function->w1);
    const uint32_t saved_values = context_cell->w2;
    context::set_stack_values(function->w1, stack::state.args_base);
    struct restore_values {
        held_cells<1>& held;
        uint32_t saved;
        ~restore_values() { context::context_cell(held[0].w1)->w2 = saved; }
    } restore{held, saved_values};
    uint32_t code = 0;
    stack::catch_exits([&] { code = body(context == context::global ? 0 : context); });
    if (code && !stack::pending_code) stack::pending_code = code;
    if (ends_in_body(stack::pending_code)) {
        stack::take_pending();
        stack::pop_frame_pass_result();
    }
}

}  // namespace

// A function call whose function and word lie in held cells that outlive it (a
// call_record's, or invoke's below): only the body needs one more held cell.
void invoke_held(cell* function, node_ref context, const cell* word, uint32_t kind) {
    const tracing::callback_scope callback(kind);
    const cell* extras = memory::buffer_of(function->w3)->head_cell();
    const cell* code = extras + function::EXTRAS_CODE;
    if (code->is(TYPE_INTEGER) && integer::read_cell(code) != 0) {
        run_compiled_body(function, integer::read_cell(code), context);
        return;
    }
    if (!tracing::active && !(function->header & function::FLAG_TRACE) &&
        extras[function::EXTRAS_BODY].is(TYPE_BLOCK)) [[likely]] {
        run_block_body(function, word, extras + function::EXTRAS_BODY);
        if (stack::exit_pending()) return;
        if (tracing::active) [[unlikely]]
            tracing::fire_function_return(word);
        return;
    }
    held_cells<1> body;
    body[0] = extras[function::EXTRAS_BODY];
    if (tracing::active) [[unlikely]]
        tracing::fire_call(word, function);
    run_function_body(function, word, &body[0]);
    if (stack::exit_pending()) return;
    if (tracing::active) [[unlikely]]
        tracing::fire_function_return(word);
}

void invoke(cell* function, node_ref context, const cell* word, uint32_t kind) {
    check_native_depth();
    held_cells<2> held;  // the function, its word
    held[0] = *function;
    held[1] = word ? *word : none_cell;
    invoke_held(&held[0], context, &held[1], kind);
}

// A call of an interpreted function! met as a word of the code, taken apart from the
// general call: its plan replaces the reading of the descriptor block, and an argument
// that is a plain chain is computed in place. The frame, its cells, the order of every
// step, the argument tests and their errors are those of the general call; a function
// the plan does not cover (get or literal arguments, compiled bodies, the trace
// attribute, descriptors not built yet) answers -1, having changed nothing, for the
// general call. Tracing is off.
[[gnu::noinline]] int64_t call_function_directly(const cell* callee, const cell* code, int64_t position,
                                                 const cell* word) {
    if (callee->header & function::FLAG_TRACE) return -1;
    memory::series_buffer* extras = memory::buffer_of(callee->w3);
    if (cell_count(extras) <= function::EXTRAS_CODE) return -1;
    const cell* x = extras->head_cell();
    if (!x[function::EXTRAS_BODY].is(TYPE_BLOCK) || !x[function::EXTRAS_DESCRIPTORS].is(TYPE_BLOCK)) return -1;
    if (x[function::EXTRAS_CODE].is(TYPE_INTEGER) && integer::read_cell(x + function::EXTRAS_CODE) != 0) return -1;
    const call_plan* plan = &call_plan_of(x + function::EXTRAS_DESCRIPTORS);
    if (!plan->usable) return -1;

    check_native_depth();
    // The function and its word in held cells, as the general call's record keeps them:
    // an exit or an error may reuse the argument-stack cells of the call before the body
    // gives back what it changed in the function's context.
    // Cells 2 and 3 are the body's own record (run_body_held's): the body, filled when it
    // starts, and the current-code cell to restore, filled when it runs framed.
    held_cells<4> held(unfilled);
    held[0] = *callee;
    held[1] = *word;
    cell::init_unset(&held[2]);
    cell::init_unset(&held[3]);
    cell* function = &held[0];
    cell* call_word = &held[1];
    cell* reserved = stack::push_copy(function);
    stack::frame* own_frame = stack::push_interp_function_frame(call_word, function->w1);
    // The frame's base is the cell above the reserved one.
    cell* base = reserved + 1;
    assert(base == stack::state.args_base);
    position = push_planned_arguments(plan, function, code, position, call_word, base);
    if (stack::exit_pending()) return position;
    for (int32_t i = 0; i < plan->section - plan->positional; ++i) {
        cell* slot = stack::push_slot();
        if (plan->refinement_cells & (1u << i)) logic::make_in(slot, false);
        else *slot = none_cell;
    }

    // What invoke_held would find: an interpreted block body, tracing off, no trace
    // attribute (evaluating the arguments cannot change the function in its held cell).
    if (tracing::active) [[unlikely]] {
        invoke_held(function, function->w1, call_word, 0);
        if (stack::exit_pending()) return position;
        stack::assert_balanced(own_frame, base);
        stack::pop_function_frame();
        // An argument switched tracing on: the call's return is reported, as the general
        // call reports it.
        trace(tracing::EVENT_RETURN, code, position, call_word, base);
        *reserved = *base;
        stack::state.args_top = reserved + 1;
        return position;
    }

    // run_body_held's run, in this C++ frame and on the held cells 2 and 3 (the body and
    // the current-code cell to restore), in the frame known to be the function's. The
    // native-depth check made above serves the body too. Tracing is off, and the body's
    // end turns it off again however the body left it: the call's return is not traced.
    held[2] = *function::extras_cell(function, function::EXTRAS_BODY);
    const cell* body = &held[2];
    bool exited;
    {
        call_body_scope scope(function, own_frame, base);
        pending_branch pending;
        cell value;
        const int64_t start = fast_tier ? run_body_prefix(body, &value, pending) : index_of(body);
        if (start >= 0) {
            // The prefix leaves the current-code cell as it found it.
            held[3] = current;
            run_held_body_framed(body, start, pending, held[3]);
        } else if (!stack::exit_pending()) [[likely]] {
            // The body ended in its prefix, which calls nothing (tracing is still off): its
            // value goes straight to the reserved cell, where the block frame's end and the
            // call's would have moved it.
            scope.end_on_top();
            stack::drop_function_frame(own_frame);
            *reserved = value;
            stack::state.args_top = reserved + 1;
            return position;
        }
        if (tracing::active) [[unlikely]]
            fire_body_epilog(body, call_word, function);
        exited = stack::exit_pending();
        if (!exited) [[likely]]
            scope.end_on_top();
    }
    if (exited) [[unlikely]] {
        if (!ends_in_body(stack::pending_code)) return position;
        stack::take_pending();
        stack::state.args_base = base;
        stack::state.args_top = base + 1;
    }
    stack::assert_balanced(own_frame, base);
    stack::drop_function_frame(own_frame);
    *reserved = *base;
    stack::state.args_top = reserved + 1;
    return position;
}

}  // namespace zor::eval::internal

namespace zor::eval {

using namespace internal;

void invoke_function(cell* function, node_ref context, const cell* word, uint32_t flags) {
    if (function->is(TYPE_ROUTINE)) {
        call_routine(function);
        return;
    }
    if (!function->is(TYPE_FUNCTION)) platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    invoke(function, context, word, flags);
    if (flags) stack::throw_if_pending();
}

}  // namespace zor::eval
