// The file services (see file-io.h).
//
// A binary! read goes straight from the file into the new binary!'s buffer: the buffer is
// allocated first and nothing allocates while the system fills it. Writes of a binary!
// hand the system its buffer the same way.
#include "runtime/datatypes/file-io.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/console-output.h"
#include "platform/file-system.h"
#include "platform/utf8-sequence.h"
#include "runtime/datatypes/binary.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/word.h"
#include "runtime/binding/symbol.h"
#include "runtime/errors/raise.h"
#include "runtime/eval/actions.h"
#include "runtime/eval/stack.h"
#include "runtime/memory/heap-limit.h"
#include "runtime/memory/memory.h"
#include "runtime/text/unicode.h"

namespace zor::file_io {

namespace {

[[noreturn]] void cannot_open(const cell* file) {
    cell copy = *file;
    raise::throw_error(err::access_cannot_open, &copy);
}

[[noreturn]] void invalid_refine_arg(const cell* argument, const char* refinement) {
    cell value = *argument;
    cell name = *word::push_global(symbol::make(refinement));
    cell::set_type(&name, TYPE_REFINEMENT);
    raise::throw_error(err::script_invalid_refine_arg, &name, &value);
}

// An optional integer refinement argument: -1 when absent (null or none!). Anything but
// an integer! raises script/invalid-refine-arg naming the refinement.
int64_t integer_argument(const cell* argument, const char* refinement) {
    if (!argument || argument->is(TYPE_NONE)) return -1;
    if (!argument->is(TYPE_INTEGER)) invalid_refine_arg(argument, refinement);
    return integer::read_cell(argument);
}

// Closes a descriptor when the scope ends, errors included.
struct open_file {
    int descriptor;
    ~open_file() { file_system::close_file(descriptor); }
};

// True when every byte is below 0x80 and none is a CR: such text needs no decoding.
bool is_plain_ascii(const uint8_t* bytes, int64_t length) {
    int64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        // High bits, and bytes equal to CR (0x0D) found by the zero-byte trick.
        uint64_t cr = word ^ 0x0D0D0D0D0D0D0D0Dull;
        if ((word | ((cr - 0x0101010101010101ull) & ~cr)) & 0x8080808080808080ull) return false;
    }
    for (; i < length; ++i) {
        if (bytes[i] >= 0x80 || bytes[i] == '\r') return false;
    }
    return true;
}

}  // namespace

// Decodes UTF-8 text (a leading byte order mark skipped unless skip_mark is false, line
// ends made LF) into a new string! pushed on the stack. The bytes must not lie in a series
// buffer.
cell* push_text(const uint8_t* bytes, int64_t length, bool skip_mark) {
    cell* text = string::make_empty(stack::push_slot(), std::max<int64_t>(length, 1));
    // Plain ASCII without CR (most text files) is its own Latin-1 string: copied whole.
    if (is_plain_ascii(bytes, length)) {
        memory::series_buffer* buffer = memory::buffer_of(text->w2);
        if (length > 0) std::memcpy(buffer->head, bytes, size_t(length));
        buffer->tail = buffer->head + length;
        return text;
    }
    unicode::load_utf8(unicode::input_bytes::at(bytes), length, text, nullptr, true, skip_mark);
    return text;
}

// The lines of UTF-8 text as a new block of strings pushed on the stack. The lines are
// those of the text read whole, where CR LF and a lone CR become LF: a lone CR ends a line
// too, so no line holds a line break. A last line without a line end counts, a final line
// end adds no empty line.
cell* push_lines(const uint8_t* bytes, int64_t length) {
    cell* block = block::push_empty(16);
    int64_t start = 0;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
    // The next LF and the next CR, each found by memchr and searched again only once a line
    // start passes it, so that every byte is scanned once for each, whichever ends the lines.
    int64_t next_lf = -1;
    int64_t next_cr = -1;
    auto next_of = [bytes, length](int64_t& found, int64_t from, uint8_t byte) {
        if (found < from) {
            const void* at = std::memchr(bytes + from, byte, size_t(length - from));
            found = at ? static_cast<const uint8_t*>(at) - bytes : length;
        }
        return found;
    };
    while (start < length) {
        int64_t end = std::min(next_of(next_lf, start, '\n'), next_of(next_cr, start, '\r'));
        int64_t next = end + 1;
        if (end + 1 < length && bytes[end] == '\r' && bytes[end + 1] == '\n') next = end + 2;
        // Only the file's start holds a byte order mark; one at a line's start is text.
        cell* line = push_text(bytes + start, end - start, false);
        block::append_copy(block, line);
        stack::drop_slots(1);
        start = next;
    }
    return block;
}

