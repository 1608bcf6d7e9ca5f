// error!: errors made by the runtime and by make, the catalogue objects they are read
// from, the error report, the call trail and the argument words of expect-arg.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/error-catalogue-objects.h"
#include "runtime/errors/error-catalogue.h"
#include "runtime/eval/stack.h"
#include "runtime/errors/raise.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "tests/unit/spec_notation.h"

namespace zor {
namespace {

using testing::code;
using testing::code_of;
using testing::formed;
using testing::molded;
using testing::raise_of;

// Helpers shared by the error tests. word, text and make build the cells a test needs; field and
// report_of turn an error into text to compare; trace installs the settings that decide whether a
// report lists calls. The helpers work on the interpreter's own stack, so the order in which a
// test calls them is also the order of the cells there.
class Errors : public testing::stack_fixture {
protected:
    // The settings installed by trace are not part of a single error, so they are replaced by none
    // before the base class tears the stack down. Otherwise a trace depth set in one test could
    // add a stack line to the reports of the next.
    void TearDown() override {
        cell none_value = none::value;
        error::set_settings(&none_value);
        stack_fixture::TearDown();
    }
    cell* word(const char* name) { return word::push_global(symbol::make(name)); }
    // The text goes between quotes and is read as source; the string is then the first cell of the
    // resulting block. Text containing a double quote would end the literal early, so callers pass
    // plain characters only.
    cell* text(const std::string& s) { return stack::push_copy(block::get_cell(code("\"" + s + "\""), 0)); }
    // Calls the make action's handler for error! directly, with the error! datatype as the
    // prototype, so no evaluator frame is involved and a raise comes straight from the handler.
    cell* make(cell* spec) { return testing::handler_for<ACTION_MAKE>(TYPE_ERROR)(datatype::push(TYPE_ERROR), spec, TYPE_ERROR); }
    // The field is molded, not formed, so a string keeps its quotes: arg1 of a user error made
    // from boom reads "boom" with the quotes included.
    std::string field(cell* e, error::field f) { return molded(error::field_of(e, f)); }
    // The report and the budget it leaves from a large one.
    struct report {
        std::string text;
        // The starting budget less what form_report left of it, to be compared with
        // characters(text).
        int64_t spent;
    };
    // Copies the cell, not the error object behind it. Changes that form_report makes to the
    // fields are therefore seen through e afterwards, which TheReportLayout relies on when it
    // checks a rewritten error.
    report report_of(cell* e) {
        cell* held = stack::push_copy(e);
        cell* output = string::push_empty();
        int left = error::form_report(held, output, nullptr, 1000000);
        // A report of 50 characters leaves 999,950 of the budget, so spent is 50. The budget is
        // far larger than any report here, so it never cuts the text.
        return {string::to_utf8(output), 1000000 - int64_t(left)};
    }
    // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. An é is the bytes C3 A9 and counts once.
    int64_t characters(const std::string& utf8) {
        int64_t n = 0;
        for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
        return n;
    }
    // The settings object with a trace depth (and a source files block).
    void trace(int depth, const char* files = nullptr) {
        // The depth and the files are stored by position below: stack-trace is value 2 and
        // source-files is value 3, counted from 0. Changing the order of the words in this spec
        // means changing those indexes too.
        cell* settings = object::construct(code("interpreted?: 0 last-error: 0 stack-trace: 0 source-files: 0"),
                                           nullptr, false);
        integer::make_in(context::value_at(settings->w1, 2), depth);
        // The file names are given as source text and loaded into a block. Without them the field
        // keeps its 0.
        if (files) *context::value_at(settings->w1, 3) = *code(files);
        error::set_settings(settings);
    }
};

TEST_F(Errors, TheRuntimeRaisesRealErrorObjects) {
    cell* arg = word("foo");
    // raise_of runs the lambda and answers the code and arguments of the error it raised; its code
    // is -1 if nothing was raised.
    auto raised = raise_of([&] { raise::throw_error(err::script_no_value, arg); });
    EXPECT_EQ(raised.code, 300);
    EXPECT_EQ(raised.arg1, "foo");
    cell* e = error::create(err::script_expect_arg, arg, datatype::push(TYPE_INTEGER), word("value"));
    EXPECT_TRUE(e->is(TYPE_ERROR));
    // The class id is kept in the low 32 bits of w2, hence the cast before comparing.
    EXPECT_EQ(static_cast<int32_t>(e->w2), 1) << "class id";
    EXPECT_EQ(field(e, error::FIELD_CODE), "305");
    EXPECT_EQ(field(e, error::FIELD_TYPE), "script");
    EXPECT_EQ(field(e, error::FIELD_ID), "expect-arg");
    EXPECT_EQ(field(e, error::FIELD_ARG3), "value");
    EXPECT_EQ(error::get_type_symbol(e), symbol::make("script"));
    EXPECT_EQ(error::get_id_symbol(e), symbol::make("expect-arg"));
    // The type word is the catalogue's key word, so it names the category object.
    EXPECT_EQ(error::field_of(e, error::FIELD_TYPE)->w1, error_catalogue_objects::errors()->w1);
    // With no value passed, eval_path reads the field. ChangedTemplatesAreWhatTheReportShows
    // passes a value to the same call to write one.
    cell* id = word("id");
    EXPECT_EQ(molded(object::eval_path(e, id, nullptr, nullptr, nullptr, nullptr, 1, 0, false, true, false)),
              "expect-arg");
    // Every catalogue entry makes an error of its code, type and id.
    for (int c = 0; c < error_catalogue::CATEGORY_COUNT; ++c) {
        // Ids start at index 2, because the first two fields of a category object are code and
        // type. id_at answers null after the last id, which ends the loop; a category without ids,
        // such as 6, is passed over.
        for (int i = 2; error_catalogue::id_at(c, i); ++i) {
            // An err packs the category above the low byte and the index into it. Category 3 with
            // index 2 is 0x302, and its code is 3 * 100 + 2 - 2 = 300; category 4 with index 3 is
            // 0x403, with code 401.
            err entry = static_cast<err>((c << 8) | i);
            cell* made = error::create(entry, nullptr, nullptr, nullptr);
            EXPECT_EQ(error::code_of(made), c * 100 + i - 2);
            EXPECT_EQ(field(made, error::FIELD_TYPE), error_catalogue::category(c).name);
            EXPECT_EQ(field(made, error::FIELD_ID), error_catalogue::id_at(c, i)->name);
            // An argument passed as null is stored as none.
            EXPECT_EQ(field(made, error::FIELD_ARG1), "none");
            // Gives back the slot of the error just made, so that a walk through the whole
            // catalogue does not pile up one error for each entry.
            stack::drop_slots(1);
        }
    }
}

TEST_F(Errors, TheCatalogueObjects) {
    cell* errors = error_catalogue_objects::errors();
    EXPECT_EQ(molded(object::reflect(errors, symbols::words)),
              "[throw note syntax script math access reserved1 reserved2 user internal]");
    EXPECT_EQ(molded(object::reflect(error_catalogue_objects::category(6), symbols::words)), "[code type]");
    // A category without ids shows just its two leading fields.
    EXPECT_EQ(molded(object::reflect(error_catalogue_objects::category(6), symbols::values)),
              "[600 \"Reserved1 Error\"]");
    cell* script = stack::push_copy(error_catalogue_objects::category(3));
    EXPECT_EQ(molded(object::field_value(script, word("no-value"))), "[:arg1 \"has no value\"]");
    EXPECT_EQ(formed(object::field_value(script, word("bad-op-spec"))),
              "making an op! requires a function with only 2 arguments and no lit/get-word on left argument");
    cell* user = stack::push_copy(error_catalogue_objects::category(8));
    // This template is a bare word, neither a string nor a block: the message of a user error is
    // whatever its arg1 holds.
    EXPECT_TRUE(object::field_value(user, word("message"))->is(TYPE_WORD));
    cell* internal = stack::push_copy(error_catalogue_objects::category(9));
    EXPECT_EQ(molded(object::field_value(internal, word("deprecated"))),
              "[arg1 \"is DEPRECATED, please use\" arg2 \"instead\"]");
    // Pins the names and the order of the ten fields. The order matters because code reaches
    // fields by position through error::field_of.
    EXPECT_EQ(molded(error_catalogue_objects::standard_error()),
              "make object! [\n    code: none\n    type: none\n    id: none\n    arg1: none\n    arg2: none\n"
              "    arg3: none\n    near: none\n    where: none\n    stack: none\n    files: none\n]");
}

// Covers the forms of spec that make accepts: an integer code, a block of two words, a block of
// set-words whose values are evaluated, and a string. The rows hold the first three together with
// the specs that are refused; the string comes after the loop.
TEST_F(Errors, MakeError) {
    struct row {
        const char* what;
        // A function rather than a ready cell, so that each spec is built only when its row runs.
        std::function<cell*()> spec;
        int code;          // the error made, or
        err raised;        // the error raised when code is -1
        const char* arg1;  // of the raised error
    };
    // The refused codes fail in different ways: 1000 and -1 have no category, 600 has a category
    // without ids, and 399 lies past the last script id. The row with script and code shows that a
    // field of the category object is not an id merely because the object has a word of that name.
    std::vector<row> rows = {
        {"300", [&] { return integer::push(300); }, 300, {}, ""},
        {"902", [&] { return integer::push(902); }, 902, {}, ""},
        {"[script no-value]", [&] { return code("script no-value"); }, 300, {}, ""},
        {"[math overflow]", [&] { return code("math overflow"); }, 401, {}, ""},
        {"1000", [&] { return integer::push(1000); }, -1, err::script_out_of_range, "1000"},
        {"-1", [&] { return integer::push(-1); }, -1, err::script_out_of_range, "-1"},
        {"600 (no ids)", [&] { return integer::push(600); }, -1, err::script_out_of_range, "600"},
        {"399", [&] { return integer::push(399); }, -1, err::script_out_of_range, "399"},
        {"[script]", [&] { return code("script"); }, -1, err::script_invalid_spec_field, "id"},
        {"[nothing here]", [&] { return code("nothing here"); }, -1, err::script_invalid_spec_field, "type"},
        {"[script nothing]", [&] { return code("script nothing"); }, -1, err::script_invalid_spec_field, "id"},
        {"[script code]", [&] { return code("script code"); }, -1, err::script_invalid_spec_field, "id"},
        {"[script 5]", [&] { return code("script 5"); }, -1, err::script_invalid_arg, "5"},
        {"[1 2]", [&] { return code("1 2"); }, -1, err::internal_invalid_error, "none"},
        {"[]", [&] { return code(""); }, -1, err::internal_invalid_error, "none"},
        {"1.5", [&] { return code("1.5"); }, -1, err::script_bad_make_arg, "error!"},
        {"[type: 'math id: 'zero-divide]", [&] { return code("type: 'math id: 'zero-divide"); }, 400, {}, ""},
        {"[type: 'math id: 'nothing]", [&] { return code("type: 'math id: 'nothing"); }, -1,
         err::script_invalid_spec_field, "id"},
        {"[arg1: 5]", [&] { return code("arg1: 5"); }, -1, err::script_invalid_spec_field, "type"},
    };
    for (const row& r : rows) {
        cell* made = nullptr;
        auto raised = raise_of([&] {
            cell* spec = r.spec();
            // code answers a block even for a single value. Overwriting the cell with the block's
            // first element hands make the float 1.5 itself instead of a block holding it.
            if (std::string(r.what) == "1.5") *spec = *block::get_cell(spec, 0);
            made = make(spec);
        });
        if (r.code >= 0) {
            EXPECT_EQ(raised.code, -1) << r.what;
            // Stops the test here on null, since the next lines read through the pointer.
            ASSERT_NE(made, nullptr) << r.what;
            EXPECT_TRUE(made->is(TYPE_ERROR));
            EXPECT_EQ(error::code_of(made), r.code) << r.what;
        } else {
            EXPECT_EQ(raised.code, code_of(r.raised)) << r.what;
            EXPECT_EQ(raised.arg1, r.arg1) << r.what;
        }
    }
    cell* made = make(integer::push(300));
    EXPECT_EQ(field(made, error::FIELD_TYPE), "script");
    EXPECT_EQ(field(made, error::FIELD_ID), "no-value");
    cell* user = make(text("boom"));
    // A string makes the first user error, category 8 with index 2, so 800, and the string becomes
    // arg1.
    EXPECT_EQ(error::code_of(user), 800);
    EXPECT_EQ(field(user, error::FIELD_ARG1), "\"boom\"");
    EXPECT_EQ(report_of(user).text.substr(0, 20), "*** User Error: boom");
    // The parens are evaluated: ('math) yields the word math and (7) yields 7. Code 401 shows that
    // both the type and the id were resolved from the evaluated values.
    cell* evaluated = make(code("type: ('math) id: 'overflow arg1: (7)"));
    EXPECT_EQ(error::code_of(evaluated), 401);
    EXPECT_EQ(field(evaluated, error::FIELD_ARG1), "7");
    cell* set_words = make(code("type: 'script id: 'invalid-arg arg1: 42"));
    EXPECT_EQ(error::code_of(set_words), 309);
    EXPECT_EQ(field(set_words, error::FIELD_ARG1), "42");
}

TEST_F(Errors, TheReportLayout) {
    // Pushed before the rows are built, because a row's lambda captures it by reference and uses
    // it when the loop runs.
    cell* where = word("print");
    struct row {
        const char* what;
        // Builds the error when its row runs. Some rows then overwrite fields in place through
        // error::field_of, to reach states that create does not produce.
        std::function<cell*()> error;
        const char* report;
    };
    std::vector<row> rows = {
        {"a block template with a word argument",
         [&] { return error::create(err::script_no_value, word("foo"), nullptr, nullptr); },
         "*** Script Error: foo has no value\n*** Where: ???\n*** Near : unset"},
        {"a string template", [&] { return error::create(err::math_zero_divide, nullptr, nullptr, nullptr); },
         "*** Math Error: attempt to divide by zero\n*** Where: ???\n*** Near : unset"},
        {"molded arguments",
         [&] { return error::create(err::script_expect_arg, word("foo"), datatype::push(TYPE_INTEGER), word("x")); },
         "*** Script Error: foo does not allow integer! for its x argument\n*** Where: ???\n*** Near : unset"},
        {"a string argument is molded",
         [&] { return error::create(err::access_cannot_open, text("a b"), nullptr, nullptr); },
         "*** Access Error: cannot open: \"a b\"\n*** Where: ???\n*** Near : unset"},
        {"syntax errors form their arguments",
         [&] { return error::create(err::syntax_invalid, text("integer"), text("1x"), text("(line 1)")); },
         "*** Syntax Error: integer invalid 1x at (line 1)\n*** Where: ???\n*** Near : unset"},
        {"a where word, a near block on one line",
         [&] {
             cell* e = error::create(err::script_need_value, word("x"), nullptr, nullptr);
             error::set_where(e, where);
             *error::field_of(e, error::FIELD_NEAR) = *code("a: 1 + [2]");
             return e;
         },
         "*** Script Error: x needs a value\n*** Where: print\n*** Near : a: 1 + [2]"},
        {"where a string, near cut at 40 characters",
         [&] {
             // The near text is cut by characters, not by words. "alpha beta gamma delta epsilon
             // zeta eta " is exactly 40 characters, so the expected report ends in a space.
             cell* e = error::create(err::script_need_value, word("x"), nullptr, nullptr);
             cell* w = text("somewhere");
             error::set_where(e, w);
             *error::field_of(e, error::FIELD_NEAR) =
                 *code("alpha beta gamma delta epsilon zeta eta theta iota kappa");
             return e;
         },
         "*** Script Error: x needs a value\n*** Where: somewhere\n*** Near : alpha beta gamma delta epsilon zeta eta "},
        {"a where integer",
         [&] {
             cell* e = error::create(err::script_need_value, word("x"), nullptr, nullptr);
             // An integer is neither a word nor a string, so the report treats it as if there were
             // no where at all.
             error::set_where(e, integer::push(5));
             return e;
         },
         "*** Script Error: x needs a value\n*** Where: ???\n*** Near : unset"},
        {"a user error's message is its arg1",
         [&] { return error::create(err::user_message, text("custom"), nullptr, nullptr); },
         "*** User Error: custom\n*** Where: ???\n*** Near : unset"},
        {"a type that is no category",
         [&] {
             // The error starts out valid and only its type is replaced. The report cannot find a
             // category by that name, so it describes the bad field instead of the original fault.
             cell* e = error::create(err::script_no_value, word("foo"), nullptr, nullptr);
             *error::field_of(e, error::FIELD_TYPE) = *word("bogus");
             return e;
         },
         "*** Internal Error: invalid error object field value: bogus\n*** Where: ???\n*** Near : unset"},
        {"an id that is not in the category",
         [&] {
             // Here the type still names a category and the id is what fails, so the report quotes
             // the id.
             cell* e = error::create(err::script_no_value, word("foo"), nullptr, nullptr);
             *error::field_of(e, error::FIELD_ID) = *word("bogus-id");
             return e;
         },
         "*** Internal Error: invalid error object field value: bogus-id\n*** Where: ???\n*** Near : unset"},
        {"a files block",
         [&] {
             // The files line comes from the error's own field; no settings are installed in this
             // test.
             cell* e = error::create(err::math_overflow, nullptr, nullptr, nullptr);
             *error::field_of(e, error::FIELD_FILES) = *code("\"a.zor\" \"b.zor\"");
             return e;
         },
         "*** Math Error: math or number overflow\n*** Where: ???\n*** Near : unset\n*** Files: \"a.zor\" \"b.zor\""},
    };
    for (const row& r : rows) {
        cell* e = r.error();
        report result = report_of(e);
        EXPECT_EQ(result.text, r.report) << r.what;
        // Compared in characters for each row, so any line, argument or separator that form_report
        // writes without charging for it fails here.
        EXPECT_EQ(result.spent, characters(result.text)) << r.what << ": the budget counts what was written";
    }
    // The rewritten error keeps its new fields.
    cell* e = error::create(err::script_no_value, word("foo"), nullptr, nullptr);
    *error::field_of(e, error::FIELD_TYPE) = *word("bogus");
    // Called for its effect on the error: forming the report turns e itself into an internal
    // invalid-error that carries the bad value as arg1.
    report_of(e);
    EXPECT_EQ(field(e, error::FIELD_TYPE), "internal");
    EXPECT_EQ(field(e, error::FIELD_ID), "invalid-error");
    EXPECT_EQ(field(e, error::FIELD_ARG1), "bogus");
    // Category 9 with the id at index 12: 900 + 12 - 2 = 910.
    EXPECT_EQ(error::code_of(e), 910);
}

TEST_F(Errors, EveryMessageCountsTheCharactersItWrites) {
    // Long arguments: each is cut at 80 characters, and the budget follows the text.
    std::string long_text(200, 'x');
    for (int c = 0; c < error_catalogue::CATEGORY_COUNT; ++c) {
        for (int i = 2; error_catalogue::id_at(c, i); ++i) {
            err entry = static_cast<err>((c << 8) | i);
            // Three kinds of argument, a long string, a block and a negative integer, so that a
            // template using any of the three slots has something to write.
            cell* e = error::create(entry, text(long_text), code("a b c"), integer::push(-7));
            report result = report_of(e);
            EXPECT_EQ(result.spent, characters(result.text)) << error_catalogue::id_at(c, i)->name;
            // The cut is only required of block templates, where arguments are inserted among
            // other text. A run of 81 x would mean that an argument got through whole.
            if (error_catalogue::id_at(c, i)->kind == error_catalogue::template_kind::block) {
                EXPECT_EQ(result.text.find(std::string(81, 'x')), std::string::npos) << error_catalogue::id_at(c, i)->name;
            }
            // Moves the stack top back to the error's cell, dropping the copy and the output
            // string that report_of pushed after it. Without this the stack would keep growing
            // through the whole catalogue.
            stack::state.args_top = e;
        }
    }
    cell* e = error::create(err::script_invalid_arg, text(long_text), nullptr, nullptr);
    // (A long string molds in braces.)
    std::string expected = "*** Script Error: invalid argument: {" + std::string(79, 'x') + "\n*** Where: ???\n*** Near : ";
    // The opening brace counts toward the limit: the brace and 79 x make 80 characters, and the
    // closing brace is cut off with the rest.
    EXPECT_EQ(report_of(e).text.substr(0, expected.size()), expected);
}

TEST_F(Errors, ChangedTemplatesAreWhatTheReportShows) {
    // The catalogue objects are the catalogue: a changed template changes the report.
    cell* math = stack::push_copy(error_catalogue_objects::category(4));
    cell* name = word("overflow");
    // The old template is copied before the write below, so that it can be put back afterwards.
    cell* saved = stack::push_copy(object::field_value(math, name));
    cell* replacement = text("too big");
    object::eval_path(math, name, replacement, nullptr, nullptr, nullptr, 1, 0, false, true, false);
    cell* e = error::create(err::math_overflow, nullptr, nullptr, nullptr);
    // 27 characters reach past the message to the start of the next line, which shows that nothing
    // follows the new text.
    EXPECT_EQ(report_of(e).text.substr(0, 27), "*** Math Error: too big\n***");
    object::eval_path(math, name, saved, nullptr, nullptr, nullptr, 1, 0, false, true, false);
    // A template that is no text at all: no message, and the error names its category.
    cell* odd = integer::push(12);
    object::eval_path(math, name, odd, nullptr, nullptr, nullptr, 1, 0, false, true, false);
    e = error::create(err::math_overflow, nullptr, nullptr, nullptr);
    EXPECT_EQ(report_of(e).text, "*** Math Error: \n*** Where: ???\n*** Near : unset");
    EXPECT_EQ(field(e, error::FIELD_ARG1), "math");
    // Put back once more after the second change. Reports of math_overflow elsewhere, as in
    // TheCallTrail, expect the original message.
    object::eval_path(math, name, saved, nullptr, nullptr, nullptr, 1, 0, false, true, false);
}

TEST_F(Errors, MoldCompareAndCopy) {
    cell* e = error::create(err::script_no_value, word("foo"), nullptr, nullptr);
    std::string text = molded(e);
    // The type and id words are molded as lit-words, so that the text, evaluated as a make spec,
    // yields the words and not their values. The 63 characters end exactly after the id.
    EXPECT_EQ(text.substr(0, 63), "make error! [\n    code: 300\n    type: 'script\n    id: 'no-value");
    EXPECT_EQ(text.substr(text.size() - 2), "\n]");
    cell* output = string::push_empty();
    actions::dispatch_mold(e, output, false, false, true, nullptr, 0, 0);
    EXPECT_EQ(string::to_utf8(output).substr(0, 61), "make error! [code: 300 type: 'script id: 'no-value arg1: 'foo");
    cell* nested = string::push_empty();
    // The same flat mold as above but with a nesting level of 2, which must add neither line
    // breaks nor indentation.
    actions::dispatch_mold(e, nested, false, false, true, nullptr, 0, 2);
    std::string flat = string::to_utf8(nested);
    EXPECT_EQ(flat.find('\n'), std::string::npos) << flat;
    EXPECT_EQ(flat.substr(flat.size() - 12), "files: none]") << "a flat mold indents nothing, nested or not";
    // A second error with the same fields, but a separate object.
    cell* same = error::create(err::script_no_value, word("foo"), nullptr, nullptr);
    EXPECT_EQ(actions::dispatch_compare(e, same, 0), 0);
    // The pair that operation 0 found equal gets -1 from operation 9, so equal fields are not
    // enough for that operation.
    EXPECT_EQ(actions::dispatch_compare(e, same, 9), -1);
    cell* other = error::create(err::script_need_value, word("foo"), nullptr, nullptr);
    EXPECT_NE(actions::dispatch_compare(e, other, 0), 0);
    cell* plain = object::construct(code("a: 1"), nullptr, false);
    // Against an object that is no error the answer is exactly -2, whereas for an error with
    // another id only a nonzero answer is required.
    EXPECT_EQ(actions::dispatch_compare(e, plain, 0), -2);
    // The copy handler writes its result into a slot supplied by the caller, so the slot is pushed
    // first.
    cell* copy = stack::push_slot();
    actions::handler<ACTION_COPY>(e)(e, copy, nullptr, false, nullptr);
    EXPECT_TRUE(copy->is(TYPE_ERROR)) << "a copy keeps the type";
    EXPECT_EQ(static_cast<int32_t>(copy->w2), 1);
    EXPECT_EQ(error::code_of(copy), 300);
}

// The steps depend on one another: frames are pushed, the depth is recorded in the error, and only
// then are reports formed under different settings. Capturing comes after the checks of the live
// trail, because from then on the report reads the error's own fields.
TEST_F(Errors, TheCallTrail) {
    // Frames named by words; detail 2 lists every frame.
    cell* alpha = word("alpha");
    cell* beta = word("beta");
    stack::push_call_frame(alpha);
    stack::push_try_frame();  // no word: never listed
    stack::push_call_frame(beta);
    cell* e = error::create(err::math_overflow, nullptr, nullptr, nullptr);
    // Recorded with both named frames in place, so alpha and beta both lie within the level that
    // the report walks. The frames are listed outermost first.
    error::record_stack_level(e, stack::frame_depth());
    trace(2, "\"x.zor\"");
    // A trail walked live ends in a space after its last name. The file in the settings is not
    // shown yet: it appears only once capture_stack has stored it in the error.
    EXPECT_EQ(report_of(e).text,
              "*** Math Error: math or number overflow\n*** Where: ???\n*** Near : unset\n*** Stack: alpha beta ");
    // Detail 1 lists only the frames whose word names a function.
    cell* function = function::make(nullptr, code("[] []"), TYPE_FUNCTION);
    // Gives beta a function as its value while alpha has none, which is the difference that detail
    // 1 filters on.
    word::set_value(beta, function);
    trace(1, "\"x.zor\"");
    // Searches for the stack line and compares from there to the end, so the first lines of the
    // report play no part and any line after the stack would fail.
    EXPECT_EQ(report_of(e).text.substr(report_of(e).text.find("*** Stack")), "*** Stack: beta ");
    // Stores the filtered trail and the source files in the error. The report then shows the
    // stored block, whose last word has no space after it.
    error::capture_stack(e);
    EXPECT_EQ(field(e, error::FIELD_STACK), "[beta]");
    EXPECT_EQ(field(e, error::FIELD_FILES), "[\"x.zor\"]");
    EXPECT_EQ(report_of(e).text.substr(report_of(e).text.find("*** Stack")),
              "*** Stack: beta\n*** Files: \"x.zor\"");
    // A level recorded once stays; a captured block is not replaced.
    error::record_stack_level(e, 1);
    EXPECT_EQ(field(e, error::FIELD_STACK), "[beta]");
    // No trace depth, no stack line.
    trace(0);
    // The depth in the settings decides even after a capture: the stack field still holds beta,
    // yet no line is written.
    EXPECT_EQ(report_of(e).text.find("*** Stack"), std::string::npos);
    // where is set once.
    error::set_where(e, alpha);
    // The second call leaves the field alone, so the place recorded first is the one that is kept.
    error::set_where(e, beta);
    EXPECT_EQ(field(e, error::FIELD_WHERE), "alpha");
}

TEST_F(Errors, TheArgumentWordOfTheCurrentFunction) {
    cell* f = word("error-test-function");
    // The spec has five words of different kinds: a plain word, a lit-word, a get-word, a
    // refinement and the refinement's argument. Indexes run over all of them, so the refinement
    // takes index 3 and e is 4.
    cell* function = function::make(nullptr, code("[a 'b :c /d e] []"), TYPE_FUNCTION);
    word::set_value(f, function);
    std::string anon = "<anon>";
    cell first = error::get_argument_word(0);
    EXPECT_EQ(molded(&first), anon) << "no frame";
    // The frame carries the word f, and the function's spec is reached through that word's value.
    // This is why f was set first.
    stack::push_function_frame(f, 0);
    stack::push_block_frame();  // <body> frames are passed over
    // Each word keeps its notation, such as 'b or /d. Indexes 5 and 6 lie past the five words of
    // the spec and fall back to <anon>, as does the negative index tried below.
    const char* expected[] = {"a", "'b", ":c", "/d", "e", "<anon>", "<anon>"};
    for (int n = 0; n < 7; ++n) {
        cell w = error::get_argument_word(n);
        EXPECT_EQ(molded(&w), expected[n]) << n;
    }
    cell w = error::get_argument_word(-1);
    EXPECT_EQ(molded(&w), anon);
    // A frame word whose value is no callable.
    cell* g = word("error-test-not-a-function");
    word::set_value(g, integer::push(1));
    // This frame now lies above the one for f. The expected <anon> shows that the search stops at
    // the nearest named frame and does not go on down to f.
    stack::push_call_frame(g);
    w = error::get_argument_word(0);
    EXPECT_EQ(molded(&w), anon);
    // expect-arg names the argument through it.
    stack::pop_frame();
    cell* value = text("s");
    // A typeset with no bits set holds no type, so the string is refused whatever argument 1 would
    // otherwise accept.
    cell typeset{TYPE_TYPESET, 0, 0, 0};
    auto raised = raise_of([&] { raise::check_arg_type(&typeset, 1, value); });
    EXPECT_EQ(raised.code, code_of(err::script_expect_arg));
}

}  // namespace
}  // namespace zor
