// Standard input's shared read-ahead buffer (see standard-input.h).
#include "platform/standard-input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zor::platform::standard_input {
namespace {

// One read of at most this many bytes at a time.
constexpr size_t CHUNK = 65536;

// The pending bytes are buffer[start, buffer.size()); the bytes before start + searched
// hold no LF.
std::string buffer;
size_t start = 0;
size_t searched = 0;
// Dropping the rest of a line that was too long.
bool skipping = false;

// One read(2) of standard input: the count read, 0 at its end or on failure. A parent may
// hand over a descriptor left non-blocking (the file description is shared): no data yet
// is not the end of the input, so it is waited for and the read done again.
ssize_t read_input(void* into, size_t n) {
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, into, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        pollfd watched{STDIN_FILENO, POLLIN, 0};
        // Readable, hung up or failed: the next read tells which.
        while (::poll(&watched, 1, -1) < 0)
            if (errno != EINTR) return 0;
    }
}

// Keeps the buffer from growing by the bytes already handed out.
void compact() {
    if (start == 0) return;
    buffer.erase(0, start);
    start = 0;
}

}  // namespace

const uint8_t* pending_data() { return reinterpret_cast<const uint8_t*>(buffer.data() + start); }

size_t pending_size() { return buffer.size() - start; }

void consume(size_t n) {
    size_t pending = pending_size();
    if (n > pending) n = pending;
    start += n;
    searched = searched > n ? searched - n : 0;
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
    }
}

size_t read_more() {
    char chunk[CHUNK];
    ssize_t n = read_input(chunk, sizeof chunk);
    if (n <= 0) return 0;
    compact();
    buffer.append(chunk, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

line_status read_line(std::string& out, size_t limit, bool* unterminated) {
    out.clear();
    if (unterminated) *unterminated = false;
    for (;;) {
        const size_t pending = pending_size();
        const void* found = searched < pending ? std::memchr(pending_data() + searched, '\n', pending - searched) : nullptr;
        if (found) {
            size_t length = static_cast<size_t>(static_cast<const uint8_t*>(found) - pending_data());
            if (skipping) {
                skipping = false;
                consume(length + 1);
                continue;
            }
            out.assign(reinterpret_cast<const char*>(pending_data()), length);
            consume(length + 1);
            searched = 0;
            return LINE_READ;
        }
        searched = pending;
        if (skipping) {
            consume(pending);
        } else if (pending > limit) {
            skipping = true;
            consume(pending);
            return LINE_TOO_LONG;
        }
        size_t got;
        try {
            got = read_more();
        } catch (const std::bad_alloc&) {
            // What cannot be held is a line too long for this process.
            skipping = true;
            consume(pending_size());
            return LINE_TOO_LONG;
        }
        if (got == 0) {
            skipping = false;
            if (pending_size() == 0) return LINE_END_OF_INPUT;
            out.assign(reinterpret_cast<const char*>(pending_data()), pending_size());
            consume(pending_size());
            searched = 0;
            if (unterminated) *unterminated = true;
            return LINE_READ;
        }
    }
}

size_t take(uint8_t* into, size_t n) {
    if (n == 0) return 0;
    if (pending_size() == 0) {
        ssize_t got = read_input(into, n);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    size_t count = pending_size() < n ? pending_size() : n;
    std::memcpy(into, pending_data(), count);
    consume(count);
    return count;
}

}  // namespace zor::platform::standard_input
