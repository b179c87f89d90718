// Fake access-library tables of the two boards, for test binaries only: an acquisition board
// with a register file, a write log and hooks, and a DSP board whose overlapped reads the test
// completes. Ports take them through their query-function constructors (or the libraries'
// testing hooks) as `&DaqBoard::Query` and `&DspBoard::Query`; one board of each kind may live
// at a time, and its tables reach the board that lives when they are called.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/boards/dsp_board_model.h"
#include "platform/os/handle.h"
#include "platform/os/overlapped.h"
#include "platform/usb/device_link.h"
#include "torvane/device/driver_tables.h"
#include "torvane/device/register/board_bars.h"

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
  bool write = false;  // towards the board
};

// The acquisition board. Registers are 32 bits wide; an 8-bit access touches the low byte.
// Reads go through `on_read` first (return true when it answered), writes through `on_write`
// after they are stored. With a USB link set, the link's registers and its DMA window are the
// link's device face. Thread-safe.
class DaqBoard {
 public:
  DaqBoard() { current_ = this; }
  ~DaqBoard() { current_ = nullptr; }

  static uint32_t Query(uint32_t version, void* table) {
    if (version != kTvDaqInterfaceVersion) return 0;
    auto* t = static_cast<TvDaqInterface*>(table);
    t->TvOpen = [] {
      current_->opens++;
      return current_->open_fails ? reinterpret_cast<TvHandle>(~uintptr_t{0}) : current_->handle();
    };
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
    t->TvDmaWrite = [](TvHandle h, const DmaRequest* r, uint32_t size, const void* data) {
      return current_->DmaWrite(h, *r, size, data);
    };
    t->TvListen = [](TvHandle, uint8_t*, uint32_t) { return 0u; };
    return 1;
  }

  TvHandle handle() { return reinterpret_cast<TvHandle>(&handle_tag_); }

