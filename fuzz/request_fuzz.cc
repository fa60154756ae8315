// Fuzzes the request path behind the frame codec: the session server's
// handling of a validated frame and both command families over the emulated
// key, with the demo credentials. The server runs on its own event loop and
// accepted its client connections itself, over loopback; every request is
// sealed as a client seals it and sent whole. A broken invariant aborts:
//   - every answer opens (head, check byte) and has a length of 32..288;
//   - an answer carries its request's bytes 10..27 and goes to its requester,
//     at most two answers to one request;
//   - a frame that fails validation is never answered; it ends the session
//     and connection that had a row, and a rowless connection only when it
//     is the third invalid frame in a row since its last valid one;
//   - the idle sweep sends nothing;
//   - a request other than LOGIN and VERIFY from a connection without a row
//     gets no answer and leaves the session table as it was;
//   - an accepted LOGIN leaves its connection with a row;
//   - no two rows share a connection, every row's connection is open, and the
//     server holds exactly the connections the clients still have open.
//
// Input: byte 0 is the number of steps (at most kMaxSteps); each step is an op
// byte and a 16-bit little-endian argument, and for a request its body:
//   op % 4 in 0..2: a request on client connection op % 4 (connected on
//       demand). Its body, from offset 28 and command code first, is
//       4 + arg % 257 bytes from the input, zero where the input ends.
//   op % 4 == 3: a control step, kControls[(op / 4) % size], taking arg:
//       clock forward and sweep, key fault, key unplugged or back, a client
//       hanging up, an invalid frame.
// Each input starts from the same state: no rows, a fresh key, the clock at a
// fixed time. Connections outlive inputs (a new set per input would run out
// of loopback ports); one without a row is no different from a new one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/settings_store.h"
#include "platform/socket.h"
#include "server/client_connection.h"
#include "server/codec/frame_codec.h"
#include "server/codec/frame_layout.h"
#include "server/codec/frame_random.h"
#include "server/command_codes.h"
#include "server/key_services.h"
#include "server/server_event_text.h"
#include "server/server_host.h"
#include "server/session_server.h"
#include "server/session_table.h"

namespace vt {
namespace {

constexpr int kClientCount = 3;
constexpr int kMaxSteps = 64;
constexpr size_t kStepHeaderSize = 3;
constexpr size_t kMinBodySize = 4;  // the command code
constexpr size_t kMaxBodySize = kMaxFrameLength - kBodyOffset;
constexpr size_t kTailOffset = 10;  // bytes 10..27 travel back in the answer unchanged
constexpr int kWaitMs = 2000;       // loopback is immediate; this only bounds a hang
constexpr int kSettleRounds = 64;   // more loop rounds after a request means a busy loop
constexpr int64_t kStartTime = 1700000000;
constexpr int kInvalidFramesThatClose = 3;              // in a row, on a connection without a row
constexpr uint32_t kFaultErrors[] = {31, 87, 122, 29};  // refused, malformed, short buffer, write

using FrameTail = std::array<uint8_t, kBodyOffset - kTailOffset>;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "request_fuzz: %s\n", what);
  std::abort();
}

class FakeClock final : public Clock {
 public:
  int64_t NowSeconds() const override { return now_; }
  void Set(int64_t now) { now_ = now; }
  void Advance(int64_t seconds) { now_ += seconds; }

 private:
  int64_t now_ = kStartTime;
};

// Formats every event as the daemon's log does, so that runs too; client
// names from the network pass through it.
class LoggingHost final : public ServerHost {
 public:
  void OnServerEvent(const ServerEvent& event) override {
    logged_ += FormatServerEvent(event).size();
  }

 private:
  size_t logged_ = 0;
};

// What a request may not change when it must change nothing.
struct RowState {
  std::array<std::string, kColumnCount> texts;
  SessionRecord record;
  bool operator==(const RowState& other) const {
    return texts == other.texts && record.access_code == other.record.access_code &&
           record.access_id == other.record.access_id && record.client == other.record.client &&
           record.last_request_time == other.record.last_request_time;
  }
};

struct Client {
  Socket socket;
  uint16_t local_port = 0;   // the server's peer port for this connection
  int invalid_in_a_row = 0;  // invalid frames since the last valid one
};

