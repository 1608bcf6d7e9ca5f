// The parse engine's states: entering and leaving rule blocks, pushing and finishing
// keyword operations, dispatching rule values and keywords, finding alternatives, and the
// two stacks this parse works above (cut back to where they were however it ends).
// Without a tracer the steps met at nearly every pass of a loop (fetching and dispatching a
// rule value, counting a charset, the next pass of a repeated block) run in one loop of
// their own, run_untraced, through the same routines; with a tracer every step goes
// through the states, which stay the reference.
#include <algorithm>
#include <vector>

#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/triple.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/natives/natives.h"
#include "runtime/eval/parse/parse-machine.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"

namespace zor::parse {

namespace {

cell rule_stack_block{TYPE_NONE, 0, 0, 0};
cell collect_stack_block{TYPE_NONE, 0, 0, 0};

void mark_stacks() {
    gc::mark_cells(&rule_stack_block, &rule_stack_block + 1);
    gc::mark_cells(&collect_stack_block, &collect_stack_block + 1);
}

enum keyword : uint8_t {
    KW_NO = 0, KW_ANY, KW_SOME, KW_OPT, KW_WHILE, KW_TO, KW_THRU, KW_SKIP, KW_END, KW_NONE, KW_FAIL,
    KW_BREAK, KW_REJECT, KW_NOT, KW_AHEAD, KW_INTO, KW_QUOTE, KW_COPY, KW_SET, KW_REMOVE, KW_INSERT,
    KW_CHANGE, KW_COLLECT, KW_KEEP, KW_IF, KW_CASE, KW_BAR,
};

// Keyword by canonical symbol id; the modifiers (only, pick, into/after/set after
// collect, end after to and thru) are recognised where they may stand.
std::vector<uint8_t> keywords;
int32_t only_symbol = 0, pick_symbol = 0, after_symbol = 0, into_symbol = 0, set_symbol = 0;

// Keyword by the word's own symbol id, filled as words are met: every word of a rule is
// asked for at every step, and finding the canonical id costs a look into the symbol
// table each time. A symbol's canonical id is fixed when it is made, so an entry stays
// true for the whole run.
constexpr uint8_t KEYWORD_UNKNOWN = 0xFF;
std::vector<uint8_t> keyword_cache;

void add_keyword(int32_t symbol, keyword k) {
    const int32_t id = symbol::canonical_id(symbol);
    if (id >= static_cast<int32_t>(keywords.size())) keywords.resize(size_t(id) + 1, KW_NO);
    keywords[size_t(id)] = k;
}

[[gnu::noinline]] keyword find_keyword(int32_t symbol) {
    const int32_t id = symbol::canonical_id(symbol);
    const keyword k =
        id >= 0 && id < static_cast<int32_t>(keywords.size()) ? static_cast<keyword>(keywords[size_t(id)]) : KW_NO;
    if (symbol >= 0 && symbol < (1 << 24)) {
        if (symbol >= static_cast<int32_t>(keyword_cache.size())) {
            keyword_cache.resize(size_t(symbol) + 1 + keyword_cache.size() / 2, KEYWORD_UNKNOWN);
        }
        keyword_cache[size_t(symbol)] = k;
    }
    return k;
}

// Asked of nearly every rule item: kept inline, with find_keyword out of line.
[[gnu::always_inline]] inline keyword keyword_of(const cell* value) {
    if (!value->is(TYPE_WORD)) return KW_NO;
    // A symbol id that is negative as an int32_t is beyond the cache as a uint32_t.
    const uint32_t symbol = value->w2;
    if (symbol < keyword_cache.size()) {
        const uint8_t k = keyword_cache[symbol];
        if (k != KEYWORD_UNKNOWN) return static_cast<keyword>(k);
    }
    return find_keyword(static_cast<int32_t>(symbol));
}

bool is_word_of(const cell* value, int32_t canonical) {
    return value && value->is(TYPE_WORD) && symbol::canonical_id(static_cast<int32_t>(value->w2)) == canonical;
}

bool is_path_type(type_id t) { return t == TYPE_PATH || t == TYPE_SET_PATH || t == TYPE_GET_PATH; }

// --- The rule stack -------------------------------------------------------------------------------

int64_t depth() { return cells_of(rule_stack()); }
cell* cell_at(int64_t i) { return rule_stack()->head_cell() + i; }

void truncate_block(cell* block, int64_t n) {
    memory::series_buffer* b = memory::buffer_of(block->w2);
    if (cells_of(b) > n) b->tail = b->head + n * int64_t(sizeof(cell));
}

// Makes room for n more cells on the rule stack (this may allocate), so that the cells of
// a record can be read from their rooted places and written without an allocation between.
void reserve(int n) {
    memory::series_buffer* b = rule_stack();
    const int64_t before = cells_of(b);
    if (before + n > STACK_LIMIT) raise::throw_error(err::script_parse_stack);
    if (b->tail + n * int64_t(sizeof(cell)) <= b->data_end()) return;
    for (int i = 0; i < n; ++i) cell::init_unset(block::alloc_tail_cell(&rule_stack_block));
    truncate_block(&rule_stack_block, before);
}

// Appends a cell into room made by reserve.
void append_reserved(const cell& value) {
    memory::series_buffer* b = rule_stack();
    *reinterpret_cast<cell*>(b->tail) = value;
    b->tail += sizeof(cell);
}

// Appends a record's cells into room made by reserve.
void append_reserved(const cell* cells, int n) {
    memory::series_buffer* b = rule_stack();
    std::copy(cells, cells + n, b->tail_cell());
    b->tail += n * int64_t(sizeof(cell));
}

// The infinite-loop check looks for a block frame entered at the current input position,
// and walks every frame of the parse to find none. Beside each record's top cell is kept
// the highest input index at which a block frame at or below it was entered: once that is
// below the position, no frame further down can be the one, and the walk ends there.
// Every push of a record writes its entry; records are changed in place only by the
// engine (which rewrites the entry with them), unless a tracer, holding the stack as a
// block, has had the chance: from then on, until the outermost parse ends, the bounds
// are not trusted and the walk goes to the bottom.
int32_t frame_bounds[STACK_LIMIT + 1];
bool bounds_trusted = true;

// Notes the bound of the record whose top cell is at top, n cells long, entered at
// entered_at (-1 for an operation frame, which enters no block).
void note_bound(int64_t top, int n, int64_t base, int32_t entered_at) {
    const int32_t below = top - n >= base ? frame_bounds[top - n] : -1;
    frame_bounds[top] = std::max(below, entered_at);
}

// Cuts both stacks back to where this parse found them, however it ends.
class stack_restore {
public:
    stack_restore() : rules_(depth()), collects_(memory::buffer_of(collect_stack_block.w2)->length()) {}
    ~stack_restore() {
        truncate_block(&rule_stack_block, rules_);
        truncate_block(&collect_stack_block, collects_);
    }
    int64_t rules() const { return rules_; }
    int64_t collects() const { return collects_; }
    stack_restore(const stack_restore&) = delete;
    stack_restore& operator=(const stack_restore&) = delete;

private:
    int64_t rules_;
    int64_t collects_;
};

// The integer a rule item stands for as a count: the integer itself, or the value of a word
// (not a keyword) that holds one; null for anything else. Only looks: a word without a value
// is no count here, and raises no-value only if it is run as a rule.
const cell* count_of(const cell* v) {
    if (!v) return nullptr;
    if (v->is(TYPE_INTEGER)) return v;
    if (v->is(TYPE_WORD) && keyword_of(v) == KW_NO) {
        const cell* held = word::find_value_in_context(v, v->w1);
        if (held && held->is(TYPE_INTEGER)) return held;
    }
    return nullptr;
}

// The last index of the rule that starts at a position: a keyword's modifiers and
// arguments and the rule it applies to, or the value itself. Used to step over a rule
// that is not run (a count of 0, an into over an item that is no series).
int64_t rule_extent(const machine& m, int64_t at) {
    const int64_t last = m.rule_end() - 1;
    while (at < last) {
        const cell* v = m.rule_at(at);
        switch (keyword_of(v)) {
            case KW_ANY: case KW_SOME: case KW_OPT: case KW_WHILE: case KW_NOT: case KW_AHEAD:
            case KW_TO: case KW_THRU: case KW_INTO:
                at += 1;
                continue;
            case KW_REMOVE: {
                const cell* next = m.rule_at(at + 1);
                if (next->is(TYPE_GET_WORD)) return at + 1;
                at += 1;
                continue;
            }
            case KW_COPY: case KW_SET: case KW_CASE:
                at += 2;
                continue;
            case KW_QUOTE: case KW_IF:
                return at + 1;
            case KW_KEEP:
                if (is_word_of(m.rule_at(at + 1), pick_symbol)) at += 1;
                if (at < last && m.rule_at(at + 1)->is(TYPE_PAREN)) return at + 1;
                at += 1;
                continue;
            case KW_COLLECT: {
                const cell* next = m.rule_at(at + 1);
                const cell* word = m.rule_at(at + 2);
                if ((is_word_of(next, set_symbol) || is_word_of(next, into_symbol) || is_word_of(next, after_symbol)) &&
                    word && word->is(TYPE_WORD)) {
                    at += 3;
                } else {
                    at += 1;
                }
                continue;
            }
            case KW_INSERT:
                if (is_word_of(m.rule_at(at + 1), only_symbol)) at += 1;
                return at + 1 > last ? last : at + 1;
            case KW_CHANGE: {
                if (is_word_of(m.rule_at(at + 1), only_symbol)) at += 1;
                if (at >= last) return last;
                const int64_t rule_last = rule_extent(m, at + 1);
                return rule_last + 1 > last ? last : rule_last + 1;
            }
            default: break;
        }
        if (count_of(v)) {
            if (count_of(m.rule_at(at + 1))) at += 1;
            at += 1;
            continue;
        }
        return at;
    }
    return at > last ? last : at;
}

// --- The engine --------------------------------------------------------------------------------

enum state_id : uint8_t {
    PUSH_BLOCK, POP_BLOCK, PUSH_RULE, POP_RULE, CHECK_PENDING, DISPATCH, NEXT_INPUT, NEXT_ACTION,
    MATCH, MATCH_RULE, FIND_ALTERNATIVE, WORD, END, EXIT,
};

class engine {
public:
    explicit engine(machine& m) : m_(m) {}
    uint32_t run(int64_t outermost_cursor);

private:
    machine& m_;
    cell* value_ = nullptr;           // rooted: the value being dispatched (from the rules or a word)
    bool from_word_ = false;          // value_ is a word's value: words in it match literally
    bool quoted_ = false;             // value_ follows quote: a datatype in it is a value, not a type
    uint32_t exit_code_ = 0;

