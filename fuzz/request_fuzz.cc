// Fuzzes the request path behind the frame codec: both command families over
// the emulated key, with the demo credentials, each request run on an
// in-memory session of one of a few connections sharing one session table.
// No socket: an answer, or its absence, is recorded as it happens. A broken
// invariant aborts:
//   - every answer has a length of 32..288, carries its request's bytes
//     10..27 and goes to its requester; one answer per request at most;
//   - a request that needs a session, from a connection without a row, gets
//     no answer and leaves the session table as it was;
//   - an answered request with a row to renew leaves that row's time at now;
//   - a code without a command row is answered -1 exactly when the
//     connection has a row;
//   - an accepted LOGIN leaves its connection with a row;
//   - no two rows share a connection and no row belongs to a closed one.
// The frames themselves (sealing, validation, the wire) have their own
// fuzz target; the server's sweep and closing paths their own tests.
//
// Input: byte 0 is the number of steps (at most kMaxSteps); each step is an op
// byte and a 16-bit little-endian argument, and for a request its body:
//   op % 4 in 0..2: a request on connection op % 4 (a new one once the last
//       was closed). Its body, from offset 28 and command code first, is
//       4 + arg % 257 bytes from the input, zero where the input ends.
//   op % 4 == 3: a control step, kControls[(op / 4) % size], taking arg:
//       clock forward, key fault, key unplugged or back, a client hanging up.
// Each input starts from the same state: no rows, a fresh key, the clock at a
// fixed time.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "emulator/embedded_key_io.h"
#include "emulator/emulated_key.h"
#include "emulator/key_settings.h"
#include "platform/byte_order.h"
#include "protocol/command_codes.h"
#include "protocol/command_rows.h"
#include "protocol/frame_layout.h"
#include "server/key_services.h"
#include "tests/support/fake_session.h"

namespace vt {
namespace {

using test::FakeServer;
using test::FakeSession;

constexpr int kClientCount = 3;
constexpr int kMaxSteps = 64;
constexpr size_t kStepHeaderSize = 3;
constexpr size_t kMinBodySize = 4;  // the command code
constexpr size_t kMaxBodySize = kMaxFrameLength - kBodyOffset;
constexpr size_t kTailOffset = 10;  // bytes 10..27 travel back in the answer unchanged
constexpr int64_t kStartTime = 1700000000;
constexpr uint32_t kFaultErrors[] = {31, 87, 122, 29};  // refused, malformed, short buffer, write

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "request_fuzz: %s\n", what);
  std::abort();
}

// What a request may not change when it must change nothing.
struct RowState {
  int connection;
  std::array<std::string, kColumnCount> texts;
  uint16_t access_code;
  std::array<uint8_t, 8> access_id;
  int64_t last_request_time;
  bool operator==(const RowState&) const = default;
};

