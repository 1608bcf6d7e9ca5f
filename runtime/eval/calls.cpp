// The general call: the arguments of a native, action, op, function or routine gathered
// from the code after it (or from apply's block, or handed over by C++ code) and tested
// against its descriptor block, its refinements set from a path, then the callee run; and
// the entries of invoke.h through which the runtime calls callable values.
#include "runtime/eval/invoke.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/fatal.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/op.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter-internal.h"
#include "runtime/gc/gc.h"

namespace zor::eval::internal {

// The callable an op! stands for: its source value (with the source's own header flags
// when the op! kept a copy of it), or the op! retyped to its source's type.
cell op_source(const cell* op) {
    type_id source = op::source_type(op);
    if (source == TYPE_FUNCTION || source == TYPE_ROUTINE) {
        const cell* kept = function::extras_cell(op, function::EXTRAS_OP_SOURCE);
        if (kept->is(source)) return *kept;
    }
    cell copy = *op;
    copy.header = source;
    return copy;
}

// A refinement! of the word's symbol, for error arguments.
cell as_refinement(const cell* word) {
    cell r = *word;
    r.header = TYPE_REFINEMENT;
    return r;
}

cell as_word(const cell* word) {
    cell w = *word;
    w.header = TYPE_WORD;
    return w;
}

namespace {

// A spec may name one set-word, `return:`; any other raises script/bad-func-def.
void check_spec_set_words(const cell* callee) {
    memory::series_buffer* spec = memory::buffer_of(callee->w2);
    for (const cell* c = spec->head_cell(); c < spec->tail_cell(); ++c) {
        if (c->is(TYPE_SET_WORD) && !same_name(static_cast<int32_t>(c->w2), symbols::return_)) {
            cell named = *c;
            raise::throw_error(err::script_bad_func_def, &named);
        }
    }
}

}  // namespace

// The first call of a callable: its descriptor block is built and cached.
void build_descriptors(cell* callee, cell* destination) {
    check_spec_set_words(callee);
    cell* made = function::argument_descriptors(callee);
    *destination = *made;
    stack::drop_slots(1);
}

namespace {

// Pushes a literal argument's value: a paren! evaluated, a get-word!'s value, a
// get-path! evaluated as a get-path, anything else as it is.
void push_literal_argument(argument_source& source) {
    cell value = *at(source.code, source.position);
    if (tracing::active) [[unlikely]]
        value = traced_fetch(source.code, source.position);
    ++source.position;
    switch (value.type()) {
        case TYPE_PAREN: {
            stack::push_interp_call_frame(words::anon);
            if (eval_block(&value, true)) return;
            stack::pop_frame();
            break;
        }
        case TYPE_GET_WORD:
            get_word::push_value(&value);
            break;
        case TYPE_GET_PATH:
            source.position = eval_path_at(&value, source.code, source.position, false, true, true, nullptr);
            if (stack::exit_pending()) return;
            break;
        default:
            stack::push_copy(&value);
            break;
    }
    trace(tracing::EVENT_PUSH, source.code, source.position, nullptr, stack::last_slot());
}

// fetch_argument's cases other than an evaluated argument taken from code.
[[gnu::noinline]] bool fetch_other_argument(argument_source& source, type_id kind, const cell* typeset_cell,
                                            bool infix) {
    if (source.position >= source.end()) {
        // An optional literal argument at the end of the code becomes unset!.
        if (kind == TYPE_LIT_WORD && typeset::has(typeset_cell, TYPE_UNSET)) {
            stack::push_slot();
            return true;
        }
        return false;
    }
    if (source.literal_values || source.stack_values) {
        stack::push_copy(source.value_at(source.position));
        ++source.position;
        return true;
    }
    switch (kind) {
        case TYPE_GET_WORD: {
            cell value = *at(source.code, source.position);
            if (tracing::active) [[unlikely]]
                value = traced_fetch(source.code, source.position);
            cell* pushed = stack::push_copy(&value);
            ++source.position;
            trace(tracing::EVENT_PUSH, source.code, source.position, nullptr, pushed);
            return true;
        }
        case TYPE_LIT_WORD:
            push_literal_argument(source);
            return true;
        default:
            source.position = eval_expression_at(source.code, source.position, infix, true, false);
            return true;
    }
}

// Pushes the next argument. Answers false when the source has no value left (and pushed
// nothing); a pending exit is left to the caller's test. The usual argument, evaluated
// from the code, goes straight to the expression evaluation.
[[gnu::always_inline]] inline bool fetch_argument(argument_source& source, type_id kind, const cell* typeset_cell,
                                                  bool infix) {
    if (kind != TYPE_GET_WORD && kind != TYPE_LIT_WORD && !source.literal_values && !source.stack_values &&
        source.position < length_of(source.code)) [[likely]] {
        source.position = eval_expression_at(source.code, source.position, infix, true, false);
        return true;
    }
    return fetch_other_argument(source, kind, typeset_cell, infix);
}

// script/expect-arg with the call's word, the value's datatype and the argument's word.
[[noreturn]] void expect_arg(const cell* call_word, const cell* value, const cell* argument_word) {
    cell where = as_word(call_word);
    cell type = datatype::value_of(value->type());
    cell argument = as_word(argument_word);
    raise::throw_error(err::script_expect_arg, &where, &type, &argument);
}

}  // namespace

[[noreturn, gnu::noinline]] void argument_refused(const cell* call_word, const cell* value, const cell* descriptors,
                                                 int32_t entry) {
    const cell argument = *entry_word(descriptors, entry);
    expect_arg(call_word, value, &argument);
}

[[noreturn]] void no_arg(const cell* call_word, const cell* descriptors, int32_t entry) {
    cell where = as_word(call_word);
    cell argument = as_word(entry_word(descriptors, entry));
    raise::throw_error(err::script_no_arg, &where, &argument);
}

namespace {

struct call_record {
    call_record() = default;
    // For a caller that fills the callee and the word before anything can allocate.
    explicit call_record(unfilled_t) : held(unfilled) {
        cell::init_unset(&held[2]);
        cell::init_unset(&held[3]);
    }
    held_cells<4> held;  // 0 the callee, 1 the call's word, 2 the descriptors, 3 the path
    cell& callee() { return held[0]; }
    cell& word() { return held[1]; }
    cell& descriptors() { return held[2]; }
    cell& path() { return held[3]; }
    int32_t positional = 0;
    int32_t section = 0;
    // native! and action!: the refinement positions, spec order.
    int32_t positions[MAX_NATIVE_REFINEMENTS];
    int32_t refinement_count = 0;
    bool native_layout = false;  // natives and actions: no refinement cells in the frame
};

// The section defaults of a native's or an action's call, worked out once per descriptor
// block: how many refinements (each a position of -1) and how many refinement arguments
// (each a none! cell) follow the positional arguments. By natives-table index, then by
// action index after them; the descriptor block cell is kept alive and current here, as
// for verified_descriptors.
struct section_plan {
    int32_t refinements;
    int32_t arguments;
};
constexpr int PLAN_SLOTS = natives::TABLE_SIZE + 1 + ACTION_COUNT + 1;
cell planned_descriptors[PLAN_SLOTS];
section_plan section_plans[PLAN_SLOTS];

// Pushes the frame cells after the positional arguments: for functions and routines a
// logic! false per refinement (the /local refinement too) and a none! per argument and
// local; for natives and actions a none! per refinement argument, with every refinement's
// position -1.
void push_section_defaults(call_record& r) {
    r.refinement_count = 0;
    int slot = -1;
    if (r.native_layout) {
        const int index = native::table_index(&r.callee());
        const bool is_native = r.callee().is(TYPE_NATIVE);
        if (index >= 1 && index <= (is_native ? natives::TABLE_SIZE : ACTION_COUNT)) {
            slot = is_native ? index : natives::TABLE_SIZE + 1 + index;
            const cell& planned = planned_descriptors[slot];
            if (planned.is(TYPE_BLOCK) && planned.w2 == r.descriptors().w2) [[likely]] {
                const section_plan plan = section_plans[slot];
                // Every position absent at once: fixed-size copies, cheaper than a count.
                std::memcpy(r.positions, all_absent.data(), 4 * sizeof(int32_t));
                if (plan.refinements > 4) std::memcpy(r.positions, all_absent.data(), sizeof all_absent);
                r.refinement_count = plan.refinements;
                push_none_cells(plan.arguments);
                return;
            }
        }
    }
    int32_t arguments = 0;
    // Nothing below allocates: the descriptor block stays where it is.
    const cell* descriptors = &r.descriptors();
    const cell* entries = entry_word(descriptors, 0);
    for (int32_t e = r.positional; e < r.section; ++e) {
        if (entries[2 * e].is(TYPE_REFINEMENT)) {
            if (r.native_layout) {
                if (r.refinement_count < MAX_NATIVE_REFINEMENTS) r.positions[r.refinement_count] = -1;
                ++r.refinement_count;
            } else {
                logic::make_in(stack::push_slot(), false);
            }
        } else {
            *stack::push_slot() = none_cell;
            ++arguments;
        }
    }
    if (r.refinement_count > MAX_NATIVE_REFINEMENTS) raise::throw_error(err::internal_not_done);
    if (slot >= 0) {
        planned_descriptors[slot] = r.descriptors();
        section_plans[slot] = {r.refinement_count, arguments};
    }
}

bool is_local_refinement(const cell* c) {
    return c->is(TYPE_REFINEMENT) && same_name(static_cast<int32_t>(c->w2), refinements::local.symbol());
}

}  // namespace

// The refinement of the symbol among a descriptor block's section entries (nothing here
// allocates). native_layout: a native's or an action's frame, whose refinements take no
// cell of their own.
refinement_place find_refinement_in(const cell* descriptors, int32_t positional, int32_t section,
                                    bool native_layout, int32_t symbol) {
    // Names compare by their canonical symbols, each looked up once; a refinement spelt as
    // the path spells it needs no lookup. /local ends the refinements, so it names none.
    const int32_t wanted = symbol::canonical_id(symbol);
    const int32_t local = symbol::canonical_id(refinements::local.symbol());
    if (wanted == local) return {};
    int32_t native_offset = positional;
    int32_t ordinal = 0;
    for (int32_t e = positional; e < section; ++e) {
        const cell* w = entry_word(descriptors, e);
        if (!w->is(TYPE_REFINEMENT)) {
            ++native_offset;
            continue;
        }
        const auto name = static_cast<int32_t>(w->w2);
        const int32_t canonical = name == symbol ? wanted : symbol::canonical_id(name);
        if (canonical == local) break;
        if (canonical == wanted) {
            refinement_place p;
            p.entry = e;
            p.ordinal = ordinal;
            p.flag_offset = e;
            p.first_argument = native_layout ? native_offset : e + 1;
            p.argument_count = integer::read_cell(entry_detail(descriptors, e));
            return p;
        }
        ++ordinal;
    }
    return {};
}

namespace {

refinement_place find_refinement(call_record& r, int32_t symbol) {
    return find_refinement_in(&r.descriptors(), r.positional, r.section, r.native_layout, symbol);
}

// The refinements of a call through a path: the elements after path_position in the
// order written, each fetching its arguments from the source. Answers false when an exit
// is pending.
bool gather_refinements(call_record& r, argument_source& source, int64_t path_position) {
    for (int64_t k = path_position + 1; k < length_of(&r.path()); ++k) {
        const cell element = *at(&r.path(), k);
        bool use = true;
        if (element.is(TYPE_GET_WORD)) {
            use = logic::is_true(word::get_value(&element), false, nullptr) != 0;
        } else if (!element.is(TYPE_WORD)) {
            raise::throw_error(err::script_bad_refine, &element);
        }
        refinement_place place = find_refinement(r, static_cast<int32_t>(element.w2));
        if (place.entry < 0) {
            cell where = as_word(&r.word());
            cell named = as_refinement(&element);
            raise::throw_error(err::script_no_refine, &where, &named);
        }
        if (!use) continue;
        cell* base = stack::state.args_base;
        bool used = r.native_layout ? r.positions[place.ordinal] != -1 : base[place.flag_offset].w1 != 0;
        if (used) {
            cell path_copy = r.path();
            raise::throw_error(err::script_dup_refine, &path_copy);
        }
        if (r.native_layout) r.positions[place.ordinal] = place.first_argument;
        else logic::make_in(base + place.flag_offset, true);
        for (int32_t a = 0; a < place.argument_count; ++a) {
            int32_t entry = place.entry + 1 + a;
            type_id kind = entry_word(&r.descriptors(), entry)->type();
            if (!fetch_argument(source, kind, entry_detail(&r.descriptors(), entry), false)) {
                no_arg(&r.word(), &r.descriptors(), entry);
            }
            if (stack::exit_pending()) return false;
            cell* value = stack::last_slot();
            check_argument(&r.word(), value, &r.descriptors(), entry);
            stack::state.args_base[place.first_argument + a] = *value;
            stack::drop_slots(1);
        }
    }
    return true;
}

// apply/all: after the positional arguments, every section entry's value comes from the
// block in spec order, a refinement's as its truth; with /safer the arguments of an unused
// refinement stay none!.
bool gather_apply_all(call_record& r, argument_source& source, bool safer) {
    int32_t native_offset = r.positional;
    int32_t ordinal = -1;
    bool refinement_used = true;
    for (int32_t e = r.positional; e < r.section; ++e) {
        const cell* w = entry_word(&r.descriptors(), e);
        bool have = source.position < source.end();
        if (w->is(TYPE_REFINEMENT)) {
            if (is_local_refinement(w)) break;
            ++ordinal;
            refinement_used = have && logic::is_true(source.value_at(source.position), false, nullptr);
            if (have) ++source.position;
            if (r.native_layout) {
                if (refinement_used) r.positions[ordinal] = native_offset;
            } else {
                logic::make_in(stack::state.args_base + e, refinement_used);
            }
            continue;
        }
        int32_t target = r.native_layout ? native_offset++ : e;
        if (!have) continue;
        cell value = *source.value_at(source.position);
        ++source.position;
        if (safer && !refinement_used) continue;
        check_argument(&r.word(), &value, &r.descriptors(), e);
        stack::state.args_base[target] = value;
    }
    return true;
}

}  // namespace

// The natives whose descriptors cover their own tests (see interpreter-internal.h).
cell verified_descriptors[natives::TABLE_SIZE + 1];
bool descriptors_cover[natives::TABLE_SIZE + 1];

void mark_call_cells() {
    gc::mark_cells(verified_descriptors, verified_descriptors + natives::TABLE_SIZE + 1);
    gc::mark_cells(planned_descriptors, planned_descriptors + PLAN_SLOTS);
}

// The first call of a native with these descriptors: the answer is worked out and kept.
[[gnu::noinline]] bool verify_native_tests(int index, const cell* descriptors) {
    const int32_t section = descriptor_count(descriptors, 1);
    if (length_of(descriptors) < 2 + 2 * int64_t(section)) return false;
    descriptors_cover[index] = natives::typesets_within(index, at(descriptors, 2), section);
    verified_descriptors[index] = *descriptors;
    return descriptors_cover[index];
}

namespace {

// Runs the callee on the arguments of the frame at args_base, as dispatch_coded says.
[[gnu::always_inline]] inline void dispatch_body(call_record& r, node_ref object_context, bool checked) {
    cell* callee = &r.callee();
    switch (callee->type()) {
        case TYPE_NATIVE: case TYPE_ACTION:
            dispatch_coded(callee, r.positions, r.refinement_count, &r.descriptors(), checked);
            break;
        case TYPE_ROUTINE:
            call_routine(callee);
            break;
        case TYPE_FUNCTION:
            // The record holds the function and its word for the call.
            invoke_held(callee, object_context ? object_context : callee->w1, &r.word(), 0);
            break;
        default:
            platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    }
}

[[gnu::noinline]] void dispatch(call_record& r, node_ref object_context, bool checked = false) {
    dispatch_body(r, object_context, checked);
}

// `eval/call`. The callee (an op! turned into its source), its word, and where the
// arguments come from. In left_in_place mode the left operand lies at args_top - 1 and
// becomes the first argument; in both_in_frame mode the caller already pushed the
// frame with both operands in it (an infix fast path that did not apply).
// Inline into its two entries below, so that the common one loses the tests of what it
// never has.
[[gnu::always_inline]] inline int64_t call_callable_body(const cell* called, argument_source& source, bool push,
                                                         const cell* path, int64_t path_position, const cell* word,
                                                         infix_mode infix, node_ref object_context,
                                                         uint32_t apply_mode, uint32_t callback_kind) {
    check_native_depth();
    const tracing::callback_scope callback(callback_kind);
    call_record r(unfilled);  // the callee and the word are filled first, without allocating
    r.callee() = called->is(TYPE_OP) ? op_source(called) : *called;
    if (path) r.path() = *path;
    if (word && word->type() >= TYPE_WORD && word->type() <= TYPE_REFINEMENT) {
        r.word() = *word;
    } else if (!word && !apply_mode && source.code && source.position > 0 && source.position <= source.end() &&
               at(source.code, source.position - 1)->is(TYPE_WORD)) {
        r.word() = *at(source.code, source.position - 1);
    } else {
        r.word() = *words::anon;
    }
    type_id kind = r.callee().type();
    if (!is_callable(kind)) platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    r.native_layout = kind == TYPE_NATIVE || kind == TYPE_ACTION;
    load_descriptors(&r.callee(), &r.descriptors());
    {
        const cell* d = buffer(&r.descriptors())->head_cell();
        r.positional = integer::read_cell(d);
        r.section = integer::read_cell(d + 1);
    }

    trace(tracing::EVENT_OPEN, source.code, source.position, nullptr, &r.word());

    cell* reserved = nullptr;
    int32_t in_place = 0;
    if (infix == infix_mode::both_in_frame) {
        in_place = 2;
    } else {
        if (infix == infix_mode::none) {
            reserved = stack::push_copy(&r.callee());
        } else {
            stack::state.args_top -= 1;  // the left operand is the frame's first cell
            in_place = 1;
        }
        if (kind == TYPE_FUNCTION) stack::push_interp_function_frame(&r.word(), r.callee().w1);
        else stack::push_interp_call_frame(&r.word());
    }
    cell* base = stack::state.args_base;
    const stack::frame* own_frame = stack::top_frame() - 1;
    const bool is_infix = infix != infix_mode::none;

    // Positional arguments.
    if (r.positional < in_place) in_place = r.positional;
    for (int32_t e = 0; e < r.positional; ++e) {
        if (e < in_place) {
            stack::state.args_top = base + e + 1;
            check_argument(&r.word(), base + e, &r.descriptors(), e);
            continue;
        }
        // The entry is read once per argument: the argument's evaluation may move the
        // descriptor block, so never across it.
        const cell* entry = entry_word(&r.descriptors(), e);
        if (!fetch_argument(source, entry[0].type(), entry + 1, is_infix)) {
            no_arg(&r.word(), &r.descriptors(), e);
        }
        if (stack::exit_pending()) return source.position;
        check_argument(&r.word(), stack::last_slot(), &r.descriptors(), e);
    }
    // Most calls have no refinements or locals: nothing to push then.
    if (r.section != r.positional) push_section_defaults(r);
    else r.refinement_count = 0;
    if (apply_mode & APPLY_ALL) {
        gather_apply_all(r, source, (apply_mode & APPLY_SAFER) != 0);
    } else if (path) {
        if (!gather_refinements(r, source, path_position)) return source.position;
    }

    dispatch_body(r, object_context, apply_mode == 0);
    if (stack::exit_pending()) return source.position;

    stack::assert_balanced(own_frame, base);
    if (kind == TYPE_FUNCTION) stack::pop_function_frame();
    else stack::pop_frame();
    trace(tracing::EVENT_RETURN, source.code, source.position, &r.word(), base);
    if (reserved) {
        *reserved = *base;
        stack::state.args_top = reserved + 1;
    }
    if (!push) stack::set_result_truncate(stack::last_slot());
    return source.position;
}

}  // namespace

[[gnu::noinline]] int64_t call_callable(const cell* called, argument_source& source, bool push, const cell* path,
                                        int64_t path_position, const cell* word, infix_mode infix,
                                        node_ref object_context, uint32_t apply_mode, uint32_t callback_kind) {
    return call_callable_body(called, source, push, path, path_position, word, infix, object_context, apply_mode,
                              callback_kind);
}

// The usual call: a word of the code whose value is callable, its arguments taken from
// the code after it, the result pushed.
[[gnu::noinline]] int64_t call_from_code(const cell* called, argument_source& source, const cell* word) {
    return call_callable_body(called, source, true, nullptr, 0, word, infix_mode::none, 0, 0, 0);
}

namespace {

// Runs a native! or action! whose argument section (function layout: a logic! cell per
// refinement, then its arguments) lies at args_base: the refinement cells are taken out
// and turned into positions, then the entry runs.
void call_with_section(const cell* value) {
    call_record r;
    r.callee() = *value;
    r.native_layout = true;
    load_descriptors(&r.callee(), &r.descriptors());
    r.positional = descriptor_count(&r.descriptors(), 0);
    r.section = descriptor_count(&r.descriptors(), 1);
    cell* base = stack::state.args_base;
    int32_t write = r.positional;
    for (int32_t e = r.positional; e < r.section; ++e) {
        if (entry_word(&r.descriptors(), e)->is(TYPE_REFINEMENT)) {
            if (r.refinement_count >= MAX_NATIVE_REFINEMENTS) raise::throw_error(err::internal_not_done);
            bool used = base + e < stack::state.args_top && logic::is_true(base + e, false, nullptr);
            r.positions[r.refinement_count++] = used ? write : -1;
        } else {
            base[write++] = base + e < stack::state.args_top ? base[e] : none_cell;
        }
    }
    stack::state.args_top = base + write;
    if (stack::state.args_top == base) stack::push_slot();
    r.word() = stack::current_function_word();
    dispatch(r, 0);
    stack::throw_if_pending();
}

}  // namespace

void dispatch_reshaped_action(actions::entry_routine routine, int index, const int32_t* positions,
                              int32_t refinement_count) {
    const int cells = actions::frame_cells(index);
    if (stack::state.args_top - stack::state.args_base < cells)
        push_none_cells(static_cast<int32_t>(cells - (stack::state.args_top - stack::state.args_base)));
    std::array<int32_t, MAX_NATIVE_REFINEMENTS> all;
    all.fill(-1);
    const int32_t known = std::min<int32_t>(refinement_count, MAX_NATIVE_REFINEMENTS);
    std::copy(positions, positions + known, all.begin());
    try {
        routine(all.data());
    } catch (const std::bad_alloc&) {
        raise::throw_error(err::internal_no_memory);
    }
}

}  // namespace zor::eval::internal

