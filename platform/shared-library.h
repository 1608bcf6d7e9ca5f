// Libraries opened at their first use rather than linked (libcrypto, libcurl, the image
// format libraries): each module keeps one table of the entries it calls, filled once
// from the opened library with find_entry.
#pragma once

#include <dlfcn.h>

namespace zor::platform {

// One entry of an opened library into its table slot; answers whether it was there.
template <typename Entry> bool find_entry(void* handle, const char* name, Entry& entry) {
    entry = reinterpret_cast<Entry>(dlsym(handle, name));
    return entry != nullptr;
}

}  // namespace zor::platform