namespace {

// The length of the bytes without a character that a /part count cut in two: its first
// bytes are left out of the text, as the rest of it was never read. Invalid bytes there
// are kept, so the decoding reports them.
int64_t without_cut_character(const uint8_t* bytes, int64_t length) {
    int64_t lead = length - 1;
    while (lead > 0 && length - lead < 4 && (bytes[lead] & 0xC0) == 0x80) --lead;
    if (lead < 0 || bytes[lead] < 0x80) return length;
    int64_t available = length - lead;
    return unicode::decode_utf8_char_checked(bytes + lead, available) < 0 ? lead : length;
}

// The file's bytes from the current position to its end, for files whose size the system
// does not know (it reports 0): read through, then cut to part.
cell* push_unsized(int descriptor, int64_t part, bool binary, bool lines, const cell* file) {
    // Never more than a series can hold or the heap may take: a source without end
    // (/dev/zero, a pipe that never closes) is refused once it passes that, instead of
    // being read for ever, and so is a /part larger than that.
    const int64_t most = std::min<int64_t>(INT32_MAX, heap_limit::limit());
    // read_to_end takes one byte beyond its limit to tell a source that ends there from
    // one that goes on; a /part that fits asks for no more than its count, so no byte
    // past it is taken from a pipe.
    const bool part_fits = part >= 0 && part <= most;
    std::optional<std::vector<uint8_t>> bytes =
        part == 0 ? std::vector<uint8_t>{} : file_system::read_to_end(descriptor, size_t(part_fits ? part - 1 : most));
    if (!bytes) cannot_open(file);
    if (!part_fits && int64_t(bytes->size()) > most) {
        bytes.reset();
        raise::throw_error(err::internal_no_memory);
    }
    if (binary) return binary::load(bytes->data(), int64_t(bytes->size()));
    int64_t length = int64_t(bytes->size());
    // A source that ended before the count was not cut: a character it ends inside is
    // invalid text, as in a file of known size.
    if (part_fits && length == part) length = without_cut_character(bytes->data(), length);
    return lines ? push_lines(bytes->data(), length) : push_text(bytes->data(), length);
}

// Appends the UTF-8 bytes of one value to the buffer: a string's text (at most part
// characters when part is 0 or more), a binary!'s bytes (at most part), or the value
// molded and then taken as that string is (so /part counts the molded text's characters).
void append_value_bytes(cell* value, int64_t part, std::vector<uint8_t>& out) {
    if (value->is(TYPE_BINARY)) {
        int64_t length = binary::get_length(value);
        if (part >= 0 && part < length) length = part;
        const auto* at = reinterpret_cast<const uint8_t*>(memory::buffer_of(value->w2)->head) +
                         series::clamped_index(value);
        out.insert(out.end(), at, at + length);
        return;
    }
    cell* text = value;
    bool molded = false;
    // Only a string! is its own text: a tag, file, url or email is written as it molds,
    // so a tag keeps its brackets and a file name its percent sign.
    if (!value->is(TYPE_STRING)) {
        cell* held = stack::push_copy(value);
        text = string::push_empty();
        actions::dispatch_mold(held, text, false, false, false, nullptr, 0, 0);
        molded = true;
    }
    int64_t length = part >= 0 ? part : -1;
    const char* utf8 = unicode::string_to_utf8(text, &length);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(utf8), reinterpret_cast<const uint8_t*>(utf8) + length);
    if (molded) stack::drop_slots(2);
}

// Writes count characters of a string from its index as UTF-8, straight from its buffer:
// nothing here allocates, so the buffer stays put. Answers the bytes written, or -1.
int64_t write_text(int descriptor, cell* text, int64_t count) {
    memory::series_buffer* buffer = memory::buffer_of(text->w2);
    const uint32_t unit = buffer->unit();
    const std::byte* at = buffer->head + series::clamped_index(text) * int64_t(unit);
    if (unit == 1) {
        // Latin-1 units below 0x80 are their own UTF-8.
        const auto* bytes = reinterpret_cast<const uint8_t*>(at);
        int64_t ascii = 0;
        while (ascii < count && bytes[ascii] < 0x80) ++ascii;
        if (ascii == count) return file_system::write_fully(descriptor, bytes, size_t(count));
    }
    uint8_t chunk[65536];
    size_t used = 0;
    int64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (used > sizeof chunk - 4) {
            if (file_system::write_fully(descriptor, chunk, used) < 0) return -1;
            total += int64_t(used);
            used = 0;
        }
        uint32_t c = unicode::read_unit(at + i * int64_t(unit), unit);
        if (c > 0x10FFFF) c = 0xFFFD;
        used += size_t(unicode::encode_utf8_char(c, chunk + used));
    }
    if (used && file_system::write_fully(descriptor, chunk, used) < 0) return -1;
    return total + int64_t(used);
}

}  // namespace

