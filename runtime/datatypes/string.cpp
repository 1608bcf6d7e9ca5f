// string! storage: making and loading strings, the readers, and the writers that keep the
// unit-width rules (only widening, appending keeps ASCII in unit 1, positional writers
// keep Latin-1).
#include "runtime/datatypes/string.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/console-output.h"
#include "platform/fatal.h"
#include "runtime/value/action-signatures.h"
#include "runtime/text/case-fold.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/heap.h"
#include "runtime/text/number-text.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/type-classes.h"

namespace zor::string {

// Besides the layout written by write_unit, same_unit_run leans on this: it takes the lowest
// differing bit of two loaded words as the first differing byte in memory, which holds only in
// this byte order.
static_assert(std::endian::native == std::endian::little, "units are stored little-endian");

namespace {

// The internal string view type of compare_contents: a right operand whose payload word
// 3, when not negative, gives its length.
constexpr uint32_t TYPE_STRING_VIEW = 56;

// The shared scratch buffer of rotate_bytes (tracked heap) and its current size.
std::byte* scratch = nullptr;
// Zero until init_type or the first rotate_bytes allocates the scratch; after that it is back at
// SCRATCH_SIZE whenever rotate_bytes returns.
int64_t scratch_size = 0;

// The payload word w2 names the node, not the buffer, so the pointer obtained here goes stale once
// something widens, grows or allocates. Writers below call this again after such steps instead of
// keeping the old pointer.
series_buffer* buffer_of(const cell* s) { return memory::buffer_of(s->w2); }

// Lengths and addresses are computed from this width, so a damaged one is reported here before it
// can turn into a wrong shift or an address outside the buffer.
uint32_t unit_of(const series_buffer* b) {
    uint32_t unit = b->unit();
    if (unit != 1 && unit != 2 && unit != 4) unicode::bad_unit_width();
    return unit;
}

// Stores the low bits of c without checking that it fits: 0x141 in unit 1 would become 0x41.
// Callers therefore widen the buffer first. The copies go through memcpy, so `at` needs no
// alignment.
void write_unit(std::byte* at, uint32_t unit, uint32_t c) {
    switch (unit) {
        case 1: *at = static_cast<std::byte>(c); break;
        case 2: {
            auto u = static_cast<uint16_t>(c);
            std::memcpy(at, &u, 2);
            break;
        }
        case 4: std::memcpy(at, &c, 4); break;
        default: unicode::bad_unit_width();
    }
}

// Units are 1, 2 or 4 bytes: a shift by unit / 2 divides by the unit.
int64_t length_of(const series_buffer* b) { return (b->tail - b->head) >> (unit_of(b) >> 1); }

// The index of a value clamped to 0..length.
int64_t clamped_index(const cell* s, const series_buffer* b) {
    // The index is read as signed, so a negative one counts as 0. One left beyond the tail, for
    // example 9 after another value on the same buffer cut the text to 5 units, counts as 5, the
    // tail.
    return std::clamp<int64_t>(static_cast<int32_t>(s->w1), 0, length_of(b));
}

// Unit widths that a code point needs from the appending and the positional writers.
uint32_t append_width(uint32_t c) { return c <= 0x7F ? 1 : c <= 0xFFFF ? 2 : 4; }
// Differs from append_width only for 0x80..0xFF: U+00E9 asks for unit 2 when appended, but stays
// in unit 1 when poked or inserted.
uint32_t positional_width(uint32_t c) { return c <= 0xFF ? 1 : c <= 0xFFFF ? 2 : 4; }

// Never narrows: a request for the present width or less hands back the same buffer. Callers go on
// with the returned buffer, or look it up again through its node, because the conversion may have
// moved the data.
series_buffer* widen_buffer(series_buffer* b, uint32_t to) {
    uint32_t from = unit_of(b);
    if (to <= from) return b;
    if (from == 1) return to == 2 ? unicode::widen_latin1_to_ucs2(b) : unicode::widen_latin1_to_ucs4(b);
    return unicode::widen_ucs2_to_ucs4(b);
}

// Makes room for `bytes` more bytes after the tail: at least doubles the capacity.
series_buffer* ensure_room(series_buffer* b, int64_t bytes) {
    // With enough spare capacity nothing moves and pointers into the buffer stay good. On the
    // other path they do not, so callers compute their write address after this call.
    if (b->data_end() - b->tail >= bytes) return b;
    int64_t used = b->tail - b->head;
    int64_t needed = used + bytes;
    return memory::expand_series(b, memory::growth_size(needed, 2 * int64_t(b->size)));
}

uint32_t fold(uint32_t c) { return case_fold::change_case_char(c, true); }

// Whether a comparison code compares characters without their case.
bool folds_case(int32_t op) { return op != COMPARE_STRICT_EQUAL && op != COMPARE_SORT_CASE; }

// How many leading units of width unit are the same in both texts (at most n): eight
// bytes at a time, then byte by byte, rounded down to whole units.
int64_t same_unit_run(const std::byte* a, const std::byte* b, int64_t n, uint32_t unit) {
    // Here k counts bytes, not units; the returns turn it into units by the shift.
    int64_t bytes = n * unit, k = 0;
    for (; k + 8 <= bytes; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) {
            // The lowest set bit of the XOR lies in the first differing byte. With unit 2, k = 8
            // and lowest bit 26, that is byte 8 + 3 = 11, and 11 >> 1 gives 5 whole equal units.
            return (k + std::countr_zero(x ^ y) / 8) >> (unit >> 1);
        }
    }
    // At most 7 bytes are left here, so one four-byte step leaves no more than 3 for the byte
    // loop.
    if (k + 4 <= bytes) {
        uint32_t x, y;
        std::memcpy(&x, a + k, 4);
        std::memcpy(&y, b + k, 4);
        if (x != y) return (k + std::countr_zero(x ^ y) / 8) >> (unit >> 1);
        k += 4;
    }
    while (k < bytes && a[k] == b[k]) ++k;
    // Rounding down drops a unit whose first bytes agree but whose later ones differ: 6 equal
    // bytes in unit 4 are only 1 equal unit.
    return k >> (unit >> 1);
}

// A symbol! stands for the string form of its name, from the head.
cell as_text(const cell& value) {
    if (value.is(TYPE_SYMBOL)) return cell{TYPE_STRING, 0, value.w2, 0};
    return value;
}

// A zero w2 in a symbol means its string form has not been made; as_text copies w2 as a node, so
// such a symbol must go through push_text_operands first.
bool needs_string_form(const cell* value) { return value->is(TYPE_SYMBOL) && value->w2 == 0; }

// Copies of two text operands into two new argument-stack slots, where the collector
// keeps them current; a symbol whose string form does not exist yet gets it first (that
// allocates, which is why both are rooted before).
std::pair<cell*, cell*> push_text_operands(const cell* left, const cell* right) {
    cell* l = stack::push_copy(left);
    cell* r = stack::push_copy(right);
    if (needs_string_form(l)) {
        node_ref form = symbol::ensure_string_form(l);
        l->w2 = form;
    }
    if (needs_string_form(r)) {
        node_ref form = symbol::ensure_string_form(r);
        r->w2 = form;
    }
    *l = as_text(*l);
    *r = as_text(*r);
    // The two slots stay on the argument stack and the caller has to drop them, as
    // compare_contents and concatenate do.
    return {l, r};
}

// Loads into a fresh stack slot; answers it.
cell* load_into_slot(unicode::input_bytes bytes, int64_t length, int encoding, bool skip_mark = true) {
    // An unknown encoding ends the process with a message; it is not raised as an error that a
    // catch_error around the load could handle.
    if (encoding != ENCODING_UTF8 && encoding != ENCODING_UTF16LE) {
        static const char message[] = "*** Loading Error: input encoding unsupported\n";
        platform::print_utf8(message, sizeof message - 1);
        platform::exit_process(1);
    }
    if (length < 0) length = 0;
    cell* slot = stack::push_slot();
    // The slot holds a well-formed value while the loader allocates, so a collection in the middle
    // does not meet leftover contents. The string's type is written only after its index and node
    // are in place.
    cell::init_unset(slot);
    series_buffer* b;
    if (encoding == ENCODING_UTF8) {
        b = unicode::load_utf8_new(bytes, length, skip_mark);
    } else {
        if (length % 2) {
            // A UTF-16LE text is whole units: the stray last byte is the offending text.
            const uint8_t* last = bytes.address() + length - 1;
            cell* offending = stack::push_slot();
            cell::init_unset(offending);
            // Taken out before alloc_bytes, because an allocation may move series data and leave
            // `last` pointing at the old place.
            uint8_t byte = *last;
            node_ref node = memory::alloc_bytes(1);
            series_buffer* ob = memory::buffer_of(node);
            *ob->head = static_cast<std::byte>(byte);
            ob->tail = ob->head + 1;
            offending->w2 = node;
            offending->header = TYPE_BINARY;
            raise::throw_error(err::script_invalid_data, offending);
        }
        b = unicode::load_utf16le(bytes, length / 2, nullptr, false);
    }
    // The loader's last act was the allocation of this buffer: store its node at once.
    slot->w1 = 0;
    slot->w2 = b->node;
    slot->w3 = 0;
    slot->header = TYPE_STRING;
    return slot;
}

}  // namespace

