// The system clipboard as pieces of data named by MIME types ("text/plain;charset=utf-8",
// "text/uri-list", "image/png", ...).
//
// Which clipboard: a Wayland session's (WAYLAND_DISPLAY set and wl-copy and wl-paste on
// the PATH), else an X display's (DISPLAY set and xclip on the PATH), else one kept in
// this process, so that a program without a desktop still copies and pastes within
// itself. The choice is made at every call, from the environment as it is then.
//
// The desktop tools offer one type per write: of several entries, the first is the one
// they place. The process's own clipboard keeps them all.
//
// Nothing here knows values: callers pass and receive plain strings and bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zor::system_clipboard {

struct entry {
    std::string type;
    std::vector<uint8_t> bytes;
};

// The MIME type of UTF-8 text (what text is written as, and the first text type read).
inline constexpr const char* TEXT_TYPE = "text/plain;charset=utf-8";

// The types the clipboard holds now, in the order its owner offers them; empty when it
// holds nothing; nullopt when it cannot be reached.
std::optional<std::vector<std::string>> offered_types();

// The bytes of one of the offered types; nullopt when they cannot be read.
std::optional<std::vector<uint8_t>> read(const std::string& type);

// Replaces what the clipboard holds with the entries (none: empties it). false when the
// clipboard cannot be written.
bool write(const std::vector<entry>& entries);

}  // namespace zor::system_clipboard
