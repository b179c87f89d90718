// A 256 MiB file downloaded and uploaded through the remote store over TCP (CreateComm
// "net\127.0.0.1@port" against the network service on loopback, over a local store), beside a
// plain socket copy of the same bytes in the same run, the two alternated: for a download the
// file is read in pieces of the store's requests and sent down a plain TCP connection into
// memory, for an upload memory is sent and written to a file in such pieces. Counters: the
// medians store_MBps and plain_MBps (MB = 10^6 bytes) and their ratio (plain time over store
// time). Files go to a temporary folder under $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "communication/comm.h"
#include "communication/store/comm_remote.h"
#include "served_store.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 256u << 20;
// What the caller hands the store per call; the store splits it into requests of its own.
constexpr uint32_t kCallSize = 16u << 20;

// The remote store connected to a served local store.
struct Setup {
  Setup() : bytes(bench::PatternBytes(kFileSize)), served("bench_comm_net_transfer", bytes) {
    remote = served.ConnectRemote();
  }
  ~Setup() {
    if (remote) remote->Release();
  }

  std::vector<char> bytes;
  bench::ServedStore served;
  IComm* remote = nullptr;
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// Memory sent down a plain connection; received in request-sized pieces and written to a file.
size_t PlainUpload(const std::vector<char>& from, const fs::path& file) {
  size_t written = 0;
  bench::PlainConnection([&](int fd) { bench::SendAll(fd, from.data(), from.size()); },
                         [&](int fd) {
                           int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                           std::vector<char> buffer(comm::kRemoteTransferChunk);
                           ssize_t n;
                           while ((n = recv(fd, buffer.data(), buffer.size(), MSG_WAITALL)) > 0) {
                             if (pwrite(out, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(written)) != n)
                               break;
                             written += static_cast<size_t>(n);
                           }
                           close(out);
                         });
  return written;
}

size_t StoreUpload(IComm* store, const std::vector<char>& from) {
  IFile* file = store->OpenFile("B\\up.bin", os::CREATE_ALWAYS);
  size_t written = 0;
  while (file != nullptr && written < kFileSize &&
         file->Write(static_cast<os::DWORD>(written), static_cast<os::DWORD>(uint64_t{written} >> 32), kCallSize,
                     from.data() + written, nullptr)) {
    written += kCallSize;
  }
  store->CloseFile(file);
  return written;
}

void BM_Download(benchmark::State& state) {
  Setup& setup = GetSetup();
  if (setup.remote == nullptr) {
    state.SkipWithError("no remote store");
    return;
  }
  std::vector<char> into(kFileSize);
  bench::PlainFileLink plain_link(setup.served.folder / "data.bin", comm::kRemoteTransferChunk);
  std::vector<double> store_seconds, plain_seconds;
  for (auto _ : state) {
    // Alternated, so that both see the same load; the plain copy reads the file in pieces of
    // the store's requests.
    auto t0 = std::chrono::steady_clock::now();
    size_t got = bench::StoreDownload(setup.remote, into, kCallSize);
    auto t1 = std::chrono::steady_clock::now();
    if (got != kFileSize || std::memcmp(into.data(), setup.bytes.data(), kFileSize) != 0) {
      state.SkipWithError("download differs");
      return;
    }
    auto t2 = std::chrono::steady_clock::now();
    size_t plain = plain_link.Download(into, kFileSize);
    auto t3 = std::chrono::steady_clock::now();
    if (plain != kFileSize) {
      state.SkipWithError("short plain copy");
      return;
    }
    store_seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    plain_seconds.push_back(std::chrono::duration<double>(t3 - t2).count());
    state.SetIterationTime(store_seconds.back());
  }
  bench::ReportMedians(state, "store", static_cast<double>(kFileSize), store_seconds, plain_seconds);
  state.SetLabel("download 256 MiB, loopback, 16 MiB calls, 2 MiB requests, medians");
}
BENCHMARK(BM_Download)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Upload(benchmark::State& state) {
  Setup& setup = GetSetup();
  if (setup.remote == nullptr) {
    state.SkipWithError("no remote store");
    return;
  }
  std::vector<double> store_seconds, plain_seconds;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t written = StoreUpload(setup.remote, setup.bytes);
    auto t1 = std::chrono::steady_clock::now();
    size_t plain = PlainUpload(setup.bytes, setup.served.folder / "plain.bin");
    auto t2 = std::chrono::steady_clock::now();
    if (written != kFileSize || plain != kFileSize || fs::file_size(setup.served.folder / "up.bin") != kFileSize) {
      state.SkipWithError("short upload");
      return;
    }
    store_seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    plain_seconds.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(store_seconds.back());
  }
  bench::ReportMedians(state, "store", static_cast<double>(kFileSize), store_seconds, plain_seconds);
  state.SetLabel("upload 256 MiB, loopback, 16 MiB calls, 2 MiB requests, medians");
}
BENCHMARK(BM_Upload)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
