// function!: spec checking, the locals that `function` collects, building, cloning, the
// argument section helpers and descriptor cache, and the actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/gc/gc.h"
#include "runtime/errors/error-catalogue.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/word-table.h"
#include "tests/unit/spec_notation.h"

namespace zor {
namespace {

using testing::code;
using testing::code_of;
using testing::molded;
using testing::raise_of;

// Tests build their values directly in argument-stack slots, which also keep them alive across
// allocations. code() leaves its block in a new slot, so a loop that loads code on each pass must
// drop as many slots as the pass pushed.
class FunctionTest : public testing::stack_fixture {
protected:
    void SetUp() override {
        // The base set-up has to come first, because push_global below leaves its words on the
        // argument stack.
        stack_fixture::SetUp();
        // Words whose values a type block may name.
        cell* type_word = word::push_global(symbol::make("fn-test-type"));
        // A cell is written as header, w1, w2, w3. For a datatype value, w1 holds the id of the
        // type it names, here integer!.
        cell integer_type{TYPE_DATATYPE, TYPE_INTEGER, 0, 0};
        word::set_value(type_word, &integer_type);
        cell* set_word = word::push_global(symbol::make("fn-test-set"));
        cell numbers;
        typeset::clear(&numbers);
        typeset::add(&numbers, TYPE_INTEGER);
        typeset::add(&numbers, TYPE_FLOAT);
        word::set_value(set_word, &numbers);
        // Both push_global calls left a word in a slot. The values are held by the global words
        // and not by these slots, so specs can still name fn-test-type and fn-test-set afterwards.
        stack::drop_slots(2);
    }

    // make function! [spec body]; answers the slot.
    cell* make_function(const std::string& spec, const std::string& body) {
        // The text loads as one block of two blocks: spec "a" and body "b" give [[a] [b]], the
        // argument shape that function::make expects.
        cell* argument = code("[" + spec + "] [" + body + "]");
        cell type{TYPE_DATATYPE, TYPE_FUNCTION, 0, 0};
        cell* made = function::make(&type, argument, TYPE_FUNCTION);
        *argument = *made;
        // The function now sits in the argument's slot. Setting the top just above it discards
        // whatever make left higher up, so a call costs the test exactly one slot and the function
        // stays rooted.
        stack::state.args_top = argument + 1;
        return argument;
    }

