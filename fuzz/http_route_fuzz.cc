// Fuzzes what the HTTP view makes of a request before any figure is sent:
// the path's decoding, the routing, and the Basic authorization header. A
// broken invariant aborts:
//   - a path is served (200) only when it is one of the four, byte for
//     byte, and the method is GET or HEAD; a method other than those is 405;
//   - decoding never lengthens the path nor leaves a NUL inside it;
//   - a header read as Basic credentials gives back a user without ':' and
//     a user and password without NUL.
// Input: byte 0 picks the method (a known one, or the next bytes up to a
// NUL); then the path up to a NUL; the rest is the Authorization header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "operator/http_auth.h"
#include "operator/http_route.h"

namespace {

constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "OPTIONS", "get"};
constexpr const char* kServed[] = {"/", "/metrics", "/api/status", "/api/sessions"};

// The bytes of `rest` up to the next NUL (taken), or to its end.
std::string Next(std::string_view* rest) {
  const size_t end = rest->find('\0');
  std::string out(rest->substr(0, end));
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t pick = data[0] % (std::size(kMethods) + 1);
  const std::string method = pick < std::size(kMethods) ? kMethods[pick] : Next(&rest);
  std::string path = Next(&rest);
  const size_t before = path.size();
  path.resize(vt::UnescapeHttpPath(path.data()));
  if (path.size() > before || std::strlen(path.c_str()) != path.size()) abort();

  const vt::HttpRouting routing = vt::RouteHttpRequest(method, path);
  const bool read = method == "GET" || method == "HEAD";
  bool served = false;
  for (const char* known : kServed) served = served || path == known;
  if ((routing.status == 200) != (read && served)) abort();
  if ((routing.route != nullptr) != (routing.status == 200)) abort();
  if (!read && routing.status != 405) abort();

  if (const auto credentials = vt::ParseBasicAuthorization(rest)) {
    if (credentials->user.find(':') != std::string::npos) abort();
    if ((credentials->user + credentials->password).find('\0') != std::string::npos) abort();
  }
  return 0;
}