bool is_any_string(type_id type) { return type_classes::is(type, type_classes::ANY_STRING); }

// --- Registration ----------------------------------------------------------------------------

void init_type() {
    // rotate_bytes has the same check, so whichever runs first allocates the scratch and the other
    // leaves it alone.
    if (!scratch) {
        scratch = static_cast<std::byte*>(heap::allocate(SCRATCH_SIZE));
        scratch_size = SCRATCH_SIZE;
    }
    type_registry::action_list list(TYPE_SERIES);
    register_actions(list);
    type_registry::register_type(TYPE_STRING, TYPE_SERIES, "string!", list);
}

// --- Making and loading ---------------------------------------------------------------------------

cell* make_in_cell(cell* destination, int64_t capacity, uint32_t unit) {
    // Unset during the allocation for the same reason as in load_into_slot. The destination is
    // written again afterwards, so it must be a cell whose address survives an allocation, such as
    // a stack slot.
    cell::init_unset(destination);
    node_ref node = memory::alloc_units(capacity, unit);
    destination->w1 = 0;
    destination->w2 = node;
    destination->w3 = 0;
    destination->header = TYPE_STRING;
    return destination;
}

cell* make_empty(cell* destination, int64_t capacity) {
    cell::init_unset(destination);
    // A capacity of 0 is raised to 1, so the new series has room for at least one unit; the string
    // is still empty.
    node_ref node = memory::alloc_series(capacity == 0 ? 1 : capacity, 1, 0);
    destination->w1 = 0;
    destination->w2 = node;
    destination->w3 = 0;
    destination->header = TYPE_STRING;
    return destination;
}