    // The spec copy that `function` edits, after collecting; and the collected words.
    std::pair<std::string, std::string> collect(const std::string& spec, const std::string& body) {
        cell* spec_copy = code(spec);
        cell* body_block = code(body);
        // collect_locals edits spec_copy in place and answers the words in a slot of its own. Both
        // must be molded before the drop below, which releases three slots: spec, body and
        // collected words.
        cell* collected = function::collect_locals(spec_copy, body_block);
        std::pair<std::string, std::string> texts{molded(spec_copy), molded(collected)};
        stack::drop_slots(3);
        return texts;
    }
};

// --- Spec checking -----------------------------------------------------------------------

struct spec_case {
    const char* spec;
    err error;  // err{} (0) when the spec is accepted
    // Compared only when the spec is accepted. The rows that expect an error carry 0 as filler.
    uint32_t flags;
    const char* why;
};

TEST_F(FunctionTest, SpecCheckingAcceptsTheGrammarAndRaisesTheFirstFault) {
    const err ok{};
    // Each rejected row pins which error wins. A second /local, as in `a /local b /local`, is
    // reported as a repeated name (script_dup_vars), while another refinement after /local, as in
    // `a /local b`'s sibling `/local a /ref`, is a grammar fault (script_bad_func_def).
    const spec_case cases[] = {
        {"a [integer!] \"doc\"", ok, 0, "a doc string follows the type block"},
        {"a \"doc\" [integer!]", err::script_bad_func_def, 0, "a doc string before the type block"},
        {"\"doc\" a \"arg\" /ref \"ref doc\" b [integer!] \"b\" return: [integer!] \"ret\" /local x", ok, 0,
         "doc strings may stand between entries"},
        {"'a :b [block!]", ok, 0, "lit-word and get-word arguments"},
        {"return: [integer!] a", err::script_bad_func_def, 0, "an argument after return:"},
        {"a return: [integer!] /local b", ok, 0, "/local after return:"},
        {"a return: [integer!] /ref", err::script_bad_func_def, 0, "a refinement after return:"},
        {"a return: [integer!] b", err::script_bad_func_def, 0, "return: must be followed by its end"},
        {"a return: integer!", err::script_bad_func_def, 0, "return: takes a type block"},
        {"a return:", err::script_bad_func_def, 0, "return: at the end without its block"},
        {"return: [integer!] return: [integer!]", err::script_bad_func_def, 0, "a second return:"},
        {"a /local b return: [integer!]", err::script_bad_func_def, 0, "return: after /local"},
        {"result: [integer!]", err::script_bad_func_def, 0, "the only set-word is return:"},
        {"RETURN: [integer!]", ok, 0, "return: is recognised in any letter case"},
        {"/local 'a", err::script_bad_func_def, 0, "locals are plain words"},
        {"/local :a", err::script_bad_func_def, 0, "locals are plain words"},
        {"/local a b", ok, 0, "plain locals"},
        {"/local a /ref", err::script_bad_func_def, 0, "a refinement after /local"},
        {"/ref [integer!]", err::script_bad_func_def, 0, "a refinement takes no type block"},
        {"/ref 1", err::script_bad_func_def, 0, "a refinement followed by a number"},
        {"a 1", err::script_bad_func_def, 0, "a number in the spec"},
        {"a a", err::script_dup_vars, 0, "a repeated argument"},
        {"a /a", err::script_dup_vars, 0, "refinements share the arguments' names"},
        {"a /local A", err::script_dup_vars, 0, "names compare in any letter case"},
        {"a /local b /local", err::script_dup_vars, 0, "a second /local"},
        {"[trace] a", ok, function::FLAG_TRACE, "the trace attribute"},
        {"[no-trace]", ok, function::FLAG_NO_TRACE, "the no-trace attribute"},
        {"[trace no-trace]", ok, function::FLAG_TRACE | function::FLAG_NO_TRACE, "both attributes"},
        {"[foo] a", ok, 0, "other attribute words are ignored"},
        {"[1] a", err::script_bad_func_def, 0, "attributes are words"},
        {"a [block!] [trace]", err::script_bad_func_def, 0, "only the first cell can be the attribute block"},
        {"a [fn-test-type fn-test-set]", ok, 0, "words whose values are a datatype and a typeset"},
        {"a [fn-test-unset]", err::script_invalid_type_spec, 0, "a word without a value"},
        {"a [integer! 1]", err::script_invalid_type_spec, 0, "a number in a type block"},
        {"a [\"text\"]", err::script_invalid_type_spec, 0, "a string in a type block"},
        {"", ok, 0, "the empty spec"},
    };
    for (const spec_case& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + ": " + c.why);
        cell* spec = code(c.spec);
        // Assigned inside the lambda only if check_spec returns; after a raise it keeps this 0.
        uint32_t flags = 0;
        testing::raised_error raised = raise_of([&] { flags = function::check_spec(spec); });
        if (c.error == ok) {
            // raise_of answers code -1 when the callable finished without raising.
            EXPECT_EQ(raised.code, -1);
            EXPECT_EQ(flags, c.flags);
        } else {
            EXPECT_EQ(raised.code, code_of(c.error));
        }
        // Releases the slot that code() took in this pass, so the long table does not pile up
        // specs on the stack.
        stack::drop_slots(1);
    }
}

// Besides the code, an error carries an argument that ends up in the message. raise_of gives it as
// molded text in arg1, which is what these rows compare.
TEST_F(FunctionTest, SpecErrorsNameTheSpecTheEntryOrTheRepeatedWord) {
    struct naming_case {
        const char* spec;
        const char* argument;
    };
    // In `a b /c b a` the scan meets the second b before the second a, yet the answer is a. The
    // name reported is the earliest one in the spec that recurs, not the first repetition reached
    // from the left.
    const naming_case cases[] = {
        {"a \"doc\" [integer!]", "[a \"doc\" [integer!]]"},  // bad-func-def names the whole spec
        {"a [integer! 12]", "12"},                           // invalid-type-spec names the entry
        {"a b /c b a", "a"},                                 // the first name that comes again
        {"x y /c y", "y"},
    };
    for (const naming_case& c : cases) {
        SCOPED_TRACE(c.spec);
        cell* spec = code(c.spec);
        EXPECT_EQ(raise_of([&] { function::check_spec(spec); }).arg1, c.argument);
        stack::drop_slots(1);
    }
}

TEST_F(FunctionTest, CheckingStartsAtTheSpecIndex) {
    // Read from its head this spec would raise script_dup_vars, as the row `a a` above shows. The
    // absence of an error therefore proves that cells before the index are ignored.
    cell* spec = code("a a b");
    spec->w1 = 1;  // from the second a: no repeat
    EXPECT_EQ(raise_of([&] { function::check_spec(spec); }).code, -1);
}

// --- Collecting locals ------------------------------------------------------------------

TEST_F(FunctionTest, FunctionCollectsSetWordsAndLoopWords) {
    // spec_after is the spec once edited in place, and collected is the separate block of words
    // that collect_locals answers. The two can differ: words already listed after /local are kept
    // in the spec but are usually absent from collected.
    struct collect_case {
        const char* spec;
        const char* body;
        const char* spec_after;
        const char* collected;
    };
    // Words come out in order of first appearance, each once. /extern and its words are removed
    // from the spec, and in `a /extern x /local b` the b after it is collected again, giving [b
    // c]. In the first row z is missing because map-each does not declare its word. `repeat [i]`
    // adds nothing, as repeat takes a single word and not a block.
    const collect_case cases[] = {
        {"", "x: 1 foreach [k v] blk [] repeat i 10 [] remove-each y series [] map-each z series []", "[/local x k v i y]",
         "[x k v i y]"},
        {"a /extern x", "x: 1 y: 2", "[a /local y]", "[y]"},
        {"a", "local: 1", "[a /local]", "[]"},  // `local` is never collected
        {"a", "a: 1 b: 2 b: 3", "[a /local b]", "[b]"},
        {"A", "a: 1", "[A]", "[]"},  // spec names compare in any letter case
        {"a /local b", "c: 1", "[a /local b c]", "[c]"},
        {"a /extern x /local b", "c: 1 x: 2", "[a /local b c]", "[b c]"},
        {"'a :b /r c", "a: b: r: c: d: 1", "['a :b /r c /local d]", "[d]"},
        {"a return: [integer!]", "return: 1 q: 2", "[a return: [integer!] /local q]", "[q]"},
        {"", "(p: 1) [q: 2 [r: 3]]", "[/local p q r]", "[p q r]"},
        {"", "foreach w blk [] foreach w2: blk [] foreach 1 []", "[/local w w2]", "[w w2]"},
        {"", "repeat [i] 10 [] repeat j: 5 []", "[/local j]", "[j]"},
        {"", "remove-each ['a :b c] series []", "[/local a b c]", "[a b c]"},
        {"", "FOREACH [k] b []", "[/local k]", "[k]"},
        {"", "n: 1 foreach", "[/local n]", "[n]"},  // a loop word at the end takes nothing
        {"a", "print a", "[a]", "[]"},
    };
    for (const collect_case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.spec + "] [" + c.body + "]");
        // The body is shared by no other row: collect loads fresh blocks, so the in-place edit of
        // one spec cannot leak into the next row.
        auto [spec_after, collected] = collect(c.spec, c.body);
        EXPECT_EQ(spec_after, c.spec_after);
        EXPECT_EQ(collected, c.collected);
    }
}

