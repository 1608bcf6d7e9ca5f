// Contexts: making them, finding and adding keys, reading values, binding words.
//
// The key list is the value series of the context's kind-2 hashtable. A key is hashed by
// fmix32 of its symbol's canonical id, so every spelling of a name shares one probe
// sequence and a caseless lookup is one walk. Lookups never allocate; adding a key or a
// value does, so every routine that adds keeps the context alive in a stack slot and reads
// its buffers again through the nodes afterwards.
#include "runtime/binding/context.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/stack.h"
#include "runtime/binding/hashtable.h"
#include "runtime/memory/memory.h"
#include "runtime/text/mold-guard.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "runtime/binding/word-table.h"
#include "runtime/value/type-classes.h"

namespace zor::context {

node_ref global = 0;
on_change_handler fire_on_change = nullptr;

namespace {

constexpr int32_t GLOBAL_SLOTS = 4000;

// Keeps a context (or any series bound like one) alive and its node current across an
// allocation: a word! bound to it in an argument-stack slot, which the collector marks and
// relocates.
class held_context {
public:
    explicit held_context(node_ref context) : slot_(stack::push_slot()), scope_(slot_) {
        *slot_ = cell{TYPE_WORD, context, 0, word::INDEX_UNRESOLVED};
    }
    node_ref node() const { return slot_->w1; }
    held_context(const held_context&) = delete;
    held_context& operator=(const held_context&) = delete;

private:
    cell* slot_;
    stack::slot_mark scope_;
};

// A copy of a value in an argument-stack slot, so that it survives allocations wherever
// the original lies; dropped on scope exit.
class held_value {
public:
    explicit held_value(const cell* value) : slot_(stack::push_copy(value)), scope_(slot_) {}
    cell* get() const { return slot_; }
    held_value(const held_value&) = delete;
    held_value& operator=(const held_value&) = delete;

private:
    cell* slot_;
    stack::slot_mark scope_;
};

memory::series_buffer* value_buffer(node_ref context) { return memory::buffer_of(context_cell(context)->w2); }

bool has_heap_values(node_ref context) { return !values_on_stack(context); }

// Where a walk of the key's probe sequence ended.
struct probe_result {
    int32_t position;  // key list position of the match, -1 when none
    int64_t empty;     // the empty bucket that ended the walk, -1 when none
};

// The walk of a symbol's probe sequence in a context's table, seen through a view that
// nothing has moved since it was taken.
probe_result probe_in(const hashtable::table_view& v, const symbol::canonical_reader& canonical_id, int32_t symbol,
                      bool caseless) {
    uint32_t buckets = static_cast<uint32_t>(v.record->buckets);
    uint32_t mask = buckets - 1;
    int32_t canonical = canonical_id(symbol);
    uint32_t bucket = hashtable::fmix32(static_cast<uint32_t>(canonical)) & mask;
    uint32_t step = 0;
    // Triangular probing visits every bucket once in `buckets` steps.
    for (uint32_t visited = 0; visited < buckets; ++visited) {
        uint32_t state = hashtable::bucket_state_of(v.flags, bucket);
        if (state == hashtable::BUCKET_EMPTY) return {-1, bucket};
        if (state == hashtable::BUCKET_LIVE) {
            int32_t position = v.keys[bucket];
            int32_t key_symbol = static_cast<int32_t>(v.values[position].w2);
            if (key_symbol == symbol || (caseless && canonical_id(key_symbol) == canonical)) {
                return {position, -1};
            }
        }
        bucket = hashtable::next_bucket(bucket, &step, mask);
    }
    return {-1, -1};
}

probe_result probe(node_ref context, int32_t symbol, bool caseless) {
    return probe_in(hashtable::view(hashtable_of(context)), symbol::canonical_reader(), symbol, caseless);
}

// Appends unset! values until the heap context has a slot for the index.
void ensure_value_slot(const held_context& context, int32_t index) {
    while (value_buffer(context.node())->length() <= index) {
        cell::init_unset(memory::alloc_tail_cell(value_buffer(context.node())));
    }
}

// Appends a copy of a key word (in a stack slot) to the key list of the context held by
// the word in `holder`, and enters it in the table at the first empty bucket of its
// probe sequence, as a copied table holds it.
void append_key_copy(const cell* holder, const cell* key) {
    hashtable::grow_if_full(hashtable_of(holder->w1));
    hashtable::table_view v = hashtable::view(hashtable_of(holder->w1));
    uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
    uint32_t bucket = hashtable::fmix32(static_cast<uint32_t>(symbol::canonical_id(static_cast<int32_t>(key->w2)))) & mask;
    uint32_t step = 0;
    // The growth test leaves empty buckets, and the walk visits every bucket in `mask + 1`
    // steps; a table without one grows first.
    while (hashtable::bucket_state_of(v.flags, bucket) != hashtable::BUCKET_EMPTY) {
        if (step > mask) {
            hashtable::resize(hashtable_of(holder->w1), int64_t(mask + 1) * 2);
            return append_key_copy(holder, key);
        }
        bucket = hashtable::next_bucket(bucket, &step, mask);
    }
    int32_t position = key_count(holder->w1);
    *memory::alloc_tail_cell(memory::buffer_of(key_list_node(holder->w1))) = *key;
    hashtable::place_entry(hashtable_of(holder->w1), bucket, position);
}

// Copies the whole key list of the source context into the fresh, empty context held by
// the word in `holder`, entering each key in the table as append_key_copy would, when the
// list and the table have room for all of them; answers false, having changed nothing,
// when they have not. Nothing allocates in here.
bool copy_keys_at_once(const cell* holder, node_ref source) {
    memory::series_buffer* from = memory::buffer_of(key_list_node(source));
    memory::series_buffer* to = memory::buffer_of(key_list_node(holder->w1));
    const int64_t keys = from->length();
    hashtable::table_view v = hashtable::view(hashtable_of(holder->w1));
    if (to->length() != 0 || v.record->occupied != 0 || keys > v.record->upper_bound ||
        keys * int64_t(sizeof(cell)) > to->data_end() - to->head) {
        return false;
    }
    std::memcpy(to->head, from->head, static_cast<size_t>(keys) * sizeof(cell));
    to->tail = to->head + keys * int64_t(sizeof(cell));
    const symbol::canonical_reader canonical_id;
    const uint32_t mask = static_cast<uint32_t>(v.record->buckets) - 1;
    const cell* key = to->head_cell();
    for (int32_t position = 0; position < keys; ++position) {
        uint32_t bucket = hashtable::fmix32(static_cast<uint32_t>(canonical_id(static_cast<int32_t>(key[position].w2)))) & mask;
        uint32_t step = 0;
        // Fewer keys than buckets: every probe sequence meets an empty bucket.
        while (hashtable::bucket_state_of(v.flags, bucket) != hashtable::BUCKET_EMPTY) {
            bucket = hashtable::next_bucket(bucket, &step, mask);
        }
        hashtable::set_bucket_state(v.flags, bucket, hashtable::BUCKET_LIVE);
        v.keys[bucket] = position;
        v.record->size += 1;
        v.record->occupied += 1;
    }
    return true;
}

// What find_or_add_symbol does (caseless) for a context whose key list and table have
// room for one more key, without allocating: answers false, having changed nothing, when
// they have not.
bool add_key_in_room(node_ref context, int32_t symbol) {
    hashtable::table_view v = hashtable::view(hashtable_of(context));
    memory::series_buffer* keys = memory::buffer_of(key_list_node(context));
    if (v.record->occupied >= v.record->upper_bound || keys->tail + sizeof(cell) > keys->data_end()) return false;
    const probe_result r = probe_in(v, symbol::canonical_reader(), symbol, true);
    if (r.position >= 0) return true;
    if (r.empty < 0) return false;
    const auto position = static_cast<int32_t>(keys->length());
    *reinterpret_cast<cell*>(keys->tail) =
        cell{TYPE_WORD, context, static_cast<uint32_t>(symbol), static_cast<uint32_t>(position)};
    keys->tail += sizeof(cell);
    const auto bucket = static_cast<uint32_t>(r.empty);
    const bool was_empty = hashtable::bucket_state_of(v.flags, bucket) == hashtable::BUCKET_EMPTY;
    hashtable::set_bucket_state(v.flags, bucket, hashtable::BUCKET_LIVE);
    v.keys[bucket] = position;
    v.record->size += 1;
    if (was_empty) v.record->occupied += 1;
    return true;
}

[[noreturn]] void raise_with_key(err id, node_ref context, int32_t index) {
    if (index >= 0 && index < key_count(context)) {
        cell key = *word_at(context, index);
        raise::throw_error(id, &key);
    }
    raise::throw_error(id);
}

// The value cell at an index, whatever holds the values; raises not-defined when the
// context has no values now or the index has no slot.
cell* value_slot(node_ref context, int32_t index) {
    if (values_on_stack(context)) {
        cell* first = stack_values(context);
        if (!first || index < 0 || index >= key_count(context)) raise_with_key(err::script_not_defined, context, index);
        return first + index;
    }
    cell* slot = value_at(context, index);
    if (!slot) raise_with_key(err::script_not_defined, context, index);
    return slot;
}

void mark_touched(node_ref context, int32_t index) {
    if (kind_of(context) == KIND_OBJECT && index >= 0 && index < key_count(context)) {
        word_at(context, index)->header |= FLAG_KEY_TOUCHED;
    }
}

bool is_bindable_block(type_id type) { return type_classes::is(type, type_classes::ANY_BLOCK); }

// The names a binding walk's context has, marked by canonical id with the walk's stamp:
// most words of a block are not the context's, and a word whose name is not marked needs
// no hash walk. Stamps spare clearing the marks after a walk, on every exit alike.
std::vector<uint32_t> key_name_stamps;
uint32_t key_name_stamp = 0;

// Contexts with more keys than this are walked without marks: marking them would cost more
// than the hash walks it spares in a small block.
constexpr int64_t MARKED_KEYS_MAX = 1024;

// A binding walk's lookups of one context's keys, or of two contexts' keys at once.
// Binding never allocates, so the key tables, the key lists and the symbol table stay
// where they are for the whole walk: they are found once here rather than once a word.
// Finds what find_symbol finds (caseless).
class key_finder {
public:
    explicit key_finder(node_ref context, node_ref second = 0)
        : context_(context), second_(second), table_(hashtable::view(hashtable_of(context))) {
        if (second_) second_table_ = hashtable::view(hashtable_of(second_));
        key_name_stamp += STAMP_STEP;
        if (key_name_stamp == 0) {
            std::fill(key_name_stamps.begin(), key_name_stamps.end(), 0u);
            key_name_stamp = STAMP_STEP;
        }
        marked_ = mark(table_, FIRST) && (!second_ || mark(second_table_, SECOND));
    }

