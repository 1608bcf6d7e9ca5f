// Text searched for text: one scan for each pairing of unit widths, with the byte-wide
// text looked through by memmem (exact) or memchr (folded) where that pays.
#include "runtime/datatypes/string-search.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "runtime/text/case-fold.h"
#include "runtime/text/unicode.h"

namespace zor::string {

namespace {

// The upper-case fold of every one-byte unit, worked out by case_fold::to_upper on first
// use, and the bytes that fold alike linked in rings, so that a search lists the bytes
// that can begin a match without looking at all 256.
struct byte_fold_table {
    std::array<uint32_t, 256> folds;
    std::array<uint8_t, 256> next_alike;  // the next byte round its ring of equal folds

    byte_fold_table() {
        std::array<uint8_t, 256> order;
        for (int c = 0; c < 256; ++c) {
            folds[size_t(c)] = case_fold::to_upper(uint32_t(c));
            order[size_t(c)] = uint8_t(c);
        }
        std::stable_sort(order.begin(), order.end(),
                         [this](uint8_t a, uint8_t b) { return folds[a] < folds[b]; });
        for (size_t start = 0, end; start < order.size(); start = end) {
            for (end = start + 1; end < order.size() && folds[order[end]] == folds[order[start]]; ++end) {
            }
            for (size_t k = start; k < end; ++k) next_alike[order[k]] = order[k + 1 < end ? k + 1 : start];
        }
    }

    // The bytes whose fold is the code, in the array given; answers how many.
    int bytes_folding_to(uint32_t code, uint8_t* out) const {
        int start = -1;
        if (code < 256 && folds[code] == code) {
            start = int(code);
        } else {
            for (int c = 0; c < 256 && start < 0; ++c) {
                if (folds[size_t(c)] == code) start = c;
            }
        }
        if (start < 0) return 0;
        int count = 0;
        uint8_t c = uint8_t(start);
        do {
            out[count++] = c;
            c = next_alike[c];
        } while (c != start);
        return count;
    }
};

const byte_fold_table& byte_folds() {
    static const byte_fold_table table;
    return table;
}

template <typename Unit>
uint32_t unit_at(const std::byte* head, int64_t i) {
    Unit u;
    std::memcpy(&u, head + i * int64_t(sizeof(Unit)), sizeof(Unit));
    return uint32_t(u);
}

// One pairing of widths: text of TextUnit units against a pattern of PatternUnit units.
template <typename TextUnit, typename PatternUnit>
struct scanner {
    const std::byte* text;
    const std::byte* pattern;
    int64_t length;
    const uint32_t* folds;  // null: units compare exactly

    template <typename Unit>
    uint32_t fold(uint32_t c) const {
        if constexpr (sizeof(Unit) == 1) return folds[c];
        else return case_fold::to_upper(c);
    }
    uint32_t text_key(int64_t i) const {
        const uint32_t c = unit_at<TextUnit>(text, i);
        return folds ? fold<TextUnit>(c) : c;
    }
    uint32_t pattern_key(int64_t k) const {
        const uint32_t c = unit_at<PatternUnit>(pattern, k);
        return folds ? fold<PatternUnit>(c) : c;
    }
    // Whether the pattern's units from k on lie at the text's from at + k on.
    bool matches_from(int64_t at, int64_t k) const {
        for (; k < length; ++k) {
            const uint32_t t = unit_at<TextUnit>(text, at + k), p = unit_at<PatternUnit>(pattern, k);
            if (t != p && (!folds || fold<TextUnit>(t) != fold<PatternUnit>(p))) return false;
        }
        return true;
    }

    int64_t find(int64_t first, int64_t last) const {
        if (last < first) return -1;
        const uint32_t lead = pattern_key(0);
        if constexpr (sizeof(TextUnit) == 1) {
            if (!folds) {
                if (const int64_t found = find_exact_bytes(first, last); found != -2) return found;
            } else {
                return find_folded_bytes(first, last, lead);
            }
        }
        for (int64_t at = first; at <= last; ++at) {
            if (text_key(at) == lead && matches_from(at, 1)) return at;
        }
        return -1;
    }

    // memmem over the bytes; -2 when the pattern is too long for the copy it needs.
    int64_t find_exact_bytes(int64_t first, int64_t last) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        const void* needle = pattern;
        unsigned char copy[64];
        if constexpr (sizeof(PatternUnit) != 1) {
            if (length > int64_t(sizeof copy)) return -2;
            for (int64_t k = 0; k < length; ++k) {
                const uint32_t c = unit_at<PatternUnit>(pattern, k);
                if (c > 0xFF) return -1;  // no byte is that code
                copy[k] = static_cast<unsigned char>(c);
            }
            needle = copy;
        }
        const void* hit = memmem(bytes + first, size_t(last + length - first), needle, size_t(length));
        return hit ? static_cast<const unsigned char*>(hit) - bytes : -1;
    }

