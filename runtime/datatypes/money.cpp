// money!: packed digits, the currency list, conversions, the exact arithmetic, the text
// forms, comparison, rounding and random amounts.
#include "runtime/datatypes/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/random.h"
#include "runtime/binding/symbol.h"
#include "runtime/binding/system-object.h"
#include "runtime/binding/word-table.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/lexer/number-scanners.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/memory.h"
#include "runtime/text/number-text.h"
#include "runtime/value/type-classes.h"
#include "runtime/value/type-registry.h"

namespace zor::money {

// Money values are computed as exact integers instead of floating point. A cell packs a sign bit,
// a one-byte currency index and 22 decimal digits; magnitude_of unpacks the digits into a count of
// 0.00001 units, the helpers work on an amount struct, and set_cell packs the result again.
// Numbers and text enter through amount_of_double, amount_of_integer and build_from_text, while
// do_math takes its operands from the argument stack. Currency index 0 means no currency and mixes
// with the others in arithmetic. init_type has to run first, since it hooks these routines into
// the action table, the integer and float code and the lexer.
int32_t shown_fraction_digits = 2;

namespace {

// ISO 4217 codes in the order that fixes the stored currency index: the list until the
// boot environment makes system/locale/currencies/list, which starts with the same words.
const char* const CURRENCIES[CURRENCY_COUNT] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC", "BGN", "BHD",
    "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CKD", "CLP", "CNY",
    "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "ETH", "EUR", "FJD",
    "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF",
    "IDR", "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KID", "KMF",
    "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK",
    "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR",
    "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB", "PYG", "QAR", "ZOR", "RON", "RSD", "RUB", "RWF", "SAR",
    "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL", "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB", "TJS",
    "TMT", "TND", "TOP", "TRY", "TTD", "TVD", "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV",
    "WST", "CFA", "XAF", "XCD", "XOF", "CFP", "XPF", "YER", "ZAR", "ZMW"};

// The longest currency code the text forms write (a list entry is a word of any length).
constexpr size_t MAX_CODE_BYTES = 24;

// system/locale/currencies/list when the boot environment has made it, else null (the
// built-in list above serves).
const cell* currency_list() {
    // Resolved again at each call, so the switch from the built-in codes takes effect as soon as
    // the path yields a block. A value of another type there counts as no list.
    const cell* list = system_object::path({symbols::locale, symbols::currencies, symbols::list});
    return list && list->is(TYPE_BLOCK) ? list : nullptr;
}

// Splits the 22 digits into an upper 12 and a lower 10, each of which fits 64 bits. magnitude_of
// and set_cell must use the same split.
constexpr uint64_t TEN_10 = 10000000000ULL;
constexpr uint64_t UNITS_PER_WHOLE = 100000;  // 10^5
// The cast has to come before the first multiplication: 10^20 already overflows 64 bits.
constexpr units MAX_UNITS = static_cast<units>(TEN_10) * TEN_10 * 100 - 1;  // 10^22 - 1

// Packed byte <-> two decimal digits, both ways by table.
struct digit_tables {
    // Bytes that are not two decimal digits, such as 0x1A, keep the value 0 and so read as 00.
    uint8_t value_of[256];  // packed byte -> 0..99
    uint8_t packed_of[100];  // 0..99 -> packed byte
    constexpr digit_tables() : value_of(), packed_of() {
        for (int v = 0; v < 100; ++v) {
            // Each digit takes one half of the byte: 42 becomes 0x42, and value_of[0x42] gives 42
            // back.
            packed_of[v] = static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
            value_of[packed_of[v]] = static_cast<uint8_t>(v);
        }
    }
};
constexpr digit_tables DIGIT_TABLES;

// An amount while it is computed: sign, currency and magnitude.
struct amount {
    // May be set while the magnitude is 0, for instance after subtracting equal amounts.
    // compare_amounts ignores the sign then and set_cell drops it.
    bool negative;
    // A 1-based position in the currency list, or 0 for none.
    int currency;
    // Counted in units of 0.00001, so 12.5 is 1250000.
    units magnitude;
};

amount amount_of(const cell* c) { return {is_negative_bit(c), currency_of(c), magnitude_of(c)}; }

[[noreturn]] void raise_bad_make_arg(const cell* value) {
    cell t = datatype::value_of(TYPE_MONEY);
    raise::throw_error(err::script_bad_make_arg, &t, value);
}

// Used by to for values that are neither money, number nor string, and for strings the money
// scanner refuses.
[[noreturn]] void raise_bad_to_arg(const cell* value) {
    cell t = datatype::value_of(TYPE_MONEY);
    raise::throw_error(err::script_bad_to_arg, &t, value);
}

// -1, 0, 1 of two signed amounts.
int compare_amounts(const amount& a, const amount& b) {
    // Zero gets sign 0 whatever its flag says, so a negative zero equals a plain one. Currencies
    // are not looked at here; callers that care must test them first.
    int sa = a.magnitude == 0 ? 0 : a.negative ? -1 : 1;
    int sb = b.magnitude == 0 ? 0 : b.negative ? -1 : 1;
    if (sa != sb || sa == 0) return (sa > sb) - (sa < sb);
    int by_magnitude = (a.magnitude > b.magnitude) - (a.magnitude < b.magnitude);
    // For two negative amounts the larger magnitude is the lesser value: -3 against -2 compares 1
    // by magnitude and answers -1.
    return sa > 0 ? by_magnitude : -by_magnitude;
}

// --- Conversions ---------------------------------------------------------------------------------

amount amount_of_integer(int32_t value) {
    // Widened before the negation, because -2147483648 has no positive counterpart in 32 bits.
    int64_t v = value;
    uint64_t magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
    return {v < 0, 0, static_cast<units>(magnitude) * UNITS_PER_WHOLE};
}

// The digits of a finite float as money, cut after five fraction digits. *inexact tells
// whether non-zero digits were cut. False when money cannot hold it (not finite, below
// 0.00001 but not zero, 10^17 or more).
bool amount_of_double(double x, amount* out, bool* inexact) {
    *inexact = false;
    if (!std::isfinite(x)) return false;
    double magnitude = std::fabs(x);
    // Zero passes the lower bound. The upper bound keeps the whole part within 17 digits, so the
    // scaled result stays within MAX_UNITS.
    if ((magnitude > 0 && magnitude < 1e-5) || magnitude >= 1e17) return false;
    // The shortest text that reads back as the same double, written without exponent.
    char text[400];
    // Going through the shortest decimal text makes 0.1 exactly 10000 units instead of exposing
    // its binary expansion. The fixed format matters: the loop below understands digits and a
    // point, not an exponent.
    auto result = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed);
    if (result.ec != std::errc()) return false;
    units whole = 0;
    units fraction = 0;
    int fraction_digits = 0;
    bool point = false;
    // For 3.1234567 this gathers whole 3 and fraction 12345; the 6 then sets *inexact. Cut digits
    // that are zero leave the flag alone.
    for (const char* p = text; p < result.ptr; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        int digit = *p - '0';
        if (!point) {
            whole = whole * 10 + static_cast<units>(digit);
        } else if (fraction_digits < FRACTION_DIGITS) {
            fraction = fraction * 10 + static_cast<units>(digit);
            ++fraction_digits;
        } else if (digit != 0) {
            *inexact = true;
        }
    }
    // Scales a short fraction up to five places: 2.5 arrives here with fraction 5 and leaves with
    // 50000.
    while (fraction_digits < FRACTION_DIGITS) {
        fraction *= 10;
        ++fraction_digits;
    }
    *out = {x < 0, 0, whole * UNITS_PER_WHOLE + fraction};
    return true;
}

