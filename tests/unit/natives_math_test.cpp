// The math natives and the output natives print and prin, each as a table of cases run
// through the natives table's entries (type tests on, as the interpreter calls them).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "runtime/datatypes/money.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/natives/natives.h"
#include "runtime/eval/stack.h"
#include "runtime/text/output-hooks.h"
#include "runtime/binding/symbol.h"
#include "runtime/value/type-registry.h"
#include "tests/unit/interpreter_fixture.h"
#include "tests/unit/spec_notation.h"

namespace zor {
namespace {

using testing::code_of;
using testing::molded;
using testing::raise_of;

using enum natives::native_index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// The double nearest to pi lies slightly off it, so std::sin gives about 1.2e-16 here and the
// cosine of half of it about 6e-17. The radian cases below nevertheless expect exact zeros and
// infinities at these angles.
constexpr double PI = 3.141592653589793;

// Builds the same "error <code>" text that outcome() gives for a raised error, so an expected
// error can stand in the same table column as a molded result.
std::string error_text(err e) { return "error " + std::to_string(code_of(e)); }

// Scalar cells (no series, so they may live outside the stack).
cell int_cell(int32_t v) { return cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
// The double goes in through float_::store, so the test does not depend on which words of the cell
// hold its two halves.
cell float_cell(double d) {
    cell c{TYPE_FLOAT, 0, 0, 0};
    float_::store(&c, d);
    return c;
}
// Percent and time cells carry their number as a double in the same place as a float cell. The
// cell is therefore built as a float and only its type is changed: 50% is 0.5, and a time is a
// count of seconds, so 3600.0 molds as 1:00:00.
cell typed_double(type_id type, double d) {
    cell c = float_cell(d);
    cell::set_type(&c, type);
    return c;
}
cell percent_cell(double d) { return typed_double(TYPE_PERCENT, d); }
cell time_cell(double seconds) { return typed_double(TYPE_TIME, seconds); }
// A pair keeps its integers in w2 and w3, with w1 left at 0. The point types below start at w1
// instead, so the two layouts cannot be read with the same code.
cell pair_cell(int32_t x, int32_t y) { return cell{TYPE_PAIR, 0, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}; }
cell char_cell(uint32_t c) { return cell{TYPE_CHAR, 0, c, 0}; }
// Copies the bytes into a zero-filled array of the full tuple length before making the cell, so
// the bytes beyond the given length are 0 and not left over from the stack. The list may hold at
// most tuple::MAX_LENGTH bytes, the size of that array.
cell tuple_cell(std::vector<uint8_t> bytes) {
    uint8_t all[tuple::MAX_LENGTH] = {};
    for (size_t i = 0; i < bytes.size(); ++i) all[i] = bytes[i];
    cell c;
    tuple::make_at(&c, static_cast<int>(bytes.size()), all);
    return c;
}
// The coordinates are stored as the bit patterns of single floats, x in w1, y in w2 and z in w3. A
// 2D point leaves w3 at 0 even when a z is passed.
cell point_cell(type_id type, float x, float y, float z = 0.0f) {
    return cell{type, std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y),
                type == TYPE_POINT3D ? std::bit_cast<uint32_t>(z) : 0u};
}
// A zero amount without currency.
cell money_cell() { return cell{TYPE_MONEY, 0, 0, 0}; }

// Base of the math tests. run() does the actual call and leaves one result cell on the stack;
// outcome() turns that cell or a raised error into text, outcome_of() does the same for arguments
// written as source, and float_outcome() reads the result as a double where text would lose
// precision.
class NativesMathTest : public testing::stack_fixture {
protected:
    // Calls the native as the interpreter does (a call frame named by its word, the
    // arguments from the new base, refinement positions, the check flag) and answers a
    // slot below the call holding its result. Scalar arguments come as cells; series
    // arguments are written in the code notation (source), read after every allocation of
    // the set-up so that no node reference goes stale before the call.
    cell* run(int index, const std::vector<cell>& arguments, std::vector<int32_t> refinements = {},
              bool check = true, const char* source = nullptr) {
        // Refinements that the caller did not list become -1, which means not used. A refinement
        // in use holds a position among the arguments: 1 for the length of to-hex/size, which
        // follows the value, and 2 for shift/left, which has no argument of its own and so gives
        // the position after both operands.
        refinements.resize(static_cast<size_t>(natives::refinement_count(index)), -1);
        // The result slot is pushed before anything else of the call, so it lies below the word,
        // the source block and the arguments and survives when they are dropped.
        cell* out = stack::push_slot();
        cell::init_unset(out);
        // The base and the frame pointer are saved here because the frame pushed below is taken
        // down by hand at the end of this function.
        cell* saved_base = stack::state.args_base;
        stack::frame* saved_frames = stack::state.frames_top;
        cell* word = word::push_global(symbol::make(natives::spec_of(index)->name));
        // The source is read before the call frame is pushed. What it leaves on the stack then
        // lies below the new base and is not counted as an argument.
        cell* series = source ? testing::code(source) : nullptr;
        stack::push_call_frame(word);
        if (series) {
            // The values of the block are pushed as they were read, without evaluation. They come
            // before the cells in arguments, so the source "abc" with the extra cell 1 calls the
            // native with the string first and the integer second.
            for (int64_t i = 0; i < block::rest_length(series); ++i) stack::push_copy(block::get_cell(series, i));
        }
        for (const cell& argument : arguments) stack::push_copy(&argument);
        // An exit code of 0 stands for a normal return; the natives tested through here are not
        // expected to leave by any other way.
        uint32_t exit = natives::call(index, refinements.data(), int32_t(refinements.size()), check);
        EXPECT_EQ(exit, 0u);
        *out = *stack::result_slot();
        stack::state.args_base = saved_base;
        // Cuts the stack just above the result slot, dropping the arguments, the source block and
        // the word in one step. The result has already been copied into out, so nothing above is
        // needed any more. Several runs in one test each leave one cell behind.
        stack::state.args_top = out + 1;
        stack::state.frames_top = saved_frames;
        return out;
    }

    // The result molded, or the error as "error <code>".
    std::string outcome(int index, const std::vector<cell>& arguments, std::vector<int32_t> refinements = {},
                        bool check = true, const char* source = nullptr) {
        std::string text;
        // The text is set inside the lambda and stays empty if the call raises. The code of the
        // returned error is negative when nothing was raised, so a code of 0 or more selects the
        // error text.
        testing::raised_error e = raise_of([&] { text = molded(run(index, arguments, refinements, check, source)); });
        return e.code >= 0 ? "error " + std::to_string(e.code) : text;
    }
    // The same with the arguments (series first) written in the code notation.
    std::string outcome_of(int index, const char* source, const std::vector<cell>& more = {}, bool check = true) {
        return outcome(index, more, {}, check, source);
    }

