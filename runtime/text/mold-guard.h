// The mold cycle guard: a stack of the series and context nodes being walked by mold,
// form, binding, comparison and the ownership walks. A node already on the stack is a
// cycle; entering the 1000th level raises internal/too-deep after emptying the stack.
//
// Callers that push must pop on every path, errors included: use mold_guard::scope.
#pragma once

#include <cstdint>
#include <climits>
#include <unordered_map>

#include "runtime/value/cell.h"

namespace zor::mold_guard {

inline constexpr int CAPACITY = 1000;

void init();
void push(node_ref node);
void pop();
void drop(int n);
void reset();
bool contains(node_ref node);
int depth();
// Rewrites entries whose node the collector moved (relocation map).
void relocate(node_ref (*relocated)(node_ref));
// When the value's node is on the stack, appends its cycle mark ("[...]", "(...)",
// "#[...]", "make object! [...]", "..." when forming) and lowers the budget; answers
// whether it did.
bool emit_cycle_mark(const cell* value, cell* output, int* budget, bool mold);

// Pushes on construction and pops on destruction, so an error unwinding through a mold
// leaves the stack as it found it.
class scope {
public:
    explicit scope(node_ref node) : depth_(depth()) { push(node); }
    ~scope() { drop(depth() - depth_); }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

private:
    int depth_;
};

namespace detail {
// The lowest stack position at which `contains` has found a node since the current
// comparison entered its pair (INT32_MAX for none): a pair whose walk found nodes only
// above its own two entries answers the same wherever it is met.
inline int32_t lowest_hit = INT32_MAX;
// Pairs or series entered before remembering starts: small walks never pay for a set.
inline constexpr uint64_t ENTERED_BEFORE_REMEMBERING = 4096;
inline int equal_walk_depth = 0;
inline uint64_t equal_pairs_entered = 0;
// Pairs entered and cells compared since start-up. A pair whose walk took less than this
// much work is cheaper to walk again than to remember: so wide structures that share
// nothing leave the set empty.
inline uint64_t equal_work = 0;
inline constexpr uint64_t WORK_WORTH_REMEMBERING = 64;
}  // namespace detail

// Comparing structure that is shared at every level (a block holding one block twice, sixty
// levels down) would meet the same pair of series once per path, 2^60 times. One walk object
// stands for one pair being compared; once the outermost comparison has entered many pairs,
// the pairs found equal are remembered until it ends, and a pair met again answers at once.
// A pair whose walk met a cycle through a node entered before it is not remembered: its
// answer depended on what was being compared around it. Nor is a pair whose walk came back
// to one of its own two series: met again inside a comparison that has entered a series of
// that cycle, its walk would stop on that series and might answer otherwise.
// The remembered nodes are forgotten after a collection, which may have moved them.
class equal_walk {
public:
    struct key {
        uint32_t kind, left, left_index, right, right_index;
        int32_t op;
        bool operator==(const key&) const = default;
    };

    equal_walk(type_id kind, node_ref left, uint32_t left_index, node_ref right, uint32_t right_index, int op)
        : key_{static_cast<uint32_t>(kind), left, left_index, right, right_index, op},
          outer_lowest_hit_(detail::lowest_hit), own_position_(depth()), work_at_start_(++detail::equal_work) {
        detail::lowest_hit = INT32_MAX;
        if (detail::equal_walk_depth++ == 0) detail::equal_pairs_entered = 0;
        ++detail::equal_pairs_entered;
    }
    ~equal_walk() {
        if (outer_lowest_hit_ < detail::lowest_hit) detail::lowest_hit = outer_lowest_hit_;
        if (--detail::equal_walk_depth == 0 && remembering()) forget_all();
    }
    equal_walk(const equal_walk&) = delete;
    equal_walk& operator=(const equal_walk&) = delete;

    // Whether this pair was already found equal under the same code.
    bool known() const { return remembering() && is_remembered(key_); }
    // Counts cells compared by this pair's walk.
    static void compared(int64_t cells) { detail::equal_work += static_cast<uint64_t>(cells); }
    // Records the pair's answer; only an equal answer from a walk that took some work and
    // met no cycle through its own series or the nodes around it is kept (its own two
    // series sit just above the position it was entered at).
    void settle(int answer) const {
        if (answer == 0 && remembering() && detail::lowest_hit > own_position_ + 1 &&
            detail::equal_work - work_at_start_ >= detail::WORK_WORTH_REMEMBERING) {
            remember(key_);
        }
    }

private:
    static bool remembering() { return detail::equal_pairs_entered > detail::ENTERED_BEFORE_REMEMBERING; }
    static bool is_remembered(const key& k);
    static void remember(const key& k);
    static void forget_all();

    key key_;
    int32_t outer_lowest_hit_;
    int32_t own_position_;
    uint64_t work_at_start_;
};

// A walk that changes nothing when it enters a series again (binding, collecting locals,
// setting ownership) would still enter structure shared at every level once per path. Once
// the walk has entered many series, this remembers the lowest index each was entered from,
// so the walk can skip a series it has already been through. Nodes are forgotten after a
// collection, which may have moved them.
class visited_series {
public:
    // Whether the series was already entered from this index or a lower one; records it.
    bool seen(node_ref series, int64_t from) {
        return ++entered_ > detail::ENTERED_BEFORE_REMEMBERING && seen_before(series, from);
    }

private:
    bool seen_before(node_ref series, int64_t from);

    uint64_t entered_ = 0;
    uint32_t cycle_ = 0;
    std::unordered_map<node_ref, int64_t> lowest_from_;
};

}  // namespace zor::mold_guard
