// Paths: a path's walk from its head word through its elements, each step done by the
// value's path handler, a set-path's store back into the container it reached, and the
// call of a function that a path reaches with the elements after it as refinements.
#include <cstring>

#include "runtime/binding/hashtable.h"
#include "runtime/binding/owner-track.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/interpreter-internal.h"
#include "runtime/value/type-classes.h"

namespace zor::eval::internal {

namespace {

// The in-place flag of a path step: set mode, at least the third element, the last one,
// and a container (the value before the parent) that is a block!, paren!, hash!, a path
// type or an object: the changed value is stored back into the container.
bool in_place_container(type_id type) {
    return type_classes::is(type, type_classes::ANY_BLOCK) || type == TYPE_OBJECT;
}

// A value whose path step changes its own cell (a component of a pair!, a time! ...): the
// walk holds a copy, which goes back into its home after every set, also one that leaves
// it as it was, since an assignment is heard whether or not it changes anything.
bool held_by_value(type_id type) { return type_classes::is(type, type_classes::SCALAR); }

// The cell a path step read its parent from: the head word's variable, or the cell of
// the container that the element selected (a block's element, an object's field). Null
// when there is none, or when it no longer holds the value the walk read (a paren in the
// path may have changed it meanwhile). Allocates nothing and runs no user code.
cell* home_of(const cell* read, const cell* container, const cell* selector, bool from_head) {
    cell* home = nullptr;
    if (from_head) {
        home = word::get_value(selector);
    } else if (type_classes::is(container->type(), type_classes::ANY_BLOCK)) {
        if (selector->is(TYPE_INTEGER)) {
            const int64_t n = static_cast<int32_t>(selector->w2);
            const int64_t p = index_of(container) + n - (n > 0 ? 1 : 0);
            if (n != 0 && p >= 0 && p < length_of(container)) home = buffer(container)->head_cell() + p;
        } else {
            cell key = *selector;
            cell* found = selector->is(TYPE_WORD) && !container->is(TYPE_HASH)
                              ? block::select_word(container, selector, false)
                              : block::select_value(container, &key);
            if (found != &none::value) home = found;
        }
    } else if (container->is(TYPE_OBJECT) && word::is_any_word_type(selector->type())) {
        const int32_t index = context::find_symbol(container->w1, static_cast<int32_t>(selector->w2), true);
        if (index >= 0) home = context::value_at(container->w1, index);
    }
    if (!home || std::memcmp(home, read, sizeof(cell)) != 0) return nullptr;
    return home;
}

// The store of a changed component for a container whose values are no cells that the
// walk can reach (a map's values, an image's pixels): the container's own path step sets
// the whole value again, as long as it still holds what the walk read.
void store_back(cell* container, cell* selector, cell* changed, const cell* read, cell* path, int position,
                bool case_sensitive) {
    auto step = reinterpret_cast<action_handler<ACTION_EVAL_PATH>>(
        actions::find_path_handler(container, ACTION_EVAL_PATH, path, selector, position));
    const cell* now = step(container, selector, nullptr, path, nullptr, nullptr, position, case_sensitive ? 1 : 0,
                           true, true, false);
    if (std::memcmp(now, read, sizeof(cell)) != 0) return;
    step(container, selector, changed, path, nullptr, nullptr, position, case_sensitive ? 1 : 0, false, true, false);
}

// Stores a value that a path step changed (`changed`, read as `read`) into the cell it came
// from: the head word's variable, or the slot of the container that the selector chose. A
// container that keeps no cells the walk can reach (a map, an image) takes it through its
// own path step. Answers false when no such cell holds the value any more, or when the
// container is itself a value of its own (a scalar), whose copy the caller must change.
bool store_changed(const cell* read, const cell* changed, cell* container, cell* selector, bool from_head,
                   bool notify, const cell* set_value, cell* path, int position, bool case_sensitive) {
    cell* home = home_of(read, container, selector, from_head);
    if (home && !from_head && container->is(TYPE_HASH)) {
        // A hash! element changes value: its index entry goes and comes back.
        const int64_t at_position = home - buffer(container)->head_cell();
        hashtable::delete_cell(container->w3, home);
        buffer(container)->head_cell()[at_position] = *changed;
        series::hash_index::enter_cell(container, at_position);
        home = buffer(container)->head_cell() + at_position;
    } else if (home) {
        *home = *changed;
    } else if (!from_head && (container->is(TYPE_MAP) || container->is(TYPE_IMAGE))) {
        store_back(container, selector, const_cast<cell*>(changed), read, path, position, case_sensitive);
        return true;
    } else {
        return from_head || in_place_container(container->type());
    }
    if (notify) owner_track::notify_component_set(home, read, set_value, container, selector);
    return true;
}

// A component changed in a scalar that is itself a component of another (the hour of the
// time of a date): the enclosing value's copy takes the changed part through its own path
// step, and so on outward, until a level is stored into a cell that the walk can reach.
// `level` is the changed value's level in the walk's record; a level the record does not
// know (a resumed walk) ends the climb.
void write_back_through_scalars(cell* levels, int64_t level, const cell& changed, const cell* set_value, cell* path,
                                int64_t head, bool case_sensitive) {
    stack::slot_mark mark;
    cell* part = stack::push_copy(&changed);
    cell* outer = stack::push_slot();
    cell* no_container = stack::push_copy(&none_cell);
    for (int64_t i = level; i >= 1; --i) {
        cell* read = levels + 2 * (i - 1);
        if (read->is(TYPE_UNSET)) return;
        cell* selector = levels + 2 * i + 1;
        cell* outer_selector = levels + 2 * (i - 1) + 1;
        cell* outer_container = i >= 2 ? levels + 2 * (i - 2) : no_container;
        const int position = static_cast<int>(head + i);
        *outer = *read;
        auto step = reinterpret_cast<action_handler<ACTION_EVAL_PATH>>(
            actions::find_path_handler(outer, ACTION_EVAL_PATH, path, selector, position));
        step(outer, selector, part, path, outer_container, outer_selector, position, case_sensitive ? 1 : 0, false,
             true, false);
        // A value that holds its parts by reference (an object, an error) has taken the
        // change already.
        if (!held_by_value(outer->type()) && std::memcmp(outer, read, sizeof(cell)) == 0) return;
        if (store_changed(read, outer, outer_container, outer_selector, i == 1, i >= 2, set_value, path, position - 1,
                          case_sensitive))
            return;
        *part = *outer;
    }
}

// The number that an element picks by in a block! parent, as its path step takes it: an
// integer!, or a get-word! whose value is one. False for any other element, or for a block
// that is no series any more (the step's error).
bool picked_number(const cell* block, const cell* element, int* n) {
    if (block->w2 == 0 || !memory::buffer_of(block->w2)) return false;
    if (element->is(TYPE_GET_WORD)) {
        element = peek_value(element);
        if (!element) return false;
    }
    if (!element->is(TYPE_INTEGER)) return false;
    *n = integer::read_cell(element);
    return true;
}

// One step of a walk made directly: the value that the element selects in the parent, for
// an object! and a word! naming one of its fields, or a block! and a position it picks
// (none past either end); null for any other step. Allocates nothing.
const cell* direct_step(const cell* parent, const cell* element) {
    if (parent->is(TYPE_OBJECT)) return element->is(TYPE_WORD) ? object::path_field(parent->w1, element) : nullptr;
    int n;
    if (!parent->is(TYPE_BLOCK) || !picked_number(parent, element, &n)) return nullptr;
    const int64_t p = series::pick_position(parent, n);
    return p < 0 ? &none::value : buffer(parent)->head_cell() + p;
}

// The object! or block! that the path's elements before the one at `last` reach from its
// head word, each step a direct one; null for any other path.
const cell* container_before(const cell* path, int64_t last) {
    const int64_t head = index_of(path);
    if (head + 1 > last || last >= length_of(path)) return nullptr;
    const cell* elements = buffer(path)->head_cell();
    if (!elements[head].is(TYPE_WORD)) return nullptr;
    const cell* parent = peek_value(elements + head);
    for (int64_t k = head + 1; parent; ++k) {
        if (k == last) return parent->is(TYPE_OBJECT) || parent->is(TYPE_BLOCK) ? parent : nullptr;
        parent = direct_step(parent, elements + k);
    }
    return nullptr;
}

}  // namespace

direct_read direct_path_value(const cell* path, cell* value, node_ref* object_context, cell* method_word) {
    // The walk takes cells that this read does not: near a stack's end it serves, so that an
    // overflow strikes where it always did.
    if (!room_to_skip_frames()) return direct_read::walk;
    const int64_t last = length_of(path) - 1;
    const cell* container = container_before(path, last);
    if (!container) return direct_read::walk;
    const cell* element = at(path, last);
    // An object's field is found by its index, which a method's call word takes.
    int32_t index = -1;
    const cell* selected;
    if (container->is(TYPE_OBJECT)) {
        if (!element->is(TYPE_WORD)) return direct_read::walk;
        index = object::path_field_index(container->w1, element);
        selected = object::field_at(container->w1, index);
    } else {
        selected = direct_step(container, element);
    }
    // A missing or unset field is the walk's error.
    if (!selected || selected->is(TYPE_UNSET)) return direct_read::walk;
    *value = *selected;
    if (!is_callable(selected->type())) return direct_read::value;
    // A function of an object is called with that object's context; one picked from a
    // block is the walk's.
    if (index < 0) return direct_read::walk;
    *object_context = container->w1 != context::global ? container->w1 : 0;
    // The call's word is the element bound to the field, as the object's path step binds
    // it: the call trail lists its frame by that binding.
    *method_word = as_word(element);
    method_word->w1 = container->w1;
    method_word->w3 = static_cast<uint32_t>(index);
    return direct_read::method;
}

bool set_path_directly(const cell* path) {
    if (!room_to_skip_frames()) return false;
    const int64_t last = length_of(path) - 1;
    const cell* container = container_before(path, last);
    if (!container) return false;
    // A store that calls a change handler goes through the walk: a handler that sets the
    // path again then recurses through the same frames with the tier on and off.
    if (container->is(TYPE_OBJECT) ? container->w3 != 0
                                   : (memory::buffer_of(container->w2)->flags & memory::FLAG_OWNED) != 0)
        return false;
    const cell* element = at(path, last);
    cell* base = stack::state.args_base;
    if (container->is(TYPE_OBJECT)) {
        if (!element->is(TYPE_WORD) || !object::path_field(container->w1, element)) return false;
        cell* object = stack::push_copy(container);
        cell* field_word = stack::push_copy(element);
        cell* named = stack::push_copy(path);
        object::eval_path(object, field_word, base, named, nullptr, nullptr, static_cast<int>(last), 0, false, true,
                          false);
    } else {
        int n;
        if (!picked_number(container, element, &n)) return false;
        series::poke(stack::push_copy(container), n, base);
    }
    stack::state.args_top = base + 1;
    return true;
}

int64_t eval_path_at(const cell* path, const cell* code, int64_t position, bool set, bool get, bool push,
                     path_resume* resume, bool case_sensitive) {
    check_native_depth();
    held_cells<2> held;
    cell& the_path = held[0];
    cell& the_code = held[1];
    the_path = *path;
    if (code) the_code = *code;
    const cell* code_cell = code ? &the_code : nullptr;
    cell* start = stack::state.args_top;
    cell* set_value = stack::state.args_base;

    const int64_t head = index_of(&the_path);
    const int64_t length = length_of(&the_path);
    if (head >= length) raise_with(err::script_empty_path, &the_path);
    trace(tracing::EVENT_ENTER, nullptr, -1, nullptr, nullptr);

    // The walk's cells: the value before the parent, the parent (the current value), the
    // previous element and the element.
    cell* grandparent = stack::push_slot();
    cell* parent = stack::push_slot();
    cell* previous = stack::push_slot();
    cell* element = stack::push_slot();
    // In set mode, every level of the walk: the value it read and the element that chose
    // it (the head word for the head's value). A component changed inside a scalar that
    // is itself a component (the hour of a date's time) goes back through each of them.
    const int64_t levels_known = set ? length - head : 0;
    cell* levels = stack::state.args_top;
    for (int64_t i = 0; i < 2 * levels_known; ++i) cell::init_unset(stack::push_slot());
    cell* walk_top = stack::state.args_top;

    int64_t first = head + 1;
    if (resume && resume->element > head) {
        // Resuming a walk that stopped: its value and parent come back from the record.
        first = resume->element;
        *grandparent = resume->parent;
        *parent = resume->value;
        *previous = *at(&the_path, first - 1);
        resume->element = -1;
    } else {
        cell head_word = *at(&the_path, head);
        if (tracing::active) [[unlikely]]
            head_word = traced_fetch(&the_path, head);
        if (!head_word.is(TYPE_WORD)) raise_with(err::script_word_first, &the_path);
        const cell* v = word::get_value(&head_word);
        if (v->is(TYPE_UNSET)) {
            cell named = head_word;
            cell whole = the_path;
            raise::throw_error(err::script_unset_path, &whole, &named);
        }
        if (is_callable(v->type())) {
            if (set) raise_with(err::script_invalid_path_set, &the_path);
            if (get) raise_with(err::script_invalid_path_get, &the_path);
            const cell callee = *v;
            stack::state.args_top = start;
            argument_source source{code_cell ? code_cell : &the_path, code_cell ? position : length};
            return call_callable(&callee, source, push, &the_path, head, &head_word, infix_mode::none, 0, 0);
        }
        *parent = *v;
        *previous = head_word;
        if (levels_known) {
            levels[0] = *parent;
            levels[1] = head_word;
        }
        trace(tracing::EVENT_PUSH, &the_path, head + 1, nullptr, parent);
        if (set && head + 1 == length) {
            // A path of its head alone (only made, never written) assigns its word as a
            // set-word would, rather than answering the value it was meant to replace.
            cell target = head_word;
            word::set_value(&target, set_value);
            *parent = *set_value;
        }
    }

    for (int64_t k = first; k < length_of(&the_path); ++k) {
        const bool last = k == length_of(&the_path) - 1;
        *element = *at(&the_path, k);
        trace(tracing::EVENT_FETCH, &the_path, k, nullptr, element);
        if (element->is(TYPE_PAREN) && resume && resume->stop_at_paren) {
            resume->element = k;
            resume->value = *parent;
            resume->parent = *grandparent;
            break;
        }
        if (element->is(TYPE_GET_WORD)) {
            *element = *word::get_value(element);
        } else if (element->is(TYPE_PAREN)) {
            const cell paren = *element;
            stack::push_interp_call_frame(words::anon);
            if (eval_block(&paren, true)) return position;
            stack::pop_frame();
            *element = *stack::last_slot();
            stack::state.args_top = walk_top;
        }
        trace(tracing::EVENT_PUSH, &the_path, k + 1, nullptr, element);
        if (element->is(TYPE_UNSET)) {
            cell whole = the_path;
            cell named = *element;
            raise::throw_error(err::script_invalid_path, &whole, &named);
        }
        auto handler = reinterpret_cast<action_handler<ACTION_EVAL_PATH>>(
            actions::find_path_handler(parent, ACTION_EVAL_PATH, &the_path, element, static_cast<int>(k)));
        const bool setting = set && last;
        const bool in_place = setting && k - head >= 2 && in_place_container(grandparent->type());
        const cell read = *parent;
        cell* answer = handler(parent, element, setting ? set_value : nullptr, &the_path, grandparent, previous,
                               static_cast<int>(k), case_sensitive ? 1 : 0, get, last, in_place);
        if (setting && (held_by_value(read.type()) || std::memcmp(parent, &read, sizeof(cell)) != 0)) {
            // The step changed the value itself (a component of a pair!, tuple!, time! ...),
            // and the walk holds only a copy of it: the change goes into the cell that the
            // path reached, and its container hears of it.
            if (!store_changed(&read, parent, grandparent, previous, k == head + 1, in_place, set_value, &the_path,
                               static_cast<int>(k - 1), case_sensitive))
                write_back_through_scalars(levels, k - 1 - head, *parent, set_value, &the_path, head,
                                           case_sensitive);
        }
        const cell result = setting ? *set_value : *answer;
        stack::state.args_top = walk_top;
        if (k - head < levels_known) {
            levels[2 * (k - head)] = result;
            levels[2 * (k - head) + 1] = *element;
        }
        *grandparent = *parent;
        *parent = result;
        *previous = *element;
        if (!set && !get && is_callable(parent->type())) {
            // A function reached through the path takes the elements after it as its
            // refinements, and the call ends the path.
            held_cells<1> callee;
            callee[0] = *parent;
            node_ref object_context = 0;
            if (grandparent->is(TYPE_OBJECT) && grandparent->w1 != context::global) object_context = grandparent->w1;
            const cell call_word = element->type() >= TYPE_WORD && element->type() <= TYPE_GET_WORD
                                       ? as_word(element)
                                       : *words::anon;
            stack::state.args_top = start;
            argument_source source{code_cell ? code_cell : &the_path, code_cell ? position : length};
            return call_callable(&callee[0], source, push, &the_path, k, &call_word, infix_mode::none, object_context,
                                 0);
        }
    }

    trace(tracing::EVENT_EXIT, nullptr, -1, nullptr, parent);
    const cell value = *parent;
    stack::state.args_top = start;
    if (push) stack::push_copy(&value);
    else stack::set_result_truncate(&value);
    return position;
}

}  // namespace zor::eval::internal
