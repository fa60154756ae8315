#include "bench/load/wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/key_settings.h"
#include "platform/byte_order.h"
#include "platform/socket.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_random.h"

namespace vt::load {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int32_t kLoginLength = 58;  // name, code and identifier
constexpr int32_t kReadLength = 40;

Request Seal(FrameBuffer frame) {
  static thread_local FrameRandom random(0x4C4F4144);
  Request request;
  request.bytes = frame;
  request.size = SealFrame(request.bytes, random);
  return request;
}

const char* OpenAnswer(Answer& answer, int32_t code, size_t size, int32_t* result) {
  size_t frame_size = 0;
  if (CheckFrameHead(answer.bytes, answer.got, &frame_size) != FrameError::kNone) {
    return "answer with a bad header";
  }
  if (frame_size != size || answer.got != size) return "answer of the wrong size";
  if (OpenFrame(answer.bytes) != FrameError::kNone) return "answer that does not open";
  if (LoadLeI32(&answer.bytes[kCodeOffset]) != code) return "answer with the wrong code";
  *result = LoadLeI32(&answer.bytes[kResultOffset]);
  return nullptr;
}

const char* CheckAnswer(Answer& answer, int32_t code, size_t size) {
  int32_t result = 0;
  if (const char* wrong = OpenAnswer(answer, code, size, &result)) return wrong;
  return result != 0 ? "answer with a failure result" : nullptr;
}

}  // namespace

Request LoginRequest(std::string_view client_name) {
  FrameBuffer frame{};
  StoreLeI32(&frame[kLengthOffset], kLoginLength);
  StoreLeI32(&frame[kCodeOffset], kCommandSetBase + kCodeLogin);
  std::memcpy(&frame[kClientNameOffset], client_name.data(),
              std::min<size_t>(client_name.size(), 16));
  StoreLe16(&frame[kAccessCodeOffset], kDemoAccessCode);
  std::memcpy(&frame[kAccessIdOffset], kDemoIdentifier, sizeof kDemoIdentifier - 1);
  return Seal(frame);
}

Request ReadRequest() {
  FrameBuffer frame{};
  StoreLeI32(&frame[kLengthOffset], kReadLength);
  StoreLeI32(&frame[kCodeOffset], kCommandSetBase + kCodeRead);
  StoreLe16(&frame[kStartOffset], 0);
  StoreLe16(&frame[kCountOffset], kReadCount);
  return Seal(frame);
}

size_t Answer::Expected() const {
  if (got < kLengthOffset + 4) return 0;
  const uint32_t length = LoadLe32(&bytes[kLengthOffset]);
  return length < kMinFrameLength || length > kMaxFrameLength ? kFrameBufferSize + 1
                                                              : size_t{length} + 1;
}

const char* CheckLoginAnswer(Answer& answer) {
  return CheckAnswer(answer, kCommandSetBase + kAnswerLogin, kLoginAnswerSize);
}

const char* CheckReadAnswer(Answer& answer) {
  return CheckAnswer(answer, kCommandSetBase + kCodeRead, kReadAnswerSize);
}

const char* OpenReadAnswer(Answer& answer, int32_t* result) {
  return OpenAnswer(answer, kCommandSetBase + kCodeRead, kReadAnswerSize, result);
}

const char* OpenLoginAnswer(Answer& answer, int32_t* result) {
  return OpenAnswer(answer, kCommandSetBase + kAnswerLogin, kLoginAnswerSize, result);
}

int ConnectLoopback(uint16_t port, bool wait) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  if (!wait) return fd;
  pollfd pfd{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (poll(&pfd, 1, 10000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
      error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Exchange(int fd, const Request& request, Answer& answer, milliseconds timeout) {
  int error = 0;
  if (SendSome(fd, request.bytes.data(), request.size, &error) !=
      static_cast<ssize_t>(request.size)) {
    return false;
  }
  answer.got = 0;
  const auto deadline = steady_clock::now() + timeout;
  while (!answer.Complete()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) < 0) return false;
    const ssize_t n =
        ReceiveSome(fd, answer.bytes.data() + answer.got, answer.bytes.size() - answer.got, &error);
    if (n == 0 || (n < 0 && error != EAGAIN)) return false;
    if (n > 0) answer.got += static_cast<size_t>(n);
  }
  return true;
}

int ConnectAndLogIn(uint16_t port, std::string_view client_name, std::string* error) {
  const int fd = ConnectLoopback(port, true);
  if (fd < 0) {
    *error = std::string("cannot connect: ") + std::strerror(errno);
    return -1;
  }
  Answer answer;
  const char* wrong = "no answer to LOGIN";
  if (Exchange(fd, LoginRequest(client_name), answer, milliseconds(10000))) {
    wrong = CheckLoginAnswer(answer);
  }
  if (wrong != nullptr) {
    *error = wrong;
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vt::load
