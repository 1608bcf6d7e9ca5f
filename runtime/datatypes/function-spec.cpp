// The spec side of function!: checking a spec, the locals that `function` collects from a
// body, the local section of a call, and the argument descriptor cache of every callable.
//
// Spec blocks are read cell by cell through their node, since collecting and building
// allocate; the spec and body cells handed in lie in rooted places.
#include <algorithm>
#include <unordered_map>

#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/callable.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/op.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/eval/stack.h"
#include "runtime/gc/gc.h"
#include "runtime/memory/memory.h"
#include "runtime/text/mold-guard.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "runtime/value/type-classes.h"

namespace zor::function {

bool is_argument_word(type_id type) { return type == TYPE_WORD || type == TYPE_LIT_WORD || type == TYPE_GET_WORD; }

namespace {

int64_t length_of(const cell* block) { return memory::buffer_of(block->w2)->length(); }

int64_t clamped_index(const cell* block) {
    return std::clamp<int64_t>(static_cast<int32_t>(block->w1), 0, length_of(block));
}

bool names(const cell* word, int32_t symbol) {
    return symbol::canonical_id(static_cast<int32_t>(word->w2)) == symbol::canonical_id(symbol);
}

bool is_local_refinement(const cell* c) { return c->is(TYPE_REFINEMENT) && names(c, refinements::local.symbol()); }
bool is_extern_refinement(const cell* c) { return c->is(TYPE_REFINEMENT) && names(c, refinements::extern_.symbol()); }

// The value a word names, or null when it has none that can be read now (unbound,
// unresolved, or a function's word outside a call of it). Never raises.
const cell* value_if_any(const cell* word) {
    node_ref context = word->w1;
    int32_t index = static_cast<int32_t>(word->w3);
    if (!context || index < 0) return nullptr;
    if (context::values_on_stack(context)) {
        cell* first = context::stack_values(context);
        return first && index < context::key_count(context) ? first + index : nullptr;
    }
    return context::value_at(context, index);
}

// --- Spec checking -------------------------------------------------------------------------

class spec_checker {
public:
    explicit spec_checker(const cell* spec) : spec_(spec), length_(length_of(spec)) {}

    uint32_t run() {
        int64_t i = clamped_index(spec_);
        const int64_t first = i;
        uint32_t flags = 0;
        if (i < length_ && at(i)->is(TYPE_BLOCK)) flags = attribute_flags(i++);
        bool return_seen = false;
        bool local_seen = false;
        while (i < length_) {
            const cell* c = at(i);
            switch (c->type()) {
                case TYPE_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD:
                    if (local_seen && !c->is(TYPE_WORD)) bad_definition();
                    // A doc string goes after the type block, not before it.
                    if (is(i + 1, TYPE_STRING) && is(i + 2, TYPE_BLOCK)) bad_definition();
                    if (return_seen && !local_seen) bad_definition();
                    if (is(i + 1, TYPE_BLOCK)) {
                        check_type_block(i + 1);
                        i += 2;
                    } else {
                        i += 1;
                    }
                    break;
                case TYPE_SET_WORD:
                    if (!names(c, symbols::return_) || return_seen || local_seen) bad_definition();
                    if (!is(i + 1, TYPE_BLOCK)) bad_definition();
                    if (i + 2 < length_ && !is(i + 2, TYPE_REFINEMENT) && !is(i + 2, TYPE_STRING)) bad_definition();
                    return_seen = true;
                    i += 2;
                    break;
                case TYPE_REFINEMENT:
                    if (is_local_refinement(c)) {
                        local_seen = true;
                    } else if (return_seen || local_seen) {
                        bad_definition();
                    }
                    if (i + 1 < length_) {
                        switch (at(i + 1)->type()) {
                            case TYPE_WORD: case TYPE_GET_WORD: case TYPE_LIT_WORD: case TYPE_REFINEMENT:
                            case TYPE_SET_WORD: case TYPE_STRING:
                                break;
                            default:
                                bad_definition();
                        }
                    }
                    i += 1;
                    break;
                case TYPE_STRING:
                    i += 1;
                    break;
                default:
                    bad_definition();
            }
        }
        check_duplicates(first);
        return flags;
    }

private:
    const cell* at(int64_t n) const { return block::get_cell(spec_, n); }
    bool is(int64_t n, type_id type) const { return n < length_ && at(n)->is(type); }

