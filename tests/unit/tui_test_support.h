// Test support for the text-mode display's modules: a fixture that catches every byte the
// display would write to the terminal and puts the terminal, frame and screen state back
// to their start after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "view/tui-frame.h"
#include "view/tui-screen.h"
#include "view/tui-terminal.h"

namespace zor::testing {

inline std::string& written_bytes() {
    static std::string bytes;
    return bytes;
}

inline void catch_bytes(std::string_view bytes) { written_bytes().append(bytes); }

// Catches what the display writes and puts its state back when it ends.
class display_capture {
public:
    display_capture() {
        written_bytes().clear();
        previous_sink_ = tui_backend::set_byte_sink(&catch_bytes);
        tui_backend::reset_terminal_state();
        tui_backend::reset_frame_state();
    }
    ~display_capture() {
        tui_backend::set_byte_sink(previous_sink_);
        tui_backend::set_scene({});
        tui_backend::reset_terminal_state();
        tui_backend::reset_frame_state();
        written_bytes().clear();
    }
    display_capture(const display_capture&) = delete;
    display_capture& operator=(const display_capture&) = delete;

private:
    tui_backend::byte_sink previous_sink_ = nullptr;
};

// The code points of UTF-8 text.
inline std::vector<uint32_t> code_points(std::string_view utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<uint8_t>(utf8[i]);
        int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += size_t(length);
    }
    return out;
}

// A row of the screen buffer as UTF-8 text: a space for an empty cell, nothing for the
// continuation column of a wide character.
inline std::string row_text(int32_t y) {
    std::string out;
    for (int32_t x = 0; x < tui_backend::screen_width(); ++x) {
        const tui_backend::screen_cell& c = tui_backend::screen_at(x, y);
        if (c.attributes & tui_backend::ATTR_CONTINUATION) continue;
        uint32_t cp = c.codepoint == 0 ? ' ' : c.codepoint;
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

inline std::vector<std::string> screen_rows() {
    std::vector<std::string> out;
    for (int32_t y = 0; y < tui_backend::screen_height(); ++y) out.push_back(row_text(y));
    return out;
}

class tui_fixture : public ::testing::Test {
protected:
    static std::vector<uint32_t> code_points(std::string_view utf8) { return testing::code_points(utf8); }
    static std::string row_text(int32_t y) { return testing::row_text(y); }
    static std::vector<std::string> rows() { return screen_rows(); }

private:
    display_capture capture_;
};

}  // namespace zor::testing
