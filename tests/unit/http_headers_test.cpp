// The response header map of raw header lines: one key a name, a block for a name sent
// more than once, names matched as the map matches words, values trimmed, folded
// values joined, and text that is not UTF-8 read as Latin-1.
#include <gtest/gtest.h>

#include <string>

#include "runtime/datatypes/http-io.h"
#include "runtime/eval/stack.h"
#include "tests/unit/block_notation.h"

namespace zor {
namespace {

struct header_case {
    const char* raw;
    const char* molded;  // the map molded flat
};

TEST(HttpHeaders, MapOfRawLines) {
    const header_case cases[] = {
        {"", "#[]"},
        {"Content-Type: text/plain\r\n", "#[Content-Type: \"text/plain\"]"},
        // repeated names gather their values in order of arrival, in the first spelling
        {"Set-Cookie: a=1\r\nX: y\r\nset-cookie: b=2\r\nSet-Cookie: c=3\r\n",
         "#[Set-Cookie: [\"a=1\" \"b=2\" \"c=3\"] X: \"y\"]"},
        // no blank after the colon, blanks around the value, an empty value
        {"A:1\r\nB:   two  \r\nC:\r\n", "#[A: \"1\" B: \"two\" C: \"\"]"},
        // lines without a name or a colon are no headers; a bare LF ends a line too
        {"junk\r\n: no name\r\nD: 4\nE: 5", "#[D: \"4\" E: \"5\"]"},
        // a colon in the value stays there
        {"Location: http://h:8/p\r\n", "#[Location: \"http://h:8/p\"]"},
        // UTF-8 in a value
        {"X-Name: \xC3\xA9t\xC3\xA9\r\n", "#[X-Name: \"\xC3\xA9t\xC3\xA9\"]"},
        // a value folded over lines that start with a blank is one value, joined by spaces
        {"X-F: one\r\n two\r\n\t  three  \r\nY: 2\r\n", "#[X-F: \"one two three\" Y: \"2\"]"},
        // a fold goes on with the latest value of a repeated name; an empty value takes it
        {"S: a\r\nS: b\r\n c\r\nE:\r\n e\r\n", "#[S: [\"a\" \"b c\"] E: \"e\"]"},
        // bytes that are not UTF-8 are Latin-1, the protocol's own, in a value or a name
        {"X-Latin: caf\xE9\r\nX-N\xE9: v\r\n", "#[X-Latin: \"caf\xC3\xA9\" X-N\xC3\xA9: \"v\"]"},
        // ... the whole value then, even where a part of it would pass for UTF-8
        {"X-Mixed: \xC3\xA9\xE9\r\n", "#[X-Mixed: \"\xC3\x83\xC2\xA9\xC3\xA9\"]"},
        // a folded line before any header, or after a line that is none, belongs to nothing
        {" lead: x\r\nA: 1\r\njunk\r\n more\r\n", "#[A: \"1\"]"},
    };
    for (const header_case& c : cases) {
        stack::slot_mark mark;
        cell* map = http::parse_headers(c.raw);
        EXPECT_EQ(testing::mold_text(map, false, true), c.molded) << c.raw;
    }
}

}  // namespace
}  // namespace zor
