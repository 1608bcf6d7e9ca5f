// The clipboard routines `read-clipboard` and `write-clipboard`: values to and from the
// pieces of data of the system clipboard (platform/clipboard.h).
//
// Formats: text is UTF-8 text ("text/plain;charset=utf-8", or the other text types a
// desktop program may offer), read with its line ends made LF; a list of files is a
// "text/uri-list" of file:// URIs, percent-encoded, of absolute paths (relative ones are
// made absolute against the current directory, since another program cannot know it); an
// image is written as PNG ("image/png") and as BMP ("image/bmp", for programs that take
// no PNG), and read from PNG, JPEG, GIF or BMP data through the image back-end. Reading
// prefers text, then files, then those image types in that order; a clipboard that holds
// none of them, or an image that does not decode, reads as none.
#include "boot/routines/routines.h"

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "boot/routine-table.h"
#include "boot/routines/routine-calls.h"
#include "platform/clipboard.h"
#include "platform/image-backend.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/file-io.h"
#include "runtime/datatypes/file.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/errors/raise.h"
#include "runtime/text/number-text.h"
#include "runtime/text/unicode.h"

namespace zor::boot {

namespace {

using eval::routine_arguments;
using namespace routine_calls;

constexpr const char* FILES_TYPE = "text/uri-list";
// The text types read, best first: UTF-8 text under its desktop names.
const char* const TEXT_TYPES[] = {system_clipboard::TEXT_TYPE, "text/plain;charset=UTF-8", "UTF8_STRING",
                                  "text/plain"};
constexpr const char* PNG_TYPE = "image/png";
constexpr const char* BMP_TYPE = "image/bmp";
// The image types read, best first.
const char* const IMAGE_TYPES[] = {PNG_TYPE, "image/jpeg", "image/gif", BMP_TYPE};

bool offers(const std::vector<std::string>& types, const char* type) {
    for (const std::string& t : types) {
        if (t == type) return true;
    }
    return false;
}

// The bytes a URI path keeps as they are; every other byte is written %XX.
bool keeps_in_uri(uint8_t byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
    return std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string file_uri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char byte : path) {
        if (keeps_in_uri(byte)) {
            uri.push_back(static_cast<char>(byte));
        } else {
            uri.push_back('%');
            uri.append(string::byte_to_hex(byte));
        }
    }
    return uri;
}

// The path of a file:// URI line ("file:" then "//" and an empty or local host), its
// escapes decoded; nothing for a comment or a URI of another kind.
std::optional<std::string> path_of_uri(std::string_view uri) {
    if (uri.size() < 7 || uri.substr(0, 7) != "file://") return std::nullopt;
    uri.remove_prefix(7);
    if (uri.substr(0, 9) == "localhost") uri.remove_prefix(9);
    if (uri.empty() || uri.front() != '/') return std::nullopt;
    std::string path;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            const int high = number_text::hex_digit_value(static_cast<unsigned char>(uri[i + 1]));
            const int low = number_text::hex_digit_value(static_cast<unsigned char>(uri[i + 2]));
            if (high >= 0 && low >= 0) {
                path.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        path.push_back(uri[i]);
    }
    // A NUL would end the path at the system: such a line names no file.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::vector<std::string> uri_lines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n' || b == '\r') {
            if (!line.empty() && line.front() != '#') lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    if (!line.empty() && line.front() != '#') lines.push_back(line);
    return lines;
}

uint64_t answer_logic(bool value) {
    cell result;
    return answer(*logic::make_in(&result, value));
}

// The file list as a block of file! values pushed on the stack (URIs of other kinds are
// left out).
cell* push_files(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> paths;
    for (const std::string& line : uri_lines(bytes)) {
        if (std::optional<std::string> path = path_of_uri(line)) paths.push_back(*path);
    }
    cell* files = block::push_empty(int64_t(paths.size()));
    for (const std::string& path : paths) {
        // A name is bytes, not text: a CR in it stays a CR, and bytes that are no UTF-8
        // come back as the characters a directory listing gives them.
        cell* file = file_io::push_os_text(path);
        cell::set_type(file, TYPE_FILE);
        block::append_copy(files, file);
        stack::drop_slots(1);
    }
    return files;
}

// read-clipboard: the text, the files, none when neither is there, false when the
// clipboard cannot be read.
uint64_t read_clipboard(const routine_arguments&) {
    result_slot();
    std::optional<std::vector<std::string>> types = system_clipboard::offered_types();
    if (!types) return answer_logic(false);
    for (const char* type : TEXT_TYPES) {
        if (!offers(*types, type)) continue;
        std::optional<std::vector<uint8_t>> bytes = system_clipboard::read(type);
        if (!bytes) return answer_logic(false);
        return answer(*file_io::push_text(bytes->data(), int64_t(bytes->size())));
    }
    if (offers(*types, FILES_TYPE)) {
        std::optional<std::vector<uint8_t>> bytes = system_clipboard::read(FILES_TYPE);
        if (!bytes) return answer_logic(false);
        return answer(*push_files(*bytes));
    }
    for (const char* type : IMAGE_TYPES) {
        if (!offers(*types, type)) continue;
        std::optional<std::vector<uint8_t>> bytes = system_clipboard::read(type);
        if (!bytes) return answer_logic(false);
        image_backend::bitmap_ptr decoded = image_backend::load_binary(bytes->data(), bytes->size());
        if (!decoded) break;
        return answer(*image::push_bitmap(std::move(decoded)));
    }
    return answer(cell{TYPE_NONE, 0, 0, 0});
}

// The uri-list of a block of files: each a file! or string! path, made absolute.
std::vector<uint8_t> uri_list_of(cell* block) {
    std::string list;
    const int64_t first = series::clamped_index(block);
    const int64_t count = block::rest_length(block);
    for (int64_t i = first; i < first + count; ++i) {
        stack::slot_mark mark;
        cell* value = stack::push_copy(block::get_cell(block, i));
        if (!value->is(TYPE_FILE) && !value->is(TYPE_STRING)) raise::throw_error(err::script_invalid_arg, value);
        cell* local = string::make_empty(stack::push_slot(), 64);
        file::to_local_path(value, local, true);
        // The name's bytes as the file system holds them (a listed name that is no UTF-8
        // included), so that reading the list back names the same file.
        const std::string path = file_io::system_path(local);
        if (path.find('\0') != std::string::npos) raise::throw_error(err::script_invalid_arg, value);
        list += file_uri(path);
        list += "\r\n";
    }
    return std::vector<uint8_t>(list.begin(), list.end());
}

// The image as PNG and as BMP; nothing for an image without pixels (which empties the
// clipboard); false when an encoder fails.
bool image_entries(const cell* picture, std::vector<system_clipboard::entry>& entries) {
    const image_backend::bitmap* pixels = image::bitmap_of(picture);
    if (image::pixel_count_of(picture) == 0 || !pixels) return true;
    const std::pair<const char*, int> formats[] = {{PNG_TYPE, image_backend::FORMAT_PNG},
                                                   {BMP_TYPE, image_backend::FORMAT_BMP}};
    for (const auto& [type, code] : formats) {
        std::vector<uint8_t> encoded;
        if (image_backend::encode(*pixels, code, encoded) != image_backend::encode_result::done) return false;
        entries.push_back({type, std::move(encoded)});
    }
    return true;
}

// write-clipboard data: none empties the clipboard, a string! places text, a block! of
// files places the list, an image! the image; true when the clipboard took it.
// Cell-calling: any type arrives.
cell* write_clipboard(cell* arguments) {
    static cell result;
    cell* data = &arguments[0];
    std::vector<system_clipboard::entry> entries;
    if (data->is(TYPE_STRING)) {
        const std::string text = string::to_utf8(data);
        entries.push_back({system_clipboard::TEXT_TYPE, std::vector<uint8_t>(text.begin(), text.end())});
    } else if (data->is(TYPE_BLOCK)) {
        entries.push_back({FILES_TYPE, uri_list_of(data)});
    } else if (data->is(TYPE_IMAGE)) {
        if (!image_entries(data, entries)) return logic::make_in(&result, false);
    } else if (!data->is(TYPE_NONE)) {
        raise::throw_error(err::script_invalid_arg, data);
    }
    return logic::make_in(&result, system_clipboard::write(entries));
}

const boot_routine CLIPBOARD_ROUTINES[] = {
    {"read-clipboard", code_of<&read_clipboard>(), false, -1},
    {"write-clipboard", code_of<&write_clipboard>(), true, -1},
};

}  // namespace

void register_clipboard_routines() { register_routines(CLIPBOARD_ROUTINES); }

}  // namespace zor::boot
