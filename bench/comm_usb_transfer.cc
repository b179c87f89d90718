// A 256 MiB file downloaded through the remote store over USB (CCommUSB against the USB service
// across the in-process link model, the service reaching the link through the board's USB
// adapter over a fake acquisition board) beside the same download through the remote store
// over TCP (CCommNet against the network service on loopback), in the same run and from the
// same local store. Counters: usb_MBps and net_MBps (MB = 10^6 bytes). Files go to a temporary
// folder under $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "communication/comm.h"
#include "communication/net/usb_service_impl.h"
#include "communication/store/comm_usb.h"
#include "pelmar/usb_adapter.h"
#include "platform/usb/link_model.h"
#include "served_store.h"
#include "torvane/device/testing/fake_boards.h"

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr uint32_t kCallSize = 16u << 20;

// The remote store over USB and over TCP, both on one served local store.
struct Setup {
  Setup() : bytes(bench::PatternBytes(kFileSize)), served("bench_comm_usb_transfer", bytes) {
    if (served.service == nullptr) return;
    net = served.ConnectRemote();

    daq.usb_link = &link;
    link.Plug();
    usb_service =
        std::make_unique<comm::CUSBService>([] { return pelmar::CreateUSBAdapterForTesting(&fake::DaqBoard::Query); });
    if (!usb_service->Start(served.local)) return;
    for (int i = 0; i < 500 && link.ReadRegister(usb::kLinkStateRegister) != usb::kLinkStateConnected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    comm::CCommUSB::Options options;
    options.host = link.host();
    auto* store = new comm::CCommUSB(0, options);
    if (store->Connect()) {
      usb = store;
    } else {
      store->Release();
    }
  }
  ~Setup() {
    if (usb) usb->Release();
    if (usb_service) usb_service->Release();
    daq.usb_link = nullptr;
    if (net) net->Release();
  }

  std::vector<char> bytes;
  bench::ServedStore served;
  IComm* net = nullptr;
  fake::DaqBoard daq;
  usb::LinkModel link;
  std::unique_ptr<comm::CUSBService> usb_service;
  IComm* usb = nullptr;
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

void BM_Download(benchmark::State& state) {
  Setup& setup = GetSetup();
  if (setup.usb == nullptr || setup.net == nullptr) {
    state.SkipWithError("no remote store");
    return;
  }
  std::vector<char> into(kFileSize);
  double usb_seconds = 0, net_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t over_usb = bench::StoreDownload(setup.usb, into, kCallSize);
    auto t1 = std::chrono::steady_clock::now();
    bool same = over_usb == kFileSize && std::memcmp(into.data(), setup.bytes.data(), kFileSize) == 0;
    auto t2 = std::chrono::steady_clock::now();
    size_t over_net = bench::StoreDownload(setup.net, into, kCallSize);
    auto t3 = std::chrono::steady_clock::now();
    if (!same || over_net != kFileSize) {
      state.SkipWithError("download differs");
      return;
    }
    usb_seconds += std::chrono::duration<double>(t1 - t0).count();
    net_seconds += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  double bytes = static_cast<double>(kFileSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["usb_MBps"] = bytes / usb_seconds / 1e6;
  state.counters["net_MBps"] = bytes / net_seconds / 1e6;
  state.SetLabel("256 MiB, USB link model against TCP loopback, 16 MiB calls");
}
BENCHMARK(BM_Download)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
