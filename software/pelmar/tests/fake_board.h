// Fake access-library tables for the board ports: an acquisition board with a register file,
// a write log and hooks, and a DSP board whose overlapped reads the test completes.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"
#include "platform/os/program_folder.h"
#include "torvane/device/driver_tables.h"

namespace fake {

struct Access {
  uint32_t mode;
  uint32_t bar;
  uint32_t addr;
  std::vector<uint8_t> bytes;
  uint32_t Word(size_t i = 0) const {
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + 4 * i, std::min<size_t>(4, bytes.size() - 4 * i));
    return w;
  }
};

struct Dma {
  uint32_t timeout;
  uint32_t addr;
  uint32_t size;
};

// The acquisition board. Registers are 32 bits wide; an 8-bit access touches the low byte.
// Reads go through `on_read` first (return true when it answered), writes through `on_write`
// after they are stored. Thread-safe.
class DaqBoard {
 public:
  DaqBoard() { current_ = this; }
  ~DaqBoard() { current_ = nullptr; }

  static uint32_t Query(uint32_t version, void* table) {
    if (version != kTvDaqInterfaceVersion) return 0;
    auto* t = static_cast<TvDaqInterface*>(table);
    t->TvOpen = [] { return current_->open_fails ? reinterpret_cast<TvHandle>(~uintptr_t{0}) : current_->handle(); };
    t->TvClose = [](TvHandle) { current_->closes++; };
    t->TvFpgaUpdate = [](TvHandle, uint32_t, const void*, TvProgressCallback) { return 0u; };
    t->TvRead = [](TvHandle h, const RegisterAccess* a, uint32_t size, void* data) {
      return current_->Read(h, *a, size, data);
    };
    t->TvWrite = [](TvHandle h, const RegisterAccess* a, uint32_t size, const void* data) {
      return current_->Write(h, *a, size, data);
    };
    t->TvDmaRead = [](TvHandle h, const DmaRequest* r, uint32_t size, void* buffer) {
      return current_->DmaRead(h, *r, size, buffer);
    };
    t->TvDmaWrite = [](TvHandle, const DmaRequest*, uint32_t, const void*) { return 0u; };
    t->TvListen = [](TvHandle, uint8_t*, uint32_t) { return 0u; };
    return 1;
  }

  TvHandle handle() { return reinterpret_cast<TvHandle>(&handle_tag_); }

  uint32_t Reg(uint32_t addr, uint32_t bar = kBarRegisters) {
    std::lock_guard<std::mutex> lock(mu_);
    return regs_[Key(bar, addr)];
  }
  void SetReg(uint32_t addr, uint32_t value, uint32_t bar = kBarRegisters) {
    std::lock_guard<std::mutex> lock(mu_);
    regs_[Key(bar, addr)] = value;
  }
  std::vector<Access> Writes() {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  // Values written to one register, in order.
  std::vector<uint32_t> WritesTo(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const Access& a : Writes()) {
      if (a.bar == kBarRegisters && a.addr == addr) out.push_back(a.Word());
    }
    return out;
  }
  std::vector<Dma> Dmas() {
    std::lock_guard<std::mutex> lock(mu_);
    return dmas_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.clear();
    dmas_.clear();
  }

  std::function<bool(const RegisterAccess&, uint32_t size, void* data)> on_read;
  std::function<void(const RegisterAccess&, uint32_t size, const void* data)> on_write;
  std::function<uint32_t(const DmaRequest&, uint32_t size, void* buffer)> on_dma_read;
  bool open_fails = false;
  uint32_t failing_write_addr = 0xFFFFFFFF;  // writes there are logged and fail
  int closes = 0;

 private:
  static uint64_t Key(uint32_t bar, uint32_t addr) { return uint64_t{bar} << 32 | addr; }

  uint32_t Read(TvHandle h, const RegisterAccess& a, uint32_t size, void* data) {
    if (h != handle() || data == nullptr || a.Mode > 2) return kTvInvalidParameter;
    if (on_read && on_read(a, size, data)) return kTvSuccess;
    std::lock_guard<std::mutex> lock(mu_);
    if (a.Mode == kRegisterMode8) {
      std::memset(data, 0, size);
      *static_cast<uint8_t*>(data) = static_cast<uint8_t>(regs_[Key(a.Id, a.Addr)]);
      return kTvSuccess;
    }
    for (uint32_t i = 0; i < size; i += 4) {
      uint32_t w = regs_[Key(a.Id, a.Addr + i)];
      std::memcpy(static_cast<uint8_t*>(data) + i, &w, std::min<uint32_t>(4, size - i));
    }
    return kTvSuccess;
  }