    // The lead is usually near, and then looking up each byte's fold costs least; far
    // off, memchr looks for each byte that folds to the lead. It looks a window at a time
    // so that a byte that is rare or absent costs no more than the stretch searched.
    int64_t find_folded_bytes(int64_t first, int64_t last, uint32_t lead) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        int64_t at = first;
        for (const int64_t near = std::min(last, first + 63); at <= near; ++at) {
            if (folds[bytes[at]] == lead && matches_from(at, 1)) return at;
        }
        return at > last ? -1 : find_folded_bytes_far(at, last, lead);
    }

    // Kept out of the loop above, whose frame it would weigh down.
    [[gnu::noinline]] int64_t find_folded_bytes_far(int64_t at, int64_t last, uint32_t lead) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        uint8_t candidates[256];
        const int count = byte_folds().bytes_folding_to(lead, candidates);
        const unsigned char* end = bytes + last + 1;
        const unsigned char* from = bytes + at;
        // Every candidate has been looked for up to limit: next holds its first place in
        // [from, limit), null when it has none there.
        const unsigned char* limit = from;
        const unsigned char* next[256];
        for (int j = 0; j < count; ++j) next[j] = nullptr;
        int64_t window = 4096;
        auto seek = [&](int j, const unsigned char* start) {
            return static_cast<const unsigned char*>(std::memchr(start, candidates[j], size_t(limit - start)));
        };
        while (count > 0) {
            const unsigned char* nearest = nullptr;
            for (int j = 0; j < count; ++j) {
                if (next[j] && (!nearest || next[j] < nearest)) nearest = next[j];
            }
            if (!nearest) {
                if (limit == end) return -1;
                const unsigned char* searched = limit;
                limit += std::min<int64_t>(window, end - limit);
                window = std::min<int64_t>(window * 2, int64_t(1) << 20);
                for (int j = 0; j < count; ++j) next[j] = seek(j, searched);
                continue;
            }
            if (matches_from(nearest - bytes, 1)) return nearest - bytes;
            from = nearest + 1;
            for (int j = 0; j < count; ++j) {
                if (next[j] == nearest) next[j] = seek(j, from);
            }
        }
        return -1;
    }
};

// Calls use with the scanner of the two widths; answers fallback for a width that has none.
template <typename Result, typename Use>
Result with_scanner(const unit_run& text, const unit_run& pattern, bool case_sensitive, Result fallback,
                    Use use) {
    const uint32_t* folds = case_sensitive ? nullptr : byte_folds().folds.data();
    auto for_pattern = [&]<typename TextUnit>(TextUnit*) -> Result {
        switch (pattern.width) {
            case 1: return use(scanner<TextUnit, uint8_t>{text.head, pattern.head, pattern.length, folds});
            case 2: return use(scanner<TextUnit, uint16_t>{text.head, pattern.head, pattern.length, folds});
            case 4: return use(scanner<TextUnit, uint32_t>{text.head, pattern.head, pattern.length, folds});
            default: return fallback;
        }
    };
    switch (text.width) {
        case 1: return for_pattern(static_cast<uint8_t*>(nullptr));
        case 2: return for_pattern(static_cast<uint16_t*>(nullptr));
        case 4: return for_pattern(static_cast<uint32_t*>(nullptr));
        default: return fallback;
    }
}

}  // namespace

bool units_match_at(const unit_run& text, int64_t at, const unit_run& pattern, bool case_sensitive) {
    const bool widths_known = (text.width == 1 || text.width == 2 || text.width == 4) &&
                              (pattern.width == 1 || pattern.width == 2 || pattern.width == 4);
    if (!widths_known) unicode::bad_unit_width();
    // Units of one width are equal exactly when their bytes are.
    if (case_sensitive && text.width == pattern.width) {
        return std::memcmp(text.head + at * int64_t(text.width), pattern.head,
                           size_t(pattern.length * int64_t(pattern.width))) == 0;
    }
    return with_scanner(text, pattern, case_sensitive, false,
                        [at](const auto& scan) { return scan.matches_from(at, 0); });
}

int64_t find_units(const unit_run& text, int64_t first, int64_t last, const unit_run& pattern,
                   bool case_sensitive) {
    return with_scanner(text, pattern, case_sensitive, int64_t(-2),
                        [first, last](const auto& scan) { return scan.find(first, last); });
}

}  // namespace zor::string