    // The float! result of the call (NaN with a failure when the result is no float!).
    double float_outcome(int index, const std::vector<cell>& arguments, std::vector<int32_t> refinements = {},
                         bool check = true) {
        // The type check does not end the test, so the value is read as a double only when the
        // cell is a float!. Otherwise NaN is returned, which compares unequal to any expected
        // number; the failed check is what reports the wrong type.
        cell* result = run(index, arguments, refinements, check);
        EXPECT_TRUE(result->is(TYPE_FLOAT)) << molded(result);
        return result->is(TYPE_FLOAT) ? float_::get(result) : NaN;
    }
};

// Makes the point types look registered for the length of a test: their branches run only
// once the points' module has registered a mold action, and this test data reads the
// coordinates straight from the cells.
int fake_point_mold(cell*, cell*, bool, bool, bool, cell*, int budget, int) { return budget; }

// Swaps the mold entries of both point types on construction and puts the old ones back on
// destruction. The object must live as long as the calls that depend on it, and the destructor
// also runs when a test is left early, so the shared action table does not stay changed for later
// tests.
class point_types_ready {
public:
    point_types_ready() {
        for (type_id t : {TYPE_POINT2D, TYPE_POINT3D}) {
            // The table has one row of ROW_SIZE entries per type. Action numbers count from 1,
            // hence the - 1 to reach the column of the mold action.
            action_entry& slot = type_registry::action_table[t * type_registry::ROW_SIZE + ACTION_MOLD - 1];
            saved_.push_back(slot);
            slot = reinterpret_cast<action_entry>(&fake_point_mold);
        }
    }
    ~point_types_ready() {
        int i = 0;
        // The types must come in the same order as in the constructor, because the saved entries
        // are matched by position: saved_[0] belongs to the 2D point and saved_[1] to the 3D
        // point.
        for (type_id t : {TYPE_POINT2D, TYPE_POINT3D}) {
            type_registry::action_table[t * type_registry::ROW_SIZE + ACTION_MOLD - 1] = saved_[i++];
        }
    }

private:
    std::vector<action_entry> saved_;
};

// Writes a point from the raw bits of its words instead of molding it, since fake_point_mold
// writes no text. The prefix gives the type, so a result of the right numbers but the wrong type
// still fails the comparison.
std::string coordinates(const cell* point) {
    auto text = [](uint32_t bits) {
        float f = std::bit_cast<float>(bits);
        // A NaN is named here because printf may write it with a sign, depending on the platform
        // and on the sign bit.
        if (std::isnan(f)) return std::string("nan");
        char buffer[32];
        // %g keeps six significant digits, enough to tell the cases apart but not to show every
        // single float exactly: 16777217 appears as 1.67772e+07.
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(f));
        return std::string(buffer);
    };
    std::string s = text(point->w1) + "," + text(point->w2);
    if (point->is(TYPE_POINT3D)) s += "," + text(point->w3);
    // Any cell that is not a point gets the prefix "?(", which matches none of the expected texts.
    return (point->is(TYPE_POINT2D) ? "p2(" : point->is(TYPE_POINT3D) ? "p3(" : "?(") + s + ")";
}

// --- Sign tests, zero?, NaN? ------------------------------------------------------------------------

TEST_F(NativesMathTest, SignTestsReadTheNumbersSign) {
    struct sign_case {
        cell value;
        const char* negative;
        const char* positive;
        const char* sign;
    };
    // The smallest 32-bit integer is written as -2147483647 - 1 because the literal 2147483648
    // does not fit an int. It has no positive counterpart, so a sign test that negated its
    // argument first would overflow on it.
    const sign_case cases[] = {
        {int_cell(-5), "true", "false", "-1"},
        {int_cell(0), "false", "false", "0"},
        {int_cell(2147483647), "false", "true", "1"},
        {int_cell(-2147483647 - 1), "true", "false", "-1"},
        {float_cell(2.5), "false", "true", "1"},
        {float_cell(-1e-300), "true", "false", "-1"},
        {float_cell(-0.0), "false", "false", "0"},  // -0.0 has no sign
        {float_cell(NaN), "false", "false", "0"},   // nor has a NaN
        {float_cell(-INF), "true", "false", "-1"},
        {percent_cell(-0.5), "true", "false", "-1"},
        {time_cell(3600.0), "false", "true", "1"},
        {time_cell(-0.5), "true", "false", "-1"},
    };
    // Each value goes through all three natives, so their answers have to agree: a value for which
    // both tests are false must have the sign 0.
    for (const sign_case& c : cases) {
        SCOPED_TRACE(molded(&c.value));
        EXPECT_EQ(outcome(NATIVE_NEGATIVE_Q, {c.value}), c.negative);
        EXPECT_EQ(outcome(NATIVE_POSITIVE_Q, {c.value}), c.positive);
        EXPECT_EQ(outcome(NATIVE_SIGN_Q, {c.value}), c.sign);
    }
}

TEST_F(NativesMathTest, SignTestsRefuseOtherTypesAndAskTheMoneyModule) {
    for (int index : {NATIVE_NEGATIVE_Q, NATIVE_POSITIVE_Q, NATIVE_SIGN_Q}) {
        SCOPED_TRACE(index);
        // Refused by the type tests, and by the routine itself when they are skipped.
        EXPECT_EQ(outcome_of(index, "\"abc\""), error_text(err::script_expect_arg));
        EXPECT_EQ(outcome_of(index, "\"abc\"", {}, false), error_text(err::script_expect_arg));
        EXPECT_EQ(outcome(index, {pair_cell(1, 1)}, {}, false), error_text(err::script_expect_arg));
    }
    // money!: its digits decide, not the sign bit of a zero.
    cell negative_zero = money_cell();
    // Gives a zero amount the sign bit of a negative one. A sign test that looked at this bit
    // alone would answer -1, while the expected sign is 0.
    negative_zero.header |= money::SIGN_BIT;
    cell minus_five;
    money::from_integer(&minus_five, -5);
    EXPECT_EQ(outcome(NATIVE_SIGN_Q, {money_cell()}), "0");
    EXPECT_EQ(outcome(NATIVE_SIGN_Q, {negative_zero}), "0");
    EXPECT_EQ(outcome(NATIVE_SIGN_Q, {minus_five}), "-1");
    EXPECT_EQ(outcome(NATIVE_NEGATIVE_Q, {minus_five}), "true");
    EXPECT_EQ(outcome(NATIVE_POSITIVE_Q, {minus_five}), "false");
}

// The cases take the integer, char, float, percent, time, pair, tuple and money types in turn. For
// the composite ones, each part has to be zero: 0x1 and 1x0 are both refused, and the twelve-byte
// tuple whose last byte alone is 1 shows that the test reaches the end of the longest tuple used
// here.
TEST_F(NativesMathTest, ZeroTestsEachTypesZero) {
    struct zero_case {
        cell value;
        const char* expected;
    };
    const zero_case cases[] = {
        {int_cell(0), "true"},
        {int_cell(-1), "false"},
        {char_cell(0), "true"},
        {char_cell('a'), "false"},
        {float_cell(0.0), "true"},
        {float_cell(-0.0), "true"},
        {float_cell(NaN), "false"},
        {float_cell(1e-320), "false"},  // a subnormal is not zero
        {percent_cell(0.0), "true"},
        {time_cell(0.0), "true"},
        {time_cell(0.001), "false"},
        {pair_cell(0, 0), "true"},
        {pair_cell(0, 1), "false"},
        {pair_cell(1, 0), "false"},
        {tuple_cell({0, 0, 0}), "true"},
        {tuple_cell({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "true"},
        {tuple_cell({0, 0, 0, 1}), "false"},
        {tuple_cell({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "false"},
    };
    for (const zero_case& c : cases) EXPECT_EQ(outcome(NATIVE_ZERO_Q, {c.value}), c.expected) << molded(&c.value);
    // Types outside the argument's type block (reached without the type tests) are simply not zero.
    EXPECT_EQ(outcome(NATIVE_ZERO_Q, {logic::false_value}, {}, false), "false");
    EXPECT_EQ(outcome(NATIVE_ZERO_Q, {none::value}, {}, false), "false");
    cell five;
    money::from_integer(&five, 5);
    EXPECT_EQ(outcome(NATIVE_ZERO_Q, {money_cell()}), "true");
    EXPECT_EQ(outcome(NATIVE_ZERO_Q, {five}), "false");
}

// The sign bit of a NaN does not matter, hence the case with -NaN. An infinity is not a NaN, and
// an integer is accepted and answers false.
TEST_F(NativesMathTest, NaNTestsFloatsAndPercentsOnly) {
    struct nan_case {
        cell value;
        const char* expected;
    };
    const nan_case cases[] = {
        {float_cell(NaN), "true"},     {float_cell(-NaN), "true"}, {percent_cell(NaN), "true"},
        {float_cell(INF), "false"},    {float_cell(0.0), "false"}, {int_cell(1), "false"},
        {percent_cell(0.25), "false"},
    };
    for (const nan_case& c : cases) EXPECT_EQ(outcome(NATIVE_NAN_Q, {c.value}), c.expected) << molded(&c.value);
}

// --- max, min -------------------------------------------------------------------------------------------

TEST_F(NativesMathTest, MaxAndMinByType) {
    // Both results are given as text because the type matters as well as the number: max of 1 and
    // 1.0 must be the integer "1", not "1.0".
    struct max_min_case {
        cell first;
        cell second;
        std::string max;
        std::string min;
    };
    const std::string type_limit = error_text(err::script_type_limit);
    // Tuples treat large numbers in two ways. The integer 300 is clamped to 255 and wins against
    // each byte, whereas the float 1e10, which lies outside the 32-bit integer range, and a NaN
    // raise the type limit error. The float 2.9 is truncated to 2 before it is compared.
    const max_min_case cases[] = {
        // Equal values: max keeps the first, min gives the second.
        {int_cell(1), float_cell(1.0), "1", "1.0"},
        {float_cell(1.0), int_cell(1), "1.0", "1"},
        {int_cell(-3), int_cell(7), "7", "-3"},
        {time_cell(60.0), time_cell(3600.0), "1:00:00", "0:01:00"},
        {percent_cell(0.5), float_cell(0.25), "50%", "0.25"},
        // A NaN wins against any number, on either side.
        {float_cell(NaN), int_cell(1), "1.#NaN", "1.#NaN"},
        {int_cell(1), float_cell(NaN), "1.#NaN", "1.#NaN"},
        {percent_cell(NaN), float_cell(2.0), "1.#NaN", "1.#NaN"},  // the percent! NaN
        // pair! against numbers: the number truncated toward zero, coordinate by coordinate.
        {pair_cell(1, 5), int_cell(3), "3x5", "1x3"},
        {int_cell(3), pair_cell(1, 5), "3x5", "1x3"},
        {pair_cell(1, 5), float_cell(2.9), "2x5", "1x2"},
        {pair_cell(1, 5), float_cell(-2.9), "1x5", "-2x-2"},
        {float_cell(4.5), pair_cell(1, 5), "4x5", "1x4"},
        {pair_cell(1, 5), pair_cell(3, 2), "3x5", "1x2"},
        // Out of the integer range the pair goes on as a point2D!.
        {pair_cell(1, 5), float_cell(1e20), "(1e20, 1e20)", "(1, 5)"},
        {pair_cell(1, 5), float_cell(INF), "(1.#INF, 1.#INF)", "(1, 5)"},
        // tuple! against integer! and float!: clamped to 0..255, byte by byte.
        {tuple_cell({1, 2, 3}), int_cell(2), "2.2.3", "1.2.2"},
        {int_cell(2), tuple_cell({1, 2, 3}), "2.2.3", "1.2.2"},
        {tuple_cell({1, 2, 3}), int_cell(300), "255.255.255", "1.2.3"},
        {tuple_cell({1, 2, 3}), int_cell(-5), "1.2.3", "0.0.0"},
        {tuple_cell({1, 2, 3}), float_cell(2.9), "2.2.3", "1.2.2"},
        {tuple_cell({10, 20, 30, 40}), float_cell(25.0), "25.25.30.40", "10.20.25.25"},
        {tuple_cell({1, 2, 3}), float_cell(1e10), type_limit, type_limit},
        {tuple_cell({1, 2, 3}), float_cell(NaN), type_limit, type_limit},
        {tuple_cell({1, 2, 3}), tuple_cell({3, 2, 1}), "3.2.3", "1.2.1"},
    };
    // Both natives get the arguments in the same order. This matters for equal values, where max
    // returns the first argument and min the second.
    for (const max_min_case& c : cases) {
        SCOPED_TRACE(molded(&c.first) + " " + molded(&c.second));
        EXPECT_EQ(outcome(NATIVE_MAX, {c.first, c.second}), c.max);
        EXPECT_EQ(outcome(NATIVE_MIN, {c.first, c.second}), c.min);
    }
}

// Values without a numeric rule are ordered by the general comparison, and the chosen argument is
// returned as it was written. Blocks compare value by value: [1 2] and [1 3] agree at the first
// position and are decided by 2 against 3 at the second.
TEST_F(NativesMathTest, MaxAndMinOfOtherValuesFollowTheComparison) {
    EXPECT_EQ(outcome_of(NATIVE_MAX, "\"abc\" \"abd\""), "\"abd\"");
    EXPECT_EQ(outcome_of(NATIVE_MIN, "\"abc\" \"abd\""), "\"abc\"");
    // Equal without regard to case: max keeps the first, min gives the second.
    EXPECT_EQ(outcome_of(NATIVE_MAX, "\"abc\" \"ABC\""), "\"abc\"");
    EXPECT_EQ(outcome_of(NATIVE_MIN, "\"abc\" \"ABC\""), "\"ABC\"");
    EXPECT_EQ(outcome_of(NATIVE_MAX, "[1 2] [1 3]"), "[1 3]");
    EXPECT_EQ(outcome_of(NATIVE_MIN, "[1 2] [1 3]"), "[1 2]");
    // Values that cannot be ordered.
    EXPECT_EQ(outcome_of(NATIVE_MAX, "\"abc\"", {int_cell(1)}), error_text(err::script_invalid_compare));
    // Tuples of different lengths go to the comparison too.
    EXPECT_EQ(outcome(NATIVE_MAX, {tuple_cell({1, 2, 3}), tuple_cell({1, 2, 3, 4})}), "1.2.3.4");
}

// --- Points ---------------------------------------------------------------------------------------------

TEST_F(NativesMathTest, PointsComputeInSinglePrecisionOnceTheirTypesExist) {
    // This has to be a named variable. A temporary would be destroyed at the end of its statement,
    // and the old mold entries would be back before the first call.
    point_types_ready ready;
    // Works like outcome(), but reads the result through coordinates(). The point is written to
    // text inside the lambda, while its stack slot is still in place.
    auto point_outcome = [&](int index, const std::vector<cell>& arguments) {
        std::string text;
        testing::raised_error e = raise_of([&] { text = coordinates(run(index, arguments)); });
        return e.code >= 0 ? "error " + std::to_string(e.code) : text;
    };
    cell p2 = point_cell(TYPE_POINT2D, 1.0f, 5.0f);
    cell p3 = point_cell(TYPE_POINT3D, 1.0f, 5.0f, -2.0f);
    struct point_case {
        int index;
        std::vector<cell> arguments;
        std::string expected;
    };
    // The narrowing to single precision is tested on both sides of its limit. 3.4028235e38 rounds
    // to the largest finite single and stays a number, while 3.5e38 becomes infinite. Against a
    // scalar, each coordinate is compared on its own: max of (1, 5) and 3 takes 3 for x and keeps
    // 5 for y.
    const point_case cases[] = {
        {NATIVE_AS_POINT2D, {int_cell(1), float_cell(2.5)}, "p2(1,2.5)"},
        {NATIVE_AS_POINT2D, {float_cell(0.1), int_cell(16777217)}, "p2(0.1,1.67772e+07)"},
        {NATIVE_AS_POINT2D, {float_cell(1e300), float_cell(-1e300)}, "p2(inf,-inf)"},  // beyond singles
        {NATIVE_AS_POINT2D, {float_cell(3.4028235e38), float_cell(NaN)}, "p2(3.40282e+38,nan)"},
        {NATIVE_AS_POINT2D, {float_cell(3.5e38), int_cell(0)}, "p2(inf,0)"},
        {NATIVE_AS_POINT3D, {int_cell(1), int_cell(2), float_cell(-3.25)}, "p3(1,2,-3.25)"},
        {NATIVE_MAX, {p2, int_cell(3)}, "p2(3,5)"},
        {NATIVE_MIN, {p2, int_cell(3)}, "p2(1,3)"},
        {NATIVE_MAX, {int_cell(3), p2}, "p2(3,5)"},  // the point goes first
        {NATIVE_MAX, {p2, point_cell(TYPE_POINT2D, 4.0f, -1.0f)}, "p2(4,5)"},
        {NATIVE_MIN, {p2, percent_cell(2.0)}, "p2(1,2)"},
        {NATIVE_MAX, {point_cell(TYPE_POINT2D, 1.0f, NAN), int_cell(0)}, "p2(1,nan)"},
        {NATIVE_MIN, {p2, float_cell(NaN)}, "p2(nan,nan)"},  // the point is no number: no NaN rule
        {NATIVE_MAX, {p3, float_cell(0.0)}, "p3(1,5,0)"},
        {NATIVE_MIN, {p3, point_cell(TYPE_POINT3D, 2.0f, 2.0f, 2.0f)}, "p3(1,2,-2)"},
        // A pair against a float beyond the integer range goes on as a point2D!.
        {NATIVE_MAX, {pair_cell(1, 5), float_cell(1e20)}, "p2(1e+20,1e+20)"},
        {NATIVE_MIN, {pair_cell(1, 5), float_cell(1e20)}, "p2(1,5)"},
        {NATIVE_MAX, {pair_cell(1, 5), float_cell(-INF)}, "p2(1,5)"},
        {NATIVE_MAX, {pair_cell(1, 5), float_cell(NaN)}, "p2(nan,nan)"},
    };
    for (const point_case& c : cases) {
        SCOPED_TRACE(natives::spec_of(c.index)->name + (" " + molded(&c.arguments[0])));
        EXPECT_EQ(point_outcome(c.index, c.arguments), c.expected);
    }
    struct zero_case {
        cell value;
        const char* expected;
    };
    // A negative zero counts as zero, because the coordinates are compared as numbers and not as
    // bits. The value 1e-40 is below the normal range of a single float but is still not zero, and
    // one NaN coordinate makes the answer false.
    const zero_case zeros[] = {
        {point_cell(TYPE_POINT2D, 0.0f, -0.0f), "true"},
        {point_cell(TYPE_POINT2D, 0.0f, 1e-40f), "false"},
        {point_cell(TYPE_POINT3D, 0.0f, 0.0f, 0.0f), "true"},
        {point_cell(TYPE_POINT3D, 0.0f, 0.0f, NAN), "false"},
    };
    for (const zero_case& c : zeros) EXPECT_EQ(outcome(NATIVE_ZERO_Q, {c.value}), c.expected) << coordinates(&c.value);
}

// --- shift, to-hex -------------------------------------------------------------------------------------

TEST_F(NativesMathTest, ShiftLeftLogicalAndArithmetic) {
    // BOTH sets the two refinements in one call, to fix which of them takes precedence.
    enum mode { ARITHMETIC, LEFT, LOGICAL, BOTH };
    struct shift_case {
        int32_t data;
        int32_t bits;
        mode how;
        const char* expected;
    };
    // C++ leaves a shift of a 32-bit value by 32 or more undefined, so the results for such counts
    // have to be settled by the native: 0 for left and logical shifts, copies of the sign bit for
    // arithmetic ones. In the logical case, -16 is 0xFFFFFFF0; two places to the right give
    // 0x3FFFFFFC, which is 1073741820.
    const shift_case cases[] = {
        {-8, 40, ARITHMETIC, "-1"},
        {8, 40, ARITHMETIC, "0"},
        {-8, 40, LOGICAL, "0"},
        {1, 31, LEFT, "-2147483648"},
        {1, 32, LEFT, "0"},
        {3, 2, LEFT, "12"},
        {0x40000001, 1, LEFT, "-2147483646"},  // bits leave at the top
        {16, 2, ARITHMETIC, "4"},
        {-16, 2, ARITHMETIC, "-4"},
        {-16, 2, LOGICAL, "1073741820"},
        {-1, 31, ARITHMETIC, "-1"},
        {-1, 31, LOGICAL, "1"},
        {8, -3, ARITHMETIC, "8"},  // a negative count counts as 0
        {8, -3, LEFT, "8"},
        {-2147483647 - 1, 0, LOGICAL, "-2147483648"},
        {1, 4, BOTH, "16"},  // /left wins over /logical
    };
    for (const shift_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + " by " + std::to_string(c.bits));
        // The first entry is /left and the second /logical. Neither takes an argument, so a set
        // refinement carries 2, the position after the data and the bit count, and an unset one
        // -1.
        std::vector<int32_t> refinements = {c.how == LEFT || c.how == BOTH ? 2 : -1,
                                            c.how == LOGICAL || c.how == BOTH ? 2 : -1};
        EXPECT_EQ(outcome(NATIVE_SHIFT, {int_cell(c.data), int_cell(c.bits)}, refinements), c.expected);
    }
}

TEST_F(NativesMathTest, ToHexGivesTheTwosComplementDigits) {
    struct hex_case {
        int32_t value;
        // Since 0 marks a call without /size in this table, a real /size of 0 cannot be a row; it
        // is tested after the loop.
        int32_t size;  // 0: no /size
        std::string expected;
    };
    const std::string invalid = error_text(err::script_invalid_arg);
    // A size keeps that many digits from the right: 1234ABCD with size 3 gives BCD, and -2, which
    // is FFFFFFFE, gives E with size 1. A size above 8 adds no padding and gives the eight digits
    // there are. Negative sizes are refused.
    const hex_case cases[] = {
        {-1, 0, "#FFFFFFFF"},
        {255, 0, "#000000FF"},
        {0, 0, "#00000000"},
        {-2147483647 - 1, 0, "#80000000"},
        {0x1234ABCD, 0, "#1234ABCD"},
        {255, 2, "#FF"},
        {255, 10, "#000000FF"},
        {255, 8, "#000000FF"},
        {0x1234ABCD, 3, "#BCD"},
        {-2, 1, "#E"},
        {255, -1, invalid},
        {255, -2147483647 - 1, invalid},
    };
    for (const hex_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " size " + std::to_string(c.size));
        // Without /size the length argument still takes its place on the stack, filled with none,
        // and the refinement stays at -1. With /size the refinement holds 1, the position of the
        // length.
        if (c.size == 0) EXPECT_EQ(outcome(NATIVE_TO_HEX, {int_cell(c.value), none::value}), c.expected);
        else EXPECT_EQ(outcome(NATIVE_TO_HEX, {int_cell(c.value), int_cell(c.size)}, {1}), c.expected);
    }
    // The error names the length given.
    testing::raised_error e = raise_of([&] { run(NATIVE_TO_HEX, {int_cell(1), int_cell(0)}, {1}); });
    EXPECT_EQ(e.code, code_of(err::script_invalid_arg));
    EXPECT_EQ(e.arg1, "0");
    // The hexadecimal text is an issue! value and not a string!; the leading # in the molded
    // results above belongs to that type.
    EXPECT_TRUE(run(NATIVE_TO_HEX, {int_cell(10), none::value})->is(TYPE_ISSUE));
}

// --- Trigonometry, logarithms -------------------------------------------------------------------

TEST_F(NativesMathTest, TrigonometryInDegreesAndRadians) {
    // The angle is argument 0 and /radians has no argument, so its position when set is 1.
    constexpr int R = 1;  // /radians
    struct trig_case {
        int index;
        cell angle;
        int radians;
        double expected;
        // Set where the result must match in every bit, such as 0.0, 1.0 or an infinity. Unset
        // where the conversion from degrees may leave a rounding error, as for the sine of 30.
        bool exact;  // bit for bit (the folding and the cut-off make it so)
    };
    // Angles in degrees are brought into a small range before the function is applied. For the
    // sine, -210 plus 360 is 150, and 180 minus 150 is 30, so the result is 0.5. For the tangent,
    // 270 becomes -90, which gives negative infinity and not the positive one of 90.
    const trig_case cases[] = {
        {NATIVE_SINE, int_cell(0), 0, 0.0, true},
        {NATIVE_SINE, int_cell(30), 0, 0.5, false},
        {NATIVE_SINE, int_cell(90), 0, 1.0, true},
        {NATIVE_SINE, int_cell(150), 0, 0.5, false},   // folded to 30
        {NATIVE_SINE, int_cell(180), 0, 0.0, true},    // folded to 0
        {NATIVE_SINE, int_cell(-210), 0, 0.5, false},  // -210 is 150
        {NATIVE_SINE, int_cell(390), 0, 0.5, false},
        {NATIVE_SINE, int_cell(270), 0, -1.0, true},
        {NATIVE_SINE, float_cell(PI), R, 0.0, true},  // the remainder below the epsilon is cut
        {NATIVE_SINE, float_cell(-PI), R, 0.0, true},
        {NATIVE_SINE, float_cell(-0.0), R, 0.0, true},
        {NATIVE_COSINE, int_cell(0), 0, 1.0, true},
        {NATIVE_COSINE, int_cell(60), 0, 0.5, false},
        {NATIVE_COSINE, int_cell(90), 0, 0.0, true},
        {NATIVE_COSINE, int_cell(180), 0, -1.0, true},
        {NATIVE_COSINE, int_cell(-90), 0, 0.0, true},
        {NATIVE_COSINE, float_cell(PI / 2.0), R, 0.0, true},
        {NATIVE_COSINE, float_cell(1e-300), R, 1.0, true},
        {NATIVE_TANGENT, int_cell(45), 0, 1.0, false},
        {NATIVE_TANGENT, int_cell(90), 0, INF, true},
        {NATIVE_TANGENT, int_cell(-90), 0, -INF, true},
        {NATIVE_TANGENT, int_cell(270), 0, -INF, true},  // 270 is -90
        {NATIVE_TANGENT, int_cell(135), 0, -1.0, false},
        {NATIVE_TANGENT, float_cell(PI / 2.0), R, INF, true},
        {NATIVE_TANGENT, float_cell(PI / -2.0), R, -INF, true},
        {NATIVE_TANGENT, float_cell(0.0), R, 0.0, true},
        {NATIVE_ARCSINE, int_cell(1), 0, 90.0, true},
        {NATIVE_ARCSINE, float_cell(0.5), 0, 30.0, false},
        {NATIVE_ARCSINE, int_cell(1), R, PI / 2.0, true},
        {NATIVE_ARCCOSINE, int_cell(0), 0, 90.0, true},
        {NATIVE_ARCCOSINE, int_cell(-1), 0, 180.0, true},
        {NATIVE_ARCCOSINE, int_cell(1), R, 0.0, true},
        {NATIVE_ARCTANGENT, int_cell(1), 0, 45.0, true},
        {NATIVE_ARCTANGENT, float_cell(INF), R, PI / 2.0, true},
        {NATIVE_ARCTANGENT, float_cell(-INF), 0, -90.0, true},
    };
    for (const trig_case& c : cases) {
        SCOPED_TRACE(std::string(natives::spec_of(c.index)->name) + (c.radians ? "/radians " : " ") +
                     molded(&c.angle));
        double got = float_outcome(c.index, {c.angle}, {c.radians ? 1 : -1});
        // Comparing the bits tells 0.0 from -0.0, which == treats as equal. The sine of -0.0 in
        // radians is expected to be a positive zero, and only this comparison can show it.
        if (c.exact) EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(c.expected)) << got;
        else EXPECT_NEAR(got, c.expected, 1e-13);
    }
}

// Invalid input gives NaN as an ordinary result and does not raise: infinite angles for the
// periodic functions, and values outside -1 to 1 for the arcsine and arccosine. Type errors, by
// contrast, do raise.
TEST_F(NativesMathTest, TrigonometryOutsideTheDomainGivesNaN) {
    for (int index : {NATIVE_SINE, NATIVE_COSINE, NATIVE_TANGENT}) {
        EXPECT_TRUE(std::isnan(float_outcome(index, {float_cell(INF)}, {-1})));
        EXPECT_TRUE(std::isnan(float_outcome(index, {float_cell(NaN)}, {1})));
    }
    EXPECT_TRUE(std::isnan(float_outcome(NATIVE_ARCSINE, {int_cell(2)}, {-1})));
    EXPECT_TRUE(std::isnan(float_outcome(NATIVE_ARCCOSINE, {float_cell(-1.5)}, {1})));
    // A percent reached without the type tests keeps its number.
    EXPECT_NEAR(float_outcome(NATIVE_SINE, {percent_cell(0.5)}, {1}, false), std::sin(0.5), 1e-16);
    // The string comes in through the source, so the list of cells is empty. With the type tests
    // skipped, the routine itself has to refuse it. The next line shows the other side: a percent
    // is refused as soon as the type tests are on.
    EXPECT_EQ(outcome(NATIVE_SINE, {}, {-1}, false, "\"x\""), error_text(err::script_expect_arg));
    EXPECT_EQ(outcome(NATIVE_SINE, {percent_cell(0.5)}, {-1}), error_text(err::script_expect_arg));
}

// The arguments are y first, then x. The signs of both choose the quadrant, so -1 and -1 give -135
// although their quotient is 1. The sign of a zero y counts too: with x at -1, 0 gives 180 and
// -0.0 gives -180.
TEST_F(NativesMathTest, ArctangentOfTwoTakesTheQuadrant) {
    struct atan2_case {
        cell y;
        cell x;
        bool radians;
        double expected;
    };
    const atan2_case cases[] = {
        {int_cell(1), int_cell(1), false, 45.0},
        {int_cell(0), int_cell(-1), false, 180.0},
        {float_cell(-0.0), int_cell(-1), false, -180.0},
        {int_cell(-1), int_cell(0), false, -90.0},
        {int_cell(-1), int_cell(-1), false, -135.0},
        {int_cell(1), int_cell(0), true, PI / 2.0},
        {int_cell(0), int_cell(0), false, 0.0},
    };
    for (const atan2_case& c : cases) {
        SCOPED_TRACE(molded(&c.y) + " " + molded(&c.x));
        // With two arguments before it, /radians carries position 2 here, not 1 as in the
        // functions of one angle.
        EXPECT_DOUBLE_EQ(float_outcome(NATIVE_ARCTANGENT2, {c.y, c.x}, {c.radians ? 2 : -1}), c.expected);
    }
}

TEST_F(NativesMathTest, LogarithmsAndPowers) {
    struct log_case {
        int index;
        cell value;
        double expected;
    };
    // Results at the edges follow floating-point rules and do not raise: the logarithm of 0 is
    // negative infinity, a negative argument gives NaN, exp of 1000 overflows to infinity and exp
    // of -1000 underflows to 0. A percent counts as its fraction, so log-2 of 50% is -1.
    const log_case cases[] = {
        {NATIVE_LOG_2, int_cell(8), 3.0},
        {NATIVE_LOG_2, int_cell(1024), 10.0},
        {NATIVE_LOG_2, percent_cell(0.5), -1.0},
        {NATIVE_LOG_2, int_cell(0), -INF},
        {NATIVE_LOG_10, int_cell(1000), 3.0},
        {NATIVE_LOG_10, float_cell(0.001), -3.0},
        {NATIVE_LOG_10, int_cell(-1), NaN},
        {NATIVE_LOG_E, int_cell(1), 0.0},
        {NATIVE_LOG_E, float_cell(2.718281828459045), 1.0},
        {NATIVE_LOG_E, int_cell(0), -INF},
        {NATIVE_LOG_E, float_cell(INF), INF},
        {NATIVE_EXP, int_cell(0), 1.0},
        {NATIVE_EXP, int_cell(1), 2.718281828459045},
        {NATIVE_EXP, int_cell(-1000), 0.0},
        {NATIVE_EXP, int_cell(1000), INF},
        {NATIVE_EXP, float_cell(NaN), NaN},
        {NATIVE_SQUARE_ROOT, int_cell(16), 4.0},
        {NATIVE_SQUARE_ROOT, float_cell(2.25), 1.5},
        {NATIVE_SQUARE_ROOT, percent_cell(0.25), 0.5},
        {NATIVE_SQUARE_ROOT, int_cell(-1), NaN},
        {NATIVE_SQUARE_ROOT, float_cell(-0.0), -0.0},
    };
    for (const log_case& c : cases) {
        SCOPED_TRACE(std::string(natives::spec_of(c.index)->name) + " " + molded(&c.value));
        double got = float_outcome(c.index, {c.value});
        // A NaN is unequal to itself, so an expected NaN needs its own check before the comparison
        // by value.
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(got)) << got;
        else EXPECT_DOUBLE_EQ(got, c.expected);
    }
    // The result is a float! however the number came.
    EXPECT_EQ(outcome(NATIVE_SQUARE_ROOT, {int_cell(9)}), "3.0");
    EXPECT_EQ(outcome(NATIVE_LOG_10, {percent_cell(1.0)}), "0.0");
}

// --- Constructors ------------------------------------------------------------------------------------

TEST_F(NativesMathTest, AsPairTruncatesFiniteNumbers) {
    // Two different errors are expected. An infinity or a NaN is an invalid argument, while a
    // finite number whose integer part does not fit 32 bits is an overflow.
    const std::string invalid = error_text(err::script_invalid_arg);
    const std::string overflow = error_text(err::math_overflow);
    struct pair_case {
        cell x;
        cell y;
        std::string expected;
    };
    // The fraction is dropped before the range matters: 2147483647.9 becomes 2147483647 and still
    // fits, while 2147483648.0 does not. Truncation goes toward zero, so -2.9 gives -2 and -0.5
    // gives 0.
    const pair_case cases[] = {
        {int_cell(1), int_cell(2), "1x2"},
        {float_cell(1.9), float_cell(-2.9), "1x-2"},
        {float_cell(-0.5), int_cell(-2147483647 - 1), "0x-2147483648"},
        {float_cell(2147483647.9), int_cell(0), "2147483647x0"},
        {float_cell(INF), int_cell(1), invalid},
        {int_cell(1), float_cell(NaN), invalid},
        {int_cell(1), float_cell(-INF), invalid},
        {float_cell(2147483648.0), int_cell(1), overflow},
        {int_cell(1), float_cell(-1e10), overflow},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(molded(&c.x) + " " + molded(&c.y));
        EXPECT_EQ(outcome(NATIVE_AS_PAIR, {c.x, c.y}), c.expected);
    }
    // The error has to name the coordinate that was refused. Here that is the second argument, not
    // the valid 1 before it.
    testing::raised_error e = raise_of([&] { run(NATIVE_AS_PAIR, {int_cell(1), float_cell(INF)}); });
    EXPECT_EQ(e.arg1, "1.#INF");
}

// --- print, prin ------------------------------------------------------------------------------------------

// Captures what reaches the output hooks instead of the console.
std::vector<std::string> printed;
// Records one entry per call of the hook. The bar marks the end of the text, so an empty string or
// trailing blanks stay visible, and "nl" after it tells print from prin.
void capture(const cell* string, bool newline) { printed.push_back(string::to_utf8(string) + (newline ? "|nl" : "|")); }

// Runs source text through the interpreter with the output going to printed. Nested prints,
// function calls and exits need real evaluation, which the direct calls of NativesMathTest do not
// give.
class NativesOutputTest : public testing::interpreter_fixture {
protected:
    void SetUp() override {
        interpreter_fixture::SetUp();
        // The list is a global and would otherwise still hold the output of the test before.
        printed.clear();
        // The console hook is taken out before capture goes in, so the printed text reaches the
        // list and not the output of the test run.
        output_hooks::remove(&output_hooks::print_to_console, nullptr);
        output_hooks::add(&capture, nullptr);
        testing::define_callable("print", TYPE_NATIVE, NATIVE_PRINT, "value [any-type!]");
        testing::define_callable("prin", TYPE_NATIVE, NATIVE_PRIN, "value [any-type!]");
        // Words in the tests' source need a definition before they can be evaluated. The
        // definitions come after the fixture's own SetUp, and each spec string gives the argument
        // types and refinements of its native.
        testing::define_callable("reduce", TYPE_NATIVE, natives::NATIVE_REDUCE,
                                 "value [any-type!] /into out [any-block!]");
        testing::define_callable("square-root", TYPE_NATIVE, NATIVE_SQUARE_ROOT, "value [float! integer! percent!]");
        testing::define_callable("to-hex", TYPE_NATIVE, NATIVE_TO_HEX, "value [integer!] /size length [integer!]");
    }

