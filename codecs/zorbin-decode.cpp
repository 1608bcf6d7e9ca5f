// The ZORBIN decoder (both variants) and the boot loader: reads the envelope, then the
// records one by one into the tail of a target block, rebuilding shared series, bound
// words, objects, functions, natives and errors.
//
// Every record is decoded into a cell that already stands at its place in its parent
// series (unset! until complete), so that a reference path met while the record's own
// children are decoded finds the parent and everything before it. Values under
// construction live in argument-stack slots or in those placed cells; buffers are read
// again through their nodes after every allocation.
//
// Input is hostile: every count, size and index is checked against the bytes left before
// anything is allocated, each record's reads are bounded by the records' end, and whatever
// a record builds is checked to be a value the runtime can hold (code points, unit widths,
// vector element types, date fields, money digits, function contexts that match their
// specs, natives of filled table entries).
#include "codecs/zorbin.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lz.h"
#include "codecs/zorbin-format.h"
#include "platform/fatal.h"
#include "platform/process.h"
#include "platform/utf8-sequence.h"
#include "runtime/binding/context.h"
#include "runtime/binding/hashtable.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/hash-index.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/op.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/error-catalogue-objects.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"

namespace zor::zorbin {

namespace {

using namespace format;
using memory::buffer_of;
using memory::series_buffer;

// The decoded form of a record's front (prefixes and lead byte, or the fixed header word).
struct record_head {
    // Keeps this default for a copy record, since read_head returns before it sets a type. Test
    // copy first and type afterwards.
    type_id type = TYPE_NONE_ID;
    bool new_line = false;
    bool reference = false;
    bool binding = false;     // compact 0xC4 / fixed bit 25 (boot mode)
    bool flag = false;        // compact type-byte bit 6
    bool copy = false;        // a copy of an earlier value
    bool global = false;      // fixed run-time words: bound to the global context
    int32_t short_value = -1; // short integer! 0..63, or logic! 0/1 (type says which)
    // Stays 0 in the compact variant, where the same facts come from flag and the stream, so code
    // must test compact_ before it reads bits from here.
    uint32_t header = 0;      // the fixed header word
};

// The path test is a range over type ids and holds only while the path types stand next to each
// other in the enumeration.
bool is_block_type(type_id t) {
    return t == TYPE_BLOCK || t == TYPE_PAREN || (t >= TYPE_PATH && t <= TYPE_GET_PATH) || t == TYPE_HASH;
}
// Also a range over ids. issue! lies outside it, so the places that accept issue! name it
// separately.
bool is_any_word(type_id t) { return t >= TYPE_WORD && t <= TYPE_REFINEMENT; }
// These values keep their spec block in w2, which is what lets a block! reference point at one of
// them and share its spec.
bool is_callable(type_id t) {
    return t == TYPE_NATIVE || t == TYPE_ACTION || t == TYPE_OP || t == TYPE_FUNCTION || t == TYPE_ROUTINE;
}
// Known type ids that have no record form. decode_at refuses them with an error that names the
// type, instead of calling the record invalid.
bool is_unserializable(type_id t) {
    return t == TYPE_ROUTINE || t == TYPE_TRIPLE || t == TYPE_HANDLE || t == TYPE_PORT || t == TYPE_EVENT;
}

// One decoder serves one load. read_envelope must run before decode_all, because it sets the
// bounds, the variant and the symbol tables that the record methods use. A single cursor, p_, is
// shared by all of them, so each method must consume exactly its own bytes before the next one
// reads. The cursor moves forward except in decode_context, which steps back over its lead.
class decoder {
public:
    // Only the pointers are kept: the data and the target cell must outlive the decoder.
    decoder(const uint8_t* data, int64_t size, cell* target, bool boot, int64_t offset_shift)
        : data_(data), end_(data + size), target_(target), boot_(boot), shift_(offset_shift) {}

    void read_envelope(bool compact, bool size_known);
    void decode_all();
    // The position in the target of this load's first value; meaningful once decode_all has
    // started.
    int64_t base() const { return base_; }

private:
    // --- Reading --------------------------------------------------------------------------
    // Every fault past the magic, in the header fields, the symbol table or the records (a
    // truncated stream included), is an invalid record naming the 1-based offset of the
    // failing read, so a caller learns where the data went wrong.
    cell offset_at(const uint8_t* at) const {
        // Counted from the start of the header, so a read failing at data_ + 20 reports 21 when
        // the shift is 0.
        return cell{TYPE_INTEGER, 0, static_cast<uint32_t>(int32_t((at - data_) + shift_ + 1)), 0};
    }
    // Does not return, which is why context_of_target and the switch branches can end on it
    // without giving a value.
    [[noreturn]] void invalid(const uint8_t* at) const {
        cell offset = offset_at(at);
        raise::throw_error(err::script_zb_invalid_record, &offset);
    }
    // Measured to the end of the records, not of the data. While the envelope is read the two are
    // the same, so the reading helpers serve both phases.
    int64_t left() const { return records_end_ - p_; }
    uint8_t read_byte() {
        if (p_ >= records_end_) invalid(p_);
        return *p_++;
    }
    uint32_t read_word() {
        // All four bytes are checked before one is used. A word cut short is reported at the first
        // missing byte, not at the word's start.
        if (records_end_ - p_ < 4) invalid(p_ < records_end_ ? records_end_ : p_);
        // Little-endian whatever the host is: the bytes 78 56 34 12 give 0x12345678. Reading byte
        // by byte also needs no alignment.
        uint32_t w = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return w;
    }
    // Seven bits per byte, lowest group first, with the top bit saying that another byte follows.
    // AC 02 gives 0x2C + (2 << 7) = 300.
    uint32_t read_varint() {
        uint32_t value = 0;
        for (int i = 0; i < VARINT_MAX_BYTES; ++i) {
            const uint8_t* at = p_;
            uint8_t b = read_byte();
            // Four groups fill 28 bits, so the last byte has room for only 4 more. Anything above
            // 0x0F would overflow 32 bits or ask for a further byte.
            if (i == VARINT_MAX_BYTES - 1 && b > 0x0F) invalid(at);
            value |= uint32_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) return value;
        }
        return value;  // not reached: the fifth byte cannot carry the continuation bit
    }
    // Counts, sizes and indices mostly pass through here, so one method body can decode both
    // variants.
    uint32_t read_field() { return compact_ ? read_varint() : read_word(); }
    // The zigzag form keeps small negative numbers short: 1 stands for -1 and 2 for 1, so a key
    // index of -1 takes one byte.
    int32_t read_signed() { return compact_ ? unzigzag(read_varint()) : static_cast<int32_t>(read_word()); }
    // A count of things each at least `each` bytes long, not more than the bytes left.
    uint32_t read_count(int64_t each) {
        const uint8_t* at = p_;
        uint32_t n = read_field();
        // Multiplied in 64 bits: 0x40000000 items of 4 bytes would wrap to 0 in 32 bits and pass.
        // Callers allocate by the result, so this test ties the memory asked for to the size of
        // the input.
        if (int64_t(n) * each > left()) invalid(at);
        return n;
    }
    // Answers a pointer into the input itself, not a copy; it stays good for as long as the data
    // does.
    const uint8_t* take(int64_t n) {
        if (n < 0 || n > left()) invalid(p_);
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }
    // Alignment counts from the first record, not from the start of the data. With a multiple of
    // 4, a cursor 13 bytes into the records moves on by 3, to 16. The padding bytes may hold
    // anything.
    void skip_padding(int64_t multiple) {
        while ((p_ - records_start_) % multiple) read_byte();
    }

    // --- Symbols ----------------------------------------------------------------------------
    int32_t symbol_id(uint32_t index, const uint8_t* at) {
        // An id of 0 marks a name not used yet, so a repeated word costs one lookup. The place is
        // passed along only for the error report.
        if (index < symbol_count_ && symbols_[index]) return symbols_[index];
        return intern_symbol(index, at);
    }
    [[gnu::noinline]] int32_t intern_symbol(uint32_t index, const uint8_t* at);
    int32_t global_index(uint32_t index, int32_t symbol);
    int32_t read_symbol() {
        const uint8_t* at = p_;
        return symbol_id(read_field(), at);
    }

