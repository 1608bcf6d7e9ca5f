// The hashtable: value hashing, the table record, probing, growth, records and the
// collector's hooks. See runtime/binding/hashtable.h for the layout and the rules callers keep.
#include "runtime/binding/hashtable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

#include "runtime/text/case-fold.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/hash-index.h"
#include "runtime/memory/heap.h"
#include "runtime/memory/memory.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/text/unicode.h"
#include "runtime/value/type-classes.h"

namespace zor::hashtable {

// Seeds the hashes of strings, binaries, symbol names and multi-word values; integers, words and
// record keys go through fmix32 without it. Buckets and a map's stored hashes are computed with
// the seed of the moment, so changing it while a table holds such keys leaves them in buckets that
// later lookups no longer walk to. Set it before the first table is filled.
uint32_t hash_seed = 0;

void set_seed(uint32_t seed) { hash_seed = seed; }

namespace {

// The string view type of the comparison and hashing routines: string! fields, with an
// optional character count in payload word 3. It is not a registered datatype.
constexpr uint32_t TYPE_STRING_VIEW = 56;
// Money's sign bit in the header.
constexpr uint32_t MONEY_SIGN = 0x4000;
// Keeps every array below the memory manager's 32-bit buffer limit (keys: 4 bytes a bucket).
constexpr int64_t MAX_BUCKETS = int64_t(1) << 28;

// --- MurmurHash3 x86 32-bit ---------------------------------------------------------------

constexpr uint32_t C1 = 0xCC9E2D51u;
constexpr uint32_t C2 = 0x1B873593u;

inline uint32_t mix_block(uint32_t h, uint32_t k) {
    k *= C1;
    k = std::rotl(k, 15);
    k *= C2;
    h ^= k;
    h = std::rotl(h, 13);
    return h * 5 + 0xE6546B64u;
}

inline uint32_t mix_tail(uint32_t h, uint32_t k) {
    k *= C1;
    k = std::rotl(k, 15);
    k *= C2;
    return h ^ k;
}

// Murmur over bytes that pass through a byte mapping first (identity, or ASCII folding).
template <typename Map> uint32_t murmur3_mapped(const uint8_t* p, int64_t length, uint32_t seed, Map map) {
    // Takes four-byte blocks put together low byte first, then gathers the 1 to 3 bytes left over
    // into a partial block. For 7 bytes there is one block and length & 3 is 3, so cases 3, 2 and
    // 1 fall through and collect p[2], p[1] and p[0], p having already moved past the block. The
    // length is mixed in last, which helps to tell apart inputs that differ just in trailing zero
    // bytes.
    uint32_t h = seed;
    int64_t blocks = length / 4;
    for (int64_t i = 0; i < blocks; ++i, p += 4) {
        uint32_t k = uint32_t(map(p[0])) | uint32_t(map(p[1])) << 8 | uint32_t(map(p[2])) << 16 |
                     uint32_t(map(p[3])) << 24;
        h = mix_block(h, k);
    }
    uint32_t k = 0;
    switch (length & 3) {
        case 3: k ^= uint32_t(map(p[2])) << 16; [[fallthrough]];
        case 2: k ^= uint32_t(map(p[1])) << 8; [[fallthrough]];
        case 1:
            k ^= uint32_t(map(p[0]));
            h = mix_tail(h, k);
            break;
        default: break;
    }
    h ^= static_cast<uint32_t>(length);
    return fmix32(h);
}

struct identity_byte {
    uint8_t operator()(uint8_t b) const { return b; }
};
struct fold_ascii_byte {
    // Turns A to Z into a to z: 0x41 | 0x60 is 0x61 and 0x5A | 0x60 is 0x7A. Bytes from 0x80 up
    // pass unchanged, so in a UTF-8 name just the ASCII letters are folded.
    uint8_t operator()(uint8_t b) const { return (b >= 0x41 && b <= 0x5A) ? uint8_t(b | 0x60) : b; }
};

// The local buffer limits count to 4 words, which is what money passes. The words are hashed as
// they lie in memory.
uint32_t murmur3_words(const uint32_t* words, int count) {
    uint8_t bytes[16];
    std::memcpy(bytes, words, size_t(count) * 4);
    return murmur3(bytes, count * 4, hash_seed);
}

// The characters as murmur blocks, one 32-bit block each, upper-cased when folding: a
// loop per unit width and case rule, so the common narrow string runs without a branch
// or a call per character.
template <typename Unit, bool fold>
uint32_t mix_characters(const std::byte* at, int64_t count, uint32_t h) {
    for (int64_t i = 0; i < count; ++i) {
        Unit unit;
        // Copying the unit out avoids any alignment demand on the text. It is then widened to 32
        // bits, so a character gives the same block whether its series stores it in 1, 2 or 4
        // bytes.
        std::memcpy(&unit, at + i * int64_t(sizeof(Unit)), sizeof(Unit));
        uint32_t c = unit;
        if constexpr (fold) c = case_fold::to_upper(c);
        h = mix_block(h, c);
    }
    return h;
}

template <typename Unit>
uint32_t mix_characters(const std::byte* at, int64_t count, uint32_t h, bool case_sensitive) {
    return case_sensitive ? mix_characters<Unit, false>(at, count, h) : mix_characters<Unit, true>(at, count, h);
}

// The string hash: each character from the index is one 32-bit block (upper-cased unless
// case sensitive); the length mixed in is 4 x the characters. The value is murmur3 of the
// text as UCS-4, which a wide case-sensitive string is already.
uint32_t string_hash(const cell* value, bool case_sensitive) {
    // A string without a series hashes as an empty one does: with no characters the code below
    // also ends in fmix32 of the bare seed.
    if (value->w2 == 0) return fmix32(hash_seed);
    memory::series_buffer* b = memory::buffer_of(value->w2);
    uint32_t unit = b->unit();
    if (unit != 1 && unit != 2 && unit != 4) unicode::bad_unit_width();
    int64_t length = (b->tail - b->head) >> (unit >> 1);  // units are 1, 2 or 4 bytes
    // An index past the tail (the series may have been shortened since) is pulled back to the tail
    // and hashes as empty text, so no read leaves the buffer.
    int64_t index = std::clamp<int64_t>(static_cast<int32_t>(value->w1), 0, length);
    int64_t count = length - index;
    if ((value->header & HEADER_TYPE_MASK) == TYPE_STRING_VIEW && static_cast<int32_t>(value->w3) >= 0) {
        count = std::min<int64_t>(count, static_cast<int32_t>(value->w3));
    }
    const std::byte* at = b->head + index * unit;
    if (unit == 4 && case_sensitive) return murmur3(at, count * 4, hash_seed);
    uint32_t h = unit == 1   ? mix_characters<uint8_t>(at, count, hash_seed, case_sensitive)
                 : unit == 2 ? mix_characters<uint16_t>(at, count, hash_seed, case_sensitive)
                             : mix_characters<uint32_t>(at, count, hash_seed, case_sensitive);
    // Three characters mix in 12 whatever their unit width. That keeps a narrow "abc" equal in
    // hash to the same text held in 4-byte units, which takes the murmur3 shortcut above when the
    // hash is case sensitive.
    h ^= static_cast<uint32_t>(count * 4);
    return fmix32(h);
}

// The index counts bytes, and a missing series, an index at the tail and an empty binary all give
// the hash of zero bytes. Bytes are hashed four to a block here, unlike string characters, which
// take a block each.
uint32_t binary_hash(const cell* value) {
    if (value->w2 == 0) return murmur3_bytes(nullptr, 0);
    memory::series_buffer* b = memory::buffer_of(value->w2);
    int64_t total = b->tail - b->head;
    int64_t index = std::max<int64_t>(static_cast<int32_t>(value->w1), 0);
    if (index >= total) return murmur3_bytes(nullptr, 0);
    return murmur3_bytes(b->head + index, total - index);
}

// A symbol cell keeps the node of its name bytes in word 3 and has no index, so the whole buffer
// is hashed. ASCII case is folded, which puts such spellings of a name into one bucket sequence
// and leaves it to the comparison to tell them apart.
uint32_t symbol_hash(const cell* value) {
    if (value->w3 == 0) return folded_name_hash(nullptr, 0);
    memory::series_buffer* b = memory::buffer_of(value->w3);
    return folded_name_hash(reinterpret_cast<const uint8_t*>(b->head), b->tail - b->head);
}

// --- Rooting --------------------------------------------------------------------------------

// Keeps nodes where they are while a table operation holds node references in locals
// (the table's own node, a new array's node) across its allocations; buffers may still
// move and are read again through their nodes.
class nodes_stay {
public:
    // The old setting is saved rather than assumed, so guards can nest: when make calls copy, the
    // inner guard puts back the 0 it found and the outer one still has its protection.
    nodes_stay() : saved_(gc::node_compaction) { gc::node_compaction = 0; }
    ~nodes_stay() { gc::node_compaction = saved_; }
    nodes_stay(const nodes_stay&) = delete;
    nodes_stay& operator=(const nodes_stay&) = delete;

private:
    uint32_t saved_;
};

// --- Record access ---------------------------------------------------------------------------

inline node_ref as_node(int32_t word) { return static_cast<node_ref>(word); }
inline int32_t as_word(node_ref node) { return static_cast<int32_t>(node); }

// The pointer leads into a movable buffer, so it holds until the next allocation. That is why the
// methods below fetch the record again through its node after any call that may allocate.
inline table_record* record_of(node_ref table) {
    return reinterpret_cast<table_record*>(memory::buffer_of(table)->head);
}

inline memory::series_buffer* values_buffer(const table_record* r) { return memory::buffer_of(as_node(r->values)); }

inline int64_t value_count(const table_record* r) {
    memory::series_buffer* b = values_buffer(r);
    return (b->tail - b->head) / int64_t(sizeof(cell));
}

[[noreturn]] void raise_out_of_range(int64_t n) {
    cell value{TYPE_INTEGER, 0, static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX))),
               0};
    raise::throw_error(err::script_out_of_range, &value);
}

