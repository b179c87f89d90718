// A 256 MiB file downloaded and uploaded through the remote store over TCP (CreateComm
// "net\127.0.0.1@port" against the network service on loopback, over a local store), beside a
// plain socket copy of the same bytes in the same run: for a download the file is read and
// sent down a plain TCP connection into memory, for an upload memory is sent and written to a
// file. Counters: store_MBps and plain_MBps (MB = 10^6 bytes) and their ratio (store over
// plain). Files go to a temporary folder under $TMPDIR (default /tmp).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "communication/comm.h"
#include "communication/net_service.h"
#include "platform/os/drives.h"
#include "platform/os/socket.h"
#include "platform/os/testing/temp_machine_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 256u << 20;
// What the caller hands the store per call; the store splits it into requests of its own.
constexpr uint32_t kCallSize = 16u << 20;

in_addr Loopback() {
  in_addr address{};
  address.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::vector<char> Pattern() {
  std::vector<char> bytes(kFileSize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&bytes[i], &x, 8);
  }
  return bytes;
}

// A local store on a temporary data disk holding B\data.bin, served on a loopback port, and
// the remote store connected to it.
struct Setup {
  Setup() : bytes(Pattern()) {
    if (!machine.ok() || machine.AddDrive('D', "d").empty()) return;
    folder = machine.path() / "d" / "pelmar" / "B";
    fs::create_directories(folder);
    std::ofstream(folder / "data.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(kFileSize));
    local = CreateComm("file\\D:\\pelmar\\", 0);
    service = comm::CreateLoopbackNetService();
    if (service == nullptr || local == nullptr || !service->Start(local, 0, 0, "")) return;
    remote = CreateComm("net\\127.0.0.1@" + std::to_string(comm::GetNetServicePort(service)), 0);
  }
  ~Setup() {
    if (remote) remote->Release();
    if (service) service->Release();
    if (local) local->Release();
  }

  std::vector<char> bytes;
  os::testing::TempMachineFolder machine{"bench_comm_net_transfer"};
  fs::path folder;
  IComm* local = nullptr;
  INetServcie* service = nullptr;
  IComm* remote = nullptr;
};

Setup& GetSetup() {
  static Setup setup;
  return setup;
}

// Runs `sender` on a new thread with the accepted end of a loopback connection and `receiver`
// here with the connecting end.
template <typename Send, typename Receive>
void PlainConnection(Send sender, Receive receiver) {
  int listener = os::ListenTcp(Loopback(), 0, 1);
  uint16_t port = os::LocalPort(listener);
  std::thread thread([&] {
    if (os::WaitForEvents(listener, POLLIN, 2000) <= 0) return;
    int fd = accept(listener, nullptr, nullptr);
    sender(fd);
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = Loopback();
  to.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) receiver(fd);
  close(fd);
  thread.join();
  close(listener);
}

bool SendAll(int fd, const char* p, size_t n) {
  for (size_t sent = 0; sent < n;) {
    ssize_t m = send(fd, p + sent, n - sent, MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += static_cast<size_t>(m);
  }
  return true;
}

// The file read in kCallSize pieces and sent; received into memory.
size_t PlainDownload(const fs::path& file, std::vector<char>& into) {
  size_t received = 0;
  PlainConnection(
      [&](int fd) {
        int in = open(file.c_str(), O_RDONLY);
        std::vector<char> buffer(kCallSize);
        ssize_t n;
        off_t at = 0;
        while ((n = pread(in, buffer.data(), buffer.size(), at)) > 0 && SendAll(fd, buffer.data(), n)) at += n;
        close(in);
      },
      [&](int fd) {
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
  PlainConnection([&](int fd) { SendAll(fd, from.data(), from.size()); },
                  [&](int fd) {
                    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    std::vector<char> buffer(kCallSize);
                    ssize_t n;
                    while ((n = recv(fd, buffer.data(), buffer.size(), MSG_WAITALL)) > 0) {
                      if (pwrite(out, buffer.data(), static_cast<size_t>(n), static_cast<off_t>(written)) != n) break;
                      written += static_cast<size_t>(n);
                    }
                    close(out);
                  });
  return written;
}

size_t StoreDownload(IComm* store, std::vector<char>& into) {
  IFile* file = store->OpenFile("B\\data.bin", os::OPEN_EXISTING);
  size_t received = 0;
  while (file != nullptr && received < kFileSize &&
         file->Read(static_cast<os::DWORD>(received), static_cast<os::DWORD>(uint64_t{received} >> 32), kCallSize,
                    into.data() + received, nullptr)) {
    received += kCallSize;
  }
  store->CloseFile(file);
  return received;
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
    size_t got = StoreDownload(setup.remote, into);
    auto t1 = std::chrono::steady_clock::now();
    if (got != kFileSize || std::memcmp(into.data(), setup.bytes.data(), kFileSize) != 0) {
      state.SkipWithError("download differs");
      return;
    }
    auto t2 = std::chrono::steady_clock::now();
    size_t plain = PlainDownload(setup.folder / "data.bin", into);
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
    size_t plain = PlainUpload(setup.bytes, setup.folder / "plain.bin");
    auto t2 = std::chrono::steady_clock::now();
    if (written != kFileSize || plain != kFileSize || fs::file_size(setup.folder / "up.bin") != kFileSize) {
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