    // The full length of the work block whatever its index: rest_length counts from the index to
    // the tail, and w1 is the index. With one value and an index of 1 this is 0 + 1, where
    // rest_length alone would report an empty block.
    int64_t work_length() { return block::rest_length(natives::print_work_block()) + natives::print_work_block()->w1; }
};

TEST_F(NativesOutputTest, PrintFormsTheValueAndPrinLeavesTheLineOpen) {
    struct print_case {
        const char* code;
        std::vector<std::string> expected;
        uint32_t last_newline;
    };
    // Values are formed and not molded: strings lose their quotes and issues their #, so to-hex
    // 255 prints 000000FF. Two prints in one source give two entries, and the flag follows the
    // later one.
    const print_case cases[] = {
        {"print \"text\"", {"text|nl"}, 1},
        {"prin \"text\"", {"text|"}, 0},
        {"print 42", {"42|nl"}, 1},
        {"print 1.5", {"1.5|nl"}, 1},
        {"print #abc", {"abc|nl"}, 1},
        {"print none", {"none|nl"}, 1},
        {"prin 1 print 2", {"1|", "2|nl"}, 1},
        {"print 1 prin 2", {"1|nl", "2|"}, 0},
        {"print to-hex 255", {"000000FF|nl"}, 1},
        {"print square-root 16", {"4.0|nl"}, 1},
        {"print \"\"", {"|nl"}, 1},
    };
    for (const print_case& c : cases) {
        SCOPED_TRACE(c.code);
        printed.clear();
        // A value that neither native writes. If a call left the flag alone, the 7 would still be
        // there and the comparison below would fail.
        natives::last_newline_flag = 7;
        EXPECT_EQ(evaluate(c.code), "unset");
        EXPECT_EQ(printed, c.expected);
        EXPECT_EQ(natives::last_newline_flag, c.last_newline);
    }
}

TEST_F(NativesOutputTest, AStringPrintsFromItsIndexClampedToTheTail) {
    // A string whose index lies past its tail prints as empty, not past the buffer.
    cell* text = string::load_onto_stack(unicode::input_bytes::at("abcdef"), 6, string::ENCODING_UTF8);
    // Moves the index to the fifth character, so only "ef" of the six characters is expected.
    text->w1 = 4;
    stack::frame* frames = stack::state.frames_top;
    cell* base = stack::state.args_base;
    cell* word = word::push_global(symbol::make("print"));
    // The native is called directly, not through source text, because the test needs a string cell
    // whose index it sets by hand.
    stack::push_call_frame(word);
    stack::push_copy(text);
    EXPECT_EQ(natives::call(NATIVE_PRINT, nullptr, 0, true), 0u);
    stack::state.args_base = base;
    stack::state.frames_top = frames;
    // Drops the word and the argument of the first call and keeps the slot of the string. The
    // word's cell above it is reused as it stands for the second frame, so it must not be
    // overwritten before that frame is pushed.
    stack::state.args_top = text + 1;
    string::make_empty(text, 8);  // a shorter series in the same slot, index beyond it
    text->w1 = 3;
    stack::push_call_frame(word);
    stack::push_copy(text);
    EXPECT_EQ(natives::call(NATIVE_PRINT, nullptr, 0, true), 0u);
    stack::state.args_base = base;
    stack::state.frames_top = frames;
    EXPECT_EQ(printed, (std::vector<std::string>{"ef|nl", "|nl"}));
}

// Expressions in the printed block are evaluated first, so 1 + 2 appears as 3, and the results are
// joined by single spaces. An inner block is formed without its brackets; an empty one adds no
// text but keeps its separators, which gives the two spaces in "1 2  3".
TEST_F(NativesOutputTest, APrintedBlockIsReducedThenFormed) {
    struct block_case {
        const char* code;
        std::string expected;
    };
    const block_case cases[] = {
        {"print [1 2 \"a\"]", "1 2 a|nl"},
        {"print [1 + 2 \"x\" square-root 4]", "3 x 2.0|nl"},
        {"print []", "|nl"},
        {"prin [[1 2] [] [3]]", "1 2  3|"},
        {"print [to-hex 10 #a none]", "0000000A a none|nl"},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.code);
        printed.clear();
        EXPECT_EQ(evaluate(c.code), "unset");
        EXPECT_EQ(printed, std::vector<std::string>{c.expected});
        EXPECT_EQ(work_length(), 0) << "the work block keeps nothing";
        // The index is checked apart from the length. Prints share this block, so an index left
        // behind would shift where the next one starts.
        EXPECT_EQ(natives::print_work_block()->w1, 0u);
    }
}