[[noreturn]] void raise_not_done() { raise::throw_error(err::internal_not_done); }

// Kind 0 (hash!) keeps its entries in runtime/hash-index.cpp.
bool is_hash_index(node_ref table) { return table && record_of(table)->kind == KIND_HASH; }

void require_kind(const table_record* r, bool allowed) {
    if (allowed) return;
    cell kind{TYPE_INTEGER, 0, static_cast<uint32_t>(r->kind), 0};
    raise::throw_error(err::script_invalid_arg, &kind);
}

// The byte size of the flag array for a bucket count (at least one byte).
inline int64_t flag_bytes(int64_t buckets) { return std::max<int64_t>(buckets / 4, 1); }

node_ref new_flags(int64_t buckets) {
    // A bucket state takes two bits, four states to a byte, and 0xAA repeats the bit pair 10 four
    // times: the fill marks each bucket empty. Clearing with zeros instead would give the buckets
    // another state.
    node_ref node = memory::alloc_filled_bytes(flag_bytes(buckets), 0xAA);
    memory::series_buffer* b = memory::buffer_of(node);
    b->tail = b->head + flag_bytes(buckets);
    return node;
}

node_ref new_keys(int64_t buckets) {
    // Zero is itself a valid key (cell 0, or the record at offset 0), so an entry of this array
    // means something just where the flags say the bucket is in use. The same layout serves a
    // map's stored hashes.
    node_ref node = memory::alloc_filled_bytes(buckets * 4, 0);
    memory::series_buffer* b = memory::buffer_of(node);
    b->tail = b->head + buckets * 4;
    return node;
}

inline int32_t upper_bound_rounded(int64_t buckets) {
    // Rounds to the nearest count, while size_for_request cuts off the fraction, so a table's
    // bound can differ by one between being made and being resized to the same bucket count.
    return static_cast<int32_t>(std::trunc(double(buckets) * LOAD_FACTOR + 0.5));
}

int64_t bucket_request(int64_t request) {
    // The limit is tested on the 64-bit value, before the cast could drop high bits. Results are
    // powers of two from 4 up, as the probe masks need: 0 gives 4, 8 stays 8 and 9 gives 16.
    if (request > MAX_BUCKETS) raise::throw_error(err::internal_no_memory);
    return power_of_two_at_or_above(static_cast<uint32_t>(std::max<int64_t>(request, 4)));
}

// The hash by which kinds 0-2 place the entry named by a key.
uint32_t entry_hash(const cell* values, int64_t count, int32_t key) {
    // A key outside the value series hashes as 0 instead of being read. The hash must be taken
    // with the same case rule (false) that put_entry and find use, or a moved entry would land
    // where they do not look.
    if (key < 0 || key >= count) return 0;
    return hash_value(values + key, false);
}

// The index of a cell in the value series, or -1 when it does not lie there.
int64_t cell_index(const table_record* r, const cell* value) {
    // Callers turn a cell pointer into an index with this before anything allocates, because the
    // index stays right when the series moves and the pointer does not.
    memory::series_buffer* b = values_buffer(r);
    const cell* head = b->head_cell();
    const cell* tail = b->tail_cell();
    if (value < head || value >= tail) return -1;
    return value - head;
}

bool same_key_type(const cell* stored, const cell* sought) {
    // Types must match exactly, so integer 1 does not meet a stored 1.0, even under a loose
    // comparison. A string view passes against any stored type and leaves the decision to the
    // comparison.
    return stored->type() == sought->type() || (sought->header & HEADER_TYPE_MASK) == TYPE_STRING_VIEW;
}

// A word key sought as a set-word!: a rooted copy of the key, so the caller's cell (which
// may be an argument-stack slot that an error overwrites while the lookup unwinds) is
// never changed and never read again.
class word_key_as_set_word {
public:
    explicit word_key_as_set_word(const cell* key) : held_(*key), root_(&held_) {
        type_id t = held_.type();
        // Word types share one hash (that of the canonical symbol), so changing the type does not
        // change the bucket walk, just what same_key_type and the comparison see. Refinements and
        // issues keep their type.
        if (t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD) cell::set_type(&held_, TYPE_SET_WORD);
    }
    cell* key() { return &held_; }
    word_key_as_set_word(const word_key_as_set_word&) = delete;
    word_key_as_set_word& operator=(const word_key_as_set_word&) = delete;

private:
    cell held_;
    gc::root_guard root_;
};

// --- Records (kinds 3, 4) -----------------------------------------------------------------------

inline int64_t record_cells(const table_record* r) { return r->width / int64_t(sizeof(cell)); }

inline cell* record_at(const table_record* r, int32_t offset) {
    // For record tables the keys array holds byte offsets into the record series, such as 0, 48
    // and 96 for 48-byte records, where kinds 1 and 2 hold cell indexes.
    return reinterpret_cast<cell*>(values_buffer(r)->head + offset);
}

// The key cell's header doubles as the life mark: TYPE_UNSET for a live record, 0 for a deleted
// one. Both rebuilding loops go by this mark and not by the buckets.
inline bool record_live(const cell* key_cell) { return key_cell->header == TYPE_UNSET; }

void reset_record(cell* key_cell, int64_t cells, int32_t key) {
    // The key itself sits in word 1, where the walks compare it and the collector's sweep reads
    // it. The value cells are set to unset!, so a reused record shows nothing of its former owner.
    key_cell->header = TYPE_UNSET;
    key_cell->w1 = static_cast<uint32_t>(key);
    key_cell->w2 = key_cell->w3 = 0;
    for (int64_t i = 1; i < cells; ++i) cell::init_unset(key_cell + i);
}

void clear_record(cell* key_cell, int64_t cells) {
    *key_cell = cell{0, 0, 0, 0};
    // The zeroed key cell marks the record dead and drops its key; the values become unset!. The
    // deleted bucket still names the record, so put_record can take its room again.
    for (int64_t i = 1; i < cells; ++i) cell::init_unset(key_cell + i);
}

