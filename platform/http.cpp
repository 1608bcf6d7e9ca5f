// HTTP requests over libcurl's easy interface (see http.h). The library is opened at the
// first request, not at start-up, as libcrypto is (platform/crypto.cpp).
#include "platform/http.h"

#include <strings.h>

#include <cstring>
#include <new>

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/shared-library.h"

namespace zor::http_client {

namespace {

// The entries of libcurl this module calls, found once.
#define CURL_ENTRIES(X) \
    X(easy_init, curl_easy_init) \
    X(easy_setopt, curl_easy_setopt) \
    X(easy_perform, curl_easy_perform) \
    X(easy_getinfo, curl_easy_getinfo) \
    X(easy_cleanup, curl_easy_cleanup) \
    X(slist_append, curl_slist_append) \
    X(slist_free_all, curl_slist_free_all)
struct library {
    CURL_ENTRIES(ZOR_LIBRARY_FIELD)
};

// The library, or null when it cannot be opened or lacks an entry (every request then
// fails, as one without a connection does).
const library* curl_library() {
    return platform::opened_once<library>("libcurl.so.4", [](void* handle, library& found) {
        // curl_easy_init initialises the library itself on its first call; the program is
        // single-threaded, which is what that needs.
        return true CURL_ENTRIES(ZOR_LIBRARY_FIND);
    });
}

// What the callbacks gather while the transfer runs.
struct transfer {
    response* result;
    uint64_t body_limit;
    bool too_large = false;
};

// A header line of any response on the way: a status line starts the headers of a new
// response (a redirection's target, or the final answer after an interim 100), so what
// came before is dropped; the empty line that ends a block is not kept.
// The callbacks run inside the library's C code, which no exception may cross (it would
// leave the transfer's connection open and the library's state half changed): memory
// that cannot be had stops the transfer as a body past the limit does.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        t->result->header_text.clear();
        t->result->body.clear();
        return length;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return length;
    try {
        t->result->header_text.append(line);
        t->result->header_text.append("\r\n");
    } catch (const std::bad_alloc&) {
        t->too_large = true;
        return 0;  // stops the transfer
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    const size_t length = size * count;
    if (t->result->body.size() + length > t->body_limit) {
        t->too_large = true;
        return 0;  // stops the transfer
    }
    try {
        t->result->body.insert(t->result->body.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        t->too_large = true;
        return 0;
    }
    return length;
}

bool names_header(const std::vector<std::string>& lines, const char* name) {
    const size_t n = std::strlen(name);
    for (const std::string& line : lines) {
        if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) return true;
    }
    return false;
}

// Releases the handle and the header list however the request ends.
struct handles {
    const library& lib;
    CURL* easy = nullptr;
    curl_slist* lines = nullptr;
    ~handles() {
        if (lines) lib.slist_free_all(lines);
        if (easy) lib.easy_cleanup(easy);
    }
};

bool add_line(handles& h, const char* line) {
    curl_slist* grown = h.lib.slist_append(h.lines, line);
    if (!grown) return false;
    h.lines = grown;
    return true;
}

}  // namespace

response perform(const request& r) {
    response result;
    const library* lib = curl_library();
    if (!lib) return result;
    handles h{*lib};
    h.easy = lib->easy_init();
    if (!h.easy) return result;
    CURL* easy = h.easy;
    transfer gathered{&result, r.body_limit};

    // libcurl sends a method of its own name (PUT, DELETE, ...) again to every place it is
    // redirected to, even after a 303, which asks for a GET: such requests follow their
    // redirections here instead (below).
    const bool named_method = r.method != "GET" && r.method != "HEAD" && r.method != "POST";
    bool ok = lib->easy_setopt(easy, CURLOPT_URL, r.url.c_str()) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, named_method ? 0L : 1L) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              // A server that accepts the connection and then says nothing cannot hold the
              // program for ever: 60 seconds to connect, then at most 30 without a byte.
              lib->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_HEADERDATA, &gathered) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              lib->easy_setopt(easy, CURLOPT_WRITEDATA, &gathered) == CURLE_OK;
    if (!ok) return result;

    const bool get = r.method == "GET";
    const bool head = r.method == "HEAD";
    if (get) {
        ok = lib->easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else if (head) {
        ok = lib->easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else {
        if (r.method != "POST") ok = lib->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str()) == CURLE_OK;
        // POST always goes as a post (an empty body when there is none); another method
        // sends a body only when it has one.
        if (ok && (r.body || r.method == "POST")) {
            static const char nothing = 0;
            const char* bytes = r.body && !r.body->empty() ? reinterpret_cast<const char*>(r.body->data()) : &nothing;
            const curl_off_t size = r.body ? static_cast<curl_off_t>(r.body->size()) : 0;
            ok = lib->easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
                 lib->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK &&
                 lib->easy_setopt(easy, CURLOPT_POSTFIELDS, bytes) == CURLE_OK;
        }
    }
    if (!ok) return result;

    for (const std::string& line : r.headers) {
        // libcurl takes "Name:" with nothing after the colon as "do not send Name" and
        // drops it; "Name;" is its way to send the header with an empty value.
        const size_t colon = line.find(':');
        const bool empty_value = colon != std::string::npos &&
                                 line.find_first_not_of(" \t", colon + 1) == std::string::npos;
        const std::string sent = empty_value ? line.substr(0, colon) + ";" : line;
        if (!add_line(h, sent.c_str())) return result;
    }
    // A line "Name:" with nothing after it tells libcurl not to send its own.
    for (const char* own : {"Accept", "Content-Type", "Expect"}) {
        if (names_header(r.headers, own)) continue;
        if (!add_line(h, (std::string(own) + ":").c_str())) return result;
    }
    if (lib->easy_setopt(easy, CURLOPT_HTTPHEADER, h.lines) != CURLE_OK) return result;

    CURLcode done = lib->easy_perform(easy);
    // The redirections of a named method: a 303 turns the request into a GET without a
    // body, any other redirection sends the same method and body to the new place; as
    // many as libcurl follows for the other methods, and past them the request fails.
    std::string target;
    for (int hops = 0; named_method && done == CURLE_OK && !gathered.too_large; ++hops) {
        long code = 0;
        char* location = nullptr;
        if (lib->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) break;
        if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) break;
        if (lib->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) break;
        if (hops == 10) {
            done = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        target = location;
        if (lib->easy_setopt(easy, CURLOPT_URL, target.c_str()) != CURLE_OK) return response{};
        if (code == 303) {
            const char* own_method = nullptr;
            if (lib->easy_setopt(easy, CURLOPT_CUSTOMREQUEST, own_method) != CURLE_OK ||
                lib->easy_setopt(easy, CURLOPT_HTTPGET, 1L) != CURLE_OK) {
                return response{};
            }
        }
        done = lib->easy_perform(easy);
    }
    if (gathered.too_large) {
        result = response{};
        result.outcome = response::TOO_LARGE;
        return result;
    }
    if (done != CURLE_OK) {
        result = response{};
        return result;
    }
    long status = 0;
    if (lib->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        result = response{};
        return result;
    }
    result.status = static_cast<int>(status);
    result.outcome = response::OK;
    return result;
}

}  // namespace zor::http_client
