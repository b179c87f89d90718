// File download over loopback through the network service (read requests of one chunk each,
// as a remote store makes them) against a plain socket copy of the same file bytes in the same
// run, the two alternated. Counters: the medians service_MBps and plain_MBps (MB = 10^6 bytes)
// and their ratio. Files go to a temporary folder under $TMPDIR (default /tmp); the label shows
// the setup.
//
// BM_IdleMemory: resident memory of the process with eight connections before and after each
// has downloaded 256 MiB in the largest chunks the service serves (rss_before_MiB,
// rss_after_MiB, held_MiB_per_connection): the service gives its buffers back between
// transfers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "communication/comm.h"
#include "communication/commands.h"
#include "communication/message.h"
#include "communication/net_service.h"
#include "served_store.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = comm::protocol;
using comm::CheckHeader;
using comm::HeaderStatus;
using comm::Message;
using comm::MessageBuffer;
using comm::ParseMessage;
using comm::ReadResult;
using comm::ReadStatus;

constexpr size_t kFileSize = 64u << 20;

// The served store; the file's bytes are not kept, so that they do not count in the resident
// memory measured.
bench::ServedStore& GetSetup() {
  static bench::ServedStore setup("bench_net_download", bench::PatternBytes(kFileSize));
  return setup;
}

// A plain client connection: whole requests out, one whole reply in.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = bench::Loopback();
    to.sin_port = htons(port);
    timeval wait{5, 0};  // a service that stops answering ends the run instead of hanging it
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  bool Send(std::span<const uint8_t> bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next message; the payload stays valid until the next call.
  std::optional<Message> Receive() {
    bytes_.resize(kMessageHeaderSize);
    if (!ReceiveExactly(bytes_.data(), kMessageHeaderSize)) return std::nullopt;
    MessageHeader header;
    if (CheckHeader(bytes_.data(), bytes_.size(), kDefaultMaxPayloadLength, &header) != HeaderStatus::kOk) {
      return std::nullopt;
    }
    bytes_.resize(kMessageHeaderSize + header.length);
    if (!ReceiveExactly(bytes_.data() + kMessageHeaderSize, header.length)) return std::nullopt;
    ReadResult read = ParseMessage(bytes_.data(), bytes_.size(), kDefaultMaxPayloadLength);
    if (read.status != ReadStatus::kMessage) return std::nullopt;
    return read.message;
  }

 private:
  bool ReceiveExactly(uint8_t* to, size_t n) {
    for (size_t got = 0; got < n;) {
      ssize_t m = recv(fd_, to + got, n - got, 0);
      if (m <= 0) return false;
      got += static_cast<size_t>(m);
    }
    return true;
  }

  int fd_ = -1;
  std::vector<uint8_t> bytes_;

 public:
  // Gives back the buffer of the last reply to the system, so that what stays resident is the
  // service's.
  void Trim() {
    std::vector<uint8_t>().swap(bytes_);
    malloc_trim(0);
  }
};

// Reads the whole file through the service; the bytes received.
size_t ServiceDownload(Client& client, MessageBuffer& buffer, uint32_t chunk) {
  size_t received = 0;
  for (int64_t offset = 0; offset < static_cast<int64_t>(kFileSize); offset += chunk) {
    uint32_t sequence = 0;
    auto request =
        protocol::BuildRequest(buffer, kReadFile, protocol::ReadFileRequest{"B\\data.bin", offset, chunk}, &sequence);
    if (!client.Send(request)) return received;
    std::optional<Message> reply = client.Receive();
    protocol::ReadFileReply data;
    if (!reply || reply->sequence != sequence || protocol::ReadReply(*reply, kReadFile, &data) == 0) return received;
    benchmark::DoNotOptimize(data.data.data());
    received += data.data.size();
  }
  return received;
}

void BM_Download(benchmark::State& state) {
  bench::ServedStore& setup = GetSetup();
  if (setup.service == nullptr) {
    state.SkipWithError("no service");
    return;
  }
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  Client client(comm::GetNetServicePort(setup.service));
  MessageBuffer buffer(4096);
  if (!client.connected()) {
    state.SkipWithError("no connection");
    return;
  }
  // The client keeps one reply at a time: the plain copy receives into a buffer of one chunk.
  std::vector<char> into(chunk);
  bench::PlainFileLink plain_link(setup.folder / "data.bin", chunk);
  std::vector<double> service_seconds, plain_seconds;
  for (auto _ : state) {
    // Alternated, so that both see the same load.
    auto t0 = std::chrono::steady_clock::now();
    size_t got = ServiceDownload(client, buffer, chunk);
    auto t1 = std::chrono::steady_clock::now();
    size_t plain = plain_link.Download(into, kFileSize);
    auto t2 = std::chrono::steady_clock::now();
    if (got != kFileSize || plain != kFileSize) {
      state.SkipWithError("short transfer");
      return;
    }
    service_seconds.push_back(std::chrono::duration<double>(t1 - t0).count());
    plain_seconds.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(service_seconds.back());
  }
  bench::ReportMedians(state, "service", static_cast<double>(kFileSize), service_seconds, plain_seconds);
  state.SetLabel("64 MiB file, loopback, chunk " + std::to_string(chunk >> 10) + " KiB, medians");
}
BENCHMARK(BM_Download)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_IdleMemory(benchmark::State& state) {
  constexpr int kConnections = 8;
  constexpr size_t kPerConnection = 256u << 20;
  constexpr uint32_t kChunk = 16u << 20;
  bench::ServedStore& setup = GetSetup();
  if (setup.service == nullptr) {
    state.SkipWithError("no service");
    return;
  }
  double before = 0, after = 0, seconds = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kConnections; ++i) {
      clients.push_back(std::make_unique<Client>(comm::GetNetServicePort(setup.service)));
      if (!clients.back()->connected()) {
        state.SkipWithError("no connection");
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before = static_cast<double>(ResidentBytes());
    std::vector<size_t> received(kConnections);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
      threads.emplace_back([&, i] {
        MessageBuffer buffer(4096);
        while (received[i] < kPerConnection) {
          size_t got = ServiceDownload(*clients[i], buffer, kChunk);
          if (got != kFileSize) return;
          received[i] += got;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < kConnections; ++i) {
      if (received[i] != kPerConnection) {
        state.SkipWithError("short transfer");
        return;
      }
      clients[i]->Trim();
    }
    // The connections stay open and quiet: the service notices within one header wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    after = static_cast<double>(ResidentBytes());
  }
  constexpr double kMiB = 1 << 20;
  double bytes = static_cast<double>(kPerConnection) * kConnections * static_cast<double>(state.iterations());
  state.counters["download_MBps"] = bytes / seconds / 1e6;
  state.counters["rss_before_MiB"] = before / kMiB;
  state.counters["rss_after_MiB"] = after / kMiB;
  state.counters["held_MiB_per_connection"] = (after - before) / kMiB / kConnections;
  state.SetLabel("8 connections, 256 MiB each in 16 MiB reads, loopback");
}
BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