// Re-enters every live record at the same size after keys may have moved. The live
// records also move down over the deleted ones: once no bucket names a deleted record its
// room could never be taken again, and a table whose keys keep dying (owned series that
// are collected) would grow at every collection.
void rehash_records_in_place(node_ref table) {
    table_view v = view(table);
    table_record* r = v.record;
    // Nothing in this method allocates, so the view and the buffer pointer stay good throughout.
    // The buckets are rebuilt from the records alone, since the old ones were chosen by key values
    // that may have changed.
    std::memset(v.flags, 0xAA, static_cast<size_t>(flag_bytes(r->buckets)));
    uint32_t mask = static_cast<uint32_t>(r->buckets) - 1;
    memory::series_buffer* b = values_buffer(r);
    int64_t total = b->tail - b->head;
    int32_t live = 0;
    int64_t kept = 0;
    for (int64_t offset = 0; offset + r->width <= total; offset += r->width) {
        cell* key_cell = reinterpret_cast<cell*>(b->head + offset);
        if (!record_live(key_cell)) continue;
        // Example with 48-byte records at 0, 48 and 96, the middle one deleted: the third moves to
        // 48, its bucket gets 48 and the tail ends at 96. Cell pointers answered earlier by
        // put_record or get_record no longer fit after this.
        if (kept != offset) std::memmove(b->head + kept, key_cell, static_cast<size_t>(r->width));
        key_cell = reinterpret_cast<cell*>(b->head + kept);
        uint32_t bucket = fmix32(key_cell->w1) & mask, step = 0;
        while (bucket_state_of(v.flags, bucket) != BUCKET_EMPTY) bucket = next_bucket(bucket, &step, mask);
        set_bucket_state(v.flags, bucket, BUCKET_LIVE);
        v.keys[bucket] = static_cast<int32_t>(kept);
        kept += r->width;
        ++live;
    }
    b->tail = b->head + kept;
    r->size = r->occupied = live;
    // The stamp is the collection count plus one, so that it is nonzero even before the first
    // collection; refresh_records takes 0 as no stamp.
    r->gc_stamp = static_cast<int32_t>(gc::cycle_count() + 1);
}

void refresh_records(node_ref table) {
    table_record* r = record_of(table);
    // Record keys are hashed by value, so once a collection may have changed them their buckets
    // cannot be relied on, and each record operation calls this first. While a collection is
    // running nothing is done: the stamp stays stale and the first access afterwards does the
    // work.
    if (r->gc_stamp != 0 && static_cast<uint32_t>(r->gc_stamp) != gc::cycle_count() + 1 && !gc::in_collection_q()) {
        rehash_records_in_place(table);
    }
}

struct record_walk {
    int64_t live_bucket = -1;     // the bucket holding the key
    int64_t empty_bucket = -1;    // where the walk ended on an empty bucket
    int64_t deleted_bucket = -1;  // the last deleted bucket passed
};

record_walk walk_records(node_ref table, int32_t key) {
    table_view v = view(table);
    table_record* r = v.record;
    uint32_t mask = static_cast<uint32_t>(r->buckets) - 1;
    uint32_t first = fmix32(static_cast<uint32_t>(key)) & mask, bucket = first, step = 0;
    record_walk w;
    do {
        // An empty bucket ends the walk, for a key entered later in its sequence would have taken
        // that bucket. Deleted buckets are stepped over, since the key may lie beyond them, and
        // remembered for reuse. The record's key is compared in live buckets only.
        uint32_t state = bucket_state_of(v.flags, bucket);
        if (state == BUCKET_EMPTY) {
            w.empty_bucket = bucket;
            return w;
        }
        if (state == BUCKET_DELETED) {
            w.deleted_bucket = bucket;
        } else if (record_at(r, v.keys[bucket])->w1 == static_cast<uint32_t>(key)) {
            w.live_bucket = bucket;
            return w;
        }
        bucket = next_bucket(bucket, &step, mask);
    } while (bucket != first);
    return w;
}

// --- Kinds 1 and 2 ------------------------------------------------------------------------------

// The kick-out move of every live entry into a new flag array of n buckets (n >= the old
// count), visiting the old buckets in order. A map's stored hashes (hashes, else null)
// travel with their keys and place them without hashing the keys again.
void rehash_kick_out(table_record* r, uint8_t* old_flags, uint8_t* flags, int32_t* keys, uint32_t* hashes,
                     uint32_t n) {
    uint32_t old_buckets = static_cast<uint32_t>(r->buckets);
    uint32_t mask = n - 1;
    memory::series_buffer* vb = values_buffer(r);
    const cell* values = vb->head_cell();
    int64_t count = (vb->tail - vb->head) / int64_t(sizeof(cell));
    for (uint32_t j = 0; j < old_buckets; ++j) {
        // In the old flags, live means not moved yet. An entry is marked deleted there as soon as
        // it is picked up, so the outer loop does not move it twice. Buckets deleted earlier are
        // skipped and so vanish from the new table.
        if (bucket_state_of(old_flags, j) != BUCKET_LIVE) continue;
        int32_t key = keys[j];
        uint32_t hash = hashes ? hashes[j] : entry_hash(values, count, key);
        set_bucket_state(old_flags, j, BUCKET_DELETED);
        for (;;) {
            // Old and new layout share one keys array, hence the chain. Growing from 4 to 8
            // buckets, an entry with hash 10 goes to bucket 2 (10 & 7). If old bucket 2 still
            // holds an unmoved entry, that one is swapped out and placed next by its own hash.
            // Each round settles one entry, so the chain ends.
            uint32_t bucket = hash & mask, step = 0;
            while (bucket_state_of(flags, bucket) != BUCKET_EMPTY) bucket = next_bucket(bucket, &step, mask);
            set_bucket_state(flags, bucket, BUCKET_LIVE);
            if (bucket < old_buckets && bucket_state_of(old_flags, bucket) == BUCKET_LIVE) {
                // An entry not moved yet: carry it on, leave the carried key in its place.
                int32_t taken = keys[bucket];
                keys[bucket] = key;
                set_bucket_state(old_flags, bucket, BUCKET_DELETED);
                key = taken;
                // The displaced entry's stored hash must come along with its key; the carried hash
                // takes its place. Without stored hashes it is computed from the cell.
                if (hashes) std::swap(hash, hashes[bucket]);
                else hash = entry_hash(values, count, key);
                continue;
            }
            keys[bucket] = key;
            if (hashes) hashes[bucket] = hash;
            break;
        }
    }
}

cell* put_entry(node_ref table, cell* value, int32_t* status) {
    if (is_hash_index(table)) return hash_index::put(table, value, status);
    nodes_stay guard;
    table_record* r = record_of(table);
    require_kind(r, r->kind == KIND_MAP || r->kind == KIND_SYMBOL);
    // The cell must already lie in the table's value series: callers append first and then enter
    // it. Working by index lets the cell be found again after grow_if_full or a comparison has
    // moved the series.
    int64_t index = cell_index(r, value);
    if (index < 0) raise::throw_error(err::script_invalid_arg, value);
    grow_if_full(table);

    for (;;) {
        table_view v = view(table);
        uint32_t hash = hash_value(v.values + index, false);
        uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
        uint32_t first = hash & mask, bucket = first, step = 0;
        int64_t target = -1, deleted = -1;
        do {
            uint32_t state = bucket_state_of(v.flags, bucket);
            if (state == BUCKET_EMPTY) {
                target = bucket;
                break;
            }
            if (state == BUCKET_DELETED) {
                deleted = bucket;
            } else {
                int32_t key = v.keys[bucket];
                // The hash ignores case but the comparison is strict, so "Abc" and "abc" share a
                // hash, get compared and are kept as two keys. Symbol tables have no stored hashes
                // and compare each stored key of the same type that the walk meets.
                if (key != index && v.hashes && v.hashes[bucket] != hash) {
                    // Keys of different hashes never compare equal: no comparison needed.
                } else if (key >= 0 && key < value_count(v.record) && key != index) {
                    cell* stored = v.values + key;
                    if (stored->type() == v.values[index].type()) {
                        int answer = actions::dispatch_compare(stored, v.values + index, COMPARE_STRICT_EQUAL);
                        v = view(table);  // the comparison may have allocated
                        if (answer == 0) {
                            if (status) *status = 1;
                            return v.values + key;
                        }
                    }
                } else if (key == index) {
                    if (status) *status = 1;  // the cell itself is already entered
                    return v.values + key;
                }
            }
            bucket = next_bucket(bucket, &step, mask);
        } while (bucket != first);
        // The walk goes on past deleted buckets until an empty one, because the key may be stored
        // further along; just then is the last deleted bucket taken in preference. Reusing it
        // leaves the occupied count alone and puts off growth.
        if (deleted >= 0) target = deleted;
        if (target < 0) {
            // Every bucket live: cannot happen below the upper bound, but never loop.
            resize(table, int64_t(v.record->buckets) + 1);
            continue;
        }
        place_entry(table, static_cast<uint32_t>(target), static_cast<int32_t>(index));
        if (v.hashes) v.hashes[target] = hash;  // place_entry allocates nothing
        if (status) *status = 0;
        // Null means the cell was newly entered. A pointer means an equal key was there first, and
        // the caller's cell remains in the series without a bucket of its own.
        return nullptr;
    }
}