std::string MakeSettingsPath() {
  std::string dir = (std::filesystem::temp_directory_path() / "request_fuzz.XXXXXX").string();
  Require(mkdtemp(dir.data()) != nullptr, "cannot make a temporary folder");
  return dir + "/vtserver.conf";
}

// A blocking connect bounded by a send timeout, then non-blocking, so that
// draining never waits.
Socket ConnectLoopback(uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Require(socket.valid(), "cannot make a client socket");
  const timeval timeout{kWaitMs / 1000, 0};
  setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Without it a request that gets no answer holds the next one back until
  // the delayed acknowledgement, and every step waits for it.
  const int one = 1;
  setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Require(connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "cannot connect to the server");
  Require(fcntl(socket.fd(), F_SETFL, fcntl(socket.fd(), F_GETFL) | O_NONBLOCK) == 0,
          "cannot make a client socket non-blocking");
  return socket;
}

bool IsSessionless(int32_t code) {
  return code == kCodeLogin || code == kCodeVerify || code == kCodeLogin + kCommandSetBase ||
         code == kCodeVerify + kCommandSetBase;
}

bool IsLogin(int32_t code) { return code == kCodeLogin || code == kCodeLogin + kCommandSetBase; }

class Rig {
 public:
  static Rig& Get() {
    static Rig* rig = new Rig();  // lives to the process's end, as the server would
    return *rig;
  }

  void Run(const uint8_t* data, size_t size) {
    ResetState();
    if (size == 0) return;
    const int steps = std::min<int>(data[0], kMaxSteps);
    std::span<const uint8_t> input(data + 1, size - 1);
    for (int step = 0; step < steps && input.size() >= kStepHeaderSize; ++step) {
      const uint8_t op = input[0];
      const uint16_t arg = LoadLe16(&input[1]);
      input = input.subspan(kStepHeaderSize);
      if (op % 4 == 3) {
        const auto& control = kControls[(op / 4) % std::size(kControls)];
        (this->*control)(arg);
      } else {
        const size_t body_size = kMinBodySize + arg % (kMaxBodySize - kMinBodySize + 1);
        const size_t taken = std::min(body_size, input.size());
        Request(op % 4, input.first(taken), body_size, step);
        input = input.subspan(taken);
      }
      CheckTable();
    }
  }

