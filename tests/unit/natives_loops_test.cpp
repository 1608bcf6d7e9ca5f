// The loop natives (while, until, loop, repeat, forever, foreach, forall, remove-each):
// their values after a normal end, a break and a break with a value, the counts, the
// series walks and their word assignments, the errors, how the exits of a body land
// through them, and the step operations that compiled loops call, on a hand-built
// iteration state.
//
// Code is read from the notation of tests/unit/code_notation.h; break, continue, return
// and throw are the interpreter tests' stand-ins (tbreak, treturn, tthrow, tcatch, ttry,
// topaque), which use the stack module's exits exactly as the later natives do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/char.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/hash.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/word.h"
#include "runtime/eval/natives/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/binding/symbol.h"
#include "tests/unit/code_notation.h"
#include "tests/unit/interpreter_fixture.h"

namespace zor {
namespace {

using testing::define_callable;
using testing::define_function;
using testing::exits_as_exceptions;
using testing::logged;
using testing::mold_of;
using testing::raised;
using testing::read_code;
using testing::set_global;

// Gives the same text that outcome returns for a raised error, so a table row can expect an error
// and a value in the same string column.
std::string error_text(err e) { return "error " + std::to_string(error_catalogue::code_of(e)); }

class NativesLoops : public testing::interpreter_fixture {
protected:
    void SetUp() override {
        interpreter_fixture::SetUp();
        // The loops with their own specs' argument kinds; natives::call tests the types
        // against the real spec data, so any-type! stands for series! here.
        define_callable("while", TYPE_NATIVE, natives::NATIVE_WHILE, "cond [block!] body [block!]");
        define_callable("until", TYPE_NATIVE, natives::NATIVE_UNTIL, "body [block!]");
        define_callable("loop", TYPE_NATIVE, natives::NATIVE_LOOP, "count [any-type!] body [block!]");
        // The quoted 'word parameter takes the word as it is written, without evaluating it, so
        // repeat and foreach can be given a word that has no value yet. Their any-type! argument
        // lets rows such as repeat 5 3 [1] get as far as the native's own type check.
        define_callable("repeat", TYPE_NATIVE, natives::NATIVE_REPEAT,
                        "'word [any-type!] value [any-type!] body [block!]");
        define_callable("forever", TYPE_NATIVE, natives::NATIVE_FOREVER, "body [block!]");
        define_callable("foreach", TYPE_NATIVE, natives::NATIVE_FOREACH,
                        "'word [any-type!] series [any-type!] body [block!]");
        define_callable("forall", TYPE_NATIVE, natives::NATIVE_FORALL, "'word [any-type!] body [block!]");
        define_callable("remove-each", TYPE_NATIVE, natives::NATIVE_REMOVE_EACH,
                        "'word [any-type!] data [any-type!] body [block!]");
        define_callable("index?", TYPE_ACTION, ACTION_INDEX_Q, "series");
        define_callable("next", TYPE_ACTION, ACTION_NEXT, "series");
        define_callable("head", TYPE_ACTION, ACTION_HEAD, "series");
        define_callable("even?", TYPE_ACTION, ACTION_EVEN_Q, "value");
        define_callable("make", TYPE_ACTION, ACTION_MAKE, "type spec");
        define_globals_of_other_types();
    }

    // Values the notation cannot write: a paren, a hash!, a char!, a block holding an
    // unset! item.
    void define_globals_of_other_types() {
        cell* code = read_code("(1 2) [10 20 30]");
        set_global("p", block::get_cell(code, 0));
        // The block is converted to a hash! in a stack cell of its own, because make_in_place
        // changes the cell it is handed and the one in the code block should stay a block.
        cell* h = stack::push_copy(block::get_cell(code, 1));
        hash::make_in_place(h);
        set_global("h", h);
        set_global("bee", char_::push('b'));
        // Builds a block of two items, the integer 1 and then an unset! value. The good item comes
        // first, so a two-word step meets the bad one only after a valid one.
        cell* with_unset = block::push_empty(4);
        block::append_copy(with_unset, integer::push(1));
        cell unset_cell{TYPE_UNSET, 0, 0, 0};
        block::append_copy(with_unset, &unset_cell);
        set_global("u", with_unset);
        reset_stack();
    }

    // Evaluates a row and checks that it left nothing behind: no exit pending, no frame.
    std::string outcome(const std::string& code) {
        reset_stack();
        // The code runs twice when it raises nothing: once here to look for an error, then again
        // below for its value. A row must therefore give the same result on a second run, which is
        // why rows set their own words first. With n: 0 in front, loop 3 [n: n + 1] gives 3 both
        // times; without it the second run would count on from 3.
        raised e = raise_of(code);
        // A negative code means that nothing was raised. The error path returns here, so the
        // checks for pending exits and leftover frames below apply to rows that end with a value.
        if (e.code >= 0) return "error " + std::to_string(e.code);
        reset_stack();
        std::string result = evaluate(code);
        EXPECT_EQ(stack::pending_code, 0u) << code;
        EXPECT_EQ(stack::frame_depth(), 0) << code;
        return result;
    }