    // --- Records ----------------------------------------------------------------------------
    // Fills a default-made head (written in place: returned, the head is packed into
    // registers field by field).
    void read_head(record_head& h);
    // The position counts from the head of the series and ignores the index in the cell's w1; it
    // is not checked. The pointer goes stale when the series grows, so ask again after anything
    // that can allocate.
    cell* slot(const cell* series, int64_t position) { return buffer_of(series->w2)->head_cell() + position; }
    void place(const cell* series, int64_t position, cell value, bool new_line) {
        // The mark is only added here, never cleared, so a value copied from elsewhere must arrive
        // without it; walk_path clears it for that reason.
        if (new_line) value.header |= FLAG_NEW_LINE;
        *slot(series, position) = value;
    }
    int64_t append_record(cell* series);
    void decode_at(cell* series, int64_t position);
    void decode_records_into(cell* series, uint32_t count);
    cell walk_path();
    node_ref context_of_target(const cell& target, const uint8_t* at);
    // A reference record of an object!, function! or error!: the value met before, found by
    // its path as the owner of a context, placed here. A value of another type is invalid.
    void place_referenced_owner(const record_head& h, cell* series, int64_t position, type_id type, const uint8_t* at);

    void decode_word(const record_head& h, cell* series, int64_t position);
    void decode_series(const record_head& h, cell* series, int64_t position);
    void decode_series_reference(const record_head& h, cell* series, int64_t position, uint32_t head);
    void decode_units(const record_head& h, cell* series, int64_t position, uint32_t head);
    void decode_map(const record_head& h, cell* series, int64_t position);
    void decode_bitset(const record_head& h, cell* series, int64_t position);
    void decode_scalar(const record_head& h, cell* series, int64_t position);
    // What the stream says about a context before its values. make_context turns it into a live
    // context. read_context_head forces values off for a context on the stack, which has no stored
    // values to fill.
    struct context_head {
        uint32_t kind = 0;
        bool on_stack = false, self = false, values = false;
        std::vector<int32_t> keys;
    };
    context_head read_context_head();
    node_ref make_context(const context_head& c, const uint8_t* at);
    void decode_values(node_ref context, int32_t count);
    void decode_object(const record_head& h, cell* series, int64_t position, const cell* word);
    void decode_function(const record_head& h, cell* series, int64_t position, const cell* word);
    void read_owned_block(cell* function_slot, cell* block, bool body);
    void decode_native(const record_head& h, cell* series, int64_t position);
    void decode_op(const record_head& h, cell* series, int64_t position);
    void decode_error(const record_head& h, cell* series, int64_t position);
    void decode_context(const record_head& h, cell* series, int64_t position);
    void decode_image(const record_head& h, cell* series, int64_t position);

    // The start of the header; error offsets are measured from here.
    const uint8_t* data_;
    const uint8_t* end_;
    const uint8_t* p_ = nullptr;
    const uint8_t* records_start_ = nullptr;
    // The limit of every read. It equals end_ while the envelope is read and is then narrowed to
    // the declared size of the records.
    const uint8_t* records_end_ = nullptr;
    cell* target_;
    bool boot_;
    bool compact_ = true;
    int64_t shift_;  // added to error offsets (a decompressed payload starts after the header)
    // The target may already hold values. Reference paths and boot context positions count from
    // here, so they cannot name what was there before this load.
    int64_t base_ = 0;

    uint32_t symbol_count_ = 0;
    // Points into the input: one little-endian word per symbol, the offset of its name within
    // strings_.
    const uint8_t* offsets_ = nullptr;
    // Also in the input: the names, each ended by a zero byte.
    const uint8_t* strings_ = nullptr;
    uint32_t strings_size_ = 0;
    std::vector<int32_t> symbols_;  // interned ids by index, 0 until first use
    std::vector<int32_t> global_slots_;  // global value slot by symbol index, -1 until first use
};

// The value slot of a symbol (at `index` in the stream's symbol table) in the global
// context, interned as the lexer interns a word (every spelling shares the slot of the
// name's first key); kept per symbol, since a global slot never changes its index.
int32_t decoder::global_index(uint32_t index, int32_t symbol) {
    // The index is used unchecked, so symbol_id must have accepted it first, as decode_word makes
    // sure.
    if (global_slots_[index] >= 0) return global_slots_[index];
    // Bound as the lexer binds a word it reads: another spelling of a global name is that
    // name's word, and adds no key of its own.
    int32_t slot = context::add_word(context::global, symbol);
    global_slots_[index] = slot;
    return slot;
}

// A symbol's first use: its name checked and interned.
int32_t decoder::intern_symbol(uint32_t index, const uint8_t* at) {
    // Offsets are put together from single bytes because the table may stand at any address. With
    // the strings "a", 0, "foo", 0, the size is 6 and offset 2 gives the name "foo" of length 3.
    if (index >= symbol_count_) invalid(at);
    const uint8_t* o = offsets_ + 4 * size_t(index);
    uint32_t offset = uint32_t(o[0]) | uint32_t(o[1]) << 8 | uint32_t(o[2]) << 16 | uint32_t(o[3]) << 24;
    if (offset >= strings_size_) invalid(at);
    const uint8_t* name = strings_ + offset;
    // The search is limited to what is left of the string table, so a name cannot run on into the
    // records.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(name, 0, strings_size_ - offset));
    // Symbol names are UTF-8 in shortest forms, as the lexer makes them.
    if (!nul || nul == name || !utf8::is_valid(name, nul - name)) invalid(at);
    symbols_[index] = symbol::make_from_utf8(reinterpret_cast<const char*>(name), nul - name);
    return symbols_[index];
}

// Reads in a fixed order: value count, size of the records, then, when the flag says so, the
// symbol count, the size of the strings, the offset table and the strings. What follows is the
// records.
void decoder::read_envelope(bool compact, bool size_known) {
    compact_ = compact;
    p_ = data_ + HEADER_SIZE;
    // Set to the whole data for now, since the reading helpers check against this limit.
    records_end_ = end_;
    uint8_t flags = data_[7];
    if (!compact && end_ - p_ < 8) {
        // A fixed payload without room for its two words is not ZORBIN data at all.
        cell offset = offset_at(end_);
        raise::throw_error(err::script_invalid_data, &offset);
    }
    read_field();  // the value count: informative only
    // A size in bytes, not a number of records.
    uint32_t records = read_field();
    if (flags & FLAG_SYMBOLS) {
        const uint8_t* count_at = p_;
        symbol_count_ = read_field();
        strings_size_ = read_field();
        if (size_known && int64_t(symbol_count_) * 4 > left()) invalid(count_at);
        offsets_ = take(int64_t(symbol_count_) * 4);
        if (int64_t(strings_size_) > left()) invalid(count_at);
        strings_ = take(strings_size_);
        // A zero as the very last byte means that every name in the table has an end. An empty
        // string table is accepted only when there are no symbols to look up.
        if (strings_size_ == 0 ? symbol_count_ != 0 : strings_[strings_size_ - 1] != 0) invalid(count_at);
        // Both caches have one entry per symbol and start with their "not known yet" marks, which
        // differ because 0 is a valid slot but not a used symbol id.
        symbols_.assign(symbol_count_, 0);
        global_slots_.assign(symbol_count_, -1);
    }
    // Records running past the data: the stream was cut short, and the first missing byte
    // is where it fails.
    if (int64_t(records) > left()) invalid(end_);
    records_start_ = p_;
    // From here on nothing can be read past the declared size; bytes after it are left alone.
    records_end_ = p_ + records;
}

void decoder::decode_all() {
    // Taken before the first record is appended, since every path is resolved relative to it.
    base_ = buffer_of(target_->w2)->length();
    while (p_ < records_end_) {
        if (!compact_) {
            // Padding words between top-level records.
            if (left() >= 4 && p_[0] == 0 && p_[1] == 0 && p_[2] == 0 && p_[3] == 0) {
                p_ += 4;
                continue;
            }
        }
        // Each call consumes at least one byte or throws, so the loop ends.
        append_record(target_);
    }
}

void decoder::read_head(record_head& h) {
    if (!compact_) {
        uint32_t w;
        do {
            // Zero words are skipped before nested records as well as between top-level ones,
            // because every fixed record comes through here.
            w = read_word();
        } while (w == 0);
        h.header = w;
        h.new_line = (w & FIXED_NEW_LINE) != 0;
        uint32_t id = w & FIXED_TYPE_MASK;
        if (id == FIXED_COPY) {
            // Only new_line is set besides this. The path comes next and is read by the caller.
            h.copy = true;
            return;
        }
        if (id == 0 || id >= TYPE_TOTAL_COUNT) invalid(p_ - 4);
        h.type = static_cast<type_id>(id);
        // op!'s header carries its source type in bits 16-23, over the reference bit.
        h.reference = (w & FIXED_REFERENCE) != 0 && h.type != TYPE_OP;
        if (is_any_word(h.type)) {
            // One bit with two meanings: in boot mode the word's value follows as a record,
            // otherwise the word is bound to the global context.
            if (boot_) h.binding = (w & FIXED_WORD_BINDING) != 0;
            else h.global = (w & FIXED_WORD_BINDING) != 0;
        }
        return;
    }
    // Prefixes are gathered, in any order, until a lead byte ends the loop with a return.
    for (;;) {
        const uint8_t* at = p_;
        uint8_t b = read_byte();
        if (b < LEAD_SHORT_INTEGER) {
            // A type byte, the lead of most records: tested first.
            uint32_t id = b & TYPE_BYTE_ID_MASK;
            h.flag = (b & TYPE_BYTE_FLAG) != 0;
            // One id value in the type byte is an escape: the real type id then follows as a
            // varint. The flag bit has already been taken from the byte itself.
            if (id == TYPE_BYTE_LONG_ID) id = read_varint();
            if (id == 0 || id >= TYPE_TOTAL_COUNT) invalid(at);
            h.type = static_cast<type_id>(id);
            if (h.binding && !is_any_word(h.type) && h.type != TYPE_ISSUE) invalid(at);
            return;
        }
        if (b == PREFIX_NEW_LINE) { h.new_line = true; continue; }
        if (b == PREFIX_REFERENCE) { h.reference = true; continue; }
        if (b == PREFIX_BINDING) {
            // Setting words while loading is reserved for the boot image; ordinary data with this
            // prefix is refused.
            if (!boot_) invalid(at);
            h.binding = true;
            continue;
        }
        // Short integers, logic values and copies accept the new-line prefix only, since a
        // reference or a binding has no meaning for them.
        bool prefixed = h.reference || h.binding;
        if (b >= LEAD_SHORT_INTEGER && b < PREFIX_NEW_LINE) {
            if (prefixed) invalid(at);
            h.type = TYPE_INTEGER;
            // The value is in the lead byte: LEAD_SHORT_INTEGER + 5 is the integer 5, with nothing
            // more to read.
            h.short_value = b - LEAD_SHORT_INTEGER;
            return;
        }
        if (b == LEAD_TRUE || b == LEAD_FALSE) {
            if (prefixed) invalid(at);
            h.type = TYPE_LOGIC;
            h.short_value = b == LEAD_TRUE;
            return;
        }
        if (b == LEAD_COPY) {
            if (prefixed) invalid(at);
            h.copy = true;
            return;
        }
        invalid(at);  // the lead bytes left (0xC5-0xFE) name nothing
    }
}

// Adds an unset cell first and decodes into it. The position is taken before and returned because
// the tail is no guide afterwards: in boot mode a native adds a second cell behind itself.
int64_t decoder::append_record(cell* series) {
    int64_t position = buffer_of(series->w2)->length();
    block::alloc_tail_cell(series);
    decode_at(series, position);
    return position;
}

void decoder::decode_records_into(cell* series, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) append_record(series);
}

