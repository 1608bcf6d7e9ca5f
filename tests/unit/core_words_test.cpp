// The core global words: the actions' spec data agrees with the action table (a wrong
// refinement order or count would hand an entry the wrong argument cells), and after the
// installation the words evaluate as the language expects: datatypes, base values,
// typesets, actions and natives with their refinements, and the operators.
//
// The installation binds words of the process-wide global context; each test puts back
// every global value afterwards, so the other suites see the context as they left it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "boot/boot-environment.h"
#include "boot/core-words.h"
#include "boot/routines/routines.h"
#include "runtime/binding/context.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/interpreter.h"
#include "runtime/eval/lexer/lexer.h"
#include "runtime/eval/natives/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/throw.h"
#include "runtime/binding/symbol.h"
#include "tests/unit/code_notation.h"
#include "tests/unit/boot_fixture.h"
#include "tests/unit/runtime_fixture.h"

namespace zor {
namespace {

TEST(CoreWordsData, ActionSpecsAgreeWithTheActionTable) {
    testing::ensure_runtime();
    stack::stack_guard guard;
    std::string source(boot::action_specs_source());
    cell* loaded = testing::load_text(source);
    ASSERT_TRUE(loaded->is(TYPE_BLOCK));
    int64_t length = block::rest_length(loaded);
    ASSERT_EQ(length % 3, 0) << "name index [spec] triples";

    std::set<int> seen;
    for (int64_t i = 0; i < length; i += 3) {
        const cell* name = block::get_cell(loaded, i);
        const cell* index = block::get_cell(loaded, i + 1);
        const cell* spec = block::get_cell(loaded, i + 2);
        ASSERT_TRUE(name->is(TYPE_WORD)) << "entry " << i / 3;
        ASSERT_TRUE(index->is(TYPE_INTEGER)) << "entry " << i / 3;
        ASSERT_TRUE(spec->is(TYPE_BLOCK)) << "entry " << i / 3;
        int action_index = static_cast<int32_t>(index->w2);
        std::string word(symbol::name_of(static_cast<int32_t>(name->w2)));
        ASSERT_TRUE(action_index >= 1 && action_index <= ACTION_COUNT) << word;
        EXPECT_TRUE(seen.insert(action_index).second) << word << ": index listed twice";
        EXPECT_EQ(word, action_names[action_index - 1]) << "index " << action_index;

        // Plain words and refinements (no type blocks), with doc strings for help: one
        // describing the action first, then at most one after each word. The entry takes
        // the refinements in this order.
        int refinements = 0;
        int64_t spec_length = block::rest_length(spec);
        ASSERT_GT(spec_length, 0) << word;
        EXPECT_TRUE(block::get_cell(spec, series::index_of(spec))->is(TYPE_STRING)) << word << ": no description";
        bool after_string = false;
        for (int64_t j = 0; j < spec_length; ++j) {
            const cell* item = block::get_cell(spec, series::index_of(spec) + j);
            if (item->is(TYPE_STRING)) {
                EXPECT_FALSE(after_string) << word << ": item " << j << " is a second doc string in a row";
                after_string = true;
                continue;
            }
            after_string = false;
            if (item->is(TYPE_REFINEMENT)) {
                ++refinements;
            } else {
                EXPECT_TRUE(item->is(TYPE_WORD)) << word << ": item " << j;
            }
        }
        EXPECT_EQ(refinements, actions::refinement_count(action_index)) << word;
    }
    // Every action has a word except eval-path, set-path and compare.
    for (int a = 1; a <= ACTION_COUNT; ++a) {
        bool wordless = a == ACTION_EVAL_PATH || a == ACTION_SET_PATH || a == ACTION_COMPARE;
        EXPECT_EQ(seen.count(a), wordless ? 0u : 1u) << action_names[a - 1];
    }
}

using CoreWords = testing::boot_environment_fixture;

TEST_F(CoreWords, WordsEvaluateToTheirValues) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        // Datatypes, base values, typesets.
        {"integer!", "integer!"},
        {"datatype!", "datatype!"},
        {"type? string!", "datatype!"},
        {"none", "none"},
        {"type? true", "logic!"},
        {"false", "false"},
        {"number!", "make typeset! [integer! float! percent!]"},
        // series! names the typeset, not the datatype of that name.
        {"type? series!", "typeset!"},
        {"type? any-type!", "typeset!"},
        // The internal types have no word.
        {"symbol!", "error 300: symbol! none none"},
        {"context!", "error 300: context! none none"},
        {"triple!", "error 300: triple! none none"},
        // Actions, with refinements in spec order.
        {"type? :append", "action!"},
        {"append/only [1] [2]", "[1 [2]]"},
        {"append/dup [] 7 3", "[7 7 7]"},
        {"append/part/dup [] [1 2 3] 2 2", "[1 2 1 2]"},
        {"mold/only [1 2]", "\"1 2\""},
        {"mold/part [1 2 3] 4", "\"[1 2\""},
        {"form 1.5", "\"1.5\""},
        {"copy/part \"abcdef\" 2", "\"ab\""},
        {"find/skip [1 2 2 3] 2 2", "[2 3]"},
        {"find/skip [1 2 3 2] 2 2", "none"},
        {"select [a 1 b 2] 'b", "2"},
        {"at \"abc\" 2", "\"bc\""},
        {"skip [1 2 3] 2", "[3]"},
        {"length? next [1 2 3]", "2"},
        {"pick [a b c] 3", "c"},
        {"power 2 10", "1024"},
        {"round/to 7 5", "5"},
        {"negate 5", "-5"},
        // An argument's word comes from the spec data: negate's is `number`, power's second
        // `exponent`.
        {"negate \"a\"", "error 305: negate string! number"},
        {"power 2 \"a\"", "error 305: power string! exponent"},
        // Natives.
        {"type? :if", "native!"},
        {"if true [1]", "1"},
        {"either 1 > 2 ['a] ['b]", "b"},
        {"not-equal? 1 2", "true"},
        // Operators.
        {"1 + 2", "3"},
        {"10 - 4", "6"},
        {"6 * 7", "42"},
        {"7 / 2", "3.5"},
        {"7 % 3", "1"},
        {"2 ** 3", "8"},
        {"1 = 1.0", "true"},
        {"1 <> 2", "true"},
        {"1 == 1.0", "false"},
        {"\"a\" =? \"a\"", "false"},
        {"1 < 2", "true"},
        {"2 > 1", "true"},
        {"2 <= 2", "true"},
        {"1 >= 2", "false"},
        {"true and false", "false"},
        {"true or false", "true"},
        {"true xor true", "false"},
        {"6 and 3", "2"},
        {"type? :+", "op!"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.code), c.expected) << c.code;
}

