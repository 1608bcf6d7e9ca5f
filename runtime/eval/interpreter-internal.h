// The interpreter's shared internals: what its modules take of one another. The state
// (the current-code cell, the fast tier's switch, the held-cell stack), the reading of code
// and of word values, argument descriptors and their tests, the plans of direct calls, the
// entry of plain chains, the end of an expression, and the dispatch of natives and actions.
//
// The modules: interpreter.cpp (expressions, plain chains, blocks, the public entries),
// calls.cpp (the general call with its argument gathering), control-calls.cpp (the direct
// calls of the control natives), direct-calls.cpp (call plans; the direct calls of natives
// and actions), function-calls.cpp (calls of functions and their bodies), paths.cpp and
// routines.cpp. None of this is for code outside runtime/eval/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/process.h"
#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/native.h"
#include "runtime/datatypes/op.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/fast-paths.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/natives/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/tracing.h"
#include "runtime/memory/memory.h"
#include "runtime/text/mold-guard.h"

namespace zor::eval::internal {

// --- State -------------------------------------------------------------------------------------

// The current-code cell; the collector keeps it current.
extern cell current;

// The fast tier: the operators' inline arithmetic and comparisons, the direct assignment
// of a set-word and the direct work of the control natives. Each is exact by construction
// and falls back to the full path for every case it does not take; ZOR_EVAL_TIER=0 turns
// all of them off, so that every program can be run both ways and the outputs compared.
extern bool fast_tier;

// The held-cell stack: the cells that the interpreter's C++ frames keep across
// evaluation, taken and given back strictly in nesting order (by held_cells below, also
// while an exception unwinds). The collector marks and rewrites the used part. It is
// sized for the deepest evaluation the frame stack allows.
constexpr size_t HELD_CELLS = size_t(1) << 18;
extern cell held_stack[HELD_CELLS];
extern size_t held_top;

// Tag of a held_cells whose cells the caller fills, every one of them, before anything
// that can allocate (the collector must never see what an earlier scope left there).
struct unfilled_t {};
constexpr unfilled_t unfilled{};

// N cells of the held-cell stack for the lifetime of a C++ scope.
template <size_t N> class held_cells {
public:
    held_cells() : held_cells(unfilled) {
        for (size_t i = 0; i < N; ++i) cell::init_unset(cells_ + i);
    }
    explicit held_cells(unfilled_t) {
        if (held_top + N > HELD_CELLS) [[unlikely]] {
            mold_guard::reset();
            raise::throw_error(err::internal_stack_overflow);
        }
        cells_ = held_stack + held_top;
        held_top += N;
    }
    ~held_cells() { held_top -= N; }
    cell& operator[](size_t i) { return cells_[i]; }
    held_cells(const held_cells&) = delete;
    held_cells& operator=(const held_cells&) = delete;

private:
    cell* cells_;
};

// Restores the current-code cell when a block evaluation ends, however it ends.
class code_scope {
public:
    code_scope() : saved_(unfilled) { saved_[0] = current; }
    ~code_scope() { current = saved_[0]; }
    code_scope(const code_scope&) = delete;
    code_scope& operator=(const code_scope&) = delete;

private:
    held_cells<1> saved_;
};

inline const cell none_cell{TYPE_NONE, 0, 0, 0};
inline const cell unset_cell{TYPE_UNSET, 0, 0, 0};

// n none! cells pushed at once: the argument cells of a call's refinements before any is
// named.
[[gnu::always_inline]] inline void push_none_cells(int32_t n) {
    cell* first = stack::state.args_top;
    if (first + n >= stack::state.args_end) [[unlikely]]
        stack::overflow();
    for (int32_t i = 0; i < n; ++i) first[i] = none_cell;
    stack::state.args_top = first + n;
}

// The roots of each module's tables, marked with the interpreter's cells.
void mark_call_cells();
void mark_call_plans();
void mark_control_plans();

// --- Reading code ------------------------------------------------------------------------------

inline memory::series_buffer* buffer(const cell* series) { return memory::buffer_of(series->w2); }
// The cells of a cell series (code blocks, paths, descriptors): by the cell size instead
// of the buffer's general division by its unit. Unsigned, since the tail never lies
// below the head: a plain shift, without the rounding fix-up of a signed division.
inline int64_t cell_count(memory::series_buffer* b) {
    return static_cast<int64_t>(static_cast<uint64_t>(b->tail - b->head) / sizeof(cell));
}

inline int64_t length_of(const cell* series) { return cell_count(buffer(series)); }
inline const cell* at(const cell* series, int64_t i) { return buffer(series)->head_cell() + i; }
inline int64_t index_of(const cell* series) {
    int64_t i = static_cast<int32_t>(series->w1);
    return i < 0 ? 0 : i;
}

inline void trace(uint32_t event, const cell* code, int64_t position, const cell* reference, const cell* value) {
    if (tracing::active) [[unlikely]]
        tracing::fire(event, code, position, reference, value);
}

// The fetch event of the value at the position (tracing on), answering the value to
// evaluate: the cell at the position read again, since the tracer may allocate and move
// it; or, when the tracer shortened the code so that it no longer reaches the position,
// the value as it was fetched (what lies past the tail is no longer the code's, and the
// collector no longer keeps it).
cell traced_fetch(const cell* code, int64_t position);

// The native-depth guard: deep recursion raises the catchable stack overflow before the
// thread's stack runs out.
inline void check_native_depth() {
    if (platform::native_stack_low()) [[unlikely]] {
        mold_guard::reset();
        raise::throw_error(err::internal_stack_overflow);
    }
}

inline bool is_callable(type_id type) {
    return type == TYPE_NATIVE || type == TYPE_ACTION || type == TYPE_FUNCTION || type == TYPE_ROUTINE;
}

inline bool same_name(int32_t a, int32_t b) { return symbol::canonical_id(a) == symbol::canonical_id(b); }

// The value of a word when it has one that can be read now; null otherwise (unbound,
// unresolved, a function's word outside a call). Never raises; word::get_value gives the
// error of each null case. Read straight from the context record (runtime/binding/context.h),
// since every word and every operator lookahead comes here.
[[gnu::always_inline]] inline const cell* peek_value(const cell* word) {
    const node_ref context = word->w1;
    if (!context) return nullptr;
    // The index unsigned: a negative one (an unresolved word) lies beyond every range below.
    const uint64_t index = word->w3;
    const cell* record = memory::buffer_of(context)->head_cell();
    if (record->header & context::FLAG_ON_STACK) {
        // record->w2 is the first value's slot index + 1, and 0 while no call runs, which
        // wraps to beyond the stack too. In addresses, so that no pointer leaves the stack.
        const uint64_t slot_index = uint64_t(uint32_t(record->w2 - 1)) + index;
        const uintptr_t slot = reinterpret_cast<uintptr_t>(stack::state.args_begin) + slot_index * sizeof(cell);
        return slot < reinterpret_cast<uintptr_t>(stack::state.args_end) ? reinterpret_cast<const cell*>(slot)
                                                                         : nullptr;
    }
    memory::series_buffer* values = memory::buffer_of(record->w2);
    return index < static_cast<uint64_t>(cell_count(values)) ? values->head_cell() + index : nullptr;
}

// What a value met in the code is to an expression, by its type id: a value that stands
// for itself (plain), a word!, a paren!, a set-word!, or anything else (paths, get-words,
// lit-words, issues, functions written in place: the full path's).
enum class code_kind : uint8_t { plain, word, paren, set_word, full };
inline constexpr auto code_kinds = [] {
    std::array<code_kind, 256> kinds{};
    kinds.fill(code_kind::plain);
    for (type_id t : {TYPE_SET_PATH, TYPE_GET_WORD, TYPE_LIT_WORD, TYPE_PATH, TYPE_LIT_PATH, TYPE_GET_PATH, TYPE_ISSUE,
                      TYPE_NATIVE, TYPE_ACTION, TYPE_FUNCTION, TYPE_ROUTINE, TYPE_OP})
        kinds[t] = code_kind::full;
    kinds[TYPE_WORD] = code_kind::word;
    kinds[TYPE_PAREN] = code_kind::paren;
    kinds[TYPE_SET_WORD] = code_kind::set_word;
    return kinds;
}();
[[gnu::always_inline]] inline code_kind code_kind_of(const cell* c) { return code_kinds[c->header & HEADER_TYPE_MASK]; }

// What a word's value is to an expression, by its type id: plain (the word evaluates to
// it), callable (a call), or anything else (unset!, an op!: the full path's errors).
enum class value_kind : uint8_t { plain, callable, full };
inline constexpr auto value_kinds = [] {
    std::array<value_kind, 256> kinds{};
    kinds.fill(value_kind::plain);
    for (type_id t : {TYPE_NATIVE, TYPE_ACTION, TYPE_FUNCTION, TYPE_ROUTINE}) kinds[t] = value_kind::callable;
    kinds[TYPE_UNSET] = value_kind::full;
    kinds[TYPE_OP] = value_kind::full;
    return kinds;
}();
[[gnu::always_inline]] inline value_kind value_kind_of(const cell* c) { return value_kinds[c->header & HEADER_TYPE_MASK]; }

// What one operand step of a chain found.
enum class operand_step : uint8_t { taken, paren, path, refused };

// A plain operand's value into *value: the value an operand (an operator's right operand
// or any other expression) evaluates to when that takes no evaluation step that could
// fail, allocate, call or be traced, which is a value that stands for itself, or a word!
// whose value is such a value (not unset!, not an op!, not callable). A paren! or a path!
// is reported for the caller to take; anything else needs the full evaluation.
[[gnu::always_inline]] inline operand_step take_operand(const cell* operand, cell* value) {
    switch (code_kind_of(operand)) {
        case code_kind::plain:
            *value = *operand;
            return operand_step::taken;
        case code_kind::word: {
            const cell* v = peek_value(operand);
            if (!v || value_kind_of(v) != value_kind::plain) return operand_step::refused;
            *value = *v;
            return operand_step::taken;
        }
        case code_kind::paren:
            return operand_step::paren;
        default:
            return operand->is(TYPE_PATH) ? operand_step::path : operand_step::refused;
    }
}

// The fast paths leave out frames and argument cells that the full path would push and
// drop again unseen, but not near a stack's end: there the full path may overflow where
// they would not, so they give way to it, and a stack overflow strikes where it always
// did. The margins exceed what the frames around a plain chain and the chain itself (its
// parens nested as deep as a chain takes them, each with its operator's frame) would push.
constexpr int SKIPPED_FRAMES_MARGIN = 32;
constexpr int SKIPPED_CELLS_MARGIN = 64;
[[gnu::always_inline]] inline bool room_to_skip_frames() {
    const stack::record& s = stack::state;
    return s.frames_end - s.frames_top > SKIPPED_FRAMES_MARGIN && s.args_end - s.args_top > SKIPPED_CELLS_MARGIN;
}

cell op_source(const cell* op);
// A refinement! and a word! of the word's symbol, for error arguments.
cell as_refinement(const cell* word);
cell as_word(const cell* word);
[[noreturn]] void raise_with(err id, const cell* value);

// --- Argument descriptors ----------------------------------------------------------------------

// The layout of runtime/datatypes/function.h: cell 0 the positional count, cell 1 the
// section size, then two cells per section entry.
inline int32_t descriptor_count(const cell* descriptors, int i) { return integer::read_cell(at(descriptors, i)); }
inline const cell* entry_word(const cell* descriptors, int32_t entry) { return at(descriptors, 2 + 2 * entry); }
inline const cell* entry_detail(const cell* descriptors, int32_t entry) { return at(descriptors, 3 + 2 * entry); }
void build_descriptors(cell* callee, cell* destination);
// The descriptor block cell of a callable whose descriptors an earlier call built, or null
// (the first call builds them).
[[gnu::always_inline]] inline const cell* built_descriptors(const cell* callee) {
    memory::series_buffer* extras = memory::buffer_of(callee->w3);
    if (cell_count(extras) <= function::EXTRAS_DESCRIPTORS) return nullptr;
    const cell* descriptors = extras->head_cell() + function::EXTRAS_DESCRIPTORS;
    return descriptors->is(TYPE_BLOCK) ? descriptors : nullptr;
}

// Reads (building and caching it on first use) the descriptor block of the callable into
// the destination. The callable lies in a held cell. Inline: every call reads it.
inline void load_descriptors(cell* callee, cell* destination) {
    if (const cell* descriptors = built_descriptors(callee)) [[likely]] {
        *destination = *descriptors;
        return;
    }
    build_descriptors(callee, destination);
}

// --- Argument sources ------------------------------------------------------------------------

// Where a call takes its arguments from: the code after the called value, or apply's
// block (evaluated like code, or with every value taken as it is).
struct argument_source {
    const cell* code;  // a rooted block cell (null with stack values)
    int64_t position;
    bool literal_values = false;  // apply/all: every value taken as it is
    // Values that C++ callers hand over in argument-stack cells, taken as they are.
    const cell* stack_values = nullptr;
    int64_t stack_count = 0;