// With strict set, a float that would lose digits is refused, as make and round's scale require.
// Arithmetic passes false and accepts the cut, so 0.123456 counts as 0.12345.
amount amount_of_float_cell(const cell* value, bool strict) {
    amount a;
    bool inexact;
    // The order of the tests matters: inexact is consulted only after the conversion has
    // succeeded.
    if (!amount_of_double(float_::get(value), &a, &inexact) || (strict && inexact)) raise_bad_make_arg(value);
    return a;
}

// The operand of arithmetic: integer!, float!, percent! (its fraction: 50% is 0.5) and
// money!; any other type raises script/invalid-type.
amount operand_of(const cell* value) {
    // Plain numbers come back with currency 0, so they never clash with the currency of the other
    // operand.
    switch (value->type()) {
        case TYPE_MONEY: return amount_of(value);
        case TYPE_INTEGER: return amount_of_integer(static_cast<int32_t>(value->w2));
        case TYPE_FLOAT:
        case TYPE_PERCENT: return amount_of_float_cell(value, false);
        default: raise::invalid_type(value->type());
    }
}

// --- Text -------------------------------------------------------------------------------------------

// The text of the amount: "-", the code, "$", the integer digits ("'" between groups of
// three when grouped), "." and the first `shown` fraction digits, cut.
int write_text(const cell* c, char* out, int shown, bool grouped) {
    // The caller's buffer must hold the longest result: a sign, 24 code bytes, the dollar sign, 17
    // digits with 5 separators, a point and 5 digits, 54 bytes in all. No terminating zero is
    // written.
    units m = magnitude_of(c);
    int n = 0;
    if (m != 0 && is_negative_bit(c)) out[n++] = '-';
    std::string_view code = currency_code(currency_of(c));
    code = code.substr(0, MAX_CODE_BYTES);
    // No currency is an empty view with no data at all, which memcpy must not be given.
    if (!code.empty()) std::memcpy(out + n, code.data(), code.size());
    n += static_cast<int>(code.size());
    out[n++] = '$';
    auto whole = static_cast<uint64_t>(m / UNITS_PER_WHOLE);  // below 10^17
    auto fraction = static_cast<uint32_t>(m % UNITS_PER_WHOLE);
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
    int count = static_cast<int>(end - digits);
    for (int i = 0; i < count; ++i) {
        out[n++] = digits[i];
        // Digits still to come decide the separator: in 1234567 six are left after the 1 and three
        // after the 4, giving 1'234'567.
        int left = count - 1 - i;
        if (grouped && left > 0 && left % 3 == 0) out[n++] = '\'';
    }
    if (shown > FRACTION_DIGITS) shown = FRACTION_DIGITS;
    // With no digits to show the point is left out too.
    if (shown >= 1) {
        out[n++] = '.';
        char fraction_text[6];
        // Filled from the right so that leading zeros survive: 50 units give 00050. Copying just
        // the first shown characters cuts without rounding, so 1.99999 with two digits reads 1.99.
        for (int i = FRACTION_DIGITS - 1; i >= 0; --i) {
            fraction_text[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        std::memcpy(out + n, fraction_text, static_cast<size_t>(shown));
        n += shown;
    }
    return n;
}

// The whole text is appended even when it exceeds the budget; the return value is what remains and
// may be negative.
int append_text(const cell* c, cell* output, int budget, int shown, bool grouped) {
    char text[64 + MAX_CODE_BYTES];
    int n = write_text(c, text, shown, grouped);
    string::append_bytes(output, text, n);
    return budget - n;
}

// Until the system object exists the variable decides. Afterwards the option does, and a missing
// or non-integer option means 2, not the variable. Either way the result is clamped to 0 through
// FRACTION_DIGITS.
int shown_digits() {
    int32_t d = shown_fraction_digits;
    if (system_object::object()) {
        const cell* setting = system_object::path({symbols::options, symbols::money_digits});
        d = setting && setting->is(TYPE_INTEGER) ? integer::read_cell(setting) : 2;
    }
    return d < 0 ? 0 : d > FRACTION_DIGITS ? FRACTION_DIGITS : d;
}

// --- Arithmetic -----------------------------------------------------------------------------------

amount add_amounts(amount a, const amount& b) {
    // Handles equal signs and a zero on either side, where the magnitudes simply add up. Two legal
    // magnitudes sum to less than 2 * 10^22, far from overflowing 128 bits before the limit is
    // tested.
    if (a.negative == b.negative || a.magnitude == 0 || b.magnitude == 0) {
        // A zero takes the other operand's sign; otherwise 0 + -5 would come out as 5.
        if (a.magnitude == 0) a.negative = b.negative;
        a.magnitude += b.magnitude;
        if (a.magnitude > MAX_UNITS) raise::type_limit(TYPE_MONEY);
        return a;
    }
    // Opposite signs: the smaller magnitude is taken from the larger, whose sign wins. 3 + -5
    // leaves 2, negative. Going the other way round would wrap the unsigned magnitude.
    if (a.magnitude >= b.magnitude) {
        a.magnitude -= b.magnitude;
    } else {
        a.magnitude = b.magnitude - a.magnitude;
        a.negative = b.negative;
    }
    return a;
}

// The currency in the returned amount is just that of the first operand; do_math picks the real
// one. A zero operand must return early, since the overflow test below divides by a.magnitude and
// a product of 0 is otherwise treated as an error.
amount multiply_amounts(amount a, const amount& b) {
    a.negative = a.negative != b.negative;
    if (a.magnitude == 0 || b.magnitude == 0) {
        a.magnitude = 0;
        return a;
    }
    // Both below 10^22: a product that does not fit 128 bits is far beyond the limit.
    if (b.magnitude > ~static_cast<units>(0) / a.magnitude) raise::type_limit(TYPE_MONEY);
    // Both factors carry the 10^5 scale, so one of the two is divided out: 2 * 0.5 is 200000 *
    // 50000 / 100000 = 100000, that is 1. Digits beyond the fifth are cut.
    units product = a.magnitude * b.magnitude / UNITS_PER_WHOLE;
    // Beyond the largest amount, or a non-zero product below 0.00001.
    if (product > MAX_UNITS || product == 0) raise::type_limit(TYPE_MONEY);
    a.magnitude = product;
    return a;
}

// Quotient (truncated toward zero at five fraction digits) or remainder (the dividend's
// sign).
amount divide_amounts(amount a, const amount& b, bool remainder) {
    // Tested before the zero dividend, so 0 / 0 raises as well.
    if (b.magnitude == 0) raise::throw_error(err::math_zero_divide);
    if (a.magnitude == 0) return a;
    if (remainder) {
        // Both sides share one scale, so no adjustment is needed: 5.5 by 2 is 550000 % 200000 =
        // 150000, that is 1.5. The divisor's sign has no influence.
        a.magnitude %= b.magnitude;
        return a;
    }
    a.negative = a.negative != b.negative;
    // The dividend is scaled up first because the two scales cancel: 1 / 3 is 100000 * 100000 /
    // 300000 = 33333, that is 0.33333. A non-zero dividend whose quotient is cut to 0, such as
    // 0.00001 / 2, raises the limit error below.
    units quotient = a.magnitude * UNITS_PER_WHOLE / b.magnitude;  // below 10^27
    if (quotient > MAX_UNITS || quotient == 0) raise::type_limit(TYPE_MONEY);
    a.magnitude = quotient;
    return a;
}

// --- Comparison with numbers ----------------------------------------------------------------------

bool is_equality(int op) { return is_equality_code(op) || op == COMPARE_SAME; }

// The order of the money against a float, exactly: a float with digits beyond the fifth
// fraction digit lies strictly between two amounts, and one that money cannot hold lies
// beyond every amount on its side of zero (or between zero and the smallest amounts).
int order_against_double(const amount& m, double x) {
    // Callers must sort out NaN beforehand. Infinity needs no such care, since it falls under the
    // 1e17 test.
    amount a;
    bool inexact;
    if (!amount_of_double(x, &a, &inexact)) {
        if (std::fabs(x) >= 1e17) return x > 0 ? -1 : 1;
        // A tiny float: only zero's order needs it.
        amount zero{false, 0, 0};
        int c = compare_amounts(m, zero);
        if (c != 0) return c;
        return x > 0 ? -1 : 1;
    }
    int c = compare_amounts(m, a);
    // The conversion cut x toward zero, so when the money equals the cut value the float lies
    // farther from zero: $0.12345 is below 0.123456, and -$0.12345 is above -0.123456.
    if (c != 0 || !inexact) return c;
    return x > 0 ? -1 : 1;
}

// The money against an integer! or float! (the number on the right).
int compare_with_number(const cell* money_cell, const cell* number, int op) {
    // These operations also demand the same type, so a number never matches; 1 stands for unequal.
    // In the other operations the currency plays no part: USD$5 equals 5.
    if (op == COMPARE_STRICT_EQUAL || op == COMPARE_SAME || op == COMPARE_FIND) return 1;
    amount m = amount_of(money_cell);
    int order;
    if (number->is(TYPE_INTEGER)) {
        order = compare_amounts(m, amount_of_integer(static_cast<int32_t>(number->w2)));
    } else {
        double x = float_::get(number);
        if (std::isnan(x)) return float_::nan_answer(op, false, true);
        order = order_against_double(m, x);
    }
    // Equality operations get 0 or 1, the ordering ones -1, 0 or 1. number_against_money relies on
    // this when it turns the answer round.
    if (is_equality(op)) return order == 0 ? 0 : 1;
    return order;
}

// The comparator for a number on the left of a money!.
int number_against_money(cell* number, cell* money_cell, int op) {
    // -2 is also what compare answers for a type it does not handle.
    if (!number->is(TYPE_INTEGER) && !number->is(TYPE_FLOAT)) return -2;
    // Caught here and not left to compare_with_number, which would report the NaN as the right
    // operand and have its answer negated below.
    if (number->is(TYPE_FLOAT) && std::isnan(float_::get(number))) return float_::nan_answer(op, true, false);
    int answer = compare_with_number(money_cell, number, op);
    // Swapping the sides reverses an order but not an equality, whose 1 for unequal must stay 1.
    return is_equality(op) ? answer : -answer;
}

// --- Actions ------------------------------------------------------------------------------------------

bool is_word(const cell* c) { return c->type() >= TYPE_WORD && c->type() <= TYPE_GET_WORD; }

// Symbol 0 matches nothing. Both ids are reduced to their canonical form, so different spellings
// that share one count as the same name.
bool same_name(const cell* word, int32_t symbol) {
    return symbol != 0 && symbol::canonical_id(static_cast<int32_t>(word->w2)) == symbol::canonical_id(symbol);
}

// [currency] amount [fraction]: one to three values.
cell* from_block(cell* result, const cell* spec) {
    int64_t count = block::rest_length(spec);
    if (count < 1 || count > 3) raise_bad_make_arg(spec);
    int64_t index = static_cast<int32_t>(spec->w1);
    if (index < 0) index = 0;
    int currency = 0;
    // Counts the values consumed so far. Each branch advances it, and the test at the end rejects
    // whatever is left over.
    int64_t i = 0;
    cell element = *block::get_cell(spec, index);
    if (is_word(&element)) {
        currency = find_currency_word(&element);
        if (currency < 0) raise_bad_make_arg(stack::push_copy(&element));
        // A currency word alone is not enough: [USD] raises with the whole block.
        if (++i >= count) raise_bad_make_arg(spec);
        element = *block::get_cell(spec, index + i);
    }
    amount a;
    if (element.is(TYPE_INTEGER)) {
        a = amount_of_integer(static_cast<int32_t>(element.w2));
        if (++i < count) {
            element = *block::get_cell(spec, index + i);
            if (!element.is(TYPE_INTEGER)) raise_bad_make_arg(stack::push_copy(&element));
            // Counted in units of 0.00001, not as digits after a point: [12 50000] is 12.5 but [12
            // 5] is 12.00005.
            int32_t fraction = static_cast<int32_t>(element.w2);
            if (fraction < 0 || fraction > 99999) raise_bad_make_arg(stack::push_copy(&element));
            // The fraction takes the amount's sign: [-12 50000] is -12.5.
            a.magnitude += static_cast<units>(fraction);
            if (a.magnitude > MAX_UNITS) raise::type_limit(TYPE_MONEY);
            ++i;
        }
    } else if (element.is(TYPE_FLOAT)) {
        cell* held = stack::push_copy(&element);
        // A float already carries its fraction, so [1.5 2] ends in the leftover test with the 2 as
        // culprit. One with more than five fraction digits is refused.
        a = amount_of_float_cell(held, true);
        ++i;
    } else {
        raise_bad_make_arg(stack::push_copy(&element));
    }
    if (i < count) raise_bad_make_arg(stack::push_copy(block::get_cell(spec, index + i)));
    return set_cell(result, a.negative, currency, a.magnitude);
}

cell* to(cell* /*value*/, cell* spec, type_id /*type*/) {
    cell* result = stack::result_slot();
    switch (spec->type()) {
        // Money is handed back as it is, with its currency.
        case TYPE_MONEY: return spec;
        case TYPE_INTEGER: return from_integer(result, static_cast<int32_t>(spec->w2));
        case TYPE_FLOAT: return from_float(result, float_::get(spec), true);
        default: break;
    }
    if (!type_classes::is(spec->type(), type_classes::ANY_STRING)) raise_bad_to_arg(spec);
    memory::series_buffer* b = memory::buffer_of(spec->w2);
    int64_t length = b->length();
    // The string's index may lie outside its current text, so it is clamped; past the tail leaves
    // an empty stretch for the scanner.
    int64_t index = static_cast<int32_t>(spec->w1);
    if (index < 0) index = 0;
    if (index > length) index = length;
    int unit = static_cast<int>(b->unit());
    // Built in a local cell so that the result slot is written only once the scan has succeeded.
    // It starts with a plain header, because set_cell keeps the header bits other than type and
    // sign.
    cell made{TYPE_UNSET, 0, 0, 0};
    int error = lexer::SCAN_OK;
    // The scanner and the builder never allocate, so the buffer stays where it is.
    lexer::parse_money_digits(b->head + index * unit, length - index, unit, &made, &error);
    if (error != lexer::SCAN_OK) raise_bad_to_arg(spec);
    *result = made;
    return result;
}

cell* make(cell* value, cell* spec, type_id type) {
    // A word makes a zero amount of that currency. Types other than word and block follow the
    // rules of to.
    if (is_word(spec)) {
        int currency = find_currency_word(spec);
        if (currency < 0) raise_bad_make_arg(spec);
        return set_cell(stack::result_slot(), false, currency, 0);
    }
    if (spec->is(TYPE_BLOCK)) return from_block(stack::result_slot(), spec);
    return to(value, spec, type);
}

// A uniform draw of 0..limit.
units draw_up_to(units limit, bool secure) {
    if (limit == 0) return 0;
    // The bit length of the limit gives the narrowest mask that covers it: for 5 that is 3 bits
    // and mask 7. The largest amount needs 74 bits, hence three draws of 31.
    int bits = 0;
    for (units l = limit; l != 0; l >>= 1) ++bits;
    // Shifting a 128-bit value by 128 is undefined, so that width gets its mask separately.
    units mask = bits >= 128 ? ~static_cast<units>(0) : (static_cast<units>(1) << bits) - 1;
    while (true) {
        units r = 0;
        for (int have = 0; have < bits; have += 31) {
            r = (r << 31) | static_cast<units>(static_cast<uint32_t>(secure ? random::next_secure() : random::next()));
        }
        r &= mask;
        // Values above the limit are drawn again, not folded back by a modulo, which would favour
        // the small results. With limit 5, a 6 or 7 is discarded.
        if (r <= limit) return r;
    }
}

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    if (seed) {
        // Digits, currency and sign all enter the seed, so $5 and -$5 start different sequences.
        random::seed(value->w1 ^ value->w2 ^ value->w3 ^ (value->header & SIGN_BIT));
        return &unset::value;
    }
    // The draw replaces the argument and keeps its sign and currency: -$5 gives amounts from -$5
    // to 0.
    amount a = amount_of(value);
    return set_cell(value, a.negative, a.currency, draw_up_to(a.magnitude, secure));
}

int form(cell* value, cell* output, cell* /*part*/, int budget) {
    return append_text(value, output, budget, shown_digits(), true);
}

// Unlike form, there are no group separators, and /all writes all five fraction digits whatever
// the option says.
int mold(cell* value, cell* output, bool /*only*/, bool all, bool /*flat*/, cell* /*part*/, int budget,
         int /*indent*/) {
    return append_text(value, output, budget, all ? FRACTION_DIGITS : shown_digits(), false);
}

// 1 code, 2 amount, 0 for anything else.
int accessor_of(const cell* element) {
    if (element->is(TYPE_INTEGER)) {
        int32_t n = static_cast<int32_t>(element->w2);
        return n == 1 || n == 2 ? n : 0;
    }
    if (is_word(element)) {
        if (same_name(element, symbols::money_code)) return 1;
        if (same_name(element, symbols::amount)) return 2;
    }
    return 0;
}

// Expects 1 or 2, as accessor_of answers; callers raise on 0 beforehand. An amount without a
// currency, or whose list entry yields no name, gives none for the code.
cell* get_accessor(const cell* value, int accessor) {
    if (accessor == 1) {
        std::string word_name(currency_code(currency_of(value)));
        if (word_name.empty()) return &none::value;
        cell word = integer::named_word(word_name.c_str());
        return stack::push_copy(&word);
    }
    cell* copy = stack::push_copy(value);
    // The low byte of this word is the currency index; clearing it leaves the digits above it
    // untouched.
    copy->w1 &= ~0xFFu;
    return copy;
}

cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* /*grandparent*/, cell* /*previous*/,
                int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/, bool /*in_place*/) {
    // The unknown accessor is reported before the attempt to write, so setting through a bad name
    // gives invalid-path. Setting through a good one is refused, as the parts of an amount are
    // read-only in paths.
    int accessor = accessor_of(element);
    if (accessor == 0) raise::throw_error(err::script_invalid_path, path, element);
    if (value) raise::throw_error(err::script_bad_path_set, path, element);
    return get_accessor(parent, accessor);
}