    node_ref context() const { return context_; }
    node_ref second_context() const { return second_; }

    int32_t find(int32_t symbol) const { return find_in(table_, FIRST, symbol); }
    int32_t find_in_second(int32_t symbol) const { return find_in(second_table_, SECOND, symbol); }

private:
    // A name's mark is the walk's stamp with a bit for each context that has the name.
    static constexpr uint32_t FIRST = 1;
    static constexpr uint32_t SECOND = 2;
    static constexpr uint32_t STAMP_STEP = 4;

    // Marks every key's name with the walk's stamp and the table's bit, so that a name
    // without that mark is in no bucket of the table; answers false when it cannot (the
    // walk then goes without marks).
    bool mark(const hashtable::table_view& table, uint32_t bit) {
        int64_t keys = memory::buffer_of(static_cast<node_ref>(table.record->values))->length();
        if (keys > MARKED_KEYS_MAX) return false;
        size_t needed = static_cast<size_t>(symbol::count()) + 1;
        if (key_name_stamps.size() < needed) key_name_stamps.resize(needed + needed / 2, 0u);
        for (int64_t i = 0; i < keys; ++i) {
            auto canonical = static_cast<uint32_t>(canonical_id_(static_cast<int32_t>(table.values[i].w2)));
            if (canonical >= key_name_stamps.size()) return false;  // a key outside the symbol table
            uint32_t& marks = key_name_stamps[canonical];
            marks = ((marks & ~(STAMP_STEP - 1)) == key_name_stamp ? marks : key_name_stamp) | bit;
        }
        return true;
    }