// Walks a reference path from the root (the target block, counting from where this load
// began) and answers a copy of the cell it reaches.
cell decoder::walk_path() {
    const uint8_t* at = p_;
    uint32_t count = read_field();
    // A path has at least the index into the root, and each step takes at least one byte, so a
    // count above the bytes left cannot be right.
    if (count < 1 || count > uint32_t(PATH_MAX_LENGTH) || int64_t(count) > left()) invalid(at);
    at = p_;
    uint32_t first = read_field();
    series_buffer* root = buffer_of(target_->w2);
    // The first step picks one of this load's top-level values; with base_ at 10, step 0 is cell
    // 10 of the target.
    if (int64_t(first) >= root->length() - base_) invalid(at);
    cell current = root->head_cell()[base_ + first];
    for (uint32_t i = 1; i < count; ++i) {
        at = p_;
        uint32_t e = read_field();
        type_id t = current.type();
        // These types hold their cells in w2: the elements of a block, the keys and values of a
        // map, the spec of a native or action. A step counts from the head of the series, whatever
        // index the value itself carries.
        if (is_block_type(t) || t == TYPE_MAP || t == TYPE_NATIVE || t == TYPE_ACTION) {
            series_buffer* b = buffer_of(current.w2);
            if (int64_t(e) >= b->length()) invalid(at);
            current = b->head_cell()[e];
            continue;
        }
        node_ref context = 0;
        int64_t index = e;
        if (t == TYPE_OBJECT) context = current.w1;
        else if (t == TYPE_ERROR) { context = current.w1; index += 3; }
        else if (is_any_word(t)) context = current.w1;
        if (context) {
            // A context on the stack keeps no values of its own. The step then goes to the
            // function that owns it, found through the context's self cell, and is handled below
            // as a step into that function.
            if (context::values_on_stack(context)) {
                current = *context::self_cell(context);
                if (!current.is(TYPE_FUNCTION)) invalid(at);
                t = TYPE_FUNCTION;
            } else {
                const cell* value = context::value_at(context, static_cast<int32_t>(index));
                if (!value) invalid(at);
                current = *value;
                continue;
            }
        }
        if (t == TYPE_FUNCTION || (t == TYPE_OP && op::source_type(&current) == TYPE_FUNCTION)) {
            // Step 0 of a function, or of an op made from one, is its spec. Step 1 is the body,
            // which can be reached through the function only.
            if (e == 0) current = cell{TYPE_BLOCK, 0, current.w2, 0};
            else if (e == 1 && t == TYPE_FUNCTION) {
                const cell* body = function::extras_cell(&current, function::EXTRAS_BODY);
                if (!body || !body->is(TYPE_BLOCK)) invalid(at);
                current = *body;
            } else invalid(at);
            continue;
        }
        // Strings, scalars and unbound words have nothing inside, so a path that tries to go on
        // from them is invalid.
        invalid(at);
    }
    // The new-line mark belongs to the place where a value stands, so the copy must not bring
    // along that of its source.
    current.header &= ~FLAG_NEW_LINE;
    return current;
}

// The context that a reference to an object, function, op or word names.
void decoder::place_referenced_owner(const record_head& h, cell* series, int64_t position, type_id type,
                                     const uint8_t* at) {
    // The path may end at the value itself or at a word bound to its context. Both lead to the
    // context, and its self cell gives the value to place, so the new cell shares the context with
    // the first one.
    cell target = walk_path();
    node_ref context = context_of_target(target, at);
    cell self = *context::self_cell(context);
    // Without this test an object! record whose path reaches a function would put a function in
    // the object's place.
    if (!self.is(type)) invalid(at);
    place(series, position, self, h.new_line);
}

node_ref decoder::context_of_target(const cell& target, const uint8_t* at) {
    type_id t = target.type();
    if (t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_FUNCTION) return target.w1;
    if (t == TYPE_OP && op::source_type(&target) == TYPE_FUNCTION) return target.w1;
    // A word in the global context, or without a context, has no owner that a record could refer
    // to, so it falls through to the error.
    if (is_any_word(t) && target.w1 && target.w1 != context::global) return target.w1;
    invalid(at);
}

