// The HTTP service behind read and write of http urls: turns a method word, a url!, a
// block of headers and the data into one request of the platform's HTTP client
// (platform/http.h), and its response into a value.
//
// What goes out:
// - the method: get, head and post as GET, HEAD and POST, any other word as its name in
//   upper case;
// - the target: the url's text from its index, percent-encoded (a "%" already followed by
//   two hexadecimal digits stays an escape, and ";" stays as it is);
// - the headers: without a block, Content-Type application/x-www-form-urlencoded,
//   Accept-Charset UTF-8 and the program's User-Agent; with a block, exactly its
//   name/value pairs (a word names a header by its name, a string value goes as it is,
//   anything else formed); an empty block sends none of them;
// - the data: none, a string! (as UTF-8) or a binary! from its index; GET and HEAD send
//   no body whatever the data.
//
// What comes back: the body as a string! (UTF-8, line ends made LF), a binary! or a
// block of lines; with info, a block of the status integer!, a map! of the response
// headers and the body. The header map's keys are words of the header names as
// received; a header sent more than once has a block of its values in order of arrival.
// Header text that is not UTF-8 is read as Latin-1.
//
// Header names or values holding a line break or a NUL (which would end the header and
// smuggle others into the request), header names and methods holding a blank or a control
// character, and an odd headers block raise script/invalid-arg; a body larger than a
// series can hold raises internal/no-memory.
//
// Invariant for callers: cells passed in are rooted (argument-stack slots); results are
// pushed on the argument stack.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/value/cell.h"

namespace zor::http {

// Performs the request and pushes the response value; answers null when no response came
// (no connection, a malformed target): the callers raise access/no-connect. headers is a
// block! or null; data is null, none!, string! or binary!.
cell* request(cell* url, int32_t method_symbol, cell* headers, cell* data, bool binary, bool lines, bool info);

// The map! of raw response header lines ("Name: value" each ending in CR LF), pushed; a
// line that starts with a blank continues the value above it.
cell* parse_headers(std::string_view text);

}  // namespace zor::http