TEST_F(NativesOutputTest, ANestedPrintShowsOnlyItsOwnValues) {
    // The inner print appends after the outer print's values and takes them away again.
    testing::define_function("inner", "", "print [\"in\" 1 + 1] \"r\"");
    testing::define_function("deeper", "", "prin [\"deep\" inner] 7");
    EXPECT_EQ(evaluate("print [\"out\" inner \"end\"]"), "unset");
    EXPECT_EQ(printed, (std::vector<std::string>{"in 2|nl", "out r end|nl"}));
    printed.clear();
    // The inner outputs appear before the outer one, because a print writes only after its whole
    // block is reduced. deeper calls inner, which prints "in 2" and returns "r"; then prin writes
    // "deep r" and deeper returns 7. The second inner prints "in 2" again, and the outer print
    // comes last with 1 7 2 r 3.
    EXPECT_EQ(evaluate("print [1 deeper 2 inner 3]"), "unset");
    EXPECT_EQ(printed, (std::vector<std::string>{"in 2|nl", "deep r|", "in 2|nl", "1 7 2 r 3|nl"}));
    EXPECT_EQ(work_length(), 0);
    // The outer print finishes last, so its newline decides the flag although a prin ran inside
    // it.
    EXPECT_EQ(natives::last_newline_flag, 1u);
}

