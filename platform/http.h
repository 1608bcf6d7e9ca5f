// One synchronous HTTP request through libcurl: the method, the target, the header lines
// and the body go out as given; the final response's status, its raw header lines and its
// body bytes come back. Redirections are followed (at most 10), as the language's users
// expect of a plain read of a url; connections are not reused and no cookies are kept.
//
// libcurl is opened at the first request, not at start-up: loading it and its dozens of
// dependencies is a large part of a process start that never makes a request.
//
// Nothing here knows values: callers pass plain strings and bytes (copied out of series
// first), and nothing here allocates series or reaches the collector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zor::http_client {

struct request {
    std::string method;  // sent as it stands: GET and HEAD send no body
    std::string url;     // already percent-encoded
    // Header lines "Name: value", sent as they stand (one with an empty value too). Besides them go only the lines the
    // protocol needs (Host, Content-Length of a body): libcurl's own Accept, Content-Type
    // and Expect lines are dropped, so an empty list sends no header of the caller's.
    std::vector<std::string> headers;
    std::optional<std::vector<uint8_t>> body;  // nullopt: no body at all
    // The most body bytes to take; a longer body fails the request with TOO_LARGE.
    uint64_t body_limit = UINT64_MAX;
};

struct response {
    enum outcome_t { OK, FAILED, TOO_LARGE } outcome = FAILED;
    int status = 0;
    // The final response's header lines (after redirections and interim responses),
    // without its status line, each ending in CR LF.
    std::string header_text;
    std::vector<uint8_t> body;
};

// Performs the request. FAILED when libcurl cannot be loaded, the target is malformed or
// of another protocol, or no connection or answer comes (a status such as 404 is an OK
// outcome with that status).
response perform(const request& r);

}  // namespace zor::http_client
