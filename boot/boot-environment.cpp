// Installation of the boot environment's Zor sources (see boot-environment.h). Every
// value lives in an argument-stack slot while it is built: the collector is on.
#include "boot/boot-environment.h"

#include <string>

#include "boot/core-words.h"
#include "boot/routine-table.h"
#include "runtime/binding/context.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/routine.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/invoke.h"
#include "runtime/eval/lexer/lexer.h"
#include "runtime/eval/stack.h"
#include "runtime/value/code-registry.h"

#include "boot/boot-sources.inc"

namespace zor::boot {

namespace {

constexpr const char* HELPER_WORD = "boot-routine";
// The helper's own spec: the arguments arrive evaluated, so a lit-word names a word! and
// a lit-path a path!.
constexpr std::string_view HELPER_SPEC = "name [word! path!] spec [block!] body [block!]";

// The registry name of the helper's first argument: a word's spelling, or a path's word
// elements joined by "/". Anything else raises script/invalid-arg naming it.
std::string registry_name(const cell* name) {
    if (name->is(TYPE_WORD)) return std::string(symbol::name_of(static_cast<int32_t>(name->w2)));
    if (!name->is(TYPE_PATH)) raise::throw_error(err::script_invalid_arg, name);
    std::string joined;
    const int64_t length = block::rest_length(name);
    const int64_t head = series::index_of(name);
    if (length <= 0) raise::throw_error(err::script_invalid_arg, name);
    for (int64_t i = 0; i < length; ++i) {
        const cell* element = block::get_cell(name, head + i);
        if (!element->is(TYPE_WORD)) raise::throw_error(err::script_invalid_arg, name);
        if (i > 0) joined.push_back('/');
        joined.append(symbol::name_of(static_cast<int32_t>(element->w2)));
    }
    return joined;
}

// `boot-routine`: arguments name, spec, body (cell-calling). Answers the new routine!.
cell* make_boot_routine(cell* arguments) {
    cell* name = arguments;
    cell* spec = arguments + 1;
    cell* body = arguments + 2;
    if (!spec->is(TYPE_BLOCK)) raise::throw_error(err::script_invalid_arg, spec);
    if (!body->is(TYPE_BLOCK)) raise::throw_error(err::script_invalid_arg, body);
    const std::string key = registry_name(name);
    const boot_routine* entry = find_routine(key);
    if (!entry) raise::throw_error(err::internal_not_done, name);
    const int32_t code = code_registry::index_of(entry->name);
    return routine::push_new(spec, body, code, entry->cell_calling ? 0 : entry->return_type, entry->cell_calling);
}

// True when the block's first values are the word `Zor` (this exact spelling) and a block.
bool starts_with_header(const cell* code) {
    if (block::rest_length(code) < 2) return false;
    const int64_t head = series::index_of(code);
    const cell* first = block::get_cell(code, head);
    return first->is(TYPE_WORD) && symbol::name_of(static_cast<int32_t>(first->w2)) == "Zor" &&
           block::get_cell(code, head + 1)->is(TYPE_BLOCK);
}

std::span<const boot_image_part> boot_image;

// Skips the `Zor [...]` header of a loaded source and runs the rest.
void run_boot_code(cell* code) {
    if (starts_with_header(code)) code->w1 += 2;
    eval::run_block(code, false);
}

// A source of the boot image: its stream holds the one block the lexer made of the text.
void install_boot_image_part(const boot_image_part& part) {
    stack::stack_guard guard;
    cell* code = stack::push_slot();
    load_image_block(code, part.stream);
    run_boot_code(code);
}

}  // namespace

void use_boot_image(std::span<const boot_image_part> image, std::span<const boot_image_part> specs) {
    boot_image = image;
    if (specs.size() != 2 || specs[0].name != "action-specs" || specs[1].name != "native-specs") invalid_boot_image();
    use_spec_image(specs[0].stream, specs[1].stream);
}

void install_boot_helper() {
    static const boot_routine helper[] = {
        {HELPER_WORD, reinterpret_cast<code_registry::code>(&make_boot_routine), true, -1},
    };
    register_routines(helper);
    stack::stack_guard guard;
    cell* spec = stack::push_slot();
    load_static_text(spec, HELPER_SPEC);
    cell* made = routine::push_new(spec, nullptr, code_registry::index_of(HELPER_WORD), 0, true);
    bind_global(HELPER_WORD, made);
}

void remove_boot_helper() {
    const cell nothing{TYPE_UNSET, 0, 0, 0};
    bind_global(HELPER_WORD, &nothing);
}

void install_boot_source(std::string_view text) {
    stack::stack_guard guard;
    cell* code = stack::push_slot();
    load_static_text(code, text);
    run_boot_code(code);
}

int boot_source_count() { return static_cast<int>(std::size(BOOT_SOURCES)); }

std::string_view boot_source_name(int index) { return BOOT_SOURCES[index].name; }

std::string_view boot_source_text(int index) { return BOOT_SOURCES[index].text; }

void install_boot_environment() {
    install_boot_helper();
    if (boot_image.empty()) {
        for (const embedded_boot_source& source : BOOT_SOURCES) install_boot_source(source.text);
    } else {
        // The image is made from the same list as the text: a part for each source, in order.
        if (boot_image.size() != std::size(BOOT_SOURCES)) invalid_boot_image();
        for (size_t i = 0; i < boot_image.size(); ++i) {
            if (boot_image[i].name != BOOT_SOURCES[i].name) invalid_boot_image();
            install_boot_image_part(boot_image[i]);
        }
    }
    remove_boot_helper();
}

}  // namespace zor::boot
