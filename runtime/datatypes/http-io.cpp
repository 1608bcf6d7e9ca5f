// The HTTP service: values into a request, the response into values (see http-io.h).
#include "runtime/datatypes/http-io.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/utf8-sequence.h"
#include "runtime/binding/symbol.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file-io.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/url.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/heap-limit.h"
#include "runtime/memory/memory.h"
#include "runtime/text/number-text.h"

namespace zor::http {

namespace {

// Sent when the caller gives no headers block.
const char* const DEFAULT_HEADERS[] = {
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Charset: UTF-8",
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)",
};

bool is_hex_digit(uint32_t c) { return number_text::hex_digit_value(c) >= 0; }

// The url's text from its index as a request target: every byte outside the url class
// percent-encoded, except a "%" that already starts an escape, the brackets of an IPv6
// host, and ";", which the url class lacks but which separates parameters in paths and
// queries (an escaped one is no separator to the server).
std::string request_target(cell* url) {
    std::vector<uint32_t> text = string::code_points(url);
    std::string target;
    target.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t c = text[i];
        const bool escape = c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2]);
        if (escape || c == '[' || c == ']' || c == ';') target.push_back(static_cast<char>(c));
        else url::encode_codepoint(target, c, url::MODE_URL);
    }
    return target;
}

std::string method_text(int32_t method_symbol) {
    std::string name(symbol::name_of(method_symbol));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// A header's name or value as text: a word by its name, a string as it is, anything else
// formed. The cell is copied first: forming can move the block it lies in.
std::string header_text(const cell* element, bool name) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(element);
    if (name && word::is_any_word_type(held->type()) && !held->is(TYPE_REFINEMENT) && !held->is(TYPE_ISSUE)) {
        return string::to_utf8(word::push_name_as_string(held));
    }
    if (held->is(TYPE_STRING)) return string::to_utf8(held);
    cell* text = string::make_empty(stack::push_slot(), 16);
    actions::dispatch_form(held, text, nullptr, INT32_MAX);
    return string::to_utf8(text);
}

// Whether the text holds a blank or a control character, which no name of the protocol
// (a method, a header name) may hold.
bool has_blank_or_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F;
    });
}

// A header line may not end early: a CR, LF or NUL inside would end it there and let the
// rest pass for further headers. A name holds no colon and is not empty, and holds no
// blank: "Transfer-Encoding :" is one header to one server and none to another.
bool sound_header(const std::string& text, bool name) {
    if (name && (text.empty() || text.find(':') != std::string::npos || has_blank_or_control(text))) return false;
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::vector<std::string> header_lines(cell* headers) {
    std::vector<std::string> lines;
    const int64_t first = series::clamped_index(headers);
    const int64_t length = block::rest_length(headers);
    if (length % 2 != 0) raise::throw_error(err::script_invalid_arg, headers);
    for (int64_t i = first; i < first + length; i += 2) {
        std::string name = header_text(block::get_cell(headers, i), true);
        if (!sound_header(name, true)) {
            raise::throw_error(err::script_invalid_arg, stack::push_copy(block::get_cell(headers, i)));
        }
        std::string value = header_text(block::get_cell(headers, i + 1), false);
        if (!sound_header(value, false)) {
            raise::throw_error(err::script_invalid_arg, stack::push_copy(block::get_cell(headers, i + 1)));
        }
        lines.push_back(name + ": " + value);
    }
    return lines;
}

cell* push_body(const std::vector<uint8_t>& bytes, bool binary, bool lines) {
    const auto length = static_cast<int64_t>(bytes.size());
    if (binary) return binary::load(bytes.data(), length);
    if (lines) return file_io::push_lines(bytes.data(), length);
    return file_io::push_text(bytes.data(), length);
}

// A header's bytes as UTF-8 text. The protocol's header text is Latin-1 beyond ASCII,
// while many servers send UTF-8: bytes that are not UTF-8 are taken as Latin-1, one
// character each, so that a name or a value of a few such bytes does not fail the whole
// response.
std::string header_utf8(std::string_view bytes) {
    if (utf8::is_valid(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()))) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

cell* push_header_value(const std::string& value) {
    const std::string text = header_utf8(value);
    return file_io::push_text(reinterpret_cast<const uint8_t*>(text.data()), int64_t(text.size()));
}

// One header and its values in order of arrival.
struct header_entry {
    std::string name;
    std::vector<std::string> values;
};

}  // namespace