void decoder::decode_at(cell* series, int64_t position) {
    // Nested records recurse through this method, so the input decides how deep the native stack
    // goes. Checking here turns too much nesting into a language error instead of a crash.
    if (platform::native_stack_low()) raise::throw_error(err::internal_stack_overflow);
    const uint8_t* at = p_;
    record_head h;
    read_head(h);
    if (h.copy) {
        // A copy is a plain copy of the cell: a series or object reached by the path is shared,
        // not duplicated.
        place(series, position, walk_path(), h.new_line);
        return;
    }
    type_id t = h.type;
    // Tested before the reference check, so that a reference record of such a type still gets the
    // error that names the type.
    if (is_unserializable(t)) {
        cell datatype = datatype::value_of(t);
        raise::throw_error(err::access_no_codec, &datatype);
    }
    // Only types with a shared series or context behind them can be references. Stopping the
    // others here means the scalar, native and op methods need not look at the reference bit.
    if (h.reference && !(is_block_type(t) || string::is_any_string(t) || t == TYPE_BINARY || t == TYPE_VECTOR ||
                         t == TYPE_BITSET || t == TYPE_MAP || t == TYPE_IMAGE || t == TYPE_OBJECT ||
                         t == TYPE_FUNCTION || t == TYPE_ERROR || is_any_word(t))) {
        invalid(at);
    }
    switch (t) {
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        case TYPE_ISSUE:
            return decode_word(h, series, position);
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG:
        case TYPE_EMAIL: case TYPE_REF: case TYPE_BINARY: case TYPE_VECTOR:
            return decode_series(h, series, position);
        case TYPE_MAP: return decode_map(h, series, position);
        case TYPE_BITSET: return decode_bitset(h, series, position);
        case TYPE_IMAGE: return decode_image(h, series, position);
        case TYPE_CONTEXT: return decode_context(h, series, position);
        case TYPE_OBJECT: return decode_object(h, series, position, nullptr);
        case TYPE_FUNCTION: return decode_function(h, series, position, nullptr);
        case TYPE_NATIVE: case TYPE_ACTION: return decode_native(h, series, position);
        case TYPE_OP: return decode_op(h, series, position);
        case TYPE_ERROR: return decode_error(h, series, position);
        // Valid type ids, but no value of these types may stand in a block.
        case TYPE_SYMBOL: case TYPE_SERIES: invalid(at);
        default: return decode_scalar(h, series, position);
    }
}

void decoder::decode_scalar(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    type_id t = h.type;
    // Starts with zero in every field, so fields that a type does not read are defined.
    cell v{t, 0, 0, 0};
    switch (t) {
        case TYPE_UNSET: case TYPE_NONE: break;
        case TYPE_LOGIC:
            // Compact logic values come only from their two lead bytes. A type byte with the
            // logic! id leaves short_value at -1 and is refused, reported at that byte.
            if (compact_ && h.short_value < 0) invalid(at - 1);
            v.w1 = compact_ ? uint32_t(h.short_value) : (read_word() != 0);
            break;
        case TYPE_DATATYPE: {
            uint32_t id = read_field();
            if (id == 0 || id >= TYPE_TOTAL_COUNT) invalid(at);
            v.w1 = id;
            break;
        }
        case TYPE_CHAR: {
            uint32_t c = read_field();
            if (c > 0x10FFFF) invalid(at);
            v.w2 = c;
            break;
        }
        case TYPE_INTEGER:
            v.w2 = h.short_value >= 0 ? uint32_t(h.short_value) : static_cast<uint32_t>(read_signed());
            break;
        case TYPE_FLOAT: case TYPE_TIME: case TYPE_PERCENT:
            if (compact_) {
                if (h.flag) {
                    // A flagged number is a whole one stored as a signed integer, and a percentage
                    // is stored in percent: 50 becomes 0.5.
                    double d = t == TYPE_PERCENT ? double(read_signed()) / 100.0 : double(read_signed());
                    float_::store(&v, d);
                } else {
                    v.w2 = read_word();
                    v.w3 = read_word();
                }
            } else {
                // The two halves come in the opposite order here: w3 first in the fixed variant,
                // w2 first in the compact one. The same holds for the time of a date.
                v.w3 = read_word();
                v.w2 = read_word();
            }
            break;
        case TYPE_PAIR:
            v.w2 = static_cast<uint32_t>(read_signed());
            v.w3 = static_cast<uint32_t>(read_signed());
            break;
        case TYPE_POINT2D: case TYPE_POINT3D:
            v.w1 = read_word();
            v.w2 = read_word();
            if (t == TYPE_POINT3D) v.w3 = read_word();
            break;
        case TYPE_DATE: {
            uint32_t date = read_word();
            bool timed = (date & 0x10000) != 0;
            // Bit 16 says that a time is present, bits 12 to 15 hold the month, 7 to 11 the day
            // and 2 to 5 the zone hours. 0x3780 is month 3, day 15, with no time.
            uint32_t month = (date >> 12) & 0xF, day = (date >> 7) & 0x1F, zone_hours = (date >> 2) & 0xF;
            // The flag in the type byte repeats the date's own time bit, and the two must agree.
            if (compact_ && h.flag != timed) invalid(at);
            if (month < 1 || month > 12 || day < 1 || zone_hours > 15) invalid(at);
            v.w1 = date;
            if (compact_) {
                if (timed) {
                    v.w2 = read_word();
                    v.w3 = read_word();
                }
            } else {
                v.w3 = read_word();
                v.w2 = read_word();
                // The fixed variant carries the time words even for a date without a time; they
                // must then be zero.
                if (!timed && (v.w2 || v.w3)) invalid(at);
            }
            break;
        }
        case TYPE_TYPESET: case TYPE_TUPLE: case TYPE_MONEY: {
            // The three types share this: up to 12 bytes are gathered in a zeroed buffer, checked
            // by type, and a typeset or money value is then copied as it is into w1 to w3.
            uint8_t payload[12] = {};
            // The length of a compact tuple that carries no flag; other lengths are written out.
            int length = 3;
            if (!compact_) {
                for (int i = 0; i < 3; ++i) {
                    uint32_t w = read_word();
                    std::memcpy(payload + 4 * i, &w, 4);
                }
                if (t == TYPE_TUPLE) length = int((h.header >> FIXED_SMALL_SHIFT) & FIXED_TUPLE_MASK);
            } else if (t == TYPE_TYPESET) {
                uint8_t n = read_byte();
                if (n > 12) invalid(at);
                // A compact typeset may leave off its last bytes, which stay zero in the buffer.
                std::memcpy(payload, take(n), n);
            } else if (t == TYPE_TUPLE) {
                if (h.flag) length = read_byte();
                if (length < 1 || length > 12) invalid(at);
                std::memcpy(payload, take(length), size_t(length));
            } else {
                std::memcpy(payload, take(12), 12);
            }
            if (t == TYPE_TUPLE) {
                if (length < 1 || length > 12) invalid(at);
                // The fixed variant carries all 12 bytes, so those beyond the tuple's length have
                // to be zero: a tuple of 3 may have data in bytes 0 to 2 only.
                for (int i = length; i < 12; ++i) {
                    if (payload[i]) invalid(at);
                }
                tuple::make_at(&v, length, payload);
                break;
            }
            if (t == TYPE_MONEY) {
                if (payload[0] > money::CURRENCY_COUNT) invalid(at);
                // After the currency byte come 22 decimal digits, two to a byte. Each half must be
                // 0 to 9, so 0x19 passes and 0x1A is refused.
                for (int i = 1; i < 12; ++i) {
                    if ((payload[i] >> 4) > 9 || (payload[i] & 0xF) > 9) invalid(at);
                }
                bool negative = compact_ ? h.flag : (h.header & FIXED_MONEY_SIGN) != 0;
                // The sign is kept in the cell's header, not among the digits.
                if (negative) v.header |= money::SIGN_BIT;
            }
            std::memcpy(&v.w1, payload, 4);
            std::memcpy(&v.w2, payload + 4, 4);
            std::memcpy(&v.w3, payload + 8, 4);
            break;
        }
        default: invalid(at);
    }
    place(series, position, v, h.new_line);
}