    int32_t find_in(const hashtable::table_view& table, uint32_t bit, int32_t symbol) const {
        // A key matches only a word of its canonical name (an equal symbol included).
        if (marked_) {
            auto canonical = static_cast<uint32_t>(canonical_id_(symbol));
            if (canonical >= key_name_stamps.size()) return -1;
            const uint32_t marks = key_name_stamps[canonical];
            if ((marks & ~(STAMP_STEP - 1)) != key_name_stamp || (marks & bit) == 0) return -1;
        }
        const probe_result r = probe_in(table, canonical_id_, symbol, true);
        return r.position < 0 ? -1 : static_cast<int32_t>(table.values[r.position].w3);
    }

    node_ref context_;
    node_ref second_;
    hashtable::table_view table_;
    hashtable::table_view second_table_{};
    symbol::canonical_reader canonical_id_;
    bool marked_ = false;
};

// Binds a word to the finder's context (a plain `self` too, with self_option).
struct single_binder {
    const key_finder& keys;
    bool self_option;

    void bind(cell* c, type_id type) const {
        if (self_option && type == TYPE_WORD && static_cast<int32_t>(c->w2) == symbols::self) {
            c->w1 = keys.context();
            c->w3 = word::INDEX_UNRESOLVED;
            return;
        }
        int32_t index = keys.find(static_cast<int32_t>(c->w2));
        if (index >= 0) {
            c->w1 = keys.context();
            c->w3 = static_cast<uint32_t>(index);
        }
    }
};

// Binds a word as a binding to the finder's first context (with the self option) and then
// to its second would: the second context's key wins.
struct double_binder {
    const key_finder& keys;
    bool self_option;

