// Whether a text is one plain word, decided by the lexer's own state machine without a
// scan: the conversions that make a word from text (`to word!` on a string) would
// otherwise set up a whole scan, with its error catching, for what is nearly always a
// bare name. Reads bytes only and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::lexer {

// True when the lexer, reading the text alone, makes of all of it one word! token that
// loads as a plain word! (no set-, get- or lit- decoration), so that the scan's value is
// the word whose name is the whole text. It decides only ASCII text and answers false
// for everything it does not decide: the caller runs the lexer then, which gives the
// value or the error that text has.
bool is_plain_word(const uint8_t* text, size_t length);

}  // namespace zor::lexer