cell* pick(cell* value, int index, cell* index_cell) {
    // The cell wins over the plain index when both are given, which lets a word such as amount be
    // picked too.
    int accessor = index_cell ? accessor_of(index_cell) : (index == 1 || index == 2 ? index : 0);
    if (accessor == 0) {
        cell number{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        raise::throw_error(err::script_out_of_range, index_cell ? index_cell : &number);
    }
    return get_accessor(value, accessor);
}

int compare(cell* value, cell* other, int op) {
    // percent! and time! compare with money by their doubles from their side, so they do
    // here too: otherwise 50% = $0.5 would hold while $0.5 = 50% did not.
    if (other->is(TYPE_INTEGER) || other->is(TYPE_FLOAT) || other->is(TYPE_PERCENT) || other->is(TYPE_TIME)) {
        return compare_with_number(value, other, op);
    }
    if (!other->is(TYPE_MONEY)) return -2;
    amount a = amount_of(value);
    amount b = amount_of(other);
    // An amount without a currency goes with any other, so $5 = USD$5 holds while USD$5 = EUR$5
    // does not.
    bool different_currencies = a.currency != 0 && b.currency != 0 && a.currency != b.currency;
    switch (op) {
        case COMPARE_LESSER: case COMPARE_LESSER_OR_EQUAL: case COMPARE_GREATER: case COMPARE_GREATER_OR_EQUAL:
            if (different_currencies) raise::throw_error(err::script_wrong_denom, value, other);
            return compare_amounts(a, b);
        case COMPARE_SORT: case COMPARE_SORT_CASE:
            // Sorting has to rank mixed currencies without raising: amounts with no currency come
            // first, then the codes in text order, then the size of the amount.
            if (a.currency != b.currency) {
                if (a.currency == 0) return -1;
                if (b.currency == 0) return 1;
                int by_code = currency_code(a.currency).compare(currency_code(b.currency));
                if (by_code != 0) return by_code < 0 ? -1 : 1;
            }
            return compare_amounts(a, b);
        case COMPARE_STRICT_EQUAL: case COMPARE_SAME:
            // Strict comparison also tells $5 from USD$5.
            if (a.currency != b.currency) return 1;
            return compare_amounts(a, b) == 0 ? 0 : 1;
        case COMPARE_FIND:
            // The sought value's currency counts only when it has one: looking for $5 finds USD$5,
            // but looking for USD$5 does not find $5.
            if (b.currency != 0 && b.currency != a.currency) return 1;
            return compare_amounts(a, b) == 0 ? 0 : 1;
        default:
            if (different_currencies) return 1;
            return compare_amounts(a, b) == 0 ? 0 : 1;
    }
}

cell* absolute() {
    cell* value = stack::argument(0);
    value->header &= ~SIGN_BIT;
    return value;
}

cell* negate(cell* value) {
    // Zero is left alone so that it never carries the sign bit.
    if (magnitude_of(value) != 0) value->header ^= SIGN_BIT;
    return value;
}

cell* round(cell* value, cell* scale, bool even, bool down, bool half_down, bool floor, bool ceiling,
            bool half_ceiling) {
    amount a = amount_of(value);
    // Zero is returned before the scale is looked at, whatever the scale's type.
    if (a.magnitude == 0) return value;
    units s = UNITS_PER_WHOLE;
    if (scale) {
        // Only the magnitude of the scale is used; its sign and currency have no effect.
        switch (scale->type()) {
            case TYPE_MONEY: s = magnitude_of(scale); break;
            case TYPE_INTEGER: s = amount_of_integer(static_cast<int32_t>(scale->w2)).magnitude; break;
            case TYPE_FLOAT: s = amount_of_float_cell(scale, true).magnitude; break;
            default: {
                const cell name = integer::named_word("round");
                cell* word = stack::push_copy(&name);
                cell t = datatype::value_of(scale->type());
                raise::throw_error(err::script_not_related, word, &t);
            }
        }
    }
    // A zero scale leaves the value alone and keeps the remainder below from dividing by zero.
    if (s == 0) return value;
    units m = a.magnitude;
    units r = m % s;
    // Already a multiple of the scale: every mode leaves it.
    if (r == 0) return value;
    // The two neighbouring multiples, by magnitude: 1.25 to a scale of 0.1 has m 125000, s 10000
    // and r 5000, so lower is 120000, upper 130000, and it is a tie.
    units lower = m - r;
    units upper = m + (s - r);
    bool tie = r == s - r;
    bool nearest_up = r >= s - r;  // ties away from zero
    // The ceiling of the signed value is the upper magnitude for a positive amount.
    bool ceiling_up = !a.negative;
    bool take_up;
    // The first flag set wins. Since the choice is between magnitudes, down means lower, and floor
    // means upper for a negative amount.
    if (down) take_up = false;
    else if (floor) take_up = a.negative;
    else if (ceiling) take_up = ceiling_up;
    else if (even && tie) take_up = (upper / s) % 2 == 0;
    else if (half_down && tie) take_up = false;
    else if (half_ceiling && tie) take_up = ceiling_up;
    else take_up = nearest_up;
    units result = take_up ? upper : lower;
    // Rounding up can pass the largest amount even though the input was legal.
    if (result > MAX_UNITS) raise::type_limit(TYPE_MONEY);
    return set_cell(value, a.negative, a.currency, result);
}

// Looks at the whole part alone: $3.5 is odd and $0.5 is even.
int units_digit_parity(cell* value) { return static_cast<int>((magnitude_of(value) / UNITS_PER_WHOLE) % 2); }
int even_q(cell* value) { return units_digit_parity(value) == 0 ? 1 : 0; }
int odd_q(cell* value) { return units_digit_parity(value); }

cell* add() { return do_math(integer::OP_ADD); }
cell* subtract() { return do_math(integer::OP_SUBTRACT); }
cell* multiply() { return do_math(integer::OP_MULTIPLY); }
cell* divide() { return do_math(integer::OP_DIVIDE); }
cell* remainder() { return do_math(integer::OP_REMAINDER); }

// The lexer's money builder: sign, optional code, digits with separators, optional point.
bool build_from_text(cell* destination, const lexer::money_text& text) {
    int currency = 0;
    if (text.currency) {
        currency = find_currency(text.currency, 3);
        if (currency < 0) return false;
    }
    const char* integer_end = text.point ? text.point : text.end;
    units whole = 0;
    int digits = 0;
    for (const char* p = text.digits; p < integer_end; ++p) {
        if (*p == '\'') continue;
        // The digit count therefore covers significant digits only: 000123 uses three places.
        if (whole == 0 && *p == '0') continue;  // leading zeros take no place
        whole = whole * 10 + static_cast<units>(*p - '0');
        if (++digits > INTEGER_DIGITS) return false;
    }
    units fraction = 0;
    int fraction_digits = 0;
    if (text.point) {
        // Fraction digits past the fifth are dropped without an error: 1.234567 becomes 1.23456.
        for (const char* p = text.point + 1; p < text.end && fraction_digits < FRACTION_DIGITS; ++p) {
            fraction = fraction * 10 + static_cast<units>(*p - '0');
            ++fraction_digits;
        }
    }
    for (; fraction_digits < FRACTION_DIGITS; ++fraction_digits) fraction *= 10;
    set_cell(destination, text.negative, currency, whole * UNITS_PER_WHOLE + fraction);
    return true;
}

}  // namespace