cell* push_empty() { return make_empty(stack::push_slot(), 16); }

cell* push(const cell* string) { return cell::copy(string, stack::push_slot()); }

// Without a target the result is a new stack slot that the caller has to drop. With one, the text
// is loaded on the stack, copied over and the slot dropped, so the stack ends as it began.
cell* load_from_bytes(unicode::input_bytes bytes, int64_t length, cell* target, int encoding) {
    if (!target) return load_into_slot(bytes, length, encoding);
    // The target is cleared before loading, so if the load raises an error it is left unset rather
    // than holding its former value.
    cell::init_unset(target);
    cell* slot = load_into_slot(bytes, length, encoding);
    *target = *slot;
    stack::drop_slots(1);
    return target;
}

void load_into_block(unicode::input_bytes bytes, int64_t length, cell* block, int encoding) {
    cell* slot = load_into_slot(bytes, length, encoding);
    // The string remains in its stack slot until the block has its copy; dropping the slot earlier
    // would leave the new text unrooted while the block grows.
    block::append_copy(block, slot);
    stack::drop_slots(1);
}

cell* load_onto_stack(unicode::input_bytes bytes, int64_t length, int encoding) {
    return load_into_slot(bytes, length, encoding);
}

// Passes false for skip_mark, where the other loaders take the default of true.
cell* load_system_text(const char* bytes, int64_t length) {
    return load_into_slot(unicode::input_bytes::at(bytes), length, ENCODING_UTF8, false);
}

// --- Readers ---------------------------------------------------------------------------------------

int64_t rest_length(const cell* string) {
    // Counts from the index to the tail and is never negative: 7 units at index 2 give 5, and an
    // index of 9 gives 0.
    series_buffer* b = buffer_of(string);
    return length_of(b) - clamped_index(string, b);
}

int64_t length_from_head(const cell* string) { return length_of(buffer_of(string)); }

// Also writes the clamped index back into the cell, so a stale index is repaired as a side effect.
// The address holds only until the buffer is next moved.
std::byte* get_position(cell* string) {
    series_buffer* b = buffer_of(string);
    int64_t index = clamped_index(string, b);
    string->w1 = static_cast<uint32_t>(index);
    return b->head + index * unit_of(b);
}

std::byte* get_tail(const cell* string) { return buffer_of(string)->tail; }

// An index beyond the tail answers true as well, since the address is compared with >= and the
// index is not clamped first.
bool is_at_tail(const cell* string) {
    series_buffer* b = buffer_of(string);
    int64_t index = static_cast<int32_t>(string->w1);
    return b->head + index * int64_t(unit_of(b)) >= b->tail;
}

// Here n is zero-based from the head and ignores the string's own index; a value outside
// 0..length-1 raises the past-end error.
uint32_t char_at(const cell* string, int64_t n) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    if (n < 0 || n >= length_of(b)) raise::throw_error(err::script_past_end);
    return read_unit(b->head + n * unit, unit);
}

// get_position runs first and settles the index, so the count from rest_length matches the
// address. The result is an independent copy that later changes to the string do not touch.
std::vector<uint32_t> code_points(cell* string) {
    const std::byte* at = get_position(string);
    const uint32_t unit = unit_of(buffer_of(string));
    const int64_t count = rest_length(string);
    std::vector<uint32_t> points(size_t(count > 0 ? count : 0));
    for (uint32_t& point : points) {
        point = read_unit(at, unit);
        at += unit;
    }
    return points;
}

// The answer is relative to the string's index, not to the head: 'a' in "banana" from index 2 is
// found at offset 1. Characters are compared exactly, without folding.
int64_t find_char(const cell* string, uint32_t codepoint) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    int64_t index = clamped_index(string, b);
    const std::byte* p = b->head + index * unit;
    for (int64_t offset = 0; p < b->tail; ++offset, p += unit) {
        if (read_unit(p, unit) == codepoint) return offset;
    }
    return -1;
}

bool has_char(const cell* string, uint32_t codepoint, int64_t record_size, bool case_sensitive) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    // A record size of 0 or less counts as 1. With size 2, "aXbY" is tested only at 'a' and 'b',
    // so 'X' is not found. The upper limit keeps i + step far from overflow.
    int64_t step = std::clamp<int64_t>(record_size, 1, INT32_MAX);
    uint32_t wanted = case_sensitive ? codepoint : fold(codepoint);
    for (int64_t i = clamped_index(string, b), length = length_of(b); i < length; i += step) {
        uint32_t c = read_unit(b->head + i * unit, unit);
        if ((case_sensitive ? c : fold(c)) == wanted) return true;
    }
    return false;
}

