// float! and percent!: text by kind and the pretty retry, near-equality, comparison with
// NaN, the float math core and its result types, rounding (against Python's decimal
// modes for whole numbers), conversions and the small actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/error-catalogue.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/eval/throw.h"
#include "runtime/memory/memory.h"
#include "runtime/value/type-registry.h"
#include "runtime/value/upcalls.h"
#include "tests/unit/runtime_fixture.h"

namespace zor {
namespace {

#include "tests/unit/number_oracle.inc"

// Marks a call that raised nothing. The same value sits in outcome::error by default and in the
// error column of the tables. Most tests here are such tables: a row's cells are pushed on the
// evaluation stack, a registered handler is called on them, and run() turns the returned cell or
// the raised error into an outcome to compare with the row.
constexpr int NO_ERROR = -1;
int code(err e) { return error_catalogue::code_of(e); }
const double INF = std::numeric_limits<double>::infinity();
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// The 32-bit value goes into word 2 as its two's complement bits; expect_number casts the same
// word back to int32_t, so -5 survives the trip.
cell int_cell(int32_t v) { return cell{TYPE_INTEGER, 0, static_cast<uint32_t>(v), 0}; }
cell char_cell(uint32_t c) { return cell{TYPE_CHAR, 0, c, 0}; }
cell number_cell(type_id type, double d) {
    cell c{type, 0, 0, 0};
    float_::store(&c, d);
    return c;
}
cell float_cell(double d) { return number_cell(TYPE_FLOAT, d); }
cell percent_cell(double d) { return number_cell(TYPE_PERCENT, d); }
cell time_cell(double d) { return number_cell(TYPE_TIME, d); }
// Comparing patterns instead of values tells -0.0 from 0.0, which == on doubles treats as equal.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// The registry keeps handlers under one common pointer type, and the action as template argument
// selects the signature to cast back to. The action looked up and the signature therefore cannot
// drift apart, which matters because calling through a wrong function type is undefined.
template <action A> action_handler<A> handler_of(type_id type) {
    return reinterpret_cast<action_handler<A>>(type_registry::handler_of(type, A));
}

// Holds copies of cells, not pointers to stack slots, so it can be read after run() has unwound
// the stack. The value means something only when error is NO_ERROR, and arg1 and arg2 only when it
// is not.
struct outcome {
    cell value{};
    int error = NO_ERROR;
    cell arg1{}, arg2{};
};

// Runs the body under a try frame and reports either its result or the raised error. The guard
// lives until the function returns, so both the result and the error fields are copied out while
// their slots still exist. The body must return a valid cell, because the pointer is dereferenced
// at once.
template <typename Body> outcome run(Body body) {
    outcome o;
    stack::stack_guard guard;
    stack::push_try_frame();
    try {
        o.value = *body();
    } catch (const zor_throw& t) {
        // Only raised errors are turned into an outcome; another kind of throw passes on, so it
        // fails the test instead of looking like an error result.
        if (t.code != THROW_ERROR) throw;
        // The raised error value lies in the last stack slot, and it has to be read before the
        // guard gives the stack back.
        cell* e = stack::last_slot();
        o.error = error::code_of(e);
        o.arg1 = *error::field_of(e, error::FIELD_ARG1);
        o.arg2 = *error::field_of(e, error::FIELD_ARG2);
    }
    return o;
}

// Calls an action whose handler takes its operands from the stack: left is pushed first, then
// right, and the type of left picks the handler. Unary actions go through here too, with a none
// cell as the unused second operand.
outcome call_simple(action a, cell left, cell right) {
    return run([&] {
        stack::push_copy(&left);
        stack::push_copy(&right);
        auto h = reinterpret_cast<cell* (*)()>(actions::find_handler(&left, a));
        return h();
    });
}

// Text for traces and failure messages only. The number is whatever float_::get reads from the
// payload, so it is of use just for cells that hold a double.
std::string describe(const cell& c) {
    return "type " + std::to_string(c.type()) + " double " + std::to_string(float_::get(&c));
}

// The result's number compared bit for bit, NaN by kind.
void expect_number(const cell& value, type_id type, double expected) {
    // The type is checked first because it decides how the payload is decoded. A failed ASSERT
    // leaves only this helper, so the calling test goes on with its next row and its clean-up.
    ASSERT_EQ(value.type(), type) << describe(value);
    // An integer result is widened to double, which is exact for every 32-bit value, so one
    // expected column serves both kinds of result.
    double got = type == TYPE_INTEGER ? static_cast<double>(static_cast<int32_t>(value.w2)) : float_::get(&value);
    // A NaN is unequal even to itself and has many bit patterns, so only the fact of being NaN is
    // compared.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else if (got == 0.0 && expected == 0.0) {
        EXPECT_EQ(got, expected);  // either sign of zero
    } else {
        // Demands the very same double, with no tolerance. That is why the tables write 0.1 + 0.2
        // as the expected sum: the literal 0.3 is the neighbouring double and would fail.
        EXPECT_EQ(bits(got), bits(expected)) << got << " expected " << expected;
    }
}

class Float : public ::testing::Test {
protected:

    // Formats through the dispatcher into a fresh string and also checks the returned budget,
    // which must be the 1000 passed in less the characters written: "1.0e20" has six, so 994 is
    // expected. The byte count can stand for the character count because the expected texts are
    // plain ASCII.
    std::string form(cell value) {
        cell* output = string::push_empty();
        int left = actions::dispatch_form(&value, output, nullptr, 1000);
        std::string text = string::to_utf8(output);
        EXPECT_EQ(left, 1000 - static_cast<int>(text.size()));
        return text;
    }
    // The counterpart of form() for mold, with the same budget check. All of the boolean options
    // are off, so the rows see the plain molded text.
    std::string mold(cell value) {
        cell* output = string::push_empty();
        int left = actions::dispatch_mold(&value, output, false, false, false, nullptr, 1000, 0);
        std::string text = string::to_utf8(output);
        EXPECT_EQ(left, 1000 - static_cast<int>(text.size()));
        return text;
    }
};

// --- Text ------------------------------------------------------------------------------------

TEST_F(Float, TextByKind) {
    // The number is given as to_text receives it, so a percent row holds the percentage already
    // scaled: 50.0 gives "50%", not 0.5.
    struct row {
        double value;
        int kind;
        bool pretty;
        const char* text;
    };
    // Pairs of rows with the same number show what the pretty flag changes. With it, 0.1 + 0.7
    // becomes "0.8" and 1e-17 becomes "0.0"; without it they keep "0.7999999999999999" and
    // "1.0e-17". One third stays at sixteen digits even when pretty, since the retry finds no
    // shorter text for it.
    const row rows[] = {
        {1e20, float_::TEXT_FLOAT, true, "1.0e20"},
        {1.5e-7, float_::TEXT_FLOAT, true, "1.5e-7"},
        {3.0, float_::TEXT_FLOAT, true, "3.0"},
        {-3.0, float_::TEXT_FLOAT, true, "-3.0"},
        {0.1 + 0.7, float_::TEXT_FLOAT, true, "0.8"},                 // retried: ...99
        {0.1 + 0.7, float_::TEXT_FLOAT, false, "0.7999999999999999"},
        {1.0 / 3.0, float_::TEXT_FLOAT, true, "0.3333333333333333"},
        {0.1 + 0.2, float_::TEXT_FLOAT, true, "0.3"},                 // 0.3000000000000000 is 16 digits
        {1.0000000000000002, float_::TEXT_FLOAT, true, "1.0"},         // sixteen digits round it away
        {100.00000000000001, float_::TEXT_FLOAT, true, "100.0"},
        {1234.5600000000002, float_::TEXT_FLOAT, true, "1234.56"},   // 1234.560000000000 trimmed by %g
        {123456789.12345699, float_::TEXT_FLOAT, true, "123456789.123457"},
        {-0.7999999999999999, float_::TEXT_FLOAT, true, "-0.8"},
        {2.0000000000000004e300, float_::TEXT_FLOAT, true, "2.0e300"},
        {2.0000000000000004e-300, float_::TEXT_FLOAT, false, "2.0e-300"},
        {1e-17, float_::TEXT_FLOAT, true, "0.0"},                     // tiny values are zero
        {-1e-17, float_::TEXT_FLOAT, true, "0.0"},
        {1e-17, float_::TEXT_FLOAT, false, "1.0e-17"},
        {-0.0, float_::TEXT_FLOAT, false, "-0.0"},
        {1e-17, float_::TEXT_PERCENT, true, "0%"},
        {1e-17, float_::TEXT_SINGLE_BARE, true, "0"},
        {1e-17, float_::TEXT_SECONDS, true, "0.0"},
        {INF, float_::TEXT_PERCENT, true, "1.#INF"},
        {-INF, float_::TEXT_FLOAT, true, "-1.#INF"},
        {NAN_VALUE, float_::TEXT_SECONDS, true, "1.#NaN"},
        {50.0, float_::TEXT_PERCENT, true, "50%"},
        {12.5, float_::TEXT_PERCENT, true, "12.5%"},
        {1e20, float_::TEXT_PERCENT, true, "1e20%"},
        {0.1f, float_::TEXT_SINGLE, true, "0.1"},                     // seven digits of a 32-bit float
        {3.0, float_::TEXT_SINGLE, true, "3.0"},
        {3.0, float_::TEXT_SINGLE_BARE, true, "3"},
        {0.5, float_::TEXT_SINGLE_PERCENT, true, "0.5%"},
        {1.5, float_::TEXT_SECONDS, true, "1.5"},
        {2.0, float_::TEXT_SECONDS, true, "2"},
        {1e-8, float_::TEXT_SECONDS, false, "1e-8"},
        {1e21, float_::TEXT_SECONDS, true, "1e21"},
        {123456.7891, float_::TEXT_SECONDS, true, "123457"},
        {2.5, 99, true, "2.5"},                                     // unknown kinds format as float!
        {1e100, 99, true, "1.0e100"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // The flag is global state that to_text consults, so each row has to set it before the
        // call; otherwise a row would inherit the setting of the one before.
        float_::pretty_flag = r.pretty ? 1 : 0;
        EXPECT_STREQ(float_::to_text(r.value, r.kind), r.text);
    }
}

// Checks the same cells through both text actions. Form gives the readable text and may drop
// digits, while mold of a float! keeps enough of them to read back the same number.
TEST_F(Float, FormAndMold) {
    struct row {
        cell value;
        const char* formed;
        const char* molded;
    };
    // Percent cells hold the fraction and are scaled by 100 before formatting, so 0.125 shows as
    // "12.5%". The cut to zero applies after the scaling: 1e-19 becomes 1e-17 and prints "0%",
    // while 1e-17 becomes 1e-15 and still prints. For floats, mold spells out 1e16 and 1e-7 in
    // full where form uses an exponent.
    const row rows[] = {
        {float_cell(1e20), "1.0e20", "1.0e20"},
        {float_cell(0.1 + 0.7), "0.8", "0.7999999999999999"},  // mold is the exact round trip
        {float_cell(1.0 / 3.0), "0.3333333333333333", "0.3333333333333333"},
        {float_cell(1e16), "1.0e16", "10000000000000000.0"},
        {float_cell(1e-7), "1.0e-7", "0.0000001"},
        {float_cell(-0.0), "0.0", "-0.0"},
        {float_cell(INF), "1.#INF", "1.#INF"},
        {float_cell(NAN_VALUE), "1.#NaN", "1.#NaN"},
        {float_cell(1e-17), "0.0", "1.0e-17"},
        {percent_cell(0.5), "50%", "50%"},
        {percent_cell(0.125), "12.5%", "12.5%"},
        {percent_cell(1e-19), "0%", "0%"},       // 1e-17 after the scaling by 100
        {percent_cell(1e-17), "1e-15%", "1e-15%"},
        {percent_cell(-0.07), "-7%", "-7%"},  // 7.000000000000001 to thirteen digits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.molded);
        // Both helpers take the cell by value, so forming cannot disturb the cell that is molded
        // next.
        EXPECT_EQ(form(r.value), r.formed);
        EXPECT_EQ(mold(r.value), r.molded);
    }
}

// --- Equality and comparison ---------------------------------------------------------------------

TEST_F(Float, NearEquality) {
    // Steps n representable doubles towards positive infinity. The rows can then name a distance
    // in units of the last place, whatever the size of the number; for a negative number the
    // result is negated.
    auto ulps = [](double d, int n) {
        for (int i = 0; i < n; ++i) d = std::nextafter(d, INF);
        return d;
    };
    struct row {
        double a, b;
        bool equal;
    };
    // Ten steps count as equal and eleven do not. The step grows with the number, about 2.2e-16 at
    // 1.0 and 1.9e-6 at 1e10, so the tolerance is relative. Near zero that rule would set 1e-300
    // and 2e-300 far apart, hence the separate absolute epsilon. NaN is equal to nothing, itself
    // included.
    const row rows[] = {
        {0.1 + 0.2, 0.3, true},
        {1.0, ulps(1.0, 10), true},
        {1.0, ulps(1.0, 11), false},
        {1e10, ulps(1e10, 10), true},
        {1e10, ulps(1e10, 11), false},
        {-1e10, -ulps(1e10, 10), true},
        {1e300, ulps(1e300, 10), true},
        {1e300, ulps(1e300, 12), false},
        {0.0, -0.0, true},
        {1e-300, 2e-300, true},        // both within the epsilon of zero
        {-1e-320, 1e-320, true},
        {1.0, -1.0, false},
        {NAN_VALUE, NAN_VALUE, false},
        {NAN_VALUE, 1.0, false},
        {INF, INF, true},
        {INF, std::numeric_limits<double>::max(), true},  // adjacent in the order
        {INF, -INF, false},
        {2.0, 2.0000001, false},
    };
    for (const row& r : rows) {
        // std::to_string prints six decimals, so the rows around 1e-300 show as 0.000000 in a
        // failure trace.
        SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b));
        EXPECT_EQ(float_::almost_equal(r.a, r.b), r.equal);
        // Both orders are tried, since the answer must not depend on which operand comes first.
        EXPECT_EQ(float_::almost_equal(r.b, r.a), r.equal);
    }
}