// Finds the bucket that names a value cell (kinds 1 and 2), or -1.
int64_t bucket_of_cell(node_ref table, int64_t index) {
    table_view v = view(table);
    uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
    // The walk starts from the cell's present hash and then matches by index, not by comparing. It
    // finds the bucket only if the cell still hashes as it did when it was entered.
    uint32_t first = hash_value(v.values + index, false) & mask, bucket = first, step = 0;
    do {
        uint32_t state = bucket_state_of(v.flags, bucket);
        if (state == BUCKET_EMPTY) return -1;
        if (state == BUCKET_LIVE && v.keys[bucket] == index) return bucket;
        bucket = next_bucket(bucket, &step, mask);
    } while (bucket != first);
    return -1;
}

// Indexes the pairs of a map! block from a cell index: a key met again keeps the later
// value in the earlier pair, and the later pair leaves the block.
void index_pairs(node_ref table, int64_t from) {
    int64_t i = from;
    for (;;) {
        table_record* r = record_of(table);
        int64_t count = value_count(r);
        // A last key without a value is left in the block but gets no entry.
        if (i + 1 >= count) return;
        cell* existing = put_entry(table, values_buffer(record_of(table))->head_cell() + i, nullptr);
        if (!existing) {
            i += 2;
            continue;
        }
        memory::series_buffer* b = values_buffer(record_of(table));
        cell* cells = b->head_cell();
        count = (b->tail - b->head) / int64_t(sizeof(cell));
        // Tracing [a 1 b 2 a 3]: pairs 0 and 2 are entered, the put at 4 answers cell 0, so cell 1
        // becomes 3, the pair at 4 is cut out and [a 3 b 2] is left. i stays where it is, as the
        // next pair has slid into its place. Entered indexes all lie below i, so the move does not
        // disturb them.
        cell later_value = cells[i + 1];
        existing[1] = later_value;
        std::memmove(cells + i, cells + i + 2, static_cast<size_t>(count - i - 2) * sizeof(cell));
        b->tail -= 2 * sizeof(cell);
    }
}

}  // namespace

// --- Hashing -----------------------------------------------------------------------------------

uint32_t murmur3(const void* bytes, int64_t length, uint32_t seed) {
    return murmur3_mapped(static_cast<const uint8_t*>(bytes), length, seed, identity_byte{});
}

uint32_t murmur3_bytes(const void* bytes, int64_t length) { return murmur3(bytes, length, hash_seed); }

// Uses the same seed and the same ASCII folding as symbol_hash, so a name given as raw bytes can
// be matched with a symbol cell.
uint32_t folded_name_hash(const uint8_t* bytes, int64_t length) {
    return murmur3_mapped(bytes, length, hash_seed, fold_ascii_byte{});
}

namespace {

// A 32-bit float's bits with -0.0 turned into 0.0, as the two compare equal.
uint32_t unsigned_zero32(uint32_t bits) { return bits == 0x80000000u ? 0 : bits; }

}  // namespace

// For types answered true the hash is taken from a node reference in the cell, not from the
// contents. Changing what a block holds thus leaves its bucket right, while relocating its node
// does not.
bool hashes_by_node(type_id type) {
    return type_classes::is(type, type_classes::ANY_BLOCK) || type == TYPE_OBJECT || type == TYPE_MAP ||
           type == TYPE_IMAGE;
}