// A prefix test from the index: the string may go on after the text, and an empty text matches
// even at the tail. Bytes are compared one to a unit without UTF-8 decoding, so the text should be
// ASCII.
bool match_c_string(const cell* string, const char* text) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    const std::byte* p = b->head + clamped_index(string, b) * unit;
    for (; *text; ++text, p += unit) {
        if (p >= b->tail) return false;
        // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which
        // would make it unequal to the same unit.
        if (read_unit(p, unit) != static_cast<uint8_t>(*text)) return false;
    }
    return true;
}

bool current_char_in_bitset(const cell* string, const cell* bitset) {
    series_buffer* s = buffer_of(string);
    uint32_t unit = unit_of(s);
    int64_t index = clamped_index(string, s);
    // The tail has no character to test, so the answer is false there even for a complemented
    // bitset.
    if (index >= length_of(s)) return false;
    uint32_t c = read_unit(s->head + index * unit, unit);
    series_buffer* bits = buffer_of(bitset);
    // Beyond the stored bytes the complement flag answers (the spare capacity holds nothing).
    if (int64_t(c) >= 8 * (bits->tail - bits->head)) return (bits->flags & memory::FLAG_COMPLEMENT) != 0;
    auto byte = static_cast<uint8_t>(bits->head[c >> 3]);
    // Bits run from the high end of a byte: 'A' is 65, so byte 8 and mask 0x80 >> 1 = 0x40. Stored
    // bits are taken as they stand, whatever the complement flag says.
    return (byte & (0x80u >> (c & 7))) != 0;
}

// --- Comparison and parse support ----------------------------------------------------------------------

int32_t compare_contents(const cell* left_value, const cell* right_value, int32_t op, bool match) {
    // Sameness means the same node and the same raw index. COMPARE_SAME is settled by that alone,
    // and equality codes skip the scan when it holds.
    bool same = left_value->w2 == right_value->w2 && left_value->w1 == right_value->w1;
    if (op == COMPARE_SAME) return same ? 0 : -1;
    if (same && is_contents_equality_code(op)) return 0;
    // Nothing below allocates once both sides have their text: plain copies will do.
    cell left, right;
    if (needs_string_form(left_value) || needs_string_form(right_value)) {
        auto [l, r] = push_text_operands(left_value, right_value);
        left = *l;
        right = *r;
        stack::drop_slots(2);
    } else {
        left = as_text(*left_value);
        right = as_text(*right_value);
    }
    series_buffer* lb = buffer_of(&left);
    series_buffer* rb = buffer_of(&right);
    uint32_t lu = unit_of(lb), ru = unit_of(rb);
    const int64_t left_total = length_of(lb), right_total = length_of(rb);
    int64_t li = std::clamp<int64_t>(static_cast<int32_t>(left.w1), 0, left_total);
    int64_t ri = std::clamp<int64_t>(static_cast<int32_t>(right.w1), 0, right_total);
    int64_t left_length = left_total - li;
    int64_t right_length = right_total - ri;
    // The view's length can only shorten the right side: 3 with 10 units left gives 3, while 20
    // still gives 10.
    if (right_value->type() == TYPE_STRING_VIEW && static_cast<int32_t>(right_value->w3) >= 0) {
        right_length = std::min<int64_t>(static_cast<int32_t>(right_value->w3), right_length);
    }
    if (match) {
        // In match mode the right side is a pattern and 0 means it lies at the left position. An
        // empty pattern matches there, except for COMPARE_FIND, where it is reported as not found.
        if (right_length == 0) return op == COMPARE_FIND ? 1 : 0;
        if (right_length > left_length) return 1;
        // Cutting the left side to the pattern's length makes the lengths equal, so the last line
        // answers 0 when no unit differs, whatever text follows.
        left_length = right_length;
    } else if (left_length != right_length) {
        // Different lengths settle an equality without reading a unit. Ordering codes go on to the
        // scan, except against an empty right side, where the left must be the longer one.
        if (is_contents_equality_code(op) || right_length == 0) return 1;
    }
    const bool folded = folds_case(op);
    int64_t n = std::min(left_length, right_length);
    const std::byte* lp = lb->head + li * lu;
    const std::byte* rp = rb->head + ri * ru;
    int64_t i = 0;
    if (lu == ru) {
        // Equal units are equal characters under any folding: the common run costs no folding.
        i = same_unit_run(lp, rp, n, lu);
        lp += i * lu;
        rp += i * ru;
    }
    // Takes over where the raw run stopped, which need not be a real difference. For "abC" and
    // "abc" the run is 2; with folding the third pair is then equal and the loop goes on.
    for (; i < n; ++i, lp += lu, rp += ru) {
        uint32_t a = read_unit(lp, lu), b = read_unit(rp, ru);
        if (a == b) continue;
        if (folded) {
            a = fold(a);
            b = fold(b);
        }
        if (a != b) return a > b ? 1 : -1;
    }
    // When the common part is equal the shorter text sorts first: "ab" against "abc" gives -1.
    return left_length > right_length ? 1 : left_length == right_length ? 0 : -1;
}