  uint32_t Reg(uint32_t addr, uint32_t bar = torvane::device::kRegisterBar) {
    std::lock_guard<std::mutex> lock(mu_);
    return regs_[Key(bar, addr)];
  }
  void SetReg(uint32_t addr, uint32_t value, uint32_t bar = torvane::device::kRegisterBar) {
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
      if (a.bar == torvane::device::kRegisterBar && a.addr == addr) out.push_back(a.Word());
    }
    return out;
  }
  // Register reads with the bytes they delivered, in order.
  std::vector<Access> Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  // Reads of one register, in order.
  size_t ReadsOf(uint32_t addr, uint32_t bar = torvane::device::kRegisterBar) {
    size_t n = 0;
    for (const Access& a : Reads()) n += a.bar == bar && a.addr == addr;
    return n;
  }
  std::vector<Dma> Dmas() {
    std::lock_guard<std::mutex> lock(mu_);
    return dmas_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mu_);
    writes_.clear();
    reads_.clear();
    dmas_.clear();
  }

  std::function<bool(const RegisterAccess&, uint32_t size, void* data)> on_read;
  std::function<void(const RegisterAccess&, uint32_t size, const void* data)> on_write;
  std::function<uint32_t(const DmaRequest&, uint32_t size, void* buffer)> on_dma_read;
  std::atomic<usb::DeviceLink*> usb_link{nullptr};
  bool open_fails = false;
  uint32_t failing_write_addr = 0xFFFFFFFF;  // writes there are logged and fail
  uint32_t failing_read_addr = 0xFFFFFFFF;   // reads there are logged and fail
  uint32_t failure = kTvSystemError;         // what the failing accesses return
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

 private:
  static uint64_t Key(uint32_t bar, uint32_t addr) { return uint64_t{bar} << 32 | addr; }

  uint32_t Read(TvHandle h, const RegisterAccess& a, uint32_t size, void* data) {
    if (h != handle() || data == nullptr || a.Mode > 2) return kTvInvalidParameter;
    const uint32_t result = a.Addr == failing_read_addr ? failure : kTvSuccess;
    usb::DeviceLink* link = usb_link;
    if (link != nullptr && a.Id == torvane::device::kRegisterBar && usb::DeviceLink::IsLinkRegister(a.Addr) &&
        size == 4) {
      uint32_t value = link->ReadRegister(a.Addr);
      std::memcpy(data, &value, 4);
    } else if (!(on_read && on_read(a, size, data))) {
      std::lock_guard<std::mutex> lock(mu_);
      if (a.Mode == kRegisterMode8) {
        std::memset(data, 0, size);
        *static_cast<uint8_t*>(data) = static_cast<uint8_t>(regs_[Key(a.Id, a.Addr)]);
      } else {
        for (uint32_t i = 0; i < size; i += 4) {
          uint32_t w = regs_[Key(a.Id, a.Addr + i)];
          std::memcpy(static_cast<uint8_t*>(data) + i, &w, std::min<uint32_t>(4, size - i));
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    reads_.push_back(Access{a.Mode, a.Id, a.Addr, std::vector<uint8_t>(bytes, bytes + size)});
    return result;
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
    usb::DeviceLink* link = usb_link;
    if (link != nullptr && a.Id == torvane::device::kRegisterBar && usb::DeviceLink::IsLinkRegister(a.Addr) &&
        size == 4) {
      uint32_t value = 0;
      std::memcpy(&value, data, 4);
      link->WriteRegister(a.Addr, value);
    }
    if (on_write) on_write(a, size, data);
    return a.Addr == failing_write_addr ? failure : kTvSuccess;
  }

  uint32_t DmaRead(TvHandle h, const DmaRequest& r, uint32_t size, void* buffer) {
    if (h != handle() || buffer == nullptr) return kTvInvalidParameter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dmas_.push_back(Dma{r.Timeout, r.Addr, size});
    }
    usb::DeviceLink* link = usb_link;
    if (link != nullptr && r.Addr == usb::kLinkDmaAddress) return link->DmaRead(buffer, size) ? kTvSuccess : kTvTimeout;
    return on_dma_read ? on_dma_read(r, size, buffer) : kTvSuccess;
  }

  uint32_t DmaWrite(TvHandle h, const DmaRequest& r, uint32_t size, const void* data) {
    if (h != handle() || data == nullptr) return kTvInvalidParameter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dmas_.push_back(Dma{r.Timeout, r.Addr, size, true});
    }
    usb::DeviceLink* link = usb_link;
    if (link != nullptr && r.Addr == usb::kLinkDmaAddress) return link->DmaWrite(data, size) ? kTvSuccess : kTvTimeout;
    return kTvSuccess;
  }

  static inline DaqBoard* current_ = nullptr;
  int handle_tag_ = 0;
  std::mutex mu_;
  std::map<uint64_t, uint32_t> regs_;
  std::vector<Access> writes_;
  std::vector<Access> reads_;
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

// The DSP board: its registers, memory window and power controller are the simulated board's
// (boards::DspBoardModel). Overlapped reads are recorded and completed by the test; their
// result (TvGetAsyncResult) is the completed record's byte count and error, a time-out giving
// 6 and an abort 7. Closing the board ends the reads still in flight: a later Complete finds
// none. Synchronous DMAs are logged and report `dma_transferred` bytes moved. Every transfer
// returns `result` unless it fails otherwise.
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
    t->TvOpen = [] {
      current_->opens++;
      return current_->open_fails ? reinterpret_cast<TvHandle>(~uintptr_t{0}) : reinterpret_cast<TvHandle>(current_);
    };
    t->TvClose = [](TvHandle) { current_->Close(); };
    t->TvGetHandle = [](TvHandle) { return current_->file_handle_; };
    t->TvRead = [](TvHandle, const RegisterAccess* a, uint32_t size, void* data) {
      return current_->RegRead(*a, size, data);
    };
    t->TvWrite = [](TvHandle, const RegisterAccess* a, uint32_t size, const void* data) {
      return current_->RegWrite(*a, size, data);
    };
    t->TvDmaRead = [](TvHandle, const DmaRequest* r, uint32_t* size, void*) { return current_->SyncDma(*r, size); };
    t->TvDmaWrite = [](TvHandle, const DmaRequest* r, uint32_t* size, const void*) {
      return current_->SyncDma(*r, size);
    };
    t->TvDmaReadAsync = [](TvHandle, const DmaRequest* r, uint32_t size, void* buffer, os::OVERLAPPED* ov) {
      return current_->Start(*r, size, buffer, ov);
    };
    t->TvGetAsyncResult = [](TvHandle, uint32_t* transferred, os::OVERLAPPED* ov) {
      return current_->AsyncResult(transferred, ov);
    };
    t->TvListen = [](TvHandle, uint8_t*, uint32_t) { return 0u; };
    return 1;
  }

  os::HANDLE file_handle() const { return file_handle_; }
  DspFile& file() { return *file_; }

  // A register; BAR 1 addresses lie in the window at its current base.
  void SetReg(uint32_t bar, uint32_t addr, uint32_t value) { model_.Write(bar, addr, &value, 4); }
  uint32_t Reg(uint32_t bar, uint32_t addr) {
    uint32_t value = 0;
    model_.Read(bar, addr, &value, 4);
    return value;
  }
  // DSP memory by DSP address.
  void SetMemory(uint64_t address, const void* data, size_t size) { model_.SetMemory(address, data, size); }
  uint32_t MemoryWord(uint64_t address) { return model_.MemoryWord(address); }
  boards::DspBoardModel& model() { return model_; }
  std::vector<Access> Accesses() {
    std::lock_guard<std::mutex> lock(mu_);
    return accesses_;
  }
  // Values written to one register of BAR 0, in order.
  std::vector<uint32_t> WritesTo(uint32_t addr) {
    std::vector<uint32_t> out;
    for (const Access& a : Accesses()) {
      if (a.bar == 0 && a.addr == addr && !a.bytes.empty()) out.push_back(a.Word());
    }
    return out;
  }
  // Reads of the power controller's status register.
  size_t PowerStatusReads() {
    size_t n = 0;
    for (const Access& a : Accesses()) {
      n += a.bar == boards::DspBoardModel::kWindowBar && a.bytes.empty() &&
           a.addr == boards::DspBoardModel::kPowerStatus;
    }
    return n;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mu_);
    accesses_.clear();
    dmas_.clear();
  }
  // Synchronous DMAs: {time-out, port, bytes asked}.
  std::vector<Dma> Dmas() {
    std::lock_guard<std::mutex> lock(mu_);
    return dmas_;
  }

  std::atomic<uint32_t> result{kTvSuccess};
  std::atomic<uint32_t> dma_transferred{0};
  std::atomic<bool> open_fails{false};
  std::atomic<bool> window_writes_fail{false};  // writes through BAR 1 fail with kTvSystemError
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};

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
  void Close() {
    closes++;
    std::lock_guard<std::mutex> lock(mu_);
    for (Read& r : reads_) r.completed = true;  // the board no longer writes them
  }

  uint32_t RegRead(const RegisterAccess& a, uint32_t size, void* data) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      accesses_.push_back(Access{a.Mode, a.Id, a.Addr, {}});
    }
    if (!model_.Read(a.Id, a.Addr, data, size)) return kTvInvalidParameter;
    return result;
  }
  uint32_t RegWrite(const RegisterAccess& a, uint32_t size, const void* data) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto* bytes = static_cast<const uint8_t*>(data);
      accesses_.push_back(Access{a.Mode, a.Id, a.Addr, std::vector<uint8_t>(bytes, bytes + size)});
    }
    if (a.Id == boards::DspBoardModel::kWindowBar && window_writes_fail) return kTvSystemError;
    if (!model_.Write(a.Id, a.Addr, data, size)) return kTvInvalidParameter;
    return result;
  }
  uint32_t SyncDma(const DmaRequest& r, uint32_t* size) {
    std::lock_guard<std::mutex> lock(mu_);
    dmas_.push_back(Dma{r.Timeout, r.Addr, *size});
    *size = dma_transferred;
    return result;
  }
  uint32_t Start(const DmaRequest& r, uint32_t size, void* buffer, os::OVERLAPPED* ov) {
    if (ov == nullptr) {  // a read that cannot complete is only logged
      std::lock_guard<std::mutex> lock(mu_);
      dmas_.push_back(Dma{r.Timeout, r.Addr, size});
      return result;
    }
    if (result != kTvSuccess) return result;  // refused at once
    os::BeginOverlapped(ov);
    std::lock_guard<std::mutex> lock(mu_);
    reads_.push_back(Read{r.Addr, r.Timeout, size, static_cast<uint8_t*>(buffer), ov, false});
    return 0;
  }
  uint32_t AsyncResult(uint32_t* transferred, os::OVERLAPPED* ov) {
    if (ov == nullptr || result != kTvSuccess) {
      if (transferred != nullptr) *transferred = dma_transferred;
      return result;
    }
    if (ov->Internal == os::STATUS_PENDING) return kTvSystemError;
    if (transferred != nullptr) *transferred = static_cast<uint32_t>(ov->InternalHigh);
    switch (ov->Internal) {
      case os::ERROR_SUCCESS:
        return kTvSuccess;
      case os::ERROR_TIMEOUT:
        return kTvTimeout;
      case os::ERROR_OPERATION_ABORTED:
        return kTvAborted;
      default:
        return kTvSystemError;
    }
  }

  static inline DspBoard* current_ = nullptr;
  std::shared_ptr<DspFile> file_;
  os::HANDLE file_handle_;
  std::mutex mu_;
  std::vector<Read> reads_;
  boards::DspBoardModel model_;
  std::vector<Access> accesses_;
  std::vector<Dma> dmas_;
};

}  // namespace fake
