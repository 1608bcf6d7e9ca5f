// series!: the navigation and plain modifying actions that every series type inherits.
// They move raw units of the buffer's width; the element kind only matters where a unit
// becomes a value (pick, take, random/only) or a value becomes a unit (poke).
#include "runtime/datatypes/series.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/fatal.h"
#include "platform/random.h"
#include "runtime/value/action-signatures.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/binding/hashtable.h"
#include "runtime/memory/memory.h"
#include "runtime/binding/owner-track.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/binding/word-table.h"
#include "runtime/value/type-classes.h"
#include "runtime/value/upcalls.h"

namespace zor::series {

using memory::series_buffer;

namespace {

// Resolved again at each use rather than held. Reports and allocations can run in between, so the
// code below calls this afresh after them instead of keeping the pointer.
series_buffer* buffer_of(const cell* s) { return memory::buffer_of(s->w2); }

// A series value without a buffer cannot be walked: refuse it rather than read node 0.
void require_buffer(const cell* s) {
    if (s->w2 == 0 || !memory::buffer_of(s->w2)) raise::throw_error(err::script_invalid_arg, s);
}

int64_t unit_of(const cell* s) { return buffer_of(s)->unit(); }

// Does no bounds check: position counts units from the head, not from the series index, and the
// caller has already clamped it. The address holds only until the buffer grows or a report runs,
// so it is taken as late as possible.
std::byte* unit_address(const cell* s, int64_t position) { return buffer_of(s)->head + position * unit_of(s); }

// The index with a negative one counted as 0 (it may still lie past the tail).
int64_t raw_index(const cell* s) { return std::max<int64_t>(index_of(s), 0); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647. Positions and counts are worked
// out in 64 bits here, while integer! cells and the report arguments hold 32.
int32_t to_int32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The offending number is put in an evaluator stack slot, as the error takes its arguments as cell
// pointers and a local cell would be gone once the throw unwinds this frame.
[[noreturn]] void out_of_range(int64_t value) {
    cell* slot = integer::make_in(stack::push_slot(), to_int32(value));
    raise::throw_error(err::script_out_of_range, slot);
}

[[noreturn]] void invalid_arg(const cell* value) {
    cell* slot = stack::push_copy(value);
    raise::throw_error(err::script_invalid_arg, slot);
}

// --- Vector elements: little-endian numbers of the buffer's width -------------------------------

int64_t read_signed(const std::byte* at, uint32_t width) {
    // The return type widens the narrow value with its sign, so a one-byte 0xFF reads as -1. The
    // wider cases go through memcpy since at is a plain byte pointer with no promise of alignment.
    // Any other width ends the process, because it means the buffer itself is inconsistent.
    switch (width) {
        case 1: return static_cast<int8_t>(*at);
        case 2: {
            int16_t v;
            std::memcpy(&v, at, 2);
            return v;
        }
        case 4: {
            int32_t v;
            std::memcpy(&v, at, 4);
            return v;
        }
        default: platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    }
}

double read_float(const std::byte* at, uint32_t width) {
    if (width == 4) {
        float f;
        std::memcpy(&f, at, 4);
        return double(f);
    }
    if (width == 8) {
        double d;
        std::memcpy(&d, at, 8);
        return d;
    }
    platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
}

// The slot is given an unset value before the element is decoded, so the stack holds a well-formed
// cell even when the decoding ends in an error. The element type comes from the vector's w3 and
// the width from its buffer; both are needed, as a char! and an integer! element of one width have
// the same bytes.
cell* push_vector_element(const std::byte* at, uint32_t width, uint32_t element_type) {
    cell* slot = stack::push_slot();
    cell::init_unset(slot);
    switch (element_type) {
        case TYPE_CHAR: {
            // Code points are never negative: a char element is read without its sign.
            int64_t v = read_signed(at, width);
            // A one-byte element 0xE9 is read as -23 and masked with 0xFF to give 233. Width 4 has
            // its own branch because shifting a 32-bit one by 32 places is undefined.
            uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
            uint32_t code = static_cast<uint32_t>(v) & mask;
            // A 32-bit element wraps as an integer does in vector arithmetic and may hold
            // a number that names no character: it must not become a char! value.
            if (code > char_::MAX_CODEPOINT) {
                integer::make_in(slot, static_cast<int32_t>(v));
                raise::throw_error(err::script_invalid_char, slot);
            }
            *slot = cell{TYPE_CHAR, 0, code, 0};
            break;
        }
        case TYPE_INTEGER: integer::make_in(slot, static_cast<int32_t>(read_signed(at, width))); break;
        case TYPE_FLOAT:
        case TYPE_PERCENT:
            float_::store(slot, read_float(at, width));
            // The slot was filled as a float!, and percent! shares that layout, so rewriting the
            // header is enough to give the value its proper type.
            slot->header = element_type;
            break;
        default: platform::quit_with_error(platform::RUNTIME_ERROR_NO_SWITCH, 0);
    }
    return slot;
}

// Chooses the encoding by the value's type, not by the vector's, so the caller must have matched
// the two first, as poke does. A value of an unexpected type raises an error that names that type.
void store_vector_element(std::byte* at, uint32_t width, const cell* value) {
    switch (value->type()) {
        case TYPE_CHAR:
        case TYPE_INTEGER: {
            uint32_t v = value->w2;
            // Copies the low bytes, which come first in little-endian order, so a number too large
            // for the element is cut: 300 (0x12C) stored in one byte becomes 44 (0x2C).
            std::memcpy(at, &v, std::min<uint32_t>(width, 4));
            break;
        }
        case TYPE_FLOAT:
        case TYPE_PERCENT: {
            double d = float_::get(value);
            if (width == 8) {
                std::memcpy(at, &d, 8);
            } else {
                float f = float_::to_single(d);
                std::memcpy(at, &f, 4);
            }
            break;
        }
        default: {
            cell* type = datatype::make_in(stack::push_slot(), value->type());
            raise::throw_error(err::script_invalid_type, type);
        }
    }
}

// --- Ownership report words ---------------------------------------------------------------------

// The action words of the reports. "remove" and "insert" are predefined as symbols only,
// so their reports carry an unbound word of the symbol.
struct report_entry {
    predefined_cell* word;
    int32_t* symbol;
};

// Indexed directly by change_word, so the entries must stand in the same order as that
// enumeration. The assertion below checks how many there are, not their order: two swapped entries
// would still compile and report the wrong action.
const report_entry report_words[] = {
    {&words::change, nullptr},    {&words::changed, nullptr},  {&words::clear, nullptr},
    {&words::cleared, nullptr},   {&words::append, nullptr},   {&words::appended, nullptr},
    {nullptr, &symbols::insert},  {&words::inserted, nullptr}, {&words::move, nullptr},
    {&words::moved, nullptr},     {&words::poke, nullptr},     {&words::poked, nullptr},
    {&words::put, nullptr},       {&words::put_ed, nullptr},   {nullptr, &symbols::remove},
    {&words::removed, nullptr},   {&words::random, nullptr},   {&words::randomized, nullptr},
    {&words::reverse, nullptr},   {&words::reversed, nullptr}, {&words::sort, nullptr},
    {&words::sorted, nullptr},    {&words::swap, nullptr},     {&words::swaped, nullptr},
    {&words::take, nullptr},      {&words::taken, nullptr},    {&words::trim, nullptr},
    {&words::trimmed, nullptr},
};
static_assert(sizeof report_words / sizeof report_words[0] == TRIMMED + 1, "one report word per change");

bool may_be_owned(const cell* s) {
    // An owned series carries the owned flag on its buffer (image!: on its image node),
    // so a series without it has no record to look up.
    if (s->w2 == 0) return false;
    series_buffer* b = memory::buffer_of(s->w2);
    return b && (b->flags & memory::FLAG_OWNED);
}

}  // namespace

// Turns a user's index into a position from the head, or -1 when there is no such unit. Positive
// numbers count from 1 and negative ones backwards from the index, with 0 naming nothing: at index
// 3, 1 gives 3, 2 gives 4 and -1 gives 2. The subtraction for positive n is what closes the gap
// that the missing 0 would leave.
int64_t pick_position(const cell* s, int n) {
    if (n == 0) return -1;
    int64_t p = index_of(s) + int64_t(n) - (n > 0 ? 1 : 0);
    if (p < 0 || p >= total_length(s)) return -1;
    return p;
}

namespace {

bool is_hash(const cell* s) { return s->is(TYPE_HASH); }

// Copies every byte of the buffer's flags that a new series of the same kind keeps: the
// unit width and the flags of its content, not those of ownership or of its storage.
uint32_t kept_flags(uint32_t flags) {
    // Storage flags describe one particular allocation. Carrying them over would claim for the
    // copy an owner, a pin or a heap placement that belongs to the source.
    return flags & ~(memory::FLAG_OWNED | memory::FLAG_BIG | memory::FLAG_HEAP | memory::FLAG_MID_HEAD |
                     memory::FLAG_PINNED | memory::FLAG_MARK);
}

}  // namespace

// --- Kinds --------------------------------------------------------------------------------------------

element_kind kind_of(type_id type) {
    // The two type classes are tested before the switch, which then lists the series types outside
    // them. A map! is listed by name since it too stores cells. Whatever falls through to the
    // default has no units that this code can read or write.
    if (type_classes::is(type, type_classes::ANY_BLOCK)) return ELEMENTS_CELLS;
    if (type_classes::is(type, type_classes::ANY_STRING)) return ELEMENTS_TEXT;
    switch (type) {
        case TYPE_MAP: return ELEMENTS_CELLS;
        case TYPE_BINARY: return ELEMENTS_BINARY;
        case TYPE_VECTOR: return ELEMENTS_VECTOR;
        default: return ELEMENTS_OTHER;
    }
}

bool is_block_like(type_id type) { return type_classes::is(type, type_classes::ANY_BLOCK); }

bool is_series_type(type_id type) { return type_classes::is(type, type_classes::SERIES); }

// --- Shared routines ----------------------------------------------------------------------------------

int64_t total_length(const cell* s) {
    series_buffer* b = buffer_of(s);
    return (b->tail - b->head) / int64_t(b->unit());
}

// Uses >= rather than equality, so an index left past the tail by an earlier removal also counts
// as being at the tail.
bool is_at_tail(const cell* s) {
    series_buffer* b = buffer_of(s);
    return b->head + int64_t(index_of(s)) * int64_t(b->unit()) >= b->tail;
}

// Moves the index when the new one lies within 0 to length, and otherwise leaves it as it was. The
// answer tells whether the requested position reaches the tail, even when the index did not move:
// from index 3 of 4, advancing by 2 returns true and stays at 3.
bool advance(cell* s, int64_t n) {
    int64_t length = total_length(s);
    int64_t reached = int64_t(index_of(s)) + n;
    if (reached <= length && reached >= 0) s->w1 = static_cast<uint32_t>(reached);
    return reached >= length;
}

// Has a side effect: an index past the tail is pulled back to the tail in the caller's cell. With
// from_head the function returns earlier and leaves the cell alone.
int64_t get_length(cell* s, bool from_head) {
    int64_t length = total_length(s);
    if (from_head) return length;
    int64_t index = raw_index(s);
    if (index > length) {
        s->w1 = static_cast<uint32_t>(length);
        return 0;
    }
    return length - index;
}

int64_t clamped_index(const cell* s) { return std::clamp<int64_t>(index_of(s), 0, total_length(s)); }

int64_t at_skip_index(const cell* s, const cell* offset, bool at) {
    if (!offset->is(TYPE_INTEGER)) invalid_arg(offset);
    int64_t n = integer::read_cell(offset);
    // at counts from 1 and skip from 0, so at takes one off, though only for positive offsets.
    // From index 5, at with 1 stays at 5 and at with 3 gives 7, while skip with 3 gives 8; 0 and
    // negative offsets agree, -2 giving 3 for both. The sum is done in 64 bits so that a large
    // offset is clamped rather than wrapped.
    int64_t target = int64_t(index_of(s)) + n - (at && n >= 1 ? 1 : 0);
    return std::clamp<int64_t>(target, 0, total_length(s));
}

void invalid_refine_arg(refinement_name name, const cell* argument) {
    predefined_cell* word = name == REFINEMENT_PART   ? &refinements::part
                            : name == REFINEMENT_SKIP ? &refinements::skip
                                                      : &refinements::compare;
    cell* argument_slot = stack::push_copy(argument);
    cell* word_slot = stack::push_slot();
    // A word whose root_index is negative has no cell to copy, so none stands in for it and the
    // error can still be raised.
    if (word->root_index >= 0) {
        *word_slot = *word->get();
    } else {
        *word_slot = none::value;
    }
    raise::throw_error(err::script_invalid_refine_arg, word_slot, argument_slot);
}

// Answers a signed count relative to the index, not clamped to the series. A position must have
// the same type and the same buffer as s, or the distance between the two would mean nothing: with
// s at 5, a part at 8 gives 3 and a part at 2 gives -3. Callers decide what a negative count means
// and trim it to what exists.
int64_t part_count(const cell* s, const cell* part) {
    if (part->is(TYPE_INTEGER)) return integer::read_cell(part);
    if (part->type() == s->type() && part->w2 == s->w2) return int64_t(index_of(part)) - int64_t(index_of(s));
    invalid_refine_arg(REFINEMENT_PART, part);
}

// Turns the refinements of sort into a range and a record layout before any element moves, so an
// invalid argument leaves the series as it was. The checks depend on one another: the part fixes
// the count, the skip size is checked against that count, and the comparator offset against the
// skip size.
sort_request sort_refinements(const cell* series, int64_t index, int64_t length, const cell* skip,
                              const cell* comparator, const cell* part, bool all) {
    sort_request r{index, length - index, 1, 0, nullptr};
    if (part) {
        int64_t n = part_count(series, part);
        if (n < 0) {
            // The units before the index; none when that passes the head.
            r.start = std::max<int64_t>(index + n, 0);
            // At index 5 a count of -2 gives start 3 and count 2. A count of -8 reaches before the
            // head, and the range becomes empty instead of being cut to the five units there.
            r.count = index + n < 0 ? 0 : -n;
        } else {
            r.count = std::min(n, r.count);
        }
    }
    if (skip) {
        if (!skip->is(TYPE_INTEGER)) invalid_refine_arg(REFINEMENT_SKIP, skip);
        r.size = integer::read_cell(skip);
        // The size must divide the count, or the last record would be incomplete and moving it
        // would touch units outside the range. An empty range accepts any positive size, since it
        // has no records to split.
        if (r.size < 1 || (r.count > 0 && (r.size > r.count || r.count % r.size != 0))) {
            invalid_refine_arg(REFINEMENT_SKIP, skip);
        }
    }
    if (all && !skip) raise::throw_error(err::script_bad_refines);
    if (comparator) {
        if (comparator->is(TYPE_FUNCTION)) {
            // Checked while the request is built, so a missing callback is found before the sort
            // starts moving elements.
            upcalls::installed(upcalls::call_comparator);
            r.function = stack::push_copy(comparator);
        } else if (comparator->is(TYPE_INTEGER)) {
            // An integer comparator picks one column of each record, which needs records to exist
            // and conflicts with comparing all the columns.
            if (!skip || all) raise::throw_error(err::script_bad_refines);
            r.offset = integer::read_cell(comparator);
            if (r.offset < 1 || r.offset > r.size) {
                raise::throw_error(err::script_out_of_range, stack::push_copy(comparator));
            }
            // The user counts columns from 1 and the sort from 0: with a size of 3, the accepted
            // values 1 to 3 become offsets 0 to 2.
            --r.offset;
        } else {
            invalid_refine_arg(REFINEMENT_COMPARE, comparator);
        }
    }
    return r;
}

// --- Ownership reports --------------------------------------------------------------------------------

bool notify(cell* s, change_word word, const cell* value, int64_t index, int64_t part) {
    if (!may_be_owned(s)) return false;
    const report_entry& entry = report_words[word];
    int pushed = 0;
    cell* word_slot = nullptr;
    // A predefined word is copied from its root cell when it has one; otherwise a word cell is
    // built from the bare symbol. When neither is ready, word_slot stays null and the report goes
    // out without a word.
    if (entry.word && entry.word->root_index >= 0) {
        word_slot = stack::push_copy(entry.word->get());
        ++pushed;
    } else if (entry.symbol && *entry.symbol > 0) {
        word_slot = stack::push_slot();
        *word_slot = cell{TYPE_WORD, 0, static_cast<uint32_t>(*entry.symbol), word::INDEX_UNRESOLVED};
        ++pushed;
    }
    cell* value_slot = nullptr;
    if (value) {
        value_slot = stack::push_copy(value);
        ++pushed;
    }
    bool owned = owner_track::notify_change(s, word_slot, value_slot, to_int32(index), to_int32(part));
    // The word and the value are each optional, so the slots pushed are counted and exactly that
    // many dropped. A fixed number would take slots belonging to the caller.
    stack::drop_slots(pushed);
    return owned;
}

// --- The hash! index ----------------------------------------------------------------------------------

namespace hash_index {

// These hooks start out null and are assigned from elsewhere. The call_ wrappers below go through
// installed, so using one before it is set raises an error instead of jumping to a null address.
void (*delete_range)(node_ref, int64_t, int64_t) = nullptr;
bool (*shift_indexes)(node_ref, int64_t, int64_t, int64_t, bool) = nullptr;
void (*rebuild)(node_ref, int64_t) = nullptr;
void (*move_entries)(node_ref, int64_t, int64_t, int64_t) = nullptr;

namespace {
template <typename F> F installed(F f) {
    if (!f) raise::throw_error(err::internal_not_done);
    return f;
}
}  // namespace

void call_delete_range(node_ref table, int64_t position, int64_t count) {
    installed(delete_range)(table, position, count);
}
bool call_shift_indexes(node_ref table, int64_t delta, int64_t from, int64_t count, bool shift_index) {
    return installed(shift_indexes)(table, delta, from, count, shift_index);
}
void call_rebuild(node_ref table, int64_t request) { installed(rebuild)(table, request); }
void call_move_entries(node_ref table, int64_t to, int64_t from, int64_t count) {
    installed(move_entries)(table, to, from, count);
}

void reenter_cell(cell* hash, int64_t position) {
    hashtable::delete_cell(hash->w3, buffer_of(hash)->head_cell() + position);
    enter_cell(hash, position);
}

// Enters the cell at a position in the index and passes back the status of the insertion. Callers
// that add a run of cells can use it to stop early, as move does.
int enter_cell(cell* hash, int64_t position) {
    int32_t status = 0;
    hashtable::put_with_status(hash->w3, buffer_of(hash)->head_cell() + position, &status);
    return status;
}

}  // namespace hash_index

// --- Elements -----------------------------------------------------------------------------------------

cell* push_element(const cell* s, int64_t position) {
    std::byte* at = unit_address(s, position);
    switch (kind_of(s->type())) {
        case ELEMENTS_CELLS: return stack::push_copy(reinterpret_cast<cell*>(at));
        case ELEMENTS_BINARY: return integer::make_in(stack::push_slot(), static_cast<uint8_t>(*at));
        case ELEMENTS_VECTOR:
            return push_vector_element(at, static_cast<uint32_t>(unit_of(s)), s->w3);
        case ELEMENTS_OTHER: invalid_arg(s);
        case ELEMENTS_TEXT: break;
    }
    uint32_t code = string::read_unit(at, static_cast<uint32_t>(unit_of(s)));
    cell* slot = stack::push_slot();
    *slot = cell{TYPE_CHAR, 0, code, 0};
    return slot;
}

// Builds a new series from count units starting at start. The range must already lie inside the
// source, as nothing is clamped here. The header and w3 are read first because result may be s
// itself, which is also why the slot is not reset in that case.
cell* copy_range(cell* s, cell* result, int64_t start, int64_t count) {
    uint32_t header = (s->header & FLAG_NEW_LINE) | s->type();
    uint32_t extra = s->is(TYPE_VECTOR) ? s->w3 : 0;
    int64_t unit = unit_of(s);
    if (result != s) cell::init_unset(result);
    // A new buffer of at least one unit, so that it can grow by doubling later.
    node_ref node = memory::alloc_series(std::max<int64_t>(count, 1), static_cast<uint32_t>(unit), 0);
    // Both buffers are looked up after the allocation, so no pointer taken before it is relied on.
    series_buffer* source = buffer_of(s);
    series_buffer* copy = memory::buffer_of(node);
    // The size flag of the new buffer is kept from its own allocation, not from the source: a
    // short copy of a big series is not itself big.
    copy->flags = kept_flags(source->flags) | (copy->flags & memory::FLAG_BIG);
    std::memcpy(copy->head, source->head + start * unit, static_cast<size_t>(count * unit));
    copy->tail = copy->head + count * unit;
    result->w1 = 0;
    result->w2 = node;
    result->w3 = extra;
    result->header = header;
    return result;
}

// Closes the gap by sliding the following units down; the capacity stays as it was. Start and
// count are clamped, so a range past the tail removes nothing. It works on units alone: for a
// hash! the caller must bring the index up to date.
void remove_range(cell* s, int64_t start, int64_t count) {
    series_buffer* b = buffer_of(s);
    int64_t unit = b->unit();
    int64_t length = (b->tail - b->head) / unit;
    start = std::clamp<int64_t>(start, 0, length);
    count = std::clamp<int64_t>(count, 0, length - start);
    if (count == 0) return;
    std::byte* from = b->head + (start + count) * unit;
    std::memmove(b->head + start * unit, from, static_cast<size_t>(b->tail - from));
    b->tail -= count * unit;
}

// --- Navigation ------------------------------------------------------------------------------------------

cell* at() {
    // The argument's own stack cell is changed and returned, so the result needs no new slot and
    // the buffer is not touched. The other navigation actions that move the index work the same
    // way.
    cell* s = stack::argument(0);
    require_buffer(s);
    s->w1 = static_cast<uint32_t>(at_skip_index(s, stack::argument(1), true));
    return s;
}

cell* skip() {
    cell* s = stack::argument(0);
    require_buffer(s);
    s->w1 = static_cast<uint32_t>(at_skip_index(s, stack::argument(1), false));
    return s;
}

cell* next() {
    cell* s = stack::argument(0);
    require_buffer(s);
    int64_t index = raw_index(s);
    // At the tail the index stays where it is, so repeated calls stop there instead of running
    // past the end.
    if (index + 1 <= total_length(s)) s->w1 = static_cast<uint32_t>(index + 1);
    return s;
}

cell* back() {
    cell* s = stack::argument(0);
    require_buffer(s);
    // A stale index counts from the tail, so back always lands inside the series.
    int64_t index = std::min<int64_t>(raw_index(s), total_length(s));
    if (index_of(s) > 0) s->w1 = static_cast<uint32_t>(std::max<int64_t>(index - 1, 0));
    return s;
}

cell* head() {
    cell* s = stack::argument(0);
    // Needs no buffer check, since setting the index to 0 reads nothing from the buffer.
    s->w1 = 0;
    return s;
}

cell* tail() {
    cell* s = stack::argument(0);
    require_buffer(s);
    s->w1 = static_cast<uint32_t>(total_length(s));
    return s;
}

cell* head_q() { return index_of(stack::argument(0)) == 0 ? &logic::true_value : &logic::false_value; }

cell* tail_q() {
    cell* s = stack::argument(0);
    require_buffer(s);
    return is_at_tail(s) ? &logic::true_value : &logic::false_value;
}

// Reports the stored index plus one without looking at the buffer, so an index past the tail is
// shown as it stands.
cell* index_q() { return integer::make_in(stack::push_slot(), to_int32(int64_t(index_of(stack::argument(0))) + 1)); }

int length_q(cell* s) {
    require_buffer(s);
    return to_int32(get_length(s, false));
}

// --- Reading and writing elements ---------------------------------------------------------------------

cell* pick(cell* s, int index, cell* index_cell) {
    (void)index_cell;
    require_buffer(s);
    int64_t p = pick_position(s, index);
    if (p < 0) return &none::value;
    return push_element(s, p);
}

// Overwrites one unit. The value is checked against the kind of series before the owner is told,
// so a value that does not fit raises an error without a report.
cell* poke(cell* s, int index, cell* value) {
    require_buffer(s);
    int64_t p = pick_position(s, index);
    if (p < 0) out_of_range(index);
    element_kind kind = kind_of(s->type());
    switch (kind) {
        case ELEMENTS_VECTOR:
            // float! and percent! hold the same double: either fits the other's vector.
            if (value->type() != s->w3 &&
                !((value->is(TYPE_FLOAT) || value->is(TYPE_PERCENT)) && (s->w3 == TYPE_FLOAT || s->w3 == TYPE_PERCENT))) {
                invalid_arg(value);
            }
            break;
        case ELEMENTS_BINARY:
            if (!value->is(TYPE_INTEGER) && !value->is(TYPE_CHAR)) invalid_arg(value);
            break;
        case ELEMENTS_TEXT:
            if (!value->is(TYPE_CHAR)) invalid_arg(value);
            break;
        case ELEMENTS_CELLS: break;
        default: invalid_arg(s);
    }
    bool owned = notify(s, POKE, value, p, 1);
    // The report may have run user code: the position must still be inside the series.
    if (p >= total_length(s)) out_of_range(index);
    if (kind == ELEMENTS_CELLS && is_hash(s)) {
        // The old cell must leave the index before it is overwritten, because the entry was made
        // from the old value. The new value is entered once it is in place.
        hashtable::delete_cell(s->w3, buffer_of(s)->head_cell() + p);
    }
    std::byte* at = unit_address(s, p);
    switch (kind) {
        case ELEMENTS_CELLS:
            *reinterpret_cast<cell*>(at) = *value;
            if (is_hash(s)) hash_index::enter_cell(s, p);
            break;
        case ELEMENTS_VECTOR: store_vector_element(at, static_cast<uint32_t>(unit_of(s)), value); break;
        // Keeps the low eight bits, for integers and characters alike: 300 is stored as 44.
        case ELEMENTS_BINARY: *at = static_cast<std::byte>(value->w2 & 0xFF); break;
        default: string::write_codepoint_at(buffer_of(s), at, value->w2); break;
    }
    if (owned) notify(s, POKED, value, p, 1);
    return value;
}

// --- Modifying actions ---------------------------------------------------------------------------------

cell* clear(cell* s) {
    require_buffer(s);
    int64_t index = raw_index(s);
    int64_t count = total_length(s) - index;
    if (count <= 0) return s;
    bool owned = notify(s, CLEAR, nullptr, index, count);
    // The index drops its entries while the cells are still below the tail; the tail is lowered
    // afterwards.
    if (is_hash(s)) hash_index::call_delete_range(s->w3, index, count);
    series_buffer* b = buffer_of(s);
    std::byte* new_tail = b->head + index * int64_t(b->unit());
    // The owner's handler may already have shortened the series below the index. Assigning without
    // this test would then raise the tail again over units that had been removed.
    if (new_tail < b->tail) b->tail = new_tail;
    if (owned) notify(s, CLEARED, nullptr, index, 0);
    return s;
}

cell* copy(cell* value, cell* result, cell* part, bool deep, cell* types) {
    (void)deep, (void)types;  // the block types copy deeply; a flat series has nothing nested
    require_buffer(value);
    int64_t length = total_length(value);
    int64_t index = raw_index(value);
    int64_t start = index;
    int64_t count = std::max<int64_t>(length - index, 0);
    if (part) {
        if (part->is(TYPE_PAIR)) {
            // The two halves of a pair are signed numbers kept in unsigned fields, hence the
            // casts. The first is a 1-based offset from the index and the difference gives the
            // count: 2x5 at index 0 starts at position 1 and copies 3 units.
            int64_t x = static_cast<int32_t>(part->w2);
            int64_t y = static_cast<int32_t>(part->w3);
            start = std::max<int64_t>(x < 0 ? index + x : index + x - 1, 0);
            count = y < x ? 0 : y - x;
        } else {
            count = part_count(value, part);
            if (count < 0) {
                // A negative count copies the units before the index. At index 4, -3 gives start 1
                // and count 3; -6 would start at -2, so it becomes start 0 with the 4 units that
                // exist.
                start = index + count;
                count = -count;
                if (start < 0) {
                    start = 0;
                    count = index;
                }
            }
        }
    }
    if (start > length) {
        start = length;
        count = 0;
    }
    count = std::min(count, length - start);
    return copy_range(value, result, start, count);
}

// Removes units at the index, or at a key found in the series. A part that counts zero or fewer
// units removes nothing and sends no report.
cell* remove(cell* s, cell* part, cell* key) {
    require_buffer(s);
    int64_t count = 1;
    if (part) {
        count = part_count(s, part);
        if (count < 1) return s;
    }
    int64_t start = raw_index(s);
    cell* answer = s;
    if (key) {
        // The search goes through the action table, so each type applies its own find. On a match
        // the key is removed together with the units counted after it, hence the increment: the
        // default count of 1 becomes 2, the key and its value. The answer is then the position of
        // the key.
        cell* found = actions::handler<ACTION_FIND>(s)(s, key, nullptr, false, true, false, false, nullptr,
                                                         nullptr, false, false, false, false);
        if (found->is(TYPE_NONE)) return &none::value;
        start = index_of(found);
        answer = stack::push_copy(found);
        ++count;
    }
    int64_t length = total_length(s);
    if (start >= length) return answer;
    // The owner hears how many elements go, not how many were asked for past the tail.
    count = std::min(count, length - start);
    bool owned = notify(s, REMOVE, nullptr, start, count);
    // Measured again because the report may have shortened the series; the count trimmed before it
    // may no longer fit.
    length = total_length(s);
    if (start < length) {
        count = std::min(count, length - start);
        remove_range(s, start, count);
        if (is_hash(s)) {
            // The removed cells leave the index, and the cells after them move down (or, past
            // the shift limit, the index waits stale for the next lookup).
            int64_t rest = total_length(s) - start;
            (void)hash_index::call_shift_indexes(s->w3, -count, start + count, rest, true);
        }
    }
    if (owned) notify(s, REMOVED, nullptr, start, 0);
    return answer;
}

namespace {

// Swaps whole units of the given type, so the bytes inside a unit keep their order. Reversing a
// two-byte text byte by byte would garble its characters.
template <typename Unit> void reverse_as(std::byte* first, int64_t count) {
    Unit* units = reinterpret_cast<Unit*>(first);
    std::reverse(units, units + count);
}

// Reverses count units at their own width; false for a width it does not know.
bool reverse_units(std::byte* first, int64_t unit, int64_t count) {
    switch (unit) {
        case 1: reverse_as<uint8_t>(first, count); return true;
        case 2: reverse_as<uint16_t>(first, count); return true;
        case 4: reverse_as<uint32_t>(first, count); return true;
        case 8: reverse_as<uint64_t>(first, count); return true;
        case int64_t(sizeof(cell)): reverse_as<cell>(first, count); return true;
        default: return false;
    }
}

}  // namespace

cell* reverse(cell* s, cell* part, cell* skip_argument) {
    require_buffer(s);
    int64_t length = total_length(s);
    int64_t index = raw_index(s);
    if (index >= length) return s;
    int64_t count = length - index;
    if (part) {
        count = part_count(s, part);
        if (count < 1) return s;
        count = std::min(count, length - index);
    }
    int64_t skip_size = 1;
    if (skip_argument) {
        if (!skip_argument->is(TYPE_INTEGER)) invalid_refine_arg(REFINEMENT_SKIP, skip_argument);
        skip_size = integer::read_cell(skip_argument);
        // A single record covering the whole range has nothing to change places with, so no report
        // is sent either. The remaining checks refuse a size that does not divide the range.
        if (skip_size == count) return s;
        if (skip_size < 1) out_of_range(skip_size);
        if (count < skip_size || count % skip_size != 0) invalid_refine_arg(REFINEMENT_SKIP, skip_argument);
    }
    bool owned = notify(s, REVERSE, nullptr, index, count);
    // The report may have shortened the series: reverse what is left of the range.
    length = total_length(s);
    // Rounds down to whole records. If 8 units were asked for with a skip of 2 and the report left
    // 7, then 6 are reversed and the last one stays.
    count = std::min(count, std::max<int64_t>(length - index, 0)) / skip_size * skip_size;
    int64_t unit = unit_of(s);
    bool hash = is_hash(s);
    // One unit a record, outside a hash!'s index: reversed at the unit's own width.
    if (skip_size == 1 && !hash && reverse_units(unit_address(s, index), unit, count)) {
        if (owned) notify(s, REVERSED, nullptr, index, count);
        return s;
    }
    int64_t record = unit * skip_size;
    std::vector<std::byte> scratch(static_cast<size_t>(record));
    int64_t records = count / skip_size;
    // Swaps records from both ends towards the middle, so each record moves as a block and keeps
    // its inner order: 1 2 3 4 5 6 with a skip of 2 becomes 5 6 3 4 1 2. With an odd number of
    // records the middle one is not touched.
    for (int64_t i = 0, j = records - 1; i < j; ++i, --j) {
        if (hash) {
            // Both records leave the index before they change places: an entry left naming a
            // cell whose value changed would keep an equal value out of its bucket.
            for (int64_t k = 0; k < skip_size; ++k) {
                hashtable::delete_cell(s->w3, buffer_of(s)->head_cell() + index + i * skip_size + k);
                hashtable::delete_cell(s->w3, buffer_of(s)->head_cell() + index + j * skip_size + k);
            }
        }
        std::byte* left = unit_address(s, index + i * skip_size);
        std::byte* right = unit_address(s, index + j * skip_size);
        std::memcpy(scratch.data(), left, static_cast<size_t>(record));
        std::memcpy(left, right, static_cast<size_t>(record));
        std::memcpy(right, scratch.data(), static_cast<size_t>(record));
        if (hash) {
            for (int64_t k = 0; k < skip_size; ++k) {
                hash_index::enter_cell(s, index + i * skip_size + k);
                hash_index::enter_cell(s, index + j * skip_size + k);
            }
        }
    }
    // Both reports name the run reversed, so a handler can tell which part moved.
    if (owned) notify(s, REVERSED, nullptr, index, count);
    return s;
}

cell* take(cell* s, cell* part, bool deep, bool last) {
    (void)deep;  // the block types copy deeply what they take, through take_units
    return take_units(s, part, last, nullptr);
}

// Copies the wanted units into a result, then removes them from s. With a part the result is a
// series, even for one unit; without one it is the bare element. The optional prepare callback
// lets a type adjust the result before the removal.
cell* take_units(cell* s, cell* part, bool last, take_preparer prepare) {
    require_buffer(s);
    int64_t length = total_length(s);
    int64_t index = raw_index(s);
    if (index >= length) return &none::value;
    int64_t rest = length - index;
    int64_t count = 1;
    int64_t start = last ? length - 1 : index;
    if (part) {
        if (part->is(TYPE_INTEGER)) {
            count = integer::read_cell(part);
        } else if (part->type() == s->type() && part->w2 == s->w2) {
            int64_t position = index_of(part);
            // A position gives the units between the index and itself, or with last, those from
            // itself to the tail: at index 2 of 10, position 6 gives 4 in both cases, and position
            // 7 gives 5 or 3. One before the index gives 0, which the clamp below turns into 1.
            count = position < index ? 0 : last ? length - position : position - index;
        } else {
            invalid_refine_arg(REFINEMENT_PART, part);
        }
        if (count < 0) {
            // Units before the index; there are none to take from the tail end or the head.
            if (last || index == 0) return copy_range(s, stack::push_slot(), index, 0);
            // Limited to the units that exist before the index: at index 5, -8 takes 5 units
            // starting at the head, and -2 takes positions 3 and 4.
            count = std::min(-count, index);
            start = index - count;
        } else {
            // A count of 0 (or a position at or before the index) still takes one unit:
            // the one at the index, or the last one with /last.
            count = std::clamp<int64_t>(count, 1, rest);
            start = last ? length - count : index;
        }
    }
    // The reports name the series at the taken units, which is not its index for /last or a
    // negative count: an owner that looks at them before they go must find those units.
    const int64_t reported = start;
    // A copy is moved to the taken units so that the caller's series keeps its own index. The same
    // copy serves both reports.
    cell* at_taken = stack::push_copy(s);
    at_taken->w1 = static_cast<uint32_t>(reported);
    bool owned = notify(at_taken, TAKE, nullptr, reported, count);
    // The report may have changed the series: take what is still there.
    length = total_length(s);
    start = std::min(start, length);
    count = std::min(count, length - start);
    cell* result;
    if (part) {
        result = copy_range(s, stack::push_slot(), start, count);
        if (is_hash(s)) {
            // The taken cells form a hash! with an index of their own.
            node_ref table = hashtable::make(count, result, hashtable::KIND_HASH, 0);
            result->w3 = table;
        }
    } else {
        if (count < 1) return &none::value;
        result = push_element(s, start);
    }
    // Runs while the taken units are still in the series, and is told whether the result is a
    // series or a single element.
    if (prepare) prepare(s, result, part != nullptr);
    // The index forgets the taken cells while they are still in place. Then the units are removed,
    // and lastly the entries of the cells behind them are shifted down by count.
    if (is_hash(s)) hash_index::call_delete_range(s->w3, start, count);
    remove_range(s, start, count);
    if (is_hash(s)) {
        int64_t moved = total_length(s) - start;
        (void)hash_index::call_shift_indexes(s->w3, -count, start + count, moved, false);
    }
    if (owned) notify(at_taken, TAKEN, nullptr, reported, 0);
    return result;
}

cell* move(cell* origin, cell* target, cell* part) {
    // Raised by hand in the form of an ordinary argument error, naming the running function, the
    // type received and the parameter.
    if (!type_classes::is(target->type(), type_classes::SERIES)) {
        cell* where = stack::push_slot();
        *where = stack::current_function_word();
        cell* type = datatype::make_in(stack::push_slot(), target->type());
        cell* argument = stack::push_slot();
        *argument = raise::parameter_word(1);
        raise::throw_error(err::script_expect_arg, where, type, argument);
    }
    require_buffer(origin);
    element_kind from_kind = kind_of(origin->type());
    element_kind to_kind = kind_of(target->type());
    if (from_kind == ELEMENTS_OTHER || to_kind == ELEMENTS_OTHER) {
        // An image keeps its pixels with the image back-end, not in a buffer of units.
        cell* from_type = datatype::make_in(stack::push_slot(), origin->type());
        cell* to_type = datatype::make_in(stack::push_slot(), target->type());
        raise::throw_error(err::script_move_bad, from_type, to_type);
    }
    require_buffer(target);
    // Nothing is left to move, so the target is returned before any report is sent.
    if (is_at_tail(origin)) return target;
    int64_t origin_index = raw_index(origin);
    int64_t available = total_length(origin) - origin_index;
    int64_t count = 1;
    if (part) {
        count = part_count(origin, part);
        if (count < 1) return target;
    }
    count = std::min(count, available);

    // Different buffers mean a transfer between two series. The case of one shared buffer is
    // handled further down, because there source and destination can overlap and the length does
    // not change.
    if (origin->w2 != target->w2) {
        auto move_bad = [&]() {
            cell* from_type = datatype::make_in(stack::push_slot(), origin->type());
            cell* to_type = datatype::make_in(stack::push_slot(), target->type());
            raise::throw_error(err::script_move_bad, from_type, to_type);
        };
        // Cells and raw units cannot stand in for one another: bytes copied into a block would be
        // read as cell headers.
        if ((from_kind == ELEMENTS_CELLS) != (to_kind == ELEMENTS_CELLS)) move_bad();
        // Vector elements are copied as raw units, so they only mean the same thing in a
        // vector of the same element type: integers landing in a text buffer or a char! or
        // float! vector would become invalid code points or unrelated numbers.
        if (from_kind == ELEMENTS_VECTOR || to_kind == ELEMENTS_VECTOR) {
            if (from_kind == ELEMENTS_TEXT || to_kind == ELEMENTS_TEXT) move_bad();
            if (from_kind == to_kind && origin->w3 != target->w3) move_bad();
        }
        int64_t unit = unit_of(origin);
        int64_t target_unit = unit_of(target);
        if (unit != target_unit) {
            // Units of different widths can be moved between texts alone, since these can be
            // re-encoded. For other kinds a raw copy at the wrong width would split or merge
            // elements.
            if (from_kind != ELEMENTS_TEXT || to_kind != ELEMENTS_TEXT) move_bad();
            int64_t target_index = clamped_index(target);
            bool owned = notify(target, MOVE, origin, origin_index, count);
            string::move_units(origin, count * unit, target);
            if (owned) notify(target, MOVED, nullptr, target_index, count);
            return target;
        }
        int64_t bytes = count * unit;
        bool owned = notify(target, MOVE, origin, origin_index, count);
        // The report may have changed either series.
        count = std::min(count, std::max<int64_t>(total_length(origin) - origin_index, 0));
        bytes = count * unit;
        int64_t target_index = clamped_index(target);
        series_buffer* tb = buffer_of(target);
        if (tb->tail + bytes > tb->data_end()) {
            // Grows when the moved bytes do not fit behind the tail. Twice the needed size is
            // asked for, so that a series of small moves does not have to expand the buffer each
            // time.
            int64_t needed = (tb->tail - tb->head) + bytes;
            memory::expand_series(tb, memory::growth_size(needed, 2 * needed));
        }
        // Looked up again because expanding may have given the target new storage; the origin's
        // buffer is fetched after that point for the same reason.
        tb = buffer_of(target);
        series_buffer* ob = buffer_of(origin);
        std::byte* insert_at = tb->head + target_index * unit;
        // Opens the gap with memmove, as the old and new places of the target's tail part overlap.
        // The moved units come from another buffer, so memcpy is enough to fill it.
        std::memmove(insert_at + bytes, insert_at, static_cast<size_t>(tb->tail - insert_at));
        tb->tail += bytes;
        std::memcpy(insert_at, ob->head + origin_index * unit, static_cast<size_t>(bytes));
        remove_range(origin, origin_index, count);
        if (is_hash(origin)) {
            // The units are already gone, so this counts the cells that followed them. Those now
            // start at origin_index, and their entries still carry positions that are count
            // higher.
            int64_t rest = total_length(origin) - origin_index;
            (void)hash_index::call_shift_indexes(origin->w3, -count, origin_index + count, rest, true);
        }
        if (is_hash(target)) {
            int64_t rest = total_length(target) - target_index - count;
            // A stale index enters nothing now: its rebuild will.
            if (!hash_index::call_shift_indexes(target->w3, count, target_index, rest, true)) {
                for (int64_t i = 0; i < count; ++i) {
                    if (hash_index::enter_cell(target, target_index + i) == 2) break;
                }
            }
        }
        if (owned) notify(target, MOVED, nullptr, target_index, count);
        return target;
    }

    // Within one series: the moved units end up starting at the destination.
    int64_t length = total_length(origin);
    // Everything here is measured before any unit moves. Equal positions mean there is nothing to
    // do, and the direction decides which neighbours must slide to make room.
    int64_t destination = std::clamp<int64_t>(index_of(target), 0, length);
    if (destination == origin_index) return target;
    bool forward = destination > origin_index;
    // The whole run must fit from the destination on: in a series of 10, moving 4 units to
    // position 8 is refused and the origin returned. The tail itself is accepted and means the end
    // of the series.
    if (forward && destination != length && length - destination < count) return origin;
    bool owned = notify(target, MOVE, origin, origin_index, count);
    length = total_length(origin);
    if (origin_index + count > length) return target;  // the report shortened the series
    destination = std::min(destination, length);
    int64_t unit = unit_of(origin);
    // The run is saved first because the slide below writes over its old place.
    std::vector<std::byte> moved(static_cast<size_t>(count * unit));
    std::memcpy(moved.data(), unit_address(origin, origin_index), moved.size());
    int64_t final_index;
    if (forward) {
        // With length 10, 3 units at position 2 and the tail as destination, the run ends up at 7.
        // The units at 5 to 9 slide down to 2 to 6, which frees 7 to 9 for it.
        final_index = destination == length ? length - count : destination;
        std::memmove(unit_address(origin, origin_index), unit_address(origin, origin_index + count),
                     static_cast<size_t>((final_index - origin_index) * unit));
    } else {
        // Moving back, the units in between slide up instead: 2 units going from position 6 to 1
        // push those at 1 to 5 up to 3 to 7.
        final_index = destination;
        std::memmove(unit_address(origin, destination + count), unit_address(origin, destination),
                     static_cast<size_t>((origin_index - destination) * unit));
    }
    std::memcpy(unit_address(origin, final_index), moved.data(), moved.size());
    // Cells changed position but none was added or removed, so the index is told of the move
    // rather than made to delete and enter.
    if (is_hash(origin)) hash_index::call_move_entries(origin->w3, final_index, origin_index, count);
    if (owned) notify(target, MOVED, nullptr, final_index, count);
    return target;
}

// Has three uses: seeding the generator from the content, picking one element, or shuffling in
// place from the index to the tail.
cell* random(cell* s, bool seed, bool secure, bool only) {
    require_buffer(s);
    int64_t length = total_length(s);
    int64_t index = std::min(raw_index(s), length);
    int64_t unit = unit_of(s);
    if (seed) {
        series_buffer* b = buffer_of(s);
        // Hashes the raw bytes from the index to the tail, so equal content stored at the same
        // unit width gives the same seed. The series is not changed.
        random::seed(hashtable::murmur3_bytes(b->head + index * unit, (length - index) * unit));
        return &unset::value;
    }
    int64_t rest = length - index;
    if (only) {
        if (rest <= 0) return &none::value;
        int32_t k = random::pick_int(to_int32(rest), secure);
        // The draw counts from 1, so the unit at the index is number 1 and one is taken off. A
        // draw over 4 units from index 2 lands on positions 2 to 5.
        return push_element(s, index + k - 1);
    }
    bool owned = notify(s, RANDOM, nullptr, index, rest);
    length = total_length(s);
    std::vector<std::byte> scratch(static_cast<size_t>(unit));
    for (int64_t position = index; position < length; ++position) {
        // Each position takes a unit drawn from those not yet placed, itself included, so the
        // range shrinks by one each round. Drawing from the whole range every time would make some
        // orders more likely than others.
        int32_t k = random::pick_int(to_int32(length - position), secure);
        if (k == 1) continue;
        std::byte* here = unit_address(s, position);
        std::byte* there = unit_address(s, position + k - 1);
        std::memcpy(scratch.data(), here, static_cast<size_t>(unit));
        std::memcpy(here, there, static_cast<size_t>(unit));
        std::memcpy(there, scratch.data(), static_cast<size_t>(unit));
    }
    // A shuffle can move any cell after the index, so the hash is rebuilt once at the end instead
    // of being updated at each exchange.
    if (is_hash(s)) hash_index::call_rebuild(s->w3, total_length(s));
    if (owned) notify(s, RANDOMIZED, nullptr, index, rest);
    return s;
}

cell* reflect(cell* s, int field_symbol) {
    // Symbols are compared by canonical id, so different spellings that share one id count as the
    // same field. The first test keeps an unregistered symbol from being looked up.
    if (symbols::owned > 0 && symbol::canonical_id(field_symbol) == symbol::canonical_id(symbols::owned)) {
        cell* owner = s->w2 ? owner_track::find_owner(s->w2) : nullptr;
        return owner ? owner : &none::value;
    }
    raise::throw_error(err::internal_not_done);
}

cell* modify(cell* target, cell* field, cell* value, bool case_sensitive) {
    (void)case_sensitive;
    // A field other than the ownership one is ignored, and the value is returned as if it had been
    // set.
    if (!word::is_any_word_type(field->type()) || symbols::owned <= 0 ||
        symbol::canonical_id(static_cast<int32_t>(field->w2)) != symbol::canonical_id(symbols::owned)) {
        return value;
    }
    // none ends the ownership, and a block names the new owner. Any other value changes nothing
    // and raises no error.
    if (value->is(TYPE_NONE)) {
        owner_track::clear_owner_deep(target);
    } else if (value->is(TYPE_BLOCK)) {
        int64_t index = clamped_index(value);
        // Reads an object and a word from the block's index onwards, so at least two cells must
        // remain there. Both are copied to the stack and checked for type before any ownership
        // changes.
        if (total_length(value) - index < 2) invalid_arg(value);
        cell* owner = stack::push_copy(buffer_of(value)->head_cell() + index);
        cell* word = stack::push_copy(buffer_of(value)->head_cell() + index + 1);
        if (!owner->is(TYPE_OBJECT) || !word::is_any_word_type(word->type())) invalid_arg(value);
        owner_track::set_owner_deep(target, owner, word);
    }
    return value;
}

// --- Registration ---------------------------------------------------------------------------------------

void init_type() {
    // Gathers the actions defined above into one table for series!. find is not among them,
    // although remove with a key calls it through the dispatch table, so a type that supports such
    // a removal has to supply its own.
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_RANDOM>(&random);
    list.set<ACTION_REFLECT>(&reflect);
    list.set<ACTION_AT>(&at);
    list.set<ACTION_BACK>(&back);
    list.set<ACTION_CLEAR>(&clear);
    list.set<ACTION_COPY>(&copy);
    list.set<ACTION_HEAD>(&head);
    list.set<ACTION_HEAD_Q>(&head_q);
    list.set<ACTION_INDEX_Q>(&index_q);
    list.set<ACTION_LENGTH_Q>(&length_q);
    list.set<ACTION_MOVE>(&move);
    list.set<ACTION_NEXT>(&next);
    list.set<ACTION_PICK>(&pick);
    list.set<ACTION_POKE>(&poke);
    list.set<ACTION_REMOVE>(&remove);
    list.set<ACTION_REVERSE>(&reverse);
    list.set<ACTION_SKIP>(&skip);
    list.set<ACTION_TAIL>(&tail);
    list.set<ACTION_TAIL_Q>(&tail_q);
    list.set<ACTION_TAKE>(&take);
    list.set<ACTION_MODIFY>(&modify);
    type_registry::register_type(TYPE_SERIES, TYPE_NONE_ID, "series!", list);
}

}  // namespace zor::series