    [[noreturn]] void bad_definition() const { raise::throw_error(err::script_bad_func_def, spec_); }

    uint32_t attribute_flags(int64_t n) const {
        const cell attributes = *at(n);
        uint32_t flags = 0;
        for (int64_t k = clamped_index(&attributes); k < length_of(&attributes); ++k) {
            const cell* a = block::get_cell(&attributes, k);
            if (!a->is(TYPE_WORD)) bad_definition();
            if (names(a, symbols::trace)) flags |= FLAG_TRACE;
            if (names(a, symbols::no_trace)) flags |= FLAG_NO_TRACE;
        }
        return flags;
    }

    void check_type_block(int64_t n) const {
        const cell types = *at(n);
        for (int64_t k = clamped_index(&types); k < length_of(&types); ++k) {
            const cell* entry = block::get_cell(&types, k);
            if (entry->is(TYPE_DATATYPE) || entry->is(TYPE_TYPESET)) continue;
            if (entry->is(TYPE_WORD)) {
                const cell* value = value_if_any(entry);
                if (value && (value->is(TYPE_DATATYPE) || value->is(TYPE_TYPESET) || value->is(TYPE_WORD))) continue;
            }
            raise::throw_error(err::script_invalid_type_spec, entry);
        }
    }

    // Every name against every later one: the first name (in spec order) that comes again
    // is the one reported.
    void check_duplicates(int64_t first) const {
        if (check_few_duplicates(first)) return;
        std::unordered_map<int32_t, int64_t> first_seen;
        int64_t reported = -1;
        for (int64_t i = first; i < length_; ++i) {
            const cell* c = at(i);
            if (!is_argument_word(c->type()) && !c->is(TYPE_REFINEMENT)) continue;
            auto [found, added] = first_seen.try_emplace(symbol::canonical_id(static_cast<int32_t>(c->w2)), i);
            if (!added && (reported < 0 || found->second < reported)) reported = found->second;
        }
        if (reported >= 0) raise::throw_error(err::script_dup_vars, at(reported));
    }

    // The same check for a spec of few names, without a map: the name reported is the
    // first one that comes again later. Answers false, having checked nothing, for a spec
    // with more names than it keeps.
    bool check_few_duplicates(int64_t first) const {
        constexpr int FEW = 16;
        int32_t names_seen[FEW];
        int64_t positions[FEW];
        int count = 0;
        for (int64_t i = first; i < length_; ++i) {
            const cell* c = at(i);
            if (!is_argument_word(c->type()) && !c->is(TYPE_REFINEMENT)) continue;
            if (count == FEW) return false;
            names_seen[count] = symbol::canonical_id(static_cast<int32_t>(c->w2));
            positions[count] = i;
            ++count;
        }
        for (int j = 0; j < count; ++j) {
            for (int k = j + 1; k < count; ++k) {
                if (names_seen[k] == names_seen[j]) raise::throw_error(err::script_dup_vars, at(positions[j]));
            }
        }
        return true;
    }

    const cell* spec_;
    int64_t length_;
};

// --- Collecting locals ----------------------------------------------------------------------

class local_collector {
public:
    // The three cells lie on the argument stack for the whole collection.
    local_collector(cell* collected, cell* excluded, cell* scratch)
        : collected_(collected), excluded_(excluded), scratch_(scratch) {}

