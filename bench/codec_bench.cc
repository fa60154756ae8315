// The check byte and the codec's whole share of one READ(240): the CRC-8 over
// a 41-byte request and a 277-byte answer on each path, and opening the
// 41-byte request plus sealing the 277-byte answer, all in one buffer as the
// server does it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/aes128.h"
#include "protocol/command_codes.h"
#include "protocol/crc8.h"
#include "protocol/frame_codec.h"
#include "protocol/frame_layout.h"
#include "protocol/frame_random.h"

namespace vt {
namespace {

constexpr int32_t kReadCount = 240;
constexpr int32_t kReadRequestLength = 40;                             // 41 bytes on the wire
constexpr int32_t kReadAnswerLength = kAnswerDataOffset + kReadCount;  // 277 bytes on the wire

std::vector<uint8_t> Message(size_t size) {
  std::mt19937 rng(static_cast<uint32_t>(size));
  std::vector<uint8_t> message(size);
  for (auto& b : message) b = static_cast<uint8_t>(rng());
  return message;
}

void BM_Crc8(benchmark::State& state, Crc8Function crc) {
  if (crc == nullptr) {
    state.SkipWithError("this processor lacks the instructions");
    return;
  }
  const auto message = Message(static_cast<size_t>(state.range(0)));
  if (crc(message.data(), message.size()) != Crc8MaximBytewise(message.data(), message.size())) {
    state.SkipWithError("path disagrees with the byte-wise table");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(message.data());
    benchmark::DoNotOptimize(crc(message.data(), message.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

uint8_t Sliced(const uint8_t* data, size_t size) { return Crc8MaximSliced(data, size); }

// A READ(240) request as it arrives: sealed by the client's own codec.
FrameBuffer ReadRequestOnTheWire() {
  FrameBuffer frame{};
  StoreLeI32(&frame[kLengthOffset], kReadRequestLength);
  StoreLeI32(&frame[kCodeOffset], kCommandSetBase + kCodeRead);
  StoreLe16(&frame[kStartOffset], 0);
  StoreLe16(&frame[kCountOffset], kReadCount);
  FrameRandom random(1);
  SealFrame(frame, random);
  return frame;
}

void BM_ReadCodecWork(benchmark::State& state) {
  const FrameBuffer wire = ReadRequestOnTheWire();
  const auto memory = Message(kReadCount);
  FrameBuffer frame{};
  FrameRandom random(2);
  for (auto _ : state) {
    std::memcpy(frame.data(), wire.data(), kReadRequestLength + 1);
    size_t frame_size = 0;
    if (CheckFrameHead(frame, kFirstReadSize, &frame_size) != FrameError::kNone ||
        OpenFrame(frame) != FrameError::kNone) {
      state.SkipWithError("the request did not open");
      break;
    }
    // The answer in place: length, answer code, result, the memory bytes.
    StoreLeI32(&frame[kLengthOffset], kReadAnswerLength);
    StoreLeI32(&frame[kResultOffset], 0);
    std::memcpy(&frame[kAnswerDataOffset], memory.data(), memory.size());
    benchmark::DoNotOptimize(SealFrame(frame, random));
    benchmark::ClobberMemory();
  }
}

void Register() {
  struct Path {
    const char* name;
    Crc8Function crc;
  };
  const Path paths[] = {
      {"Crc8/chosen", &Crc8Maxim},
      {"Crc8/clmul", Crc8MaximClmul()},
      {"Crc8/sliced", &Sliced},
      {"Crc8/bytewise", &Crc8MaximBytewise},
  };
  for (const Path& path : paths) {
    benchmark::RegisterBenchmark(path.name, BM_Crc8, path.crc)
        ->Arg(kReadRequestLength + 1)
        ->Arg(kReadAnswerLength + 1);
  }
  benchmark::RegisterBenchmark("ReadCodecWork/open41_seal277", BM_ReadCodecWork);
}

}  // namespace
}  // namespace vt

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("crc8_path", vt::Crc8MaximPathName());
  benchmark::AddCustomContext("aes128_path", vt::Aes128Best().name);
  vt::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