uint32_t hash_value(const cell* value, bool case_sensitive) {
    // The rule for each case is that cells which compare equal must hash the same; the reverse is
    // not needed. Integer 65 and the character with code 65 share a hash and are told apart by
    // type. Extra fields in a hash would split equal keys, too few just lengthen the walk.
    // case_sensitive affects strings alone.
    uint32_t type = value->header & HEADER_TYPE_MASK;
    if (type == TYPE_STRING_VIEW) return string_hash(value, case_sensitive);
    switch (static_cast<type_id>(type)) {
        case TYPE_UNSET: return static_cast<uint32_t>(-2);
        case TYPE_NONE: return static_cast<uint32_t>(-1);
        case TYPE_DATATYPE: case TYPE_LOGIC: case TYPE_OBJECT: case TYPE_ERROR: case TYPE_PORT:
            return fmix32(value->w1);
        case TYPE_CHAR: case TYPE_INTEGER: case TYPE_MAP: case TYPE_HANDLE:
            return fmix32(value->w2);
        // Every event equals every other, so all share one hash: by their field blocks,
        // equal events fell into different buckets and were kept apart by sets and finds.
        case TYPE_EVENT: return fmix32(0);
        // By the table index, which is what they compare by: two made from one index are
        // equal whatever their specs, and their extras series differ.
        case TYPE_NATIVE: case TYPE_ACTION:
            return fmix32(value->w1);
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_PATH: case TYPE_LIT_PATH: case TYPE_SET_PATH:
        case TYPE_GET_PATH: case TYPE_HASH: case TYPE_IMAGE: {
            uint32_t words[2] = {value->w1, value->w2};
            return murmur3_words(words, 2);
        }
        case TYPE_POINT2D: {
            uint32_t words[2] = {unsigned_zero32(value->w1), unsigned_zero32(value->w2)};
            return murmur3_words(words, 2);
        }
        case TYPE_PAIR: {
            uint32_t words[2] = {value->w2, value->w3};
            return murmur3_words(words, 2);
        }
        case TYPE_FLOAT: case TYPE_PERCENT: case TYPE_TIME: {
            // -0.0 equals 0.0, so both must land in one bucket.
            uint64_t bits = uint64_t(value->w3) << 32 | value->w2;
            if (bits == uint64_t(1) << 63) bits = 0;
            uint32_t words[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
            return murmur3_words(words, 2);
        }
        case TYPE_DATE: {
            // By the instant, as dates compare: the same moment in two zones is one key.
            int64_t days;
            double seconds;
            date::instant_of(value, &days, &seconds);
            uint64_t bits = std::bit_cast<uint64_t>(seconds == 0.0 ? 0.0 : seconds);
            uint32_t words[3] = {static_cast<uint32_t>(days), static_cast<uint32_t>(bits),
                                 static_cast<uint32_t>(bits >> 32)};
            return murmur3_words(words, 3);
        }
        case TYPE_OP: case TYPE_FUNCTION: case TYPE_TRIPLE: case TYPE_TYPESET: {
            uint32_t words[3] = {value->w1, value->w2, value->w3};
            return murmur3_words(words, 3);
        }
        case TYPE_POINT3D: {
            uint32_t words[3] = {unsigned_zero32(value->w1), unsigned_zero32(value->w2), unsigned_zero32(value->w3)};
            return murmur3_words(words, 3);
        }
        case TYPE_TUPLE: {
            uint8_t bytes[12];
            uint32_t words[3] = {value->w1, value->w2, value->w3};
            std::memcpy(bytes, words, sizeof bytes);
            // The length sits in header bits 19-22; the payload holds at most 12 bytes.
            int64_t length = std::min<int64_t>((value->header >> 19) & 0xF, 12);
            // Trailing zero bytes are left out, since 1.2.3 equals 1.2.3.0.
            while (length > 0 && bytes[length - 1] == 0) --length;
            return murmur3(bytes, length, hash_seed);
        }
        case TYPE_BINARY: return binary_hash(value);
        case TYPE_MONEY: {
            // Without the currency byte (the low byte of word 1): USD$1 = $1, so both must
            // land in one bucket. A zero amount has no sign, whatever its sign bit says.
            const uint32_t digits = value->w1 & ~0xFFu;
            const bool zero = digits == 0 && value->w2 == 0 && value->w3 == 0;
            const uint32_t sign = zero ? 0 : value->header & MONEY_SIGN;
            uint32_t words[4] = {TYPE_MONEY | sign, digits, value->w2, value->w3};
            return murmur3_words(words, 4);
        }
        case TYPE_SYMBOL: return symbol_hash(value);
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        case TYPE_ISSUE:
            // The canonical id is shared by the letter-case spellings of a name, so these meet in
            // one bucket sequence; whether they count as one key is up to the comparison used.
            return fmix32(static_cast<uint32_t>(symbol::canonical_id(static_cast<int32_t>(value->w2))));
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF:
            return string_hash(value, case_sensitive);
        default: return 0;
    }
}

// --- Sizes ---------------------------------------------------------------------------------------

uint32_t power_of_two_at_or_above(uint32_t n) {
    if (n <= 1) return 1;
    // Subtracting one first keeps exact powers: 8 gives 7 (binary 111) and then 8, while 9 gives
    // 8, which the shifts smear to 15, and then 16. Above 2 to the 31 the last addition would wrap
    // to 0; callers here stay below that through MAX_BUCKETS.
    uint32_t v = n - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

void size_for_request(int64_t n, int32_t* buckets, int32_t* upper_bound) {
    if (n < 4) n = 4;
    // Dividing by the load factor leaves spare buckets, so about n entries fit before the first
    // growth. The limit is tested while the figure is still a double, before a cast that could not
    // hold it.
    double wanted = std::trunc(double(n) / LOAD_FACTOR);
    if (wanted > double(MAX_BUCKETS)) raise::throw_error(err::internal_no_memory);
    uint32_t count = power_of_two_at_or_above(static_cast<uint32_t>(wanted));
    *buckets = static_cast<int32_t>(count);
    *upper_bound = static_cast<int32_t>(std::trunc(double(count) * LOAD_FACTOR));
}

// --- Tables --------------------------------------------------------------------------------------

table_view view(node_ref table) {
    table_record* r = record_of(table);
    uint32_t* hashes = nullptr;
    // The duplicates field holds the stored hashes in a map, but a series of cells in a hash!
    // table, so the kind has to be tested before reading it this way. The pointers in a view are
    // good until the next allocation; callers that compare or grow take a new view.
    if (r->kind == KIND_MAP && r->duplicates) {
        hashes = reinterpret_cast<uint32_t*>(memory::buffer_of(as_node(r->duplicates))->head);
    }
    return {r, reinterpret_cast<uint8_t*>(memory::buffer_of(as_node(r->flags))->head),
            reinterpret_cast<int32_t*>(memory::buffer_of(as_node(r->keys))->head), values_buffer(r)->head_cell(),
            hashes};
}

void place_entry(node_ref table, uint32_t bucket, int32_t key) {
    table_view v = view(table);
    // size counts live entries, occupied counts buckets that are not empty. Refilling a deleted
    // bucket therefore raises size alone. Growth goes by occupied, because a walk for an absent
    // key stops early just where an empty bucket is left.
    uint32_t was = bucket_state_of(v.flags, bucket);
    set_bucket_state(v.flags, bucket, BUCKET_LIVE);
    v.keys[bucket] = key;
    v.record->size += 1;
    if (was == BUCKET_EMPTY) v.record->occupied += 1;
}

node_ref make(int64_t requested, const cell* values, int32_t kind, int32_t width) {
    nodes_stay guard;
    if (kind < KIND_HASH || kind > KIND_OWNERSHIP) raise_out_of_range(kind);
    if (kind == KIND_HASH) return hash_index::make(requested, values);
    if (requested < 0) requested = 0;
    int64_t record_width = 0;
    if (kind >= KIND_RECORDS) {
        if (width < 0) raise_out_of_range(width);
        record_width = (int64_t(width) + 1) * int64_t(sizeof(cell));
        if (record_width > INT32_MAX / 2) raise_out_of_range(width);
    }
    // A context's table copied with its key list.
    if (kind == KIND_SYMBOL && width == 2 && values && values->type() == TYPE_CONTEXT && values->w1) {
        node_ref source = values->w1;
        stack::slot_mark scope;
        node_ref keys_copy = memory::copy_series(values_buffer(record_of(source)));
        scope.hold_block(keys_copy);
        return copy(source, keys_copy);
    }
    node_ref given = 0;
    int64_t start = 0;
    if (values && kind <= KIND_SYMBOL) {
        // A given block becomes the value series itself and is not copied, so later entries and
        // removals show in the caller's series. Its units must be whole cells, or key indexes
        // would point at the wrong bytes.
        if (values->w2 == 0 || memory::buffer_of(values->w2)->unit() != sizeof(cell)) {
            raise::throw_error(err::script_invalid_arg, values);
        }
        given = values->w2;
        start = std::max<int64_t>(static_cast<int32_t>(values->w1), 0);
    }
    // A request of 3,999 stays as it is, one of 4,000 becomes 8,000. The doubled figure sizes both
    // the buckets and, when no block is given, the value series.
    if (kind == KIND_SYMBOL && requested >= 4000) requested *= 2;
    int32_t buckets, upper_bound;
    size_for_request(requested, &buckets, &upper_bound);

    // Every context and map is made here: the mark is released by hand.
    stack::slot_mark scope(stack::explicit_release);
    // Each new series is held before the next allocation, because until the record is filled in
    // nothing else refers to it and a collection would free it.
    if (given) scope.hold_block(given);
    node_ref table = memory::alloc_filled_bytes(RECORD_BYTES, 0);
    memory::buffer_of(table)->tail = memory::buffer_of(table)->head + RECORD_BYTES;
    scope.hold_bytes(table);
    node_ref flags = new_flags(buckets);
    scope.hold_bytes(flags);
    node_ref keys = new_keys(buckets);
    scope.hold_bytes(keys);
    node_ref hashes = 0;
    if (kind == KIND_MAP) {
        hashes = new_keys(buckets);
        scope.hold_bytes(hashes);
    }
    node_ref value_series = given;
    if (!value_series) {
        value_series = memory::alloc_cells(std::max<int64_t>(requested, 1));
        scope.hold_block(value_series);
    }
    // The record is fetched again here, after the last allocation. It was filled with zeros, so
    // size and occupied start at 0 without being set.
    table_record* r = record_of(table);
    r->kind = kind;
    r->width = static_cast<int32_t>(record_width);
    r->flags = as_word(flags);
    r->keys = as_word(keys);
    r->duplicates = as_word(hashes);
    r->values = as_word(value_series);
    r->buckets = buckets;
    r->upper_bound = upper_bound;
    if (kind >= KIND_RECORDS) r->gc_stamp = static_cast<int32_t>(gc::cycle_count() + 1);

    if (kind == KIND_MAP && given) {
        // The table is now complete and is held as a map while index_pairs compares keys and may
        // grow it. The start is cut to the block's length, so an index past the tail enters
        // nothing.
        scope.hold_map(given, table);
        index_pairs(table, std::min<int64_t>(start, value_count(record_of(table))));
    }
    scope.release();
    return table;
}

cell* put(node_ref table, cell* value) { return put_entry(table, value, nullptr); }

cell* put_with_status(node_ref table, cell* value, int32_t* status) { return put_entry(table, value, status); }

cell* find(node_ref table, cell* key, int32_t start, int32_t skip, int32_t op, bool last, bool reverse) {
    if (is_hash_index(table)) return hash_index::find(table, key, start, skip, op, last, reverse);
    nodes_stay guard;  // a comparison may allocate
    // Only hash! keeps duplicates to choose among.
    (void)start, (void)skip, (void)last, (void)reverse;
    table_record* r = record_of(table);
    require_kind(r, r->kind == KIND_MAP || r->kind == KIND_SYMBOL);
    word_key_as_set_word sought(key);
    // From here on the walk uses the rooted copy; the caller's cell is not read again, even when a
    // comparison allocates.
    key = sought.key();
    table_view v = view(table);
    uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
    uint32_t hash = hash_value(key, false);
    uint32_t first = hash & mask, bucket = first, step = 0;
    // A map's removed pair keeps its key, where a put revives it, and a live key that
    // matches too (one differing only in case) may lie further on: a live pair is taken
    // first, the first removed one only when none is live.
    int32_t removed = -1;
    do {
        uint32_t state = bucket_state_of(v.flags, bucket);
        if (state == BUCKET_EMPTY) break;
        // In a map the stored hash screens out most strangers without calling the comparison. The
        // op may be looser than the strict test used by put_entry, so several stored keys can
        // answer to one lookup and the first live one in the walk wins.
        if (state == BUCKET_LIVE && (!v.hashes || v.hashes[bucket] == hash)) {
            int32_t index = v.keys[bucket];
            if (index >= 0 && index < value_count(v.record) && same_key_type(v.values + index, key)) {
                int answer = actions::dispatch_compare(v.values + index, key, op);
                v = view(table);
                if (answer == 0) {
                    const bool removed_pair = v.record->kind == KIND_MAP && index + 1 < value_count(v.record) &&
                                              v.values[index + 1].header == 0;
                    if (!removed_pair) return v.values + index;
                    if (removed < 0) removed = index;
                }
            }
        }
        bucket = next_bucket(bucket, &step, mask);
    } while (bucket != first);
    // The answer is the key's cell; a map's value is the cell after it. When the matching pair is
    // a removed one, that next cell has header 0, which the caller must check before using it.
    return removed >= 0 ? v.values + removed : nullptr;
}

cell* find_next(node_ref table, cell* key, int32_t* saved_bucket, int32_t* saved_step) {
    if (is_hash_index(table)) return hash_index::find_next(table, key, saved_bucket, saved_step);
    nodes_stay guard;  // a comparison may allocate
    table_record* r = record_of(table);
    require_kind(r, r->kind == KIND_MAP || r->kind == KIND_SYMBOL);
    table_view v = view(table);
    uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
    uint32_t hash = hash_value(key, false);
    uint32_t first = hash & mask;
    uint32_t bucket = first, step = 0;
    // A negative saved bucket starts a new walk. Otherwise the walk resumes one step after the
    // last match, with the saved step count so that the sequence of jumps continues. The saved
    // pair fits just the table it came from at its present bucket count, so nothing may be resized
    // between calls.
    if (*saved_bucket >= 0) {
        bucket = static_cast<uint32_t>(*saved_bucket) & mask;
        step = static_cast<uint32_t>(std::max(*saved_step, 0));
        bucket = next_bucket(bucket, &step, mask);
        // A walk that has seen every bucket has nothing left (triangular steps visit each once).
        if (step >= static_cast<uint32_t>(v.record->buckets)) return nullptr;
    }
    for (;;) {
        uint32_t state = bucket_state_of(v.flags, bucket);
        if (state == BUCKET_EMPTY) break;
        if (state == BUCKET_LIVE && (!v.hashes || v.hashes[bucket] == hash)) {
            int32_t index = v.keys[bucket];
            if (index >= 0 && index < value_count(v.record) && same_key_type(v.values + index, key)) {
                // Matches by the loose equality, so keys differing only in case are answered one
                // after the other. Unlike find, this does not put removed map pairs last: their
                // keys come in walk order, with header 0 in the cell after them.
                int answer = actions::dispatch_compare(v.values + index, key, COMPARE_EQUAL);
                v = view(table);
                if (answer == 0) {
                    *saved_bucket = static_cast<int32_t>(bucket);
                    *saved_step = static_cast<int32_t>(step);
                    return v.values + index;
                }
            }
        }
        bucket = next_bucket(bucket, &step, mask);
        if (step >= static_cast<uint32_t>(v.record->buckets)) break;
    }
    *saved_bucket = static_cast<int32_t>(bucket);
    *saved_step = static_cast<int32_t>(step);
    return nullptr;
}

void delete_cell(node_ref table, cell* value) {
    if (is_hash_index(table)) return hash_index::delete_cell(table, value);
    table_record* r = record_of(table);
    require_kind(r, r->kind == KIND_MAP || r->kind == KIND_SYMBOL);
    // A cell outside the value series, or one that has no bucket, is ignored without an error.
    int64_t index = cell_index(r, value);
    if (index < 0) return;
    int64_t bucket = bucket_of_cell(table, index);
    if (bucket < 0) return;
    table_view v = view(table);
    if (v.record->kind == KIND_MAP) {
        if (index + 1 >= value_count(v.record)) return;
        cell* pair_value = v.values + index + 1;
        if (pair_value->header == 0) return;  // already removed
        // Removing a pair just zeroes the header of its value: key and bucket stay, so a later put
        // of the same key meets the old pair. occupied is left alone because the bucket is still
        // in use; compact_map is what frees such pairs.
        pair_value->header = 0;
        v.record->size -= 1;
        return;
    }
    // The bucket is marked deleted and not empty, because entries placed after passing it would be
    // cut off from their walk. The cell itself stays in the value series.
    set_bucket_state(v.flags, static_cast<uint32_t>(bucket), BUCKET_DELETED);
    v.record->size -= 1;
}

void compact_map(node_ref table) {
    table_view v = view(table);
    table_record* r = v.record;
    require_kind(r, r->kind == KIND_MAP);
    memory::series_buffer* b = values_buffer(r);
    cell* cells = b->head_cell();
    const int64_t count = value_count(r);
    int64_t kept = 0;
    // Example: in [a 1 b 2 c 3] with b removed, c moves from index 4 to 2 and the tail drops to
    // four cells. Cell indexes and pointers taken before the call, and walks saved by find_next,
    // are void afterwards.
    for (int64_t i = 0; i + 1 < count; i += 2) {
        if (cells[i + 1].header == 0) continue;  // a removed pair
        if (kept != i) {
            cells[kept] = cells[i];
            cells[kept + 1] = cells[i + 1];
        }
        kept += 2;
    }
    b->tail = b->head + kept * int64_t(sizeof(cell));
    // The keys are distinct: each goes to the first free bucket of its probe sequence,
    // without comparisons (which could allocate).
    std::memset(v.flags, 0xAA, static_cast<size_t>(flag_bytes(r->buckets)));
    const uint32_t mask = static_cast<uint32_t>(r->buckets) - 1;
    for (int64_t i = 0; i < kept; i += 2) {
        const uint32_t hash = hash_value(cells + i, false);
        uint32_t bucket = hash & mask, step = 0;
        while (bucket_state_of(v.flags, bucket) != BUCKET_EMPTY) bucket = next_bucket(bucket, &step, mask);
        set_bucket_state(v.flags, bucket, BUCKET_LIVE);
        v.keys[bucket] = static_cast<int32_t>(i);
        if (v.hashes) v.hashes[bucket] = hash;
    }
    // The bucket count stays as it was. With the removed pairs gone, live and occupied buckets are
    // the same number again, which leaves room before the next growth.
    r->size = r->occupied = static_cast<int32_t>(kept / 2);
}

void clear(node_ref table) {
    if (is_hash_index(table)) return hash_index::clear(table);
    table_view v = view(table);
    // Resetting the flags is enough to void the keys and stored hashes, which are not read for
    // empty buckets. The arrays keep their size, so refilling the table to its former count needs
    // no growth.
    std::memset(v.flags, 0xAA, static_cast<size_t>(flag_bytes(v.record->buckets)));
    v.record->size = v.record->occupied = 0;
    memory::series_buffer* b = values_buffer(v.record);
    b->tail = b->head;
}

node_ref copy(node_ref table, node_ref values) {
    nodes_stay guard;
    if (record_of(table)->kind == KIND_HASH) return hash_index::copy(table, values);
    stack::slot_mark scope;
    // The copied record at first names the source's arrays and must get its own before it is used,
    // or changes to one table would damage the other. Keys are positions, so they suit the copy as
    // long as values has the same layout as the source's series. The caller keeps values alive.
    node_ref record_copy = memory::copy_series(memory::buffer_of(table));
    scope.hold_bytes(record_copy);
    node_ref flags_copy = memory::copy_series(memory::buffer_of(as_node(record_of(table)->flags)));
    scope.hold_bytes(flags_copy);
    node_ref keys_copy = memory::copy_series(memory::buffer_of(as_node(record_of(table)->keys)));
    node_ref hashes_copy = 0;
    if (record_of(table)->kind == KIND_MAP && record_of(table)->duplicates) {
        // The keys copy needs holding just when one more allocation follows, the hashes of a map.
        scope.hold_bytes(keys_copy);
        hashes_copy = memory::copy_series(memory::buffer_of(as_node(record_of(table)->duplicates)));
    }
    table_record* r = record_of(record_copy);
    r->flags = as_word(flags_copy);
    r->keys = as_word(keys_copy);
    r->duplicates = as_word(hashes_copy);
    r->values = as_word(values);
    return record_copy;
}

// --- Records -----------------------------------------------------------------------------------------

cell* put_record(node_ref table, int32_t key) {
    nodes_stay guard;
    table_record* r = record_of(table);
    // Answers the first value cell of the key's record, all values unset!. A key that is already
    // present gets its old record back with the values wiped, so callers that want to keep them
    // must ask get_record first. The pointer lasts until the next operation that can move, pack or
    // rebuild the records.
    require_kind(r, r->kind >= KIND_RECORDS);
    refresh_records(table);
    grow_if_full(table);
    for (;;) {
        record_walk w = walk_records(table, key);
        r = record_of(table);
        int64_t cells = record_cells(r);
        table_view v = view(table);
        if (w.live_bucket >= 0) {
            cell* key_cell = record_at(r, v.keys[w.live_bucket]);
            reset_record(key_cell, cells, key);
            return key_cell + 1;
        }
        // When the walk passed a deleted bucket and also reached an empty one, the deleted bucket
        // wins: its record can be reused and the series does not have to grow.
        if (w.empty_bucket >= 0 && w.deleted_bucket >= 0) w.empty_bucket = -1;
        if (w.deleted_bucket >= 0) {
            // The deleted bucket still names its old record: reuse it.
            uint32_t bucket = static_cast<uint32_t>(w.deleted_bucket);
            cell* key_cell = record_at(r, v.keys[bucket]);
            reset_record(key_cell, cells, key);
            place_entry(table, bucket, v.keys[bucket]);
            return key_cell + 1;
        }
        if (w.empty_bucket < 0) {
            rebuild_records(table, int64_t(r->buckets) + 1);  // never reached below the bound
            continue;
        }
        memory::series_buffer* b = values_buffer(r);
        int64_t offset = b->tail - b->head;
        // Buckets store the offset in 32 signed bits, so the end of the new record has to stay
        // within that range.
        if (offset + r->width > INT32_MAX) raise::throw_error(err::internal_no_memory);
        memory::reserve_tail_bytes(b, r->width);  // may move the record series
        r = record_of(table);
        cell* key_cell = record_at(r, static_cast<int32_t>(offset));
        reset_record(key_cell, cells, key);
        place_entry(table, static_cast<uint32_t>(w.empty_bucket), static_cast<int32_t>(offset));
        return key_cell + 1;
    }
}

cell* get_record(node_ref table, int32_t key) {
    table_record* r = record_of(table);
    require_kind(r, r->kind >= KIND_RECORDS);
    // Even a lookup may repack the records after a collection, so pointers from earlier calls must
    // not be kept across it.
    refresh_records(table);
    record_walk w = walk_records(table, key);
    if (w.live_bucket < 0) return nullptr;
    table_view v = view(table);
    return record_at(v.record, v.keys[w.live_bucket]) + 1;
}

cell* delete_record(node_ref table, int32_t key) {
    table_record* r = record_of(table);
    require_kind(r, r->kind >= KIND_RECORDS);
    refresh_records(table);
    record_walk w = walk_records(table, key);
    if (w.live_bucket < 0) return nullptr;
    table_view v = view(table);
    set_bucket_state(v.flags, static_cast<uint32_t>(w.live_bucket), BUCKET_DELETED);
    v.record->size -= 1;
    cell* key_cell = record_at(v.record, v.keys[w.live_bucket]);
    key_cell->header = 0;
    // The values are left in place, so the caller can still read what the record held through the
    // answered cell, until the next operation on the table. The zero header makes later packing
    // drop the record.
    return key_cell + 1;
}

// --- Growth ---------------------------------------------------------------------------------------------

bool grow_if_full(node_ref table) {
    table_record* r = record_of(table);
    if (r->occupied < r->upper_bound) return false;
    int64_t buckets = r->buckets;
    // Many deleted buckets: clean them out at the same size instead of growing.
    bool cleanup = buckets > 2 * int64_t(r->size);
    // With 64 buckets and 20 live entries, 64 exceeds 40, the request is 63 and it rounds back to
    // 64. With 40 live entries the request is 65: a map or record table gets 128 buckets, a symbol
    // table asks for 65 x 16 = 1,040 and gets 2,048. Maps skip the cleanup, since their removed
    // pairs keep live buckets that a rehash could not free.
    int64_t request = cleanup ? buckets - 1 : buckets + 1;
    switch (r->kind) {
        case KIND_MAP: resize(table, buckets + 1); break;
        // Symbol tables grow 32-fold; a cleanup stays at the same size (x16 would make a
        // table with deletions grow at every cleanup).
        case KIND_SYMBOL: resize(table, cleanup ? request : request * 16); break;
        case KIND_RECORDS:
        case KIND_OWNERSHIP: rebuild_records(table, request); break;
        case KIND_HASH: hash_index::grow(table); break;
        default: raise_not_done();
    }
    return true;
}

void resize(node_ref table, int64_t request) {
    nodes_stay guard;
    table_record* r = record_of(table);
    if (r->kind >= KIND_RECORDS) {
        rebuild_records(table, request);
        return;
    }
    if (r->kind == KIND_HASH) {
        hash_index::rebuild_hash(table, request);
        return;
    }
    require_kind(r, r->kind == KIND_MAP || r->kind == KIND_SYMBOL);
    // The count never drops below the present one, as rehash_kick_out needs at least the old
    // number of buckets to work within a single keys array.
    int64_t n = std::max<int64_t>(bucket_request(request), r->buckets);
    int32_t bound = upper_bound_rounded(n);
    if (r->size >= bound) return;

    memory::series_buffer* keys = memory::buffer_of(as_node(r->keys));
    // The array is extended with its contents kept, because the old keys are still needed in the
    // low part while entries move. Each expansion may move or replace buffers, so the record is
    // read again afterwards.
    if (keys->size < n * 4) keys = memory::expand_series_filled(keys, n * 4, 0);
    keys->tail = keys->head + n * 4;
    r = record_of(table);
    if (r->kind == KIND_MAP && r->duplicates) {
        memory::series_buffer* hashes = memory::buffer_of(as_node(r->duplicates));
        if (hashes->size < n * 4) hashes = memory::expand_series_filled(hashes, n * 4, 0);
        hashes->tail = hashes->head + n * 4;
    }
    node_ref flags = new_flags(n);  // nothing allocates from here on

    r = record_of(table);
    table_view v = view(table);
    auto* fresh = reinterpret_cast<uint8_t*>(memory::buffer_of(flags)->head);
    rehash_kick_out(r, v.flags, fresh, v.keys, v.hashes, static_cast<uint32_t>(n));
    r->flags = as_word(flags);
    r->buckets = static_cast<int32_t>(n);
    r->upper_bound = bound;
    // Rehashing drops deleted buckets, so for symbol tables occupied falls back to size. In a map
    // the buckets of removed pairs count as live and were moved too, so occupied still holds and
    // resetting it would hide them from the growth test.
    if (r->kind != KIND_MAP) r->occupied = r->size;
}

void rebuild_records(node_ref table, int64_t request) {
    nodes_stay guard;
    table_record* r = record_of(table);
    require_kind(r, r->kind >= KIND_RECORDS);
    // Read before the allocations below, so the stamp set at the end tells whether a collection
    // has happened since.
    uint32_t cycle = gc::cycle_count();
    auto live_records = [&]() {
        table_record* rec = record_of(table);
        memory::series_buffer* b = values_buffer(rec);
        int64_t total = b->tail - b->head, live = 0;
        // Counts from the record headers. The result sets the smallest bucket count allowed: the
        // request may ask for fewer buckets than before, but n is doubled until the live records
        // stay below the bound.
        for (int64_t offset = 0; offset + rec->width <= total; offset += rec->width) {
            if (record_live(reinterpret_cast<cell*>(b->head + offset))) ++live;
        }
        return live;
    };
    int64_t live = live_records();
    int64_t n = bucket_request(request);
    while (live >= upper_bound_rounded(n)) n = bucket_request(n + 1);
    int32_t bound = upper_bound_rounded(n);

    stack::slot_mark scope;
    node_ref flags = new_flags(n);
    scope.hold_bytes(flags);
    node_ref keys = new_keys(n);
    scope.hold_bytes(keys);
    int64_t cells = record_cells(record_of(table));
    // Room is taken for the live records alone, so deleted ones are left behind. The later copy
    // cannot overrun it, since a collection in between can lower their number but not raise it.
    node_ref records = memory::alloc_cells(std::max<int64_t>(live * cells, 1));
    scope.hold_bytes(records);

    // A collection during the allocations may only have deleted records (sweep).
    r = record_of(table);
    memory::series_buffer* source = values_buffer(r);
    memory::series_buffer* target = memory::buffer_of(records);
    auto* fresh_flags = reinterpret_cast<uint8_t*>(memory::buffer_of(flags)->head);
    auto* fresh_keys = reinterpret_cast<int32_t*>(memory::buffer_of(keys)->head);
    uint32_t mask = static_cast<uint32_t>(n) - 1;
    int64_t total = source->tail - source->head;
    int32_t entered = 0;
    for (int64_t offset = 0; offset + r->width <= total; offset += r->width) {
        const cell* key_cell = reinterpret_cast<const cell*>(source->head + offset);
        if (!record_live(key_cell)) continue;
        uint32_t bucket = fmix32(key_cell->w1) & mask, step = 0;
        while (bucket_state_of(fresh_flags, bucket) != BUCKET_EMPTY) bucket = next_bucket(bucket, &step, mask);
        set_bucket_state(fresh_flags, bucket, BUCKET_LIVE);
        // The new offset is the target's tail before the copy, so records are packed in their old
        // order. The buckets come from the keys as they are now.
        fresh_keys[bucket] = static_cast<int32_t>(target->tail - target->head);
        std::memcpy(target->tail, key_cell, static_cast<size_t>(r->width));
        target->tail += r->width;
        ++entered;
    }
    r->flags = as_word(flags);
    r->keys = as_word(keys);
    r->values = as_word(records);
    r->buckets = static_cast<int32_t>(n);
    r->upper_bound = bound;
    r->size = r->occupied = entered;
    // A collection during the allocations leaves the stamp stale: the next access rehashes.
    r->gc_stamp = static_cast<int32_t>(cycle + 1);
}

// --- The collector's hooks ----------------------------------------------------------------------------

void gc_mark(node_ref table, const gc_marker& marker) {
    if (!table) return;
    marker.mark_series(table);
    table_record* r = record_of(table);
    if (r->kind == KIND_HASH) {
        // A hash! table uses the width and duplicates fields for nodes of its own, which are
        // marked here. In the other kinds width is a plain number, so the kind is tested first.
        if (r->width) marker.mark_series(as_node(r->width));
        if (r->duplicates) marker.mark_cells(as_node(r->duplicates));
    }
    if (r->kind == KIND_MAP && r->duplicates) marker.mark_series(as_node(r->duplicates));
    if (r->flags) marker.mark_series(as_node(r->flags));
    if (r->keys) marker.mark_series(as_node(r->keys));
    if (!r->values) return;
    // Records are marked as a bare series and their cells are not followed, so being a key in one
    // does not keep a series alive. sweep_records relies on this to recognise dead keys. Maps and
    // symbol tables have their cells marked and so keep keys and values alive.
    if (r->kind >= KIND_RECORDS) marker.mark_series(as_node(r->values));
    else marker.mark_cells(as_node(r->values));
}

void sweep_records(node_ref table, const gc_marker& marker) {
    if (!table) return;
    table_view v = view(table);
    table_record* r = v.record;
    if (r->kind < KIND_RECORDS) return;
    int64_t cells = record_cells(r);
    // Runs after marking, while the mark bits are valid, and allocates nothing. Records are just
    // emptied where they lie; packing them is left to the first access after the collection.
    for (uint32_t bucket = 0; bucket < static_cast<uint32_t>(r->buckets); ++bucket) {
        if (bucket_state_of(v.flags, bucket) != BUCKET_LIVE) continue;
        cell* key_cell = record_at(r, v.keys[bucket]);
        node_ref key = key_cell->w1;
        bool dead = key == 0 || !marker.is_marked(key);
        if (!dead && r->kind == KIND_OWNERSHIP && cells > 2) {
            // Cell 2 is the second value cell of an ownership record. If it holds an object whose
            // context node was not marked, the record goes even though the owned series itself
            // lives on. Tables with a single value cell have no such cell, hence the test on
            // cells.
            const cell* owner = key_cell + 2;
            if (owner->type() == TYPE_OBJECT && owner->w1 && !marker.is_marked(owner->w1)) dead = true;
        }
        if (!dead) continue;
        set_bucket_state(v.flags, bucket, BUCKET_DELETED);
        r->size -= 1;
        clear_record(key_cell, cells);
    }
}

// --- The address map ------------------------------------------------------------------------------------

struct address_map {
    // A map from one 32-bit number to another, with its arrays taken from heap::allocate and not
    // from collected series, so the caller must free it. Entries are not removed, so there are no
    // deleted buckets and size alone decides when to grow.
    int32_t size;
    int32_t buckets;
    int32_t upper_bound;
    uint8_t* flags;
    uint32_t* entries;  // key, value per bucket
};

namespace {

// The entries are left unset and must not be read where the flags say empty. size and upper_bound
// are the caller's to set.
void address_map_alloc(address_map* map, int64_t buckets) {
    map->buckets = static_cast<int32_t>(buckets);
    map->flags = static_cast<uint8_t*>(heap::allocate(static_cast<size_t>(flag_bytes(buckets))));
    std::memset(map->flags, 0xAA, static_cast<size_t>(flag_bytes(buckets)));
    map->entries = static_cast<uint32_t*>(heap::allocate(static_cast<size_t>(buckets) * 8));
}

// The bucket of a key, or the empty bucket where it would go.
uint32_t address_map_walk(const address_map* map, uint32_t key, bool* found) {
    uint32_t mask = static_cast<uint32_t>(map->buckets) - 1;
    uint32_t bucket = fmix32(key) & mask, step = 0;
    // The loop has no other end than a match or an empty bucket, so at least one bucket must stay
    // empty; address_map_put sees to that by growing at the upper bound.
    for (;;) {
        if (bucket_state_of(map->flags, bucket) == BUCKET_EMPTY) {
            *found = false;
            return bucket;
        }
        if (map->entries[bucket * 2] == key) {
            *found = true;
            return bucket;
        }
        bucket = next_bucket(bucket, &step, mask);
    }
}

void address_map_grow(address_map* map) {
    // The struct is copied first, because address_map_alloc overwrites the array pointers that are
    // still needed for reading and for the release at the end. size carries over, as each entry is
    // moved.
    address_map old = *map;
    int64_t n = bucket_request(int64_t(old.buckets) + 1);
    address_map_alloc(map, n);
    map->upper_bound = upper_bound_rounded(n);
    for (uint32_t j = 0; j < static_cast<uint32_t>(old.buckets); ++j) {
        if (bucket_state_of(old.flags, j) != BUCKET_LIVE) continue;
        bool found;
        uint32_t bucket = address_map_walk(map, old.entries[j * 2], &found);
        set_bucket_state(map->flags, bucket, BUCKET_LIVE);
        map->entries[bucket * 2] = old.entries[j * 2];
        map->entries[bucket * 2 + 1] = old.entries[j * 2 + 1];
    }
    heap::release(old.flags);
    heap::release(old.entries);
}

}  // namespace

address_map* make_address_map(int64_t requested) {
    int32_t buckets, upper_bound;
    size_for_request(requested, &buckets, &upper_bound);
    auto* map = static_cast<address_map*>(heap::allocate(sizeof(address_map)));
    map->size = 0;
    address_map_alloc(map, buckets);
    map->upper_bound = upper_bound;
    return map;
}

void address_map_put(address_map* map, uint32_t key, uint32_t value) {
    bool found;
    // The key is sought before the growth test, so replacing a value does not make a full map
    // grow.
    uint32_t bucket = address_map_walk(map, key, &found);
    if (found) {
        map->entries[bucket * 2 + 1] = value;
        return;
    }
    if (map->size >= map->upper_bound) {
        address_map_grow(map);
        // The bucket found before belongs to the old arrays, so the place has to be sought again
        // in the larger ones.
        bucket = address_map_walk(map, key, &found);
    }
    set_bucket_state(map->flags, bucket, BUCKET_LIVE);
    map->entries[bucket * 2] = key;
    map->entries[bucket * 2 + 1] = value;
    map->size += 1;
}

uint32_t* address_map_get(address_map* map, uint32_t key) {
    bool found;
    uint32_t bucket = address_map_walk(map, key, &found);
    // The pointer leads straight to the stored value, so the caller can change it in place. It
    // becomes invalid when a later put grows the map.
    return found ? &map->entries[bucket * 2 + 1] : nullptr;
}

int32_t address_map_count(const address_map* map) { return map->size; }
int32_t address_map_buckets(const address_map* map) { return map->buckets; }

void free_address_map(address_map* map) {
    if (!map) return;
    heap::release(map->flags);
    heap::release(map->entries);
    heap::release(map);
}

}  // namespace zor::hashtable
