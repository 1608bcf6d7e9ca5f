// url!: building from parts, the percent-encoded mold, path access, and the reads and
// writes of urls: file: urls name files, http urls go to the HTTP service, and every other
// scheme is served by a port made from the url's parts through the scheme registry (see
// url.h).
#include "runtime/datatypes/url.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <string_view>
#include <strings.h>

#include "runtime/binding/symbol.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/callable.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/file-io.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/http-io.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/text/unicode.h"
#include "runtime/value/type-registry.h"

namespace zor::url {

namespace {

using class_table = std::array<bool, 128>;

constexpr class_table make_class(std::string_view punctuation) {
    class_table kept{};
    for (char c = '0'; c <= '9'; ++c) kept[size_t(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c) kept[size_t(c)] = true;
    for (char c = 'a'; c <= 'z'; ++c) kept[size_t(c)] = true;
    for (char c : punctuation) kept[size_t(c)] = true;
    return kept;
}

constexpr class_table UNRESERVED_CLASS = make_class("-._~");
constexpr class_table URL_CLASS = make_class("!#$&'()*+,-./:=?@_~");

bool is_block_spec(type_id t) { return t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH; }

// Forms a copy of the cell (it may lie in a block's buffer, which forming can move) onto
// the output.
void form_onto(const cell* value, cell* output) {
    stack::slot_mark mark;
    cell* held = stack::push_copy(value);
    actions::dispatch_form(held, output, nullptr, INT32_MAX);
}

cell* element_at(const cell* list, int64_t n) { return memory::buffer_of(list->w2)->head_cell() + n; }

// scheme://host[:port][/segment/segment#fragment] from the block's cells from its index.
// A block of one cell is a scheme alone: "scheme://".
cell* build_from_block(cell* spec, type_id type) {
    cell* held = stack::push_copy(spec);
    int64_t length = memory::buffer_of(held->w2)->length();
    int64_t index = std::clamp<int64_t>(series::index_of(held), 0, length);
    if (index >= length) {
        cell* target = datatype::make_in(stack::push_slot(), type);
        raise::throw_error(err::script_bad_to_arg, target, held);
    }
    cell* result = string::make_empty(stack::push_slot(), 32);
    form_onto(element_at(held, index), result);
    string::append_c_string(result, "://");
    int64_t k = index + 1;
    if (k < length) form_onto(element_at(held, k++), result);
    if (k < length && element_at(held, k)->is(TYPE_INTEGER)) {
        string::append_codepoint(result, ':');
        form_onto(element_at(held, k++), result);
    }
    if (k < length) {
        string::append_codepoint(result, '/');
        for (; k < length; ++k) {
            form_onto(element_at(held, k), result);
            if (k + 1 < length) string::append_codepoint(result, element_at(held, k + 1)->is(TYPE_ISSUE) ? '#' : '/');
        }
    }
    cell::set_type(result, type);
    return result;
}

// The string! handler of an action, for the conversions url! hands on.
template <action A> action_handler<A> string_handler() {
    return reinterpret_cast<action_handler<A>>(type_registry::handler_of(TYPE_STRING, A));
}

[[noreturn]] cell* not_done() { raise::throw_error(err::internal_not_done); }

// The parts object that the language's `url-parser/parse-url` makes of the url, pushed;
// none when the url does not parse. The parser is called as that path would call it, so
// it runs with its object's fields in view.
cell* push_parsed(const cell* url) {
    cell* saved_top = stack::state.args_top;
    cell* held = stack::push_copy(url);
    cell* parser = stack::push_copy(word::get_value(word::make_global_from_name("url-parser")));
    cell* word = stack::push_slot();
    *word = integer::named_word("parse-url");
    cell* function = parser->is(TYPE_OBJECT) ? object::field_value(parser, word) : nullptr;
    if (!function || !function->is(TYPE_FUNCTION)) not_done();
    function = stack::push_copy(function);
    const cell* arguments[] = {held, &logic::false_value};  // no /throw-error
    const cell result = function::call_from_runtime(function, parser->w1, word, arguments, -1, 0);
    stack::state.args_top = saved_top;
    return stack::push_copy(&result);
}

// A port of the url's scheme, made from its parsed parts (the scheme registry finds the
// actor); a url that does not parse is an invalid argument.
cell* push_port_of(cell* url) {
    cell* held = stack::push_copy(url);
    cell* parts = push_parsed(held);
    if (!parts->is(TYPE_OBJECT)) raise::throw_error(err::script_invalid_arg, held);
    cell* prototype = stack::push_copy(&none::value);
    auto make_port = reinterpret_cast<action_handler<ACTION_MAKE>>(type_registry::handler_of(TYPE_PORT, ACTION_MAKE));
    return make_port(prototype, parts, TYPE_PORT);
}

cell* open(cell* url, bool create_new, bool read, bool write, bool seek, cell* allow) {
    cell* held_allow = allow ? stack::push_copy(allow) : nullptr;
    cell* port = push_port_of(url);
    return actions::dispatch_open(port, create_new, read, write, seek, held_allow);
}

cell* read_port(cell* url, cell* part, cell* seek, bool binary, bool lines, bool info, cell* as) {
    cell* held[3] = {part ? stack::push_copy(part) : nullptr, seek ? stack::push_copy(seek) : nullptr,
                     as ? stack::push_copy(as) : nullptr};
    cell* port = push_port_of(url);
    return actions::dispatch_read(port, held[0], held[1], binary, lines, info, held[2]);
}

cell* write_port(cell* url, cell* data, bool binary, bool lines, bool info, bool append, cell* part, cell* seek,
                 cell* allow, cell* as) {
    cell* held_data = stack::push_copy(data);
    cell* held[4] = {part ? stack::push_copy(part) : nullptr, seek ? stack::push_copy(seek) : nullptr,
                     allow ? stack::push_copy(allow) : nullptr, as ? stack::push_copy(as) : nullptr};
    cell* port = push_port_of(url);
    return actions::dispatch_write(port, held_data, binary, lines, info, append, held[0], held[1], held[2], held[3]);
}

// A file: url as the file! it names, pushed on the stack: "file:" and then "//" or
// "//localhost" dropped (file:///tmp/a is /tmp/a, file:a is the relative a); null for any
// other scheme.
cell* push_file_of(cell* url) {
    std::string text = string::to_utf8(url);
    if (text.size() < 5 || strncasecmp(text.c_str(), "file:", 5) != 0) return nullptr;
    std::string path = text.substr(5);
    if (path.rfind("//localhost/", 0) == 0) path = path.substr(11);
    else if (path.rfind("//", 0) == 0) path = path.substr(2);
    cell* file = string::load_system_text(path.data(), int64_t(path.size()));
    cell::set_type(file, TYPE_FILE);
    return file;
}

// Whether the url's text from its index starts with "http": such urls go to the HTTP
// service, whatever follows. A scheme is the same in any case (HTTP://h is http://h), as
// file: is above; only ASCII letters fold, so no other character passes for one of them.
bool is_http(const cell* url) {
    if (string::rest_length(url) < 4) return false;
    const int64_t start = series::clamped_index(url);
    for (int64_t i = 0; i < 4; ++i) {
        uint32_t c = string::char_at(url, start + i);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != uint32_t("http"[i])) return false;
    }
    return true;
}

[[noreturn]] void no_connect(cell* url) { raise::throw_error(err::access_no_connect, url); }

// The method, headers and data of a write: a block holds the method word, a block of
// headers and the data (an empty block is a GET of nothing); any other data is POSTed.
struct http_write {
    int32_t method;
    cell* headers = nullptr;
    cell* data = nullptr;
};

bool is_sendable(const cell* data) { return data->is(TYPE_NONE) || data->is(TYPE_STRING) || data->is(TYPE_BINARY); }

http_write write_parts(cell* data) {
    if (!data->is(TYPE_BLOCK)) {
        if (!is_sendable(data)) raise::throw_error(err::script_invalid_arg, data);
        return {symbol::make("post"), nullptr, data};
    }
    const int64_t first = series::clamped_index(data);
    const int64_t length = block::rest_length(data);
    if (length == 0) return {symbol::make("get"), nullptr, nullptr};
    cell* method = stack::push_copy(block::get_cell(data, first));
    cell* headers = length > 1 ? stack::push_copy(block::get_cell(data, first + 1)) : nullptr;
    if (!method->is(TYPE_WORD) || !headers || !headers->is(TYPE_BLOCK)) {
        raise::throw_error(err::script_invalid_arg, data);
    }
    cell* sent = length > 2 ? stack::push_copy(block::get_cell(data, first + 2)) : nullptr;
    if (sent && !is_sendable(sent)) raise::throw_error(err::script_invalid_arg, sent);
    return {static_cast<int32_t>(method->w2), headers, sent};
}

// file: urls read and write files; http urls go to the HTTP service; other schemes belong
// to the network services.
cell* read(cell* source, cell* part, cell* seek, bool binary, bool lines, bool info, cell* as) {
    if (is_http(source)) {
        if (part || seek || as) not_done();
        cell* response = http::request(source, symbol::make("get"), nullptr, nullptr, binary, lines, info);
        if (!response) no_connect(source);
        return response;
    }
    cell* file = push_file_of(source);
    // A file: url reads as its file does, /info passed over; any other scheme is served by
    // the actor its registration gave.
    if (!file) return read_port(source, part, seek, binary, lines, info, as);
    if (as) not_done();
    return file_io::read_path(file, part, seek, binary, lines);
}

cell* write(cell* destination, cell* data, bool binary, bool lines, bool info, bool append, cell* part, cell* seek,
            cell* allow, cell* as) {
    if (is_http(destination)) {
        if (part || seek || allow || as) not_done();
        http_write sent = write_parts(data);
        cell* response = http::request(destination, sent.method, sent.headers, sent.data, binary, lines, info);
        if (!response) no_connect(destination);
        return response;
    }
    cell* file = push_file_of(destination);
    if (!file) return write_port(destination, data, binary, lines, info, append, part, seek, allow, as);
    if (allow || as) not_done();
    file_io::write_path(file, data, part, seek, binary, append, lines);
    return &unset::value;
}

}  // namespace

bool keeps_byte(uint8_t byte, int mode) {
    if (byte >= 0x80) return false;
    return mode == MODE_UNRESERVED ? UNRESERVED_CLASS[byte] : URL_CLASS[byte];
}

void encode_codepoint(std::string& text, uint32_t codepoint, int mode) {
    uint8_t bytes[4];
    int n = unicode::encode_utf8_char(codepoint, bytes);
    for (int i = 0; i < n; ++i) {
        // Parentheses are url characters, but the lexer ends a url literal at them.
        bool kept = mode == MODE_MOLD ? keeps_byte(bytes[i], MODE_URL) && bytes[i] != '(' && bytes[i] != ')'
                                      : keeps_byte(bytes[i], mode);
        if (kept) {
            text.push_back(static_cast<char>(bytes[i]));
        } else {
            text.push_back('%');
            text.append(string::byte_to_hex(bytes[i]));
        }
    }
}

cell* make(cell* value, cell* spec, type_id type) {
    if (type == TYPE_URL && is_block_spec(spec->type())) return build_from_block(spec, type);
    return string_handler<ACTION_MAKE>()(value, spec, type);
}

cell* to(cell* value, cell* spec, type_id type) {
    if (type == TYPE_URL && is_block_spec(spec->type())) return build_from_block(spec, type);
    return string_handler<ACTION_TO>()(value, spec, type);
}

int mold(cell* value, cell* output, bool only, bool all, bool flat, cell* part, int budget, int indent) {
    (void)only, (void)all, (void)flat, (void)indent;
    // The encoded text is gathered first: reading the value allocates nothing, and the
    // output then grows once.
    memory::series_buffer* b = memory::buffer_of(value->w2);
    uint32_t unit = b->unit();
    int64_t length = b->length();
    int64_t index = std::clamp<int64_t>(series::index_of(value), 0, length);
    int64_t limit = part ? std::max(budget, 0) : INT64_MAX;
    std::string encoded;
    for (int64_t i = index; i < length && int64_t(encoded.size()) < limit; ++i) {
        encode_codepoint(encoded, string::read_unit(b->head + i * unit, unit), MODE_MOLD);
    }
    int64_t written = std::min<int64_t>(int64_t(encoded.size()), limit);
    string::append_bytes(output, encoded.data(), written);
    return callable::spend(budget, written);
}

cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* grandparent, cell* previous,
                int position, int pass_through, bool get_only, bool tail, bool in_place) {
    (void)grandparent, (void)previous, (void)position, (void)pass_through, (void)get_only, (void)tail, (void)in_place;
    if (value) {
        cell* where = stack::push_copy(path ? path : &none::value);
        raise::throw_error(err::script_bad_path_set, where, stack::push_copy(element));
    }
    cell* base = stack::push_copy(parent);
    cell* segment = stack::push_copy(element);
    if (segment->is(TYPE_GET_WORD)) *segment = *word::get_value(segment);
    int64_t rest = std::max<int64_t>(string::rest_length(base), 0);
    uint32_t unit = memory::buffer_of(base->w2)->unit();
    cell* result = string::make_in_cell(stack::push_slot(), rest + 16, unit);
    actions::dispatch_form(segment, result, nullptr, INT32_MAX);
    bool base_slash = rest > 0 && string::char_at(base, string::length_from_head(base) - 1) == '/';
    bool segment_slash = string::rest_length(result) > 0 && string::char_at(result, 0) == '/';
    if (!base_slash && !segment_slash) string::insert_codepoint(memory::buffer_of(result->w2), 0, '/');
    int64_t count = base_slash && segment_slash ? rest - 1 : rest;
    if (count > 0) string::concatenate(result, base, count, 0, true, string::CONCATENATE_INSERT);
    cell::set_type(result, parent->type());
    return result;
}

void init_type() {
    type_registry::action_list list(TYPE_STRING);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_TO>(&to);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_EVAL_PATH>(&eval_path);
    list.set<ACTION_OPEN>(&open);
    list.set<ACTION_READ>(&read);
    list.set<ACTION_WRITE>(&write);
    list.unsupported(ACTION_RANDOM);
    list.unsupported(ACTION_REFLECT);
    list.unsupported(ACTION_SORT);
    list.unsupported(ACTION_TRIM);
    type_registry::register_type(TYPE_URL, TYPE_STRING, "url!", list);
}

}  // namespace zor::url