// A body can reach itself through its own cells, so the walk has to recognise blocks it is already
// inside; without that it would not end.
TEST_F(FunctionTest, CollectingStopsAtABodyThatContainsItself) {
    cell* spec = code("a");
    cell* body = code("c: 1 [d: 2]");
    // The appended cell names the same series as body, which closes the cycle. The body's cells
    // are then c:, 1, the nested block at index 2, and the body itself at index 3.
    block::append_copy(body, body);
    block::append_copy(block::get_cell(body, 2), body);  // and the nested block holds the body
    cell* collected = function::collect_locals(spec, body);
    // Each set-word is found once although the cycle makes both reachable by several routes.
    EXPECT_EQ(molded(spec), "[a /local c d]");
    EXPECT_EQ(molded(collected), "[c d]");
}

// The strict check applies only to specs that contain /extern, and it covers cells standing before
// it: here the 1 comes first and is still the cell named by the error.
TEST_F(FunctionTest, ExternRefusesCellsThatAreNotWords) {
    cell* spec = code("a 1 /extern x");
    cell* body = code("x: 1");
    testing::raised_error raised = raise_of([&] { function::collect_locals(spec, body); });
    EXPECT_EQ(raised.code, code_of(err::script_bad_func_extern));
    EXPECT_EQ(raised.arg1, "1");
    // Without /extern the same cell is left alone.
    cell* plain = code("a 1");
    // The same spec cell passes because collecting does not check the grammar; that is the work of
    // check_spec.
    EXPECT_EQ(raise_of([&] { function::collect_locals(plain, body); }).code, -1);
}

// --- Building ------------------------------------------------------------------------------------