    // Walks the block (a rooted cell) and, recursively, its blocks and parens. A block met
    // again inside itself is not walked twice, nor is a shared block walked once per path.
    void walk(const cell* block) {
        if (mold_guard::contains(block->w2)) return;
        if (visited_.seen(block->w2, clamped_index(block))) return;
        mold_guard::scope guard(block->w2);
        cell* held = stack::push_copy(block);
        cell* nested = stack::push_slot();
        for (int64_t i = clamped_index(held); i < length_of(held); ++i) {
            const cell c = *block::get_cell(held, i);
            switch (c.type()) {
                case TYPE_BLOCK: case TYPE_PAREN:
                    *nested = c;
                    walk(nested);
                    break;
                case TYPE_SET_WORD:
                    collect(&c);
                    break;
                case TYPE_WORD:
                    if (names(&c, symbols::foreach) || names(&c, symbols::remove_each)) {
                        collect_loop_words(held, i + 1, true);
                    } else if (names(&c, symbols::repeat)) {
                        collect_loop_words(held, i + 1, false);
                    }
                    break;
                default:
                    break;
            }
        }
        stack::drop_slots(2);
    }

    // Takes the word (as word!) unless it is excluded already; then excludes it.
    void collect(const cell* word) {
        *scratch_ = *word;
        scratch_->header = TYPE_WORD;
        if (is_excluded(scratch_)) return;
        block::append_copy(collected_, scratch_);
        block::append_copy(excluded_, scratch_);
    }

private:
    bool is_excluded(const cell* word) const {
        memory::series_buffer* b = memory::buffer_of(excluded_->w2);
        for (const cell* c = b->head_cell(); c < b->tail_cell(); ++c) {
            if (c->is(TYPE_WORD) && names(c, static_cast<int32_t>(word->w2))) return true;
        }
        return false;
    }

    // The cell after a loop word: a word or set-word is collected; after foreach and
    // remove-each, the words of a block too. Anything else is left alone.
    void collect_loop_words(const cell* held, int64_t next, bool block_allowed) {
        if (next >= length_of(held)) return;
        const cell c = *block::get_cell(held, next);
        if (c.is(TYPE_WORD) || c.is(TYPE_SET_WORD)) {
            collect(&c);
            return;
        }
        if (!block_allowed || !c.is(TYPE_BLOCK)) return;
        cell* words = stack::push_copy(&c);
        for (int64_t k = clamped_index(words); k < length_of(words); ++k) {
            const cell w = *block::get_cell(words, k);
            if (is_argument_word(w.type())) collect(&w);
        }
        stack::drop_slots(1);
    }