// Covers three ways out of a reduction: break, throw and error. In each case some values have
// already been reduced when the print is left, and both the length and the index of the work block
// must come back to what they were before it started.
TEST_F(NativesOutputTest, AnExitOrErrorDuringTheReductionLeavesTheWorkBlockAsItWas) {
    // A value already in the work block (an outer print in progress) stays.
    cell seven = cell{TYPE_INTEGER, 0, 7, 0};
    block::append_copy(natives::print_work_block(), &seven);
    // Puts the index behind the 7, as if an outer print had already collected that value. Length
    // and index are both 1 from here on.
    natives::print_work_block()->w1 = 1;
    // break leaves the loop through the print: nothing is printed.
    EXPECT_EQ(evaluate("tloop 2 [print [1 2 tbreak 3]] 5"), "5");
    // The 1 and 2 before the break must not be printed as a partial line, and they must be gone
    // from the work block as well.
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(work_length(), 1);
    EXPECT_EQ(natives::print_work_block()->w1, 1u);
    // A throw to a catch outside.
    EXPECT_EQ(evaluate("tcatch [print [\"a\" tthrow 9 \"b\"]]"), "9");
    EXPECT_EQ(work_length(), 1);
    // An error.
    testing::raised r = raise_of("print [1 2 no-such-word 3]");
    // The word has no value, so the error comes in the middle of the block, after 1 and 2 have
    // been reduced.
    EXPECT_EQ(r.code, code_of(err::script_no_value));
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(work_length(), 1);
    EXPECT_EQ(natives::print_work_block()->w1, 1u);
    EXPECT_EQ(molded(block::get_cell(natives::print_work_block(), 0)), "7");
    // Takes the 7 out again and resets the index, so the test hands the shared work block back
    // empty.
    block::truncate(natives::print_work_block(), 0);
    natives::print_work_block()->w1 = 0;
}

// A warning: the error is printed as print prints it, and nothing is thrown.
TEST_F(NativesOutputTest, PrintErrorPrintsTheReportAndGoesOn) {
    // The stack top and the frame depth are noted so that the checks at the end can show that
    // printing a report leaves the stack as it found it.
    cell* const top = stack::state.args_top;
    const int depth = stack::frame_depth();
    EXPECT_NO_THROW(raise::print_error(err::math_zero_divide));
    // This check ends the test on failure, because the next line reads printed[0].
    ASSERT_EQ(printed.size(), 1u);
    // rfind with position 0 can match only at the very start, so this tests for a prefix. Whatever
    // the report says after the message is left open.
    EXPECT_EQ(printed[0].rfind("*** Math Error: attempt to divide by zero", 0), 0u) << printed[0];
    EXPECT_EQ(stack::state.args_top, top);
    EXPECT_EQ(stack::frame_depth(), depth);
}

}  // namespace
}  // namespace zor