TEST_F(FunctionTest, MakeBuildsTheCellContextAndExtras) {
    // Three names give three context keys: a is 0, b is 1 and c is 2. The type block adds none.
    cell* f = make_function("a [integer!] /b c", "a + c [nested]");
    ASSERT_TRUE(f->is(TYPE_FUNCTION));
    EXPECT_EQ(molded(f), "func [a [integer!] /b c][a + c [nested]]");
    EXPECT_EQ(testing::formed(f), "?function?");

    // Layout of a function cell as checked here: w1 is its context, w2 its spec series and w3 its
    // extras series.
    node_ref ctx = f->w1;
    EXPECT_EQ(context::kind_of(ctx), context::KIND_FUNCTION);
    // The context holds no values of its own; a call's arguments live in stack slots, so a word's
    // key index selects a cell of the argument section.
    EXPECT_TRUE(context::values_on_stack(ctx));
    EXPECT_EQ(context::key_count(ctx), 3);
    EXPECT_EQ(context::self_cell(ctx)->w3, f->w3) << "the self cell holds the function";

    memory::series_buffer* x = memory::buffer_of(f->w3);
    ASSERT_EQ(x->length(), function::EXTRAS_COUNT);
    EXPECT_TRUE(x->head_cell()[function::EXTRAS_BODY].is(TYPE_BLOCK));
    // The descriptor cell is among these. It stays unset until argument_descriptors first fills
    // it.
    for (int i : {1, 2, 3, 4}) EXPECT_TRUE(x->head_cell()[i].is(TYPE_UNSET)) << i;
    // The body copy is bound to the function context: `a` is key 0, `c` key 2.
    cell* body = function::extras_cell(f, function::EXTRAS_BODY);
    // A bound word keeps its context in w1 and its key index in w3. The body's cells are a, +, c
    // and [nested], so c is cell 2 and, since b took key 1, also key 2.
    EXPECT_EQ(block::get_cell(body, 0)->w1, ctx);
    EXPECT_EQ(block::get_cell(body, 0)->w3, 0u);
    EXPECT_EQ(block::get_cell(body, 2)->w1, ctx);
    EXPECT_EQ(block::get_cell(body, 2)->w3, 2u);
}

TEST_F(FunctionTest, TheBodyIsADeepCopyAndTheSpecIsSharedAtItsHead) {
    cell* spec = code("a");
    cell* body = code("[x] (y)");
    // Assembled by hand instead of through make_function, because the test needs the source spec
    // and body cells to compare and change after the function is made.
    cell* argument = block::push_empty(2);
    block::append_copy(argument, spec);
    block::append_copy(argument, body);
    cell type{TYPE_DATATYPE, TYPE_FUNCTION, 0, 0};
    cell* f = stack::push_copy(function::make(&type, argument, TYPE_FUNCTION));
    EXPECT_EQ(f->w2, spec->w2) << "a spec at its head is not copied";
    // Changing the source body, deep inside, leaves the function alone.
    cell* nested = stack::push_copy(block::get_cell(body, 0));
    block::append_copy(nested, nested);
    cell* paren = stack::push_copy(block::get_cell(body, 1));
    block::append_copy(paren, spec);
    // The molded text shows the original [x] and (y). A shallow copy would share those inner
    // series and show the appended cells.
    EXPECT_EQ(molded(f), "func [a][[x] (y)]");
}

// push_new takes spec, body, context, code, extra and flags, in that order. A context of 0 asks it
// to make one from the spec.
TEST_F(FunctionTest, PushNewCopiesASpecPastItsHeadAndClampsIndexes) {
    cell* spec = code("skipped a b");
    spec->w1 = 1;
    cell* body = code("a b");
    body->w1 = 9;  // past the tail: clamped, the copy is empty
    // The low byte of 0xFF overlaps the type id in the header. It must be masked away, leaving the
    // trace flag and TYPE_FUNCTION.
    function::push_new(spec, body, 0, 7, 9, function::FLAG_TRACE | 0xFF);
    cell* f = stack::last_slot();
    // The copy holds just the cells from the index on, so `skipped` is gone from the molded text
    // and gets no key: two keys remain, not three.
    EXPECT_NE(f->w2, spec->w2);
    EXPECT_EQ(f->header, function::FLAG_TRACE | TYPE_FUNCTION) << "flags cannot overwrite the type";
    EXPECT_EQ(molded(f), "func [a b][]");
    EXPECT_EQ(function::extras_cell(f, function::EXTRAS_CODE)->w2, 7u);
    EXPECT_EQ(function::extras_cell(f, function::EXTRAS_EXTRA)->w2, 9u);
    EXPECT_EQ(context::key_count(f->w1), 2);
}

