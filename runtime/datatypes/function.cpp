// function!: building function values, cloning them for objects, calling them from the
// runtime's C++, and their actions.
#include "runtime/datatypes/function.h"

#include <algorithm>

#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/callable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/binding/word-table.h"
#include "runtime/value/upcalls.h"

namespace zor::function {

namespace {

// Ties a context node, a spec node and a five-cell extras series together in one function cell,
// and lays out argument sections on the evaluation stack so that C++ can run such a cell. make
// passes a checked spec to push_new, which clone_for_object also uses after copying the context;
// reflect, mold and compare read the finished cell. Values in use sit in stack slots because an
// allocation may move nodes. Routines that build a value take their result slot below the working
// slots and then cut the stack back to just above it.
int64_t length_of(const cell* block) { return memory::buffer_of(block->w2)->length(); }

// The block's index clamped into 0..length, written back.
void clamp_index(cell* block) {
    // Word 1 is read as signed, so 0xFFFFFFFF counts as -1 and becomes 0, while index 9 in a block
    // of 4 cells becomes 4, its tail.
    block->w1 = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int32_t>(block->w1), 0, length_of(block)));
}

bool is_field(int field_symbol, int32_t symbol) {
    return symbol::canonical_id(field_symbol) == symbol::canonical_id(symbol);
}

// Zero means "not given" and is stored as unset!; integer_or_zero turns that back into 0 when a
// clone reads the extras.
cell integer_or_unset(int32_t value) {
    return value ? cell{TYPE_INTEGER, 0, static_cast<uint32_t>(value), 0} : cell{TYPE_UNSET, 0, 0, 0};
}

int32_t integer_or_zero(const cell* c) { return c->is(TYPE_INTEGER) ? integer::read_cell(c) : 0; }

}  // namespace

cell* extras_cell(const cell* value, int index) { return memory::buffer_of(value->w3)->head_cell() + index; }

node_ref push_new(const cell* spec, const cell* body, node_ref context, int32_t code, int32_t extra, uint32_t flags) {
    if (!spec->is(TYPE_BLOCK)) raise::throw_error(err::script_bad_func_def, spec);
    if (!body->is(TYPE_BLOCK) && !body->is(TYPE_NONE)) raise::throw_error(err::script_bad_func_def, body);

    cell* result = stack::push_slot();
    // A given context is held as the two-cell series it is, so that the collector keeps it
    // and rewrites the reference if it moves the node.
    cell* given = stack::push_slot();
    if (context) *given = cell{TYPE_BLOCK, 0, context, 0};
    cell* spec_held = stack::push_copy(spec);
    cell* body_held = stack::push_copy(body);

    clamp_index(spec_held);
    // The function cell keeps the spec's node but no index, so a spec at index 2 needs a series of
    // its own that starts there. At index 0 the function shares the caller's node.
    if (series::index_of(spec_held) > 0) *spec_held = *block::push_copy(spec_held, false, false);
    // Binding rewrites words in place, so the body is copied first; otherwise the caller's own
    // block would be rebound.
    if (body_held->is(TYPE_BLOCK)) {
        clamp_index(body_held);
        *body_held = *block::push_copy(body_held, true, true);
    }
    node_ref extras_node = memory::alloc_unset_cells(EXTRAS_COUNT);
    // Making the context may allocate, so the new series is held here and its node is read from
    // extras->w2 afterwards, not from extras_node.
    cell* extras = stack::push_slot();
    *extras = cell{TYPE_BLOCK, 0, extras_node, 0};

    node_ref function_context =
        context ? given->w2 : context::make_from_words(spec_held, true, false, context::KIND_FUNCTION);
    // Nothing below allocates: the extras series has room for its five cells, and binding
    // only rewrites words.
    *result = cell{(flags & ATTRIBUTE_MASK) | TYPE_FUNCTION, function_context, spec_held->w2, extras->w2};
    *context::self_cell(function_context) = *result;
    // The self cell was copied before these appends but names the same extras node, so it sees
    // them too. Their order must match the EXTRAS_ constants, because extras_cell finds them by
    // index.
    memory::series_buffer* x = memory::buffer_of(extras->w2);
    *memory::alloc_tail_cell(x) = body_held->is(TYPE_BLOCK) ? *body_held : none::value;
    *memory::alloc_tail_cell(x) = cell{TYPE_UNSET, 0, 0, 0};
    *memory::alloc_tail_cell(x) = integer_or_unset(code);
    *memory::alloc_tail_cell(x) = cell{TYPE_UNSET, 0, 0, 0};
    *memory::alloc_tail_cell(x) = integer_or_unset(extra);
    // With a given context the body copy is left unbound here; clone_for_object does its own
    // binding, which has to include the object.
    if (!context && body_held->is(TYPE_BLOCK)) context::bind_block(body_held, function_context, false);

    stack::state.args_top = result + 1;
    return function_context;
}

