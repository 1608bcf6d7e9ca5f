// The plain-word test runs the token loop's machine over the text the way scan_tokens
// does for the first token of a scan, and accepts only when nothing but the word token's
// own states are met until the end of the text closes it as a word.
#include "runtime/eval/lexer/word-scanner.h"

#include "runtime/eval/lexer/lexer-machine.h"

namespace zor::lexer {

bool is_plain_word(const uint8_t* text, size_t length) {
    if (length == 0) return false;
    // The word loader reads these off the token's ends as the marks of the other word types.
    if (text[0] == '\'' || text[0] == ':' || text[length - 1] == ':') return false;
    uint32_t machine = START_NORMAL;
    for (size_t i = 0; i < length; ++i) {
        // Every Unicode blank is outside ASCII: an ASCII word runs to its token's end.
        if (text[i] >= 0x80) return false;
        machine = transition_table[machine][character_table[text[i]] & 0xFF];
        // A final state before the end: the token stops short of the text (a delimiter, a
        // blank, a NUL, a bad byte). A skipping state: blanks before the token.
        if (machine >= READING_STATE_COUNT || skip_table[machine]) return false;
    }
    return transition_table[machine][CLASS_END] == READING_STATE_COUNT + TOKEN_WORD;
}

}  // namespace zor::lexer
