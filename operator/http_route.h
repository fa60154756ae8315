// Which answer an HTTP request gets, from its method and path alone: pure,
// so that the fuzzer and the tests reach it without a socket. A path is
// matched byte for byte against the four served ones; nothing else is ever
// served (no files).
#pragma once

#include <cstddef>
#include <string_view>

namespace vt {

struct HttpSnapshot;

struct HttpRoute {
  const char* path;
  const char* content_type;
  const std::string* (*body)(const HttpSnapshot& snapshot);
  bool page;  // the HTML page: sent with its content policy
};

struct HttpRouting {
  unsigned status = 404;             // 200 when `route` is set
  const HttpRoute* route = nullptr;  // what to send when the status is 200
  const char* text = "not found";    // the body of any other status
};

inline constexpr size_t kMaxHttpUrl = 2048;

// `path` is the decoded path (see UnescapeHttpPath), of `path.size()` bytes.
HttpRouting RouteHttpRequest(std::string_view method, std::string_view path,
                             size_t max_url = kMaxHttpUrl);

// Decodes %XX in place and returns the new length, as the HTTP library's own
// decoding does, except that a path holding an encoded NUL (%00) is left as
// it came: decoded, it would end the C string early and be read as a shorter,
// served path.
size_t UnescapeHttpPath(char* text);

}  // namespace vt
