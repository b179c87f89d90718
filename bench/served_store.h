// What the store transfer benchmarks share: a file of bytes no link can compress, a local store
// holding it served on a loopback port, whole-file transfers through a store, and a plain socket
// copy to set beside them.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

namespace bench {

inline std::vector<char> PatternBytes(size_t size) {
  std::vector<char> bytes(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&bytes[i], &x, 8);
  }
  return bytes;
}

// A local store on a temporary data disk holding B\data.bin, served by the network service on
// a loopback port; `service` is null when it could not be started.
struct ServedStore {
  ServedStore(const std::string& name, const std::vector<char>& bytes) : machine(name) {
    if (!machine.ok() || machine.AddDrive('D', "d").empty()) return;
    folder = machine.path() / "d" / "pelmar" / "B";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "data.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    local = CreateComm("file\\D:\\pelmar\\", 0);
    service = comm::CreateLoopbackNetService();
    if (service != nullptr && (local == nullptr || !service->Start(local, 0, 0, ""))) {
      service->Release();
      service = nullptr;
    }
  }
  ~ServedStore() {
    if (service) service->Release();
    if (local) local->Release();
  }
  ServedStore(const ServedStore&) = delete;
  ServedStore& operator=(const ServedStore&) = delete;

  // A remote store over TCP connected to the service; null when there is none.
  IComm* ConnectRemote() const {
    return service != nullptr ? CreateComm("net\\127.0.0.1@" + std::to_string(comm::GetNetServicePort(service)), 0)
                              : nullptr;
  }

  os::testing::TempMachineFolder machine;
  std::filesystem::path folder;  // B on the data disk
  IComm* local = nullptr;
  INetServcie* service = nullptr;
};

// B\data.bin read through `store` into all of `into`, `call_size` bytes a call; the bytes read.
inline size_t StoreDownload(IComm* store, std::vector<char>& into, uint32_t call_size) {
  IFile* file = store->OpenFile("B\\data.bin", os::OPEN_EXISTING);
  size_t received = 0;
  while (file != nullptr && received < into.size() &&
         file->Read(static_cast<os::DWORD>(received), static_cast<os::DWORD>(uint64_t{received} >> 32), call_size,
                    into.data() + received, nullptr)) {
    received += call_size;
  }
  store->CloseFile(file);
  return received;
}

inline in_addr Loopback() {
  in_addr address{};
  address.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline bool SendAll(int fd, const char* p, size_t n) {
  for (size_t sent = 0; sent < n;) {
    ssize_t m = send(fd, p + sent, n - sent, MSG_NOSIGNAL);
    if (m <= 0) return false;
    sent += static_cast<size_t>(m);
  }
  return true;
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

// The median of `values` (not empty).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reports alternated runs of a transfer and its plain baseline, `bytes` each: the medians as
// <what>_MBps and plain_MBps (MB = 10^6 bytes) and their ratio (plain time over transfer time).
inline void ReportMedians(benchmark::State& state, const char* what, double bytes, const std::vector<double>& seconds,
                          const std::vector<double>& plain_seconds) {
  if (seconds.empty() || plain_seconds.empty()) return;
  const double median = Median(seconds);
  const double plain = Median(plain_seconds);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * static_cast<double>(seconds.size())));
  state.counters[std::string(what) + "_MBps"] = bytes / median / 1e6;
  state.counters["plain_MBps"] = bytes / plain / 1e6;
  state.counters["ratio"] = plain / median;
}

// `file` read in `chunk` pieces and sent down a plain loopback connection, whose other end goes
// to `receiver`.
template <typename Receive>
void PlainSendFile(const std::filesystem::path& file, size_t chunk, Receive receiver) {
  PlainConnection(
      [&](int fd) {
        int in = open(file.c_str(), O_RDONLY);
        std::vector<char> buffer(chunk);
        ssize_t n;
        off_t at = 0;
        while ((n = pread(in, buffer.data(), buffer.size(), at)) > 0 && SendAll(fd, buffer.data(), n)) at += n;
        close(in);
      },
      receiver);
}

// The baseline of every transfer benchmark: the same file bytes through a plain loopback
// connection that, like the store's, stays open from one transfer to the next (a new one each
// time would measure the socket buffers' growth, not the copy). Each Download asks for the
// file, which the other end reads in `chunk` pieces and sends; it is received into `into` (from
// its start again whenever it is full: a buffer of the file's size keeps every byte, a smaller
// one only the last).
class PlainFileLink {
 public:
  PlainFileLink(std::filesystem::path file, size_t chunk) : file_(std::move(file)), chunk_(chunk) {
    const int listener = os::ListenTcp(Loopback(), 0, 1);
    const uint16_t port = os::LocalPort(listener);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Loopback();
    to.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      close(fd_);
      fd_ = -1;
    }
    const int served =
        fd_ >= 0 && os::WaitForEvents(listener, POLLIN, 2000) > 0 ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    if (served < 0) return;
    thread_ = std::thread([this, served] { Serve(served); });
  }
  ~PlainFileLink() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  PlainFileLink(const PlainFileLink&) = delete;
  PlainFileLink& operator=(const PlainFileLink&) = delete;

  // The whole file once; the bytes received.
  size_t Download(std::vector<char>& into, size_t size) {
    const char ask = 1;
    if (fd_ < 0 || send(fd_, &ask, 1, MSG_NOSIGNAL) != 1) return 0;
    size_t received = 0;
    size_t at = 0;
    while (received < size) {
      const ssize_t n = recv(fd_, into.data() + at, std::min(into.size() - at, size - received), 0);
      if (n <= 0) break;
      received += static_cast<size_t>(n);
      at += static_cast<size_t>(n);
      if (at == into.size()) at = 0;
    }
    return received;
  }

 private:
  void Serve(int fd) {
    std::vector<char> buffer(chunk_);
    char ask;
    while (recv(fd, &ask, 1, 0) == 1) {
      const int in = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      off_t at = 0;
      while ((n = pread(in, buffer.data(), buffer.size(), at)) > 0 &&
             SendAll(fd, buffer.data(), static_cast<size_t>(n)))
        at += n;
      close(in);
    }
    close(fd);
  }

  std::filesystem::path file_;
  size_t chunk_;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace bench