// Tests only the brackets, at the distance the tag's length asks for; match_value_at_position
// compares the text between them.
bool match_tag_at_position(const cell* string, const cell* tag) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    int64_t index = clamped_index(string, b);
    // The tag's own text holds no brackets. For tag "b" at index 0 of "<b>", the closing bracket
    // is expected at 0 + 1 + 1 = 2.
    int64_t close = index + 1 + rest_length(tag);
    // Since close is greater than index, this one bound covers both reads below.
    if (close >= length_of(b)) return false;
    return read_unit(b->head + index * unit, unit) == '<' && read_unit(b->head + close * unit, unit) == '>';
}

bool match_value_at_position(const cell* string, const cell* value, int32_t op) {
    switch (value->type()) {
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_EMAIL: case TYPE_REF:
            // Most positions differ at the first character: tell them off without the whole
            // comparison (which would find the same difference first).
            if (!string->is(TYPE_SYMBOL) && op != COMPARE_SAME) {
                series_buffer* sb = buffer_of(string);
                series_buffer* vb = buffer_of(value);
                const uint32_t su = unit_of(sb), vu = unit_of(vb);
                const int64_t si = static_cast<int32_t>(string->w1), vi = static_cast<int32_t>(value->w1);
                // Indexes outside their text, and empty values, skip the shortcut and go to
                // compare_contents, which clamps them and has the rules for an empty pattern.
                if (si >= 0 && si < length_of(sb) && vi >= 0 && vi < length_of(vb)) {
                    const uint32_t c = read_unit(sb->head + si * su, su);
                    const uint32_t wanted = read_unit(vb->head + vi * vu, vu);
                    if (c != wanted && (!folds_case(op) || fold(c) != fold(wanted))) return false;
                }
            }
            return compare_contents(string, value, op, true) == 0;
        case TYPE_CHAR: {
            series_buffer* b = buffer_of(string);
            uint32_t unit = unit_of(b);
            int64_t index = clamped_index(string, b);
            if (index >= length_of(b)) return false;
            uint32_t c = read_unit(b->head + index * unit, unit);
            uint32_t wanted = value->w2;
            return op == COMPARE_STRICT_EQUAL ? c == wanted : fold(c) == fold(wanted);
        }
        case TYPE_TAG: {
            if (!match_tag_at_position(string, value)) return false;
            // A copy is stepped past the '<', so the caller's string keeps its index. The closing
            // bracket was found at exactly the tag's length, so a prefix match of the text is a
            // full match of the tag.
            cell after = *string;
            after.w1 = static_cast<uint32_t>(clamped_index(string, buffer_of(string)) + 1);
            return compare_contents(&after, value, op, true) == 0;
        }
        default: return false;
    }
}

// --- Writers ---------------------------------------------------------------------------------------------

series_buffer* append_codepoint(series_buffer* b, uint32_t codepoint) {
    // Widening comes before the room check because the space needed depends on the new width:
    // appending U+20AC to a unit 1 buffer needs 2 bytes, not 1.
    b = widen_buffer(b, append_width(codepoint));
    uint32_t unit = unit_of(b);
    b = ensure_room(b, unit);
    write_unit(b->tail, unit, codepoint);
    b->tail += unit;
    return b;
}

// The returned buffer can be ignored here: the cell refers to the node, through which buffer_of
// finds the buffer again.
void append_codepoint(cell* string, uint32_t codepoint) { append_codepoint(buffer_of(string), codepoint); }

// The index counts from the head and may lie beyond the tail, in which case the text is lengthened
// to reach it.
series_buffer* poke_codepoint_at_index(series_buffer* b, int64_t index, uint32_t codepoint) {
    if (index < 0) raise::throw_error(err::script_past_end);
    if (index > INT32_MAX) raise::throw_error(err::internal_no_memory);
    b = widen_buffer(b, positional_width(codepoint));
    uint32_t unit = unit_of(b);
    int64_t capacity = (b->data_end() - b->head) / unit;
    if (index >= capacity) {
        // Sizes are bytes, the index is units. With size 16, unit 2 and index 20, (20 + 1) * 2 =
        // 42 bytes are needed, so the size goes 16, 32, 64.
        int64_t size = std::max<int64_t>(b->size, 16);
        while (size < (index + 1) * unit) size *= 2;
        if (size > INT32_MAX - 64) raise::throw_error(err::internal_no_memory);
        b = memory::expand_series(b, size);
    }
    // Computed only after widening and growing, either of which can move the head.
    std::byte* at = b->head + index * unit;
    if (at >= b->tail) {
        // Units between the old tail and the index would otherwise hold stale bytes.
        std::memset(b->tail, 0, static_cast<size_t>(at - b->tail));
        // Poking index 5 of a 3-unit text leaves units 3 and 4 as code point 0 and makes the
        // length 6.
        b->tail = at + unit;
    }
    return write_codepoint_at(b, at, codepoint);
}

series_buffer* insert_codepoint(series_buffer* b, int64_t index, uint32_t codepoint) {
    b = widen_buffer(b, positional_width(codepoint));
    uint32_t unit = unit_of(b);
    b = ensure_room(b, unit);
    // The index counts from the head in units, so widening does not disturb it. One at or past the
    // length appends, a negative one inserts at the head.
    index = std::clamp<int64_t>(index, 0, length_of(b));
    std::byte* at = b->head + index * unit;
    // The ranges overlap whenever more than one unit follows, so this has to be memmove. The room
    // was secured above.
    std::memmove(at + unit, at, static_cast<size_t>(b->tail - at));
    write_unit(at, unit, codepoint);
    b->tail += unit;
    return b;
}

