// The upward-call hooks start empty; boot/runtime-init.cpp fills them.
#include "runtime/value/upcalls.h"

#include "runtime/errors/raise.h"

namespace zor::upcalls {

// Gives the hooks declared in upcalls.h their single storage. The null values are constant
// initialization, in place before any dynamic initializer runs, so a missing hook reliably tests
// as null.
void (*run_block)(const cell* block, bool pass_result) = nullptr;
void (*invoke_function)(cell* function, node_ref context, const cell* word, uint32_t flags) = nullptr;
cell* (*call_comparator)(cell* function, cell* first, cell* second) = nullptr;
// Returns a reference, which has no null answer, so absence shows only in the pointer itself.
const cell& (*current_code)() = nullptr;
void (*error_raised)(cell* error) = nullptr;
bool (*native_exists)(int32_t index) = nullptr;
void (*print_value)(const cell* value) = nullptr;
bool (*scan_text)(const char* utf8, int64_t length, cell* out) = nullptr;
void (*scan_string)(cell* string, cell* block) = nullptr;
void (*clear_before_print)() = nullptr;
void (*resume_after_print)() = nullptr;
cell* (*event_type_word)(const cell* event) = nullptr;
void (*set_event_type)(cell* event, const cell* word) = nullptr;
cell* (*event_field)(const cell* event, int accessor) = nullptr;
int (*pump_events_for_wait)() = nullptr;

// Defined out of line, so the installed() template in the header needs no errors/raise.h.
void raise_not_installed() { raise::throw_error(err::internal_not_done); }

}  // namespace zor::upcalls