void decoder::decode_word(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    type_id t = h.type;
    uint32_t symbol_index = read_field();
    int32_t symbol = symbol_id(symbol_index, at);
    if (t == TYPE_ISSUE) {
        // An issue carries no binding in the stream: it gets the global context with an unresolved
        // index, and nothing after its symbol is read.
        place(series, position, cell{TYPE_ISSUE, context::global, static_cast<uint32_t>(symbol), word::INDEX_UNRESOLVED},
              h.new_line);
        return;
    }
    // The compact flag marks a word that is not global, so it is inverted here, while the fixed
    // bit states the global binding directly.
    bool global = compact_ ? !h.flag : h.global;
    int32_t key_index = -1;
    node_ref context = 0;
    if (boot_) {
        // Boot mode: a context position among the root's literals and a key index (fixed:
        // position -1 names the global context).
        int64_t context_position = -1;
        // The fixed variant has the two numbers for every word, the compact one only for flagged
        // words.
        if (compact_ ? h.flag : true) {
            context_position = compact_ ? int64_t(read_varint()) : int64_t(static_cast<int32_t>(read_word()));
            key_index = read_signed();
        }
        if (context_position >= 0) {
            // The context is named by the position of its holder among this load's values, so the
            // holder must have been decoded before the words that use it.
            series_buffer* root = buffer_of(target_->w2);
            if (base_ + context_position >= root->length()) invalid(at);
            const cell& holder = root->head_cell()[base_ + context_position];
            if (!holder.is(TYPE_OBJECT) && !holder.is(TYPE_CONTEXT)) invalid(at);
            context = holder.w1;
        }
        global = context == 0;
    } else if (!global) {
        key_index = read_signed();
    } else if (!compact_) {
        read_word();  // the key index of a global word: found again by name
    }
    if (global) {
        int32_t index = global_index(symbol_index, symbol);
        place(series, position, cell{t, context::global, static_cast<uint32_t>(symbol), static_cast<uint32_t>(index)},
              h.new_line);
    } else if (boot_) {
        // An index of -1 asks for the key to be found by name in the given context.
        if (key_index == -1) key_index = context::find_symbol(context, symbol, true);
        if (key_index < -1 || key_index >= context::key_count(context)) invalid(at);
        place(series, position, cell{t, context, static_cast<uint32_t>(symbol), static_cast<uint32_t>(key_index)},
              h.new_line);
    } else {
        // Not placed yet, since its context is still unknown: either a path leads to it, or the
        // owner's whole record follows inside this one.
        cell word{t, 0, static_cast<uint32_t>(symbol), static_cast<uint32_t>(key_index)};
        if (h.new_line) word.header |= FLAG_NEW_LINE;
        if (h.reference) {
            const uint8_t* path_at = p_;
            cell owner = walk_path();
            word.w1 = context_of_target(owner, path_at);
            // The index can be checked only now that the context is known, against the number of
            // keys it really has.
            if (key_index < -1 || key_index >= context::key_count(word.w1)) invalid(at);
            *slot(series, position) = word;
        } else {
            // The owner's record: only its context survives, through the word, which stands in
            // its place while the owner's children are decoded.
            const uint8_t* owner_at = p_;
            // The first word met from an object or function carries the record of that owner. It
            // must be the full record: a copy, a reference or a binding cannot be the owner.
            record_head owner;
            read_head(owner);
            if (owner.copy || owner.reference || owner.binding) invalid(owner_at);
            if (owner.type == TYPE_OBJECT) decode_object(owner, series, position, &word);
            else if (owner.type == TYPE_FUNCTION) decode_function(owner, series, position, &word);
            else invalid(owner_at);
            // decode_object and decode_function put the word in its place with its context filled
            // in, so the context is read back from there.
            node_ref bound = slot(series, position)->w1;
            if (key_index < -1 || key_index >= context::key_count(bound)) invalid(at);
        }
    }
    if (h.binding) {
        // Boot mode: the next record is the word's value; both leave the block again.
        cell* word = stack::push_copy(slot(series, position));
        word->header &= ~FLAG_NEW_LINE;
        int64_t value_position = append_record(series);
        cell* value = stack::push_copy(slot(series, value_position));
        value->header &= ~FLAG_NEW_LINE;
        // Works on stack copies, because appending the value may have moved the block's cells.
        // Cutting the block at the word's position afterwards removes both, so such a pair adds
        // nothing to the result.
        word::set_value(word, value);
        block::truncate(series, position);
        stack::drop_slots(2);
    }
}

void decoder::decode_series(const record_head& h, cell* series, int64_t position) {
    type_id t = h.type;
    uint32_t head = 0;
    // The index is written out only when flagged in the compact variant; without it the value
    // stands at its head.
    if (!compact_ || h.flag) {
        const uint8_t* at = p_;
        head = read_field();
        // An index is later used as a signed 32-bit number, so larger values are refused.
        if (head > uint32_t(INT32_MAX)) invalid(at);
    }
    // The record has its own index but shares the series, so the index is read before the path.
    if (h.reference) return decode_series_reference(h, series, position, head);
    if (!is_block_type(t)) return decode_units(h, series, position, head);
    // The smallest record is one byte, or one word in the fixed variant, so this bounds the count
    // before cells are allocated for it.
    uint32_t count = read_count(compact_ ? 1 : 4);
    // The stack slot keeps the new series reachable while the children allocate. Room for at least
    // one cell is asked for even when the block is empty.
    cell* made = stack::push_slot();
    *made = cell{TYPE_BLOCK, head, memory::alloc_cells(std::max<uint32_t>(count, 1)), 0};
    if (t == TYPE_HASH) {
        // The table is made empty here; the values are entered only after all children are
        // decoded, since until then the cells hold unset values.
        made->w3 = hashtable::make(std::max<int64_t>(count, 1), made, hashtable::KIND_HASH, 0);
        made->header = TYPE_HASH;
    } else {
        made->header = t;
    }
    // The placed cell and the one in the slot name the same series, so children added through the
    // slot also appear in the placed value.
    place(series, position, *made, h.new_line);
    decode_records_into(made, count);
    if (t == TYPE_HASH) hash_index::index_values(made->w3, 0, 1);
    stack::drop_slots(1);
}

void decoder::decode_series_reference(const record_head& h, cell* series, int64_t position, uint32_t head) {
    type_id t = h.type;
    const uint8_t* at = p_;
    cell target = walk_path();
    type_id tt = target.type();
    // The new cell takes its type and index from the record and the series from the target, so a
    // paren! can share the cells of a block!.
    cell v{t, head, target.w2, 0};
    bool fits;
    // A hash also needs its lookup table, so it can only share with another hash and takes over
    // the table along with the cells.
    if (t == TYPE_HASH) { fits = tt == TYPE_HASH; v.w3 = target.w3; }
    else if (is_block_type(t)) fits = (is_block_type(tt) && tt != TYPE_HASH) || tt == TYPE_HASH || is_callable(tt);
    else if (t == TYPE_MAP) { fits = tt == TYPE_MAP; v.w3 = target.w3; v.w1 = 0; }
    else if (string::is_any_string(t)) fits = string::is_any_string(tt);
    else if (t == TYPE_VECTOR) { fits = tt == TYPE_VECTOR; v.w3 = target.w3; }
    else if (t == TYPE_BITSET) { fits = tt == TYPE_BITSET; v.w1 = 0; }
    else if (t == TYPE_IMAGE) { fits = tt == TYPE_IMAGE && target.w2 != 0; v.w3 = target.w3; }
    else fits = tt == t;
    if (t == TYPE_BITSET) {
        bool complemented = compact_ ? h.flag : (h.header & FIXED_COMPLEMENT) != 0;
        // The complement mark sits on the shared buffer, not in the cell. A record that disagrees
        // with it cannot be honoured without changing the first bitset, so it is refused.
        if (fits && complemented != ((buffer_of(target.w2)->flags & memory::FLAG_COMPLEMENT) != 0)) fits = false;
    }
    // A callable target stands for its spec block, and only a plain block! may share that.
    if (!fits || (is_callable(tt) && t != TYPE_BLOCK)) invalid(at);
    if (is_callable(tt)) v.w2 = target.w2;
    place(series, position, v, h.new_line);
}