series_buffer* write_codepoint_at(series_buffer* b, std::byte* at, uint32_t codepoint) {
    uint32_t unit = unit_of(b);
    // Widening makes `at` useless, so the place is remembered in units: byte 3 of a unit 1 buffer
    // becomes byte 6 in unit 2. The tail is not moved, so the unit must already be part of the
    // text.
    int64_t position = (at - b->head) / unit;
    if (positional_width(codepoint) > unit) {
        b = widen_buffer(b, positional_width(codepoint));
        unit = unit_of(b);
        at = b->head + position * unit;
    }
    write_unit(at, unit, codepoint);
    return b;
}

void remove_char_at(cell* string, int64_t index) { remove_part(string, index, 1); }

// The position counts from the head, not from the string's index. A position outside the text or a
// count below 1 changes nothing, and the capacity is kept.
void remove_part(cell* string, int64_t position, int64_t count) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    int64_t length = length_of(b);
    if (position < 0 || position >= length || count <= 0) return;
    // Comparing with length - position rather than adding position + count keeps a huge count from
    // overflowing; such a count simply cuts the text at the position.
    if (count >= length - position) {
        b->tail = b->head + position * unit;
        return;
    }
    std::byte* at = b->head + position * unit;
    std::byte* rest = at + count * unit;
    std::memmove(at, rest, static_cast<size_t>(b->tail - rest));
    b->tail -= count * unit;
}

// Here n is a length from the head in units. It can only shorten: a negative n, or one at or past
// the present length, leaves the tail alone.
series_buffer* truncate(series_buffer* b, int64_t n) {
    uint32_t unit = unit_of(b);
    if (n >= 0 && b->data_end() - b->head >= n * unit && b->tail > b->head + n * unit) b->tail = b->head + n * unit;
    return b;
}

void truncate(cell* string, int64_t n) { truncate(buffer_of(string), n); }

void reset(cell* string) {
    series_buffer* b = buffer_of(string);
    // Going back to unit 1 is possible only because the text is dropped in the same step; units
    // kept across this change would be read at the wrong width. The other flags are preserved.
    b->flags = (b->flags & ~memory::UNIT_MASK) | 1;
    b->tail = b->head;
    string->w1 = 0;
}

// Takes one character from one byte without decoding UTF-8, so 0xE9 becomes U+00E9. The buffer may
// move before the bytes are read, so they must not point into it.
void append_bytes(cell* string, const char* bytes, int64_t n) {
    if (n < 1) return;
    series_buffer* b = buffer_of(string);
    if (unit_of(b) == 1) {
        // Appending keeps only ASCII in unit 1: a byte 0x80..0xFF widens the buffer.
        const auto* p = reinterpret_cast<const uint8_t*>(bytes);
        if (std::any_of(p, p + n, [](uint8_t byte) { return byte > 0x7F; })) b = widen_buffer(b, 2);
    }
    uint32_t unit = unit_of(b);
    // Checked in bytes after widening, since the same n takes twice the space in unit 2.
    if (n * int64_t(unit) > INT32_MAX - 64) raise::throw_error(err::internal_no_memory);
    b = ensure_room(b, n * unit);
    std::byte* at = b->tail;
    if (unit == 1) {
        std::memcpy(at, bytes, static_cast<size_t>(n));
    } else {
        for (int64_t i = 0; i < n; ++i, at += unit) write_unit(at, unit, static_cast<uint8_t>(bytes[i]));
    }
    b->tail += n * unit;
}

void append_c_string(cell* string, const char* text) {
    append_bytes(string, text, static_cast<int64_t>(std::strlen(text)));
}

// The part of -1 takes the source from its index to its tail, and convert widens narrower units
// while copying, so the source's buffer keeps its width.
void append_units(cell* output, const cell* source) {
    concatenate(output, source, -1, 0, true, CONCATENATE_APPEND);
}

series_buffer* widen_to_unit(series_buffer* b, uint32_t from, uint32_t to) {
    // The caller's idea of the present width has to be right; a mismatch is reported rather than
    // converted.
    if (unit_of(b) != from) unicode::bad_unit_width();
    return widen_buffer(b, to);
}