    // The value that insert or change puts in, made from its rule cell (modification_value),
    // pushed above a copy of that cell: null when making it left an exit pending, which the
    // engine then passes on. The caller drops both cells after the change.
    cell* push_modification_value(const cell* rule_cell) {
        cell* value = stack::push_slot();
        cell* item = stack::push_copy(rule_cell);
        modification_value(m_, item, value);
        if (!stack::exit_pending()) return value;
        exit_code_ = stack::pending_code;
        return nullptr;
    }

    bool top_is_operation() {
        memory::series_buffer* b = rule_stack();
        const int64_t d = cells_of(b);
        return d > m_.stack_base && b->head_cell()[d - 1].is(TYPE_PAIR);
    }
    // Whether the rule item after the keyword is the modifier word of the canonical symbol
    // (only after insert and change, pick after keep), which is then passed.
    bool take_modifier(int32_t canonical) {
        if (!is_word_of(m_.rule_at(m_.cursor + 1), canonical)) return false;
        m_.cursor += 1;
        return true;
    }
    // A keyword that applies to the rule after it, at the end of the rules, is an error.
    [[gnu::always_inline]] void need_rule(int64_t after) {
        if (!m_.rule_at(after + 1)) [[unlikely]] raise_end_after(m_.cursor);
    }
    // A "|" met after a success: the block has matched and the alternatives after it are
    // skipped. A "|" with no alternative after it is an unfinished rule, reported as one.
    state_id bar_after_success() {
        need_rule(m_.cursor);
        m_.cursor = m_.rule_end();
        return NEXT_ACTION;
    }
    // An action or a tracer may have cut the rules short under the keyword: the value being
    // dispatched (the keyword itself while its rule is sought) stands in for it.
    [[noreturn, gnu::cold, gnu::noinline]] void raise_end_after(int64_t at) {
        const cell* k = m_.rule_at(at);
        cell keyword = k ? *k : *value_;
        raise::throw_error(err::script_parse_end, &keyword);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void raise_rule(const cell* value) {
        cell v = *value;
        raise::throw_error(err::script_parse_rule, &v);
    }
    // Nearly every step asks, and without a tracer the answer is only the test: that stays
    // inline, the call out of line.
    bool trace(trace_event e) { return !m_.callback || trace_call(e); }
    [[gnu::noinline]] bool trace_call(trace_event e) {
        bounds_trusted = false;
        if (fire(m_, e)) return true;
        m_.stopped = true;
        return false;
    }
    void check_infinite(const cell& block, int64_t depth);
    void enter_block(const cell& block);
    state_id pop_block();
    state_id pop_rule();
    state_id dispatch();
    state_id action();
    state_id match_rule();
    state_id find_alternative();
    state_id word();
    state_id word_value_rule();
    state_id match();
    // Whether a rule item after remove or change is a word or get-word holding a position
    // in the input (the position, clamped to the tail, in at); a get-word that holds
    // anything else raises parse-invalid-ref.
    bool held_position(const cell* item, int64_t* at);
    state_id keyword_rule(keyword k);
    // The keywords that change the input, collect, evaluate or enter a sub-series, each on
    // its own so that the steps of the others do not pay for their frames.
    [[gnu::noinline]] state_id remove_rule();
    [[gnu::noinline]] state_id into_rule();
    [[gnu::noinline]] state_id insert_rule();
    [[gnu::noinline]] state_id change_rule();
    [[gnu::noinline]] state_id collect_rule();
    [[gnu::noinline]] state_id keep_rule();
    [[gnu::noinline]] state_id if_rule();
    [[gnu::noinline]] state_id case_rule();
    state_id leave_repetition(bool success);
    state_id count_rule();
    state_id type_rule();
    void pop_operation_frame_quietly();
    // Announces an operation to the push-rule state. Without a tracer a repetition that
    // run_at_once can count is counted here, as the push-rule state would count it first
    // thing: whoever pends goes straight on to that state.
    [[gnu::always_inline]] state_id pend(int32_t kind, int32_t minimum, int32_t maximum, int32_t extra) {
        m_.pending_kind = kind;
        m_.pending_min = minimum;
        m_.pending_max = maximum;
        m_.pending_extra = extra;
        if (!m_.callback && run_at_once()) return CHECK_PENDING;
        return PUSH_RULE;
    }
    bool run_at_once();
    bool next_pass();
    state_id dispatch_untraced();
    state_id run_untraced();
};

void engine::check_infinite(const cell& block, int64_t depth) {
    // The block frames from the rule stack's depth given down: the block each one entered is
    // the current rule block for the topmost, else the enclosing block of the frame above
    // it. An into frame changes the input, so the search ends there.
    // Nothing here allocates before the error copies the block: the stack is read in place.
    // A rule that removed input on the way back to the same block has made progress: it
    // is met again over a shorter input, so the input's length is compared too.
    // An operation frame's bound covers the block frames below it as a block frame's does,
    // so the walk can end at either kind.
    memory::series_buffer* b = rule_stack();
    const cell* const stack = b->head_cell();
    cell entered = *m_.rules;
    for (int64_t top = depth - 1; top >= m_.stack_base;) {
        if (frame_bounds[top] < m_.index && bounds_trusted) return;
        const cell* c = stack + top;
        if (c->is(TYPE_PAIR)) {
            if (static_cast<int32_t>(c->w2) >= 0) return;
            top -= 3;
            continue;
        }
        const cell* record = c;
        const cell* enclosing = stack + top - 1;
        if (entered.w2 == block.w2 && entered.w1 == block.w1 && static_cast<int32_t>(record->w2) == m_.index &&
            static_cast<int32_t>(record->w3) == m_.tail()) {
            cell rule = block;
            raise::throw_error(err::script_parse_infinite, &rule);
        }
        entered = *enclosing;
        top -= 2;
    }
}

void engine::enter_block(const cell& block) {
    check_infinite(block, depth());
    reserve(2);
    // From here nothing allocates: block may be a copy held in no root.
    cell frame[2];
    frame[0] = *m_.rules;
    triple::make_at(&frame[1], static_cast<int32_t>(m_.cursor), static_cast<int32_t>(m_.index),
                    static_cast<int32_t>(m_.tail()));
    append_reserved(frame, 2);
    note_bound(depth() - 1, 2, m_.stack_base, static_cast<int32_t>(m_.index));
    *m_.rules = block;
    if (static_cast<int32_t>(m_.rules->w1) < 0) m_.rules->w1 = 0;
    m_.cursor = static_cast<int32_t>(m_.rules->w1) - 1;
    m_.match = true;
}

state_id engine::pop_block() {
    const int64_t d = depth();
    if (d - 2 <= m_.stack_base) {
        if (!trace(TRACE_POP)) return EXIT;
        return END;
    }
    const cell enclosing = *cell_at(d - 2);
    const int32_t cursor = static_cast<int32_t>(cell_at(d - 1)->w1);
    truncate_block(&rule_stack_block, d - 2);
    *m_.rules = enclosing;
    m_.cursor = cursor;
    if (!trace(TRACE_POP)) return EXIT;
    if (top_is_operation()) return POP_RULE;
    return m_.match ? NEXT_ACTION : FIND_ALTERNATIVE;
}

void engine::pop_operation_frame_quietly() {
    const int64_t d = depth();
    const cell kind_cell = *cell_at(d - 1);
    const int32_t kind = static_cast<int32_t>(kind_cell.w2);
    const int32_t extra = static_cast<int32_t>(kind_cell.w3);
    if (kind >= 0) {
        m_.set_input(cell_at(d - 4));
        m_.part = static_cast<int32_t>(cell_at(d - 3)->w1);
        m_.index = static_cast<int32_t>(cell_at(d - 2)->w2);
        truncate_block(&rule_stack_block, d - 4);
        return;
    }
    if (kind == OP_CASE) m_.case_sensitive = extra != 0;
    if (kind == OP_COLLECT) close_collect(m_, false, extra, 0);
    truncate_block(&rule_stack_block, d - 3);
}

state_id engine::leave_repetition(bool success) {
    // Frames above the innermost repetition of this parse are abandoned on the way.
    for (;;) {
        const int64_t d = depth();
        if (d - 2 <= m_.stack_base) break;
        const cell* top = cell_at(d - 1);
        if (top->is(TYPE_PAIR)) {
            const int32_t kind = static_cast<int32_t>(top->w2);
            if (kind == OP_REPEAT || kind == OP_WHILE) {
                const int32_t start = static_cast<int32_t>(cell_at(d - 2)->w2);
                truncate_block(&rule_stack_block, d - 3);
                m_.match = success;
                if (!success) m_.index = start;
                if (m_.index > m_.tail()) m_.index = m_.tail();
                return CHECK_PENDING;
            }
            pop_operation_frame_quietly();
            continue;
        }
        const cell enclosing = *cell_at(d - 2);
        m_.cursor = static_cast<int32_t>(top->w1);
        truncate_block(&rule_stack_block, d - 2);
        *m_.rules = enclosing;
    }
    // No repetition to end: break ends the current block with success, reject fails it.
    m_.match = success;
    if (success) {
        m_.cursor = m_.rule_end();
        return NEXT_ACTION;
    }
    return CHECK_PENDING;
}

state_id engine::pop_rule() {
    const int64_t d = depth();
    const cell* frame = cell_at(d - 3);
    const cell counts = frame[0];
    const cell position = frame[1];
    const cell kind_cell = frame[2];
    const int32_t kind = static_cast<int32_t>(kind_cell.w2);
    const int32_t extra = static_cast<int32_t>(kind_cell.w3);
    const int32_t frame_cursor = static_cast<int32_t>(position.w1);
    const int32_t start = static_cast<int32_t>(position.w2);
    const int32_t start_length = static_cast<int32_t>(position.w3);
    const int32_t minimum = static_cast<int32_t>(counts.w1);
    const int32_t maximum = static_cast<int32_t>(counts.w2);
    const int32_t counter = static_cast<int32_t>(counts.w3);

    if (kind >= 0) {  // into: the sub-series must be consumed whole
        const bool success = m_.match && m_.index >= m_.tail();
        m_.set_input(cell_at(d - 4));
        m_.part = minimum;
        m_.index = success ? start + 1 : start;
        m_.match = success;
        truncate_block(&rule_stack_block, d - 4);
        return CHECK_PENDING;
    }

    switch (kind) {
        case OP_REPEAT:
        case OP_WHILE:
            if (m_.match) {
                bool again = maximum < 0 || counter < maximum;
                const int64_t tail = m_.tail();
                // Without progress a repetition would match the same empty span again and
                // again: it stops, and the passes a count still asks for are matched, as
                // each of them would be just so.
                bool stalled = false;
                if (again && kind == OP_REPEAT && m_.index == start && tail == start_length) {
                    again = false;
                    stalled = true;
                }
                if (again) {
                    cell* c = cell_at(d - 3);
                    c[0].w3 = static_cast<uint32_t>(counter + 1);
                    c[1].w2 = static_cast<uint32_t>(m_.index);
                    c[1].w3 = static_cast<uint32_t>(tail);
                    m_.cursor = frame_cursor;
                    if (!trace(TRACE_ITERATE)) return EXIT;
                    return NEXT_ACTION;
                }
                m_.match = stalled || counter >= minimum;
            } else {
                m_.match = counter - 1 >= minimum;
                m_.index = start;
            }
            if (!m_.match) m_.index = start;
            break;
        case OP_TO:
        case OP_THRU:
            if (m_.match) {
                if (kind == OP_TO) m_.index = start;
                break;
            }
            if (start + 1 <= m_.end()) {
                cell_at(d - 2)->w2 = static_cast<uint32_t>(start + 1);
                m_.index = start + 1;
                m_.cursor = frame_cursor;
                m_.match = true;
                if (!trace(TRACE_POP) || !trace(TRACE_ITERATE)) return EXIT;
                return NEXT_ACTION;
            }
            m_.index = minimum;  // where the search began
            break;
        case OP_COPY:
        case OP_SET:
            if (m_.match) {
                cell* value = stack::push_slot();
                if (kind == OP_COPY) copy_input(m_, start, m_.index, value);
                else if (m_.index > start) *value = item_at(m_, start);
                else *value = none::value;
                cell* word = push_target_word(m_, frame_cursor, kind == OP_COPY ? symbols::copy : symbols::set);
                assign(word, value);
                stack::drop_slots(2);
            }
            break;
        case OP_NOT:
            m_.match = !m_.match;
            m_.index = start;
            break;
        case OP_AHEAD:
            m_.index = start;
            break;
        case OP_REMOVE:
            if (m_.match) remove_input(m_, start);
            break;
        case OP_KEEP:
            if (m_.match) keep_input(m_, start, extra != 0);
            break;
        case OP_COLLECT:
            close_collect(m_, m_.match, extra, frame_cursor);
            break;
        case OP_CHANGE: {
            const cell* item = m_.rule_at(m_.cursor + 1);
            if (!item) {
                // An action may have cut the rules short under change's rule.
                if (!m_.rule_at(frame_cursor)) raise_end_after_keyword(words::change.symbol());
                raise_end_after(frame_cursor);
            }
            if (m_.match) {
                cell* value = push_modification_value(item);
                if (!value) return EXIT;
                change_input(m_, start, value, extra != 0);
                stack::drop_slots(2);
            }
            m_.cursor += 1;
            break;
        }
        case OP_CASE:
            m_.case_sensitive = extra != 0;
            break;
        default: break;
    }
    truncate_block(&rule_stack_block, depth() - 3);
    return CHECK_PENDING;
}

// A count, written in the rules or held by a word of them (value_ is the integer either
// way): a following integer, or a word holding one, makes it a range.
state_id engine::count_rule() {
    const cell first = *value_;
    const int32_t minimum = integer::read_cell(&first);
    int32_t maximum = minimum;
    if (const cell* second = count_of(m_.rule_at(m_.cursor + 1))) {
        maximum = integer::read_cell(second);
        m_.cursor += 1;
    }
    if (minimum < 0) {
        cell bad = first;
        raise::throw_error(err::script_out_of_range, &bad);
    }
    if (maximum < 0) {
        cell bad = *m_.rule_at(m_.cursor);
        raise::throw_error(err::script_out_of_range, &bad);
    }
    if (maximum < minimum) raise_rule(m_.rule_at(m_.cursor));
    need_rule(m_.cursor);
    if (maximum == 0) {
        m_.cursor = rule_extent(m_, m_.cursor + 1);
        m_.match = true;
        return CHECK_PENDING;
    }
    return pend(OP_REPEAT, minimum, maximum, 0);
}

state_id engine::type_rule() {
    if (m_.kind == INPUT_TEXT) raise::throw_error(err::script_parse_unsupported);
    // A datatype met as a rule is never quoted (quote goes to the match state itself).
    return match();
}

state_id engine::dispatch() {
    const type_id t = value_->type();
    if (from_word_ && (word::is_any_word_type(t) || t == TYPE_PAREN)) return MATCH;
    switch (t) {
        case TYPE_WORD: return word();
        case TYPE_BLOCK:
            enter_block(*value_);
            if (!trace(TRACE_PUSH)) return EXIT;
            return NEXT_ACTION;
        case TYPE_SET_WORD: {
            cell* position = stack::push_copy(m_.input);
            position->w1 = static_cast<uint32_t>(m_.index);
            cell* word = stack::push_copy(value_);
            assign(word, position);
            stack::drop_slots(2);
            return NEXT_ACTION;
        }
        case TYPE_GET_WORD: {
            const cell position = word_value(value_);
            if (position.type() != m_.input->type() || position.w2 != m_.input->w2) {
                cell bad = *value_;
                raise::throw_error(err::script_parse_invalid_ref, &bad);
            }
            int64_t at = static_cast<int32_t>(position.w1);
            if (at < 0) at = 0;
            if (at > m_.tail()) at = m_.tail();
            m_.index = at;
            m_.match = true;
            return CHECK_PENDING;
        }
        case TYPE_PAREN: return action();
        case TYPE_INTEGER: return count_rule();
        case TYPE_DATATYPE:
        case TYPE_TYPESET: return type_rule();
        default:
            if (is_path_type(t)) raise_rule(value_);
            return MATCH;
    }
}

// A paren of the rules, run as an action. It may change anything (the input, the rules, the
// words they read) and collect: everything is read afresh after it.
state_id engine::action() {
    cell* paren = stack::push_copy(value_);
    exit_code_ = run_paren(m_, paren, nullptr);
    if (exit_code_) return EXIT;
    stack::drop_slots(1);
    if (m_.index > m_.tail()) m_.index = m_.tail();
    if (!trace(TRACE_PAREN)) return EXIT;
    return CHECK_PENDING;
}

state_id engine::match_rule() {
    const int64_t keyword_at = m_.cursor;
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (!next) raise_end_after(keyword_at);
    m_.cursor += 1;
    *value_ = *next;
    from_word_ = false;
    if (value_->is(TYPE_WORD)) {
        if (keyword_of(value_) != KW_NO) return WORD;
        *value_ = word_value(value_);
        from_word_ = true;
    }
    if (value_->is(TYPE_BLOCK)) {
        enter_block(*value_);
        if (!trace(TRACE_PUSH)) return EXIT;
        return NEXT_ACTION;
    }
    const int32_t kind = m_.pending_kind;
    if ((kind == OP_TO || kind == OP_THRU) && is_simple_search(value_)) {
        int64_t found = 0, length = 0;
        const bool hit = search(m_, value_, &found, &length);
        truncate_block(&rule_stack_block, depth() - 3);
        m_.match = hit;
        if (hit) m_.index = kind == OP_TO ? found : found + length;
        if (!trace(TRACE_MATCH)) return EXIT;
        return CHECK_PENDING;
    }
    if (kind == OP_REPEAT && counts_at_once(m_, value_)) {
        const int64_t n = count_run(m_, value_, m_.pending_max);
        truncate_block(&rule_stack_block, depth() - 3);
        m_.match = n >= m_.pending_min;
        if (m_.match) m_.index += n;
        if (!trace(TRACE_MATCH)) return EXIT;
        return CHECK_PENDING;
    }
    return DISPATCH;
}

// A repetition of a charset or a character over text or bytes is counted in one go by
// match_rule, which pops the frame that PUSH_RULE has just pushed: without a tracer nothing
// sees that frame, so the count is taken here without it. A repetition of skip is taken
// here too: the steps would take one unit a pass for as long as units are left, up to the
// maximum, and leave the position as a failed count does. Everything else (and a stack too
// full for the frame, whose error PUSH_RULE raises) goes the general way. The machine ends
// as match_rule leaves it, and the word of the rule is read as it reads it: a word's value
// raises the same errors, and reading it evaluates nothing.
bool engine::run_at_once() {
    if (m_.pending_kind != OP_REPEAT || depth() + 3 > STACK_LIMIT) return false;
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (!next) return false;
    const bool is_word = next->is(TYPE_WORD);
    if (is_word) {
        const keyword k = keyword_of(next);
        // skip matches one unit wherever one is left, so its repetition is a count too.
        if (k == KW_SKIP) {
            m_.cursor += 1;
            *value_ = *next;
            from_word_ = false;
            int64_t n = std::max<int64_t>(m_.end() - m_.index, 0);
            if (m_.pending_max >= 0 && n > m_.pending_max) n = m_.pending_max;
            m_.match = n >= m_.pending_min;
            if (m_.match) m_.index += n;
            return true;
        }
        if (k != KW_NO) return false;
    }
    const cell value = is_word ? word_value(next) : *next;
    if (!counts_at_once(m_, &value)) return false;
    m_.cursor += 1;
    *value_ = value;
    from_word_ = is_word;
    const int64_t n = count_run(m_, value_, m_.pending_max);
    m_.match = n >= m_.pending_min;
    if (m_.match) m_.index += n;
    return true;
}

// The end of a pass of a repeated block, when the repetition goes on and its rule is still a
// block (written in the rules or held by a word): the states would pop the block's frame,
// count the pass in the operation frame, fetch the rule again and enter it. Without a
// tracer those steps are taken here in the same order and with the same checks, so a pass
// costs no round through the states. The rule is read afresh from the enclosing block and
// a word's value afresh, as an action may have changed either. Answers false, having
// changed nothing, when the states have anything else to do.
bool engine::next_pass() {
    if (!m_.match) return false;
    memory::series_buffer* b = rule_stack();
    const int64_t d = cells_of(b);
    if (d - 5 < m_.stack_base) return false;
    cell* top = b->head_cell() + d;
    // A block frame on top with an operation frame under it.
    if (top[-1].is(TYPE_PAIR) || !top[-3].is(TYPE_PAIR)) return false;
    const int32_t kind = static_cast<int32_t>(top[-3].w2);
    if (kind != OP_REPEAT && kind != OP_WHILE) return false;
    const int32_t maximum = static_cast<int32_t>(top[-5].w2);
    const int32_t counter = static_cast<int32_t>(top[-5].w3);
    const int32_t frame_cursor = static_cast<int32_t>(top[-4].w1);
    const int32_t start = static_cast<int32_t>(top[-4].w2);
    const int32_t start_length = static_cast<int32_t>(top[-4].w3);
    const int64_t tail = m_.tail();
    // The same decision as pop_rule's: only a repetition that goes on is taken here.
    if (maximum >= 0 && counter >= maximum) return false;
    if (kind == OP_REPEAT && m_.index == start && tail == start_length) return false;
    const cell enclosing = top[-2];
    memory::series_buffer* eb = memory::buffer_of(enclosing.w2);
    const int64_t at = int64_t(frame_cursor) + 1;
    if (static_cast<uint64_t>(at) >= static_cast<uint64_t>(cells_of(eb))) return false;
    const cell* rule = eb->head_cell() + at;
    const bool is_word = rule->is(TYPE_WORD);
    if (is_word && keyword_of(rule) != KW_NO) return false;
    // Reading a word's value evaluates and allocates nothing, and raises what word() raises.
    const cell value = is_word ? word_value(rule) : *rule;
    if (!value.is(TYPE_BLOCK)) return false;

    // pop_block, pop_rule's next pass, the fetch and dispatch's entry of the block. The
    // block's frame is rewritten where it stands rather than popped and pushed again; the
    // infinite-loop check looks at the stack without it, as after the pop.
    *value_ = value;
    from_word_ = is_word;
    *m_.rules = enclosing;
    top[-5].w3 = static_cast<uint32_t>(counter + 1);
    top[-4].w2 = static_cast<uint32_t>(m_.index);
    top[-4].w3 = static_cast<uint32_t>(tail);
    m_.cursor = at;
    check_infinite(*value_, d - 2);
    // The frame's enclosing block (top[-2]) is already the current one.
    triple::make_at(&top[-1], static_cast<int32_t>(at), static_cast<int32_t>(m_.index), static_cast<int32_t>(tail));
    note_bound(d - 1, 2, m_.stack_base, static_cast<int32_t>(m_.index));
    *m_.rules = *value_;
    if (static_cast<int32_t>(m_.rules->w1) < 0) m_.rules->w1 = 0;
    m_.cursor = static_cast<int32_t>(m_.rules->w1) - 1;
    m_.match = true;
    return true;
}

// dispatch for a value fetched from the rules while no tracer watches: the keywords that
// need no more than a step are taken at once, as keyword_rule takes them (its trace is a
// no-op here); going through keyword_rule's whole switch for them costs a pass of a loop
// about 8% more. Everything else goes as dispatch takes it.
state_id engine::dispatch_untraced() {
    if (value_->is(TYPE_PAREN)) return action();
    if (!value_->is(TYPE_WORD)) return dispatch();
    const keyword k = keyword_of(value_);
    switch (k) {
        case KW_NO: return word_value_rule();
        case KW_SKIP:
            m_.match = m_.index < m_.end();
            if (m_.match) m_.index += 1;
            return CHECK_PENDING;
        case KW_BAR: return bar_after_success();
        case KW_ANY: need_rule(m_.cursor); return pend(OP_REPEAT, 0, -1, 0);
        case KW_SOME: need_rule(m_.cursor); return pend(OP_REPEAT, 1, -1, 0);
        case KW_OPT: need_rule(m_.cursor); return pend(OP_REPEAT, 0, 1, 0);
        default: return keyword_rule(k);
    }
}

// The states met at nearly every step while no tracer watches (the fetch and dispatch of a
// rule value or of a word's value, a literal matched, a charset counted at once, the check
// after a match, the search for an alternative, the next pass of a repeated block) are
// taken here without a round through the state switch, by the same routines in the same
// order. The first state the loop does not take is handed back, the machine as those
// routines leave it.
state_id engine::run_untraced() {
    for (;;) {
        m_.cursor += 1;
        const cell* v = m_.rule_at(m_.cursor);
        if (!v) {
            if (next_pass()) continue;
            return top_is_operation() ? POP_RULE : POP_BLOCK;
        }
        *value_ = *v;
        from_word_ = false;
        state_id s = dispatch_untraced();
        if (s == DISPATCH) s = dispatch();
        if (s == MATCH) s = match();
        if (s == CHECK_PENDING) {
            if (top_is_operation()) return POP_RULE;
            if (m_.match) continue;
            s = find_alternative();
        }
        if (s != NEXT_ACTION) return s;
    }
}

state_id engine::find_alternative() {
    // The search reads the rules in place: nothing in it allocates.
    memory::series_buffer* rb = m_.rule_buffer();
    const cell* const items = rb->head_cell();
    const int64_t end = cells_of(rb);
    for (int64_t i = m_.cursor + 1; i < end; ++i) {
        if (keyword_of(items + i) == KW_BAR) {
            m_.cursor = i;
            m_.index = static_cast<int32_t>(cell_at(depth() - 1)->w2);
            if (m_.index > m_.tail()) m_.index = m_.tail();
            m_.match = true;
            return NEXT_ACTION;
        }
    }
    return POP_BLOCK;
}

bool engine::held_position(const cell* item, int64_t* at) {
    if (!(item->is(TYPE_WORD) && keyword_of(item) == KW_NO) && !item->is(TYPE_GET_WORD)) return false;
    const cell position = word_value(item);
    if (position.type() != m_.input->type() || position.w2 != m_.input->w2) {
        if (item->is(TYPE_GET_WORD)) {
            cell bad = *item;
            raise::throw_error(err::script_parse_invalid_ref, &bad);
        }
        return false;
    }
    int64_t to = static_cast<int32_t>(position.w1);
    if (to < 0) to = 0;
    if (to > m_.tail()) to = m_.tail();
    *at = to;
    return true;
}

state_id engine::word() {
    const keyword k = from_word_ ? KW_NO : keyword_of(value_);
    if (k != KW_NO) return keyword_rule(k);
    return word_value_rule();
}

// A word that is no keyword stands for its value, which is dispatched as a rule.
state_id engine::word_value_rule() {
    const cell v = word_value(value_);
    *value_ = v;
    from_word_ = true;
    return DISPATCH;
}

state_id engine::match() {
    const int64_t n = match_value(m_, value_, quoted_);
    quoted_ = false;
    m_.match = n >= 0;
    if (m_.match) m_.index += n;
    return trace(TRACE_MATCH) ? CHECK_PENDING : EXIT;
}

state_id engine::keyword_rule(keyword k) {
    switch (k) {
        case KW_BAR: return bar_after_success();
        case KW_SKIP:
            m_.match = m_.index < m_.end();
            if (m_.match) m_.index += 1;
            if (!trace(TRACE_MATCH)) return EXIT;
            return CHECK_PENDING;
        case KW_END:
            m_.match = m_.index >= m_.end();
            if (!trace(TRACE_MATCH)) return EXIT;
            return CHECK_PENDING;
        case KW_NONE:
            m_.match = true;
            return CHECK_PENDING;
        case KW_FAIL:
            m_.match = false;
            return CHECK_PENDING;
        case KW_BREAK: return leave_repetition(true);
        case KW_REJECT: return leave_repetition(false);
        case KW_ANY: need_rule(m_.cursor); return pend(OP_REPEAT, 0, -1, 0);
        case KW_SOME: need_rule(m_.cursor); return pend(OP_REPEAT, 1, -1, 0);
        case KW_OPT: need_rule(m_.cursor); return pend(OP_REPEAT, 0, 1, 0);
        case KW_WHILE: need_rule(m_.cursor); return pend(OP_WHILE, 0, -1, 0);
        case KW_NOT: need_rule(m_.cursor); return pend(OP_NOT, 0, 0, 0);
        case KW_AHEAD: need_rule(m_.cursor); return pend(OP_AHEAD, 0, 0, 0);
        case KW_TO:
        case KW_THRU:
            need_rule(m_.cursor);
            // end is a keyword too: its cached entry tells it apart from other words.
            if (keyword_of(m_.rule_at(m_.cursor + 1)) == KW_END) {
                m_.cursor += 1;
                m_.index = m_.end();
                m_.match = true;
                if (!trace(TRACE_MATCH)) return EXIT;
                return CHECK_PENDING;
            }
            return pend(k == KW_TO ? OP_TO : OP_THRU, static_cast<int32_t>(m_.index), 0, 0);
        case KW_COPY:
        case KW_SET: {
            const cell* target = m_.rule_at(m_.cursor + 1);
            // Anything but a word followed by a rule leaves the keyword unfinished.
            if (!target || !target->is(TYPE_WORD) || !m_.rule_at(m_.cursor + 2)) raise_end_after(m_.cursor);
            m_.cursor += 1;
            return pend(k == KW_COPY ? OP_COPY : OP_SET, 0, 0, 0);
        }
        case KW_REMOVE: return remove_rule();
        case KW_QUOTE:
            need_rule(m_.cursor);
            m_.cursor += 1;
            *value_ = *m_.rule_at(m_.cursor);
            from_word_ = true;
            quoted_ = true;
            return MATCH;
        case KW_INTO: return into_rule();
        case KW_INSERT: return insert_rule();
        case KW_CHANGE: return change_rule();
        case KW_COLLECT: return collect_rule();
        case KW_KEEP: return keep_rule();
        case KW_IF: return if_rule();
        case KW_CASE: return case_rule();
        case KW_NO: break;
    }
    raise_rule(value_);
}

state_id engine::remove_rule() {
    need_rule(m_.cursor);
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (is_path_type(next->type())) raise_rule(next);
    int64_t to = 0;
    if (held_position(next, &to)) {
        m_.cursor += 1;
        const int64_t from = m_.index;
        m_.index = to;
        remove_input(m_, from);
        m_.match = true;
        return CHECK_PENDING;
    }
    return pend(OP_REMOVE, 0, 0, 0);
}

state_id engine::into_rule() {
    need_rule(m_.cursor);
    const cell item = m_.kind == INPUT_CELLS && m_.index < m_.end() ? item_at(m_, m_.index) : none::value;
    const type_id t = item.type();
    if (series::kind_of(t) != series::ELEMENTS_CELLS && series::kind_of(t) != series::ELEMENTS_TEXT &&
        series::kind_of(t) != series::ELEMENTS_BINARY) {
        m_.match = false;
        m_.cursor = rule_extent(m_, m_.cursor + 1);
        if (!trace(TRACE_MATCH)) return EXIT;
        return CHECK_PENDING;
    }
    if (t == TYPE_MAP || t == TYPE_VECTOR) {
        m_.match = false;
        m_.cursor = rule_extent(m_, m_.cursor + 1);
        return CHECK_PENDING;
    }
    reserve(4);
    const cell sub = m_.kind == INPUT_CELLS ? item_at(m_, m_.index) : none::value;
    cell record[3];
    triple::make_at(&record[0], static_cast<int32_t>(m_.part), 0, 1);
    triple::make_at(&record[1], static_cast<int32_t>(m_.cursor), static_cast<int32_t>(m_.index),
                    static_cast<int32_t>(m_.tail()));
    pair::make_at(&record[2], static_cast<int32_t>(t), 0);
    append_reserved(*m_.input);
    for (const cell& c : record) append_reserved(c);
    note_bound(depth() - 1, 4, m_.stack_base, -1);
    m_.set_input(&sub);
    int64_t at = static_cast<int32_t>(sub.w1);
    if (at < 0) at = 0;
    if (at > m_.tail()) at = m_.tail();
    m_.index = at;
    m_.part = -1;
    // The inner rule is matched as into's own: an operation still pending from an
    // earlier keyword (a repetition, to or thru) would count or search it at once
    // and cut a frame of three cells from into's frame of four.
    m_.pending_kind = OP_INTO;
    if (!trace(TRACE_PUSH)) return EXIT;
    return MATCH_RULE;
}

state_id engine::insert_rule() {
    const bool only = take_modifier(only_symbol);
    need_rule(m_.cursor);
    m_.cursor += 1;
    cell* value = push_modification_value(m_.rule_at(m_.cursor));
    if (!value) return EXIT;
    insert_input(m_, value, only);
    stack::drop_slots(2);
    m_.match = true;
    return CHECK_PENDING;
}

state_id engine::change_rule() {
    const bool only = take_modifier(only_symbol);
    need_rule(m_.cursor);
    // A position word measures the replaced range as remove's does: from the
    // current position to the one it holds, in either order.
    int64_t to = 0;
    if (held_position(m_.rule_at(m_.cursor + 1), &to)) {
        if (!m_.rule_at(m_.cursor + 2)) raise_end_after(m_.cursor);
        m_.cursor += 2;
        cell* value = push_modification_value(m_.rule_at(m_.cursor));
        if (!value) return EXIT;
        const int64_t from = m_.index;
        m_.index = to;
        change_input(m_, from, value, only);
        stack::drop_slots(2);
        m_.match = true;
        return CHECK_PENDING;
    }
    return pend(OP_CHANGE, 0, 0, only ? 1 : 0);
}

state_id engine::collect_rule() {
    int32_t target = COLLECT_PLAIN;
    const cell* next = m_.rule_at(m_.cursor + 1);
    const cell* word = m_.rule_at(m_.cursor + 2);
    if (word && word->is(TYPE_WORD)) {
        if (is_word_of(next, set_symbol)) target = COLLECT_SET;
        else if (is_word_of(next, into_symbol) && keyword_of(word) == KW_NO) target = COLLECT_INTO;
        else if (is_word_of(next, after_symbol)) target = COLLECT_AFTER;
    }
    if (target != COLLECT_PLAIN) {
        m_.cursor += 2;
        if (target != COLLECT_SET) check_collect_target(m_.rule_at(m_.cursor));
    }
    need_rule(m_.cursor);
    open_collect(m_);
    return pend(OP_COLLECT, 0, 0, target);
}

state_id engine::keep_rule() {
    if (m_.collect_depth == 0) raise::throw_error(err::script_parse_keep);
    const bool pick = take_modifier(pick_symbol);
    need_rule(m_.cursor);
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (next->is(TYPE_PAREN)) {
        m_.cursor += 1;
        cell* value = stack::push_slot();
        cell* paren = stack::push_copy(next);
        exit_code_ = run_paren(m_, paren, value);
        if (exit_code_) return EXIT;
        keep_value(m_, value, pick);
        stack::drop_slots(2);
        if (m_.index > m_.tail()) m_.index = m_.tail();
        if (!trace(TRACE_PAREN)) return EXIT;
        m_.match = true;
        return CHECK_PENDING;
    }
    return pend(OP_KEEP, 0, 0, pick ? 1 : 0);
}

state_id engine::if_rule() {
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (!next || !next->is(TYPE_PAREN)) raise_end_after(m_.cursor);
    m_.cursor += 1;
    cell* value = stack::push_slot();
    cell* paren = stack::push_copy(next);
    exit_code_ = run_paren(m_, paren, value);
    if (exit_code_) return EXIT;
    m_.match = natives::is_truthy(value);
    stack::drop_slots(2);
    if (m_.index > m_.tail()) m_.index = m_.tail();
    if (!trace(TRACE_PAREN)) return EXIT;
    return CHECK_PENDING;
}

state_id engine::case_rule() {
    const cell* next = m_.rule_at(m_.cursor + 1);
    if (!next || !next->is(TYPE_WORD)) raise_end_after(m_.cursor);
    const cell flag = word_value(next);
    m_.cursor += 1;
    need_rule(m_.cursor);
    const int32_t saved = m_.case_sensitive ? 1 : 0;
    m_.case_sensitive = natives::is_truthy(&flag);
    return pend(OP_CASE, 0, 0, saved);
}

uint32_t engine::run(int64_t outermost_cursor) {
    // The outermost block's frame: the rules block itself, entered at the rules' index.
    value_ = stack::push_slot();
    reserve(2);
    append_reserved(*m_.rules);
    cell record;
    triple::make_at(&record, static_cast<int32_t>(outermost_cursor), static_cast<int32_t>(m_.index),
                    static_cast<int32_t>(m_.tail()));
    append_reserved(record);
    note_bound(depth() - 1, 2, m_.stack_base, static_cast<int32_t>(m_.index));
    m_.cursor = outermost_cursor;
    m_.match = true;
    state_id s = trace(TRACE_PUSH) ? NEXT_ACTION : EXIT;
    for (;;) {
        switch (s) {
            case PUSH_BLOCK:  // entered directly by dispatch and match_rule
                s = NEXT_ACTION;
                break;
            case POP_BLOCK: s = pop_block(); break;
            case PUSH_RULE: {
                reserve(3);
                cell frame[3];
                triple::make_at(&frame[0], m_.pending_min, m_.pending_max, 1);
                triple::make_at(&frame[1], static_cast<int32_t>(m_.cursor), static_cast<int32_t>(m_.index),
                                static_cast<int32_t>(m_.tail()));
                pair::make_at(&frame[2], m_.pending_kind, m_.pending_extra);
                append_reserved(frame, 3);
                note_bound(depth() - 1, 3, m_.stack_base, -1);
                s = trace(TRACE_PUSH) ? MATCH_RULE : EXIT;
                break;
            }
            case POP_RULE: s = pop_rule(); break;
            case CHECK_PENDING:
                if (top_is_operation()) s = POP_RULE;
                else s = m_.match ? NEXT_ACTION : FIND_ALTERNATIVE;
                break;
            case DISPATCH: s = dispatch(); break;
            case NEXT_INPUT:
                if (m_.index < m_.end()) m_.index += 1;
                s = CHECK_PENDING;
                break;
            case NEXT_ACTION: {
                if (!m_.callback) {
                    s = run_untraced();
                    break;
                }
                m_.cursor += 1;
                const cell* v = m_.rule_at(m_.cursor);
                if (!v) {
                    s = top_is_operation() ? POP_RULE : POP_BLOCK;
                    break;
                }
                *value_ = *v;
                from_word_ = false;
                if (!trace(TRACE_FETCH)) {
                    s = EXIT;
                    break;
                }
                // The tracer may have changed the rules: what stands at the cursor now is run.
                v = m_.rule_at(m_.cursor);
                if (!v) {
                    s = top_is_operation() ? POP_RULE : POP_BLOCK;
                    break;
                }
                *value_ = *v;
                s = dispatch();
                break;
            }
            case MATCH: s = match(); break;
            case MATCH_RULE: s = match_rule(); break;
            case FIND_ALTERNATIVE: s = find_alternative(); break;
            case WORD: s = word(); break;
            case END:
                m_.match = m_.match && m_.index >= m_.end();
                trace(TRACE_END);
                return 0;
            case EXIT: return exit_code_;
        }
    }
}

}  // namespace

// --- The stacks -------------------------------------------------------------------------------------

memory::series_buffer* rule_stack() { return memory::buffer_of(rule_stack_block.w2); }
cell* collect_stack_cell() { return &collect_stack_block; }

cell rule_stack_value(const machine& m) {
    cell value = rule_stack_block;
    value.w1 = static_cast<uint32_t>(m.stack_base);
    return value;
}

int64_t rule_stack_depth() { return rule_stack_block.is(TYPE_BLOCK) ? depth() : 0; }
int64_t collect_stack_depth() {
    return collect_stack_block.is(TYPE_BLOCK) ? memory::buffer_of(collect_stack_block.w2)->length() : 0;
}

void machine::set_input(const cell* series) {
    *input = *series;
    kind = kind_of_input(series->type());
}

void init_stacks() {
    if (!rule_stack_block.is(TYPE_BLOCK)) {
        gc::add_mark_callback(&mark_stacks);
        block::make_empty(&rule_stack_block, 100);
        block::make_empty(&collect_stack_block, 8);
    }
    keywords.clear();
    keyword_cache.clear();
    const struct {
        int32_t symbol;
        keyword k;
    } table[] = {
        {symbols::any, KW_ANY},       {symbols::some, KW_SOME},       {symbols::opt, KW_OPT},
        {symbols::while_, KW_WHILE},  {symbols::to, KW_TO},           {symbols::thru, KW_THRU},
        {symbols::skip, KW_SKIP},     {symbols::end, KW_END},         {symbols::none, KW_NONE},
        {symbols::fail, KW_FAIL},     {symbols::break_, KW_BREAK},    {symbols::reject, KW_REJECT},
        {symbols::not_, KW_NOT},      {symbols::ahead, KW_AHEAD},     {symbols::into, KW_INTO},
        {symbols::quote, KW_QUOTE},   {symbols::copy, KW_COPY},       {symbols::set, KW_SET},
        {symbols::remove, KW_REMOVE}, {symbols::insert, KW_INSERT},   {words::change.symbol(), KW_CHANGE},
        {symbols::collect, KW_COLLECT}, {symbols::keep, KW_KEEP},     {symbols::if_, KW_IF},
        {symbols::case_, KW_CASE},    {symbols::bar, KW_BAR},
    };
    for (const auto& entry : table) add_keyword(entry.symbol, entry.k);
    only_symbol = symbol::canonical_id(symbols::only);
    pick_symbol = symbol::canonical_id(symbols::pick);
    after_symbol = symbol::canonical_id(symbols::after);
    into_symbol = symbol::canonical_id(symbols::into);
    set_symbol = symbol::canonical_id(symbols::set);
}

uint32_t run(const request& r, cell* result) {
    stack_restore restore;
    // A parse inside another one (from an action or a tracer) marks where the enclosing
    // parse's records end.
    if (restore.rules() == 0) bounds_trusted = true;
    if (restore.rules() > 0) {
        cell marker;
        triple::make_at(&marker, static_cast<int32_t>(restore.rules()), static_cast<int32_t>(restore.collects()), 0);
        reserve(1);
        append_reserved(marker);
    }
    machine m;
    m.input = r.input;
    m.rules = r.rules;
    m.answer = stack::push_slot();
    *m.answer = none::value;
    m.callback = r.callback;
    m.kind = kind_of_input(r.input->type());
    m.case_sensitive = r.case_sensitive;
    m.stack_base = depth();
    m.collect_base = restore.collects();
    int64_t index = static_cast<int32_t>(r.input->w1);
    if (index < 0) index = 0;
    if (index > m.tail()) index = m.tail();
    m.index = index;
    m.part = r.part < 0 ? -1 : r.part < index ? index : r.part;
    int64_t rules_index = static_cast<int32_t>(r.rules->w1);
    if (rules_index < 0) rules_index = 0;

    engine e(m);
    const uint32_t code = e.run(rules_index - 1);
    if (code) return code;
    if (m.answer->is(TYPE_BLOCK) && !m.stopped) *result = *m.answer;
    else logic::make_in(result, m.match);
    return 0;
}

}  // namespace zor::parse
