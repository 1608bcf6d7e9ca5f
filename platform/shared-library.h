// Libraries opened at their first use rather than linked (libcrypto, libcurl, the image
// format libraries): each module keeps one table of the entries it calls, filled once
// from the opened library (opened_once) with find_entry, both made from one list.
#pragma once

#include <dlfcn.h>

#include <optional>

namespace zor::platform {

// One entry of an opened library into its table slot; answers whether it was there.
template <typename Entry> bool find_entry(void* handle, const char* name, Entry& entry) {
    entry = reinterpret_cast<Entry>(dlsym(handle, name));
    return entry != nullptr;
}

// A library's entries, each listed once as X(field, symbol) in a list macro, declare the
// fields of its table (ZOR_LIBRARY_FIELD, typed from the header's declaration) and make
// the lookups that fill them (ZOR_LIBRARY_FIND, inside the find_all of opened_once, whose
// parameters it names), so that the two lists cannot drift apart:
//     #define ENTRIES(X) X(digest, EVP_Digest) X(hmac, HMAC)
//     struct library { ENTRIES(ZOR_LIBRARY_FIELD) };
//     opened_once<library>(file, [](void* handle, library& found) { return true ENTRIES(ZOR_LIBRARY_FIND); });
#define ZOR_LIBRARY_FIELD(field, symbol) decltype(&::symbol) field = nullptr;
#define ZOR_LIBRARY_FIND(field, symbol) &&::zor::platform::find_entry(handle, #symbol, found.field)

// The table of a library, filled once from the library of that file name by
// find_all(handle, table), which answers whether every entry was there; null, every
// time, when the library cannot be opened or lacks an entry.
template <typename Table, typename FindAll> const Table* opened_once(const char* file_name, FindAll find_all) {
    static const std::optional<Table> opened = [&]() -> std::optional<Table> {
        void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
        Table table;
        if (!handle || !find_all(handle, table)) return std::nullopt;
        return table;
    }();
    return opened ? &*opened : nullptr;
}

}  // namespace zor::platform
