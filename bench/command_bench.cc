// One whole request handled in process, with no network and no loop: the
// enciphered frame as it would arrive is checked and opened by the codec,
// handed to its command family, which asks the emulated key through the real
// backends and seals and sends its answer. The connection is one end of a
// UNIX socket pair whose other end is drained after every request, so what is
// measured is the server's own work per request. Heap allocations are counted
// too: a request should make none.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "platform/socket.h"
#include "protocol/command_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"
#include "server/client_connection.h"
#include "server/key_services.h"
#include "server/server_host.h"
#include "server/session_server.h"

// Every operator new of the process, counted. Not inlined, so the compiler
// sees only the standard pairs of new and delete at each call.
namespace {
uint64_t g_heap_allocations = 0;
}  // namespace

[[gnu::noinline]] void* operator new(size_t size) {
  ++g_heap_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vt {
namespace {

class QuietHost final : public ServerHost {
 public:
  bool WantsListUpdateEvents() const override { return false; }
};

// A request as it travels: sealed and enciphered, ready to be received.
struct WireFrame {
  FrameBuffer bytes{};
  size_t size = 0;
};

WireFrame Seal(int32_t code, const std::vector<uint8_t>& fields) {
  static FrameRandom random(0x5654);
  WireFrame wire;
  StoreLeI32(&wire.bytes[kLengthOffset], static_cast<int32_t>(kResultOffset + fields.size()));
  StoreLeI32(&wire.bytes[kCodeOffset], code);
  std::copy(fields.begin(), fields.end(), &wire.bytes[kResultOffset]);
  wire.size = SealFrame(wire.bytes, random);
  return wire;
}

std::vector<uint8_t> ReadFields(uint16_t start, uint16_t count) {
  std::vector<uint8_t> fields(8, 0);
  StoreLe16(&fields[kStartOffset - kResultOffset], start);
  StoreLe16(&fields[kCountOffset - kResultOffset], count);
  return fields;
}

// Everything the server needs, on the benchmark's thread. The server is never
// started: the handlers need its session table and SendFrame, not a listener,
// so its settings are never read.
class Rig {
 public:
  Rig() {
    std::string error;
    std::shared_ptr<EmulatedKey> key = EmulatedKey::Create(KeySettings{}, &error);
    int fds[2];
    if (!key || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
      return;
    }
    services_ = std::make_unique<KeyServices>(std::make_unique<EmbeddedKeyIo>(std::move(key)));
    client_ =
        std::make_unique<ClientConnection>(Socket(fds[0]), IpAddress::FromIpv4(0x7F000001), 49152);
    peer_ = Socket(fds[1]);
    server_.SetHandlers(services_->command_set(), services_->legacy());
  }
  ~Rig() {
    // The session's record points at client_, which the server does not own.
    while (server_.RowCount() > 0) server_.rows().Remove(0, kCloseServerStopped);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  bool ok() const { return client_ != nullptr; }

  // Receives, handles and answers `request`; the answer's bytes on the wire,
  // or 0 when none came.
  size_t Handle(const WireFrame& request) {
    FrameBuffer& frame = server_.frame_buffer();
    std::copy(request.bytes.begin(), request.bytes.end(), frame.begin());
    size_t frame_size = 0;
    if (CheckFrameHead(frame, kFirstReadSize, &frame_size) != FrameError::kNone ||
        OpenFrame(frame) != FrameError::kNone) {
      return 0;
    }
    server_.route().Take(*client_, frame);
    int error = 0;
    ssize_t got = ReceiveSome(peer_.fd(), answer_.data(), answer_.size(), &error);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }

  // The last answer opened: its code, its length field and its result.
  std::optional<std::array<int32_t, 3>> OpenAnswer() {
    if (OpenFrame(answer_) != FrameError::kNone) return std::nullopt;
    return std::array<int32_t, 3>{LoadLeI32(&answer_[kCodeOffset]),
                                  LoadLeI32(&answer_[kLengthOffset]),
                                  LoadLeI32(&answer_[kResultOffset])};
  }

 private:
  EventLoop loop_;
  QuietHost host_;
  SettingsStore settings_{""};
  SystemClock clock_;
  SessionServer server_{loop_, host_, settings_, clock_};
  std::unique_ptr<KeyServices> services_;
  std::unique_ptr<ClientConnection> client_;
  Socket peer_;
  FrameBuffer answer_{};
};

bool LogIn(Rig& rig) {
  std::vector<uint8_t> fields(kAccessIdOffset + kAccessIdSize - kResultOffset, 0);
  const std::string name = "bench";
  std::copy(name.begin(), name.end(), fields.begin());
  StoreLe16(&fields[kAccessCodeOffset - kResultOffset], kDemoAccessCode);
  const std::string id = kDemoIdentifier;
  std::copy(id.begin(), id.end(), &fields[kAccessIdOffset - kResultOffset]);
  if (rig.Handle(Seal(kCodeLogin + kCommandSetBase, fields)) == 0) return false;
  auto answer = rig.OpenAnswer();
  return answer && (*answer)[2] == 0;
}

void BM_Request(benchmark::State& state, int32_t code, std::vector<uint8_t> fields,
                int32_t answer_length) {
  Rig rig;
  const WireFrame request = Seal(code, fields);
  // One checked exchange first: a refused or missing answer must not be timed.
  if (!rig.ok() || !LogIn(rig) || rig.Handle(request) != static_cast<size_t>(answer_length) + 1) {
    state.SkipWithError("the request was not answered");
    return;
  }
  auto answer = rig.OpenAnswer();
  if (!answer || (*answer)[0] != code || (*answer)[1] != answer_length || (*answer)[2] < 0) {
    state.SkipWithError("the request was refused");
    return;
  }
  const uint64_t allocations_before = g_heap_allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.Handle(request));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["heap_allocs_per_request"] =
      benchmark::Counter(static_cast<double>(g_heap_allocations - allocations_before) /
                         static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(BM_Request, READ_240, kCodeRead + kCommandSetBase, ReadFields(0, 240), 36 + 240);
// 28 USB chunks of 8 bytes for one request.
BENCHMARK_CAPTURE(BM_Request, LegacyREAD_224, kCodeRead, ReadFields(0, 224), 36 + 224);
BENCHMARK_CAPTURE(BM_Request, STATUS, kCodeStatus + kCommandSetBase, std::vector<uint8_t>{},
                  kLengthResult);

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