class Rig {
 public:
  void Run(const uint8_t* data, size_t size) {
    Reset();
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
  void Reset() {
    server_ = FakeServer{};
    server_.now = kStartTime;
    for (int i = 0; i < kClientCount; ++i) NewConnection(i);
    std::string error;
    std::shared_ptr<EmulatedKey> key = EmulatedKey::Create(KeySettings{}, &error);
    Require(key != nullptr, "cannot make the emulated key");
    auto io = std::make_unique<EmbeddedKeyIo>(std::move(key));
    io_ = io.get();
    services_ = std::make_unique<KeyServices>(std::move(io));
  }

  void NewConnection(int index) {
    connections_[static_cast<size_t>(index)] =
        std::make_unique<FakeSession>(server_, next_connection_++);
  }

  FakeSession& Connected(int index) {
    if (connections_[static_cast<size_t>(index)]->closed()) NewConnection(index);
    return *connections_[static_cast<size_t>(index)];
  }

  // --- Requests ----------------------------------------------------------

  void Request(int index, std::span<const uint8_t> body, size_t body_size, int step) {
    FakeSession& session = Connected(index);
    FrameBuffer& frame = session.frame();
    frame.fill(0);
    StoreLeI32(&frame[kLengthOffset], static_cast<int32_t>(kBodyOffset + body_size));
    for (size_t i = kTailOffset; i < kBodyOffset; ++i) {
      frame[i] = static_cast<uint8_t>(i * 37 + static_cast<size_t>(step));
    }
    std::copy(body.begin(), body.end(), &frame[kBodyOffset]);
    std::array<uint8_t, kBodyOffset - kTailOffset> tail;
    std::copy_n(&frame[kTailOffset], tail.size(), tail.begin());
    const int32_t code = LoadLeI32(&frame[kCodeOffset]);
    const CommandRow* row = FindCommandRow(code);

    const bool had_row = server_.RowOf(session.connection()) >= 0;
    const std::vector<RowState> before = Snapshot();
    const size_t answers_before = session.answers.size();
    FrameHandler* family =
        FamilyOfCode(code) == Family::kLegacy ? services_->legacy() : services_->command_set();
    family->Handle(session);
    const size_t answers = session.answers.size() - answers_before;

    Require(answers <= 1, "more than one answer to one request");
    if (answers == 1) {
      const FrameBuffer& answer = session.answers.back();
      const uint32_t length = LoadLe32(&answer[kLengthOffset]);
      Require(length >= kMinFrameLength && length <= kMaxFrameLength, "an answer's length");
      Require(std::equal(tail.begin(), tail.end(), &answer[kTailOffset]),
              "an answer lost its request's bytes 10..27");
    }
    const bool needs_session = row == nullptr || row->session == SessionRule::kRequired;
    if (!had_row && needs_session) {
      Require(answers == 0, "a request without a session was answered");
      Require(Snapshot() == before, "a request without a session changed the table");
    }
    if (row == nullptr) {
      Require(answers == (had_row ? 1u : 0u), "an unknown code's answer");
      if (answers == 1) {
        Require(LoadLeI32(&session.answers.back()[kCodeOffset]) == kAnswerUnknown,
                "an unknown code answered otherwise than -1");
      }
    }
    const int own_row = server_.RowOf(session.connection());
    if (had_row && own_row >= 0 && (row == nullptr || row->session != SessionRule::kNone)) {
      Require(server_.Record(own_row).last_request_time == server_.now,
              "a request did not renew its session");
    }
    if (row != nullptr && row->code % kCommandSetBase == kCodeLogin && answers == 1 &&
        LoadLeI32(&session.answers.back()[kResultOffset]) == 0) {
      Require(!session.closed() && own_row >= 0, "an accepted LOGIN left no row");
    }
  }

  // --- Control steps -------------------------------------------------------

  void Advance(uint16_t arg) { server_.now += arg; }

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

  // A client ends its connection; the server drops the row with it.
  void HangUp(uint16_t arg) {
    connections_[arg % kClientCount]->Close({SessionEnd::kClient, "client closed"});
  }

  // --- The table ---------------------------------------------------------------

  std::vector<RowState> Snapshot() const {
    std::vector<RowState> rows;
    for (int row = 0; row < server_.RowCount(); ++row) {
      const SessionRecord& record = server_.Record(row);
      std::array<std::string, kColumnCount> texts;
      for (int column = 0; column < kColumnCount; ++column) {
        texts[static_cast<size_t>(column)] = server_.Text(row, column);
      }
      rows.push_back({server_.ConnectionOf(row), texts, record.access_code, record.access_id,
                      record.last_request_time});
    }
    return rows;
  }

  void CheckTable() const {
    std::set<int> seen;
    for (int row = 0; row < server_.RowCount(); ++row) {
      const int connection = server_.ConnectionOf(row);
      Require(!server_.closed.contains(connection), "a row whose connection is gone");
      Require(seen.insert(connection).second, "two rows for one connection");
    }
  }

  using Control = void (Rig::*)(uint16_t arg);
  static constexpr Control kControls[] = {&Rig::Advance, &Rig::InjectFault, &Rig::Plug,
                                          &Rig::HangUp};

  FakeServer server_;
  std::array<std::unique_ptr<FakeSession>, kClientCount> connections_;
  int next_connection_ = 0;
  EmbeddedKeyIo* io_ = nullptr;  // owned by services_
  std::unique_ptr<KeyServices> services_;
};

}  // namespace
}  // namespace vt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vt::Rig rig;
  rig.Run(data, size);
  return 0;
}