// A none body stands for a function with compiled code alone; the code value 3 is passed where the
// other functions pass 0.
TEST_F(FunctionTest, ABodyOfNoneIsAcceptedAndMolded) {
    cell* spec = code("a");
    cell none_body{TYPE_NONE, 0, 0, 0};
    function::push_new(spec, &none_body, 0, 3, 0, 0);
    cell* f = stack::last_slot();
    EXPECT_TRUE(function::extras_cell(f, function::EXTRAS_BODY)->is(TYPE_NONE));
    // none is molded after a space, unlike a block body, which follows the spec directly as in
    // `func [a][a]`.
    EXPECT_EQ(molded(f), "func [a] none");
    // Any other body is refused.
    cell number{TYPE_INTEGER, 0, 1, 0};
    EXPECT_EQ(raise_of([&] { function::push_new(spec, &number, 0, 0, 0, 0); }).code, code_of(err::script_bad_func_def));
}

TEST_F(FunctionTest, PushNewWithAGivenContextBindsNothing) {
    cell* spec = code("a");
    cell* body = code("a");
    cell* other = code("a");
    // A nonzero context makes push_new skip both building a context and binding the body. The
    // caller is then responsible for the bindings.
    node_ref given = context::make_from_words(other, true, false, context::KIND_FUNCTION);
    node_ref answered = function::push_new(spec, body, given, 0, 0, 0);
    cell* f = stack::last_slot();
    EXPECT_EQ(answered, f->w1);
    // The self cell is filled in even for a context handed in, so code that starts from the
    // context still reaches this function's extras.
    EXPECT_EQ(context::self_cell(f->w1)->w3, f->w3);
    cell* bound = block::get_cell(function::extras_cell(f, function::EXTRAS_BODY), 0);
    EXPECT_NE(bound->w1, f->w1) << "the body keeps its global binding";
}

TEST_F(FunctionTest, MakeRefusesOtherShapes) {
    // The first five are wrong in shape: make wants a block whose first two cells are blocks. The
    // last two have the right shape and fail later, in the spec check, so `[[a a] []]` gives
    // script_dup_vars.
    const char* shapes[] = {"[a]", "[[a]]", "[[a] 1]", "[1 [a]]", "1", "[[a a] []]", "[[a \"doc\" [integer!]] []]"};
    const err expected[] = {err::script_bad_func_def, err::script_bad_func_def, err::script_bad_func_def,
                            err::script_bad_func_def, err::script_bad_func_def, err::script_dup_vars,
                            err::script_bad_func_def};
    for (size_t i = 0; i < std::size(shapes); ++i) {
        SCOPED_TRACE(shapes[i]);
        // code() wraps the text in a block, so its first cell is the argument itself: `1` arrives
        // as an integer and `[a]` as a block of one word. The wrapper and this copy are the two
        // slots dropped below.
        cell* argument = stack::push_copy(block::get_cell(code(shapes[i]), 0));
        cell type{TYPE_DATATYPE, TYPE_FUNCTION, 0, 0};
        EXPECT_EQ(raise_of([&] { function::make(&type, argument, TYPE_FUNCTION); }).code, code_of(expected[i]));
        stack::drop_slots(2);
    }
}

// --- Reflection, comparison ------------------------------------------------------------------------

TEST_F(FunctionTest, ReflectAnswersTheSpecSeriesTheBodyAndBoundWords) {
    cell* f = make_function("a /b c", "a");
    cell* spec = stack::push_copy(function::reflect(f, symbols::spec));
    // Same series at index 0: reflection hands out the function's own spec, so a change made
    // through the answer would reach the function.
    EXPECT_EQ(spec->w2, f->w2);
    EXPECT_EQ(spec->w1, 0u);
    cell* body = stack::push_copy(function::reflect(f, symbols::body));
    EXPECT_EQ(body->w2, function::extras_cell(f, function::EXTRAS_BODY)->w2) << "the body itself, not a copy";
    cell* words = stack::push_copy(function::reflect(f, symbols::words));
    EXPECT_EQ(molded(words), "[a b c]");
    // The refinement /b is answered as a plain word, and each word's w3 equals its position, which
    // lets the caller use the words directly on the function's context.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(block::get_cell(words, i)->is(TYPE_WORD));
        EXPECT_EQ(block::get_cell(words, i)->w1, f->w1);
        EXPECT_EQ(block::get_cell(words, i)->w3, uint32_t(i));
    }
    // A facet the function type does not offer raises an error instead of answering none.
    EXPECT_EQ(raise_of([&] { function::reflect(f, symbols::class_); }).code, code_of(err::internal_not_done));
}