void decoder::decode_units(const record_head& h, cell* series, int64_t position, uint32_t head) {
    type_id t = h.type;
    const uint8_t* at = p_;
    uint32_t width = 1, count = 0, element = 0;
    if (compact_) {
        if (t == TYPE_BINARY) {
            count = read_varint();
        } else if (t == TYPE_VECTOR) {
            uint8_t e = read_byte();
            // One byte packs both: the unit width code in the low two bits and the element type id
            // above them.
            width = unit_width(e & 3);
            element = e >> 2;
            count = read_varint();
        } else {
            uint32_t length = read_varint();
            // The wide code is left to vectors; characters never need units of that size.
            if ((length & 3) == UNIT_CODE_WIDE) invalid(at);
            width = unit_width(length & 3);
            // The width code takes the low two bits of the length: 13 is code 1 with a count of 3.
            count = length >> 2;
        }
    } else {
        width = (h.header >> FIXED_SMALL_SHIFT) & FIXED_UNIT_MASK;
        count = read_word();
        if (t == TYPE_VECTOR) element = read_word();
    }
    bool width_ok;
    if (t == TYPE_BINARY) width_ok = width == 1;
    else if (t == TYPE_VECTOR) {
        width_ok = element == TYPE_CHAR || element == TYPE_INTEGER ? (width == 1 || width == 2 || width == 4)
                   : element == TYPE_FLOAT                        ? (width == 4 || width == 8)
                   : element == TYPE_PERCENT                      ? width == 8
                                                                  : false;
    } else width_ok = width == 1 || width == 2 || width == 4;
    if (!width_ok) invalid(at);
    // Computed in 64 bits, so a large count times the width cannot wrap before it is compared with
    // the bytes left.
    int64_t bytes = int64_t(count) * width;
    const uint8_t* data_at = p_;
    if (bytes > left()) invalid(at);
    // Fixed data is filled up to a whole word, 5 bytes taking 8. The padding has to be there too,
    // and this is checked before anything is allocated.
    if (!compact_ && ((bytes + 3) & ~int64_t(3)) > left()) invalid(at);
    // Only units of four bytes can hold a number beyond the last code point; narrower ones cannot
    // reach it.
    if (string::is_any_string(t) && width == 4) {
        for (int64_t i = 0; i < count; ++i) {
            uint32_t c;
            // Copied out because the data may stand at an address not aligned for a 32-bit read.
            std::memcpy(&c, data_at + 4 * i, 4);
            if (c > 0x10FFFF) invalid(data_at + 4 * i);
        }
    }
    cell* made = stack::push_slot();
    node_ref node = memory::alloc_series(std::max<int64_t>(count, 1), width, 0);
    *made = cell{t, head, node, t == TYPE_VECTOR ? element : 0};
    series_buffer* b = buffer_of(node);
    if (bytes) std::memcpy(b->head, take(bytes), size_t(bytes));
    // The tail is set only after the bytes are in place and marks the real length, 0 for an empty
    // series although one unit was allocated.
    b->tail = b->head + bytes;
    if (!compact_) skip_padding(4);
    place(series, position, *made, h.new_line);
    stack::drop_slots(1);
}

void decoder::decode_bitset(const record_head& h, cell* series, int64_t position) {
    if (h.reference) return decode_series_reference(h, series, position, 0);
    // Counts bytes, not bits.
    uint32_t count = read_count(1);
    bool complemented = compact_ ? h.flag : (h.header & FIXED_COMPLEMENT) != 0;
    cell* made = stack::push_slot();
    *made = cell{TYPE_BITSET, 0, memory::alloc_series(std::max<uint32_t>(count, 1), 1, 0), 0};
    series_buffer* b = buffer_of(made->w2);
    if (count) std::memcpy(b->head, take(count), count);
    b->tail = b->head + count;
    // Set on the buffer, so every later reference to this bitset shows the same state.
    if (complemented) b->flags |= memory::FLAG_COMPLEMENT;
    if (!compact_) skip_padding(4);
    place(series, position, *made, h.new_line);
    stack::drop_slots(1);
}

void decoder::decode_map(const record_head& h, cell* series, int64_t position) {
    if (h.reference) return decode_series_reference(h, series, position, 0);
    const uint8_t* at = p_;
    uint32_t count = read_count(compact_ ? 1 : 4);
    // Keys and values are counted together, so 3 pairs are written as 6 and an odd number leaves a
    // key without a value.
    if (count % 2) invalid(at);
    cell* made = stack::push_slot();
    map::make_at(made, nullptr, std::max<int64_t>(count, 2));
    place(series, position, *made, h.new_line);
    // A block over the map's own cells, so the ordinary record loop can fill them while paths into
    // the placed map already find the finished ones.
    cell* data = stack::push_slot();
    *data = cell{TYPE_BLOCK, 0, made->w2, 0};
    decode_records_into(data, count);
    // A key that no map takes is a malformed record, not a failed access.
    const cell* decoded = memory::buffer_of(made->w2)->head_cell();
    // Even positions hold the keys; values may be of any type.
    for (uint32_t i = 0; i < count; i += 2) {
        if (!map::test_key_type(decoded[i].type())) invalid(at);
    }
    // The table is built from the decoded pairs: they are entered again in order, each key
    // made a key as put makes it (a later duplicate replaces the value of the first).
    cell* pairs = block::push_copy(data, false, false);
    hashtable::clear(made->w3);
    map::extend(made, pairs, true);
    stack::drop_slots(3);
}

void decoder::decode_image(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    uint32_t head = 0;
    if (!compact_ || h.flag) {
        head = read_field();
        if (head > uint32_t(INT32_MAX)) invalid(at);
    }
    // A reference has no size and no pixels, only its index and the path.
    if (h.reference) return decode_series_reference(h, series, position, head);
    uint32_t width, height;
    if (compact_) {
        width = read_varint();
        height = read_varint();
    } else {
        uint32_t size = read_word();
        // Width in the low half, height in the high half: 0x00200040 is 64 wide and 32 high.
        width = size & 0xFFFF;
        height = size >> 16;
    }
    const int64_t bytes = int64_t(width) * height * 4;
    if (width > 65535 || height > 65535 || bytes > left()) invalid(at);
    // The record's bytes never move: the data being decoded is no collected series.
    const uint8_t* pixels = take(bytes);
    cell* made = image::set_from_pixels(stack::push_slot(), width, height, pixels, 0);
    // The index is set after the image is made, since the maker is given only the size and the
    // pixels.
    made->w1 = head;
    place(series, position, *made, h.new_line);
    stack::drop_slots(1);
}

decoder::context_head decoder::read_context_head() {
    context_head c;
    const uint8_t* at = p_;
    uint32_t flags_word;
    if (compact_) {
        uint8_t type = read_byte();
        if ((type & TYPE_BYTE_ID_MASK) != TYPE_CONTEXT) invalid(at);
        uint8_t flags = read_byte();
        c.kind = flags & CONTEXT_KIND_MASK;
        c.on_stack = flags & CONTEXT_ON_STACK;
        c.self = flags & CONTEXT_SELF;
        // The values bit is ignored for a context on the stack, so no caller tries to decode
        // values into one.
        c.values = (flags & CONTEXT_VALUES) && !c.on_stack;
    } else {
        flags_word = read_word();
        if ((flags_word & FIXED_TYPE_MASK) != TYPE_CONTEXT) invalid(at);
        c.kind = (flags_word >> FIXED_CONTEXT_KIND_SHIFT) & 3;
        c.on_stack = flags_word & FIXED_CONTEXT_ON_STACK;
        c.self = flags_word & FIXED_CONTEXT_SELF;
        c.values = (flags_word & FIXED_CONTEXT_VALUES) && !c.on_stack;
    }
    // Only checks that the kind exists; callers then demand the kind they need.
    if (c.kind > context::KIND_OBJECT) invalid(at);
    uint32_t slots = read_count(compact_ ? 1 : 4);
    c.keys.reserve(slots);
    // The order of the keys is kept: words refer to them by index.
    for (uint32_t i = 0; i < slots; ++i) c.keys.push_back(read_symbol());
    return c;
}

// A new context with the keys, held in a new argument-stack slot (the caller drops it).
node_ref decoder::make_context(const context_head& c, const uint8_t* at) {
    // The context goes into a stack slot at once, because adding the keys can allocate.
    node_ref made = context::make(static_cast<int32_t>(c.keys.size()), c.on_stack, c.self, 0,
                                  static_cast<context::kind>(c.kind));
    cell* held = stack::push_slot();
    *held = cell{TYPE_BLOCK, 0, made, 0};
    for (int32_t symbol : c.keys) {
        int32_t before = context::key_count(held->w2);
        context::add_word(held->w2, symbol);
        // The number of keys must grow by exactly one each time. A repeated key would add none,
        // and the index of every key after it would be one too high.
        if (context::key_count(held->w2) != before + 1) invalid(at);  // a key given twice
    }
    // Read from the slot. Callers restore the stack top they saved before the call, which also
    // drops this slot.
    return held->w2;
}