 private:
  Rig() : settings_(MakeSettingsPath()), server_(loop_, host_, settings_, clock_) {
    // Port 0: the kernel picks a free port, so parallel runs never collide.
    Require(settings_.Write("Port", 0) == 0, "cannot write the settings file");
    server_.StartServer();
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(settings_.path()).parent_path(), ignored);
    Require(server_.listening() && server_.bound_port() != 0, "the server does not listen");
  }

  void ResetState() {
    while (server_.RowCount() > 0) server_.RemoveRow(0);
    clock_.Set(kStartTime);
    std::string error;
    std::shared_ptr<EmulatedKey> key = EmulatedKey::Create(KeySettings{}, &error);
    Require(key != nullptr, "cannot make the emulated key");
    auto io = std::make_unique<EmbeddedKeyIo>(std::move(key));
    io_ = io.get();
    auto services = std::make_unique<KeyServices>(std::move(io));
    server_.SetHandlers(services->command_set(), services->legacy());
    services_ = std::move(services);
    CheckTable();
  }

  // --- Requests ----------------------------------------------------------

  void Request(int index, std::span<const uint8_t> body, size_t body_size, int step) {
    Client& client = Connected(index);
    FrameBuffer frame{};
    StoreLeI32(&frame[kLengthOffset], static_cast<int32_t>(kBodyOffset + body_size));
    for (size_t i = kTailOffset; i < kBodyOffset; ++i) {
      frame[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(step));
    }
    std::copy(body.begin(), body.end(), &frame[kBodyOffset]);
    FrameTail tail;
    std::copy_n(&frame[kTailOffset], tail.size(), tail.begin());
    const int32_t code = LoadLeI32(&frame[kCodeOffset]);

    const bool had_row = RowOf(client) >= 0;
    const std::vector<RowState> before = Snapshot();
    client.invalid_in_a_row = 0;
    const size_t size = SealFrame(frame, random_);
    Require(size == kBodyOffset + body_size + 1, "a client frame could not be sealed");
    Deliver(client, frame.data(), size);
    const std::vector<FrameBuffer> answers = OpenAnswers(Drain(index), tail);

    if (!had_row && !IsSessionless(code)) {
      Require(answers.empty(), "a request without a session was answered");
      Require(Snapshot() == before, "a request without a session changed the table");
    }
    if (IsLogin(code) && !answers.empty() && LoadLeI32(&answers[0][kResultOffset]) == 0) {
      Require(client.socket.valid() && RowOf(client) >= 0, "an accepted LOGIN left no row");
    }
  }

  // Sends `size` bytes at once and lets the server handle them to the end.
  void Deliver(Client& client, const uint8_t* bytes, size_t size) {
    int error = 0;
    Require(SendSome(client.socket.fd(), bytes, size, &error) == static_cast<ssize_t>(size),
            "a request could not be sent whole");
    Require(loop_.RunOnce(kWaitMs) > 0, "the server did not take up a request");
    int rounds = 0;
    while (loop_.RunOnce(0) > 0) Require(++rounds < kSettleRounds, "the loop never settles");
  }

  // Reads what every client has received; only `index` may have been answered.
  // A client whose stream ended is closed on this side too.
  std::vector<uint8_t> Drain(int index) {
    std::vector<uint8_t> received;
    for (int i = 0; i < kClientCount; ++i) {
      Client& client = clients_[static_cast<size_t>(i)];
      std::array<uint8_t, 1024> chunk;
      while (client.socket.valid()) {
        int error = 0;
        const ssize_t got = ReceiveSome(client.socket.fd(), chunk.data(), chunk.size(), &error);
        if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) break;
        if (got <= 0) {
          client.socket.Close();
          break;
        }
        Require(i == index, "a connection got an answer to another's request");
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
      }
    }
    return received;
  }

  // Splits a client's bytes into frames and opens each as a client would.
  static std::vector<FrameBuffer> OpenAnswers(const std::vector<uint8_t>& bytes,
                                              const FrameTail& tail) {
    std::vector<FrameBuffer> answers;
    for (size_t offset = 0; offset < bytes.size();) {
      const size_t left = bytes.size() - offset;
      Require(left >= kFirstReadSize, "an answer shorter than the smallest frame");
      FrameBuffer frame{};
      std::copy_n(&bytes[offset], kFirstReadSize, frame.begin());
      size_t frame_size = 0;
      Require(CheckFrameHead(frame, kFirstReadSize, &frame_size) == FrameError::kNone,
              "an answer's head does not check");
      Require(frame_size <= left, "an answer cut short");
      std::copy_n(&bytes[offset], frame_size, frame.begin());
      Require(OpenFrame(frame) == FrameError::kNone, "an answer does not open");
      const uint32_t length = LoadLe32(&frame[kLengthOffset]);
      Require(length >= kMinFrameLength && length <= kMaxFrameLength, "an answer's length");
      Require(std::equal(tail.begin(), tail.end(), &frame[kTailOffset]),
              "an answer lost its request's bytes 10..27");
      answers.push_back(frame);
      offset += frame_size;
    }
    Require(answers.size() <= 2, "more than two answers to one request");
    return answers;
  }

  // --- Control steps -------------------------------------------------------

  // Moves the clock on by `arg` seconds and runs the idle sweep.
  void Sweep(uint16_t arg) {
    clock_.Advance(arg);
    server_.SweepIdleSessions(kIdleTimerId);
    Drain(-1);
  }

  // The key fails requests of one path: which error, after how many, how often.
  void InjectFault(uint16_t arg) {
    KeyFault fault;
    fault.path = (arg & 1) != 0 ? KeyPath::kUsb : KeyPath::kDriver;
    fault.error = kFaultErrors[(arg >> 1) % std::size(kFaultErrors)];
    fault.skip = (arg >> 3) & 7;
    const int times = (arg >> 6) & 3;
    fault.times = times == 3 ? KeyFault::kForever : times + 1;
    io_->key().InjectFault(fault);
  }

  void Plug(uint16_t arg) { io_->SetAttached((arg & 1) == 0); }

  // A client ends its connection: a reset when bit 2 is set, else a close.
  void HangUp(uint16_t arg) {
    Client& client = clients_[arg % kClientCount];
    if (!client.socket.valid()) return;
    if ((arg & 4) != 0) {
      const linger reset{1, 0};
      setsockopt(client.socket.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    client.socket.Close();
    AwaitConnectionCount();
  }

  // A frame that fails validation: its check byte changed (bit 2 clear) or a
  // first read of 1..31 bytes. Its connection loses its row, if any, and with
  // it the connection; a rowless one is closed by the third in a row. No
  // answer either way.
  void SendBadFrame(uint16_t arg) {
    Client& client = Connected(arg % kClientCount);
    FrameBuffer frame{};
    StoreLeI32(&frame[kLengthOffset], static_cast<int32_t>(kMinFrameLength));
    StoreLeI32(&frame[kCodeOffset], kCodeStatus + kCommandSetBase);
    size_t size = SealFrame(frame, random_);
    if ((arg & 4) == 0) {
      frame[kMinFrameLength] ^= static_cast<uint8_t>(1 + (arg >> 8) % 255);  // never 0
    } else {
      size = 1 + (arg >> 3) % (kMinFrameLength - 1);
    }
    const bool had_row = RowOf(client) >= 0;
    const int index = static_cast<int>(&client - clients_.data());
    Deliver(client, frame.data(), size);
    Require(Drain(index).empty(), "an invalid frame was answered");
    const bool closed_by_rule = !had_row && ++client.invalid_in_a_row >= kInvalidFramesThatClose;
    Require(client.socket.valid() == (!had_row && !closed_by_rule),
            "an invalid frame kept its session, or a rowless connection was closed too soon or "
            "kept too long");
  }

  // --- Connections and the table -------------------------------------------------

  Client& Connected(int index) {
    Client& client = clients_[static_cast<size_t>(index)];
    if (client.socket.valid()) return client;
    client.socket = ConnectLoopback(server_.bound_port());
    client.local_port = LocalPort(client.socket.fd());
    client.invalid_in_a_row = 0;
    AwaitConnectionCount();
    return client;
  }

  int OpenClientCount() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                          [](const Client& c) { return c.socket.valid(); }));
  }

  // Runs the loop until the server holds as many connections as the clients.
  void AwaitConnectionCount() {
    for (int round = 0; round < kSettleRounds; ++round) {
      if (server_.ConnectionCount() == static_cast<size_t>(OpenClientCount())) return;
      loop_.RunOnce(kWaitMs / kSettleRounds);
    }
    Require(false, "the server lost count of its connections");
  }

  int RowOf(const Client& client) const {
    if (!client.socket.valid()) return -1;
    for (int row = 0; row < server_.RowCount(); ++row) {
      const SessionRecord* record = server_.RecordAt(row);
      if (record != nullptr && record->client != nullptr &&
          record->client->peer_port() == client.local_port) {
        return row;
      }
    }
    return -1;
  }

  std::vector<RowState> Snapshot() const {
    std::vector<RowState> rows;
    for (int row = 0; row < server_.RowCount(); ++row) {
      RowState state;
      for (int column = 0; column < kColumnCount; ++column) {
        state.texts[static_cast<size_t>(column)] = server_.table().Text(row, column);
      }
      if (const SessionRecord* record = server_.RecordAt(row)) state.record = *record;
      rows.push_back(std::move(state));
    }
    return rows;
  }

  void CheckTable() const {
    std::set<const ClientConnection*> seen;
    for (int row = 0; row < server_.RowCount(); ++row) {
      const SessionRecord* record = server_.RecordAt(row);
      Require(record != nullptr, "a row without a session record");
      Require(record->client != nullptr && record->client->open(),
              "a row whose connection is gone");
      Require(seen.insert(record->client).second, "two rows for one connection");
    }
    Require(server_.ConnectionCount() == static_cast<size_t>(OpenClientCount()),
            "the server holds other connections than the clients");
  }

  using Control = void (Rig::*)(uint16_t arg);
  static constexpr Control kControls[] = {&Rig::Sweep, &Rig::InjectFault, &Rig::Plug, &Rig::HangUp,
                                          &Rig::SendBadFrame};

  EventLoop loop_;
  FakeClock clock_;
  LoggingHost host_;
  SettingsStore settings_;
  SessionServer server_;
  EmbeddedKeyIo* io_ = nullptr;  // owned by services_
  std::unique_ptr<KeyServices> services_;
  std::array<Client, kClientCount> clients_;
  FrameRandom random_{0x5654};
};

}  // namespace
}  // namespace vt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::Rig::Get().Run(data, size);
  return 0;
}