// The two functions have identical text, so only identity can tell them apart. f_copy is another
// cell with the same w3 and therefore equal to f.
TEST_F(FunctionTest, FunctionsAreEqualOnlyToThemselves) {
    cell* f = make_function("a", "a");
    cell* g = make_function("a", "a");
    cell* f_copy = stack::push_copy(f);
    cell number{TYPE_INTEGER, 0, 1, 0};
    struct compare_case {
        cell* other;
        int op;
        int expected;
    };
    // Different functions are ordered by their extras node: with f at 40 and g at 52 the result is
    // -1, the other way round 1. The order is consistent for a given pair but says nothing about
    // content.
    int order = f->w3 < g->w3 ? -1 : 1;
    // -2 means that the comparison is not supported. Here that is ops 3, 6 and 10 between
    // different functions, and a value of another type even for op 0.
    const compare_case cases[] = {
        {f_copy, 0, 0}, {f_copy, 2, 0}, {f_copy, 9, 0}, {f_copy, 12, 0}, {g, 0, order}, {g, 1, order},
        {g, 7, order}, {g, 8, order}, {g, 3, -2},  {g, 6, -2},        {g, 10, -2},   {&number, 0, -2},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(function::compare(f, c.other, c.op), c.expected) << "op " << c.op;
    }
}

TEST_F(FunctionTest, MoldAndFormChargeThePartBudget) {
    cell* f = make_function("a", "a");
    cell* output = string::push_empty();
    // The 100 is the number of characters still wanted. mold answers what is left: `func [a][a]`
    // has 11 characters, which leaves 89.
    int left = function::mold(f, output, false, false, false, nullptr, 100, 0);
    EXPECT_EQ(string::to_utf8(output), "func [a][a]");
    EXPECT_EQ(left, 100 - 11);
    string::reset(output);
    // Forming writes `?function?`, 10 characters, so 90 of the 100 remain.
    EXPECT_EQ(function::form(f, output, nullptr, 100), 90);
    cell none_body{TYPE_NONE, 0, 0, 0};
    cell* spec = code("a");
    function::push_new(spec, &none_body, 0, 0, 0, 0);
    string::reset(output);
    EXPECT_EQ(function::mold(stack::last_slot(), output, false, false, false, nullptr, 100, 0), 100 - 13);
}

// --- The argument section -------------------------------------------------------------------------

TEST_F(FunctionTest, CountLocalsAndPushLocals) {
    // relaxed and strict are the answers for the last argument false and true. They differ only
    // when no /local is found from start on: 0 against -1, which lets a strict caller tell a
    // missing /local from an empty one, which gives 1.
    struct count_case {
        const char* spec;
        int32_t start;
        int32_t relaxed;
        int32_t strict;
    };
    // The refinement counts along with its words, so `a /local b c` gives 3. Starting at 2 in `a
    // /local b` is already past /local and finds none. `/local b /r c` spans four cells but gives
    // 3.
    const count_case cases[] = {
        {"a /local b c", 0, 3, 3},  {"a", 0, 0, -1},           {"a /local", 0, 1, 1},
        {"a /local b", 2, 0, -1},   {"/local b /r c", 0, 3, 3}, {"a /LOCAL b", 1, 2, 2},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.spec);
        cell* spec = code(c.spec);
        // The spec is passed as its series node, not as a cell, so start counts from the head of
        // the series.
        EXPECT_EQ(function::count_locals(spec->w2, c.start, false), c.relaxed);
        EXPECT_EQ(function::count_locals(spec->w2, c.start, true), c.strict);
        stack::drop_slots(1);
    }
    cell* before = stack::state.args_top;
    // The count includes /local itself, as count_locals does: the first cell is the refinement's
    // false and the other two are none for its words.
    function::push_locals(3);
    ASSERT_EQ(stack::state.args_top, before + 3);
    EXPECT_TRUE(before[0].is(TYPE_LOGIC) && before[0].w1 == 0);
    EXPECT_TRUE(before[1].is(TYPE_NONE) && before[2].is(TYPE_NONE));
    function::push_locals(0);
    EXPECT_EQ(stack::state.args_top, before + 3);
}

