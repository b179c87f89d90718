// Signal-tool throughput: the bit samplers and the eye diagram in samples per second, and
// the FFT magnitude of one 10 MiB waveform block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "busforge/can_encoder.h"
#include "busforge/can_eye.h"
#include "busforge/can_sampler.h"
#include "busforge/signal_processor.h"
#include "busforge/sja_btr.h"

namespace {

// Bus traffic of random standard and extended frames, 10 idle bits before each.
std::vector<uint8_t> Traffic(size_t min_bits) {
  // Fixed seed, so every run and every benchmark that calls Traffic builds the same bus traffic.
  std::mt19937 rng(42);
  ScopedReleased<ICANEncoder> encoder(GetCANEncoder());
  std::vector<uint8_t> bits;
  // The loop stops only after a whole frame, so the result can run past min_bits by up to one
  // frame and its idle bits.
  while (bits.size() < min_bits) {
    CANFrameBody body{};
    body.extended = rng() & 1;
    // The modulus gives a DLC from 0 to 8.
    body.dlc = rng() % 9;
    // Masks the identifier to 29 bits for extended frames and 11 bits for standard ones.
    body.identifier = rng() & (body.extended ? 0x1FFFFFFF : 0x7FF);
    for (uint8_t& b : body.data) b = static_cast<uint8_t>(rng());
    encoder->Encode(&body);
    std::vector<uint8_t> packed((encoder->GetBitCount() + 7) / 8);
    const uint32_t count = encoder->GetBits(packed.data());
    // Ten recessive (1) bits go in before each frame, stored one bit per byte.
    bits.insert(bits.end(), 10, 1);
    // Unpacks the encoder's output least significant bit first: bit i sits at bit i % 8 of byte i
    // / 8.
    for (uint32_t i = 0; i < count; ++i) bits.push_back((packed[i / 8] >> (i % 8)) & 1);
  }
  return bits;
}

// One trace per bus line: recessive 2.5 V, dominant 3.5 V (CAN-H) or 1.5 V (CAN-L), a little
// noise.
std::vector<double> Trace(const std::vector<uint8_t>& bits, uint32_t spb, double dominant) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.02);
  std::vector<double> trace(bits.size() * spb);
  // Sample i belongs to bit i / spb, so each bit spans spb samples; the added noise has a standard
  // deviation of 0.02 V.
  for (size_t i = 0; i < trace.size(); ++i) trace[i] = (bits[i / spb] ? 2.5 : dominant) + noise(rng);
  return trace;
}

void BM_SjaSampler(benchmark::State& state) {
  const uint32_t spb = static_cast<uint32_t>(state.range(0));
  // Asks for enough bits to give about a million samples at any rate, e.g. spb 100 gives at least
  // 10,200 bits, so at least 1,020,000 samples.
  const std::vector<uint8_t> bits = Traffic(1000000 / spb + 200);
  std::vector<double> diff = Trace(bits, spb, 3.5);
  // Subtracting 2.5 turns the CAN-H trace into a differential one: recessive near 0.0 and dominant
  // near 1.0, with 0.5, the value passed to Sample, midway between them.
  for (double& v : diff) v -= 2.5;
  ScopedReleased<ICANSampler> sampler(GetCANSampler());
  const int btr = FindSjaBtr(1000000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sampler->Sample(diff.data(), static_cast<uint32_t>(diff.size()), 0.5, btr, spb));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(diff.size()));
  state.SetLabel("samples/s; " + std::to_string(diff.size()) + " samples, " + std::to_string(spb) + " per bit");
}
BENCHMARK(BM_SjaSampler)->Arg(10)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_RunSampler(benchmark::State& state) {
  const uint32_t spb = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bits = Traffic(1000000 / spb + 200);
  std::vector<double> diff = Trace(bits, spb, 3.5);
  for (double& v : diff) v -= 2.5;
  // Built directly rather than through GetCANSampler, and given 0 where the SJA benchmark passes a
  // BTR value.
  ScopedReleased<CCANSampler> sampler(new CCANSampler);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sampler->Sample(diff.data(), static_cast<uint32_t>(diff.size()), 0.5, 0, spb));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(diff.size()));
  state.SetLabel("samples/s; " + std::to_string(diff.size()) + " samples, " + std::to_string(spb) + " per bit");
}
BENCHMARK(BM_RunSampler)->Arg(10)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

// Samples per second counts each bus line's sample once (CAN-H and CAN-L together).
void BM_EyeAddWaveform(benchmark::State& state) {
  const uint32_t spb = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bits = Traffic(1000000 / spb + 200);
  std::vector<double> samples = Trace(bits, spb, 3.5);
  const std::vector<double> can_l = Trace(bits, spb, 1.5);
  // CAN-H samples come first, followed by the CAN-L samples of the same bits, in one buffer handed
  // over in a single call.
  samples.insert(samples.end(), can_l.begin(), can_l.end());
  ScopedReleased<ICANEye> eye(GetCANEye());
  EyeConfig config{};
  eye->GetConfig(&config);
  config.trace_mask = 0xF;
  for (int t = 0; t < kEyeTraceCount; ++t) {
    // The range -1 to 4 V covers both dominant levels (1.5 and 3.5 V), the recessive level and the
    // noise.
    config.min[t] = -1.0;
    config.max[t] = 4.0;
  }
  eye->Configure(&config);
  // The mask has width × height entries, all false, and its size is computed in size_t.
  eye->SetMask(std::vector<bool>(size_t{config.width} * config.height, false));
  // The argument falls as spb rises: spb 100 gives 1,000,000 and spb 2000 gives 50,000.
  const int btr = FindSjaBtr(100000000 / spb);
  for (auto _ : state) {
    eye->AddWaveform(samples.data(), static_cast<uint32_t>(samples.size()), spb, btr);
  }
  // Halved because the buffer holds each instant twice, once per bus line.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size() / 2));
  state.SetLabel("samples/s; 4 traces, 1024 x 256, " + std::to_string(spb) + " per bit");
}
BENCHMARK(BM_EyeAddWaveform)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

// One 10 MiB block of 8-bit samples as a complex FFT and its amplitude spectrum.
void BM_FftMagnitude10MiB(benchmark::State& state) {
  // 10 × 1024 × 1024 = 10,485,760 points.
  const int n = 10 * 1024 * 1024;
  std::mt19937 rng(3);
  std::vector<kiss_fft_cpx> in(n);
  // Real parts are random bytes from 0 to 255, and imaginary parts are zero.
  for (int i = 0; i < n; ++i) in[i] = {static_cast<float>(static_cast<uint8_t>(rng())), 0};
  std::vector<kiss_fft_cpx> out(n);
  std::vector<double> amplitude(n);
  // With a null memory argument, kiss_fft_alloc allocates the configuration itself, so it is freed
  // with std::free below.
  kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
  if (cfg == nullptr) {
    state.SkipWithError("no FFT configuration");
    return;
  }
  for (auto _ : state) {
    kiss_fft(cfg, in.data(), out.data());
    kiss_fft_amplitude(out.data(), n, amplitude.data());
    benchmark::DoNotOptimize(amplitude.data());
  }
  std::free(cfg);
  // One byte per 8-bit input sample, so bytes and items processed are equal.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.SetLabel("10 MiB block, " + std::to_string(n) + "-point complex FFT + amplitude");
}
// Fixed at three iterations, since each one transforms more than ten million points.
BENCHMARK(BM_FftMagnitude10MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
