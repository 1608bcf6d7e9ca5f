// The system clipboard through wl-copy/wl-paste, xclip, or a store of this process's own
// (see clipboard.h). The desktop tools run as children through the process runner; the
// ones that place data stay behind to serve it, so their output goes to the null device
// and only the tool itself is waited for.
#include "platform/clipboard.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/process-runner.h"

namespace zor::system_clipboard {

namespace {

enum class backend { IN_PROCESS, WAYLAND, X11 };

// What the process's own clipboard holds.
std::vector<entry>& own_store() {
    static std::vector<entry> held;
    return held;
}

bool is_set(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// Whether an executable of the name is in a folder of the PATH.
bool on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view folders(path);
    while (true) {
        const size_t end = folders.find(':');
        std::string folder(folders.substr(0, end));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0) return true;
        if (end == std::string_view::npos) return false;
        folders.remove_prefix(end + 1);
    }
}

backend current_backend() {
    if (is_set("WAYLAND_DISPLAY") && on_path("wl-copy") && on_path("wl-paste")) return backend::WAYLAND;
    if (is_set("DISPLAY") && on_path("xclip")) return backend::X11;
    return backend::IN_PROCESS;
}

// A type as the tool names it: X calls UTF-8 text UTF8_STRING.
std::string tool_type(backend b, const std::string& type) {
    if (b == backend::X11 && type == TEXT_TYPE) return "UTF8_STRING";
    return type;
}

// Runs a tool and answers what it wrote, or nullopt when it failed.
std::optional<std::vector<uint8_t>> run_capturing(const std::string& command) {
    process_runner::request r;
    r.command = command;
    r.wait = true;
    r.output.kind = process_runner::output_spec::CAPTURE;
    if (process_runner::run(r) != 0) return std::nullopt;
    return std::move(r.output.captured);
}

// Runs a tool that reads the bytes (and stays behind to serve them); answers whether it
// succeeded.
bool run_feeding(const std::string& command, const std::vector<uint8_t>& bytes) {
    process_runner::request r;
    r.command = command;
    r.wait = true;
    r.input.kind = process_runner::input_spec::BYTES;
    r.input.bytes = bytes;
    return process_runner::run(r) == 0;
}

std::vector<std::string> lines_of(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n' || b == '\r') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Types are passed to the tools as one word of their command line: a type with a blank or
// a quote in it is none the tools could have offered.
bool plain_type(const std::string& type) {
    return !type.empty() && type.find_first_of(" \t\"'\\") == std::string::npos;
}

}  // namespace

std::optional<std::vector<std::string>> offered_types() {
    const backend b = current_backend();
    if (b == backend::IN_PROCESS) {
        std::vector<std::string> types;
        for (const entry& e : own_store()) types.push_back(e.type);
        return types;
    }
    // Both tools fail when the clipboard holds nothing, which is no failure here.
    std::optional<std::vector<uint8_t>> listed =
        run_capturing(b == backend::WAYLAND ? "wl-paste --list-types" : "xclip -selection clipboard -o -t TARGETS");
    if (!listed) return std::vector<std::string>{};
    std::vector<std::string> types = lines_of(*listed);
    if (b == backend::X11) {
        for (std::string& type : types) {
            if (type == "UTF8_STRING") type = TEXT_TYPE;
        }
    }
    return types;
}

std::optional<std::vector<uint8_t>> read(const std::string& type) {
    const backend b = current_backend();
    if (b == backend::IN_PROCESS) {
        for (const entry& e : own_store()) {
            if (e.type == type) return e.bytes;
        }
        return std::nullopt;
    }
    if (!plain_type(type)) return std::nullopt;
    const std::string named = tool_type(b, type);
    return run_capturing(b == backend::WAYLAND ? "wl-paste --no-newline --type " + named
                                               : "xclip -selection clipboard -o -t " + named);
}

bool write(const std::vector<entry>& entries) {
    const backend b = current_backend();
    if (b == backend::IN_PROCESS) {
        own_store() = entries;
        return true;
    }
    if (entries.empty()) {
        // X has no empty clipboard: an empty text takes the place of what was there.
        return b == backend::WAYLAND ? run_feeding("wl-copy --clear", {})
                                     : run_feeding("xclip -selection clipboard -i -t UTF8_STRING", {});
    }
    const entry& first = entries.front();
    if (!plain_type(first.type)) return false;
    const std::string named = tool_type(b, first.type);
    return run_feeding(b == backend::WAYLAND ? "wl-copy --type " + named : "xclip -selection clipboard -i -t " + named,
                       first.bytes);
}

}  // namespace zor::system_clipboard
