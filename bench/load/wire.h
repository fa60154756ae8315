// The frames the load generator sends and the checks its answers must pass,
// plus the few blocking socket steps it needs outside its measured loops.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame_layout.h"

namespace vt::load {

inline constexpr uint16_t kReadCount = 240;
inline constexpr size_t kReadRequestSize = 41;  // on the wire, check byte included
inline constexpr size_t kReadAnswerSize = 277;
inline constexpr size_t kLoginAnswerSize = 37;

// A request ready to send: sealed by the codec as any client would seal it.
struct Request {
  FrameBuffer bytes{};
  size_t size = 0;
};

Request LoginRequest(std::string_view client_name);
Request ReadRequest();

// An answer as it arrives, gathered across reads.
struct Answer {
  FrameBuffer bytes{};
  size_t got = 0;
  // The frame's size once its length field has arrived, else 0.
  size_t Expected() const;
  bool Complete() const { return Expected() != 0 && got >= Expected(); }
};

// Opens `answer` in place and checks the envelope, the answer code, the
// length and a result of 0. nullptr when all is well, else what was wrong.
const char* CheckLoginAnswer(Answer& answer);
const char* CheckReadAnswer(Answer& answer);
// Opens a READ(240) or LOGIN answer whatever its result; nullptr and *result
// set when it is well formed.
const char* OpenReadAnswer(Answer& answer, int32_t* result);
const char* OpenLoginAnswer(Answer& answer, int32_t* result);

// A blocking-free TCP connection to 127.0.0.1:port with TCP_NODELAY; -1 on failure.
// `wait` makes the connect itself wait until it is established.
int ConnectLoopback(uint16_t port, bool wait);

// Sends `request` and gathers its whole answer within `timeout`.
bool Exchange(int fd, const Request& request, Answer& answer, std::chrono::milliseconds timeout);

// Connects and logs in as `client_name`; the descriptor, or -1 with *error set.
int ConnectAndLogIn(uint16_t port, std::string_view client_name, std::string* error);

}  // namespace vt::load