void init_type() {
    type_registry::action_list list(TYPE_NONE_ID);
    list.set<ACTION_MAKE>(&make);
    list.set<ACTION_RANDOM>(&random_value);
    list.set<ACTION_TO>(&to);
    list.set<ACTION_FORM>(&form);
    list.set<ACTION_MOLD>(&mold);
    list.set<ACTION_EVAL_PATH>(&eval_path);
    list.set<ACTION_COMPARE>(&compare);
    list.set<ACTION_ABSOLUTE>(&absolute);
    list.set<ACTION_ADD>(&add);
    list.set<ACTION_DIVIDE>(&divide);
    list.set<ACTION_MULTIPLY>(&multiply);
    list.set<ACTION_NEGATE>(&negate);
    list.set<ACTION_REMAINDER>(&remainder);
    list.set<ACTION_ROUND>(&round);
    list.set<ACTION_SUBTRACT>(&subtract);
    list.set<ACTION_EVEN_Q>(&even_q);
    list.set<ACTION_ODD_Q>(&odd_q);
    list.set<ACTION_PICK>(&pick);
    type_registry::register_type(TYPE_MONEY, TYPE_NONE_ID, "money!", list);
    // The same do_math serves calls with a number on the left, as in 5 + $3; the comparator on the
    // next line does likewise for comparisons.
    integer::register_math_core(TYPE_MONEY, &do_math);
    integer::register_comparator(TYPE_MONEY, &number_against_money);
    integer::register_converter(TYPE_MONEY, [](const cell* value) { return to_integer(value); });
    float_::register_converter(TYPE_MONEY, [](const cell* value) { return to_float(value); });
    lexer::set_money_builder(&build_from_text);
}

