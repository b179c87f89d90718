// DMA reads from the simulated acquisition board through DeviceIoControl into page-aligned and
// unaligned buffers, against memcpy of the same bytes in the same run (bytes_per_second, wall
// time: the transfer runs on the machine's interrupt and DPC threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/common/device_testing.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/machine.h"
#include "platform/os/device_io.h"
#include "platform/os/file.h"
#include "torvane/device/driver_tables.h"

// The tvdaq driver's entry point, declared here so Rig can hand it to the bus's LoadDriver for the
// plugged board's node.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING);

namespace {

// The device interface OpenDeviceInterface opens in Rig; if that fails, file holds no device and
// each DmaRead run stops with "DMA read refused".
constexpr os::GUID kTvDaqGuid = {0xF0C22110, 0x3101, 0x4E10, {0xA7, 0x52, 0x37, 0x42, 0xDE, 0x7A, 0xF5, 0xCB}};
constexpr uint32_t kIoctlDmaRead = 0x222012;

// One machine with the board started, shared by every run.
struct Rig {
  Rig() {
    // Set first, ahead of Plug, LoadDriver and Start.
    machine.set_map_registers(1024);
    board = std::make_shared<boards::AcquisitionBoardModel>();
    node = machine.bus().Plug(board, "PCI\\VEN_1172&DEV_E001\\1");
    machine.bus().LoadDriver(node, "tvdaq", &DriverEntry);
    machine.bus().Start(node);
    file.Reset(driver::device_testing::OpenDeviceInterface(kTvDaqGuid));
    // 1 MiB of pattern, as large as the biggest Range argument; byte i is i*7 modulo 256, so byte
    // 40 holds 280 - 256 = 24.
    std::vector<uint8_t> pattern(1 << 20);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7);
    board->WriteMemory(0, pattern.data(), pattern.size());
  }

  kernel::Machine machine{kernel::Machine::Options{}};
  std::shared_ptr<boards::AcquisitionBoardModel> board;
  kernel::DeviceNode* node = nullptr;
  os::ScopedHandle file;
};

Rig& TheRig() {
  // Built on the first call, before any timed loop, so the setup is never part of a measurement.
  static Rig* rig = new Rig;  // lives to the end of the process
  return *rig;
}

struct AlignedBuffer {
  // Page-aligned (4096), so offset 0 gives a destination on a page boundary and 0x100 one 256
  // bytes into a page; every size used here is a multiple of 4096.
  explicit AlignedBuffer(size_t bytes) : memory(static_cast<uint8_t*>(std::aligned_alloc(4096, bytes))) {}
  ~AlignedBuffer() { std::free(memory); }
  uint8_t* memory;
};

void DmaRead(benchmark::State& state, size_t offset) {
  Rig& rig = TheRig();
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  // The extra 8192 bytes keep an offset destination inside the buffer: size 4096 at offset 0x100
  // ends at byte 4352 of 12288.
  AlignedBuffer buffer(size + 8192);
  for (auto _ : state) {
    // A fresh OVERLAPPED for each request, so nothing left over from the previous request carries
    // into this one.
    os::OVERLAPPED ov{};
    DmaRequest request{5000, 0};
    os::DWORD bytes = 0;
    // A false return with ERROR_IO_PENDING means the request is queued and completes on the
    // machine's threads; any other failure ends the run.
    if (!os::DeviceIoControl(rig.file.get(), kIoctlDmaRead, &request, sizeof(request), buffer.memory + offset, size,
                             nullptr, &ov) &&
        os::GetLastError() != os::ERROR_IO_PENDING) {
      state.SkipWithError("DMA read refused");
      break;
    }
    // Waits for completion; a transfer shorter than size counts as a failure, so the byte rate
    // covers only full reads.
    if (!os::GetOverlappedResult(rig.file.get(), &ov, &bytes, 1) || bytes != size) {
      state.SkipWithError("DMA read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.memory[offset]);
  }
  // For example, 200 iterations at 1 MiB report 200 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void BM_DmaReadAligned(benchmark::State& state) { DmaRead(state, 0); }
void BM_DmaReadUnaligned(benchmark::State& state) { DmaRead(state, 0x100); }

void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  AlignedBuffer from(size), to(size);
  memset(from.memory, 0x5A, size);
  for (auto _ : state) {
    memcpy(to.memory, from.memory, size);
    // Without this the compiler could drop the copy, since the destination is never read.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Multiplier 4 gives sizes of 4, 16, 64 and 256 KiB and 1 MiB; real time is used because the
// transfer runs on other threads, not the caller's.
BENCHMARK(BM_DmaReadAligned)->RangeMultiplier(4)->Range(4 << 10, 1 << 20)->UseRealTime();
BENCHMARK(BM_DmaReadUnaligned)->RangeMultiplier(4)->Range(4 << 10, 1 << 20)->UseRealTime();
BENCHMARK(BM_Memcpy)->RangeMultiplier(4)->Range(4 << 10, 1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
