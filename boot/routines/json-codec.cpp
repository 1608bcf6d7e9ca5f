// The JSON reader's string unescaper, `unescape` of the JSON decoder object: it rewrites
// the escapes of a JSON string body in place, from the string's index to its tail.
//
// The characters are first copied out of the series (the buffer may move or widen while
// the decoded characters are written back), decoded into a plain array, and then the
// string is cut at its index and the decoded characters appended: appending widens the
// unit as a character needs it.
#include <cstdint>
#include <vector>

#include "boot/routine-table.h"
#include "boot/routines/routines.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/errors/raise.h"
#include "runtime/text/number-text.h"

namespace zor::boot {

namespace {

constexpr uint32_t HIGH_FIRST = 0xD800;
constexpr uint32_t HIGH_LAST = 0xDBFF;
constexpr uint32_t LOW_FIRST = 0xDC00;
constexpr uint32_t LOW_LAST = 0xDFFF;

// The four hexadecimal digits at text[at..at+3] as a number; a missing or bad digit
// raises script/invalid-data with the string.
uint32_t four_hex(const std::vector<uint32_t>& text, size_t at, const cell* str) {
    if (at + 4 > text.size()) raise::throw_error(err::script_invalid_data, str);
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) {
        int digit = number_text::hex_digit_value(text[at + k]);
        if (digit < 0) raise::throw_error(err::script_invalid_data, str);
        value = value * 16 + uint32_t(digit);
    }
    return value;
}

// The character a backslash and `escaped` stand for, or 0 when `escaped` names none.
uint32_t simple_escape(uint32_t escaped) {
    switch (escaped) {
        case '"': case '\\': case '/': return escaped;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        default: return 0;
    }
}

// unescape [str [string!] return: [string!]]
cell* json_unescape(cell* arguments) {
    cell* str = &arguments[0];
    if (!str->is(TYPE_STRING)) raise::throw_error(err::script_invalid_data, str);
    // Most strings hold no escape: they are answered as they are, without being rewritten.
    if (zor::string::find_char(str, '\\') < 0) {
        str->w1 = uint32_t(series::clamped_index(str));
        return str;
    }
    const std::vector<uint32_t> text = zor::string::code_points(str);
    const int64_t index = int64_t(str->w1);  // clamped by code_points

    std::vector<uint32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            // A backslash as the very last character has nothing to escape: it stays.
            out.push_back(c);
            ++i;
            continue;
        }
        uint32_t escaped = text[i + 1];
        if (escaped != 'u') {
            uint32_t plain = simple_escape(escaped);
            if (plain != 0) {
                out.push_back(plain);
            } else {
                // Not a JSON escape: both characters are kept rather than one dropped.
                out.push_back(c);
                out.push_back(escaped);
            }
            i += 2;
            continue;
        }
        uint32_t value = four_hex(text, i + 2, str);
        i += 6;
        if (value >= HIGH_FIRST && value <= HIGH_LAST) {
            if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
                raise::throw_error(err::script_invalid_data, str);
            }
            uint32_t low = four_hex(text, i + 2, str);
            if (low < LOW_FIRST || low > LOW_LAST) raise::throw_error(err::script_invalid_data, str);
            value = 0x10000 + (value - HIGH_FIRST) * 1024 + (low - LOW_FIRST);
            i += 6;
        }
        out.push_back(value);
    }

    zor::string::truncate(str, index);
    for (uint32_t c : out) zor::string::append_codepoint(str, c);
    str->w1 = uint64_t(index);
    return str;
}

const boot_routine JSON_CODEC_ROUTINES[] = {
    {"json/unescape", reinterpret_cast<code_registry::code>(&json_unescape), true, -1},
};

}  // namespace

void register_json_codec_routines() { register_routines(JSON_CODEC_ROUTINES); }

}  // namespace zor::boot