std::string system_path(cell* file) {
    std::string text = string::to_utf8(file);
    if (text.find('\xED') == std::string::npos) return text;
    // U+DC80 to U+DCFF are the bytes 0xED 0xB2-0xB3 0x80-0xBF in the encoder's output.
    std::string path;
    path.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (p[i] == 0xED && i + 2 < n && (p[i + 1] == 0xB2 || p[i + 1] == 0xB3) && (p[i + 2] & 0xC0) == 0x80) {
            path.push_back(static_cast<char>(((p[i + 1] & 0x01) << 6 | (p[i + 2] & 0x3F)) + 0x80));
            i += 3;
        } else {
            path.push_back(static_cast<char>(p[i++]));
        }
    }
    return path;
}

cell* push_os_text(const std::string& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto n = static_cast<int64_t>(bytes.size());
    bool valid = true;
    for (int64_t i = 0; i < n && valid;) {
        const utf8::sequence s = utf8::check_sequence(p + i, n - i);
        valid = s.state == utf8::status::valid;
        i += s.length;
    }
    if (valid) return string::load_system_text(bytes.data(), n);
    cell* text = string::push_empty();
    for (int64_t i = 0; i < n;) {
        const utf8::sequence s = utf8::check_sequence(p + i, n - i);
        if (s.state == utf8::status::valid) {
            string::append_codepoint(text, s.code_point);
            i += s.length;
        } else {
            string::append_codepoint(text, 0xDC00u + p[i]);
            ++i;
        }
    }
    return text;
}

bool is_dir_path(cell* file) {
    std::string path = system_path(file);
    if (path.empty()) return false;
    if (path.back() == '/') return true;
    auto ends_with = [&](const char* tail) {
        std::string_view t(tail);
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    return path == "." || path == ".." || ends_with("/.") || ends_with("/..");
}

std::optional<std::vector<uint8_t>> read_whole_file(cell* file) {
    if (is_dir_path(file)) return std::nullopt;
    // Held outside the heap, but never more than it may take: a source that never ends
    // would otherwise be read until memory runs out.
    const auto most = size_t(heap_limit::limit());
    std::optional<std::vector<uint8_t>> bytes = file_system::read_whole_file(system_path(file), most);
    if (bytes && bytes->size() > most) {
        bytes.reset();
        raise::throw_error(err::internal_no_memory);
    }
    return bytes;
}

cell* read_path(cell* file, cell* part, cell* seek, bool binary, bool lines) {
    if (is_dir_path(file)) return list_directory(file);
    int64_t part_count = integer_argument(part, "part");
    int64_t seek_index = integer_argument(seek, "seek");
    const std::string path = system_path(file);
    if (file_system::is_directory(path)) cannot_open(file);
    open_file opened{file_system::open_for_reading(path)};
    if (opened.descriptor < 0) cannot_open(file);
    int64_t size = file_system::size_of(opened.descriptor);
    if (size < 0) cannot_open(file);
    if (seek_index >= 0) {
        if (!file_system::seek_to(opened.descriptor, seek_index)) cannot_open(file);
        // A seek past the end leaves nothing to read.
        size = size > seek_index ? size - seek_index : 0;
    }
    if (size == 0 && part_count != 0) return push_unsized(opened.descriptor, part_count, binary, lines, file);
    const bool cut = part_count >= 0 && part_count < size;
    if (cut) size = part_count;
    if (size > int64_t(INT32_MAX)) raise::throw_error(err::internal_no_memory);

    if (binary) {
        cell* result = binary::make_at(stack::push_slot(), std::max<int64_t>(size, 1));
        memory::series_buffer* buffer = memory::buffer_of(result->w2);
        int64_t got = file_system::read_fully(opened.descriptor, buffer->head, size_t(size));
        if (got < 0) cannot_open(file);
        buffer->tail = buffer->head + got;
        return result;
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(size) + 1]);
    int64_t got = file_system::read_fully(opened.descriptor, bytes.get(), static_cast<size_t>(size));
    if (got < 0) cannot_open(file);
    if (cut) got = without_cut_character(bytes.get(), got);
    return lines ? push_lines(bytes.get(), got) : push_text(bytes.get(), got);
}

