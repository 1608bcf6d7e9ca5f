// Calls of routines: their arguments tested against the spec's type blocks and turned
// into machine values, or handed over as cells, and the machine result turned back into
// the result cell.
#include "runtime/eval/invoke.h"

#include <bit>
#include <new>

#include "runtime/binding/word-table.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/routine.h"
#include "runtime/eval/interpreter-internal.h"
#include "runtime/value/code-registry.h"

namespace zor::eval::internal {

namespace {

// Pairs the nth word, lit-word or get-word of the spec with the nth cell from args_base, until
// count arguments are paired or a refinement or set-word ends the positional part. Only a block
// directly after the word restricts its argument, and only that block's first entry is tested. A
// name whose value is neither a typeset nor a datatype accepts every value.
void check_routine_arguments(const cell* routine, int32_t count) {
    memory::series_buffer* spec = memory::buffer_of(routine->w2);
    int32_t argument = 0;
    for (int64_t i = 0; i < spec->length() && argument < count; ++i) {
        const cell c = memory::buffer_of(routine->w2)->head_cell()[i];
        if (c.is(TYPE_REFINEMENT) || c.is(TYPE_SET_WORD)) break;
        if (!c.is(TYPE_WORD) && !c.is(TYPE_LIT_WORD) && !c.is(TYPE_GET_WORD)) continue;
        const cell* value = stack::state.args_base + argument;
        // Counted before the type block is looked for, so an untyped argument still uses up its
        // cell: in [a b [integer!]] a takes cell 0 untested and b is tested against cell 1.
        ++argument;
        if (i + 1 >= memory::buffer_of(routine->w2)->length()) break;
        const cell types = memory::buffer_of(routine->w2)->head_cell()[i + 1];
        if (!types.is(TYPE_BLOCK)) continue;
        // A block that is empty from its index on sets no restriction, and has no first cell to
        // read.
        if (index_of(&types) >= length_of(&types)) continue;
        const cell first = *at(&types, index_of(&types));
        if (!first.is(TYPE_WORD)) raise_with(err::script_invalid_type_spec, &first);
        const cell* named = peek_value(&first);
        if (!named) continue;
        bool accepted = named->is(TYPE_TYPESET) ? typeset::has(named, value->type())
                        : named->is(TYPE_DATATYPE) ? named->w1 == value->type()
                                                   : true;
        if (!accepted) {
            cell where = stack::current_function_word();
            cell type = datatype::value_of(value->type());
            cell argument_word = as_word(&c);
            raise::throw_error(err::script_expect_arg, &where, &type, &argument_word);
        }
    }
}

// The routine's 64-bit machine value of an argument cell.
uint64_t machine_value(cell* argument) {
    switch (argument->type()) {
        // Widened with its sign, so -1 arrives with all 64 bits set.
        case TYPE_INTEGER: return static_cast<uint64_t>(static_cast<int64_t>(integer::read_cell(argument)));
        case TYPE_LOGIC: return logic::get_value(argument) == 1 ? 1 : 0;
        case TYPE_FLOAT: return std::bit_cast<uint64_t>(float_::get(argument));
        // The address is that of the argument's own stack cell, so a routine can write through it.
        default: return reinterpret_cast<uint64_t>(argument);
    }
}

}  // namespace

}  // namespace zor::eval::internal

namespace zor::eval {

using namespace internal;

void call_routine(const cell* routine) {
    held_cells<1> held;
    held[0] = *routine;
    const cell* extras_code = function::extras_cell(&held[0], function::EXTRAS_CODE);
    const int32_t code_index = extras_code->is(TYPE_INTEGER) ? integer::read_cell(extras_code) : 0;
    code_registry::code code = code_registry::code_of(code_index);
    if (!code) raise::throw_error(err::internal_not_done);
    // Taken before the frame push below moves args_base up to args_top; base goes on naming the
    // first argument, which is also the result cell.
    cell* base = stack::state.args_base;
    if (held[0].header & routine::FLAG_CELL_CALLING) {
        stack::push_call_frame(words::body);
        // A C++ container that the routine could not grow (the process is at its
        // address-space limit) is internal/no-memory, catchable as from a native.
        cell* answer;
        try {
            answer = reinterpret_cast<routine_cell_code>(code)(base);
        } catch (const std::bad_alloc&) {
            raise::throw_error(err::internal_no_memory);
        }
        // Copied before the pop, since the answer may lie in a slot that the pop drops. A null
        // answer gives unset!.
        const cell result = answer ? *answer : unset_cell;
        stack::pop_frame_drop_values();
        *base = result;
        // The pop left args_top at base; one cell more keeps the result on the stack.
        stack::state.args_top = base + 1;
        return;
    }
    const cell* extras_type = function::extras_cell(&held[0], function::EXTRAS_EXTRA);
    const int32_t return_type = extras_type->is(TYPE_INTEGER) ? integer::read_cell(extras_type) : -1;
    held_cells<1> descriptors;
    load_descriptors(&held[0], &descriptors[0]);
    const int32_t count = descriptor_count(&descriptors[0], 0);
    // Tested before the conversion, which goes by each cell's actual type: a float passed for an
    // integer would reach the routine as the bits of a double.
    check_routine_arguments(&held[0], count);
    constexpr int32_t MAX_ARGUMENTS = routine::MAX_ARITY + 1;
    uint64_t values[MAX_ARGUMENTS] = {};
    // Keeps the loop inside the array; entries from n on stay 0.
    const int32_t n = count < MAX_ARGUMENTS ? count : MAX_ARGUMENTS;
    for (int32_t i = 0; i < n; ++i) values[i] = machine_value(base + i);
    uint64_t answer;
    try {
        answer = reinterpret_cast<routine_code>(code)(routine_arguments{values, n});
    } catch (const std::bad_alloc&) {
        raise::throw_error(err::internal_no_memory);
    }
    switch (return_type) {
        case TYPE_LOGIC: logic::make_in(base, static_cast<uint32_t>(answer) != 0); break;
        // Only the low 32 bits count, read as signed: 0xFFFFFFFF becomes -1.
        case TYPE_INTEGER: integer::make_in(base, static_cast<int32_t>(static_cast<uint32_t>(answer))); break;
        case TYPE_FLOAT: float_::init_cell(base, std::bit_cast<double>(answer)); break;
        default: break;  // the routine wrote its own result
    }
}

}  // namespace zor::eval