std::string_view currency_code(int index) {
    if (const cell* list = currency_list()) {
        // Index 0 ends here with an empty view, as does an index past the end of a list that is
        // shorter than the one the amount was made with.
        if (index < 1 || index > MAX_CURRENCIES || index > block::rest_length(list)) return {};
        const cell* entry = block::get_cell(list, series::index_of(list) + index - 1);
        if (!word::is_any_word_type(entry->type())) return {};
        return symbol::name_of(static_cast<int32_t>(entry->w2));
    }
    return index >= 1 && index <= CURRENCY_COUNT ? std::string_view(CURRENCIES[index - 1]) : std::string_view();
}

// Answers a 1-based index, or -1 when nothing matches, so 0 stays free for no currency. Letter
// case is ignored for ASCII letters only.
int find_currency(const char* code, int length) {
    auto same_code = [&](std::string_view name) {
        if (name.size() != static_cast<size_t>(length)) return false;
        for (int i = 0; i < length; ++i) {
            char a = code[i];
            char b = name[static_cast<size_t>(i)];
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
            if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
            if (a != b) return false;
        }
        return true;
    };
    if (const cell* list = currency_list()) {
        // Capped because the index found has to fit the single currency byte of a cell.
        const int64_t count = std::min<int64_t>(block::rest_length(list), MAX_CURRENCIES);
        for (int64_t i = 0; i < count; ++i) {
            const cell* entry = block::get_cell(list, series::index_of(list) + i);
            // An entry that is not a word is skipped but still holds its position, so the numbers
            // of the entries after it do not shift.
            if (word::is_any_word_type(entry->type()) && same_code(symbol::name_of(static_cast<int32_t>(entry->w2))))
                return static_cast<int>(i + 1);
        }
        return -1;
    }
    if (length != 3) return -1;
    for (int i = 0; i < CURRENCY_COUNT; ++i) {
        if (same_code(CURRENCIES[i])) return i + 1;
    }
    return -1;
}

