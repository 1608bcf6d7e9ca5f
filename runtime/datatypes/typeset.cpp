// typeset!: building typesets from values and type blocks, set operations, membership,
// comparison and the "make typeset! [...]" text.
#include "runtime/datatypes/typeset.h"

#include <algorithm>
#include <cstring>

#include "platform/fatal.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/errors/raise.h"
#include "runtime/value/type-registry.h"

namespace zor::typeset {

namespace {

[[noreturn]] void raise_with_value(err id, const cell* value) {
    // A copy in a stack slot stays valid while the error is made.
    raise::throw_error(id, stack::push_copy(value));
}

// The value a word element stands for; other elements stand for themselves.
cell resolve(const cell& element) {
    // Looks through one level only: a word whose value is another word gives that inner word,
    // which add_type refuses but read_type_block counts as object!.
    if (element.is(TYPE_WORD)) return *word::get_value(&element);
    return element;
}

cell make_empty() {
    cell c;
    clear(&c);
    return c;
}

// Works on the raw words, so bits that name no registered type are carried over too; the header of
// the target is left as it is.
void merge(cell* into, const cell* other) {
    into->w1 |= other->w1;
    into->w2 |= other->w2;
    into->w3 |= other->w3;
}

// Serves both make and to. The set is gathered in a local cell and reaches the result slot only
// after the last element, so an element that add_type refuses leaves no half-built typeset there.
cell* make(cell* /*value*/, cell* spec, type_id /*type*/) {
    // A typeset! is answered as the very cell passed in, neither copied nor moved to the result
    // slot.
    if (spec->is(TYPE_TYPESET)) return spec;
    if (!spec->is(TYPE_BLOCK)) {
        cell t;
        datatype::make_in(&t, TYPE_TYPESET);
        raise::throw_error(err::script_bad_to_arg, &t, spec);
    }
    cell result = make_empty();
    int64_t count = block::rest_length(spec);
    // The block's index is held in an unsigned word but read as signed, so a negative one becomes
    // 0 rather than a huge offset.
    int64_t index = static_cast<int32_t>(spec->w1);
    if (index < 0) index = 0;
    for (int64_t i = 0; i < count; ++i) {
        const cell element = *block::get_cell(spec, index + i);
        add_type(&result, &element);
    }
    *stack::result_slot() = result;
    return stack::result_slot();
}

int form(cell* value, cell* output, cell* part, int budget) {
    return serialize(value, output, false, part, budget);
}

int mold(cell* value, cell* output, bool only, bool /*all*/, bool /*flat*/, cell* part, int budget,
         int /*indent*/) {
    return serialize(value, output, only, part, budget);
}

// Answers -2 where the two cannot be compared. The equality ops answer only 0 or 1, so their 1
// means "different" and gives no order.
int compare(cell* value, cell* other, int op) {
    if (!other->is(TYPE_TYPESET)) return -2;
    switch (op) {
        case COMPARE_EQUAL:
        case COMPARE_NOT_EQUAL:
        case COMPARE_STRICT_EQUAL:
        case COMPARE_SAME: case COMPARE_FIND:
            // All 96 bits count here: two sets that list the same types still differ when a bit
            // outside the registered ids differs, as it can after complement.
            return value->w1 == other->w1 && value->w2 == other->w2 && value->w3 == other->w3 ? 0 : 1;
        // Sorting looks only at the size: a set of 3 types against one of 5 gives -1, and two
        // different sets of 4 types give 0 although the equality ops tell them apart.
        case COMPARE_SORT: case COMPARE_SORT_CASE: {
            int a = count(value);
            int b = count(other);
            return (a > b) - (a < b);
        }
        default:
            return -2;
    }
}

// Flips the cell it is given, in place, including bit 0 and the bits above the highest registered
// id. Applying it twice therefore restores the exact bits.
cell* complement(cell* value) {
    value->w1 = ~value->w1;
    value->w2 = ~value->w2;
    value->w3 = ~value->w3;
    return value;
}

// A membership test rather than a search: the answer is one of the shared logic cells, not a
// position or none. The refinements are ignored, and an id past the 96 bits is simply not found.
cell* find(cell* series, cell* value, cell* /*part*/, bool /*only*/, bool /*case_sensitive*/, bool /*same*/,
           bool /*any*/, cell* /*with*/, cell* /*skip*/, bool /*last*/, bool /*reverse*/, bool /*tail*/,
           bool /*match*/) {
    if (!value->is(TYPE_DATATYPE)) raise_with_value(err::script_invalid_arg, value);
    return has(series, static_cast<int>(value->w1)) ? &logic::true_value : &logic::false_value;
}

cell* and_t() { return apply_set_op(6); }
cell* or_t() { return apply_set_op(5); }
cell* xor_t() { return apply_set_op(7); }

}  // namespace

void init_type() {
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_TO>(&make);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_AND_T>(&and_t);
    list.set<ACTION_COMPLEMENT>(&complement);
    list.set<ACTION_OR_T>(&or_t);
    list.set<ACTION_XOR_T>(&xor_t);
    list.set<ACTION_FIND>(&find);
    type_registry::register_type(TYPE_TYPESET, TYPE_NONE_ID, "typeset!", list);
}

cell* clear(cell* c) {
    *c = cell{TYPE_TYPESET, 0, 0, 0};
    return c;
}

int count(const cell* typeset) {
    int n = 0;
    // Starting at 1 and stopping at the highest registered id keeps the meaningless bits that
    // complement sets out of the total.
    for (int id = 1; id <= type_registry::max_type_id; ++id) n += has(typeset, id) ? 1 : 0;
    return n;
}

cell* append_to_block(cell* block, uint32_t word1, uint32_t word2, uint32_t word3) {
    const cell c{TYPE_TYPESET, word1, word2, word3};
    return block::append_copy(block, &c);
}

cell* append_default_arg_types(cell* block) {
    const cell c = default_arg_types();
    return block::append_copy(block, &c);
}

// Gathers into a local cell and stores it only on success, so the caller's cell is untouched when
// the answer is false.
bool read_type_block(const cell* type_block, cell* typeset) {
    cell result = make_empty();
    int64_t count = block::rest_length(type_block);
    int64_t index = static_cast<int32_t>(type_block->w1);
    if (index < 0) index = 0;
    for (int64_t i = 0; i < count; ++i) {
        const cell* element = block::get_cell(type_block, index + i);
        // A lookup that finds no value gives null, which turns into a false answer instead of an
        // error.
        const cell* value = element->is(TYPE_WORD) ? word::find_value_in_context(element, element->w1) : element;
        if (!value) return false;
        switch (value->type()) {
            case TYPE_DATATYPE: add(&result, static_cast<int>(value->w1)); break;
            case TYPE_TYPESET: merge(&result, value); break;
            case TYPE_WORD: add(&result, TYPE_OBJECT); break;
            case TYPE_BLOCK: break;
            default: return false;
        }
    }
    *typeset = result;
    return true;
}

bool reads_cleanly(const cell* type_block) {
    cell ignored;
    return read_type_block(type_block, &ignored);
}

// Reads the block once without raising; only when that fails does it walk the elements again, to
// raise for the first one at fault.
void fill_from_block(cell* block, const cell* type_block) {
    cell result = make_empty();
    if (!read_type_block(type_block, &result)) {
        // The error of the first element that cannot be read, as reading it raises.
        int64_t count = block::rest_length(type_block);
        int64_t index = std::max<int64_t>(static_cast<int32_t>(type_block->w1), 0);
        for (int64_t i = 0; i < count; ++i) {
            const cell element = *block::get_cell(type_block, index + i);
            const cell value = resolve(element);
            switch (value.type()) {
                case TYPE_DATATYPE: case TYPE_TYPESET: case TYPE_WORD: case TYPE_BLOCK: break;
                // Reports the element as written in the spec, not what it resolved to: a word
                // holding 5 is shown as the word.
                default: raise_with_value(err::script_invalid_type_spec, &element);
            }
        }
    }
    block::append_copy(block, &result);
}

void add_type(cell* typeset, const cell* value) {
    const cell resolved = resolve(*value);
    switch (resolved.type()) {
        case TYPE_TYPESET: merge(typeset, &resolved); break;
        case TYPE_DATATYPE: add(typeset, static_cast<int>(resolved.w1)); break;
        // Unlike in fill_from_block, the error carries the resolved value: a word holding 5 is
        // reported as 5.
        default: raise_with_value(err::script_invalid_arg, &resolved);
    }
}

cell* to_block(const cell* typeset, cell* destination) {
    // Copied before the block is made, since the destination may be the same cell as the typeset
    // and would be overwritten.
    const cell bits = *typeset;
    block::make_in(destination, 4);
    for (int id = 1; id <= type_registry::max_type_id; ++id) {
        if (!has(&bits, id)) continue;
        // The registry's word lives in its heap table, which never moves.
        const cell* word = &type_registry::type_entries[id].word;
        // A set bit whose registry entry has no word raises here, whereas serialize passes over
        // entries without a name.
        if (word->header == 0) raise::throw_error(err::internal_not_done);
        block::append_copy(destination, word);
    }
    return destination;
}

cell* push(const cell* typeset) { return stack::push_copy(typeset); }

cell* apply_set_op(int op) {
    const cell a = *stack::argument(0);
    cell b = make_empty();
    // Op 8 takes one operand, so the second argument slot must not be read for it.
    if (op != 8) {
        const cell* other = stack::argument(1);
        if (other->is(TYPE_TYPESET)) {
            b = *other;
        } else if (other->is(TYPE_DATATYPE)) {
            b = make_empty();
            add(&b, static_cast<int>(other->w1));
        } else {
            raise::throw_error(err::script_invalid_arg, other);
        }
    }
    cell result = a;
    // With a holding ids 1 and 2 (word 1 is 0x60) and b ids 2 and 3 (0x30), union gives 0x70,
    // intersection 0x20, xor 0x50 and exclusion 0x40.
    switch (op) {
        case 5: case 9: result.w1 |= b.w1; result.w2 |= b.w2; result.w3 |= b.w3; break;
        case 6: case 10: result.w1 &= b.w1; result.w2 &= b.w2; result.w3 &= b.w3; break;
        case 7: case 12: result.w1 ^= b.w1; result.w2 ^= b.w2; result.w3 ^= b.w3; break;
        case 11: result.w1 &= ~b.w1; result.w2 &= ~b.w2; result.w3 &= ~b.w3; break;
        case 8: break;
        default: platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    }
    // The result began as a copy of the first argument, so this drops any flag bits its header
    // carried.
    result.header = TYPE_TYPESET;
    return stack::set_result(&result);
}

int serialize(const cell* typeset, cell* output, bool only, const cell* part, int budget) {
    // The bits are read first: appending may move a block that holds the typeset.
    const cell bits = *typeset;
    if (!only) {
        string::append_c_string(output, "make typeset! [");
        // 15 is the length of the opening text just written.
        budget -= 15;
    }
    bool wrote = false;
    for (int id = 1; id <= type_registry::max_type_id; ++id) {
        if (!has(&bits, id)) continue;
        const type_registry::type_entry& entry = type_registry::type_entries[id];
        if (!entry.name) continue;
        // Tested only between names, so a name once begun is written whole and the budget can end
        // below 0; a budget of exactly 0 still lets one more name through.
        if (part && budget < 0) break;
        string::append_c_string(output, entry.name);
        string::append_c_string(output, " ");
        budget -= entry.name_length + 2;
        wrote = true;
    }
    // Without this guard an empty set molded with only would cut off a character that was in the
    // output before the call.
    if (wrote) {
        // The last space goes: overwritten by "]", or just dropped with only.
        string::truncate(output, string::length_from_head(output) - 1);
        // The "]" takes the place of a space already charged, so it costs nothing more; with only,
        // the dropped space is given back.
        if (!only) {
            string::append_c_string(output, "]");
        } else {
            budget += 1;
        }
    } else if (!only) {
        // An empty set has no space to replace, so the bracket is charged by itself: a budget of
        // 20 becomes 5 after the opening text and 4 here.
        string::append_c_string(output, "]");
        budget -= 1;
    }
    return budget;
}

}  // namespace zor::typeset