TEST_F(FunctionTest, ArgumentDescriptorsDescribeTheSectionAndAreCached) {
    // One spec with each kind of entry. The attribute block, the doc strings and return: with its
    // types take no section cell, which leaves seven keys: a, b, only, c, local, d and e.
    cell* f = make_function("[trace] \"doc\" a [integer!] 'b /only c [fn-test-set] \"c\" return: [block!] /local d e",
                            "a");
    // The answer is a flat block: the positional count, the total, then a key and an info cell per
    // entry. Entry i has its key at 2 + 2i and its info at 3 + 2i, so seven entries fill cells 2
    // to 15.
    cell* d = function::argument_descriptors(f);
    ASSERT_TRUE(d->is(TYPE_BLOCK));
    EXPECT_EQ(integer::read_cell(block::get_cell(d, 0)), 2) << "positional arguments";
    EXPECT_EQ(integer::read_cell(block::get_cell(d, 1)), 7) << "one section cell per key";
    EXPECT_EQ(context::key_count(f->w1), 7);
    struct pair_case {
        type_id key_type;
        const char* key;
        type_id info_type;
        int count;  // for refinements
    };
    // The info cell depends on the entry: a typeset of accepted types for an argument, the number
    // of following words for a refinement (1 for /only, 2 for /local), and none for a local, which
    // no caller supplies.
    const pair_case pairs[] = {
        {TYPE_WORD, "a", TYPE_TYPESET, 0},        {TYPE_LIT_WORD, "'b", TYPE_TYPESET, 0},
        {TYPE_REFINEMENT, "/only", TYPE_INTEGER, 1}, {TYPE_WORD, "c", TYPE_TYPESET, 0},
        {TYPE_REFINEMENT, "/local", TYPE_INTEGER, 2}, {TYPE_WORD, "d", TYPE_NONE, 0},
        {TYPE_WORD, "e", TYPE_NONE, 0},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(pairs[i].key);
        // Cells inside a block: read again after molding, which allocates.
        EXPECT_EQ(block::get_cell(d, 2 + 2 * i)->header, uint32_t(pairs[i].key_type));
        EXPECT_EQ(molded(block::get_cell(d, 2 + 2 * i)), pairs[i].key);
        cell* info = block::get_cell(d, 3 + 2 * i);
        EXPECT_EQ(info->type(), pairs[i].info_type);
        if (info->is(TYPE_INTEGER)) {
            EXPECT_EQ(integer::read_cell(info), pairs[i].count);
        }
    }
    // Cells 3, 5 and 9 are the infos of entries 0, 1 and 3, that is a, 'b and c. The types of c
    // come through the word fn-test-set, whose typeset was set in SetUp.
    cell* a_types = block::get_cell(d, 3);
    EXPECT_TRUE(typeset::has(a_types, TYPE_INTEGER));
    EXPECT_EQ(typeset::count(a_types), 1);
    cell* b_types = block::get_cell(d, 5);
    EXPECT_FALSE(typeset::has(b_types, TYPE_UNSET)) << "the default accepts every type but unset!";
    EXPECT_TRUE(typeset::has(b_types, TYPE_NONE));
    cell* c_types = block::get_cell(d, 9);
    EXPECT_TRUE(typeset::has(c_types, TYPE_FLOAT) && typeset::has(c_types, TYPE_INTEGER));
    // Kept in extras cell 1 and answered from there the next time.
    EXPECT_EQ(function::extras_cell(f, function::EXTRAS_DESCRIPTORS)->w2, d->w2);
    cell* again = function::argument_descriptors(f);
    EXPECT_EQ(again->w2, d->w2);
    cell number{TYPE_INTEGER, 0, 1, 0};
    EXPECT_EQ(raise_of([&] { function::argument_descriptors(&number); }).code, code_of(err::script_invalid_arg));
}

// --- Cloning for objects ------------------------------------------------------------------------