// With a list, words are matched by canonical symbol id and no text is compared; without one the
// symbol's name goes to find_currency, where only three-letter names can match.
int find_currency_word(const cell* word) {
    const int32_t canonical = symbol::canonical_id(static_cast<int32_t>(word->w2));
    if (const cell* list = currency_list()) {
        const int64_t count = std::min<int64_t>(block::rest_length(list), MAX_CURRENCIES);
        for (int64_t i = 0; i < count; ++i) {
            const cell* entry = block::get_cell(list, series::index_of(list) + i);
            if (word::is_any_word_type(entry->type()) &&
                symbol::canonical_id(static_cast<int32_t>(entry->w2)) == canonical)
                return static_cast<int>(i + 1);
        }
        return -1;
    }
    std::string_view name = symbol::name_of(canonical);
    return find_currency(name.data(), static_cast<int>(name.size()));
}

units magnitude_of(const cell* c) {
    uint8_t bytes[16];
    std::memcpy(bytes, c, 16);
    // Digits 1-12 are bytes 5-10, digits 13-22 bytes 11-15: two digits a byte.
    uint64_t high = 0;
    uint64_t low = 0;
    // Each byte adds two digits, most significant first. 12.5 is 1250000 units, so bytes 11 to 15
    // hold 00 01 25 00 00 and the upper half is zero.
    for (int i = 5; i <= 10; ++i) high = high * 100 + DIGIT_TABLES.value_of[bytes[i]];
    for (int i = 11; i <= 15; ++i) low = low * 100 + DIGIT_TABLES.value_of[bytes[i]];
    return static_cast<units>(high) * TEN_10 + low;
}

