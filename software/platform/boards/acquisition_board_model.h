// The simulated acquisition board: five memory BARs and one line interrupt. BAR 0 holds the
// interrupt registers, the address translation table and the scatter/gather DMA engine
// (register names in acq/*.h); BAR 2 offset 4 is the link check. DMA moves data between the
// board address space (the frame ring, sparse, and the hook region) and host pages through the
// translation table when a chunk is closed. Every other register is a plain register file;
// registers of BAR 2 and BAR 3 may be served by a hook instead. The analogue front end and the
// oscilloscope channels (BAR 2 0x900-0x9FF, 0xC00-0xDFF, the BAR 3 sample ports) are an
// `OscilloscopeModel` whose inputs carry the signals set here.
//
// Thread-safe. Hooks are called with the board's lock held and must not call back into it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/lock.h"
#include "platform/boards/board.h"
#include "platform/boards/config_space.h"
#include "platform/boards/oscilloscope_model.h"

namespace boards {

class AcquisitionBoardModel : public Board {
 public:
  struct Options {
    // BAR lengths in slot order.
    std::array<uint64_t, 5> bar_lengths = {0x10000, 0x40000, 0x40000, 0x400, 0x4000};
    bool line_interrupt = true;  // false: the board offers no interrupt resource
    uint32_t fpga_version = 0x01000000;
    // While acquisition control runs, frames appear in the ring at this rate (0: none) on
    // `clock` (100 ns units), found when the ring's waiting count is read.
    uint32_t frame_rate = 0;
    std::function<int64_t()> clock;
  };

  struct Descriptor {
    uint32_t source;
    uint32_t destination;
    uint32_t length;
    uint32_t control;
  };
  // One closed chunk: its descriptors and the translation entries it used, in order.
  struct Chunk {
    std::vector<Descriptor> descriptors;
    std::vector<uint64_t> pages;
  };

  // Serves registers of BAR 2 and BAR 3: true when it handled the access.
  struct RegisterHook {
    std::function<bool(int bar, uint64_t offset, int width, uint32_t* value)> read;
    std::function<bool(int bar, uint64_t offset, int width, uint32_t value)> write;
  };
  // Serves DMA to and from the hook region (addresses relative to the board address space).
  struct AddressHook {
    std::function<void(uint64_t address, void* data, size_t size)> read;
    std::function<void(uint64_t address, const void* data, size_t size)> write;
  };

  AcquisitionBoardModel();
  explicit AcquisitionBoardModel(const Options& options);

  std::vector<Bar> Bars() const override;
  uint32_t ReadRegister(int bar, uint64_t offset, int width) override;
  void WriteRegister(int bar, uint64_t offset, int width, uint32_t value) override;
  uint32_t ReadConfig(uint32_t offset, void* data, uint32_t length) override;
  uint32_t WriteConfig(uint32_t offset, const void* data, uint32_t length) override;
  bool HasLineInterrupt() const override { return options_.line_interrupt; }
  int MessageCount() const override { return 0; }
  void Attach(BoardHost* host) override;

  // Board address space (frame ring and hook region); elsewhere reads give 0, writes are dropped.
  void WriteMemory(uint64_t address, const void* data, size_t size);
  void ReadMemory(uint64_t address, void* data, size_t size);

  // Frames written into the frame ring at its write position (wrapping); the ring's waiting
  // count grows by `size`. A ring that cannot take them all takes none and reports overflow.
  void PushFrames(const void* frames, size_t size);
  // Moves both ring positions (an empty ring) to `position`.
  void SetRingPositionForTesting(uint64_t position);
  // The serial EEPROM (256 bytes; the board information lies at 128).
  void SetEeprom(uint32_t address, const void* data, size_t size);

  // What front-end input `input` (0-3) is fed from now on.
  void SetInputSignal(int input, OscilloscopeModel::Signal signal);

  void SetRegisterHook(RegisterHook hook);
  void SetAddressHook(AddressHook hook);

  // Knobs.
  void set_link_error(bool on) { link_error_ = on; }          // the link check reads back garbage
  void set_hardware_error(bool on) { hardware_error_ = on; }  // flags read 0x10000 and above
  void set_interrupt_never_raised(bool on) { never_raise_ = on; }
  void set_chunk_never_completes(bool on) { never_complete_ = on; }
  // A chunk completes `delay` clock units after it was closed, found when the status is read.
  void set_completion_delay(std::function<int64_t()> clock, int64_t delay);