// The values of an object context, decoded in place.
void decoder::decode_values(node_ref context, int32_t count) {
    // A block over the context's value cells, so that fields decode like elements of a block. The
    // cells exist already, hence decode_at and not append_record.
    cell* values = stack::push_slot();
    *values = cell{TYPE_BLOCK, 0, context::context_cell(context)->w2, 0};
    for (int32_t i = 0; i < count; ++i) decode_at(values, i);
    stack::drop_slots(1);
}

// object!: `word` is the word whose owner this record is (it stands at the place), or null
// when the object itself goes there.
void decoder::decode_object(const record_head& h, cell* series, int64_t position, const cell* word) {
    const uint8_t* at = p_;
    if (h.reference) return place_referenced_owner(h, series, position, TYPE_OBJECT, at);
    // Present in every object record but used in boot mode only; other loads pass -1.
    int32_t class_id = read_signed();
    bool change = compact_ ? h.flag : (h.header & FIXED_CHANGE_NODE) != 0;
    if (change) {
        // Two numbers about the change handlers, read to move past them: refresh_handlers finds
        // the handlers from the finished object.
        read_signed();
        read_signed();
    }
    if (compact_) {
        // Two counts that are read and dropped. An item size of 0 lets any number through, as
        // nothing is allocated by it.
        read_count(0);
        read_count(0);
    }
    const uint8_t* context_at = p_;
    context_head c = read_context_head();
    // An object needs its own value storage and a self reference, so any other shape of context is
    // refused before it is built.
    if (c.kind != context::KIND_OBJECT || c.on_stack || !c.self) invalid(context_at);
    // Several slots are pushed below, here and in make_context; restoring this top drops them
    // together.
    cell* saved_top = stack::state.args_top;
    node_ref context = make_context(c, context_at);
    cell* object = object::push_from_context(context, boot_ ? class_id : -1);
    if (word) {
        cell bound = *word;
        // For a word, only the context of the object stays: the word takes the object's place in
        // the series.
        bound.w1 = object->w1;
        *slot(series, position) = bound;
    } else {
        place(series, position, *object, h.new_line);
    }
    // Runs after the placement above, so a field may refer back to its own object.
    if (c.values) decode_values(object->w1, static_cast<int32_t>(c.keys.size()));
    if (change) {
        object::refresh_handlers(object);
        // Placed again so that the cell in the series matches the object after its handlers were
        // set.
        if (!word) place(series, position, *object, h.new_line);
    }
    stack::state.args_top = saved_top;
}

// The spec or body block of a function record, decoded into the function's own block, or
// (reference form) taken over from the series the path reaches.
void decoder::read_owned_block(cell* function_slot, cell* block, bool body) {
    const uint8_t* at = p_;
    bool reference = false;
    if (compact_) {
        // The block's lead is read here and not by read_head, as only a block is allowed. A
        // new-line prefix is accepted and has no effect.
        uint8_t b = read_byte();
        while (b == PREFIX_NEW_LINE || b == PREFIX_REFERENCE) {
            reference |= b == PREFIX_REFERENCE;
            b = read_byte();
        }
        if ((b & TYPE_BYTE_ID_MASK) != TYPE_BLOCK) invalid(at);
        // An index is read and dropped: a spec or body is used from its head. The fixed variant
        // has it in every record.
        if (b & TYPE_BYTE_FLAG) read_varint();
    } else {
        uint32_t w = read_word();
        if ((w & FIXED_TYPE_MASK) != TYPE_BLOCK) invalid(at);
        reference = (w & FIXED_REFERENCE) != 0;
        read_word();
    }
    if (reference) {
        cell target = walk_path();
        // A hash is refused although it holds cells, since a spec or body must be a plain block
        // series.
        if (!is_block_type(target.type()) || target.is(TYPE_HASH)) invalid(at);
        // The function shares the series it refers to, and the block allocated for it goes unused.
        block->w2 = target.w2;
    } else {
        decode_records_into(block, read_count(compact_ ? 1 : 4));
    }
    // Written back for both forms, because a reference has replaced the series that the function
    // was first built with.
    if (body) *function::extras_cell(function_slot, function::EXTRAS_BODY) = cell{TYPE_BLOCK, 0, block->w2, 0};
    else function_slot->w2 = block->w2;
}

void decoder::decode_function(const record_head& h, cell* series, int64_t position, const cell* word) {
    const uint8_t* at = p_;
    if (h.reference) return place_referenced_owner(h, series, position, TYPE_FUNCTION, at);
    // These two sizes only set the room reserved for the blocks. The number of records to read
    // stands in each block's own record.
    uint32_t spec_size = read_count(compact_ ? 1 : 4);
    uint32_t body_size = read_count(compact_ ? 1 : 4);
    const uint8_t* context_at = p_;
    context_head c = read_context_head();
    // A function's context lives on the stack, has the function kind and holds no self; the
    // evaluator's calls depend on that shape.
    if (c.kind != context::KIND_FUNCTION || !c.on_stack || c.self) invalid(context_at);
    cell* saved_top = stack::state.args_top;
    node_ref context = make_context(c, context_at);
    cell* function = stack::push_slot();
    cell* spec = stack::push_slot();
    *spec = cell{TYPE_BLOCK, 0, memory::alloc_cells(std::max<uint32_t>(spec_size, 1)), 0};
    cell* body = stack::push_slot();
    *body = cell{TYPE_BLOCK, 0, memory::alloc_cells(std::max<uint32_t>(body_size, 1)), 0};
    node_ref extras = memory::alloc_unset_cells(function::EXTRAS_COUNT);
    context = (saved_top)->w2;  // the held context, read again after the allocations
    *function = cell{TYPE_FUNCTION, context, spec->w2, extras};
    series_buffer* x = buffer_of(extras);
    // Every extras cell is filled with unset first, so the series has its full length and the body
    // cell can be assigned.
    for (int i = 0; i < function::EXTRAS_COUNT; ++i) cell::init_unset(memory::alloc_tail_cell(x));
    *function::extras_cell(function, function::EXTRAS_BODY) = *body;
    *context::self_cell(function->w1) = *function;
    // The function, or the word bound to it, is placed before its spec and body are decoded, so
    // words in the body can name this context by a path.
    if (word) {
        cell bound = *word;
        bound.w1 = function->w1;
        *slot(series, position) = bound;
    } else {
        place(series, position, *function, h.new_line);
    }
    read_owned_block(function, spec, false);
    read_owned_block(function, body, true);
    // The keys must be exactly what the spec makes: the evaluator lays out a call's
    // arguments by the spec and reads them by the keys.
    cell* spec_cell = stack::push_copy(spec);
    spec_cell->w2 = function->w2;
    uint32_t flags = function::check_spec(spec_cell);
    // Builds a second context from the spec just to compare. With the spec [a b], the stored keys
    // must be a and b in that order; one more, one fewer or another order is refused.
    node_ref fresh = context::make_from_words(spec_cell, true, false, context::KIND_FUNCTION);
    int32_t keys = context::key_count(function->w1);
    if (context::key_count(fresh) != keys) invalid(context_at);
    for (int32_t i = 0; i < keys; ++i) {
        if (context::word_at(fresh, i)->w2 != context::word_at(function->w1, i)->w2) invalid(context_at);
    }
    // The attributes come from the checked spec, not from the record. The self cell, and the
    // placed value when there is one, are then written again to match.
    function->header = TYPE_FUNCTION | (flags & function::ATTRIBUTE_MASK);
    *context::self_cell(function->w1) = *function;
    if (!word) place(series, position, *function, h.new_line);
    stack::state.args_top = saved_top;
}