    cell* collected_;
    cell* excluded_;
    cell* scratch_;
    mold_guard::visited_series visited_;
};

// --- Argument descriptors --------------------------------------------------------------------

cell count_cell(int32_t count) { return cell{TYPE_INTEGER, 0, static_cast<uint32_t>(count), 0}; }

// A spec word or refinement as its descriptor holds it: the type alone in the header, so
// a new-line marker in the spec makes no difference.
cell bare(const cell* c) {
    cell b = *c;
    b.header = c->type();
    return b;
}

// The one reading of a spec (a rooted block!, from its head whatever its index) that gives
// argument descriptors. Each cell of the descriptor block goes to the sink in order:
//   put(c)                  the next cell is c;
//   put_types(types)        the next cell is the typeset read from a non-empty type block;
//   reserve_count(at)       the next cell is a count, given later at that position;
//   set_count(at, n)        the count at that position is n;
//   finish()                the block ends here.
// Each answers false to stop the walk, which then answers false. The walk holds no cell
// across a call of the sink, which may allocate: it reads the spec again after each.
template <class Sink>
bool walk_spec(const cell* spec, Sink& sink) {
    int64_t positional_at = 0;
    int64_t section_at = 0;
    int64_t count_at = -1;  // the count of the refinement that takes the words met
    if (!sink.reserve_count(positional_at) || !sink.reserve_count(section_at)) return false;
    int32_t positional = 0;
    int32_t section = 0;
    int32_t count = 0;
    bool locals = false;

    const int64_t length = length_of(spec);  // nothing a sink does edits the spec
    int64_t i = 0;
    if (i < length && block::get_cell(spec, i)->is(TYPE_BLOCK)) ++i;  // the attributes
    while (i < length) {
        const type_id type = block::get_cell(spec, i)->type();
        const bool typed = i + 1 < length && block::get_cell(spec, i + 1)->is(TYPE_BLOCK);
        if (is_argument_word(type)) {
            if (!sink.put(bare(block::get_cell(spec, i)))) return false;
            // An empty type block names no type: the argument takes what an untyped one
            // takes, rather than refusing every value.
            bool taken;
            if (locals) {
                taken = sink.put(none::value);
            } else if (typed && block::rest_length(block::get_cell(spec, i + 1)) > 0) {
                taken = sink.put_types(*block::get_cell(spec, i + 1));
            } else {
                taken = sink.put(typeset::default_arg_types());
            }
            if (!taken) return false;
            if (count_at < 0) ++positional;
            else ++count;
            ++section;
            i += typed ? 2 : 1;
        } else if (type == TYPE_REFINEMENT) {
            if (count_at >= 0 && !sink.set_count(count_at, count)) return false;
            locals = is_local_refinement(block::get_cell(spec, i));
            if (!sink.put(bare(block::get_cell(spec, i))) || !sink.reserve_count(count_at)) return false;
            count = 0;
            ++section;
            i += 1;
        } else if (type == TYPE_SET_WORD) {
            i += typed ? 2 : 1;  // `return:` and its types: not part of the section
        } else {
            i += 1;
        }
    }
    if (count_at >= 0 && !sink.set_count(count_at, count)) return false;
    return sink.set_count(positional_at, positional) && sink.set_count(section_at, section) && sink.finish();
}

// Appends the descriptors to a new block. Every cell goes through a stack slot first, so
// that a word's binding is kept up to date should the append collect.
class descriptor_builder {
public:
    descriptor_builder(cell* made, cell* scratch) : made_(made), scratch_(scratch) {}

