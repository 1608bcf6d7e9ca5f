// The core global words: what the runtime itself provides, bound in the global context
// before the first boot source runs (boot/boot-environment.h):
//
//   - every datatype word to its datatype! (all registered types except the internal
//     symbol!, context! and triple!, and except datatype!, which the first boot source
//     binds);
//   - every action that has a word to an action! made from its spec block in
//     runtime/data/action-specs.zor, and every native to a native! made from its spec
//     block in runtime/data/natives-specs.zor (both read with the lexer, or decoded from
//     the program's boot image, which holds the blocks the lexer makes of them).
//
// The base values, the named typesets, the operators and everything else of the boot environment are Zor
// source in boot/*.zor.
//
// It runs once at start-up, after the runtime start-up and before the collector is
// switched on (start-up word collection still on); it is written to be safe with the
// collector running as well (every value it builds sits in an argument-stack slot).
#pragma once

#include <string_view>

#include "runtime/value/cell.h"

namespace zor::boot {

// Binds the global word of the name to a copy of the value.
void bind_global(const char* name, const cell* value);
// Loads static text (which never moves) into the slot as a block.
void load_static_text(cell* into, std::string_view text);

void install_core_words();

// Makes install_core_words decode the actions' and the natives' spec data from the
// program's boot image (boot/boot-environment.h: ZORBIN streams of the blocks the lexer
// makes of the embedded texts) instead of lexing the text. The streams are static data.
void use_spec_image(std::string_view action_specs, std::string_view native_specs);

// Decodes a part of the boot image, a ZORBIN stream of one block (static data), into the
// slot as that block: its words bound in the global context as the lexer binds them. A
// damaged stream ends the process with the boot image's error (invalid_boot_image).
void load_image_block(cell* into, std::string_view stream);
// The end of a program whose boot image is damaged: its one line and status 1.
[[noreturn]] void invalid_boot_image();

// The actions' spec data as embedded in the program (name index [spec] per action).
std::string_view action_specs_source();

}  // namespace zor::boot