cell* clone_for_object(const cell* function, const cell* object) {
    cell* result = stack::push_slot();
    cell* source = stack::push_copy(function);
    bool interpreted = extras_cell(source, EXTRAS_BODY)->is(TYPE_BLOCK);
    // Without interpreted body there is nothing to run but the compiled code: it stays.
    int32_t code = interpreted ? 0 : integer_or_zero(extras_cell(source, EXTRAS_CODE));
    int32_t extra = interpreted ? 0 : integer_or_zero(extras_cell(source, EXTRAS_EXTRA));
    // source is a stack copy of the function cell; its word 1 is read after this call as the
    // context for push_new.
    context::clone_for_value(source, context::KIND_FUNCTION);
    cell spec_cell = callable::spec_block(source);
    cell* spec = stack::push_copy(&spec_cell);
    cell* body = stack::push_copy(extras_cell(source, EXTRAS_BODY));
    // push_new leaves the stack top just above the function it made, which is why last_slot finds
    // it on the next line.
    push_new(spec, body, source->w1, code, extra, source->header & ATTRIBUTE_MASK);
    cell* made = stack::last_slot();
    if (interpreted) {
        cell* copy = stack::push_copy(extras_cell(made, EXTRAS_BODY));
        // copy names the same series as the body in the extras, so binding through it reaches the
        // clone. The function context comes second, so a word that is both an object field and an
        // argument ends up as the argument.
        context::bind_block_twice(copy, object->w1, true, made->w1);
    }
    *result = *made;
    stack::state.args_top = result + 1;
    return result;
}

cell call_from_runtime(cell* function, node_ref context, cell* word, std::span<const cell* const> arguments,
                       int32_t locals, uint32_t flags) {
    cell* saved_top = stack::state.args_top;
    stack::push_function_frame(word, function->w1);
    cell* first = stack::state.args_top;
    // With a local section, the arguments fill the keys that come before /local and no
    // more: a handler whose spec takes fewer than it is handed starts its locals as false
    // and none!, not with the values that had no argument to go to.
    const int32_t local_count = locals >= 0 ? locals : std::max(count_locals(function->w2, 0, false), 0);
    // For a spec [a b /local x y] the local count is 3 and room is 2: of three arguments the third
    // is dropped, then false and two none! cells complete the section of 5. Without locals there
    // is no limit.
    const int32_t room = local_count > 0 ? std::min(keys_before_locals(function->w2), context::key_count(function->w1))
                                         : INT32_MAX;
    for (const cell* argument : arguments) {
        if (stack::state.args_top - first >= room) break;
        stack::push_copy(argument ? argument : &none::value);
    }
    // Missing arguments are filled in before the locals, or the false for /local would land in an
    // argument's cell.
    if (local_count > 0) {
        while (stack::state.args_top - first < room) stack::push_copy(&none::value);
    }
    push_locals(local_count);
    const int64_t section = context::key_count(function->w1);
    while (stack::state.args_top - first < section) stack::push_copy(&none::value);
    upcalls::installed(upcalls::invoke_function)(function, context, word, flags);
    // The result is read from the first argument slot and copied out by value, since the frame and
    // that slot are given up next.
    const cell result = *first;
    stack::pop_function_frame();
    stack::state.args_top = saved_top;
    return result;
}

// --- Actions ------------------------------------------------------------------------------------

cell* make(cell* /*value*/, cell* spec, type_id /*type*/) {
    int32_t at = series::index_of(spec);
    if (!spec->is(TYPE_BLOCK) || at < 0 || block::rest_length(spec) < 2 || !block::get_cell(spec, at)->is(TYPE_BLOCK) ||
        !block::get_cell(spec, at + 1)->is(TYPE_BLOCK)) {
        raise::throw_error(err::script_bad_func_def, spec);
    }
    // Both blocks are copied to stack slots before check_spec runs, because it may allocate.
    cell* function_spec = stack::push_copy(block::get_cell(spec, at));
    cell* body = stack::push_copy(block::get_cell(spec, at + 1));
    uint32_t flags = check_spec(function_spec);
    // The zeros ask for a new context, to which the body is bound, and leave the code and extra
    // cells unset!.
    push_new(function_spec, body, 0, 0, 0, flags);
    *function_spec = *stack::last_slot();
    stack::state.args_top = function_spec + 1;
    return function_spec;
}