TEST_F(Float, NearEqualityOfSingles) {
    // The same stepping for 32-bit floats. It has to be done in float: a step of a double would
    // vanish when narrowed.
    auto ulps = [](float f, int n) {
        for (int i = 0; i < n; ++i) f = std::nextafter(f, std::numeric_limits<float>::infinity());
        return f;
    };
    const float max = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    struct row {
        float a, b;
        bool equal;
    };
    // The limit is again ten steps, now of a 32-bit float, so about 1.2e-6 at 1.0 instead of
    // 2.2e-15. Numbers of opposite sign are equal only when they meet around zero, as the two
    // smallest subnormals do.
    const row rows[] = {
        {1.0f, ulps(1.0f, 10), true},
        {1.0f, ulps(1.0f, 11), false},
        {-1.0f, -ulps(1.0f, 10), true},
        {0.0f, -0.0f, true},
        {1e-45f, -1e-45f, true},        // two ulps apart across zero
        {1.0f, -1.0f, false},
        {max, inf, true},               // magnitudes at the top differ by less than 0x100000
        {max, -inf, false},
        {std::nanf(""), std::nanf(""), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.a) + " " + std::to_string(r.b));
        EXPECT_EQ(float_::almost_equal32(r.a, r.b), r.equal);
        EXPECT_EQ(float_::almost_equal32(r.b, r.a), r.equal);
    }
    EXPECT_TRUE(float_::is_nan32(std::nanf("")));
    EXPECT_FALSE(float_::is_nan32(1.0f));
}

TEST_F(Float, Comparison) {
    // The op is the raw comparison code and the answer is the raw result of the handler, not a
    // truth value. For the equality codes 0 means equal, even for <>; for the orderings the sign
    // tells which side is larger; -2 says the two types cannot be compared.
    struct row {
        cell value, other;
        int op;
        int answer;
    };
    // For ops 3 and 4 the answer with a NaN is 1, and for 5 and 6 it is -1. Those are the signs
    // that make the less-than pair and the greater-than pair fail, so one fixed answer for NaN
    // would let some ordering hold. Sorting with op 7 cannot use this scheme, because it needs the
    // same order from both sides: NaN against 1.0 gives 1, and 1.0 against NaN gives -1.
    const row rows[] = {
        {float_cell(0.1 + 0.2), float_cell(0.3), 0, 0},     // =
        {float_cell(0.1 + 0.2), float_cell(0.3), 1, 0},     // <> is false
        {float_cell(0.1 + 0.2), float_cell(0.3), 2, 1},     // == is exact
        {float_cell(0.1 + 0.2), float_cell(0.3), 5, 1},     // ordering is exact
        {float_cell(0.5), percent_cell(0.5), 0, 0},
        {float_cell(0.5), percent_cell(0.5), 2, 1},         // different types are never ==
        {float_cell(0.5), percent_cell(0.5), 12, 1},
        {float_cell(0.5), percent_cell(0.5), 9, 1},
        {float_cell(0.0), float_cell(-0.0), 2, 0},
        {float_cell(0.0), float_cell(-0.0), 9, 1},          // same? compares the bits
        {float_cell(NAN_VALUE), float_cell(NAN_VALUE), 9, 0},
        {float_cell(2.0), int_cell(2), 0, 0},
        {float_cell(2.5), int_cell(2), 5, 1},
        {float_cell(2.5), int_cell(3), 3, -1},
        {time_cell(60.0), float_cell(60.0), 0, 0},
        {float_cell(1.0), char_cell(1), 0, -2},
        {float_cell(1.0), cell{TYPE_NONE, 0, 0, 0}, 3, -2},
        {float_cell(1.0), cell{TYPE_MONEY, 0, 0, 0}, 0, 1},  // the money module answers: not $0
        // NaN: every ordering false, never equal (find and select included).
        {float_cell(NAN_VALUE), float_cell(1.0), 3, 1},
        {float_cell(NAN_VALUE), float_cell(1.0), 4, 1},
        {float_cell(NAN_VALUE), float_cell(1.0), 5, -1},
        {float_cell(NAN_VALUE), float_cell(1.0), 6, -1},
        {float_cell(1.0), float_cell(NAN_VALUE), 3, 1},
        {float_cell(NAN_VALUE), float_cell(NAN_VALUE), 0, 1},
        {float_cell(NAN_VALUE), float_cell(NAN_VALUE), 2, 1},
        {float_cell(NAN_VALUE), float_cell(NAN_VALUE), 12, 1},
        // Sorting puts a NaN after every number and level with another NaN: one total
        // order, so the numbers around a NaN still sort.
        {float_cell(NAN_VALUE), float_cell(1.0), 7, 1},
        {float_cell(NAN_VALUE), float_cell(INF), 8, 1},
        {float_cell(1.0), float_cell(NAN_VALUE), 7, -1},
        {int_cell(5), float_cell(NAN_VALUE), 7, -1},
        {time_cell(5.0), percent_cell(NAN_VALUE), 7, -1},
        {float_cell(NAN_VALUE), float_cell(NAN_VALUE), 7, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(describe(r.value) + " vs " + describe(r.other) + " op " + std::to_string(r.op));
        // The dispatcher takes pointers to mutable cells, while the table rows are const, so each
        // row is copied first.
        cell value = r.value, other = r.other;
        EXPECT_EQ(actions::dispatch_compare(&value, &other, r.op), r.answer);
    }
    // Through the generic comparison: none of the four orderings holds with a NaN.
    for (int op = 3; op <= 6; ++op) {
        cell value = float_cell(NAN_VALUE), other = float_cell(0.0);
        EXPECT_FALSE(actions::compare(&value, &other, op)) << op;
    }
}

// A money comparator standing in for the money module: money values hold a double in
// words 2-3 here, and a float! compares with them by value.
int compare_with_fake_money(cell* number, cell* other, int op) {
    // The left side may be an integer!, because that type reaches money through the same
    // registered comparator.
    double a = number->is(TYPE_INTEGER) ? static_cast<int32_t>(number->w2) : float_::get(number);
    double b = float_::get(other);
    // Equality codes answer 0 or 1, all others the sign of the difference. With a NaN the sign
    // comes out as 0, yet the table expects 1 for op 3, so float! has to settle NaN before it asks
    // this function.
    if (op <= 2 || op == 12) return a == b ? 0 : 1;
    return (a > b) - (a < b);
}

TEST_F(Float, ComparisonWithMoneyOutsideItsRange) {
    // The comparator table is shared by the whole process, so the old entry is kept and put back
    // at the end. The checks in between are EXPECTs, which do not leave the test, so the restore
    // is always reached after a failed row.
    integer::foreign_comparator saved = integer::comparator_of(TYPE_MONEY);
    integer::register_comparator(TYPE_MONEY, &compare_with_fake_money);
    struct row {
        double value;
        double money;
        int op;
        int answer;
    };
    // A double can lie between two money amounts or beyond all of them, and the answer must still
    // follow the true order. So 1e-6 is above $0 but below 0.00001 and equal to neither, and 1e17
    // is above 99999 while -1e17 is below -99999.
    const row rows[] = {
        {1e-6, 0.0, 5, 1},       // between zero and the smallest amount
        {-1e-6, 0.0, 3, -1},
        {1e-6, 0.00001, 3, -1},
        {1e-6, -5.0, 5, 1},
        {-1e-6, 5.0, 3, -1},
        {1e-6, 0.0, 0, 1},       // and equal to none
        {1e17, 99999.0, 5, 1},   // beyond every amount on its side
        {-1e17, 99999.0, 3, -1},
        {-1e17, -99999.0, 3, -1},
        {2.5, 2.5, 0, 0},        // in range: the money module answers
        {2.5, 3.0, 3, -1},
        {NAN_VALUE, 1.0, 3, 1},
        {NAN_VALUE, 1.0, 0, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.value) + " vs $" + std::to_string(r.money) + " op " + std::to_string(r.op));
        cell value = float_cell(r.value);
        cell money = number_cell(TYPE_MONEY, r.money);
        EXPECT_EQ(actions::dispatch_compare(&value, &money, r.op), r.answer);
    }
    cell integer_value = int_cell(3), money = number_cell(TYPE_MONEY, 3.0);
    // integer! looks up the same table, so registering one comparator serves both number types.
    EXPECT_EQ(actions::dispatch_compare(&integer_value, &money, 0), 0);
    integer::register_comparator(TYPE_MONEY, saved);
}

