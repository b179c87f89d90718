// DSP block reads from the simulated DSP board: 0xA00000-byte blocks on one channel and on both
// at once (bytes_per_second, wall time), through DeviceIoControl and through the DSP access
// library's table as the programs read them, against memcpy of a block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/common/device_testing.h"
#include "platform/boards/dsp_board.h"
#include "platform/kernel/machine.h"
#include "platform/os/device_io.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/file.h"
#include "platform/os/handle.h"
#include "torvane/device/driver_tables.h"

// The tvdsp driver's entry point, declared so Rig can hand it to LoadDriver for the DSP board's
// node.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING);

namespace {

// The device interface OpenDeviceInterface opens in Rig.
constexpr os::GUID kTvDspGuid = {0xE88DA344, 0x9E6B, 0x49F4, {0x8D, 0x6B, 0x22, 0x2A, 0xA6, 0xD2, 0x79, 0x73}};
constexpr uint32_t kIoctlDmaRead = 0x22200E;
// 0xA00000 is 10,485,760 bytes (10 MiB); Rig also writes it as DmaCacheSize, so one request moves
// exactly one cache-sized block.
constexpr uint32_t kBlock = 0xA00000;

struct Rig {
  Rig() {
    board = std::make_shared<boards::DspBoard>();
    const char* instance = "PCI\\VEN_1172&DEV_E002\\1";
    // These keys are written under the instance path before Plug and Start, so they already exist
    // when the device starts.
    machine.device_keys().SetDword(instance, "DmaCacheAlign", 0x1000);
    machine.device_keys().SetDword(instance, "DmaCacheSize", kBlock);
    machine.device_keys().SetDword(instance, "DmaMaxTimeout", 5000);
    node = machine.bus().Plug(board, instance);
    machine.bus().LoadDriver(node, "tvdsp", &DriverEntry);
    machine.bus().Start(node);
    file.Reset(driver::device_testing::OpenDeviceInterface(kTvDspGuid));
  }

  kernel::Machine machine{kernel::Machine::Options{}};
  std::shared_ptr<boards::DspBoard> board;
  kernel::DeviceNode* node = nullptr;
  os::ScopedHandle file;
};

Rig& TheRig() {
  static Rig* rig = new Rig;  // lives to the end of the process
  return *rig;
}

void BM_DspBlockRead(benchmark::State& state) {
  Rig& rig = TheRig();
  const int channels = static_cast<int>(state.range(0));
  std::vector<uint8_t> block(kBlock, 0x3C);
  // One 10 MiB destination per channel; only 1 or 2 channels are run, matching the two-entry
  // OVERLAPPED arrays.
  std::vector<std::vector<uint8_t>> buffers(channels, std::vector<uint8_t>(kBlock));
  for (auto _ : state) {
    // Feeding the board is left out of the timing, so only the transfer is measured.
    state.PauseTiming();
    for (int c = 0; c < channels; ++c) rig.board->Feed(c, block);
    state.ResumeTiming();
    // All requests are issued before any is waited on, so with two channels both transfers are in
    // flight at once.
    os::OVERLAPPED ov[2] = {};
    for (int c = 0; c < channels; ++c) {
      DmaRequest request{5000, static_cast<uint32_t>(c)};
      if (!os::DeviceIoControl(rig.file.get(), kIoctlDmaRead, &request, sizeof(request), buffers[c].data(), kBlock,
                               nullptr, &ov[c]) &&
          os::GetLastError() != os::ERROR_IO_PENDING) {
        state.SkipWithError("DMA read refused");
        return;
      }
    }
    // Completions are collected in channel order; a failed or short read ends the benchmark at
    // once.
    for (int c = 0; c < channels; ++c) {
      os::DWORD bytes = 0;
      if (!os::GetOverlappedResult(rig.file.get(), &ov[c], &bytes, 1) || bytes != kBlock) {
        state.SkipWithError("DMA read failed");
        return;
      }
    }
  }
  // For example, two channels report 20 MiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * channels * kBlock);
}

// The DSP access library loaded by name, its board opened on the rig's machine.
struct Library {
  // The rig comes first, so the machine and driver exist before the library opens its board.
  Library() {
    TheRig();
    os::HMODULE module = os::LoadLibrary("tvdsplib.dll");
    auto query = reinterpret_cast<TvQueryInterfaceFn>(os::GetProcAddress(module, kTvQueryInterfaceName));
    // The table is filled and the board opened only when the query accepts the interface version;
    // otherwise handle stays kNoBoardHandle.
    if (query != nullptr && query(kTvDspInterfaceVersion, &table) == 1) handle = table.TvOpen();
  }