cell* reflect(cell* value, int field_symbol) {
    if (is_field(field_symbol, symbols::spec)) {
        cell spec = callable::spec_block(value);
        return stack::push_copy(&spec);
    }
    if (is_field(field_symbol, symbols::body)) return stack::push_copy(extras_cell(value, EXTRAS_BODY));
    if (is_field(field_symbol, symbols::words)) {
        cell* held = stack::push_copy(value);
        int32_t count = context::key_count(held->w1);
        cell* words = block::push_empty(std::max(count, 1));
        cell* scratch = stack::push_slot();
        // Each key becomes a plain word! bound to the function context at its own index,
        // refinements included: [a /b c] gives a, b and c with indexes 0, 1 and 2. The context is
        // read from held on every turn because appending may allocate.
        for (int32_t i = 0; i < count; ++i) {
            *scratch = cell{TYPE_WORD, held->w1, context::word_at(held->w1, i)->w2, static_cast<uint32_t>(i)};
            block::append_copy(words, scratch);
        }
        *held = *words;
        stack::state.args_top = held + 1;
        return held;
    }
    raise::throw_error(err::internal_not_done);
}

int form(cell* /*value*/, cell* output, cell* /*part*/, int budget) {
    string::append_c_string(output, "?function?");
    return callable::spend(budget, 10);
}

int mold(cell* value, cell* output, bool /*only*/, bool all, bool flat, cell* part, int budget, int indent) {
    stack::slot_mark mark;
    cell spec_cell = callable::spec_block(value);
    // The collector cannot see spec_cell, a C++ local, so molding works from a copy in a stack
    // slot.
    cell* spec = stack::push_copy(&spec_cell);
    cell* body = stack::push_copy(extras_cell(value, EXTRAS_BODY));
    string::append_c_string(output, "func ");
    budget = block::mold(spec, output, false, all, flat, part, callable::spend(budget, 5), indent);
    if (body->is(TYPE_NONE)) {
        string::append_c_string(output, " none");
        return callable::spend(budget, 5);
    }
    return actions::dispatch_mold(body, output, false, all, flat, part, budget, indent);
}

// The extras node serves as identity: copies of a function cell share it, while push_new allocates
// a new one for each function it builds.
int compare(cell* value, cell* other, int op) { return callable::compare_identity(value, other, op, value->w3, other->w3); }

void push_callback_arguments(const cell* callback, const cell* arguments, int count) {
    const node_ref context = callback->w1;
    const int32_t keys = context::key_count(context);
    bool positional = true;
    int given = 0;
    int64_t at = 0;  // the spec cell after the last key met
    for (int32_t i = 0; i < keys; ++i) {
        // A context's keys keep only their symbols: the spec it was made from, whose word
        // and refinement cells are its keys in order, tells which key is a refinement.
        bool refinement = false;
        if (callback->w2) {
            memory::series_buffer* spec = memory::buffer_of(callback->w2);
            // The walk resumes where the previous key ended, so keys and spec cells advance
            // together; type blocks, strings and other cells that name no key are skipped.
            for (; at < spec->length(); ++at) {
                const type_id type = spec->head_cell()[at].type();
                if (is_argument_word(type) || type == TYPE_REFINEMENT) {
                    refinement = type == TYPE_REFINEMENT;
                    ++at;
                    break;
                }
            }
        }
        // Once a refinement is met this stays false, so words after it never take a value.
        positional = positional && !refinement;
        cell* slot = stack::push_slot();
        // With spec [a b /c d] and three values, a and b take the first two, /c gets false and d
        // none!, and the third value is unused. With one value, b gets none!.
        if (positional) *slot = given < count ? arguments[given++] : none::value;
        else if (refinement) logic::make_in(slot, false);
        else *slot = none::value;
    }
}

void init_type() {
    forget_recent_descriptors();
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_REFLECT>(&reflect);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_COMPARE>(&compare);
    type_registry::register_type(TYPE_FUNCTION, TYPE_CONTEXT, "function!", list);
}

}  // namespace zor::function