int sign_of(const cell* c) {
    if (magnitude_of(c) == 0) return 0;
    return is_negative_bit(c) ? -1 : 1;
}

// The magnitude must not exceed MAX_UNITS, since digits above the 22nd would be lost. Callers have
// already copied the old contents into an amount, which is why the cell may be one of the
// operands.
cell* set_cell(cell* c, bool negative, int currency, units magnitude) {
    uint64_t high, low;
    // Amounts that fit 64 bits take plain 64-bit division; both branches give the same halves.
    if ((magnitude >> 64) == 0) {
        auto m = static_cast<uint64_t>(magnitude);
        high = m / TEN_10;
        low = m % TEN_10;
    } else {
        high = static_cast<uint64_t>(magnitude / TEN_10);
        low = static_cast<uint64_t>(magnitude % TEN_10);
    }
    uint8_t bytes[16] = {};
    // Filled from the last byte backwards, as each step yields the two least significant digits
    // still left.
    for (int i = 15; i >= 11; --i) {
        bytes[i] = DIGIT_TABLES.packed_of[low % 100];
        low /= 100;
    }
    for (int i = 10; i >= 5; --i) {
        bytes[i] = DIGIT_TABLES.packed_of[high % 100];
        high /= 100;
    }
    bytes[4] = static_cast<uint8_t>(currency);
    // Header bits other than the type and the sign survive. The sign is set only for a non-zero
    // magnitude, which gives zero a single representation.
    uint32_t header = (c->header & ~(HEADER_TYPE_MASK | SIGN_BIT)) | TYPE_MONEY;
    if (negative && magnitude != 0) header |= SIGN_BIT;
    std::memcpy(&c->w1, bytes + 4, 12);
    c->header = header;
    return c;
}

