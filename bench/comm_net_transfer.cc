// A 256 MiB file downloaded and uploaded through the remote store over TCP (CreateComm
// "net\127.0.0.1@port" against the network service on loopback, over a local store), beside a
// plain socket copy of the same bytes in the same run: for a download the file is read and
// sent down a plain TCP connection into memory, for an upload memory is sent and written to a
// file. Counters: store_MBps and plain_MBps (MB = 10^6 bytes) and their ratio (store over
// plain). Files go to a temporary folder under $TMPDIR (default /tmp).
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

// The file sent in kCallSize pieces; received into memory.
size_t PlainDownload(const fs::path& file, std::vector<char>& into) {
  size_t received = 0;
  bench::PlainSendFile(file, kCallSize, [&](int fd) {
    ssize_t n;
    while (received < into.size() && (n = recv(fd, into.data() + received, into.size() - received, 0)) > 0) {
      received += static_cast<size_t>(n);
    }
  });
  return received;
}

// Memory sent in kCallSize pieces; received and written to a file.
size_t PlainUpload(const std::vector<char>& from, const fs::path& file) {
  size_t written = 0;
  bench::PlainConnection([&](int fd) { bench::SendAll(fd, from.data(), from.size()); },
                         [&](int fd) {
                           int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                           std::vector<char> buffer(kCallSize);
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

void Report(benchmark::State& state, double store_seconds, double plain_seconds, const char* what) {
  double bytes = static_cast<double>(kFileSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["store_MBps"] = bytes / store_seconds / 1e6;
  state.counters["plain_MBps"] = bytes / plain_seconds / 1e6;
  state.counters["ratio"] = store_seconds > 0 ? plain_seconds / store_seconds : 0;
  state.SetLabel(std::string(what) + " 256 MiB, loopback, 16 MiB calls, 2 MiB requests");
}

void BM_Download(benchmark::State& state) {
  Setup& setup = GetSetup();
  if (setup.remote == nullptr) {
    state.SkipWithError("no remote store");
    return;
  }
  std::vector<char> into(kFileSize);
  double store_seconds = 0, plain_seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t got = bench::StoreDownload(setup.remote, into, kCallSize);
    auto t1 = std::chrono::steady_clock::now();
    if (got != kFileSize || std::memcmp(into.data(), setup.bytes.data(), kFileSize) != 0) {
      state.SkipWithError("download differs");
      return;
    }
    auto t2 = std::chrono::steady_clock::now();
    size_t plain = PlainDownload(setup.served.folder / "data.bin", into);
    auto t3 = std::chrono::steady_clock::now();
    if (plain != kFileSize) {
      state.SkipWithError("short plain copy");
      return;
    }
    store_seconds += std::chrono::duration<double>(t1 - t0).count();
    plain_seconds += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  Report(state, store_seconds, plain_seconds, "download");
}
BENCHMARK(BM_Download)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Upload(benchmark::State& state) {
  Setup& setup = GetSetup();
  if (setup.remote == nullptr) {
    state.SkipWithError("no remote store");
    return;
  }
  double store_seconds = 0, plain_seconds = 0;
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
    store_seconds += std::chrono::duration<double>(t1 - t0).count();
    plain_seconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  Report(state, store_seconds, plain_seconds, "upload");
}
BENCHMARK(BM_Upload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
