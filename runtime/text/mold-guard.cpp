// The mold cycle guard: a fixed array of node references from the tracked heap, used as
// a stack. Entries are series nodes, or context nodes for objects.
#include "runtime/text/mold-guard.h"

#include <unordered_set>

#include "runtime/datatypes/string.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/heap.h"
#include "runtime/errors/raise.h"

namespace zor::mold_guard {

namespace {

node_ref* entries = nullptr;
int top = 0;

void ensure_entries() {
    if (!entries) init();
}

// Object-like values are walked through their context (payload word 1); every other
// guarded value is a series whose node is payload word 2.
node_ref node_of(const cell* value) {
    switch (value->type()) {
        case TYPE_OBJECT:
        case TYPE_ERROR:
        case TYPE_PORT:
            return value->w1;
        default:
            return value->w2;
    }
}

const char* mold_mark(type_id type) {
    switch (type) {
        case TYPE_BLOCK:
        case TYPE_HASH: return "[...]";
        case TYPE_PAREN: return "(...)";
        case TYPE_MAP: return "#[...]";
        case TYPE_OBJECT: return "make object! [...]";
        default: return "...";  // paths, and anything else that guards itself
    }
}

}  // namespace

void init() {
    entries = static_cast<node_ref*>(heap::allocate(sizeof(node_ref) * CAPACITY));
    top = 0;
}

void push(node_ref node) {
    ensure_entries();
    entries[top++] = node;
    if (top >= CAPACITY) {
        // Emptied first, so that the error's own mold and every later mold start clean.
        top = 0;
        raise::throw_error(err::internal_too_deep);
    }
}

void pop() {
    if (top > 0) --top;
}

void drop(int n) {
    // Guard scopes that outlive a reset ask for a negative count: nothing to drop.
    if (n <= 0) return;
    top = n >= top ? 0 : top - n;
}

void reset() { top = 0; }

bool contains(node_ref node) {
    for (int i = 0; i < top; ++i) {
        if (entries[i] == node) {
            if (i < detail::lowest_hit) detail::lowest_hit = i;
            return true;
        }
    }
    return false;
}

int depth() { return top; }

void relocate(node_ref (*relocated)(node_ref)) {
    for (int i = 0; i < top; ++i) {
        node_ref moved = relocated(entries[i]);
        if (moved != 0) entries[i] = moved;
    }
}

bool emit_cycle_mark(const cell* value, cell* output, int* budget, bool mold) {
    if (!contains(node_of(value))) return false;
    const char* mark = mold ? mold_mark(value->type()) : "...";
    string::append_c_string(output, mark);
    int length = 0;
    while (mark[length]) ++length;
    *budget -= length;
    return true;
}

namespace {

struct key_hash {
    size_t operator()(const equal_walk::key& k) const {
        uint64_t h = (uint64_t(k.left) << 32 | k.right) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(k.left_index) << 32 | k.right_index) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= (uint64_t(k.kind) << 8 | uint32_t(k.op)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

std::unordered_set<equal_walk::key, key_hash>* remembered = nullptr;
uint32_t remembered_cycle = 0;

// The set, emptied when a collection has run since it was filled.
std::unordered_set<equal_walk::key, key_hash>& current_pairs() {
    if (!remembered) remembered = new std::unordered_set<equal_walk::key, key_hash>();
    if (remembered_cycle != gc::cycle_count()) {
        remembered->clear();
        remembered_cycle = gc::cycle_count();
    }
    return *remembered;
}

}  // namespace

bool equal_walk::is_remembered(const key& k) { return remembered && !remembered->empty() && current_pairs().contains(k); }

void equal_walk::remember(const key& k) { current_pairs().insert(k); }

void equal_walk::forget_all() {
    if (remembered) remembered->clear();
}

bool visited_series::seen_before(node_ref series, int64_t from) {
    if (cycle_ != gc::cycle_count() || lowest_from_.empty()) {
        lowest_from_.clear();
        cycle_ = gc::cycle_count();
    }
    auto [at, fresh] = lowest_from_.try_emplace(series, from);
    if (fresh) return false;
    if (at->second <= from) return true;
    at->second = from;
    return false;
}

}  // namespace zor::mold_guard
