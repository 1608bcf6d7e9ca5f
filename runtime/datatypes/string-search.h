// Text searched for text one unit at a time: the scan behind `find` of text in a string
// or binary and behind parse's literal text rules and its to/thru searches.
//
// Both sides are runs of units read in place, each of one width (1, 2 or 4 bytes, 2- and
// 4-byte units little-endian), and the two widths need not be the same. Units compare as
// the general comparison compares characters: exactly with the case flag, else both sides
// folded to upper case by case_fold::to_upper. Folding a fold changes nothing, so a caller
// may hand over a pattern it has folded already.
//
// Invariant for callers: nothing here allocates, so the addresses stay valid for the call;
// a caller takes them after its last allocation and uses them before its next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zor::string {

// Units read in place: the first one, their width (1, 2 or 4) and how many there are.
struct unit_run {
    const std::byte* head;
    uint32_t width;
    int64_t length;
};

// Whether the text's units from `at` are the pattern's (the text has room for all of them).
bool units_match_at(const unit_run& text, int64_t at, const unit_run& pattern, bool case_sensitive);

// The first start in [first, last] where the pattern (at least one unit) lies in the text,
// whose units must reach last + pattern length; -1 when there is none; -2 when a width is
// not 1, 2 or 4, left to the caller's general scan (which reads units one by one and so
// reports the bad width).
int64_t find_units(const unit_run& text, int64_t first, int64_t last, const unit_run& pattern,
                   bool case_sensitive);

}  // namespace zor::string