series_buffer* copy_units_widening(series_buffer* source, series_buffer* target, uint32_t target_width,
                                   int64_t byte_offset, int64_t byte_count, bool keep_tail) {
    uint32_t from = unit_of(source);
    bool widening = (from == 1 && (target_width == 2 || target_width == 4)) || (from == 2 && target_width == 4);
    if (!widening) platform::quit_with_error(platform::RUNTIME_ERROR_NO_CASE, 0);
    int64_t used = source->tail - source->head;
    // Rounded down to a whole source unit: offset 5 in unit 2 becomes 4. A read would otherwise
    // start in the middle of a character.
    byte_offset = std::clamp<int64_t>(byte_offset, 0, used) / from * from;
    int64_t available = used - byte_offset;
    // A count of 0 or less, or one beyond the end, means everything up to the tail. The division
    // below drops an incomplete unit: 7 bytes of unit 2 give 3 units.
    if (byte_count <= 0 || byte_count > available) byte_count = available;
    int64_t units = byte_count / from;
    int64_t needed = units * target_width;
    const int64_t capacity = memory::growth_size(needed, 2 * needed) / target_width;
    // The units are read before anything allocates: the source may move then.
    std::vector<uint32_t> copied(static_cast<size_t>(units));
    for (int64_t i = 0; i < units; ++i) copied[size_t(i)] = read_unit(source->head + byte_offset + i * from, from);
    if (!target) {
        node_ref node = memory::alloc_series(std::max<int64_t>(capacity, 1), target_width, 0);
        target = memory::buffer_of(node);
    } else if (target->data_end() - target->head < needed) {
        target = memory::expand_series(target, needed);
    }
    // Written from the target's head, over whatever text it held.
    for (int64_t i = 0; i < units; ++i) write_unit(target->head + i * target_width, target_width, copied[size_t(i)]);
    // With keep_tail neither the tail nor the width flag is updated, so until the caller sets them
    // the target still describes its former contents.
    if (!keep_tail) {
        target->tail = target->head + needed;
        target->flags = (target->flags & ~memory::UNIT_MASK) | target_width;
    }
    return target;
}

// Exchanges two runs through the scratch: the b bytes of `after` go to start and the a bytes of
// `start` go to start + b + d. With d = 0, a = 2 and b = 3, "abCDE" becomes "CDEab".
void rotate_bytes(std::byte* start, int64_t a, std::byte* after, int64_t b, int64_t d) {
    if (a <= 0 && b <= 0) return;
    int64_t shorter = std::min(a, b);
    if (!scratch) {
        scratch = static_cast<std::byte*>(heap::allocate(SCRATCH_SIZE));
        scratch_size = SCRATCH_SIZE;
    }
    bool enlarged = shorter > scratch_size;
    if (enlarged) {
        scratch = static_cast<std::byte*>(heap::resize(scratch, static_cast<size_t>(shorter)));
        scratch_size = shorter;
    }
    // Only the shorter run is saved, so the scratch stays small. The order matters: the longer run
    // slides over the saved one's place, by memmove since it may overlap itself, and the saved
    // bytes go in last.
    if (a <= b) {
        std::memcpy(scratch, start, static_cast<size_t>(a));
        std::memmove(start, after, static_cast<size_t>(b));
        std::memcpy(start + b + d, scratch, static_cast<size_t>(a));
    } else {
        std::memcpy(scratch, after, static_cast<size_t>(b));
        std::memmove(start + b + d, start, static_cast<size_t>(a));
        std::memcpy(start, scratch, static_cast<size_t>(b));
    }
    // Shrinks the scratch again, so one large rotation does not keep its memory for good.
    if (enlarged) {
        scratch = static_cast<std::byte*>(heap::resize(scratch, SCRATCH_SIZE));
        scratch_size = SCRATCH_SIZE;
    }
}

void move_units(cell* source, int64_t byte_count, cell* target) {
    series_buffer* sb = buffer_of(source);
    uint32_t su = unit_of(sb);
    int64_t s = clamped_index(source, sb);
    // The count arrives in bytes of the source's width and is cut to the units left after its
    // index.
    int64_t n = std::clamp<int64_t>(byte_count / su, 0, length_of(sb) - s);
    if (n == 0) return;
    // Held as code points, so the two strings may differ in width and the insertions cannot
    // disturb what is still to be moved.
    std::vector<uint32_t> moved(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) moved[size_t(i)] = read_unit(sb->head + (s + i) * su, su);
    bool shared = source->w2 == target->w2;
    int64_t t = clamped_index(target, buffer_of(target));
    if (shared) {
        // Take the characters out first; a target inside the moved range leaves them where
        // they were.
        remove_part(source, s, n);
        // The removal shifts later positions. Moving "bc" (s = 1, n = 2) in "abcdef" to t = 5
        // leaves "adef" with t = 3, giving "adebcf". With t = 2, inside the range, max(0, 1)
        // restores "abcdef".
        if (t > s) t = std::max(t - n, s);
    }
    // The buffer is looked up anew for each character, since any insertion may widen or grow it.
    for (int64_t i = 0; i < n; ++i) insert_codepoint(buffer_of(target), t + i, moved[size_t(i)]);
    if (!shared) remove_part(source, s, n);
}