    bool put(const cell& c) {
        *scratch_ = c;
        block::append_copy(made_, scratch_);
        return true;
    }
    bool put_types(const cell& types) {
        *scratch_ = types;
        typeset::fill_from_block(made_, scratch_);
        return true;
    }
    bool reserve_count(int64_t& at) {
        put(count_cell(0));
        at = length_of(made_) - 1;
        return true;
    }
    bool set_count(int64_t at, int32_t count) {
        *block::get_cell(made_, at) = count_cell(count);
        return true;
    }
    bool finish() { return true; }

private:
    cell* made_;
    cell* scratch_;
};

}  // namespace

uint32_t check_spec(const cell* spec) {
    if (!spec->is(TYPE_BLOCK)) raise::throw_error(err::script_bad_func_def, spec);
    return spec_checker(spec).run();
}

cell* collect_locals(cell* spec, const cell* body) {
    cell* collected = block::push_empty(8);
    cell* excluded = block::push_copy(spec, false, false);
    cell* scratch = stack::push_slot();
    cell* body_held = stack::push_copy(body);

    // The /extern words leave the spec; locals given after them are kept as collected.
    int64_t extern_at = -1;
    for (int64_t i = clamped_index(spec); i < length_of(spec); ++i) {
        if (is_extern_refinement(block::get_cell(spec, i))) {
            extern_at = i;
            break;
        }
    }
    if (extern_at >= 0) {
        int64_t n = extern_at + 1;
        while (n < length_of(spec) && block::get_cell(spec, n)->is(TYPE_WORD)) ++n;
        if (n < length_of(spec) && is_local_refinement(block::get_cell(spec, n))) {
            for (int64_t k = n + 1; k < length_of(spec); ++k) {
                if (block::get_cell(spec, k)->is(TYPE_WORD)) block::append_copy(collected, block::get_cell(spec, k));
            }
        }
        block::truncate(spec, extern_at);
    }

    // Every name of the spec (the /extern words included) excludes itself.
    for (int64_t i = 0; i < length_of(excluded); ++i) {
        cell* c = block::get_cell(excluded, i);
        switch (c->type()) {
            case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
                cell::set_type(c, TYPE_WORD);
                break;
            case TYPE_WORD: case TYPE_BLOCK: case TYPE_STRING:
                break;
            default:
                if (extern_at >= 0) raise::throw_error(err::script_bad_func_extern, c);
        }
    }

    if (body_held->is(TYPE_BLOCK) || body_held->is(TYPE_PAREN)) {
        local_collector(collected, excluded, scratch).walk(body_held);
    }

    if (length_of(collected) > 0) {
        bool has_local = false;
        for (int64_t i = clamped_index(spec); i < length_of(spec); ++i) {
            if (is_local_refinement(block::get_cell(spec, i))) has_local = true;
        }
        if (!has_local) {
            *scratch = *refinements::local.get();
            block::append_copy(spec, scratch);
        }
        *scratch = *words::local.get();
        block::remove_value(collected, scratch, true);
        block::append_rest(spec, collected);
    }
    stack::state.args_top = collected + 1;
    return collected;
}

int32_t count_locals(node_ref spec, int32_t start, bool strict) {
    memory::series_buffer* b = memory::buffer_of(spec);
    const cell* c = b->head_cell() + std::max(start, 0);
    for (; c < b->tail_cell(); ++c) {
        if (is_local_refinement(c)) break;
    }
    if (c >= b->tail_cell()) return strict ? -1 : 0;
    int32_t count = 1;
    for (++c; c < b->tail_cell(); ++c) count += c->is(TYPE_WORD);
    return count;
}

int32_t keys_before_locals(node_ref spec) {
    memory::series_buffer* b = memory::buffer_of(spec);
    int32_t keys = 0;
    for (const cell* c = b->head_cell(); c < b->tail_cell(); ++c) {
        if (is_local_refinement(c)) break;
        keys += is_argument_word(c->type()) || c->is(TYPE_REFINEMENT);
    }
    return keys;
}

void push_locals(int32_t count) {
    if (count < 1) return;
    logic::make_in(stack::push_slot(), false);
    for (int32_t i = 1; i < count; ++i) *stack::push_slot() = none::value;
}

void build_argument_descriptors(const cell* spec, cell* destination) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(spec);
    cell* scratch = stack::push_slot();
    cell* made = block::push_empty(8);
    descriptor_builder builder(made, scratch);
    walk_spec(held, builder);
    *destination = *made;
}

namespace {

// Whether a callable keeps a context made from its spec: a function! or routine!, or an
// op! made from one.
bool has_spec_context(const cell* value) {
    type_id type = value->type();
    if (type == TYPE_OP) type = op::source_type(value);
    return type == TYPE_FUNCTION || type == TYPE_ROUTINE;
}

// A function shares its spec block with whoever else holds it (func keeps a spec given at
// its head, and spec-of answers it), so the spec may have changed between the making of
// the context and the first call. Descriptors that do not name the context's keys one for
// one would put arguments where the body never looks and leave it reading cells that no
// argument filled: such a function is refused, naming its spec as it now stands.
void check_matches_context(const cell* value, const cell* descriptors) {
    const node_ref context = value->w1;
    const int32_t section = integer::read_cell(block::get_cell(descriptors, 1));
    bool matches = section == context::key_count(context);
    for (int32_t k = 0; matches && k < section; ++k) {
        const cell* entry = block::get_cell(descriptors, 2 + 2 * int64_t(k));
        matches = names(entry, static_cast<int32_t>(context::word_at(context, k)->w2));
    }
    if (matches) return;
    cell spec = callable::spec_block(value);
    raise::throw_error(err::script_bad_func_def, &spec);
}

}  // namespace