namespace zor::eval {

using namespace internal;

cell* call_comparator(cell* function, cell* first, cell* second) {
    cell* values = stack::push_copy(first);
    stack::push_copy(second);
    argument_source source{nullptr, 0, true, values, 2};
    call_callable(function, source, true, nullptr, 0, words::compare_callback, infix_mode::none, 0, 0,
                  INVOKE_SORT);
    stack::throw_if_pending();
    *values = *stack::last_slot();
    stack::state.args_top = values + 1;
    return values;
}

void call_native(const cell* native) { call_with_section(native); }

void call_action(const cell* action) { call_with_section(action); }

void call_op(const cell* op) {
    held_cells<1> held;
    held[0] = op_source(op);
    if (held[0].is(TYPE_NATIVE) || held[0].is(TYPE_ACTION)) {
        call_with_section(&held[0]);
        return;
    }
    // Functions and routines: the two arguments at args_base, then the rest of the section.
    call_record r;
    r.callee() = held[0];
    r.word() = stack::current_function_word();
    load_descriptors(&r.callee(), &r.descriptors());
    r.positional = descriptor_count(&r.descriptors(), 0);
    r.section = descriptor_count(&r.descriptors(), 1);
    stack::state.args_top = stack::state.args_base + (r.positional < 2 ? r.positional : 2);
    push_section_defaults(r);
    dispatch(r, 0);
    stack::throw_if_pending();
}

}  // namespace zor::eval