cell* from_integer(cell* c, int32_t value) {
    amount a = amount_of_integer(value);
    return set_cell(c, a.negative, 0, a.magnitude);
}

cell* from_float(cell* c, double value, bool strict) {
    amount a;
    bool inexact;
    if (!amount_of_double(value, &a, &inexact) || (strict && inexact)) {
        cell number;
        float_::init_cell(&number, value);
        raise_bad_make_arg(stack::push_copy(&number));
    }
    return set_cell(c, a.negative, 0, a.magnitude);
}

// The fraction is cut toward zero, so -$2.9 gives -2. The negative limit is one higher, as a
// 32-bit integer reaches -2147483648.
int32_t to_integer(const cell* c) {
    units whole = magnitude_of(c) / UNITS_PER_WHOLE;
    bool negative = is_negative_bit(c);
    if (whole > (negative ? units(2147483648u) : units(2147483647u))) raise::type_limit(TYPE_INTEGER);
    int64_t v = static_cast<int64_t>(whole);
    return static_cast<int32_t>(negative ? -v : v);
}

double to_float(const cell* c) {
    units m = magnitude_of(c);
    if (m == 0) return 0.0;
    // The amount is written out in decimal and read back, so the double comes from the exact
    // digits. Converting the unit count first and then dividing by 100000 could round twice for
    // large amounts.
    char text[48];
    auto whole = static_cast<uint64_t>(m / UNITS_PER_WHOLE);
    auto fraction = static_cast<uint32_t>(m % UNITS_PER_WHOLE);
    char* end = std::to_chars(text, text + 24, whole).ptr;
    *end++ = '.';
    // All five places are written, zeros included; without them 1.00005 would turn into 1.5.
    for (int i = FRACTION_DIGITS - 1; i >= 0; --i) {
        end[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    end += FRACTION_DIGITS;
    int failed = 0;
    double value = number_text::parse_float(text, end, 0, &failed);
    if (failed) {
        cell t = datatype::value_of(TYPE_FLOAT);
        raise::throw_error(err::script_bad_make_arg, &t, c);
    }
    return is_negative_bit(c) ? -value : value;
}

cell* do_math(int op) {
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    bool left_money = left->is(TYPE_MONEY);
    bool right_money = right->is(TYPE_MONEY);
    // These combinations are refused before operand_of runs, because it would accept them: money
    // times money, and a number divided by money or taken modulo it.
    if (op == integer::OP_MULTIPLY && left_money && right_money) raise::invalid_type(TYPE_MONEY);
    if ((op == integer::OP_DIVIDE || op == integer::OP_REMAINDER) && right_money && !left_money) {
        raise::invalid_type(left->type());
    }
    if (op < integer::OP_ADD || op > integer::OP_REMAINDER) raise::invalid_type(TYPE_MONEY);
    amount a = operand_of(left);
    amount b = operand_of(right);
    if (a.currency != 0 && b.currency != 0 && a.currency != b.currency) {
        raise::throw_error(err::script_wrong_denom, left, right);
    }
    // The one currency present carries over: 5 + USD$3 is USD$8.
    int currency = b.currency != 0 ? b.currency : a.currency;
    amount result;
    switch (op) {
        case integer::OP_ADD: result = add_amounts(a, b); break;
        case integer::OP_SUBTRACT:
            // Subtraction is addition with the sign flipped; b is a local copy, so the argument
            // itself does not change.
            b.negative = !b.negative;
            result = add_amounts(a, b);
            break;
        case integer::OP_MULTIPLY: result = multiply_amounts(a, b); break;
        case integer::OP_DIVIDE: result = divide_amounts(a, b, false); break;
        default: result = divide_amounts(a, b, true); break;
    }
    // The result replaces the left argument, which may have been a plain number and becomes money
    // here.
    set_cell(left, result.negative, currency, result.magnitude);
    // money / money is a plain ratio.
    if (op == integer::OP_DIVIDE && left_money && right_money) float_::init_cell(left, to_float(left));
    return left;
}

}  // namespace zor::money