    int64_t end() const { return stack_values ? stack_count : length_of(code); }
    const cell* value_at(int64_t i) const { return stack_values ? stack_values + i : at(code, i); }
};

// --- Across the modules ------------------------------------------------------------------------

int64_t eval_expression_at(const cell* code, int64_t position, bool no_infix, bool push, bool keep_functions);
int64_t eval_path_at(const cell* path, const cell* code, int64_t position, bool set, bool get, bool push,
                     path_resume* resume, bool case_sensitive = false);
// The walk of a path made without the walk's scaffolding, for the fast tier with tracing
// off, when its head is a word and each step selects a field of an object! by a word!, or
// picks in a block! by an integer! (or a get-word! holding one). direct_path_value reads
// the path's value into *value: a function of an object (method) comes with the context
// and the word the walk would call it with. set_path_directly stores the value at args_base by the last
// container's own path step, leaving the stacks as the walk leaves them. Both answer walk
// (false), having changed nothing, for any other path, which the walk takes.
enum class direct_read { walk, value, method };
direct_read direct_path_value(const cell* path, cell* value, node_ref* object_context, cell* method_word);
bool set_path_directly(const cell* path);
void invoke(cell* function, node_ref context, const cell* word, uint32_t kind);
void invoke_held(cell* function, node_ref context, const cell* word, uint32_t kind);
int64_t run_operators(const cell* code, int64_t position, cell* start, bool push, const cell* op_value);

enum class infix_mode { none, left_in_place, both_in_frame };
int64_t call_callable(const cell* called, argument_source& source, bool push, const cell* path,
                      int64_t path_position, const cell* word, infix_mode infix, node_ref object_context,
                      uint32_t apply_mode, uint32_t callback_kind = 0);
int64_t call_from_code(const cell* called, argument_source& source, const cell* word);

// The direct calls: each answers the position after the call's arguments (an exit may be
// pending), or -1, having changed nothing, for the general call. Tracing is off. The
// call's word lies in a cell that outlives the call.
int64_t call_function_directly(const cell* callee, const cell* code, int64_t position, const cell* word);
int64_t call_control_directly(const cell* callee, const cell* code, int64_t position, const cell* word);
int64_t call_coded_directly(const cell* callee, const cell* code, int64_t position, const cell* word);
int64_t call_path_directly(const cell* code, int64_t position);
// An operator made from a native or an action, both operands in hand (direct-calls.cpp):
// true when it was called, false when the general call serves it.
bool call_op_directly(cell* start, const cell* op_word, const cell* op_value, const cell& right, const cell* code,
                      int64_t next);

// --- Argument tests ----------------------------------------------------------------------------

[[noreturn]] void argument_refused(const cell* call_word, const cell* value, const cell* descriptors, int32_t entry);
[[noreturn]] void no_arg(const cell* call_word, const cell* descriptors, int32_t entry);

// Whether an argument's accepted types (a typeset!, or another cell for no test) refuse
// a value of the type.
[[gnu::always_inline]] inline bool refuses(const cell* typeset_cell, type_id type) {
    return typeset_cell->is(TYPE_TYPESET) && !typeset::has(typeset_cell, type);
}

// The types an argument accepts, worked out once from its typeset (or every type for a
// cell that is no typeset) as a bit per type id, so that a planned call tests one bit
// instead of the typeset's byte layout.
struct accepted_types {
    uint64_t bits[4] = {};
    static accepted_types of(const cell* typeset_cell) {
        accepted_types accepted;
        for (uint32_t t = 0; t <= HEADER_TYPE_MASK; ++t)
            if (!internal::refuses(typeset_cell, static_cast<type_id>(t))) accepted.bits[t >> 6] |= uint64_t(1) << (t & 63);
        return accepted;
    }
    [[gnu::always_inline]] bool refuses(type_id type) const {
        const uint32_t t = type;
        return !((bits[t >> 6] >> (t & 63)) & 1);
    }
};
static_assert(HEADER_TYPE_MASK == 0xFF, "a bit per value of a cell's type byte");

// Every argument of every call passes here: the test inline, the error out of line.
inline void check_argument(const cell* call_word, const cell* value, const cell* descriptors, int32_t entry) {
    if (refuses(entry_detail(descriptors, entry), value->type())) [[unlikely]]
        argument_refused(call_word, value, descriptors, entry);
}

// The most refinements an action's or a native's spec has, with room to spare.
constexpr int MAX_NATIVE_REFINEMENTS = 24;
// The refinement positions of a call that names none of them.
constexpr auto all_absent = [] {
    std::array<int32_t, MAX_NATIVE_REFINEMENTS> positions{};
    positions.fill(-1);
    return positions;
}();

// Where a refinement named in a path lives: its descriptor entry, its ordinal among the
// refinements, the frame offset of its flag (functions) and of its first argument.
struct refinement_place {
    int32_t entry = -1;
    int32_t ordinal = -1;
    int32_t flag_offset = -1;
    int32_t first_argument = -1;
    int32_t argument_count = 0;
};

// The refinement of the symbol among a descriptor block's section entries (nothing here
// allocates). native_layout: a native's or an action's frame, whose refinements take no
// cell of their own.
refinement_place find_refinement_in(const cell* descriptors, int32_t positional, int32_t section,
                                    bool native_layout, int32_t symbol);

// --- Expressions -------------------------------------------------------------------------------

// The op! value when the cell is a word whose value is an op! (an infix operator); null
// otherwise.
[[gnu::always_inline]] inline const cell* operator_value(const cell* c) {
    if (!c->is(TYPE_WORD)) return nullptr;
    const cell* op_value = peek_value(c);
    return op_value && op_value->is(TYPE_OP) ? op_value : nullptr;
}

// Whether the value at the position is a word whose value is an op!, as the infix
// lookahead finds it.
[[gnu::always_inline]] inline bool operator_follows(const cell* code, int64_t position, int64_t tail) {
    return position < tail && operator_value(at(code, position)) != nullptr;
}

// The blocks and parens (by node and index) whose plain-chain attempt failed lately: the
// next evaluation of one goes straight to the full path. A stale entry (the block was
// changed, a word got another value, the node now holds another block) only sends an
// evaluation the long way, which is always exact.
constexpr int NOT_PLAIN_SLOTS = 1024;
struct not_plain_entry {
    node_ref node_plus_one;
    uint32_t index;
};
extern not_plain_entry not_plain[NOT_PLAIN_SLOTS];

// A place of a series (its node and a key: an index, or a marked position) whose last
// attempt as a plain chain failed. A stale or overwritten entry only costs an attempt.
class not_plain_place {
public:
    not_plain_place(node_ref node, uint32_t key)
        : entry_(not_plain[((node * 0x9E3779B1u) ^ (key * 0x85EBCA6Bu)) >> (32 - 10)]), node_(node), key_(key) {}
    bool known() const { return entry_.node_plus_one == node_ + 1 && entry_.index == key_; }
    void remember() { entry_ = {node_ + 1, key_}; }

private:
    not_plain_entry& entry_;
    node_ref node_;
    uint32_t key_;
};
static_assert(NOT_PLAIN_SLOTS == 1 << 10);

// Whether a paren!'s last attempt as one plain chain failed: a chain with that paren among
// its operands is then no plain chain either (a paren nested deeper is held to no less).
[[gnu::always_inline]] inline bool paren_known_not_plain(const cell* paren) {
    return not_plain_place(paren->w2, paren->w1).known();
}

// The plain chain from the position, its first operand (at the position) in *value already
// (interpreter.cpp); answers the position after it, or -1 when the expression there is not
// a plain chain.
int64_t plain_chain_after_operand(const cell* code, int64_t position, int64_t tail, cell* value, int nesting);
// The same chain from its first operand, which is a paren!.
int64_t plain_chain_with_parens(const cell* code, int64_t position, int64_t tail, cell* value, int nesting);
// plain_chain_with_room (below) out of line.
int64_t plain_chain_from(const cell* code, int64_t position, int64_t tail, cell* value, int nesting);

// The value of a path! met as an operand of a chain into *value, when the path is read
// directly (direct_path_value) to a plain value: such a read allocates, calls and fires
// nothing either. *value is left as it was otherwise.
bool plain_path_value(const cell* path, cell* value);

// The value of a paren! met as the operand of a chain (not nested in another paren) into
// *value, when it holds exactly one plain chain. A paren whose last attempt failed (one
// that calls, most often) is refused at once, and with it the chain: its operand gives way
// to the full path without the chain's attempt on the paren.
bool plain_paren_value(const cell* paren, cell* value);

// plain_chain_after_operand, its first operand read from the code's cells. A chain is most
// often that operand alone or `a OP b` over two integer!s (a condition like n < 2, an
// argument like n - 1): both are done here, without the chain's out-of-line call. A paren
// as the right operand, a second operator or other operand types go the out-of-line way,
// the first operand in *value as it was.
[[gnu::always_inline]] inline int64_t plain_chain_after(const cell* code, const cell* cells, int64_t position,
                                                        int64_t tail, cell* value, int nesting) {
    const int64_t op_at = position + 1;
    if (op_at >= tail) return op_at;
    const cell* op_value = operator_value(cells + op_at);
    if (!op_value) return op_at;
    // An operator without its right operand is the full path's error.
    if (op_at + 1 >= tail) return -1;
    const int fast = op::inline_code(op_value);
    if (fast < 0) return -1;
    cell right;
    switch (take_operand(cells + op_at + 1, &right)) {
        case operand_step::refused: return -1;
        case operand_step::paren:
        case operand_step::path: return plain_chain_after_operand(code, position, tail, value, nesting);
        case operand_step::taken: break;
    }
    // Only the integer core is copied into every caller, so that their code stays small
    // enough for the compiler to inline their own helpers.
    const int64_t next = op_at + 2;
    if ((next < tail && operator_value(cells + next)) || !value->is(TYPE_INTEGER) || !right.is(TYPE_INTEGER))
        [[unlikely]]
        return plain_chain_after_operand(code, position, tail, value, nesting);
    return fast_paths::integer_inline(fast, integer::read_cell(value), integer::read_cell(&right), value) ? next : -1;
}

// The value of the plain chain from the position into *value; answers the position after
// it, or -1 when the expression there is not a plain chain. The chain ends where no
// operator follows, as the infix lookahead does. For a caller that tests
// room_to_skip_frames itself before it leaves out a frame on the strength of the chain.
// Inline for the hot callers (a condition, a body's statement); the others take
// plain_chain_from, its out-of-line copy.
// cells: the code's cells, for a caller that read them with nothing since that could
// allocate or evaluate (a chain reads the same cells).
[[gnu::always_inline]] inline int64_t plain_chain_with_room(const cell* code, const cell* cells, int64_t position,
                                                            int64_t tail, cell* value, int nesting) {
    switch (take_operand(cells + position, value)) {
        case operand_step::refused: return -1;
        case operand_step::paren:
        case operand_step::path: return plain_chain_with_parens(code, position, tail, value, nesting);
        case operand_step::taken: break;
    }
    return plain_chain_after(code, cells, position, tail, value, nesting);
}
[[gnu::always_inline]] inline int64_t plain_chain_with_room(const cell* code, int64_t position, int64_t tail,
                                                            cell* value, int nesting) {
    return plain_chain_with_room(code, buffer(code)->head_cell(), position, tail, value, nesting);
}

// plain_chain_with_room for an argument. An argument is most often one operand with no
// operator after it, or a call (its first word's value refuses it at once), or `a OP b`.
// A paren first is taken as its own operand, not by starting the chain over in the version
// that takes parens.
[[gnu::always_inline]] inline int64_t plain_argument(const cell* code, const cell* cells, int64_t position,
                                                     int64_t tail, cell* value) {
    switch (take_operand(cells + position, value)) {
        case operand_step::refused: return -1;
        case operand_step::paren:
            if (!plain_paren_value(cells + position, value)) return -1;
            break;
        case operand_step::path:
            if (!plain_path_value(cells + position, value)) return -1;
            break;
        case operand_step::taken: break;
    }
    return plain_chain_after(code, cells, position, tail, value, 0);
}
[[gnu::always_inline]] inline int64_t plain_argument(const cell* code, int64_t position, int64_t tail, cell* value) {
    return plain_argument(code, buffer(code)->head_cell(), position, tail, value);
}

// plain_chain_with_room, with -1 near a stack's end. The room is tested once a chain is
// found: finding it changes nothing.
[[gnu::always_inline]] inline int64_t plain_chain(const cell* code, int64_t position, int64_t tail, cell* value,
                                                  int nesting) {
    const int64_t next = plain_chain_from(code, position, tail, value, nesting);
    return next >= 0 && !room_to_skip_frames() ? -1 : next;
}

// The op! value when the value at the position is a word whose value is an op! (an
// infix operator follows the expression just evaluated); null otherwise.
[[gnu::always_inline]] inline const cell* operator_at(const cell* code, int64_t position) {
    memory::series_buffer* b = buffer(code);
    if (position >= cell_count(b)) return nullptr;
    return operator_value(b->head_cell() + position);
}

// The expression event of a value that just became the frame's result; answers the
// position. Out of line and answering it, so that a caller ending in it needs no frame.
int64_t traced_result(const cell* code, int64_t position);

// In result mode the expression's value at start becomes the frame's result. Answers the
// position after the expression.
[[gnu::always_inline]] inline int64_t expression_result(const cell* code, int64_t position, cell* start, bool push) {
    if (!push) {
        cell* base = stack::state.args_base;
        *base = *start;
        stack::state.args_top = base + 1;
        if (tracing::active) [[unlikely]]
            return traced_result(code, position);
    }
    return position;
}

// After an expression's value lies at start: the infix lookahead (unless no_infix), then
// in result mode the value becomes the frame's result. Answers the position after it.
[[gnu::always_inline]] inline int64_t finish_expression(const cell* code, int64_t position, cell* start, bool no_infix,
                                                        bool push) {
    if (!no_infix) {
        const cell* op_value = operator_at(code, position);
        if (op_value) return run_operators(code, position, start, push, op_value);
    }
    return expression_result(code, position, start, push);
}

// Evaluates the block's expressions from the position in the block frame on top, each
// value replacing the last in its result slot (unset! for an empty block), with the
// current-code cell following along. Answers true when an exit became pending.
[[gnu::always_inline]] inline bool run_expressions(const cell* code, int64_t position) {
    if (position >= length_of(code)) {
        cell::init_unset(stack::state.args_base);
        stack::state.args_top = stack::state.args_base + 1;
        return false;
    }
    current = *code;
    for (;;) {
        current.w1 = static_cast<uint32_t>(position);
        position = eval_expression_at(code, position, false, false, false);
        if (stack::exit_pending()) return true;
        if (position >= length_of(code)) return false;
        stack::clear_frame_args();
    }
}

// eval_block with the fast tier on and tracing off, for a block not known to be no plain
// chain: its value when it is one, else its run in its frame.
uint32_t eval_block_plain(const cell* block, bool pass_result);

// The block's expressions in the block frame just pushed for it, between its enter and
// exit events. Answers true, the frames left as the exit left them, when an exit became
// pending; else the block's value lies at the frame's base, the frame still on top. The
// block's cell must stay where it is, unchanged, while the block runs.
[[gnu::always_inline]] inline bool run_in_block_frame(const cell* code) {
    const int64_t position = index_of(code);
    trace(tracing::EVENT_ENTER, code, position, nullptr, nullptr);
    if (run_expressions(code, position)) return true;
    // Tracing switched on by the block itself sees its exit.
    trace(tracing::EVENT_EXIT, code, length_of(code), nullptr, stack::state.args_base);
    return false;
}

// --- Natives and actions -----------------------------------------------------------------------

// The natives whose argument descriptors are known to test at least what the native's own
// type tests do (natives::typesets_within), by table index: the descriptor block cell that
// was verified (kept alive and current by calls.cpp, so that its node cannot be reused for another
// block) and the answer. A call from the interpreter, which has tested every argument
// against those descriptors, then skips the native's second test.
extern cell verified_descriptors[natives::TABLE_SIZE + 1];
extern bool descriptors_cover[natives::TABLE_SIZE + 1];

// The first call of a native with these descriptors: the answer is worked out and kept.
bool verify_native_tests(int index, const cell* descriptors);

// Whether a native's own argument tests can be skipped after the interpreter tested the
// arguments against the call's descriptors.
[[gnu::always_inline]] inline bool native_tests_covered(int index, const cell* descriptors) {
    if (index < 1 || index > natives::TABLE_SIZE) [[unlikely]]
        return false;
    const cell& verified = verified_descriptors[index];
    if (!verified.is(TYPE_BLOCK) || verified.w2 != descriptors->w2) [[unlikely]]
        return verify_native_tests(index, descriptors);
    return descriptors_cover[index];
}

// An action! made with a spec of another shape than its routine's (make takes any spec):
// its routine is given the cells and refinements it reads, those the call lacks as none!
// cells and absent refinements.
void dispatch_reshaped_action(actions::entry_routine routine, int index, const int32_t* positions,
                              int32_t refinement_count);

// The work of a control native done here instead of through the natives table (see
// control-calls.cpp): false, having done nothing, when the native's routine must run.
bool run_direct(int index);

// A native's or an action's routine on the arguments of the frame at args_base, the
// callee and its descriptor block lying in cells that outlive the call. A pending exit is
// left. checked: every argument was tested against the descriptors (a call gathered by
// the interpreter, not by apply/all or a C++ caller). A C++ container that a native or
// action could not grow (the process is at its address-space limit) is internal/no-memory
// raised by that native, catchable like any other error.
[[gnu::always_inline]] inline void dispatch_coded(const cell* callee, const int32_t* positions,
                                                  int32_t refinement_count, const cell* descriptors, bool checked) {
    if (callee->is(TYPE_NATIVE)) {
        const int index = native::table_index(callee);
        const bool check = !checked || !native_tests_covered(index, descriptors);
        if (!check && fast_tier && run_direct(index)) return;
        uint32_t code;
        try {
            code = natives::call(index, positions, refinement_count, check);
        } catch (const std::bad_alloc&) {
            raise::throw_error(err::internal_no_memory);
        }
        if (code && !stack::pending_code) stack::pending_code = code;
        return;
    }
    const int index = native::table_index(callee);
    actions::entry_routine routine = actions::entry(index);
    if (!routine) raise::throw_error(err::internal_not_done);
    if (refinement_count < actions::refinement_count(index) ||
        stack::state.args_top - stack::state.args_base < actions::frame_cells(index)) [[unlikely]] {
        dispatch_reshaped_action(routine, index, positions, refinement_count);
        return;
    }
    try {
        routine(positions);
    } catch (const std::bad_alloc&) {
        raise::throw_error(err::internal_no_memory);
    }
}

// --- Control natives ---------------------------------------------------------------------------

// What the direct call does once the frame is made: a branch of if, unless or either
// evaluated here, return's exit taken here, or the native's own routine.
enum class control_work : uint8_t { none, if_branch, unless_branch, either_branch, leave, routine };

// How call_control_directly takes each argument of a control native from the code: a
// plain chain (a normal argument whose evaluation cannot be seen), a block written in
// place and not followed by an operator (a normal argument whose evaluation is a copy),
// or a value written in place for a literal argument (taken as it is: not a paren!,
// get-word! or get-path!, which a literal argument evaluates).
enum class control_argument : uint8_t { chain, block, literal };
struct control_shape {
    control_work work = control_work::none;  // none: not a control native
    uint8_t count = 0;                       // positional arguments
    bool has_refinement = false;             // one refinement without arguments (case's /all)
    control_argument arguments[3] = {};
};

// The shape of each control native's call, by table index.
inline constexpr std::array<control_shape, natives::TABLE_SIZE + 1> control_shapes = [] {
    using a = control_argument;
    using w = control_work;
    std::array<control_shape, natives::TABLE_SIZE + 1> s{};
    s[natives::NATIVE_IF] = {w::if_branch, 2, false, {a::chain, a::block}};
    s[natives::NATIVE_UNLESS] = {w::unless_branch, 2, false, {a::chain, a::block}};
    s[natives::NATIVE_EITHER] = {w::either_branch, 3, false, {a::chain, a::block, a::block}};
    s[natives::NATIVE_RETURN] = {w::leave, 1, false, {a::chain}};
    for (int i : {natives::NATIVE_ANY, natives::NATIVE_ALL, natives::NATIVE_UNTIL, natives::NATIVE_FOREVER})
        s[i] = {w::routine, 1, false, {a::block}};
    s[natives::NATIVE_CASE] = {w::routine, 1, true, {a::block}};
    s[natives::NATIVE_WHILE] = {w::routine, 2, false, {a::block, a::block}};
    s[natives::NATIVE_LOOP] = {w::routine, 2, false, {a::chain, a::block}};
    for (int i : {natives::NATIVE_REPEAT, natives::NATIVE_FOREACH})
        s[i] = {w::routine, 3, false, {a::literal, a::chain, a::block}};
    return s;
}();

struct control_plan;

// The frame of a direct call of a native or an action, made as the general call makes it:
// the callee reserved in the caller's frame (the cell that receives the result), then an
// interpreter call frame named by the call's word.
struct control_frame {
    cell* reserved;
    cell* base;
    const stack::frame* own;
};

template <bool IN_ROOM = false>
[[gnu::always_inline]] inline control_frame push_control_frame(const cell* callee, const cell* call_word) {
    control_frame f;
    if constexpr (IN_ROOM) {
        f.reserved = stack::push_copy_in_room(callee);
        stack::push_interp_call_frame_in_room(call_word);
    } else {
        f.reserved = stack::push_copy(callee);
        stack::push_interp_call_frame(call_word);
    }
    f.base = stack::state.args_base;
    f.own = stack::top_frame() - 1;
    return f;
}

// The end of a direct call that returned normally: its result moves down to the cell
// that held the native, as the general call leaves it.
[[gnu::always_inline]] inline void close_control_frame(const control_frame& f, const cell* code, int64_t next,
                                                        const cell* call_word) {
    stack::assert_balanced(f.own, f.base);
    stack::pop_frame();
    trace(tracing::EVENT_RETURN, code, next, call_word, f.base);
    *f.reserved = *f.base;
    stack::state.args_top = f.reserved + 1;
}

// A branch call that a body's prefix met whose chosen branch evaluates: its arguments,
// gathered and tested, for the call that the body's frame then makes.
struct pending_branch {
    control_work work = control_work::none;  // none: no call pending
    const control_plan* plan = nullptr;
    int64_t position = 0;  // of the call's word
    int8_t chosen = 0;     // the argument evaluated (see control-calls.cpp)
    cell callee;
    cell word;
    cell values[3];
};

// A function body's leading expressions that need no frame (control-calls.cpp).
int64_t run_body_prefix(const cell* code, cell* value, pending_branch& pending);
// The branch call that run_body_prefix left pending, made in the body's frame, on top:
// answers the position after it (an exit may be pending).
int64_t call_pending_branch(const cell* code, int64_t position, const pending_branch& pending);

}  // namespace zor::eval::internal