// The spec blocks of native! and action! values are the ones of the data files.
TEST_F(CoreWords, CallablesCarryTheSpecsOfTheDataFiles) {
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        // The specs without their doc strings.
        {"remove-each v copy reflect :if 'spec [string? v]", "[cond [any-type!] then-blk [block!]]"},
        {"remove-each v copy reflect :switch 'spec [string? v]",
         "[value [any-type!] cases [block!] /default case [block!]]"},
        {"remove-each v copy reflect :append 'spec [string? v]", "[series value /part length /only /dup count]"},
        {"remove-each v copy reflect :trim 'spec [string? v]", "[series /head /tail /auto /lines /all /with str]"},
        {"remove-each v copy reflect :+ 'spec [string? v]", "[value1 value2]"},
        {"remove-each v copy reflect :and 'spec [string? v]", "[value1 value2]"},
        // The doc strings: the description first, then one after each word.
        {"first reflect :if 'spec", "{Evaluates a block when a condition is true; else returns none}"},
        {"pick reflect :if 'spec 4", "\"The condition\""},
        {"pick reflect :append 'spec 7", "\"Limit the number of values inserted\""},
        {"pick reflect :insert 'spec 7", "\"Limit the number of values inserted\""},
        {"reflect :if 'body", "1"},
        {"reflect :write 'body", "62"},
        {"reflect :apply 'body", "107"},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.code), c.expected) << c.code;
}

// Every native and every worded action ends up bound to a value of its own table index.
TEST_F(CoreWords, EveryNativeAndActionIsBound) {
    for (int i = 1; i <= natives::NATIVE_COUNT; ++i) {
        const natives::spec_entry* entry = natives::spec_of(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(evaluate(std::string("reflect :") + entry->name + " 'body"), std::to_string(i)) << entry->name;
    }
    for (int a = 1; a <= ACTION_COUNT; ++a) {
        if (a == ACTION_EVAL_PATH || a == ACTION_SET_PATH || a == ACTION_COMPARE) continue;
        EXPECT_EQ(evaluate(std::string("type? :") + action_names[a - 1]), "action!") << action_names[a - 1];
        EXPECT_EQ(evaluate(std::string("reflect :") + action_names[a - 1] + " 'body"), std::to_string(a))
            << action_names[a - 1];
    }
}


// The named typesets are bound from source, while the natives check their arguments
// against the runtime's own table of them: the two must agree member for member, or a
// native would accept what its spec, as help shows it, refuses.
TEST_F(CoreWords, TheSourceTypesetsAreTheOnesTheNativesCheck) {
    int named = 0;
    for (int i = 0; const char* name = natives::named_typeset_name(i); ++i, ++named) {
        cell expected;
        ASSERT_TRUE(natives::named_typeset(name, &expected)) << name;
        EXPECT_EQ(evaluate(name), testing::mold_of(&expected)) << name;
    }
    EXPECT_EQ(named, 18);
}

// A stand-in for a control native's routine: its call's value is 77, whatever the arguments.
uint32_t seventy_seven(const natives::native_invocation&) {
    cell value;
    integer::make_in(&value, 77);
    stack::set_result_truncate(&value);
    return 0;
}

TEST_F(CoreWords, AControlNativeWhoseEntryIsReplacedRunsTheReplacementWhateverRanBefore) {
    // The calls at top level and a function body's leading either, whose direct ways keep
    // what they worked out of the native's own entry from call to call.
    struct row {
        const char* code;
        const char* own_value;
    };
    const row rows[] = {
        {"either 1 < 2 [10] [20]", "10"},
        {"if 1 < 2 [10]", "10"},
        {"f: func [] [either 1 < 2 [10] [20]] f f", "10"},
        {"f: func [n] [if n < 2 [n]] f 1 f 1", "1"},
    };
    const auto evaluate_all = [&](const char* replaced) {
        for (const row& r : rows) EXPECT_EQ(evaluate(r.code), replaced ? replaced : r.own_value) << r.code;
    };
    evaluate_all(nullptr);
    evaluate_all(nullptr);
    natives::set_entry(natives::NATIVE_EITHER, &seventy_seven);
    natives::set_entry(natives::NATIVE_IF, &seventy_seven);
    evaluate_all("77");
    natives::set_entry(natives::NATIVE_EITHER, natives::standard_entry(natives::NATIVE_EITHER));
    natives::set_entry(natives::NATIVE_IF, natives::standard_entry(natives::NATIVE_IF));
    evaluate_all(nullptr);
}

}  // namespace
}  // namespace zor