  uint32_t Write(TvHandle h, const RegisterAccess& a, uint32_t size, const void* data) {
    if (h != handle() || data == nullptr || a.Mode > 2) return kTvInvalidParameter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto* bytes = static_cast<const uint8_t*>(data);
      writes_.push_back(Access{a.Mode, a.Id, a.Addr, std::vector<uint8_t>(bytes, bytes + size)});
      if (a.Mode == kRegisterMode8) {
        regs_[Key(a.Id, a.Addr)] = bytes[0];
      } else {
        for (uint32_t i = 0; i < size; i += 4) {
          uint32_t w = 0;
          std::memcpy(&w, bytes + i, std::min<uint32_t>(4, size - i));
          regs_[Key(a.Id, a.Addr + i)] = w;
        }
      }
    }
    if (on_write) on_write(a, size, data);
    return a.Addr == failing_write_addr ? kTvSystemError : kTvSuccess;
  }

  uint32_t DmaRead(TvHandle h, const DmaRequest& r, uint32_t size, void* buffer) {
    if (h != handle() || buffer == nullptr) return kTvInvalidParameter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dmas_.push_back(Dma{r.Timeout, r.Addr, size});
    }
    return on_dma_read ? on_dma_read(r, size, buffer) : kTvSuccess;
  }

  static inline DaqBoard* current_ = nullptr;
  int handle_tag_ = 0;
  std::mutex mu_;
  std::map<uint64_t, uint32_t> regs_;
  std::vector<Access> writes_;
  std::vector<Dma> dmas_;
};

// The DSP board's file: cancellation is reported to the test, which completes the reads.
class DspFile : public os::IoObject {
 public:
  os::BOOL CancelIo() override {
    cancels++;
    if (on_cancel) on_cancel();
    return 1;
  }
  std::atomic<int> cancels{0};
  std::function<void()> on_cancel;
};

// The DSP board: overlapped reads are recorded and completed by the test.
class DspBoard {
 public:
  struct Read {
    uint32_t channel;
    uint32_t timeout;
    uint32_t size;
    uint8_t* buffer;
    os::OVERLAPPED* overlapped;
    bool completed;
  };

  DspBoard() : file_(std::make_shared<DspFile>()), file_handle_(os::RegisterHandle(file_)) { current_ = this; }
  ~DspBoard() {
    os::CloseHandle(file_handle_);
    current_ = nullptr;
  }

  static uint32_t Query(uint32_t version, void* table) {
    if (version != kTvDspInterfaceVersion) return 0;
    auto* t = static_cast<TvDspInterface*>(table);
    t->TvOpen = [] { return reinterpret_cast<TvHandle>(current_); };
    t->TvClose = [](TvHandle) {};
    t->TvGetHandle = [](TvHandle) { return current_->file_handle_; };
    t->TvRead = [](TvHandle, const RegisterAccess*, uint32_t, void*) { return 0u; };
    t->TvWrite = [](TvHandle, const RegisterAccess*, uint32_t, const void*) { return 0u; };
    t->TvDmaRead = [](TvHandle, const DmaRequest*, uint32_t*, void*) { return 0u; };
    t->TvDmaWrite = [](TvHandle, const DmaRequest*, uint32_t*, const void*) { return 0u; };
    t->TvDmaReadAsync = [](TvHandle, const DmaRequest* r, uint32_t size, void* buffer, os::OVERLAPPED* ov) {
      return current_->Start(*r, size, buffer, ov);
    };
    t->TvGetAsyncResult = [](TvHandle, uint32_t*, os::OVERLAPPED*) { return 0u; };
    t->TvListen = [](TvHandle, uint8_t*, uint32_t) { return 0u; };
    return 1;
  }

  os::HANDLE file_handle() const { return file_handle_; }
  DspFile& file() { return *file_; }

  std::vector<Read> Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  size_t InFlight() {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const Read& r : reads_) n += !r.completed;
    return n;
  }
  // Completes the oldest read still in flight on `channel` (any channel when -1) with
  // `bytes` bytes of `fill`; false when there is none.
  bool Complete(int channel, uint32_t bytes, uint8_t fill = 0xAB, os::DWORD error = os::ERROR_SUCCESS) {
    os::OVERLAPPED* ov = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (Read& r : reads_) {
        if (!r.completed && (channel < 0 || r.channel == static_cast<uint32_t>(channel))) {
          r.completed = true;
          std::memset(r.buffer, fill, bytes);
          ov = r.overlapped;
          break;
        }
      }
    }
    if (ov == nullptr) return false;
    os::CompleteOverlapped(file_handle_, ov, bytes, error);
    return true;
  }
  void CompleteAll(uint32_t bytes, os::DWORD error = os::ERROR_SUCCESS) {
    while (Complete(-1, bytes, 0, error)) {
    }
  }

 private:
  uint32_t Start(const DmaRequest& r, uint32_t size, void* buffer, os::OVERLAPPED* ov) {
    os::BeginOverlapped(ov);
    std::lock_guard<std::mutex> lock(mu_);
    reads_.push_back(Read{r.Addr, r.Timeout, size, static_cast<uint8_t*>(buffer), ov, false});
    return 0;
  }

  static inline DspBoard* current_ = nullptr;
  std::shared_ptr<DspFile> file_;
  os::HANDLE file_handle_;
  std::mutex mu_;
  std::vector<Read> reads_;
};

// Process objects made from the fake tables for the test's lifetime, in a program folder of
// its own.
class BoardTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelmar_test.XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    os::SetProgramFolderForTesting(folder_);
    ResetProcessObjectsForTesting();
    SetQueryInterfacesForTesting(&DaqBoard::Query, &DspBoard::Query);
  }
  void TearDown() override {
    ResetProcessObjectsForTesting();
    SetQueryInterfacesForTesting(nullptr, nullptr);
    os::SetProgramFolderForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  DaqBoard daq_;
  DspBoard dsp_;
  std::string folder_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes beyond `bytes` fail with EFBIG while it lives (binds root too).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  void (*old_handler_)(int);
};

}  // namespace fake
