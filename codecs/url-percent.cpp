// Percent-encoding and -decoding of text (see url-percent.h).
#include "codecs/url-percent.h"

#include <string>
#include <string_view>
#include <vector>

#include "runtime/datatypes/string.h"
#include "runtime/text/unicode.h"
#include "runtime/text/number-text.h"

namespace zor::url {

namespace {

// The byte of the escape at a position ("%" and two hexadecimal digits), or -1.
int escape_at(const std::vector<uint32_t>& text, size_t position) {
    // An escape takes three characters, so the last one needs position + 2 inside the text: in a
    // text of two characters, position 0 already fails here.
    if (position + 2 >= text.size() || text[position] != '%') return -1;
    int high = number_text::hex_digit_value(text[position + 1]);
    int low = number_text::hex_digit_value(text[position + 2]);
    return high < 0 || low < 0 ? -1 : high << 4 | low;
}

}  // namespace

void percent_encode(cell* string, int64_t length, cell* output, int mode) {
    // Goes in as the character limit and comes back as the number of UTF-8 bytes, which is why the
    // copy below uses it as a size.
    int64_t byte_count = length;
    const char* utf8 = unicode::string_to_utf8(string, &byte_count);
    // Copied out of the encoding cache before the output grows.
    std::string bytes(utf8, size_t(byte_count));
    std::string encoded;
    encoded.reserve(bytes.size());
    for (char c : bytes) {
        // char may be signed; the class test needs the byte as 0 to 255.
        auto byte = static_cast<uint8_t>(c);
        if (keeps_byte(byte, mode)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.append(string::byte_to_hex(byte));
        }
    }
    string::append_bytes(output, encoded.data(), int64_t(encoded.size()));
}

void percent_decode(cell* string, cell* output) {
    // Works on a copy of the characters, so appending to the output cannot disturb the input being
    // scanned.
    std::vector<uint32_t> text = string::code_points(string);
    size_t position = 0;
    while (position < text.size()) {
        int byte = escape_at(text, position);
        if (byte >= 0) {
            int length = unicode::utf8_lead_byte_length(static_cast<uint8_t>(byte));
            if (length <= 1) {
                string::append_codepoint(output, uint32_t(byte));
                position += 3;
                continue;
            }
            uint8_t sequence[4] = {static_cast<uint8_t>(byte)};
            bool complete = true;
            for (int k = 1; k < length && complete; ++k) {
                // The escape of byte k starts 3 * k characters on: for "%E2%82%AC" at 0, the other
                // two are at 3 and 6.
                int next = escape_at(text, position + 3 * size_t(k));
                complete = next >= 0;
                if (complete) sequence[k] = static_cast<uint8_t>(next);
            }
            if (complete) {
                int32_t codepoint = -1;
                const uint8_t* end = unicode::decode_utf8_char(sequence, sequence + length, codepoint);
                // The decoder must use up exactly the bytes that the lead byte announced,
                // otherwise the escapes are not taken as one character.
                if (codepoint >= 0 && end == sequence + length) {
                    string::append_codepoint(output, uint32_t(codepoint));
                    position += 3 * size_t(length);
                    continue;
                }
            }
        }
        // Only one character is copied, so later escapes still get their own try: in "%C3%41" the
        // pair is no valid sequence, "%C3" is copied as it stands and "%41" then gives "A".
        string::append_codepoint(output, text[position]);
        ++position;
    }
}

}  // namespace zor::url