void concatenate(cell* target_value, const cell* source_value, int64_t part, int64_t offset, bool convert, int mode) {
    // Both operands live in stack slots for the whole call: widening and growing allocate,
    // and the collector may move nodes as well as buffers.
    auto [target, source] = push_text_operands(target_value, source_value);
    series_buffer* tb = buffer_of(target);
    series_buffer* sb = buffer_of(source);
    uint32_t tu = unit_of(tb), su = unit_of(sb);
    bool differed = tu != su;
    // The target is widened whenever the source is wider. The reverse case depends on convert:
    // without it the source's own buffer is widened, which other values on that buffer share.
    if (tu < su) {
        widen_buffer(tb, su);
        tu = su;
    } else if (su < tu && !convert) {
        widen_buffer(sb, tu);
        su = tu;
    }
    sb = buffer_of(source);
    int64_t si = clamped_index(source, sb);
    int64_t count = length_of(sb) - si;
    if (part >= 0 && part < count) count = part;
    // Measured in target units, the size the characters will have once copied.
    int64_t needed = count * tu;
    if (needed == 0) {
        stack::drop_slots(2);
        return;
    }
    if (needed > INT32_MAX - 64) raise::throw_error(err::internal_no_memory);
    // The source's characters, taken out when they share the target's buffer: opening a gap
    // or moving the buffer must not change what is copied.
    bool shared = target->w2 == source->w2;
    std::vector<std::byte> snapshot;
    if (shared) snapshot.assign(sb->head + si * su, sb->head + (si + count) * su);
    tb = buffer_of(target);
    int64_t used = tb->tail - tb->head;
    // The room asked for is enough for the three modes: the destination is never past the tail, so
    // the end cannot pass used + needed.
    if (tb->data_end() - tb->head < used + needed) {
        tb = memory::expand_series(tb, memory::growth_size(used + needed, 2 * (used + needed)));
    }
    offset = std::clamp<int64_t>(offset, -int64_t(INT32_MAX), INT32_MAX);
    // The offset is relative to the target's index, and the sum is held within the text, so no gap
    // can arise before the destination. Append mode ignores it.
    int64_t position = std::clamp<int64_t>(clamped_index(target, tb) + offset, 0, length_of(tb));
    std::byte* destination = mode == CONCATENATE_APPEND ? tb->tail : tb->head + position * tu;
    if (mode == CONCATENATE_INSERT) {
        std::memmove(destination + needed, destination, static_cast<size_t>(tb->tail - destination));
    }
    // Looked up again because expanding the target may have moved the source's buffer too.
    sb = buffer_of(source);
    const std::byte* from = shared ? snapshot.data() : sb->head + si * su;
    // True only when the source is still narrower than the target. With 3 characters from unit 1
    // to unit 2, 3 bytes are read and 6 written; otherwise the widths agree and the bytes are
    // copied as they are.
    if (convert && differed && su != tu) {
        for (int64_t i = 0; i < count; ++i) write_unit(destination + i * tu, tu, read_unit(from + i * su, su));
    } else {
        std::memmove(destination, from, static_cast<size_t>(needed));
    }
    std::byte* end = destination + needed;
    // Inserting lengthens the text by the full size. Overwriting does so only where it runs past
    // the tail: 3 units written at position 4 of 5 give length 7.
    if (mode == CONCATENATE_INSERT) tb->tail += needed;
    else if (mode == CONCATENATE_APPEND || end > tb->tail) tb->tail = end;
    stack::drop_slots(2);
}

// --- Small text routines ----------------------------------------------------------------------------------

double scan_float(const std::byte* text, int64_t length) {
    // The text is read as single-byte characters, so the caller must not pass wider units. Where
    // the parse stopped is not reported.
    const auto* start = reinterpret_cast<const char*>(text);
    const char* stop;
    return number_text::parse_float(start, start + length, &stop);
}

const char* byte_to_hex(uint8_t byte) {
    // One static buffer serves all calls, so the result has to be used or copied before the next
    // one.
    static char digits[3];
    digits[0] = "0123456789ABCDEF"[byte >> 4];
    digits[1] = "0123456789ABCDEF"[byte & 0xF];
    digits[2] = 0;
    return digits;
}

const char* int_to_hex(int32_t value, bool trim) {
    static char digits[9];
    auto bits = static_cast<uint32_t>(value);
    for (int i = 7; i >= 0; --i, bits >>= 4) digits[i] = "0123456789ABCDEF"[bits & 0xF];
    digits[8] = 0;
    if (!trim) return digits;
    // Leading digits that only repeat the sign are skipped, but the last two always stay: 255
    // gives "FF", 5 gives "05" and -1 gives "FF". The result points into a static buffer that the
    // next call overwrites.
    char fill = value < 0 ? 'F' : '0';
    int first = 0;
    while (first < 6 && digits[first] == fill) ++first;
    return digits + first;
}

std::string to_utf8(const cell* string) {
    series_buffer* b = buffer_of(string);
    uint32_t unit = unit_of(b);
    std::string out;
    for (const std::byte* p = b->head + clamped_index(string, b) * unit; p < b->tail; p += unit) {
        uint32_t c = read_unit(p, unit);
        uint8_t bytes[4];
        // A unit of width 4 can hold a value above 0x10FFFF, which UTF-8 cannot express; U+FFFD is
        // written in its place, so the output stays encodable.
        int n = unicode::encode_utf8_char(c > 0x10FFFF ? 0xFFFD : c, bytes);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    }
    return out;
}

// Answers a stack slot that the caller has to drop. A text that fails with a syntax error leaves
// it unset instead of raising.
cell* push_scanned_value(const cell* text) {
    cell* first = stack::push_slot();
    cell::init_unset(first);
    cell* error = stack::push_slot();
    // The work's own slots are dropped when it ends, so its value is copied out inside it.
    bool loaded = stack::catch_error([&] { *first = *block::push_first_scanned(text); }, error);
    // Syntax errors alone are absorbed here; other failures are thrown on to the caller's handler.
    if (!loaded && !error::is_syntax_error(error)) stack::throw_error(error);
    // Removes the error slot, which was pushed second, and leaves the result on top of the stack.
    stack::drop_slots(1);
    return first;
}

}  // namespace zor::string
