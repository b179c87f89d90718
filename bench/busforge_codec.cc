// Encode and decode throughput of the CAN bit codec for 8-byte extended data frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "busforge/busforge.h"

namespace {

// Every benchmark walks the pool round-robin (index i % kFrames), so it cycles through these 1024
// frames.
constexpr int kFrames = 1024;

std::vector<CANFrameBody> ExtendedFrames() {
  // A fixed seed makes both benchmarks build identical frames.
  std::mt19937 rng(7);
  std::vector<CANFrameBody> frames(kFrames);
  for (CANFrameBody& body : frames) {
    body.extended = 1;
    body.dlc = 8;
    // Keeps the low 29 bits, the extended identifier width.
    body.identifier = static_cast<uint32_t>(rng()) & 0x1FFFFFFF;
    for (uint8_t& byte : body.data) byte = static_cast<uint8_t>(rng());
  }
  return frames;
}

void BM_EncodeExtended8(benchmark::State& state) {
  const std::vector<CANFrameBody> frames = ExtendedFrames();
  ICANEncoder* encoder = GetCANEncoder();
  uint8_t bits[32];
  size_t i = 0;
  uint64_t bit_total = 0;
  for (auto _ : state) {
    encoder->Encode(&frames[i++ % kFrames]);
    // GetBits returns the number of encoded bits, and these are summed so bytes processed equals
    // bus bits divided by 8.
    bit_total += encoder->GetBits(bits);
    benchmark::DoNotOptimize(bits);
  }
  encoder->Release();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bit_total / 8));
  state.SetLabel("frames/s = items/s; extended, DLC 8, random identifiers and data");
}
BENCHMARK(BM_EncodeExtended8);

// Each input: six idle bits, the encoded frame and a clean intermission.
void BM_DecodeExtended8(benchmark::State& state) {
  const std::vector<CANFrameBody> frames = ExtendedFrames();
  ICANEncoder* encoder = GetCANEncoder();
  std::vector<std::vector<uint8_t>> inputs;
  std::vector<uint32_t> counts;
  for (const CANFrameBody& body : frames) {
    encoder->Encode(&body);
    const uint32_t n = encoder->GetBitCount();
    std::vector<uint8_t> frame((n + 7) / 8);
    encoder->GetBits(frame.data());
    // Six idle bits, the n frame bits and two trailing bits, all recessive (1) except the frame.
    const uint32_t total = 6 + n + 2;
    std::vector<uint8_t> input((total + 7) / 8, 0);
    for (uint32_t b = 0; b < total; ++b) {
      // For b < 6 this wraps around as unsigned, but the b < 6 test in the next line
      // short-circuits first.
      const uint32_t f = b - 6;
      // Bits are packed least significant bit first, e.g. b = 13 gives f = 7, read from frame[0]
      // bit 7 and set in input[1] bit 5.
      const bool bit = b < 6 || f >= n || ((frame[f / 8] >> (f % 8)) & 1);
      if (bit) input[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
    }
    inputs.push_back(std::move(input));
    counts.push_back(total);
  }
  encoder->Release();

  ICANDecoder* decoder = GetCANDecoder();
  CANFrameBody body{};
  int acknowledged = 0;
  size_t i = 0;
  uint64_t bit_total = 0;
  for (auto _ : state) {
    const size_t k = i++ % kFrames;
    // Any return other than 1 stops the run with an error.
    if (decoder->Decode(inputs[k].data(), counts[k]) != 1) {
      state.SkipWithError("frame not decoded");
      break;
    }
    decoder->GetFrame(&body, &acknowledged);
    // Counts the idle and intermission bits as well as the frame's.
    bit_total += counts[k];
    benchmark::DoNotOptimize(body);
  }
  decoder->Release();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bit_total / 8));
  state.SetLabel("frames/s = items/s; extended, DLC 8, with six idle bits and the intermission");
}
BENCHMARK(BM_DecodeExtended8);

}  // namespace

BENCHMARK_MAIN();