    // One table entry. The expected text is either a value as evaluate writes it, with "unset" and
    // "none" for those two values, or the result of error_text. The why text appears in the
    // failure message and may be empty.
    struct row {
        const char* code;
        std::string expected;
        const char* why;
    };
    void check_rows(const std::vector<row>& rows) {
        for (const row& r : rows) EXPECT_EQ(outcome(r.code), r.expected) << r.code << " (" << r.why << ")";
    }

    // Runs the code and answers what it logged (tlog).
    std::vector<std::string> log_of(const std::string& code) {
        // The log is shared by all the code a test runs, so it is emptied before the run. Unlike
        // outcome, this evaluates the code once, so each tlog call that is reached leaves one
        // entry.
        logged.clear();
        reset_stack();
        evaluate(code);
        return logged;
    }
};

using strings = std::vector<std::string>;

// --- What each loop gives -----------------------------------------------------------------------

TEST_F(NativesLoops, WhileAndUntilTestTheirConditionsStrictly) {
    // A body of undefined-word acts as a probe: evaluating it would raise an error, so a row with
    // a plain value also shows that the body was not entered. In the row that counts m, the passes
    // with n at 1 and 2 reach m: m + 1, while those with n at 3 and 4 continue before it, which
    // leaves m at 2.
    check_rows({
        {"n: 0 while [n < 3] [n: n + 1] n", "3", ""},
        {"n: 0 while [n < 3] [n: n + 1]", "unset", "a while that ends by its condition gives unset"},
        {"while [false] [undefined-word]", "unset", "the body never runs"},
        {"while [none] [1]", "unset", ""},
        {"n: 0 m: 0 while [n < 4] [n: n + 1 if n > 2 [tbreak/continue] m: m + 1] m", "2",
         "continue goes back to the condition"},
        {"while [tlog 1] [2]", error_text(err::script_no_return), "an unset condition"},
        {"while [tbreak] [1]", error_text(err::throw_while_cond), "break in the condition"},
        {"while [tbreak/continue] [1]", error_text(err::throw_while_cond), "continue in the condition"},
        {"n: 0 until [n: n + 1 n = 3]", "true", "the true value ends until and is its value"},
        {"n: 0 until [n: n + 1 n = 3] n", "3", ""},
        {"until [5]", "5", ""},
        {"until [tlog 1]", error_text(err::script_no_return), "an unset body value"},
        // The passes ended by continue hold unset!, which the test would refuse.
        {"n: 0 until [n: n + 1 if n < 3 [tbreak/continue] n]", "3", "a continued pass is not tested"},
        {"n: 0 until [n: n + 1 if n = 2 [tbreak/return 'out] false]", "out", ""},
    });
}

TEST_F(NativesLoops, LoopAndRepeatCountAndTruncateTheirCounts) {
    // The counter is kept apart from the word, and the word is assigned from it at the start of
    // each pass. So in repeat i 3 [s: s + i i: 100] the body reads 1, 2 and 3, and s ends at 6
    // although i was overwritten each time.
    check_rows({
        {"n: 0 loop 3 [n: n + 1]", "3", "the last value of the body"},
        {"n: 0 loop 2.9 [n: n + 1]", "2", "a float count is truncated"},
        {"loop 0 [undefined-word]", "none", "no pass: none without evaluating"},
        {"loop -1 [undefined-word]", "none", ""},
        {"loop -2.9 [undefined-word]", "none", "truncated toward zero, then below 1"},
        {"loop 0.9 [undefined-word]", "none", ""},
        {"loop 5000000000.0 [1]", error_text(err::script_out_of_range), "no 32-bit count holds it"},
        {"loop \"3\" [1]", error_text(err::script_expect_arg), ""},
        {"n: 0 loop 3 [n: n + 1 tbreak/continue]", "unset", "a continued last pass leaves unset"},
        {"repeat i 3 [i]", "3", ""},
        {"repeat i 3 [i] i", "3", "the word keeps the last counter value"},
        {"repeat i 0 [undefined-word]", "none", ""},
        {"repeat i 2.5 [i]", "2", ""},
        {"repeat i -1.5 [undefined-word]", "none", ""},
        {"n: 0 repeat i 3 [n: n + 1 i: 10] n", "3", "changing the word changes not the count"},
        {"s: 0 repeat i 3 [s: s + i i: 100] s", "6", "nor the next counter value"},
        {"repeat i 4 [if i > 2 [tbreak] i] i", "3", "after a break the word keeps its value"},
        {"repeat 5 3 [1]", error_text(err::script_expect_arg), "the word must be a word"},
        {"n: 0 forever [n: n + 1 if n = 4 [tbreak/return n]]", "4", ""},
        {"n: 0 forever [n: n + 1 if n < 3 [tbreak/continue] tbreak/return n]", "3", ""},
    });
    // Logging shows the number of passes directly: 2.9 becomes 2, so the body runs twice.
    EXPECT_EQ(log_of("loop 2.9 [tlog 1]"), strings({"1", "1"}));
    EXPECT_EQ(log_of("repeat i 3 [tlog i]"), strings({"1", "2", "3"}));
}

TEST_F(NativesLoops, EveryLoopKeepsTheValueOfABreak) {
    // Each loop written around an exit (% stands for the body), after its set-up code;
    // while alone gives unset! after any break, a break/return too.
    struct loop_form {
        // Code placed before the loop and outside it; forall needs it, since its word must already
        // hold a series.
        const char* setup;
        const char* loop;
        // False for while alone. It selects the expected text for the break/return checks below.
        bool keeps_break_value;
    } loops[] = {
        {"", "while [true] [%]", false},     {"", "until [%]", true},       {"", "loop 3 [%]", true},
        {"", "repeat i 3 [%]", true},        {"", "forever [%]", true},     {"", "foreach x [1 2 3] [%]", true},
        {"s: [1 2 3]", "forall s [%]", true},
    };
    for (const loop_form& form : loops) {
        SCOPED_TRACE(form.loop);
        // Puts the set-up code, then before, then the loop with its % replaced by body. For loop 3
        // [%] and the body tbreak this gives loop 3 [tbreak]. The loop text is copied first
        // because replace changes the string it works on. Passing " 1 + " as before makes the loop
        // the right operand of an addition.
        auto around = [&form](const std::string& body, const char* before = " ") {
            std::string loop = form.loop;
            return std::string(form.setup) + before + loop.replace(loop.find('%'), 1, body);
        };
        auto kept = [&form](const char* value) { return std::string(form.keeps_break_value ? value : "unset"); };
        EXPECT_EQ(outcome(around("tbreak/return 5")), kept("5"));
        EXPECT_EQ(outcome(around("tbreak")), "unset");
        // With the value kept, 1 + 5 gives 6. For while the operand is unset!, which the addition
        // refuses with an argument error.
        if (form.keeps_break_value)
            EXPECT_EQ(outcome(around("tbreak/return 5", " 1 + ")), "6") << "the value takes the loop's place";
        else
            EXPECT_EQ(outcome(around("tbreak/return 5", " 1 + ")), error_text(err::script_expect_arg))
                << "nothing takes the loop's place";
        EXPECT_EQ(outcome("tcatch [" + around("tthrow 6") + "]"), "6") << "a throw passes the loop";
        // The function's body ends in 0, so a return that was swallowed by the loop would show up
        // as 0 instead of 7. The name is defined again for each loop form.
        define_function("leaver", "", around("treturn 7") + " 0");
        EXPECT_EQ(outcome("leaver"), "7") << "a return passes the loop";
        EXPECT_EQ(outcome(around("topaque [tbreak/return 8]")), kept("8")) << "a break that crossed C++ code";
        EXPECT_EQ(outcome("n: 0 " + around("n: n + 1 loop 5 [tbreak] tbreak/return n") + " n"), "1")
            << "a break leaves only the innermost loop";
    }
    // remove-each gives its series, whatever its body does.
    EXPECT_EQ(outcome("remove-each x [1 2 3] [tbreak/return 5]"), "[1 2 3]");
    EXPECT_EQ(outcome("remove-each x [1 2 3] [tbreak]"), "[1 2 3]");
    EXPECT_EQ(outcome("tcatch [remove-each x [1 2 3] [tthrow 6]]"), "6");
    define_function("leaver", "", "remove-each x [1 2 3] [treturn 7] 0");
    EXPECT_EQ(outcome("leaver"), "7");
    // Here the return comes from the condition block, where a break or a continue is an error. A
    // return is not treated that way and leaves the function with 3; going on past the loop would
    // give 0.
    define_function("leaver", "", "while [treturn 3] [1] 0");
    EXPECT_EQ(outcome("leaver"), "3") << "a return in while's condition passes on";
}

TEST_F(NativesLoops, DirectBreaksAndContinuesNeedNoCppException) {
    // The stand-in catch points count the exits that reach them as exceptions; a loop
    // inside one must take its own break before it gets that far.
    for (const char* code : {"tcatch [loop 3 [tbreak]] 1", "tcatch [foreach x [1 2] [tbreak/continue]] 1",
                             "tcatch [while [true] [tbreak/return 2]] 1"}) {
        // The counter is shared, so it is zeroed for each piece of code. The trailing 1 fixes the
        // outcome whatever value the loop gives. Since outcome evaluates the code twice, the zero
        // expected below covers both runs.
        exits_as_exceptions = 0;
        EXPECT_EQ(outcome(code), "1") << code;
        EXPECT_EQ(exits_as_exceptions, 0) << code;
    }
}

TEST_F(NativesLoops, ABreakInsideTryAllStopsAtTheBarrier) {
    reset_stack();
    // The barrier turns the break into an error value, which then counts as an ordinary body
    // value. The loop is not left by it, and the error of the last pass becomes the value of the
    // loop.
    cell* code = read_code("loop 2 [ttry/all [tbreak]]");
    // The address is taken before the evaluation, because the block's value is written at the
    // argument top as it stands now.
    cell* result = stack::state.args_top;
    ASSERT_EQ(eval::eval_block(code, false), 0u);
    ASSERT_TRUE(result->is(TYPE_ERROR));
    EXPECT_EQ(error::code_of(result), error_catalogue::code_of(err::throw_break));
}

// --- Series loops -------------------------------------------------------------------------------

TEST_F(NativesLoops, ForeachWalksEverySeriesKind) {
    // The body's value in the last pass is the loop's value: foreach [a b] [1 2 3 4] [a + b] makes
    // the steps 1 2 and 3 4 and gives 7. A continue in the last pass leaves unset! instead, while
    // one in an earlier pass has no effect on the result.
    check_rows({
        {"foreach x [1 2 3] [x]", "3", ""},
        {"foreach x [] [undefined-word]", "unset", "an empty series"},
        {"foreach x next next next [1 2 3] [undefined-word]", "unset", "a series at its tail"},
        {"foreach [a b] [1 2 3 4] [a + b]", "7", ""},
        {"b: [1 2 3] foreach x b [1] index? b", "1", "the argument's index is not moved"},
        {"foreach x \"ab\" [x]", "#\"b\"", ""},
        {"foreach x [1 2] [tbreak/return x * 5]", "5", ""},
        {"foreach x [1 2 3] [if x = 2 [tbreak/continue] x]", "3", ""},
        {"foreach x [1 2] [if x = 2 [tbreak/continue] x]", "unset", ""},
        {"foreach [a b:] [1 2] [b]", "2", "a set-word in the word block is assigned"},
        {"foreach [a :b] [1 2] [b]", "2", "so is a get-word"},
        {"foreach [] [1 2] [1]", error_text(err::script_invalid_arg), "an empty word block"},
        {"foreach [a 1] [1 2] [1]", error_text(err::script_invalid_arg), "a non-word entry"},
        {"foreach [a /b] [1 2] [1]", error_text(err::script_invalid_arg), ""},
        {"foreach x 5 [1]", error_text(err::script_expect_arg), ""},
        {"foreach 5 [1] [1]", error_text(err::script_expect_arg), ""},
        {"a: 0 foreach [a b] u [1]", error_text(err::script_need_value), "an unset item"},
    });
    // Three items for two words make two steps, 1 2 and then 3 with none: the words left over in a
    // short last step are set to none rather than keeping their earlier values.
    EXPECT_EQ(log_of("foreach [a b] [1 2 3] [tlog a tlog b]"), strings({"1", "2", "3", "none"}));
    EXPECT_EQ(log_of("foreach [a b] \"abc\" [tlog a tlog b]"), strings({"#\"a\"", "#\"b\"", "#\"c\"", "none"}));
    EXPECT_EQ(log_of("foreach x next [1 2 3] [tlog x]"), strings({"2", "3"}));
    EXPECT_EQ(log_of("foreach x p [tlog x]"), strings({"1", "2"})) << "a paren";
    EXPECT_EQ(log_of("foreach x h [tlog x]"), strings({"10", "20", "30"})) << "a hash!";
    EXPECT_EQ(log_of("foreach [a b] h [tlog b]"), strings({"20", "none"}));
    // The quote makes the argument evaluate to the path itself, instead of looking up p and
    // selecting from it.
    EXPECT_EQ(log_of("foreach x 'p/q/r [tlog x]"), strings({"p", "q", "r"})) << "a path";
    // The unset! item is refused before any word of that step is assigned.
    reset_stack();
    // u holds 1 and then an unset! item, so assigning item by item would leave a at 1. The value
    // of a is read by a separate evaluation because the error ends this one.
    raise_of("a: 0 b: 0 foreach [a b] u [1]");
    EXPECT_EQ(evaluate("a"), "0");
}

TEST_F(NativesLoops, ForeachOverAMapNeedsTwoWords) {
    cell* pairs = stack::push_copy(block::get_cell(read_code("[k 1 j 2]"), 0));
    cell* m = stack::push_slot();
    map::make_at(m, pairs, 4);
    set_global("m", m);
    // A step over a map yields a key and its value together, so a word count other than two is
    // refused. With [k v] the steps are k 1 and j 2, and the last v is 2.
    check_rows({
        {"foreach x m [1]", error_text(err::script_invalid_arg), "one word"},
        {"foreach [a b c] m [1]", error_text(err::script_invalid_arg), "three words"},
        {"foreach [k v] m [v]", "2", "key and value"},
    });
    set_global("m", &none::value);
}

TEST_F(NativesLoops, ForallStepsTheWordAndPutsItBack) {
    // The loop advances from wherever the body left the word. With [1 2 3 4] and a body of s: next
    // s, the body moves index 1 to 2, the loop steps to 3, the body moves on to 4, and the loop's
    // step then reaches the tail. After this normal end the word is back at index 1.
    check_rows({
        {"s: [1 2 3] forall s [s]", "[3]", "the body sees the word at each position"},
        {"s: [1 2 3] forall s [1] index? s", "1", "a normal end restores the original position"},
        {"s: next [1 2 3] forall s [1] index? s", "2", "... the position it had"},
        {"s: [1 2 3] forall s [if s = [2 3] [tbreak]] index? s", "2", "a break leaves the word where it was"},
        {"s: [1 2 3] forall s [if s = [2 3] [tbreak/return 9]]", "9", ""},
        {"s: [] forall s [undefined-word]", "unset", "an empty series: the body never runs"},
        {"s: [1 2 3 4] forall s [s: next s] index? s", "1", "the body may move the word"},
        {"s: [1 2] forall s [s: [9 9]]", error_text(err::script_bad_loop_series), "another series"},
        {"s: [1 2] forall s [s: 5]", error_text(err::script_bad_loop_series), "no series at all"},
        {"x: 5 forall x [1]", error_text(err::script_expect_arg), ""},
        {"forall never-set-anywhere [1]", error_text(err::script_no_value), ""},
    });
    EXPECT_EQ(log_of("s: \"abc\" forall s [tlog s]"), strings({"\"abc\"", "\"bc\"", "\"c\""}));
    EXPECT_EQ(log_of("s: [1 2 3 4] forall s [tlog s s: next s]"), strings({"[1 2 3 4]", "[3 4]"}));
    // A continued pass still advances the word. The first two passes skip the tlog, so the one
    // entry is the series as seen at its third position.
    EXPECT_EQ(log_of("s: [1 2 3] n: 0 forall s [n: n + 1 if n < 3 [tbreak/continue] tlog s]"), strings({"[3]"}));
    reset_stack();
    raised e = raise_of("s: [1 2] forall s [s: [9 9]]");
    EXPECT_EQ(e.arg1, "[9 9]") << "the error names the value found";
    // The expect-arg error carries three texts: the loop's name, the type that was found and the
    // parameter as the spec writes it, with its quote.
    e = raise_of("x: 5 forall x [1]");
    EXPECT_EQ(e.arg1, "forall");
    EXPECT_EQ(e.arg2, "integer!");
    EXPECT_EQ(e.arg3, "'word");
}

TEST_F(NativesLoops, RemoveEachRemovesInPlaceAndAnswersTheWholeSeries) {
    // After a removal the following items move up, so the next step starts at the same index;
    // after a kept step it starts further on. With [a b] over [1 2 3 4 5] the steps are 1 2, 3 4
    // and 5 none. The test a = 3 takes out the second step, which leaves [1 2 5].
    check_rows({
        {"b: [1 2 3 4] remove-each x b [x > 2]", "[1 2]", ""},
        {"b: [1 2 3 4] remove-each x b [even? x] b", "[1 3]", "the series itself changed"},
        {"remove-each x [1 2 3] [tlog x]", "[]", "an unset value removes"},
        {"remove-each x [1 2 3] [none]", "[1 2 3]", ""},
        {"remove-each x [1 2 3] [false]", "[1 2 3]", ""},
        {"remove-each x [1 2 3] [0]", "[]", "any other value removes"},
        {"remove-each [a b] [1 2 3 4 5] [a = 3]", "[1 2 5]", "a step of two words removes two items"},
        {"remove-each [a b] [1 2 3] [b = none]", "[1 2]", "the short last step removes what it has"},
        {"b: next [1 2 3 4] remove-each x b [x = 3]", "[2 4]", "the result keeps the argument's index"},
        {"b: next [1 2 3 4] remove-each x b [x = 3] head b", "[1 2 4]", ""},
        {"remove-each x [1 2 3 4] [if x = 3 [tbreak] true]", "[3 4]", "a break keeps what was removed"},
        {"remove-each x [1 2 3] [if x = 2 [tbreak/continue] true]", "[2]", "continue skips the removal"},
        {"remove-each c \"abcb\" [c = bee]", "\"ac\"", ""},
        {"remove-each x h [x = 20]", "make hash! [10 30]", ""},
        {"remove-each [] [1] [1]", error_text(err::script_invalid_arg), ""},
        {"remove-each x 5 [1]", error_text(err::script_expect_arg), ""},
    });
    // An error in a later pass leaves the removals already made, and nothing more.
    reset_stack();
    // The passes for 1 and 2 end in true and remove their items one at a time, so the block is
    // already [3 4] when the third pass raises the error.
    EXPECT_EQ(evaluate("b: [1 2 3 4] ttry [remove-each x b [if x = 3 [undefined-word] true]] b"), "[3 4]");
}

TEST_F(NativesLoops, RepeatAssignsThroughTheWordsOwnContext) {
    // The handler logs three entries per assignment: the word, its old value and its new value.
    // Two passes of repeat over a field that starts at 0 therefore log i 0 1 and then i 1 2.
    define_function("watch", "word old new", "tlog word tlog old tlog new");
    reset_stack();
    // The get-word :watch stores the function in the field without calling it. The i inside the
    // code block belongs to the object, so repeat assigns the object's field and not a global i.
    evaluate("o: make object! [i: 0 on-change*: :watch code: [repeat i 2 [i]]]");
    logged.clear();
    reset_stack();
    EXPECT_EQ(evaluate("if true o/code"), "2");
    EXPECT_EQ(logged, strings({"i", "0", "1", "i", "1", "2"})) << "an object field fires its handler";
    // A function's own word is not made local by repeat: the global one is assigned.
    define_function("counts", "", "repeat k 2 [k]");
    reset_stack();
    // The trailing k reads the global after the call. It is 2, the last counter value, where a
    // word local to the function would have left it at 0.
    EXPECT_EQ(evaluate("k: 0 counts k"), "2");
}

// --- The step operations ------------------------------------------------------------------------

class LoopSteps : public NativesLoops {
protected:
    // Builds the iteration state of a series loop from two values written in the
    // notation (the series, then the word or block of words): the step size, the series
    // copy, the word, the loop frame with unset! in its result slot. A try frame below it
    // all takes the errors of the steps (see error_of).
    void open(const std::string& series_and_word) {
        // The stack is reset first, so each open starts a fresh state whatever the step before it
        // left behind, a raised error included.
        open_try();
        cell* values = read_code(series_and_word);
        // The step size starts at 1, which suits a single word. For a block of words,
        // store_word_count puts the number of words in this cell.
        integer::push(1);
        stack::push_copy(block::get_cell(values, 0));
        stack::push_copy(block::get_cell(values, 1));
        // The frame is pushed after the three cells, so the steps reach them downwards from
        // args_base: the word at -1, the series copy at -2 and the step size at -3. Pushing them
        // in another order would make the steps read the wrong cells.
        stack::push_loop_frame();
        cell::init_unset(stack::push_slot());
        top_ = stack::state.args_top;
    }
    void open_try() {
        reset_stack();
        stack::push_try_frame();
    }
    // The code of the error the step raises (-1 for none). The try frame is gone
    // afterwards: open again before the next step.
    template <typename Step> int error_of(Step&& step) {
        // Only a thrown error is turned into a code, read from the error value in the last stack
        // slot. Any other kind of throw goes on to the caller, so a stray break or return is not
        // mistaken for an error.
        try {
            step();
        } catch (const zor_throw& thrown) {
            if (thrown.code != THROW_ERROR) throw;
            return error::code_of(stack::last_slot());
        }
        return -1;
    }
    // Computed from args_base, so it is valid only while the loop frame is the current one. Take
    // the address beforehand if it is needed after an error.
    cell* copy_cell() { return stack::state.args_base - 2; }
    // Reads a global word through a temporary stack cell and drops that cell again, so a test can
    // call this between steps and still find the argument top unchanged.
    std::string value_of(const char* name) {
        cell* w = word::push_global(symbol::make(name));
        std::string text = mold_of(word::get_value(w));
        stack::drop_slots(1);
        return text;
    }
    // The steps leave the frame's result slot and the argument top alone.
    void expect_state_kept() {
        EXPECT_EQ(stack::state.args_top, top_);
        EXPECT_TRUE(stack::result_slot()->is(TYPE_UNSET));
    }
    // The argument top as open left it, just above the frame's result slot. open_try alone does
    // not set it, so a test that builds its state that way cannot use expect_state_kept.
    cell* top_ = nullptr;
};

TEST_F(LoopSteps, ForeachSetWordStepsUntilTheEnd) {
    struct row {
        const char* state;
        strings values;
    } rows[] = {
        {"[1 2] x", {"1", "2"}},
        {"\"ab\" x", {"#\"a\"", "#\"b\""}},
        {"[] x", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.state);
        open(r.state);
        strings seen;
        while (natives::foreach_set_word()) {
            seen.push_back(value_of("x"));
            expect_state_kept();
        }
        EXPECT_EQ(seen, r.values);
        // The index counts from 0 and each step moves the copy by one, so after [1 2] it is 2, the
        // tail, and for an empty series it stays 0.
        EXPECT_EQ(zor::series::index_of(copy_cell()), int32_t(r.values.size()));
        EXPECT_FALSE(natives::foreach_set_word()) << "at the end it stays at the end";
    }
}

TEST_F(LoopSteps, ForeachSetWordsAssignsAStepOfWords) {
    struct row {
        const char* state;
        // The number of words is passed in by the caller and not read from the state. For 0 the
        // step must answer false at once; a true answer would keep the loop below running for
        // ever.
        int n;
        strings values;  // a then b after each step
    } rows[] = {
        {"[1 2 3] [a b]", 2, {"1 2", "3 none"}},
        {"\"abc\" [a b]", 2, {"#\"a\" #\"b\"", "#\"c\" none"}},
        {"[1 2] [a b]", 0, {}},  // no words: no step
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.state);
        open(r.state);
        strings seen;
        while (natives::foreach_set_words(r.n)) {
            seen.push_back(value_of("a") + " " + value_of("b"));
            expect_state_kept();
        }
        EXPECT_EQ(seen, r.values);
    }
    open("[1 2] [a 5]");
    // The address is taken before the step, because the error removes the loop frame and args_base
    // then no longer leads to the copy.
    cell* copy = copy_cell();
    EXPECT_EQ(error_of([] { natives::foreach_set_words(2); }), error_catalogue::code_of(err::script_invalid_arg));
    EXPECT_EQ(zor::series::index_of(copy), 0) << "a refused step does not advance";
    // The empty series only holds the place. The notation cannot write an unset! item, so the
    // copy's cell is overwritten with the value of u.
    open("[] [a b]");
    *copy_cell() = *word::get_value(word::push_global(symbol::make("u")));  // [1 unset]
    // Drops the word pushed to look up u, so the argument top is again where open put it.
    stack::drop_slots(1);
    EXPECT_EQ(error_of([] { natives::foreach_set_words(2); }), error_catalogue::code_of(err::script_need_value));
}

TEST_F(LoopSteps, RemoveEachStepRemovesOnlyForATrueValue) {
    struct row {
        const char* state;
        // Written straight into the frame's result slot, where remove_each_step looks for the
        // value of the body.
        cell body_value;
        const char* left;
        // foreach_set_word has already moved the copy to index 1. Removing the item takes it back
        // to 0, where the next item now stands; keeping the item leaves it at 1.
        int32_t index;  // the copy's index after the step
    } rows[] = {
        {"[1 2 3] x", logic::true_value, "[2 3]", 0},
        {"[1 2 3] x", none::value, "[1 2 3]", 1},
        {"[1 2 3] x", logic::false_value, "[1 2 3]", 1},
        {"[1 2 3] x", cell{TYPE_UNSET, 0, 0, 0}, "[2 3]", 0},
    };
    for (const row& r : rows) {
        open(r.state);
        ASSERT_TRUE(natives::foreach_set_word());
        *stack::result_slot() = r.body_value;
        natives::remove_each_step(1);
        EXPECT_EQ(stack::state.args_top, top_);
        // Molding starts at the cell's index, so a kept [1 2 3] at index 1 would read as [2 3]. A
        // local cell with its index set to 0 shows the whole series and leaves the loop's own
        // state alone.
        cell whole = *copy_cell();
        whole.w1 = 0;
        EXPECT_EQ(mold_of(&whole), r.left) << mold_of(&r.body_value);
        EXPECT_EQ(zor::series::index_of(copy_cell()), r.index);
    }
    // A step of two words removes both, with /part from the step size.
    open("[1 2 3 4] [a b]");
    // The count is both returned and written to the step size cell, replacing the 1 that open put
    // there. It has to be stored before remove_each_step, which takes the length of its removal
    // from that cell.
    EXPECT_EQ(natives::store_word_count(), 2);
    EXPECT_EQ(mold_of(stack::state.args_base - 3), "2");
    ASSERT_TRUE(natives::foreach_set_words(2));
    *stack::result_slot() = logic::true_value;
    natives::remove_each_step(2);
    EXPECT_EQ(mold_of(copy_cell()), "[3 4]");
    open("[1] x");
    EXPECT_EQ(natives::store_word_count(), 1);
}

TEST_F(LoopSteps, ForallStepsTheWordsValueInPlace) {
    open("[1 2 3] s");
    // Gives s the series from the state; the calls after it work on the value held by the word.
    natives::forall_set_word();
    EXPECT_EQ(value_of("s"), "[1 2 3]");
    // With false the call only tests for the tail. With true it first moves the word's series on
    // by one and then tests: s goes from [1 2 3] to [2 3], then to [3], and the third such call
    // reaches the tail and answers true.
    EXPECT_FALSE(natives::forall_at_end(false));
    EXPECT_FALSE(natives::forall_at_end(true));
    EXPECT_EQ(value_of("s"), "[2 3]");
    // The index passes from the word to the copy here: s stands at [2 3], so the copy, still at 0,
    // becomes 1.
    natives::restore_series_index();
    EXPECT_EQ(zor::series::index_of(copy_cell()), 1) << "the copy follows the word";
    EXPECT_FALSE(natives::forall_at_end(true));
    EXPECT_TRUE(natives::forall_at_end(true));
    EXPECT_EQ(value_of("s"), "[]");
    // Another series, or none at all, in the word.
    for (const char* other : {"s: [1 2 3]", "s: 5"}) {
        // Sets s directly and forall_set_word is not called after it, so the step finds a value
        // that did not come from the loop. The first case has the same items as the loop's series
        // but is a different block, which shows that the check compares the series itself and not
        // its contents.
        reset_stack();
        evaluate(other);
        open("[1 2 3] s");
        EXPECT_EQ(error_of([] { natives::forall_at_end(true); }), error_catalogue::code_of(err::script_bad_loop_series))
            << other;
        // The error above took down the frames, so the state is built again; s is a global and
        // keeps its wrong value.
        open("[1 2 3] s");
        EXPECT_EQ(error_of([] { natives::restore_series_index(); }),
                  error_catalogue::code_of(err::script_bad_loop_series)) << other;
    }
}

TEST_F(LoopSteps, LoopCountToIntegerTruncatesTowardZero) {
    struct row {
        double count;
        // A null pointer marks a count that must raise the out-of-range error. The two ends
        // differ: -1e20 is clamped to -2147483648, which means no pass like any count below 1,
        // while 2147483648.0 and everything above it is refused, and so is a NaN.
        const char* expected;
    } rows[] = {
        {2.9, "2"}, {-2.9, "-2"}, {0.5, "0"}, {2147483647.0, "2147483647"}, {-2147483648.0, "-2147483648"},
        {-1e20, "-2147483648"}, {-HUGE_VAL, "-2147483648"},
        {2147483648.0, nullptr}, {1e20, nullptr}, {HUGE_VAL, nullptr}, {std::nan(""), nullptr},
    };
    for (const row& r : rows) {
        open_try();
        cell* count = stack::push_slot();
        float_::init_cell(count, r.count);
        count->header |= 0x40000000;  // a new-line marker does not survive
        // The operation converts the cell at args_base in place, so the count is made the first
        // argument by hand; no series state or loop frame is needed.
        stack::state.args_base = count;
        if (r.expected) {
            natives::loop_count_to_integer();
            EXPECT_EQ(count->header, uint32_t(TYPE_INTEGER)) << r.count;
            EXPECT_EQ(mold_of(count), r.expected);
        } else {
            EXPECT_EQ(error_of([] { natives::loop_count_to_integer(); }),
                      error_catalogue::code_of(err::script_out_of_range)) << r.count;
        }
    }
    open_try();
    cell* count = integer::push(7);
    stack::state.args_base = count;
    natives::loop_count_to_integer();
    EXPECT_EQ(mold_of(count), "7");
}

TEST_F(LoopSteps, RepeatBumpIncrementsTheCounterWord) {
    reset_stack();
    evaluate("k: 5");
    // k points into the stack, so the stack must not be reset while it is in use. The evaluations
    // below change the global's value and leave this cell as it is.
    cell* k = word::push_global(symbol::make("k"));
    natives::repeat_bump(k);
    EXPECT_EQ(value_of("k"), "6");
    // The largest 32-bit integer: adding 1 must raise the overflow error and not wrap round to a
    // negative counter.
    evaluate("k: 2147483647");
    EXPECT_EQ(testing::raised_code([k] { natives::repeat_bump(k); }), error_catalogue::code_of(err::math_overflow));
    evaluate("k: \"x\"");
    EXPECT_EQ(testing::raised_code([k] { natives::repeat_bump(k); }), error_catalogue::code_of(err::script_invalid_arg));
    // An object's counter is assigned again, so its change handler sees the new value.
    define_function("watch", "word old new", "tlog word tlog old tlog new");
    reset_stack();
    evaluate("o: make object! [i: 1 on-change*: :watch]");
    cell* o = stack::push_copy(word::get_value(word::push_global(symbol::make("o"))));
    cell* i = word::push_global(symbol::make("i"));
    // Binds the word to the object's context, so that the bump reaches the field i and not the
    // global of that name. A negative result would mean that the object has no such word.
    ASSERT_GE(context::bind_word(o->w1, i), 0);
    logged.clear();
    natives::repeat_bump(i);
    // The old value is logged as 2 as well, because the counter is incremented in place before it
    // is assigned again; by the time the handler runs, the field already holds the new number.
    EXPECT_EQ(logged, strings({"i", "2", "2"}));
    EXPECT_EQ(mold_of(word::get_value(i)), "2");
}

}  // namespace
}  // namespace zor