TEST_F(FunctionTest, CloningCopiesTheContextAndRebindsTheBody) {
    // The object has the single field n. In the body below, n can only bind to the object and a
    // only to the function, so each binding shows which context claimed the word.
    cell* fields = code("n");
    node_ref object_context = context::make_from_words(fields, false, true, context::KIND_OBJECT);
    cell* object = stack::push_slot();
    *object = cell{TYPE_OBJECT, object_context, 0, 0};
    cell* spec = code("[trace] a");
    cell* body = code("n + a [n]");
    // 5 and 6 are marker values for the code and extra cells; they make it visible which of them a
    // clone takes over.
    function::push_new(spec, body, 0, 5, 6, function::FLAG_TRACE);
    cell* original = stack::last_slot();

    cell* clone = function::clone_for_object(original, object);
    EXPECT_TRUE(clone->is(TYPE_FUNCTION));
    EXPECT_EQ(clone->header & function::ATTRIBUTE_MASK, function::FLAG_TRACE);
    EXPECT_EQ(clone->w2, original->w2) << "the same spec";
    EXPECT_NE(clone->w1, original->w1) << "a new context";
    EXPECT_NE(clone->w3, original->w3);
    EXPECT_EQ(context::key_count(clone->w1), 1);
    EXPECT_EQ(context::self_cell(clone->w1)->w3, clone->w3);
    cell* cloned_body = function::extras_cell(clone, function::EXTRAS_BODY);
    EXPECT_NE(cloned_body->w2, function::extras_cell(original, function::EXTRAS_BODY)->w2);
    // The cloned body is n, +, a and [n], at indexes 0 to 3. The original's body must stay as it
    // was, since the next object cloned from the same prototype starts from it.
    EXPECT_EQ(block::get_cell(cloned_body, 0)->w1, object->w1) << "n is the object's";
    EXPECT_EQ(block::get_cell(cloned_body, 2)->w1, clone->w1) << "a is the clone's";
    EXPECT_EQ(block::get_cell(block::get_cell(cloned_body, 3), 0)->w1, object->w1) << "bound deep";
    EXPECT_TRUE(function::extras_cell(clone, function::EXTRAS_CODE)->is(TYPE_UNSET)) << "runs interpreted";
    EXPECT_EQ(molded(clone), "func [[trace] a][n + a [n]]");

    // Without interpreted body the compiled code is all there is: it stays.
    cell none_body{TYPE_NONE, 0, 0, 0};
    // With no body to rebind, dropping the code as above would leave the clone nothing to run.
    function::push_new(spec, &none_body, 0, 5, 6, 0);
    cell* compiled = function::clone_for_object(stack::last_slot(), object);
    EXPECT_TRUE(function::extras_cell(compiled, function::EXTRAS_BODY)->is(TYPE_NONE));
    EXPECT_EQ(function::extras_cell(compiled, function::EXTRAS_CODE)->w2, 5u);
    EXPECT_EQ(function::extras_cell(compiled, function::EXTRAS_EXTRA)->w2, 6u);
}

// Each object made from a prototype clones the prototype's methods one after another: the
// clones of each method share one descriptor block (and so one call plan), however many
// methods lie between.
TEST_F(FunctionTest, ClonedMethodsShareTheirSpecsDescriptors) {
    cell* fields = code("n");
    node_ref object_context = context::make_from_words(fields, false, true, context::KIND_OBJECT);
    cell* object = stack::push_slot();
    *object = cell{TYPE_OBJECT, object_context, 0, 0};
    const char* specs[] = {"a b", "a [integer!]", "", "/only c"};
    cell* methods[4];
    for (int m = 0; m < 4; ++m) {
        function::push_new(code(specs[m]), code("n"), 0, 0, 0, 0);
        methods[m] = stack::last_slot();
    }
    node_ref shared[4] = {};
    // Clones are made method by method within each round, so two clones of one method have three
    // others between them. A cache that remembered only the latest spec would miss each time and
    // fail from round 1 on.
    for (int round = 0; round < 3; ++round) {
        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(specs[m]);
            cell* clone = function::clone_for_object(methods[m], object);
            node_ref descriptors = function::argument_descriptors(clone)->w2;
            // Round 0 records each method's descriptor node; rounds 1 and 2 must meet the same
            // four nodes, although each clone is a new function with its own extras.
            if (round == 0) shared[m] = descriptors;
            // The sharing lasts until the next collection, which the torture mode makes at
            // every allocation.
            if (!gc::torture_mode()) {
                EXPECT_EQ(descriptors, shared[m]) << "round " << round;
            }
        }
    }
    for (int m = 1; m < 4; ++m) EXPECT_NE(shared[m], shared[0]);
}

TEST_F(FunctionTest, RegistrationFillsOnlyTheFiveSlots) {
    // Action ids run from 1 up to and including ACTION_COUNT. Checking them all also catches a
    // handler registered by mistake, not just one that is absent.
    for (int a = 1; a <= ACTION_COUNT; ++a) {
        bool own = a == ACTION_MAKE || a == ACTION_REFLECT || a == ACTION_FORM || a == ACTION_MOLD || a == ACTION_COMPARE;
        EXPECT_EQ(type_registry::handler_of(TYPE_FUNCTION, static_cast<action>(a)) != nullptr, own) << a;
    }
}

}  // namespace
}  // namespace zor