namespace {

// What `write` puts in a file for a value: a binary! or a string without lines is written
// from its own buffer; everything else is gathered first (molding can allocate and run
// user code), before anything is opened.
struct value_output {
    std::vector<uint8_t> bytes;
    bool direct_bytes = false;
    bool direct_text = false;
};

value_output gather_output(cell* data, int64_t part_count, bool lines) {
    value_output output;
    output.direct_bytes = data->is(TYPE_BINARY) && !lines;
    output.direct_text = data->is(TYPE_STRING) && !lines;
    if (output.direct_bytes || output.direct_text) return output;
    // A hash! is a block here too: one line for each of its values.
    if (lines && (data->is(TYPE_BLOCK) || data->is(TYPE_HASH))) {
        int64_t count = block::rest_length(data);
        for (int64_t i = 0; i < count; ++i) {
            cell* element = stack::push_copy(block::get_cell(data, series::clamped_index(data) + i));
            append_value_bytes(element, part_count, output.bytes);
            stack::drop_slots(1);
            output.bytes.push_back('\n');
        }
    } else {
        append_value_bytes(data, part_count, output.bytes);
        if (lines) output.bytes.push_back('\n');
    }
    return output;
}

// Writes what gather_output found; answers the bytes written, -1 on a failed write.
int64_t write_output(int descriptor, cell* data, const value_output& output, int64_t part_count) {
    if (output.direct_bytes) {
        int64_t length = binary::get_length(data);
        if (part_count >= 0 && part_count < length) length = part_count;
        const auto* at = reinterpret_cast<const uint8_t*>(memory::buffer_of(data->w2)->head) +
                         series::clamped_index(data);
        return file_system::write_fully(descriptor, at, size_t(length));
    }
    if (output.direct_text) {
        int64_t count = string::rest_length(data);
        if (part_count >= 0 && part_count < count) count = part_count;
        return write_text(descriptor, data, count);
    }
    return file_system::write_fully(descriptor, output.bytes.data(), output.bytes.size());
}

}  // namespace

int64_t write_path(cell* file, cell* data, cell* part, cell* seek, bool binary, bool append, bool lines) {
    (void)binary;  // text and bytes are written alike: UTF-8 with LF line ends
    // A /part given must be a count, none included: writing the whole value instead would
    // hide the caller's mistake.
    if (part && !part->is(TYPE_INTEGER)) invalid_refine_arg(part, "part");
    int64_t part_count = integer_argument(part, "part");
    int64_t seek_index = integer_argument(seek, "seek");
    // A negative index would read as "no /seek" and open the file afresh, emptying what the
    // caller meant to write into.
    if (seek && seek->is(TYPE_INTEGER) && seek_index < 0) invalid_refine_arg(seek, "seek");
    // A negative count asks for nothing to be written: refused before the file is opened,
    // so nothing is created or emptied.
    if (part && part->is(TYPE_INTEGER) && part_count < 0) cannot_open(file);
    const value_output output = gather_output(data, part_count, lines);

    const std::string path = system_path(file);
    open_file opened{file_system::open_for_writing(path, append || seek_index >= 0)};
    if (opened.descriptor < 0) cannot_open(file);
    if (append) {
        if (!file_system::seek_to_end(opened.descriptor)) cannot_open(file);
    } else if (seek_index > 0) {
        if (!file_system::seek_to(opened.descriptor, seek_index)) cannot_open(file);
    }
    int64_t written = write_output(opened.descriptor, data, output, part_count);
    if (written < 0) cannot_open(file);
    return written;
}

int64_t write_standard_output(cell* data) {
    const value_output output = gather_output(data, -1, false);
    // Whatever the console printers hold goes first, so the two kinds of output keep
    // their order.
    platform::flush_output();
    return write_output(STDOUT_FILENO, data, output, -1);
}

cell* list_directory(cell* file) {
    std::string path = system_path(file);
    std::optional<std::vector<file_system::directory_entry>> entries = file_system::list_directory(path);
    if (!entries) cannot_open(file);
    cell* block = block::push_empty(int64_t(entries->size()) + 1);
    for (file_system::directory_entry& entry : *entries) {
        if (entry.directory) entry.name.push_back('/');
        cell* name = push_os_text(entry.name);
        cell::set_type(block::append_copy(block, name), TYPE_FILE);
        stack::drop_slots(1);
    }
    return block;
}

bool delete_path(cell* file) { return file_system::remove_path(system_path(file), is_dir_path(file)); }

bool rename_path(cell* from, cell* to) { return file_system::rename_path(system_path(from), system_path(to)); }

bool make_directory(cell* file) { return file_system::make_directory(system_path(file)); }

std::optional<file_system::modification_time> modified_at(cell* file) {
    const std::string path = system_path(file);
    if (is_dir_path(file) && !file_system::is_directory(path)) return std::nullopt;
    return file_system::modified_at(path);
}

bool exists(cell* file) { return file_system::exists(system_path(file)); }

int64_t size_of(cell* file) {
    if (is_dir_path(file)) return -1;
    const std::string path = system_path(file);
    if (file_system::is_directory(path)) return -1;
    // Opened only to be measured: a named pipe must not hold the caller until a writer comes.
    open_file opened{file_system::open_for_inspection(path)};
    if (opened.descriptor < 0) return -1;
    return file_system::size_of(opened.descriptor);
}

}  // namespace zor::file_io