  // Chunks closed since the last call.
  std::vector<Chunk> TakeChunks();
  // Bytes the board has written to host memory so far.
  uint64_t host_bytes_written() const { return host_bytes_written_.load(); }
  // Reads of the interrupt flags register so far.
  uint64_t flag_reads() const { return flag_reads_.load(); }

 private:
  uint32_t ReadFileLocked(int bar, uint64_t offset, int width) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WriteFileLocked(int bar, uint64_t offset, int width, uint32_t value) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void MoveLocked(uint64_t address, void* data, size_t size, bool to_board) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Closes the staged chunk; true when it completed now.
  bool CloseChunkLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Moves the staged chunk's data and sets DescEmpty and Irq; true when an interrupt is due.
  bool CompleteChunkLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool PendingInterruptLocked() const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // BAR 2 blocks served by the board itself; false when `offset` is none of theirs.
  bool ReadBlockLocked(uint64_t offset, int width, uint32_t* value) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool WriteBlockLocked(uint64_t offset, uint32_t value) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void PushFramesLocked(const uint8_t* frames, size_t size) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The frames due from the generator since it last ran.
  void GenerateLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Raise();

  const Options options_;
  std::atomic<bool> link_error_{false};
  std::atomic<bool> hardware_error_{false};
  std::atomic<bool> never_raise_{false};
  std::atomic<bool> never_complete_{false};
  std::atomic<uint64_t> host_bytes_written_{0};
  std::atomic<uint64_t> flag_reads_{0};

  base::Lock mu_;
  // State below is protected by mu_.
  BoardHost* host_ GUARDED_BY(mu_) = nullptr;
  ConfigSpace config_ GUARDED_BY(mu_);
  std::map<uint64_t, uint8_t> files_[5] GUARDED_BY(mu_);  // plain registers, by byte offset
  uint32_t enable_ GUARDED_BY(mu_) = 0;
  uint32_t status_ GUARDED_BY(mu_);
  uint32_t control_ GUARDED_BY(mu_) = 0;
  uint32_t link_ GUARDED_BY(mu_) = 0;
  uint64_t table_[64] GUARDED_BY(mu_) = {};
  Descriptor partial_ GUARDED_BY(mu_) = {};
  std::vector<Descriptor> staged_ GUARDED_BY(mu_);
  bool chunk_running_ GUARDED_BY(mu_) = false;
  int64_t due_ GUARDED_BY(mu_) = 0;
  std::function<int64_t()> clock_ GUARDED_BY(mu_);
  int64_t delay_ GUARDED_BY(mu_) = 0;
  std::vector<Chunk> chunks_ GUARDED_BY(mu_);
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> ring_ GUARDED_BY(mu_);  // by page
  uint64_t ring_write_ GUARDED_BY(mu_) = 0;
  uint64_t ring_read_ GUARDED_BY(mu_) = 0;
  uint32_t ring_waiting_ GUARDED_BY(mu_) = 0;
  uint32_t ring_overflow_ GUARDED_BY(mu_) = 0;
  bool acquiring_ GUARDED_BY(mu_) = false;
  int64_t generated_until_ GUARDED_BY(mu_) = 0;  // clock time the generator has produced frames for
  uint64_t generated_ GUARDED_BY(mu_) = 0;       // frames generated so far
  uint8_t eeprom_[256] GUARDED_BY(mu_) = {};
  uint8_t eeprom_pointer_ GUARDED_BY(mu_) = 0;
  uint32_t i2c_transmit_ GUARDED_BY(mu_) = 0;
  uint32_t i2c_receive_ GUARDED_BY(mu_) = 0;
  bool i2c_addressed_ GUARDED_BY(mu_) = false;  // the slave was addressed for writing: the next byte is the address
  OscilloscopeModel oscilloscope_ GUARDED_BY(mu_);
  RegisterHook register_hook_ GUARDED_BY(mu_);
  AddressHook address_hook_ GUARDED_BY(mu_);
};

}  // namespace boards