// --- Arithmetic ------------------------------------------------------------------------------------

TEST_F(Float, MathCoreResultsAndTypes) {
    struct row {
        const char* what;
        action a;
        cell left, right;
        type_id type;
        double value;
        int error;
    };
    // The left operand gives the result its type, unless the right one is a time!, which wins. A
    // plain number is not scaled for a percentage: 50% + 1 is 1.5, that is 150%. Division by zero
    // follows IEEE arithmetic and gives an infinity or NaN, not an error. A remainder takes the
    // sign of the dividend, so -7.5 // 2 is -1.5 and 7.5 // -2 is 1.5. A char! joins only with
    // float!.
    const row rows[] = {
        {"50% + 1", ACTION_ADD, percent_cell(0.5), int_cell(1), TYPE_PERCENT, 1.5, NO_ERROR},
        {"1.5 + 1", ACTION_ADD, float_cell(1.5), int_cell(1), TYPE_FLOAT, 2.5, NO_ERROR},
        {"10.0 + 0:00:05", ACTION_ADD, float_cell(10.0), time_cell(5.0), TYPE_TIME, 15.0, NO_ERROR},
        {"50% * 0:01", ACTION_MULTIPLY, percent_cell(0.5), time_cell(60.0), TYPE_TIME, 30.0, NO_ERROR},
        {"0:01 / 2", ACTION_DIVIDE, time_cell(60.0), int_cell(2), TYPE_TIME, 30.0, NO_ERROR},
        {"0.1 + 0.2", ACTION_ADD, float_cell(0.1), float_cell(0.2), TYPE_FLOAT, 0.1 + 0.2, NO_ERROR},
        {"2.0 - 50%", ACTION_SUBTRACT, float_cell(2.0), percent_cell(0.5), TYPE_FLOAT, 1.5, NO_ERROR},
        {"1.0 / 0", ACTION_DIVIDE, float_cell(1.0), int_cell(0), TYPE_FLOAT, INF, NO_ERROR},
        {"-1.0 / 0", ACTION_DIVIDE, float_cell(-1.0), int_cell(0), TYPE_FLOAT, -INF, NO_ERROR},
        {"0.0 / 0", ACTION_DIVIDE, float_cell(0.0), int_cell(0), TYPE_FLOAT, NAN_VALUE, NO_ERROR},
        {"5.0 // 0", ACTION_REMAINDER, float_cell(5.0), int_cell(0), TYPE_FLOAT, NAN_VALUE, NO_ERROR},
        {"5.5 // 1.#INF", ACTION_REMAINDER, float_cell(5.5), float_cell(INF), TYPE_FLOAT, 5.5, NO_ERROR},
        {"1.#INF // 2", ACTION_REMAINDER, float_cell(INF), int_cell(2), TYPE_FLOAT, NAN_VALUE, NO_ERROR},
        {"5.5 // NaN", ACTION_REMAINDER, float_cell(5.5), float_cell(NAN_VALUE), TYPE_FLOAT, NAN_VALUE, NO_ERROR},
        {"-7.5 // 2", ACTION_REMAINDER, float_cell(-7.5), int_cell(2), TYPE_FLOAT, -1.5, NO_ERROR},
        {"7.5 // -2", ACTION_REMAINDER, float_cell(7.5), int_cell(-2), TYPE_FLOAT, 1.5, NO_ERROR},
        {"1.5 + #\"A\"", ACTION_ADD, float_cell(1.5), char_cell('A'), TYPE_FLOAT, 66.5, NO_ERROR},
        {"50% + #\"A\"", ACTION_ADD, percent_cell(0.5), char_cell('A'), TYPE_NONE, 0, code(err::script_invalid_type)},
        {"0:01 + #\"A\"", ACTION_ADD, time_cell(60.0), char_cell('A'), TYPE_NONE, 0, code(err::script_invalid_type)},
        {"1.5 + none", ACTION_ADD, float_cell(1.5), cell{TYPE_NONE, 0, 0, 0}, TYPE_NONE, 0,
         code(err::script_invalid_type)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = call_simple(r.a, r.left, r.right);
        EXPECT_EQ(o.error, r.error);
        // In rows that expect an error the type and value columns are mere filler, so they are
        // looked at only for a call that succeeds.
        if (r.error == NO_ERROR) {
            expect_number(o.value, r.type, r.value);
        }
    }
    // Bitwise actions have no meaning for a float!, so the slot itself must be empty.
    EXPECT_EQ(type_registry::handler_of(TYPE_FLOAT, ACTION_AND_T), nullptr);
    // An op code beyond remainder is no float operation.
    EXPECT_EQ(testing::raised_code([] { float_::do_math(1.0, 2.0, integer::OP_XOR); }),
              code(err::script_invalid_type));
}

// The op code of an arithmetic action.
int op_of(action a) {
    // Remainder is the default branch, so this is right only for the five actions listed in the
    // tables here.
    switch (a) {
        case ACTION_ADD: return integer::OP_ADD;
        case ACTION_SUBTRACT: return integer::OP_SUBTRACT;
        case ACTION_MULTIPLY: return integer::OP_MULTIPLY;
        case ACTION_DIVIDE: return integer::OP_DIVIDE;
        default: return integer::OP_REMAINDER;
    }
}

// Written by recording_core and reset before each call; -1 is no op code, so finding it afterwards
// proves the core was not reached.
int last_core_op = -1;
// Stands in for the math core of a compound type. It does no arithmetic but hands back the first
// argument, so the type of the result reveals which operand was on the left when the core was
// entered.
cell* recording_core(int op) {
    last_core_op = op;
    return stack::argument(0);
}

TEST_F(Float, CompoundRightOperandsAreSwappedOrRefused) {
    // The types whose arithmetic belongs to other modules. For these a float! on the left must
    // pass the work on or refuse it.
    const type_id compounds[] = {TYPE_PAIR, TYPE_POINT2D, TYPE_POINT3D, TYPE_TUPLE, TYPE_MONEY, TYPE_VECTOR};
    integer::math_core saved[TYPE_TABLE_SIZE];
    for (type_id t : compounds) {
        // Each core is saved before it is replaced, and all of them are put back after the rows,
        // since the table is shared with other tests.
        saved[t] = integer::math_core_of(t);
        // A type whose module registered no core is an invalid operand.
        integer::register_math_core(t, nullptr);
        EXPECT_EQ(call_simple(ACTION_ADD, float_cell(1.5), cell{t, 9, 0, 0}).error, code(err::script_invalid_type))
            << t;
        // From here on each compound type has a core, so a refusal in the rows below comes from
        // the rules for the operands and not from an empty slot.
        integer::register_math_core(t, &recording_core);
    }
    struct row {
        action a;
        cell left;
        type_id right;
        int error;
        type_id left_after;  // the cell the core saw on the left
    };
    // For a pair or point the sum and product do not depend on the order, so the operands are
    // swapped and the compound's own core does the work. Subtraction, division and remainder do
    // depend on it and are refused as not related. A time! is refused even for a sum. Tuple, money
    // and vector cores get the operands unswapped, and integer! on the left follows the same swap
    // rule for a pair.
    const row rows[] = {
        {ACTION_ADD, float_cell(1.5), TYPE_PAIR, NO_ERROR, TYPE_PAIR},
        {ACTION_MULTIPLY, percent_cell(0.5), TYPE_POINT2D, NO_ERROR, TYPE_POINT2D},
        {ACTION_SUBTRACT, float_cell(1.5), TYPE_PAIR, code(err::script_not_related), TYPE_NONE},
        {ACTION_DIVIDE, float_cell(1.5), TYPE_POINT3D, code(err::script_not_related), TYPE_NONE},
        {ACTION_REMAINDER, float_cell(1.5), TYPE_PAIR, code(err::script_not_related), TYPE_NONE},
        {ACTION_ADD, time_cell(1.5), TYPE_PAIR, code(err::script_invalid_type), TYPE_NONE},
        {ACTION_SUBTRACT, float_cell(1.5), TYPE_TUPLE, NO_ERROR, TYPE_FLOAT},  // the tuple core decides
        {ACTION_DIVIDE, float_cell(1.5), TYPE_MONEY, NO_ERROR, TYPE_FLOAT},
        {ACTION_ADD, float_cell(1.5), TYPE_VECTOR, NO_ERROR, TYPE_FLOAT},
        {ACTION_ADD, int_cell(3), TYPE_PAIR, NO_ERROR, TYPE_PAIR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(describe(r.left) + " with " + std::to_string(r.right));
        // Payload words 2 and 3 stay 0: for a series type they are its nodes, which the
        // collector follows.
        last_core_op = -1;
        outcome o = call_simple(r.a, r.left, cell{r.right, 9, 0, 0});
        EXPECT_EQ(o.error, r.error);
        // Checks two things at once: an accepted call reached the core with the right op code, and
        // a refused one never got there.
        EXPECT_EQ(last_core_op, r.error == NO_ERROR ? op_of(r.a) : -1);
        if (r.error == code(err::script_not_related)) {
            EXPECT_EQ(o.arg2.w1, r.right);  // the compound's datatype is named
        }
        // After an error the value is an empty cell, so there is no operand order to check.
        if (r.error != NO_ERROR) continue;
        EXPECT_EQ(o.value.type(), r.left_after);
    }
    for (type_id t : compounds) integer::register_math_core(t, saved[t]);
}

// --- Rounding ------------------------------------------------------------------------------------

struct round_flags {
    bool even = false, down = false, half_down = false, floor = false, ceiling = false, half_ceiling = false;
};
// Sets at most one flag from the mode name. A name that matches none, such as "default", leaves
// all of them false, so a misspelt mode would silently test the default rounding.
round_flags flags_of(const std::string& mode) {
    round_flags f;
    f.even = mode == "even";
    f.down = mode == "down";
    f.half_down = mode == "half-down";
    f.floor = mode == "floor";
    f.ceiling = mode == "ceiling";
    f.half_ceiling = mode == "half-ceiling";
    return f;
}

// Calls the round handler of the value's own type. Unlike the arithmetic actions, it is given its
// cells as arguments, and a null scale stands for a call without /to.
outcome round_value(cell value, const cell* scale, const round_flags& f) {
    return run([&] {
        cell* v = stack::push_copy(&value);
        cell* s = scale ? stack::push_copy(scale) : nullptr;
        return handler_of<ACTION_ROUND>(value.type())(v, s, f.even, f.down, f.half_down, f.floor, f.ceiling,
                                                      f.half_ceiling);
    });
}

TEST_F(Float, RoundingToWholeNumbersMatchesPythonDecimalModes) {
    for (const float_rounding_case& c : FLOAT_ROUNDING_CASES) {
        // Inputs and results are stored as bit patterns, so the tested double is exactly the
        // listed one and no decimal conversion can shift it across a half.
        double x = std::bit_cast<double>(c.bits);
        SCOPED_TRACE(std::to_string(x) + " " + c.mode);
        outcome o = round_value(float_cell(x), nullptr, flags_of(c.mode));
        // ASSERT stops at the first case that fails, because the value is meaningless if an error
        // was raised.
        ASSERT_EQ(o.error, NO_ERROR);
        ASSERT_EQ(o.value.type(), TYPE_FLOAT);
        EXPECT_EQ(float_::get(&o.value), std::bit_cast<double>(c.result));  // either zero sign
    }
}

TEST_F(Float, RoundingEdges) {
    struct row {
        // The mode is the name given to flags_of, and the scale cell decides more than the step:
        // with /to it also sets the type of the result.
        const char* what;
        cell value;
        cell scale;  // none: no /to
        const char* mode;
        type_id type;
        double result;
        int error;
    };
    const cell none{TYPE_NONE, 0, 0, 0};
    // The smallest positive double. Multiples of it are exact, which lets the rows check rounding
    // where quotients and steps are near the end of the range.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Without a scale, a percent! rounds to whole percents: 12.345% gives 12%. With one, its scale
    // counts as hundredths: 0.1 acts as 0.001, so 0.12345 becomes 123.45 steps, then 123, then
    // 0.123. The sign of a scale is ignored, so 17.0 to -5 is 3.4 steps, then 3, then 15. Rounding
    // 1.7e308 to 1e308 would give 2e308, beyond the largest double, and raises an overflow; 3e9
    // does not fit an integer! scale and raises a type limit.
    const row rows[] = {
        {"round 2.5", float_cell(2.5), none, "default", TYPE_FLOAT, 3.0, NO_ERROR},
        {"round -2.5", float_cell(-2.5), none, "default", TYPE_FLOAT, -3.0, NO_ERROR},
        {"round/even 2.5", float_cell(2.5), none, "even", TYPE_FLOAT, 2.0, NO_ERROR},
        {"round/even 3.5", float_cell(3.5), none, "even", TYPE_FLOAT, 4.0, NO_ERROR},
        {"round/half-down 2.5", float_cell(2.5), none, "half-down", TYPE_FLOAT, 2.0, NO_ERROR},
        {"round/half-ceiling -2.5", float_cell(-2.5), none, "half-ceiling", TYPE_FLOAT, -2.0, NO_ERROR},
        {"round/down -2.7", float_cell(-2.7), none, "down", TYPE_FLOAT, -2.0, NO_ERROR},
        {"round/to 1.2345 0.01", float_cell(1.2345), float_cell(0.01), "default", TYPE_FLOAT, 1.23, NO_ERROR},
        {"round/to 12.7 1", float_cell(12.7), int_cell(1), "default", TYPE_INTEGER, 13, NO_ERROR},
        {"round/to -12.5 1", float_cell(-12.5), int_cell(1), "default", TYPE_INTEGER, -13, NO_ERROR},
        {"round/to 17.0 5", float_cell(17.0), int_cell(-5), "default", TYPE_INTEGER, 15, NO_ERROR},
        {"round/to 7.0 2.5", float_cell(7.0), float_cell(2.5), "default", TYPE_FLOAT, 7.5, NO_ERROR},
        {"round/floor/to -7.0 2.5", float_cell(-7.0), float_cell(2.5), "floor", TYPE_FLOAT, -7.5, NO_ERROR},
        {"round 12.345% to whole percents", percent_cell(0.12345), none, "default", TYPE_PERCENT, 0.12, NO_ERROR},
        {"round/to 12.345% 10%", percent_cell(0.12345), percent_cell(0.1), "default", TYPE_PERCENT, 0.123, NO_ERROR},
        {"round/to 12.5% 1.0", percent_cell(0.125), float_cell(1.0), "default", TYPE_FLOAT, 0.13, NO_ERROR},
        {"round/to 90.4 0:01", float_cell(90.4), time_cell(60.0), "default", TYPE_TIME, 120.0, NO_ERROR},
        {"below the value's precision", float_cell(1e20), float_cell(1e-10), "default", TYPE_FLOAT, 1e20, NO_ERROR},
        {"scale 0 keeps the value", float_cell(2.75), float_cell(0.0), "default", TYPE_FLOAT, 2.75, NO_ERROR},
        {"scale 0 of zero", float_cell(0.0), float_cell(0.0), "default", TYPE_FLOAT, 0.0, NO_ERROR},
        {"subnormal scale", float_cell(1e-310), float_cell(tiny), "default", TYPE_FLOAT, 1e-310, NO_ERROR},
        {"three subnormal units", float_cell(7 * tiny), float_cell(3 * tiny), "default", TYPE_FLOAT, 6 * tiny,
         NO_ERROR},
        {"infinity stays", float_cell(INF), none, "default", TYPE_FLOAT, INF, NO_ERROR},
        {"to 1e308 overflows", float_cell(1.7e308), float_cell(1e308), "default", TYPE_NONE, 0,
         code(err::math_overflow)},
        {"integer scale out of range", float_cell(3e9), int_cell(1), "default", TYPE_NONE, 0,
         code(err::script_type_limit)},
        {"integer scale of NaN", float_cell(NAN_VALUE), int_cell(1), "default", TYPE_NONE, 0,
         code(err::script_type_limit)},
        {"money scale", float_cell(1.5), cell{TYPE_MONEY, 0, 0, 0}, "default", TYPE_NONE, 0,
         code(err::script_not_related)},
        {"string scale", float_cell(1.5), cell{TYPE_STRING, 0, 0, 0}, "default", TYPE_NONE, 0,
         code(err::script_invalid_type)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A none cell in the table means no /to at all, which the handler sees as a null pointer.
        // A scale of 0 is a different case and is passed on as a cell.
        outcome o = round_value(r.value, r.scale.is(TYPE_NONE) ? nullptr : &r.scale, flags_of(r.mode));
        EXPECT_EQ(o.error, r.error);
        if (r.error == NO_ERROR) {
            expect_number(o.value, r.type, r.result);
        }
    }
}

// --- Conversions -----------------------------------------------------------------------------------

cell* push_string(const std::u32string& text, type_id type = TYPE_STRING) {
    // Builds a string one code point at a time and only then changes the tag, so the same steps
    // serve types that share the string layout, such as file!.
    cell* s = string::push_empty();
    for (char32_t c : text) string::append_codepoint(s, static_cast<uint32_t>(c));
    cell::set_type(s, type);
    return s;
}

// Takes a std::string with its own length because the test data contains zero bytes, at which a C
// string would end.
cell* push_binary(const std::string& bytes) {
    cell* b = stack::push_slot();
    // The slot is made a valid unset cell before memory is allocated, and gets its binary! tag
    // only once the buffer is in word 2. At no step does the stack hold a cell that claims to be
    // binary! without a buffer.
    cell::init_unset(b);
    b->w2 = memory::alloc_bytes(static_cast<int64_t>(bytes.size()));
    b->header = TYPE_BINARY;
    // With no bytes there is nothing to reserve or copy; the cell keeps its newly allocated
    // buffer.
    if (!bytes.empty()) {
        std::memcpy(memory::reserve_tail_bytes(memory::buffer_of(b->w2), static_cast<int64_t>(bytes.size())),
                    bytes.data(), bytes.size());
    }
    return b;
}

// Builds the block on the stack from copies of the given cells. As with strings, the tag is
// changed last, which turns the same contents into a paren!.
cell* push_block(std::initializer_list<cell> values, type_id type = TYPE_BLOCK) {
    cell* b = stack::push_slot();
    block::make_in(b, 4);
    for (const cell& v : values) block::append_copy(b, &v);
    cell::set_type(b, type);
    return b;
}

// Runs a conversion the way the evaluator lays it out: the target datatype in one slot and the
// spec in the next. The spec is built inside run(), so its slots are released by the guard and an
// error raised while building it is caught as well.
template <typename Maker> outcome convert(type_id target, Maker make_spec) {
    return run([&] {
        cell type{TYPE_DATATYPE, target, 0, 0};
        cell* value = stack::push_copy(&type);
        cell* spec = make_spec();
        // A maker that leaves its cell in the slot right after the datatype needs no copy. If it
        // returns some other slot, the spec is pushed again so that the handler receives a cell on
        // top of the stack.
        if (spec != value + 1) spec = stack::push_copy(spec);
        return handler_of<ACTION_TO>(target)(value, spec, target);
    });
}

// The lexer's one-value scanner stand-in: numbers and percent texts only.
void scan_number_text(cell* string, cell* block) {
    // The parameter has the same name as the namespace, but a name before :: is looked up only
    // among namespaces and types, so this still calls the string module.
    std::string text = string::to_utf8(string);
    cell value;
    if (text == "50%") {
        value = percent_cell(0.5);
    } else if (text == "50") {
        value = int_cell(50);
    } else if (text == "word") {
        value = cell{TYPE_WORD, 0, 0, 0};
    } else {
        // Unknown text appends nothing. The caller then finds an empty block, which is how the "?"
        // case below ends in a bad-argument error.
        return;
    }
    block::append_copy(block, &value);
}

TEST_F(Float, ConversionsToFloatAndPercent) {
    struct row {
        const char* what;
        type_id target;
        // A function and not a ready cell, because strings, binaries and blocks must be created on
        // the stack inside convert(), after the datatype slot has been pushed.
        std::function<cell*()> spec;
        double value;
        int error;
    };
    // Wraps a plain cell as a maker. The inner function captures the cell by value, since it runs
    // long after the argument of the outer one is gone.
    auto cell_of = [](cell c) { return [c] { return stack::push_copy(&c); }; };
    const int bad_to_arg = code(err::script_bad_to_arg);
    // Binary bytes are read with the highest first and at most eight of them, and a shorter one
    // fills the low end. A two-number block means mantissa and power of ten: [15 -1] is 1.5, and
    // the exponent is cut to a whole number, so [2.5 2.9] is 2.5 times 100, or 250. Text accepts a
    // comma as the decimal mark and skips apostrophes between digits.
    const row rows[] = {
        {"integer", TYPE_FLOAT, cell_of(int_cell(-5)), -5.0, NO_ERROR},
        {"char", TYPE_FLOAT, cell_of(char_cell('A')), 65.0, NO_ERROR},
        {"percent to float", TYPE_FLOAT, cell_of(percent_cell(0.5)), 0.5, NO_ERROR},
        {"float to percent", TYPE_PERCENT, cell_of(float_cell(0.25)), 0.25, NO_ERROR},
        {"time", TYPE_FLOAT, cell_of(time_cell(90.5)), 90.5, NO_ERROR},
        {"#{3FF0000000000000}", TYPE_FLOAT, [] { return push_binary(std::string("\x3F\xF0\0\0\0\0\0\0", 8)); },
         1.0, NO_ERROR},
        {"#{3FF0}: the low end", TYPE_FLOAT, [] { return push_binary("\x3F\xF0"); },
         std::bit_cast<double>(uint64_t(0x3FF0)), NO_ERROR},
        {"nine bytes read eight", TYPE_FLOAT, [] { return push_binary(std::string("\x40\0\0\0\0\0\0\0\x01", 9)); },
         2.0, NO_ERROR},
        {"#{}", TYPE_FLOAT, [] { return push_binary(""); }, 0.0, NO_ERROR},
        {"[15 -1]", TYPE_FLOAT, [] { return push_block({int_cell(15), int_cell(-1)}); }, 1.5, NO_ERROR},
        {"[2.5 2.9]", TYPE_FLOAT, [] { return push_block({float_cell(2.5), float_cell(2.9)}); }, 250.0, NO_ERROR},
        {"(1 1e300)", TYPE_FLOAT, [] { return push_block({int_cell(1), float_cell(1e300)}, TYPE_PAREN); }, INF,
         NO_ERROR},
        {"[1 \"2\"]", TYPE_FLOAT, [] { return push_block({int_cell(1), char_cell('2')}); }, 0, bad_to_arg},
        {"[1 2 3]", TYPE_FLOAT, [] { return push_block({int_cell(1), int_cell(2), int_cell(3)}); }, 0, bad_to_arg},
        {"[]", TYPE_PERCENT, [] { return push_block({}); }, 0, bad_to_arg},
        {"\"1,5\"", TYPE_FLOAT, [] { return push_string(U"1,5"); }, 1.5, NO_ERROR},
        {"\"-1'000.25\" as a file", TYPE_FLOAT, [] { return push_string(U"-1'000.25", TYPE_FILE); }, -1000.25,
         NO_ERROR},
        {"a two-byte character", TYPE_FLOAT, [] { return push_string(U"\u4e00", TYPE_STRING); }, 0, bad_to_arg},
        {"\"\"", TYPE_FLOAT, [] { return push_string(U""); }, 0, bad_to_arg},
        {"\"abc\"", TYPE_FLOAT, [] { return push_string(U"abc"); }, 0, bad_to_arg},
        {"none", TYPE_FLOAT, cell_of(cell{TYPE_NONE, 0, 0, 0}), 0, bad_to_arg},
        {"$0", TYPE_FLOAT, cell_of(cell{TYPE_MONEY, 0, 0, 0}), 0, NO_ERROR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        outcome o = convert(r.target, r.spec);
        EXPECT_EQ(o.error, r.error);
        if (r.error == NO_ERROR) {
            expect_number(o.value, r.target, r.value);
        }
        // The error must name the wanted datatype, whose type id is in word 1 of the datatype
        // cell; percent! has to name itself and not float!.
        if (r.error == bad_to_arg) {
            EXPECT_EQ(o.arg1.type(), TYPE_DATATYPE);
            EXPECT_EQ(o.arg1.w1, r.target);
        }
    }
    // Text to percent! goes through the lexer's one-value scanner.
    decltype(upcalls::scan_string) saved = upcalls::scan_string;
    // Without a registered scanner the conversion must raise an error instead of calling through a
    // null pointer.
    upcalls::scan_string = nullptr;
    EXPECT_EQ(convert(TYPE_PERCENT, [] { return push_string(U"50%"); }).error, code(err::internal_not_done));
    upcalls::scan_string = &scan_number_text;
    expect_number(convert(TYPE_PERCENT, [] { return push_string(U"50%"); }).value, TYPE_PERCENT, 0.5);
    // Text without a percent sign scans to the integer 50, which is taken as it is and not divided
    // by 100, so the cell holds 50.0 and not 0.5.
    expect_number(convert(TYPE_PERCENT, [] { return push_string(U"50"); }).value, TYPE_PERCENT, 50.0);
    // A scan that succeeds but gives something other than a number is refused, just like one that
    // gives nothing.
    EXPECT_EQ(convert(TYPE_PERCENT, [] { return push_string(U"word"); }).error, bad_to_arg);
    EXPECT_EQ(convert(TYPE_PERCENT, [] { return push_string(U"?"); }).error, bad_to_arg);
    // The upcall is a global pointer, so later tests must find it as it was. The checks above
    // cannot leave the test early, which makes this line certain to run after a failed comparison.
    upcalls::scan_string = saved;
}

// --- Small actions ---------------------------------------------------------------------------------

TEST_F(Float, SignParityAndPower) {
    auto negate = handler_of<ACTION_NEGATE>(TYPE_FLOAT);
    struct negate_row {
        double value, negated;
    };
    // Negating zero gives positive zero for both signs, where a bare minus would turn 0.0 into
    // -0.0.
    const negate_row negations[] = {{0.0, 0.0}, {-0.0, 0.0}, {1.5, -1.5}, {-INF, INF}};
    for (const negate_row& r : negations) {
        cell value = float_cell(r.value);
        // The bits are compared here because expect_number accepts either sign of zero and would
        // miss that case.
        EXPECT_EQ(bits(float_::get(negate(&value))), bits(r.negated)) << r.value;
    }
    struct absolute_row {
        cell value;
        double absolute;
    };
    const absolute_row absolutes[] = {{float_cell(-1.5), 1.5}, {float_cell(-0.0), 0.0}, {percent_cell(-0.5), 0.5}};
    for (const absolute_row& r : absolutes) {
        // The none cell only fills the second slot that call_simple pushes; absolute has a single
        // operand.
        outcome o = call_simple(ACTION_ABSOLUTE, r.value, cell{TYPE_NONE, 0, 0, 0});
        expect_number(o.value, r.value.type(), r.absolute);
    }

    struct parity_row {
        double value;
        int even;
        int error;
    };
    // The number is cut towards zero to a 32-bit integer and then tested: -3.2 becomes -3 and is
    // odd, -0.5 becomes 0 and is even. The cut comes before the range check, so 2147483647.9 still
    // fits while 2147483648.0 overflows, as do NaN and the infinities.
    const parity_row parities[] = {
        {2.7, 1, NO_ERROR}, {-3.2, 0, NO_ERROR}, {-0.5, 1, NO_ERROR}, {2147483647.9, 0, NO_ERROR},
        {-2147483648.9, 1, NO_ERROR}, {2147483648.0, 0, code(err::math_overflow)},
        {1e10, 0, code(err::math_overflow)}, {NAN_VALUE, 0, code(err::math_overflow)},
        {-INF, 0, code(err::math_overflow)},
    };
    for (const parity_row& r : parities) {
        SCOPED_TRACE(r.value);
        // Starts at -1, which is neither answer, so a handler that returned nothing useful cannot
        // pass as false.
        int even = -1, odd = -1;
        cell value = float_cell(r.value);
        EXPECT_EQ(testing::raised_code([&] { even = handler_of<ACTION_EVEN_Q>(TYPE_FLOAT)(&value); }), r.error);
        EXPECT_EQ(testing::raised_code([&] { odd = handler_of<ACTION_ODD_Q>(TYPE_FLOAT)(&value); }), r.error);
        if (r.error == NO_ERROR) {
            EXPECT_EQ(even, r.even);
            EXPECT_EQ(odd, 1 - r.even);
        }
    }

    struct power_row {
        cell base, exponent;
        double result;
        int error;
    };
    // The exponent may be an integer! or float! but not a percent!, which is refused as an
    // argument. A negative base with a fractional exponent has no real result, so the cube root of
    // -8 written this way is NaN and raises no error.
    const power_row powers[] = {
        {float_cell(2.0), int_cell(3), 8.0, NO_ERROR},
        {float_cell(4.0), float_cell(0.5), 2.0, NO_ERROR},
        {percent_cell(0.5), int_cell(2), 0.25, NO_ERROR},  // the base keeps its type
        {float_cell(-8.0), float_cell(1.0 / 3.0), NAN_VALUE, NO_ERROR},
        {float_cell(2.0), percent_cell(0.5), 0, code(err::script_expect_arg)},
    };
    for (const power_row& r : powers) {
        outcome o = call_simple(ACTION_POWER, r.base, r.exponent);
        EXPECT_EQ(o.error, r.error);
        if (r.error == NO_ERROR) {
            expect_number(o.value, r.base.type(), r.result);
        }
    }

    struct rounded_row {
        double value;
        int32_t result;
        int error;
    };
    // The results fit adding 0.5 and cutting towards zero, so halves do not go away from zero as
    // in the round action: -2.5 becomes -2.0 and gives -2, and -2.6 becomes -2.1 and also gives
    // -2. At the top, 2147483647.5 becomes 2147483648, which no longer fits and overflows.
    const rounded_row rounded[] = {
        {2.5, 3, NO_ERROR}, {2.4999999999999996, 2, NO_ERROR}, {-2.5, -2, NO_ERROR}, {-2.6, -2, NO_ERROR},
        {2147483646.6, 2147483647, NO_ERROR}, {2147483647.5, 0, code(err::math_overflow)},
        {NAN_VALUE, 0, code(err::math_overflow)},
    };
    for (const rounded_row& r : rounded) {
        int32_t got = 0;
        EXPECT_EQ(testing::raised_code([&] { got = float_::to_int_rounded(r.value); }), r.error) << r.value;
        if (r.error == NO_ERROR) {
            EXPECT_EQ(got, r.result) << r.value;
        }
    }
}

TEST_F(Float, RandomDraws) {
    auto random = handler_of<ACTION_RANDOM>(TYPE_FLOAT);
    cell seed = float_cell(1.5);
    // With the first flag set the handler uses the number as a seed and draws nothing, so the
    // result is unset.
    EXPECT_EQ(random(&seed, true, false, false)->type(), TYPE_UNSET);
    // Both random sources have to obey the same bounds, so each goes through the same draws. The
    // numbers themselves are not checked, only their range and type.
    for (bool secure : {false, true}) {
        for (int i = 0; i < 200; ++i) {
            // A new cell for every draw keeps the limit at 10.0 even if the handler writes its
            // result over its argument.
            cell value = float_cell(10.0);
            double drawn = float_::get(random(&value, false, secure, false));
            EXPECT_TRUE(drawn >= 0.0 && drawn <= 10.0) << drawn;
            // A negative limit turns the range round: the draw lies between -2.0 and 0.0 and the
            // result is still a percent!.
            cell negative = percent_cell(-2.0);
            cell* result = random(&negative, false, secure, false);
            EXPECT_EQ(result->type(), TYPE_PERCENT);
            EXPECT_TRUE(float_::get(result) <= 0.0 && float_::get(result) >= -2.0);
        }
    }
}

TEST_F(Float, RegisteredActionSlots) {
    // The full list of actions that float! and percent! answer. Registering another action for
    // them means extending this list, or the loop below reports it.
    const action float_actions[] = {ACTION_MAKE, ACTION_RANDOM, ACTION_TO, ACTION_FORM, ACTION_MOLD,
                                    ACTION_COMPARE, ACTION_ABSOLUTE, ACTION_ADD, ACTION_DIVIDE, ACTION_MULTIPLY,
                                    ACTION_NEGATE, ACTION_POWER, ACTION_REMAINDER, ACTION_ROUND, ACTION_SUBTRACT,
                                    ACTION_EVEN_Q, ACTION_ODD_Q};
    // Goes through all action numbers from 1 up, so an unexpected handler fails just as a missing
    // one does.
    for (int a = 1; a <= ACTION_COUNT; ++a) {
        auto act = static_cast<action>(a);
        bool expected = std::find(std::begin(float_actions), std::end(float_actions), act) != std::end(float_actions);
        EXPECT_EQ(type_registry::handler_of(TYPE_FLOAT, act) != nullptr, expected) << a;
        EXPECT_EQ(type_registry::handler_of(TYPE_PERCENT, act) != nullptr, expected) << a;
        // percent! shares everything with float! but its text.
        if (act != ACTION_FORM && act != ACTION_MOLD) {
            EXPECT_EQ(type_registry::handler_of(TYPE_PERCENT, act), type_registry::handler_of(TYPE_FLOAT, act)) << a;
        } else {
            // Form and mold must differ because percent! scales by 100 and adds the sign; sharing
            // the slot would print 50% as 0.5.
            EXPECT_NE(type_registry::handler_of(TYPE_PERCENT, act), type_registry::handler_of(TYPE_FLOAT, act)) << a;
        }
    }
    EXPECT_STREQ(type_registry::type_entries[TYPE_PERCENT].name, "percent!");
}

TEST_F(Float, CellBuilders) {
    cell* pushed = float_::push(2.5);
    EXPECT_EQ(pushed->type(), TYPE_FLOAT);
    EXPECT_EQ(float_::get(pushed), 2.5);
    // The two halves are passed low word first. For -1.25 the low half is 0 and the high half
    // holds sign, exponent and leading digits, so swapped halves would give a quite different
    // number.
    uint64_t pattern = bits(-1.25);
    cell* halves = float_::push_halves(static_cast<uint32_t>(pattern), static_cast<uint32_t>(pattern >> 32));
    EXPECT_EQ(float_::get(halves), -1.25);
    cell* percent = percent::push(0.5);
    EXPECT_EQ(percent->type(), TYPE_PERCENT);
    cell* b = push_block({});
    // One plain float! and two percent! cells are appended in turn, the last from halves, so the
    // checks below can tell them apart by position, type and value.
    float_::append_to_block(b, static_cast<uint32_t>(pattern), static_cast<uint32_t>(pattern >> 32));
    percent::make_in_block(b, 0.75);
    percent::make_in_block(b, static_cast<uint32_t>(pattern), static_cast<uint32_t>(pattern >> 32));
    // An ASSERT, since reading the three cells makes sense only if all three were appended.
    ASSERT_EQ(block::rest_length(b), 3);
    expect_number(*block::get_cell(b, 0), TYPE_FLOAT, -1.25);
    expect_number(*block::get_cell(b, 1), TYPE_PERCENT, 0.75);
    expect_number(*block::get_cell(b, 2), TYPE_PERCENT, -1.25);
    // set_result writes to the base of the current arguments, so that is pointed at the cell
    // pushed at the start. The old 2.5 there must then have turned into 7.0.
    stack::state.args_base = pushed;
    float_::set_result(7.0);
    expect_number(*pushed, TYPE_FLOAT, 7.0);
    EXPECT_TRUE(float_::is_nan(NAN_VALUE));
    EXPECT_FALSE(float_::is_nan(INF));
    EXPECT_TRUE(float_::is_not_finite(-INF));
    EXPECT_FALSE(float_::is_not_finite(1e308));
    EXPECT_EQ(float_::abs(-0.0), 0.0);
    // Asked separately because -0.0 == 0.0 holds, so the equality check above would pass even if
    // the sign were kept.
    EXPECT_FALSE(std::signbit(float_::abs(-0.0)));
}

}  // namespace
}  // namespace zor