    void bind(cell* c, type_id type) const {
        int32_t index = keys.find_in_second(static_cast<int32_t>(c->w2));
        if (index >= 0) {
            c->w1 = keys.second_context();
            c->w3 = static_cast<uint32_t>(index);
            return;
        }
        single_binder{keys, self_option}.bind(c, type);
    }
};

template <typename Binder>
void bind_cells(node_ref series, int64_t from, const Binder& binder, mold_guard::visited_series& walk) {
    if (mold_guard::contains(series)) return;
    // Binding a series again binds nothing new: shared blocks are bound once.
    if (walk.seen(series, from)) return;
    mold_guard::scope guard(series);
    // Binding never allocates, so the buffer stays where it is during the walk.
    memory::series_buffer* b = memory::buffer_of(series);
    cell* end = b->tail_cell();
    cell* c = b->head_cell() + from;
    for (; c < end; ++c) {
        type_id type = c->type();
        if (is_bindable_block(type)) {
            if (c->w2) {
                int64_t index = static_cast<int32_t>(c->w1);
                int64_t length = memory::buffer_of(c->w2)->length();
                bind_cells(c->w2, index < 0 ? 0 : index > length ? length : index, binder, walk);
            }
        } else if (type >= TYPE_WORD && type <= TYPE_REFINEMENT) {
            binder.bind(c, type);
        }
    }
}

}  // namespace

// --- Start-up and registration --------------------------------------------------------------

void init_global() { global = make(GLOBAL_SLOTS, false, false, 0, KIND_GLOBAL); }

void init_type() {
    type_registry::register_type(TYPE_CONTEXT, TYPE_NONE_ID, "context!", type_registry::action_list(TYPE_NONE_ID));
}

// --- Making ------------------------------------------------------------------------------------

node_ref make(int32_t slots, bool on_stack, bool self_flag, node_ref source, kind k) {
    if (slots < 1) slots = 1;
    // Every object and function context is made here: the mark is released by hand.
    stack::slot_mark scope(stack::explicit_release);
    cell* from = stack::push_slot();
    *from = cell{TYPE_WORD, source, 0, word::INDEX_UNRESOLVED};
    // The context! cell is built in a stack slot. Once the table exists it is a valid
    // context! cell with on-stack values, which the collector reads as "mark the table
    // only"; the value block comes next, and the context series last, so that each new
    // series is referred to from a rooted cell before the next allocation.
    cell* building = stack::push_slot();
    cell::init_unset(building);
    node_ref table = hashtable::make(slots, nullptr, hashtable::KIND_SYMBOL, 1);
    *building = cell{TYPE_CONTEXT | FLAG_ON_STACK, table, 0, 0};
    if (!on_stack) {
        node_ref values = memory::alloc_unset_cells(slots);
        building->w2 = values;
    }
    building->header = TYPE_CONTEXT | (static_cast<uint32_t>(k) << KIND_SHIFT) | (on_stack ? FLAG_ON_STACK : 0) |
                       (self_flag ? FLAG_SELF : 0);
    node_ref node = memory::alloc_unset_cells(2);
    memory::series_buffer* b = memory::buffer_of(node);
    b->head_cell()[0] = *building;
    b->tail = b->head + 2 * sizeof(cell);
    // From here the slot holds the new context itself.
    *building = cell{TYPE_WORD, node, 0, word::INDEX_UNRESOLVED};
    if (from->w1 && !copy_keys_at_once(building, from->w1)) {
        // The source's key list is copied key by key, each key word as it is, in order.
        int32_t keys = key_count(from->w1);
        for (int32_t i = 0; i < keys; ++i) {
            cell* key = stack::push_copy(word_at(from->w1, i));
            append_key_copy(building, key);
            stack::drop_slots(1);
        }
    }
    const node_ref made = building->w1;
    scope.release();
    return made;
}

node_ref make_from_words(const cell* block, bool on_stack, bool self_flag, kind k) {
    held_value source(block);
    int64_t rest = block::rest_length(source.get());
    if (rest < 0) rest = 0;
    if (rest > INT32_MAX) rest = INT32_MAX;
    held_context made(make(static_cast<int32_t>(rest), on_stack, self_flag, 0, k));
    // Counted and collected over the same cells: from the block's index to its tail.
    int64_t found = 0;
    for (int64_t i = 0;; ++i) {
        memory::series_buffer* b = memory::buffer_of(source.get()->w2);
        int64_t index = static_cast<int32_t>(source.get()->w1) + i;
        if (index < 0) continue;
        if (index >= b->length()) break;
        cell c = b->head_cell()[index];
        switch (c.type()) {
            case TYPE_WORD: case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_REFINEMENT: {
                if (!add_key_in_room(made.node(), static_cast<int32_t>(c.w2))) {
                    int32_t added;
                    find_or_add_symbol(made.node(), static_cast<int32_t>(c.w2), true, &added);
                }
                ++found;
                break;
            }
            default:
                break;
        }
    }
    if (!on_stack) ensure_value_slot(made, static_cast<int32_t>(found) - 1);
    return made.node();
}

void clone_for_value(cell* value, kind k) {
    node_ref old = value->w1;
    uint32_t header = context_cell(old)->header;
    node_ref fresh = make(key_count(old), header & FLAG_ON_STACK, header & FLAG_SELF, old, k);
    value->w1 = fresh;  // the value now holds the new context
    memory::series_buffer* keys = memory::buffer_of(key_list_node(fresh));
    for (cell* key = keys->head_cell(); key < keys->tail_cell(); ++key) key->w1 = fresh;
}

// --- Reading the record --------------------------------------------------------------------

cell* context_cell(node_ref context) { return memory::buffer_of(context)->head_cell(); }
cell* self_cell(node_ref context) { return memory::buffer_of(context)->head_cell() + 1; }

kind kind_of(node_ref context) { return static_cast<kind>((context_cell(context)->header & KIND_MASK) >> KIND_SHIFT); }

bool values_on_stack(node_ref context) { return (context_cell(context)->header & FLAG_ON_STACK) != 0; }

node_ref hashtable_of(node_ref context) { return context_cell(context)->w1; }

node_ref key_list_node(node_ref context) {
    // The table's record alone: a whole view would look up its other series too.
    const auto* record = reinterpret_cast<const hashtable::table_record*>(memory::buffer_of(hashtable_of(context))->head);
    return static_cast<node_ref>(record->values);
}

cell* key_list_head(node_ref context) { return memory::buffer_of(key_list_node(context))->head_cell(); }

int32_t key_count(node_ref context) {
    return static_cast<int32_t>(memory::buffer_of(key_list_node(context))->length());
}

cell* word_at(node_ref context, int32_t index) { return key_list_head(context) + index; }

cell* value_at(node_ref context, int32_t index) {
    memory::series_buffer* b = value_buffer(context);
    if (index < 0 || index >= b->length()) return nullptr;
    return b->head_cell() + index;
}

int32_t value_count(node_ref context) {
    if (values_on_stack(context)) return stack_values(context) ? key_count(context) : 0;
    return static_cast<int32_t>(value_buffer(context)->length());
}

cell* stack_values(node_ref context) {
    uint32_t position = context_cell(context)->w2;
    return position ? stack::state.args_begin + (position - 1) : nullptr;
}

void set_stack_values(node_ref context, cell* first) {
    context_cell(context)->w2 = first ? static_cast<uint32_t>(first - stack::state.args_begin) + 1 : 0;
}

// --- Keys ----------------------------------------------------------------------------------------

namespace {

// The key positions that find_symbol found lately, by context and symbol. An entry is
// taken only once the key at its position is seen to carry that very symbol: a context
// holds a symbol once, and the spellings of one name (in the global context) share one
// value slot, so that key gives the answer the probe would, with or without case. A stale
// entry (the node holds another context now) is only a miss.
constexpr int FOUND_KEY_SLOTS = 512;
struct found_key {
    node_ref context_plus_one;
    int32_t symbol;
    int32_t position;
};
found_key found_keys[FOUND_KEY_SLOTS];

found_key& found_key_slot(node_ref context, int32_t symbol) {
    return found_keys[((context * 0x9E3779B1u) ^ (static_cast<uint32_t>(symbol) * 0x85EBCA6Bu)) >> (32 - 9)];
}
static_assert(FOUND_KEY_SLOTS == 1 << 9);

}  // namespace

int32_t find_symbol(node_ref context, int32_t symbol, bool caseless) {
    found_key& found = found_key_slot(context, symbol);
    if (found.context_plus_one == context + 1 && found.symbol == symbol) {
        memory::series_buffer* keys = memory::buffer_of(key_list_node(context));
        const cell* key = keys->head_cell() + found.position;
        if (found.position < keys->length() && key->w2 == static_cast<uint32_t>(symbol))
            return static_cast<int32_t>(key->w3);
    }
    probe_result r = probe(context, symbol, caseless);
    if (r.position < 0) return -1;
    found = {context + 1, symbol, r.position};
    // A key's index is its own position, except for a later spelling of a global name,
    // whose key shares the value slot of the name's first key.
    return static_cast<int32_t>(word_at(context, r.position)->w3);
}

int32_t key_position(node_ref context, int32_t symbol, bool caseless) {
    return probe(context, symbol, caseless).position;
}

int32_t find_or_add_symbol(node_ref context, int32_t symbol, bool caseless, int32_t* added_index) {
    held_context held(context);
    hashtable::grow_if_full(hashtable_of(held.node()));
    probe_result r = probe(held.node(), symbol, caseless);
    if (r.position >= 0) {
        int32_t index = static_cast<int32_t>(word_at(held.node(), r.position)->w3);
        if (added_index) *added_index = index;
        return index;
    }
    if (r.empty < 0) {
        // A full probe sequence: the growth rule prevents it; grow and try again.
        hashtable::resize(hashtable_of(held.node()), int64_t(hashtable::view(hashtable_of(held.node())).record->buckets) * 2);
        return find_or_add_symbol(held.node(), symbol, caseless, added_index);
    }
    int32_t position = key_count(held.node());
    cell* key = memory::alloc_tail_cell(memory::buffer_of(key_list_node(held.node())));
    *key = cell{TYPE_WORD, held.node(), static_cast<uint32_t>(symbol), static_cast<uint32_t>(position)};
    hashtable::place_entry(hashtable_of(held.node()), static_cast<uint32_t>(r.empty), position);
    if (added_index) *added_index = position;
    return -1;
}

namespace {

// The global index of each symbol's name, by symbol id, plus one (0 when not known yet).
// Every word the lexer reads is added to the global context, and nearly all of them are
// there already: this spares their hash walks. A key keeps its position for good, and an
// entry is used only after the key at its index is seen to be that name's first, so an
// entry left from an earlier global context (a runtime made again) is never taken wrongly.
std::vector<int32_t> global_index_plus_one;

int32_t known_global_index(int32_t symbol) {
    if (symbol <= 0 || static_cast<size_t>(symbol) >= global_index_plus_one.size()) return -1;
    const int32_t index = global_index_plus_one[static_cast<size_t>(symbol)] - 1;
    if (index < 0) return -1;
    memory::series_buffer* keys = memory::buffer_of(key_list_node(global));
    if (index >= keys->length() || index >= value_buffer(global)->length()) return -1;
    // The key must be its name's first spelling, which holds the value slot (a later
    // spelling's key names that slot in its third word).
    const cell& key = keys->head_cell()[index];
    if (key.w3 != static_cast<uint32_t>(index)) return -1;
    const auto key_symbol = static_cast<int32_t>(key.w2);
    if (key_symbol != symbol && symbol::canonical_id(key_symbol) != symbol::canonical_id(symbol)) return -1;
    return index;
}

void remember_global_index(int32_t symbol, int32_t index) {
    if (symbol <= 0) return;
    const auto at = static_cast<size_t>(symbol);
    if (at >= global_index_plus_one.size()) global_index_plus_one.resize(std::max(at + 1, at * 3 / 2), 0);
    global_index_plus_one[at] = index + 1;
}

}  // namespace

int32_t add_word(node_ref context, int32_t symbol) {
    const bool is_global = context == global;
    if (is_global) {
        const int32_t known = known_global_index(symbol);
        if (known >= 0) return known;
    }
    held_context held(context);
    int32_t added = -1;
    int32_t index = find_or_add_symbol(held.node(), symbol, true, &added);
    if (index < 0) index = added;
    if (has_heap_values(held.node())) ensure_value_slot(held, index);
    if (is_global) remember_global_index(symbol, index);
    return index;
}

void put_symbol_value(node_ref context, int32_t symbol, const cell* value) {
    held_value kept(value);
    held_context held(context);
    int32_t index = add_word(held.node(), symbol);
    *value_slot(held.node(), index) = *kept.get();
}

cell* add_symbol_value_if_absent(node_ref context, int32_t symbol, const cell* value) {
    if (find_symbol(context, symbol, true) >= 0) return nullptr;
    held_value kept(value);
    held_context held(context);
    int32_t index = add_word(held.node(), symbol);
    cell* slot = value_slot(held.node(), index);
    *slot = *kept.get();
    return slot;
}

cell* value_of_symbol(node_ref context, int32_t symbol) {
    if (values_on_stack(context)) context = global;
    int32_t index = find_symbol(context, symbol, true);
    if (index < 0) return nullptr;
    return value_at(context, index);
}

cell word_for_symbol(node_ref context, int32_t symbol) {
    if (context) {
        probe_result r = probe(context, symbol, false);
        if (r.position >= 0) return *word_at(context, r.position);
    }
    return *word::make_global(symbol);
}

bool collect_set_words(node_ref context, const cell* block) {
    held_value source(block);
    held_context held(context);
    int32_t before = key_count(context);
    for (int64_t i = 0;; ++i) {
        memory::series_buffer* b = memory::buffer_of(source.get()->w2);
        int64_t index = static_cast<int32_t>(source.get()->w1) + i;
        if (index < 0) continue;
        if (index >= b->length()) break;
        const cell& c = b->head_cell()[index];
        if (!c.is(TYPE_SET_WORD)) continue;
        // A name the context has, with its value slot, is all there already: the lookup
        // allocates nothing, where adding would hold the context first.
        const auto symbol = static_cast<int32_t>(c.w2);
        if (held.node() != global) {
            const int32_t present = find_symbol(held.node(), symbol, true);
            if (present >= 0 && (values_on_stack(held.node()) || present < value_buffer(held.node())->length())) continue;
        }
        add_word(held.node(), symbol);
    }
    return key_count(held.node()) > before;
}

// --- Values on the stack ------------------------------------------------------------------------

cell* push_value_at(node_ref context, int32_t index) {
    cell value = *value_slot(context, index);
    return stack::push_copy(&value);
}

cell* get_value_and_push(node_ref context, int32_t index) {
    cell value = *value_slot(context, index);
    mark_touched(context, index);
    *stack::last_slot() = value;
    return stack::push_copy(&value);
}

cell* get_value_into_last_slot(node_ref context, int32_t index) {
    cell value = *value_slot(context, index);
    mark_touched(context, index);
    cell* last = stack::last_slot();
    *last = value;
    return last;
}

// --- Binding ---------------------------------------------------------------------------------------

int32_t bind_word(node_ref context, cell* word) {
    int32_t index = find_symbol(context, static_cast<int32_t>(word->w2), true);
    if (index < 0) return -1;
    word->w1 = context;
    word->w3 = static_cast<uint32_t>(index);
    return index;
}

void bind_block(const cell* block, node_ref context, bool self_option) {
    if (!block->w2) return;
    int64_t index = static_cast<int32_t>(block->w1);
    int64_t length = memory::buffer_of(block->w2)->length();
    mold_guard::visited_series walk;
    const key_finder keys(context);
    bind_cells(block->w2, index < 0 ? 0 : index > length ? length : index, single_binder{keys, self_option}, walk);
}

void bind_block_twice(const cell* block, node_ref first, bool self_option, node_ref second) {
    if (!block->w2) return;
    int64_t index = static_cast<int32_t>(block->w1);
    int64_t length = memory::buffer_of(block->w2)->length();
    mold_guard::visited_series walk;
    const key_finder keys(first, second);
    bind_cells(block->w2, index < 0 ? 0 : index > length ? length : index, double_binder{keys, self_option}, walk);
}

}  // namespace zor::context