void decoder::decode_native(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    int32_t index = static_cast<int32_t>(read_field());
    // The table of natives is asked through a hook. When none is installed no native exists, and
    // every native! record is refused.
    bool exists = h.type == TYPE_NATIVE ? upcalls::native_exists && upcalls::native_exists(index)
                                        : index >= 1 && index <= ACTION_COUNT;
    if (!exists) invalid(at);
    cell* saved_top = stack::state.args_top;
    // The spec is decoded into a block of its own (a path into the native finds nothing
    // until the native is complete).
    cell* holder = stack::push_slot();
    *holder = cell{TYPE_BLOCK, 0, memory::alloc_cells(1), 0};
    const uint8_t* spec_at = p_;
    // The spec is an ordinary record, so it may also be a copy or a reference to an earlier block.
    append_record(holder);
    cell* spec = stack::push_copy(slot(holder, 0));
    if (!spec->is(TYPE_BLOCK)) invalid(spec_at);
    // Clears the new-line mark and the index, so the spec is used from its head.
    spec->header = TYPE_BLOCK;
    spec->w1 = 0;
    cell* made = stack::push_slot();
    node_ref extras = memory::alloc_unset_cells(2);
    *made = cell{h.type, static_cast<uint32_t>(index - 1), spec->w2, extras};
    // The argument context is built from the spec here, as the stream has none for natives. It
    // goes into the first of the two extras cells and the second is none.
    node_ref arguments = context::make_from_words(spec, true, false, context::KIND_FUNCTION);
    series_buffer* x = buffer_of(made->w3);
    *memory::alloc_tail_cell(x) = *context::context_cell(arguments);
    *memory::alloc_tail_cell(x) = cell{TYPE_NONE, 0, 0, 0};
    place(series, position, *made, h.new_line);
    if (boot_) {
        // The spec stays as a literal of its own, right after the native.
        cell* kept = block::alloc_tail_cell(series);
        *kept = *spec;
    }
    stack::state.args_top = saved_top;
}

void decoder::decode_op(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    // The source value is decoded into the op's own place, which the finished op then takes over.
    decode_at(series, position);
    cell* source = stack::push_copy(slot(series, position));
    type_id st = source->type();
    if (st != TYPE_NATIVE && st != TYPE_ACTION && st != TYPE_FUNCTION) invalid(at);
    // The fixed header names the source type as well, and it has to match the value found.
    if (!compact_ && ((h.header >> FIXED_SOURCE_SHIFT) & 0xFF) != st) invalid(at);
    cell spec{TYPE_BLOCK, 0, source->w2, 0};
    // The spec, in w2 for all three source types, must have the arity of an operator.
    if (!op::check_arity(&spec)) invalid(at);
    source->header &= ~FLAG_NEW_LINE;
    const cell made = *op::push_of(source);
    place(series, position, made, h.new_line);
    stack::drop_slots(2);
}

void decoder::decode_error(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    if (h.reference) return place_referenced_owner(h, series, position, TYPE_ERROR, at);
    uint32_t code = read_field();
    cell* saved_top = stack::state.args_top;
    cell* word = stack::push_slot();
    // Code 312 is category 3 with entry 12 in it. Both words are looked up in the catalogue, so an
    // unknown code is refused before an error is made; the slot only receives the words.
    int32_t category = static_cast<int32_t>(code / 100);
    if (code > uint32_t(INT32_MAX) || category >= error_catalogue_objects::category_count() ||
        !error_catalogue_objects::category_word(category, word) ||
        !error_catalogue_objects::id_word(category, static_cast<int32_t>(code % 100) + 2, word)) {
        invalid(at);
    }
    cell spec{TYPE_INTEGER, 0, code, 0};
    cell type = datatype::value_of(TYPE_ERROR);
    // The error is made from its code just as the language makes one, so the fields given by the
    // code are not in the stream.
    cell* made = actions::dispatch_make(&type, &spec, TYPE_ERROR);
    place(series, position, *made, h.new_line);
    cell* values = stack::push_slot();
    *values = cell{TYPE_BLOCK, 0, context::context_cell(made->w1)->w2, 0};
    // Only the fields from the first argument to the stack are records, decoded over the values
    // that make left there. The error is placed already, so they can refer to it.
    for (int f = error::FIELD_ARG1; f <= error::FIELD_STACK; ++f) decode_at(values, f);
    stack::state.args_top = saved_top;
}

// A bare context record: an object!-typed cell over a new object context.
void decoder::decode_context(const record_head& h, cell* series, int64_t position) {
    const uint8_t* at = p_;
    p_ -= compact_ ? 1 : 4;  // the type byte (or word) is the context record's own
    context_head c = read_context_head();
    // Ordinary data may hold only object contexts with values of their own. The boot image may
    // hold other kinds, which its words then find by position.
    if (!boot_ && (c.kind != context::KIND_OBJECT || c.on_stack)) invalid(at);
    cell* saved_top = stack::state.args_top;
    node_ref context = make_context(c, at);
    cell* object = object::push_from_context(context, -1);
    place(series, position, *object, h.new_line);
    if (c.values) decode_values(object->w1, static_cast<int32_t>(c.keys.size()));
    stack::state.args_top = saved_top;
}

}  // namespace

cell* decode(const uint8_t* data, int64_t size, cell* target, const cell* source) {
    bool boot = current_mode == mode::boot;
    // The copy in a stack slot keeps the target's series reachable during the load, whatever
    // happens to the caller's cell.
    cell* held_target = stack::push_copy(target);
    const cell* culprit = source ? source : target;
    // The magic and the flags byte lie inside the header, so a shorter input is refused before
    // they are read.
    if (size >= 0 && size < HEADER_SIZE) {
        raise::throw_error(err::script_invalid_data, culprit);
    }
    if (std::memcmp(data, MAGIC, sizeof MAGIC) != 0) {
        // Nothing can handle an error while the runtime itself is loading, so a bad boot image
        // prints a message and ends the process.
        if (boot) {
            std::fputs("Error: Not a Zorbin file!\n", stderr);
            platform::exit_process(1);
        }
        raise::throw_error(err::script_invalid_data, culprit);
    }
    uint8_t flags = data[7];
    const uint8_t* payload = data;
    int64_t payload_size = size;
    uint8_t* scratch = nullptr;
    // Releases the scratch buffer on every way out of the function, a throw from the decoder
    // included. It holds a reference to the pointer, so it sees the buffer assigned after this
    // point.
    struct scratch_release {
        uint8_t*& buffer;
        ~scratch_release() { lz::release_buffer(buffer); }
    } release{scratch};
    if (flags & FLAG_COMPRESSED) {
        int64_t out = 0;
        size_t blob = size >= 0 ? size_t(size - HEADER_SIZE) : SIZE_MAX / 2;
        scratch = lz::decompress(data + HEADER_SIZE, blob, &out);
        if (!scratch) {
            if (boot) {
                std::fputs("Error: Zorbin compressed data corrupted!\n", stderr);
                platform::exit_process(1);
            }
            raise::throw_error(err::script_invalid_data, culprit);
        }
        // The decompressed payload takes the header's place, so offsets stay the stream's.
        std::vector<uint8_t> whole(size_t(out) + HEADER_SIZE);
        std::memcpy(whole.data(), data, HEADER_SIZE);
        // The decoder points into this vector, which therefore has to live until decoding is over.
        std::memcpy(whole.data() + HEADER_SIZE, scratch, size_t(out));
        decoder d(whole.data(), int64_t(whole.size()), held_target, boot, 0);
        d.read_envelope((flags & FLAG_COMPACT) != 0, true);
        d.decode_all();
        stack::drop_slots(1);
        if (boot) literal_base = buffer_of(held_target->w2)->head_cell() + d.base();
        return literal_base;
    }
    decoder d(payload, payload_size, held_target, boot, 0);
    d.read_envelope((flags & FLAG_COMPACT) != 0, size >= 0);
    d.decode_all();
    // Only a boot load sets this; any other load answers the value it had before. It is a pointer
    // into the target's cells, so it holds only until that block is reallocated.
    if (boot) literal_base = buffer_of(held_target->w2)->head_cell() + d.base();
    stack::drop_slots(1);
    return literal_base;
}

void load_boot_data(const uint8_t* image, int64_t size, bool keep_base) {
    cell* saved_base = literal_base;
    mode saved_mode = current_mode;
    uint32_t saved_collector = gc::enabled;
    current_mode = mode::boot;
    // No collection runs while the boot image loads. The old setting is put back afterwards, not
    // simply switched on.
    gc::enabled = 0;
    // Errors do not leave this function: they end the process, so that path has nothing to
    // restore.
    try {
        decode(image, size, &block::root);
    } catch (const zor_throw&) {
        std::fputs("Error: Zorbin boot image is invalid!\n", stderr);
        platform::exit_process(1);
    }
    gc::enabled = saved_collector;
    current_mode = saved_mode;
    // For an image loaded on top of another: the base then goes on pointing at the literals of the
    // earlier one.
    if (keep_base) literal_base = saved_base;
}

}  // namespace zor::zorbin
