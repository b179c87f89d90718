// Project store reading: packed waveform payloads unpacked beside a plain copy of the same
// number of samples, and record page-cache lookups (hits and misses) beside direct reads of
// the same records from the file. Files are held in memory, so the figures are the store's own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "communication/channel_files.h"
#include "workfold/packed_payload.h"
#include "workfold/page_cache.h"

namespace {

// A packed payload of n samples with differences spread over -63..63.
std::vector<uint8_t> MakePayload(int n) {
  std::vector<uint8_t> bytes(8, 0);
  const uint32_t magic = kPackedMagic;
  std::memcpy(bytes.data(), &magic, 4);
  std::memcpy(bytes.data() + 4, &n, 4);
  size_t bit = 64;
  auto put = [&](int b) {
    if (bit % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= 1 << (bit % 8);
    ++bit;
  };
  std::mt19937 random(1);
  for (int i = 0; i < n; ++i) {
    const int d = static_cast<int>(random() % 127) - 63;
    const uint32_t f = (d >= 0 ? 2 * d : -2 * d - 1) + 1;
    int j = 0;
    while ((2u << j) <= f) ++j;
    for (int k = 0; k < j; ++k) put(1);
    put(0);
    for (int k = 0; k < j; ++k) put((f >> k) & 1);
  }
  return bytes;
}

void BM_Unpack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<uint8_t> payload = MakePayload(n);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        UnpackWaveSamples(payload.data(), static_cast<uint32_t>(payload.size()), out.data(), static_cast<uint32_t>(n)));
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("samples/s unpacked");
}
BENCHMARK(BM_Unpack)->Arg(32704);

void BM_PlainCopy(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<uint8_t> in(n, 1), out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel("samples/s copied");
}
BENCHMARK(BM_PlainCopy)->Arg(32704);

// A file of fixed-size records in memory.
class MemoryFile : public IFile {
 public:
  explicit MemoryFile(size_t bytes) : data_(bytes) {
    for (size_t i = 0; i < bytes; ++i) data_[i] = static_cast<uint8_t>(i);
  }
  os::BOOL GetSize(int64_t* size) override {
    *size = static_cast<int64_t>(data_.size());
    return 1;
  }
  os::BOOL SetSize(os::DWORD, os::DWORD) override { return 0; }
  os::BOOL Write(os::DWORD, os::DWORD, os::DWORD, const void*, os::OVERLAPPED*) override { return 0; }
  os::BOOL Read(os::DWORD low, os::DWORD high, os::DWORD length, void* buffer, os::OVERLAPPED*) override {
    const uint64_t offset = low | (uint64_t{high} << 32);
    if (offset + length > data_.size()) return 0;
    std::memcpy(buffer, data_.data() + offset, length);
    return 1;
  }
  os::HANDLE GetHandle() override { return os::INVALID_HANDLE_VALUE; }

 private:
  std::vector<uint8_t> data_;
};

constexpr uint64_t kRecords = 4'000'000;

// range(0): the span of positions looked up (512 x 64: every page cached; 4 M: mostly misses).
void BM_PageCacheLookup(benchmark::State& state) {
  MemoryFile file(kRecords * sizeof(_CAN_RECORD));
  my_file_read_buffer<_CAN_RECORD> cache;
  cache.Attach(&file);
  const uint64_t span = static_cast<uint64_t>(state.range(0));
  std::mt19937_64 random(2);
  for (auto _ : state) benchmark::DoNotOptimize(cache.Lookup(random() % span));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(span <= 512 * 64 ? "lookups/s, hits" : "lookups/s, mostly misses");
}
BENCHMARK(BM_PageCacheLookup)->Arg(512 * 64)->Arg(kRecords);

void BM_DirectRead(benchmark::State& state) {
  MemoryFile file(kRecords * sizeof(_CAN_RECORD));
  const uint64_t span = static_cast<uint64_t>(state.range(0));
  std::mt19937_64 random(2);
  _CAN_RECORD record;
  for (auto _ : state) {
    const uint64_t offset = (random() % span) * sizeof(record);
    file.Read(static_cast<os::DWORD>(offset), static_cast<os::DWORD>(offset >> 32), sizeof(record), &record, nullptr);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("IFile::Read of one record");
}
BENCHMARK(BM_DirectRead)->Arg(512 * 64)->Arg(kRecords);

}  // namespace

BENCHMARK_MAIN();