namespace {

// The descriptor blocks built last and the spec nodes they were built from: functions made
// again and again from one spec (a func in a loop, the methods cloned for each object made
// from a prototype) share one block, and so one call plan, instead of each building its
// own. Several are kept because an object's methods are cloned one after another, each
// with a spec of its own. Shared only once the spec is seen to give that very block again.
// The nodes are not roots: an entry holds only until the next collection, which may free
// or move them.
struct recent_build {
    node_ref descriptors = 0;
    node_ref spec = 0;
    uint32_t cycle = 0;
};
inline constexpr int RECENT_BUILDS = 8;
recent_build recent[RECENT_BUILDS];
int recent_next = 0;

recent_build* recent_for(node_ref spec) {
    for (recent_build& entry : recent) {
        if (entry.spec == spec && entry.descriptors && entry.cycle == gc::cycle_count()) return &entry;
    }
    return nullptr;
}

void remember_build(node_ref descriptors, node_ref spec) {
    recent[recent_next] = {descriptors, spec, gc::cycle_count()};
    recent_next = (recent_next + 1) % RECENT_BUILDS;
}

bool same_cell(const cell& a, const cell& b) {
    return a.header == b.header && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

// Compares the descriptors a walk of the spec gives with those of a block, cell by cell,
// stopping at the first that differs. A type block is read through the words it holds as
// they stand now, so a word whose value changed gives a typeset that does not fit.
// Allocates nothing and raises nothing.
class descriptor_comparer {
public:
    explicit descriptor_comparer(const cell* descriptors)
        : given_(memory::buffer_of(descriptors->w2)->head_cell()), length_(length_of(descriptors)) {}

    bool put(const cell& c) { return next_ < length_ && same_cell(given_[next_++], c); }
    bool put_types(const cell& types) {
        cell typeset;
        return typeset::read_type_block(&types, &typeset) && put(typeset);
    }
    bool reserve_count(int64_t& at) {
        if (next_ >= length_) return false;
        at = next_++;
        return true;
    }
    bool set_count(int64_t at, int32_t count) { return same_cell(given_[at], count_cell(count)); }
    bool finish() const { return next_ == length_; }

private:
    const cell* given_;
    int64_t length_;
    int64_t next_ = 0;
};

// Whether build_argument_descriptors would build a block equal to the given one from the
// spec as it is now.
bool descriptors_fit(const cell* spec, const cell* descriptors) {
    descriptor_comparer comparer(descriptors);
    return walk_spec(spec, comparer);
}

}  // namespace

void forget_recent_descriptors() {
    for (recent_build& entry : recent) entry = recent_build{};
    recent_next = 0;
}

cell* argument_descriptors(cell* value) {
    if (!type_classes::is(value->type(), type_classes::ANY_FUNCTION)) raise::throw_error(err::script_invalid_arg, value);
    cell* result = stack::push_slot();
    cell* held = stack::push_copy(value);
    memory::series_buffer* x = memory::buffer_of(held->w3);
    if (x->length() > EXTRAS_DESCRIPTORS && x->head_cell()[EXTRAS_DESCRIPTORS].is(TYPE_BLOCK)) {
        *result = x->head_cell()[EXTRAS_DESCRIPTORS];
    } else {
        cell spec = callable::spec_block(held);
        cell* spec_held = stack::push_copy(&spec);
        const recent_build* known = spec_held->w2 ? recent_for(spec_held->w2) : nullptr;
        const cell shared{TYPE_BLOCK, 0, known ? known->descriptors : 0, 0};
        if (known && descriptors_fit(spec_held, &shared)) {
            *result = shared;
        } else {
            build_argument_descriptors(spec_held, result);
            remember_build(result->w2, spec_held->w2);
        }
        if (has_spec_context(held)) check_matches_context(held, result);
        x = memory::buffer_of(held->w3);
        if (x->length() > EXTRAS_DESCRIPTORS) x->head_cell()[EXTRAS_DESCRIPTORS] = *result;
    }
    stack::state.args_top = result + 1;
    return result;
}

}  // namespace zor::function