  TvDspInterface table{};
  TvHandle handle = kNoBoardHandle;
};

Library& TheLibrary() {
  static Library* library = new Library;  // lives to the end of the process
  return *library;
}

// One channel: TvDmaRead, which waits (the device layer's reads). Two: TvDmaReadAsync on both,
// then each event and TvGetAsyncResult (the board access library's reader).
void BM_DspBlockReadLibrary(benchmark::State& state) {
  Rig& rig = TheRig();
  Library& library = TheLibrary();
  // An invalid handle means the library could not be loaded or its board opened.
  if (!TvHandleValid(library.handle)) {
    state.SkipWithError("no DSP board through the access library");
    return;
  }
  const int channels = static_cast<int>(state.range(0));
  std::vector<uint8_t> block(kBlock, 0x5A);
  std::vector<std::vector<uint8_t>> buffers(channels, std::vector<uint8_t>(kBlock));
  os::OVERLAPPED ov[2] = {};
  // One event per channel, made once outside the loop, reused in every iteration and closed after
  // it.
  for (auto& o : ov) o.hEvent = os::CreateEvent(1, 0);
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < channels; ++c) rig.board->Feed(c, block);
    state.ResumeTiming();
    if (channels == 1) {
      DmaRequest request{5000, 0};
      uint32_t size = kBlock;
      // size goes in as the buffer's capacity and comes back as the bytes read, which must be a
      // whole block.
      if (library.table.TvDmaRead(library.handle, &request, &size, buffers[0].data()) != kTvSuccess || size != kBlock) {
        state.SkipWithError("DMA read failed");
        break;
      }
      // Skips the two-channel asynchronous path below.
      continue;
    }
    bool failed = false;
    // Stops issuing at the first refused request.
    for (int c = 0; c < channels && !failed; ++c) {
      DmaRequest request{5000, static_cast<uint32_t>(c)};
      failed = library.table.TvDmaReadAsync(library.handle, &request, kBlock, buffers[c].data(), &ov[c]) != kTvSuccess;
    }
    for (int c = 0; c < channels && !failed; ++c) {
      uint32_t bytes = 0;
      // Waits up to 10 s for the channel's event, then TvGetAsyncResult supplies the byte count,
      // which must equal kBlock.
      failed = os::WaitForSingleObject(ov[c].hEvent, 10000) != os::WAIT_OBJECT_0 ||
               library.table.TvGetAsyncResult(library.handle, &bytes, &ov[c]) != kTvSuccess || bytes != kBlock;
    }
    if (failed) {
      state.SkipWithError("DMA read failed");
      break;
    }
  }
  // Reached after a failed iteration too, since failures leave the loop with break rather than
  // return.
  for (auto& o : ov) os::CloseHandle(o.hEvent);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * channels * kBlock);
}

void BM_MemcpyBlock(benchmark::State& state) {
  std::vector<uint8_t> from(kBlock, 0x3C), to(kBlock);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), kBlock);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

// Arguments 1 and 2 are the channel counts; real time is used because the transfers run on the
// machine's threads.
BENCHMARK(BM_DspBlockRead)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_DspBlockReadLibrary)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_MemcpyBlock)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