cell* parse_headers(std::string_view text) {
    // Grouped first, by the map's own rule for words: names that differ only in case are
    // one key, kept in the spelling that came first.
    std::vector<header_entry> entries;
    // The entry the last header line went to, for a folded value (none before the first).
    header_entry* last = nullptr;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        // A line that starts with a blank goes on with the value above it (an old server's
        // way to fold a long value), joined by one space.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            if (last && !line.empty()) {
                std::string& value = last->values.back();
                if (!value.empty()) value.push_back(' ');
                value.append(line);
            }
            continue;
        }
        last = nullptr;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        auto same = [&](const header_entry& e) {
            return e.name.size() == name.size() && strncasecmp(e.name.data(), name.data(), name.size()) == 0;
        };
        auto found = std::find_if(entries.begin(), entries.end(), same);
        if (found == entries.end()) {
            entries.push_back({std::string(name), {}});
            found = entries.end() - 1;
        }
        found->values.emplace_back(value);
        last = &*found;
    }

    stack::slot_mark mark;
    cell* pairs = block::push_empty(int64_t(entries.size()) * 2);
    for (const header_entry& entry : entries) {
        block::append_copy(pairs, word::push_global(symbol::make_from_utf8(header_utf8(entry.name))));
        cell* value = nullptr;
        if (entry.values.size() == 1) {
            value = push_header_value(entry.values.front());
        } else {
            value = block::push_empty(int64_t(entry.values.size()));
            for (const std::string& v : entry.values) {
                block::append_copy(value, push_header_value(v));
                stack::drop_slots(1);
            }
        }
        block::append_copy(pairs, value);
        stack::drop_slots(2);
    }
    cell* result = stack::push_slot();
    map::make_at(result, pairs, std::max<int64_t>(20, int64_t(entries.size()) * 2));
    cell made = *result;
    mark.release();
    return stack::push_copy(&made);
}

cell* request(cell* url, int32_t method_symbol, cell* headers, cell* data, bool binary, bool lines, bool info) {
    http_client::request r;
    r.method = method_text(method_symbol);
    // A blank or a line break in the method would end the request line early and let the
    // rest of the word pass for the target or for headers.
    if (has_blank_or_control(r.method)) {
        raise::throw_error(err::script_invalid_arg, word::push_global(method_symbol));
    }
    r.url = request_target(url);
    if (headers) {
        r.headers = header_lines(headers);
    } else {
        r.headers.assign(std::begin(DEFAULT_HEADERS), std::end(DEFAULT_HEADERS));
    }
    if (data && data->is(TYPE_STRING)) {
        const std::string text = string::to_utf8(data);
        r.body.emplace(text.begin(), text.end());
    } else if (data && data->is(TYPE_BINARY)) {
        r.body = binary::rest_bytes(data);
    }
    // Never more than a series can hold or the heap may take.
    r.body_limit = uint64_t(std::min<int64_t>(INT32_MAX, heap_limit::limit()));

    http_client::response answer = http_client::perform(r);
    if (answer.outcome == http_client::response::TOO_LARGE) raise::throw_error(err::internal_no_memory);
    if (answer.outcome != http_client::response::OK) return nullptr;

    if (!info) {
        cell* body = push_body(answer.body, binary, lines);
        return body;
    }
    cell* result = block::push_empty(3);
    cell status;
    block::append_copy(result, integer::make_in(&status, answer.status));
    block::append_copy(result, parse_headers(answer.header_text));
    stack::drop_slots(1);
    block::append_copy(result, push_body(answer.body, binary, lines));
    stack::drop_slots(1);
    return result;
}

}  // namespace zor::http
