// date!: the calendar routines, construction from blocks and epoch seconds, the text form,
// the accessors with their setters, comparison as instants and date arithmetic.
#include "runtime/datatypes/date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/unset.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/stack.h"
#include "runtime/value/type-registry.h"

namespace zor::date {

namespace {

// The names whose first three letters the text form writes until the boot environment
// makes system/locale/months, which starts with the same names.
const char* const MONTH_NAMES[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// C++ division truncates toward zero, so a non-zero remainder between operands of unlike sign
// needs one step down: -1 / 4 truncates to 0 and is corrected to -1. The calendar formulas depend
// on this for years and day numbers below zero.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// For a positive b the result lies in 0..b-1 even when a is negative: floor_mod(-1, 12) is 11,
// where the % operator would give -1.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Marked noreturn so that the default branches of make and to can end in it without answering a
// value.
[[noreturn]] void raise_bad_to_arg(const cell* spec) {
    cell t = datatype::value_of(TYPE_DATE);
    raise::throw_error(err::script_bad_to_arg, &t, spec);
}

// Relies on the ids of the word types lying together, from TYPE_WORD up to TYPE_GET_WORD.
bool is_word(const cell* c) { return c->type() >= TYPE_WORD && c->type() <= TYPE_GET_WORD; }

// Compares canonical ids, so two symbols with different ids match when they share one. A symbol id
// of 0 matches no word.
bool same_name(const cell* word, int32_t symbol) {
    return symbol != 0 && symbol::canonical_id(static_cast<int32_t>(word->w2)) == symbol::canonical_id(symbol);
}

// The accessor index of a word, or 0.
int accessor_of_word(const cell* word) {
    // The position in this table plus one is the accessor index, so the order must follow the
    // FIELD_ numbering and there must be FIELD_COUNT entries for the loop below. Addresses are
    // kept rather than ids, so an id assigned after the table was first set up is still seen.
    static const int32_t* const names[] = {
        &symbols::date,    &symbols::year,    &symbols::month,   &symbols::day,     &symbols::zone,
        &symbols::time,    &symbols::hour,    &symbols::minute,  &symbols::second,  &symbols::weekday,
        &symbols::yearday, &symbols::timezone, &symbols::week,   &symbols::isoweek};
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (same_name(word, *names[i])) return i + 1;
    }
    // julian is a second name for the day of the year. It stays outside the table because it has
    // no index of its own.
    if (same_name(word, symbols::julian)) return FIELD_YEARDAY;
    return 0;
}

uint32_t zone_bits_of(uint32_t packed) { return packed & ZONE_MASK; }
// The day number is the calendar day in the date's own zone, while the stored time counts from
// that day's midnight with the zone offset taken away. 1:00 at +02:00 is therefore stored as -3600
// on its local day, and adding the offset of 7200 gives back 3600. A negative stored time is thus
// normal.
double local_time(const cell* c) { return stored_time(c) + zone_offset(zone_bits_of(packed_of(c))); }

// A day number and a stored time brought to a local time in [0, 86400) of the zone.
// Not-finite or absurd times raise script/type-limit (date!).
void normalize(int64_t* days, double* stored, uint32_t zone_bits) {
    // The day is decided by the local time, not the stored one. With a stored time of 82800
    // (23:00) and an offset of 7200, the local time is 90000, so one whole day moves: the day
    // number grows by one and the stored time becomes -3600, which is 1:00 local.
    double offset = zone_offset(zone_bits);
    double local = *stored + offset;
    if (!std::isfinite(local)) raise::type_limit(TYPE_DATE);
    double whole_days = std::floor(local / SECONDS_PER_DAY);
    // Far beyond every representable year: refused before the day count is converted.
    if (std::fabs(whole_days) > 1e8) raise::type_limit(TYPE_DATE);
    // Only whole days move: the stored time itself is shifted, never rebuilt from the local
    // time, which would round it twice and move the instant within its day.
    double time = *stored - whole_days * SECONDS_PER_DAY;
    // The bound on whole_days above keeps this conversion within range. A double too large for the
    // integer type would make the cast undefined.
    int64_t shift = static_cast<int64_t>(whole_days);
    // Rounding can leave a tiny negative time at exactly a whole day.
    if (time + offset >= SECONDS_PER_DAY) {
        time -= SECONDS_PER_DAY;
        ++shift;
    } else if (time + offset < 0) {
        time += SECONDS_PER_DAY;
        --shift;
    }
    *days += shift;
    *stored = time;
}

// Rebuilds the cell from its day number and a new stored time, normalised in its zone.
void renormalize(cell* c, double stored, bool time_flag) {
    // Works from the cell's current day and zone, so the new stored time must be relative to that
    // day and already have the offset of that zone taken away.
    uint32_t packed = packed_of(c);
    set_normalized(c, day_number_of(packed), stored, zone_bits_of(packed), time_flag);
}

// 1 for Monday to 7 for Sunday, as weekday_of numbers them.
int32_t first_year_day_weekday(int32_t year) { return weekday_of(to_day_number(year, 1, 1)); }

// Week of the year with weeks starting on Sunday; week 1 ends on the first Saturday.
int32_t sunday_week(int64_t days, int32_t year) {
    // For 2020, 1 January is a Wednesday, so e is 3 and days 1 to 4 make up week 1. On 5 January,
    // a Sunday, the formula gives (5 + 3 - 1) / 7 + 1 = 2.
    int64_t january_first = to_day_number(year, 1, 1);
    int64_t e = floor_mod(january_first + 3, 7);  // 0 = Sunday
    int64_t yearday = days - january_first + 1;
    if (yearday <= 7 - e) return 1;
    return static_cast<int32_t>((yearday + e - 1) / 7 + 1);
}

int32_t iso_week(int64_t days, int32_t year) {
    // A date can belong to a week of the year before or after its own, so there are three cases:
    // before week 1 of this year, within this year's weeks, and on or after the Monday that opens
    // week 1 of the next year.
    int64_t start = iso_week_start(year);
    if (days < start) {
        // The last week of the previous year.
        int32_t w1 = first_year_day_weekday(year);
        // This branch is reached when 1 January is a Friday, Saturday or Sunday. Friday means that
        // the old year ended on a Thursday and had 53 weeks, as for 1 January 2021. Saturday gives
        // 53 only if the old year was a leap year: 1 January 2022 is in week 52.
        if (w1 == 5) return 53;
        if (w1 == 6) return is_leap_year(year - 1) ? 53 : 52;
        return 52;
    }
    if (days < iso_week_start(year + 1)) return static_cast<int32_t>((days - start) / 7 + 1);
    // The last days of December can already be in week 1 of the next year: 30 December 2019 is a
    // Monday and answers 1.
    return 1;
}

// --- Accessors ----------------------------------------------------------------------------------

cell* push_zone(uint32_t packed) {
    // A date without a time has no zone to show, so the shared none cell is answered instead of a
    // zero offset.
    if (!has_time(packed)) return &none::value;
    return time::push(zone_offset(zone_bits_of(packed)));
}

// Reads one accessor without changing the date. The index must have been checked by the caller,
// since whatever has no case of its own ends in the ISO week at the default. Calendar fields come
// from the packed word and clock fields from the local time.
cell* get_field(const cell* c, int index) {
    uint32_t packed = packed_of(c);
    int64_t days = day_number_of(packed);
    switch (index) {
        // Clearing the flag and the zone together with a zero time gives the same form that
        // set_normalized makes for a date without a time.
        case FIELD_DATE: return push(packed & ~(TIME_FLAG | ZONE_MASK), 0.0);
        case FIELD_YEAR: return integer::push(year_of(packed));
        case FIELD_MONTH: return integer::push(month_of(packed));
        case FIELD_DAY: return integer::push(day_of(packed));
        case FIELD_ZONE:
        case FIELD_TIMEZONE: return push_zone(packed);
        case FIELD_TIME:
            if (!has_time(packed)) return &none::value;
            return time::push(local_time(c));
        // Unlike the time accessor, hour, minute and second do not test the time flag. On a date
        // without a time they are taken from its zero time instead of answering none.
        case FIELD_HOUR: return time::get_field(local_time(c), time::FIELD_HOUR);
        case FIELD_MINUTE: return time::get_field(local_time(c), time::FIELD_MINUTE);
        case FIELD_SECOND: return time::get_field(local_time(c), time::FIELD_SECOND);
        case FIELD_WEEKDAY: return integer::push(weekday_of(days));
        case FIELD_YEARDAY:
            // Counted from 1, so 1 January answers 1 and 31 December of a leap year 366.
            return integer::push(static_cast<int32_t>(days - to_day_number(year_of(packed), 1, 1) + 1));
        case FIELD_WEEK: return integer::push(sunday_week(days, year_of(packed)));
        default: return integer::push(iso_week(days, year_of(packed)));
    }
}

int32_t integer_value(const cell* value) {
    if (!value->is(TYPE_INTEGER)) raise::throw_error(err::script_invalid_arg, value);
    return static_cast<int32_t>(value->w2);
}

// The zone bits of a zone setter's value: an integer! of hours (kept below 16 by remainder)
// or a time! (kept below 16 hours by remainder; its quarter hours count). The sign is the
// value's own, so -0:30 stays west of UTC.
uint32_t zone_bits_of_value(const cell* value) {
    int32_t minutes;
    if (value->is(TYPE_INTEGER)) {
        // The remainder keeps the sign of the dividend: 17 becomes 1 hour and -17 becomes -1 hour.
        minutes = (static_cast<int32_t>(value->w2) % 16) * 60;
    } else if (value->is(TYPE_TIME)) {
        // 57600 seconds are 16 hours, the first offset that the four hour bits cannot hold. The
        // remainder of an infinite or not-a-number time is not a number, which the next test
        // refuses.
        double r = std::fmod(float_::get(value), 57600.0);
        if (!std::isfinite(r)) raise::throw_error(err::script_invalid_arg, value);
        int32_t hours = static_cast<int32_t>(std::trunc(r / 3600.0));
        int32_t field_minutes = time::whole_minutes(r);
        int32_t magnitude = (hours < 0 ? -hours : hours) * 60 + field_minutes;
        // The sign is taken from the whole remainder because the truncated hours are 0 for
        // anything within an hour of UTC and would lose it.
        minutes = r < 0 ? -magnitude : magnitude;
    } else {
        raise::throw_error(err::script_invalid_arg, value);
    }
    return zone_bits_of_minutes(minutes);
}

// Moves the date to another local day and leaves flag, zone and stored time alone. No normalising
// is needed, because the local time of day does not depend on the day. An unrepresentable day
// raises in pack_day_number before the cell is written.
void set_day_number(cell* c, int64_t days) {
    uint32_t packed = packed_of(c);
    c->w1 = pack_day_number(days, zone_bits_of(packed), has_time(packed));
}

// The date in the cell with its year, month (carried into the year) and day (carried
// through the month) replaced.
void set_year_month_day(cell* c, int64_t year, int64_t month, int64_t day) {
    // The year must be adjusted first, as the next line overwrites the month it is computed from.
    // Month 14 of 2020 becomes February 2021, and month 0 becomes December 2019.
    year += floor_div(month - 1, 12);
    month = floor_mod(month - 1, 12) + 1;
    if (year < LOWEST_YEAR || year > HIGHEST_YEAR) raise::type_limit(TYPE_DATE);
    // Counting on from the first of the month carries an excess day forward: 31 April becomes 1
    // May, and changing the year of 29 February 2020 to 2021 gives 1 March 2021. A day of 0 is the
    // last day of the month before.
    set_day_number(c, to_day_number(static_cast<int32_t>(year), static_cast<int32_t>(month), 1) + day - 1);
}

// Changes one accessor in place, in the cell that the path reached. The index must already be in
// range, since the default takes it as the ISO week. A value of the wrong type raises before
// anything is written, so the date is then left as it was.
void set_field(cell* c, int index, const cell* value) {
    uint32_t packed = packed_of(c);
    int64_t days = day_number_of(packed);
    int32_t year = year_of(packed);
    switch (index) {
        case FIELD_DATE: {
            if (!value->is(TYPE_DATE)) raise::throw_error(err::script_invalid_arg, value);
            // Only the calendar date changes: this date's time flag, zone and time stay, so
            // no time is lost or hidden behind a cleared flag.
            uint32_t theirs = packed_of(value) & ~(TIME_FLAG | ZONE_MASK);
            c->w1 = theirs | (packed & (TIME_FLAG | ZONE_MASK));
            return;
        }
        case FIELD_YEAR:
            set_year_month_day(c, integer_value(value), month_of(packed), day_of(packed));
            return;
        case FIELD_MONTH:
            set_year_month_day(c, year, integer_value(value), day_of(packed));
            return;
        case FIELD_DAY:
            set_year_month_day(c, year, month_of(packed), integer_value(value));
            return;
        case FIELD_ZONE: {
            uint32_t bits = zone_bits_of_value(value);
            // Must be read before the packed word changes, since local_time adds the offset of the
            // zone bits that are in the cell.
            double local = local_time(c);
            c->w1 = (packed & ~ZONE_MASK) | bits | TIME_FLAG;
            // Setting the zone keeps the clock reading and moves the instant: 12:00 at UTC given
            // zone 2 stays 12:00, and its stored time goes from 43200 to 36000. The local time
            // does not change, so there is no day to carry.
            float_::store(c, local - zone_offset(bits));
            return;
        }
        case FIELD_TIMEZONE: {
            uint32_t bits = zone_bits_of_value(value);
            // Setting the timezone keeps the instant and moves the clock reading: 12:00 at UTC
            // becomes 14:00 at +02:00 with the stored time still 43200. The new local time may
            // fall on another day, so it has to be normalised.
            set_normalized(c, days, stored_time(c), bits, true);
            return;
        }
        case FIELD_TIME:
            if (value->is(TYPE_NONE)) {
                // Setting the time to none turns the value into a plain date. Zone and stored time
                // have to go with the flag, as local_time would still add them.
                set_cell(c, packed & ~(TIME_FLAG | ZONE_MASK), 0.0);
                return;
            }
            if (!value->is(TYPE_TIME)) raise::throw_error(err::script_invalid_arg, value);
            // The given time is a local clock reading, so the offset is taken away before storing.
            // A time outside one day moves the date: 25:00 becomes 1:00 on the next day.
            renormalize(c, float_::get(value) - zone_offset(zone_bits_of(packed)), true);
            return;
        case FIELD_HOUR:
        case FIELD_MINUTE:
        case FIELD_SECOND: {
            // The subtraction and addition translate this file's hour, minute and second indices
            // into those of time!, which works while both number the three fields consecutively in
            // the same order.
            double local = time::with_field(local_time(c), index - FIELD_HOUR + time::FIELD_HOUR, value);
            renormalize(c, local - zone_offset(zone_bits_of(packed)), true);
            return;
        }
        case FIELD_WEEKDAY: set_weekday(c, integer_value(value)); return;
        case FIELD_YEARDAY: set_yearday(c, integer_value(value)); return;
        case FIELD_WEEK: {
            int32_t n = integer_value(value);
            int64_t january_first = to_day_number(year, 1, 1);
            // Week 1 usually opens on a Sunday in the old year, so it and anything lower mean 1
            // January, which keeps the date in its year.
            if (n <= 1) {
                set_day_number(c, january_first);
            } else {
                int64_t e = floor_mod(january_first + 3, 7);
                // The Sunday that opens week n, the inverse of sunday_week. For 2020 e is 3, so
                // week 2 is 1 January + 7 - 3, which is 5 January.
                set_day_number(c, january_first + 7 * (static_cast<int64_t>(n) - 1) - e);
            }
            return;
        }
        default: set_isoweek(c, integer_value(value)); return;
    }
}

// The field index of a path element: an integer! as it is, an accessor word by name.
int element_index(const cell* element) {
    // An integer is passed on unchecked, and 0 stands for an unknown word or another type.
    // eval_path tests the range before it uses the answer.
    if (element->is(TYPE_INTEGER)) return static_cast<int32_t>(element->w2);
    if (is_word(element)) return accessor_of_word(element);
    return 0;
}

// --- Construction ----------------------------------------------------------------------------

// The fields of a date block, read by the state machine of its value classes.
struct block_fields {
    // The number of values in the block. More than three means that a time, or a time with a zone,
    // follows the date.
    int count = 0;
    int64_t day = 0, month = 0, year = 0;
    bool time_given = false;
    double time = 0;
    int64_t hour = 0, minute = 0;
    double second = 0;
    bool clock_fields = false;  // hour, minute, second as integers
    bool zone_given = false;
    // While the block is being read this holds just the minutes part of a zone given as integers.
    // Before read_block answers it is replaced by the whole signed offset in minutes.
    int32_t zone_minutes = 0;
};

// The values are the column numbers of the transition table in read_block, so their order must
// match it.
enum value_class { CLASS_INTEGER, CLASS_TIME, CLASS_FLOAT };

// From the block's values to the fields; script/bad-to-arg for any other shape.
block_fields read_block(const cell* spec) {
    // state -> next state for integer!, time!, float! (-1: refused)
    static constexpr int next[14][3] = {
        {1, -1, -1},  {2, -1, -1},  {3, -1, -1}, {8, 4, -1},  {6, 5, -1},  {-1, -1, -1}, {7, -1, -1},
        {-1, -1, -1}, {9, -1, -1},  {10, -1, 10}, {12, 11, -1}, {-1, -1, -1}, {13, -1, -1}, {-1, -1, -1}};
    // States 1 to 3 follow day, month and year. A time! leads to 4 and a zone after it to 5
    // (time!) or 6 and 7 (hours, minutes). An integer hour leads to 8, minute to 9 and second to
    // 10, with a zone after it in 11 or in 12 and 13. [15 1 2020 10 30 0 2] passes through 1, 2,
    // 3, 8, 9, 10 and 12: 10:30:00 at +02:00.
    block_fields f;
    int64_t count = block::rest_length(spec);
    int64_t index = static_cast<int32_t>(spec->w1);
    if (index < 0) index = 0;
    int state = 0;
    int64_t zone_hours = 0;
    double zone_time = 0;
    bool zone_as_time = false;
    for (int64_t i = 0; i < count; ++i) {
        const cell element = *block::get_cell(spec, index + i);
        value_class kind;
        if (element.is(TYPE_INTEGER)) kind = CLASS_INTEGER;
        else if (element.is(TYPE_TIME)) kind = CLASS_TIME;
        else if (element.is(TYPE_FLOAT)) kind = CLASS_FLOAT;
        else raise_bad_to_arg(spec);
        int to = next[state][kind];
        if (to < 0) raise_bad_to_arg(spec);
        // Meaningful for an integer! alone. The table lets no other type into the cases that use
        // n, except case 10, which looks at the kind first.
        int64_t n = static_cast<int32_t>(element.w2);
        switch (to) {
            case 1: f.day = n; break;
            case 2: f.month = n; break;
            case 3: f.year = n; break;
            case 4: f.time = float_::get(&element); f.time_given = true; break;
            case 8: f.hour = n; f.clock_fields = true; f.time_given = true; break;
            case 9: f.minute = n; break;
            case 10: f.second = kind == CLASS_FLOAT ? float_::get(&element) : static_cast<double>(n); break;
            case 6: case 12: zone_hours = n; f.zone_given = true; break;
            case 7: case 13:
                // The minutes carry no sign of their own; the sign of the hours covers both.
                if (n < 0 || n > 59) raise_bad_to_arg(spec);
                f.zone_minutes = static_cast<int32_t>(n);
                break;
            case 5: case 11: zone_time = float_::get(&element); zone_as_time = true; f.zone_given = true; break;
            default: break;
        }
        state = to;
    }
    f.count = static_cast<int>(count);
    // Three values are the least that make a date. An empty block, or an index past the tail with
    // its negative count, skips the loop and is refused here. Later fields may be left out: [15 1
    // 2020 10] is 10:00, since minute and second start at 0.
    if (count < 3) raise_bad_to_arg(spec);
    if (f.zone_given) {
        int32_t minutes;
        if (zone_as_time) {
            // A zone has four bits for its hours, so 16 hours or more cannot be held. Here they
            // are refused, while the path setters reduce them by remainder.
            if (!std::isfinite(zone_time) || std::fabs(zone_time) >= 16 * 3600.0) raise_bad_to_arg(spec);
            int32_t magnitude = static_cast<int32_t>(std::fabs(zone_time) / 60.0);
            minutes = zone_time < 0 ? -magnitude : magnitude;
        } else {
            if (zone_hours < -15 || zone_hours > 15) raise_bad_to_arg(spec);
            // Hours and minutes are joined before the sign is applied: -5 and 30 give -330
            // minutes. Integer hours of 0 count as east of UTC, so an offset such as -0:30 has to
            // be given as a time!.
            int32_t magnitude = static_cast<int32_t>(zone_hours < 0 ? -zone_hours : zone_hours) * 60 + f.zone_minutes;
            minutes = zone_hours < 0 ? -magnitude : magnitude;
        }
        f.zone_minutes = minutes;
    }
    if (f.clock_fields) f.time = static_cast<double>(f.hour) * 3600.0 + static_cast<double>(f.minute) * 60.0 + f.second;
    return f;
}

// make (strict) and to (lenient) of a block.
cell* from_block(cell* result, const cell* spec, bool strict) {
    // Reads the fields, carries the month into the year and the day through the month, then stores
    // the result. The strict form also requires that nothing had to be carried.
    block_fields f = read_block(spec);
    // [2020 1 15] and [15 1 2020] both mean 15 January 2020.
    if (f.day > 99 && f.year < f.day) std::swap(f.day, f.year);
    if (!std::isfinite(f.time)) raise_bad_to_arg(spec);
    int64_t year = f.year + floor_div(f.month - 1, 12);
    int64_t month = floor_mod(f.month - 1, 12) + 1;
    if (year < LOWEST_YEAR || year > HIGHEST_YEAR) raise_bad_to_arg(spec);
    int64_t days = to_day_number(static_cast<int32_t>(year), static_cast<int32_t>(month), 1) + f.day - 1;
    if (strict) {
        // Turning the day number back into a date shows whether anything was carried. 31 April
        // 2020 comes back as 1 May and is refused by make, while to accepts it as 1 May. The
        // comparison uses the fields as given, so month 13 is refused too.
        int32_t y, m, d;
        from_day_number(days, &y, &m, &d);
        if (y != f.year || m != f.month || d != f.day) raise_bad_to_arg(spec);
        if (f.time_given) {
            // A time of day of this very date: a negative time or one of a day or more
            // would move the date, and a field out of its range would carry into the next.
            bool outside = f.time < 0 || f.time >= SECONDS_PER_DAY;
            if (f.clock_fields) {
                outside = outside || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 ||
                          f.second >= 60.0;
            }
            if (outside) raise_bad_to_arg(spec);
            double hours = std::trunc(f.time / 3600.0);
            int64_t minutes = f.clock_fields ? f.minute : time::whole_minutes(f.time);
            double local = f.time - std::floor(f.time / SECONDS_PER_DAY) * SECONDS_PER_DAY;
            if (hours < 0 || hours > 23 || time::whole_minutes(local) != minutes) raise_bad_to_arg(spec);
        }
    }
    uint32_t zone = zone_bits_of_minutes(f.zone_minutes);
    // Whatever stands fourth in a block is a time or an hour, so the count alone tells whether
    // there is a time. The fields are local, hence the offset is taken away for storing.
    bool with_time = f.count > 3;
    return set_normalized(result, days, with_time ? f.time - zone_offset(zone) : 0.0, with_time ? zone : 0, with_time);
}

// The seconds are stored as a time on the epoch day, and set_normalized moves the whole days into
// the date. -1 becomes 23:59:59 on the day before the epoch. The result is in UTC and has its time
// flag set.
cell* from_epoch_seconds(cell* result, int32_t seconds) {
    int64_t n = seconds;
    return set_normalized(result, EPOCH_DAY, static_cast<double>(n), 0, true);
}

// --- Actions ---------------------------------------------------------------------------------------

cell* make(cell* /*value*/, cell* spec, type_id /*type*/) {
    // A date! is answered as the very cell that was passed in, not as a new one. A block is read
    // strictly into the result slot.
    switch (spec->type()) {
        case TYPE_DATE: return spec;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: return from_block(stack::result_slot(), spec, true);
        default: raise_bad_to_arg(spec);
    }
}

cell* to(cell* /*value*/, cell* spec, type_id /*type*/) {
    switch (spec->type()) {
        case TYPE_DATE: return spec;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: return from_block(stack::result_slot(), spec, false);
        // An integer! is taken as seconds from the epoch here, whereas make refuses it.
        case TYPE_INTEGER: return from_epoch_seconds(stack::result_slot(), static_cast<int32_t>(spec->w2));
        default: raise_bad_to_arg(spec);
    }
}

cell* random_value(cell* value, bool seed, bool secure, bool /*only*/) {
    uint32_t packed = packed_of(value);
    if (seed) {
        // The range test comes before the conversion because casting a double that does not fit 32
        // bits is undefined; such a time counts as 0. The sum with the packed word may wrap, which
        // unsigned arithmetic allows.
        double t = std::trunc(stored_time(value));
        uint32_t whole = std::isfinite(t) && std::fabs(t) < 2147483648.0 ? static_cast<uint32_t>(static_cast<int32_t>(t)) : 0u;
        random::seed(packed + whole);
        return &unset::value;
    }
    // A day between day 0 and the date, the date itself excluded (the date when it is day 0).
    int64_t days = day_number_of(packed);
    int64_t drawn = 0;
    if (days > 0) drawn = random::pick_int(static_cast<int32_t>(days), secure) - 1;
    else if (days < 0) drawn = random::pick_int(static_cast<int32_t>(days), secure) + 1;
    if (!has_time(packed)) {
        set_cell(value, pack_day_number(drawn, 0, false), 0.0);
        return value;
    }
    // Any pattern of the zone bits is an offset below 16 hours, so masking a draw is enough. Day,
    // zone and time are drawn in this order, and changing it would change the dates that follow
    // from a given seed.
    uint32_t zone = static_cast<uint32_t>(secure ? random::next_secure() : random::next()) & ZONE_MASK;
    int32_t draw = secure ? random::next_secure() : random::next();
    // The largest draw, 2147483647, gives exactly 86400 seconds, which set_normalized carries into
    // the next day.
    double local = static_cast<double>(draw) / 2147483647.0 * SECONDS_PER_DAY;
    return set_normalized(value, drawn, local - zone_offset(zone), zone, true);
}

// The first three characters of a month's name: from system/locale/months once the boot
// environment has made it (a missing or non-string entry raises script/invalid-months),
// else from the built-in names. Read before anything is written, so nothing allocates
// while the entry is read. Answers the count (a name may be shorter than three).
int month_name_start(int32_t month, uint32_t name[3]) {
    if (system_object::object()) {
        const cell* months = system_object::path({symbols::locale, symbols::months});
        // The month is checked against the number of names, so that the lookup below cannot read
        // past the tail of a shortened block.
        if (!months || !months->is(TYPE_BLOCK) || month < 1 || month > block::rest_length(months))
            raise::throw_error(err::script_invalid_months);
        // get_cell counts from the head, so the block's own index is added: January is the cell at
        // the index, not at the head.
        const cell* entry = block::get_cell(months, series::index_of(months) + month - 1);
        if (!entry->is(TYPE_STRING)) raise::throw_error(err::script_invalid_months);
        const int count = static_cast<int>(std::min<int64_t>(3, string::rest_length(entry)));
        for (int i = 0; i < count; ++i) name[i] = string::char_at(entry, series::index_of(entry) + i);
        return count;
    }
    const char* builtin = month >= 1 && month <= 12 ? MONTH_NAMES[month - 1] : "???";
    for (int i = 0; i < 3; ++i) name[i] = static_cast<unsigned char>(builtin[i]);
    return 3;
}

// Writes day, month name and year, then the time after a slash if there is one, then the zone. The
// pieces go out one by one while their lengths are added up, because the answer is the budget less
// the characters written.
int form_text(cell* value, cell* output, int budget) {
    uint32_t packed = packed_of(value);
    double local = local_time(value);
    char text[480];
    int n = 0;
    // The year fills the top bits of the packed word, so a negative word means a negative year.
    // Such dates use slashes, which keeps the separator apart from the minus sign: 15/Jan/-0044
    // against 15-Jan-2020.
    const char separator = static_cast<int32_t>(packed) < 0 ? '/' : '-';
    int32_t year = year_of(packed);
    int32_t month = month_of(packed);
    uint32_t name[3];
    const int name_length = month_name_start(month, name);
    n += std::snprintf(text + n, 16, "%d%c", day_of(packed), separator);
    string::append_bytes(output, text, n);
    for (int i = 0; i < name_length; ++i) string::append_codepoint(output, name[i]);
    n += name_length;
    int written_before_year = n;
    // The text buffer is used again from its start; the length so far is kept in
    // written_before_year.
    n = 0;
    text[n++] = separator;
    int32_t magnitude = year < 0 ? -year : year;
    // Years up to 99 are padded to four digits, larger ones are not: 99 is written 0099 and 100 is
    // written 100.
    n += std::snprintf(text + n, 16, magnitude <= 99 ? "%s%04d" : "%s%d", year < 0 ? "-" : "", magnitude);
    string::append_bytes(output, text, n);
    int written = written_before_year + n;
    if (has_time(packed)) {
        string::append_bytes(output, "/", 1);
        written += 1;
        // The time routine answers the budget that remains, so the difference from the budget
        // passed in is the number of characters it wrote.
        written += budget - time::form_time_of_day_into_string(local, output, budget);
    }
    // An offset of zero writes nothing. Bits 23 hold 5 hours and 3 quarters and are written
    // +05:45.
    uint32_t zone = zone_bits_of(packed);
    if (zone != 0) {
        int hours = static_cast<int>((zone >> 2) & 0xF);
        int minutes = static_cast<int>(zone & 3) * 15;
        n = std::snprintf(text, sizeof text, "%c%02d:%02d", (zone & ZONE_SIGN) ? '-' : '+', hours, minutes);
        string::append_bytes(output, text, n);
        written += n;
    }
    return budget - written;
}

int form(cell* value, cell* output, cell* /*part*/, int budget) { return form_text(value, output, budget); }

// The same text as form; none of the mold flags changes it.
int mold(cell* value, cell* output, bool /*only*/, bool /*all*/, bool /*flat*/, cell* /*part*/, int budget,
         int /*indent*/) {
    return form_text(value, output, budget);
}

cell* eval_path(cell* parent, cell* element, cell* value, cell* path, cell* /*grandparent*/, cell* /*previous*/,
                int /*position*/, int /*pass_through*/, bool /*get_only*/, bool /*tail*/, bool /*in_place*/) {
    int index = element_index(element);
    if (index < FIELD_DATE || index > FIELD_COUNT) raise::throw_error(err::script_invalid_path, path, element);
    // A null value means that the path is being read. Otherwise the parent cell itself is changed
    // and the assigned value, not the date, is the answer.
    if (!value) return get_field(parent, index);
    set_field(parent, index, value);
    return value;
}

// With a word in the index cell the integer index is ignored and the word is looked up. Otherwise
// the number must be a valid accessor index, which get_field relies on.
cell* pick(cell* value, int index, cell* index_cell) {
    if (index_cell && is_word(index_cell)) {
        index = accessor_of_word(index_cell);
        if (index == 0) raise::throw_error(err::script_cannot_use, index_cell, value);
    } else if (index < FIELD_DATE || index > FIELD_COUNT) {
        // Stands in as the error's argument when the caller gave a bare number without a cell.
        cell number{TYPE_INTEGER, 0, static_cast<uint32_t>(index), 0};
        raise::throw_error(err::script_out_of_range, index_cell ? index_cell : &number);
    }
    return get_field(value, index);
}

// A moment free of its zone: a day number, and seconds from 0 up to a day. Two dates can be
// compared field by field in this form, though their stored times may be negative or exceed a day.
struct instant {
    int64_t days;
    double seconds;
};
instant instant_key(const cell* c) {
    instant i;
    instant_of(c, &i.days, &i.seconds);
    return i;
}

int compare(cell* value, cell* other, int op) {
    if (!other->is(TYPE_DATE)) return -2;
    if (op == COMPARE_SAME) {
        // Identity compares the raw words, so one instant written in two zones is equal but not
        // the same: 12:00 at +02:00 and 10:00 at UTC both store 36000 but differ in their zone
        // bits.
        return packed_of(value) == packed_of(other) && value->w2 == other->w2 && value->w3 == other->w3 ? 0 : 1;
    }
    instant a = instant_key(value);
    instant b = instant_key(other);
    switch (op) {
        case COMPARE_EQUAL: case COMPARE_NOT_EQUAL: case COMPARE_STRICT_EQUAL: case COMPARE_FIND:
        case COMPARE_LIT_FORM_EQUAL: case COMPARE_LIT_FORM_EQUAL_FOLDED:
            return a.days == b.days && float_::almost_equal(a.seconds, b.seconds) ? 0 : 1;
        // The ordering codes compare days first and then the exact seconds, without the tolerance
        // that the equality codes allow.
        default:
            if (a.days != b.days) return a.days < b.days ? -1 : 1;
            return (a.seconds > b.seconds) - (a.seconds < b.seconds);
    }
}

cell* add() { return add_or_subtract(integer::OP_ADD); }
cell* subtract() { return add_or_subtract(integer::OP_SUBTRACT); }

// The date core reached from a number or a time on the left: the operands arrive swapped.
cell* math_core(int op) { return add_or_subtract(op); }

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
    list.set<ACTION_ADD>(&add);
    list.set<ACTION_SUBTRACT>(&subtract);
    list.set<ACTION_PICK>(&pick);
    type_registry::register_type(TYPE_DATE, TYPE_NONE_ID, "date!", list);
    integer::register_math_core(TYPE_DATE, &math_core);
    // Lets the integer! conversions turn a date! into epoch seconds, the reverse of what to does
    // with an integer!.
    integer::register_converter(TYPE_DATE, [](const cell* value) { return to_epoch_seconds(value); });
}

// The low two bits count quarter hours, the four above them hours, and a separate bit gives the
// sign. Bits 23 are 5 hours and 3 quarters: 18000 + 2700 = 20700 seconds.
double zone_offset(uint32_t zone_bits) {
    double magnitude = static_cast<double>((zone_bits >> 2) & 0xF) * 3600.0 + static_cast<double>(zone_bits & 3) * 900.0;
    return (zone_bits & ZONE_SIGN) ? -magnitude : magnitude;
}

// Minutes are cut down to whole quarters: 345 gives 5 hours and 3 quarters, bits 23, and so does
// 350. Hours of 16 and more lose their upper bits, so callers limit or reduce them beforehand
// where that matters.
uint32_t zone_bits_of_minutes(int32_t minutes) {
    int32_t magnitude = minutes < 0 ? -minutes : minutes;
    uint32_t hours = static_cast<uint32_t>(magnitude / 60) & 0xF;
    uint32_t quarters = static_cast<uint32_t>((magnitude % 60) / 15);
    uint32_t bits = (hours << 2) | quarters;
    // No sign is set on a zero offset, so -10 minutes gives plain 0. Otherwise form_text would
    // write -00:00 for it.
    if (minutes < 0 && bits != 0) bits |= ZONE_SIGN;
    return bits;
}

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t days_in_month(int32_t year, int32_t month) {
    // The month indexes the table directly, so it must lie in 1..12.
    static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Counts days from 1 March of year 0, which is day 0. The year is taken to start in March, so a
// leap day comes last and shifts no month after it. The month must lie in 1..12, while callers may
// add any number of days to the answer.
int64_t to_day_number(int32_t year, int32_t month, int32_t day) {
    int64_t m = (month + 9) % 12;  // March = 0 .. February = 11
    // January and February are months 10 and 11 of the March year that began in the calendar year
    // before, and m / 10 is 1 for just those two. For 1 January 2020 y is 2019 and the answer is
    // 737730.
    int64_t y = static_cast<int64_t>(year) - m / 10;
    return 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + (306 * m + 5) / 10 + (day - 1);
}

void from_day_number(int64_t days, int32_t* year, int32_t* month, int32_t* day) {
    auto year_start = [](int64_t f) { return 365 * f + floor_div(f, 4) - floor_div(f, 100) + floor_div(f, 400); };
    // Estimates the March year from the mean year length of 365.2425 days. The estimate can be one
    // too high near a year's start, which shows as a negative day within the year and is corrected
    // below.
    int64_t f = floor_div(10000 * days + 14780, 3652425);
    int64_t g = days - year_start(f);
    if (g < 0) {
        --f;
        g = days - year_start(f);
    }
    // The March month, from 0, that contains day g, inverting the month formula of to_day_number.
    // For day number 737730 f is 2019 and g is 306, so mi is 10, which stands for January of 2020.
    int64_t mi = (100 * g + 52) / 3060;
    *year = static_cast<int32_t>(f + (mi + 2) / 12);
    *month = static_cast<int32_t>((mi + 2) % 12 + 1);
    *day = static_cast<int32_t>(g - (306 * mi + 5) / 10 + 1);
}

uint32_t pack_day_number(int64_t days, uint32_t zone_bits, bool time_flag) {
    // Beyond the last day of the highest year, or before the first of the lowest.
    if (days < to_day_number(LOWEST_YEAR, 1, 1) || days > to_day_number(HIGHEST_YEAR, 12, 31)) {
        // Raised before packing, since a year outside the limits would lose its upper bits in the
        // shift and turn into another year.
        raise::type_limit(TYPE_DATE);
    }
    int32_t year, month, day;
    from_day_number(days, &year, &month, &day);
    // The year takes the bits from 17 up, the month those from 12 and the day those from 7, with
    // the zone below. A negative year shifts correctly as an unsigned word and leaves the top bit
    // set, which form_text tests.
    return (static_cast<uint32_t>(year) << 17) | (time_flag ? TIME_FLAG : 0u) | (static_cast<uint32_t>(month) << 12) |
           (static_cast<uint32_t>(day) << 7) | (zone_bits & ZONE_MASK);
}

// 1 is Monday and 7 is Sunday. Day 737730, 1 January 2020, gives 737732 mod 7 = 2, plus 1 is 3: a
// Wednesday.
int32_t weekday_of(int64_t days) { return static_cast<int32_t>(floor_mod(days + 2, 7) + 1); }

int64_t iso_week_start(int32_t year) {
    int64_t j = to_day_number(year, 1, 1);
    int64_t w = floor_mod(j + 2, 7);  // 0 = Monday
    // Week 1 is the week that holds the year's first Thursday. If 1 January is Monday to Thursday,
    // its own week qualifies and may open in December; from Friday on, the next Monday opens it.
    // For 2021, a Friday start, w is 4 and the answer is 4 January.
    return j - w + (w >= 4 ? 7 : 0);
}

double stored_time(const cell* c) { return float_::get(c); }

// Writes the words as given, with no normalising and no range check. The caller must pass a stored
// time that fits the day and zone bits, and zero for both time and zone when the flag is clear.
cell* set_cell(cell* c, uint32_t packed, double stored) {
    cell::set_type(c, TYPE_DATE);
    c->w1 = packed;
    float_::store(c, stored);
    return c;
}

cell* push(uint32_t packed, double stored) {
    cell* c = stack::push_slot();
    *c = cell{TYPE_DATE, packed, 0, 0};
    float_::store(c, stored);
    return c;
}

// The common way to store a computed date: days may be any count and the stored time may run over
// by many days. Without the flag, time and zone are zeroed, so plain dates of one day are
// identical word for word. Both range checks raise before the cell is touched.
cell* set_normalized(cell* c, int64_t days, double stored, uint32_t zone_bits, bool time_flag) {
    if (!time_flag) {
        stored = 0.0;
        zone_bits = 0;
    } else {
        normalize(&days, &stored, zone_bits);
    }
    uint32_t packed = pack_day_number(days, zone_bits, time_flag);
    return set_cell(c, packed, stored);
}

cell* make_at(cell* c, int32_t year, int32_t month, int32_t day, bool time_given, double seconds,
              int32_t zone_minutes) {
    // The month must already be in 1..12, as it is not carried into the year here. A day beyond
    // the month's end does run on into the next month.
    if (year < LOWEST_YEAR || year > HIGHEST_YEAR) raise::type_limit(TYPE_DATE);
    int64_t days = to_day_number(year, month, day);
    uint32_t zone = zone_bits_of_minutes(zone_minutes);
    return set_normalized(c, days, time_given ? seconds - zone_offset(zone) : 0.0, zone, time_given);
}

void set_isoweek(cell* c, int32_t week) {
    // Goes to the Monday of the week, whatever the weekday was before. Week 1 may lie in the old
    // year: for a date in 2020 it gives 30 December 2019, and week 2 gives 6 January.
    set_day_number(c, iso_week_start(year_of(packed_of(c))) + 7 * static_cast<int64_t>(week) - 7);
}

void set_weekday(cell* c, int32_t weekday) {
    int64_t days = day_number_of(packed_of(c));
    // Goes back to the Monday of the date's week and counts from there. 1 to 7 stay within that
    // week, 0 is the Sunday before it and 8 the Monday after.
    set_day_number(c, days - floor_mod(days + 2, 7) + weekday - 1);
}

void set_yearday(cell* c, int32_t yearday) {
    // Out-of-range numbers run into the neighbouring years: 0 is 31 December of the year before,
    // and 366 in a common year is 1 January of the next.
    set_day_number(c, to_day_number(year_of(packed_of(c)), 1, 1) + yearday - 1);
}

void instant_of(const cell* c, int64_t* days, double* seconds) {
    double stored = stored_time(c);
    // Flooring moves a negative stored time to the day before. 1:00 at +02:00, stored as -3600,
    // becomes 82800 seconds on the previous day, which is 23:00 UTC.
    double whole = std::floor(stored / SECONDS_PER_DAY);
    *days = day_number_of(packed_of(c)) + static_cast<int64_t>(whole);
    *seconds = stored - whole * SECONDS_PER_DAY;
}

int32_t to_epoch_seconds(const cell* c) {
    double stored = stored_time(c);
    // The zone plays no part, because the stored time already has its offset taken away. Fractions
    // are rounded to the nearest second, halves upward.
    double seconds = static_cast<double>(day_number_of(packed_of(c)) - EPOCH_DAY) * SECONDS_PER_DAY +
                     std::floor(stored + 0.5);
    // Written as a negated range test so that a time that is not a number is refused too, before
    // the cast.
    if (!(seconds >= -2147483648.0 && seconds <= 2147483647.0)) raise::type_limit(TYPE_INTEGER);
    return static_cast<int32_t>(seconds);
}

void difference_as_time(cell* c, const cell* other) {
    double days = static_cast<double>(day_number_of(packed_of(c)) - day_number_of(packed_of(other)));
    // Stored times are free of their zones, so they can be subtracted directly. Both dates are
    // read in full before the time! overwrites the first one.
    double seconds = days * SECONDS_PER_DAY + (stored_time(c) - stored_time(other));
    time::set_cell(seconds, c);
}

cell* add_or_subtract(int op) {
    // The date! must be the first argument, and its cell receives the result. Everything needed
    // from it is read before that.
    cell* left = stack::argument(0);
    cell* right = stack::argument(1);
    uint32_t packed = packed_of(left);
    int64_t days = day_number_of(packed);
    double stored = stored_time(left);
    bool time_flag = has_time(packed);
    double sign = op == integer::OP_SUBTRACT ? -1.0 : 1.0;
    switch (right->type()) {
        case TYPE_INTEGER:
            // Widened to 64 bits before the sign is changed, since the lowest 32-bit integer has
            // no positive counterpart in 32 bits.
            days += op == integer::OP_SUBTRACT ? -static_cast<int64_t>(static_cast<int32_t>(right->w2))
                                               : static_cast<int64_t>(static_cast<int32_t>(right->w2));
            break;
        case TYPE_TIME:
            // A time added to a plain date counts from its midnight and gives the result a time.
            // Sums outside one day are carried into the date by set_normalized at the end.
            stored += sign * float_::get(right);
            time_flag = true;
            break;
        case TYPE_DATE: {
            // Two dates can be subtracted but not added or combined by another operator; the error
            // names add and the date! type.
            if (op != integer::OP_SUBTRACT) {
                const cell name = integer::named_word("add");
                cell* word = stack::push_copy(&name);
                cell t = datatype::value_of(TYPE_DATE);
                raise::throw_error(err::script_not_related, word, &t);
            }
            int64_t difference = days - day_number_of(packed_of(right));
            // May be negative even when the day difference is positive. From 23:00 on one day to
            // 1:00 on the next, the days differ by 1 and the times by -79200; normalising turns
            // that into 0 days and 7200 seconds, so the answer is 0 whole days.
            double time_difference = stored - stored_time(right);
            // The zones cancel in a difference of instants: its whole days are counted
            // in none, or a zone west of UTC would take one day from every difference.
            if (has_time(packed) || has_time(packed_of(right))) normalize(&difference, &time_difference, 0);
            if (difference < INT32_MIN || difference > INT32_MAX) raise::type_limit(TYPE_INTEGER);
            return integer::make_in(left, static_cast<int32_t>(difference));
        }
        default:
            raise::invalid_type(right->type());
    }
    return set_normalized(left, days, stored, zone_bits_of(packed), time_flag);
}

}  // namespace zor::date
