// The simulated DSP board as the machine sees it: BAR 0 (0x1000) with the doorbell, two
// channel mailboxes, interrupt status and line enable registers (names in dsp/*.h), BAR 1 the
// 32 MiB window into the DSP's memory, both over the DspBoardModel's registers and memory.
// Interrupts are message-signalled (message = channel) or, in line mode, the line.
//
// Doorbell 0 with both cores' entry words set starts the firmware, which writes its version
// record; otherwise a doorbell of 0 or 1 starts that channel: the board reads its mailbox and moves the data
// between the channel's source (blocks the test feeds) or sink and the host cache, writes the
// units moved and the done bit back, sets EP_IRQ_STATUS and interrupts. Doorbell 8 then 9
// aborts: commands not yet completed are dropped. Thread-safe.
//
// With `reads_wait_for_data` a read behaves as the running firmware's: it waits until its
// channel has a block and then transfers that block alone, zeros after it up to the length
// asked (a longer block goes on in the next reads). Blocks fed at the hosts' read size thus
// arrive one per transfer, unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/base/lock.h"
#include "platform/boards/board.h"
#include "platform/boards/config_space.h"
#include "platform/boards/dsp/dma_regs.h"
#include "platform/boards/dsp_board_model.h"

namespace boards {

class DspBoard : public Board {
 public:
  struct Options {
    uint64_t bar0_length = 0x1000;
    uint64_t bar1_length = DspBoardModel::kWindowSize;
    uint32_t bar1_config_value = 0x20000000;  // configuration space 0x14
    bool message_interrupts = true;           // false: line mode
    int message_count = 2;                    // messages offered in message mode
    uint32_t firmware_version = 0x00010000;   // the version record running firmware writes
    bool reads_wait_for_data = false;         // false: a read takes what is fed, zeros after it
    bool echoes_tags = true;                  // false: firmware that writes the done byte whole (1)
  };

  // Where running firmware is found: the entry word at the end of each core's local memory,
  // and the version record in shared memory (its text holds "Copyright" while it runs).
  static constexpr uint64_t kCore0EntryWord = 0x10800000 + 0xFFFFC;
  static constexpr uint64_t kCore1EntryWord = 0x11800000 + 0xFFFFC;
  static constexpr uint64_t kVersionRecord = 0x0C000000 + 0xFFF00;
  static constexpr uint32_t kVersionTextOffset = 100;

  DspBoard();
  explicit DspBoard(const Options& options);

  std::vector<Bar> Bars() const override;
  uint32_t ReadRegister(int bar, uint64_t offset, int width) override;
  void WriteRegister(int bar, uint64_t offset, int width, uint32_t value) override;
  uint32_t ReadConfig(uint32_t offset, void* data, uint32_t length) override;
  uint32_t WriteConfig(uint32_t offset, const void* data, uint32_t length) override;
  bool HasLineInterrupt() const override { return true; }
  int MessageCount() const override { return options_.message_interrupts ? options_.message_count : 0; }
  void Attach(BoardHost* host) override;

  DspBoardModel& model() { return model_; }

  // Channel data: blocks a read takes in order (zeros once they run out, unless reads wait for
  // data: then a waiting read completes with the block), blocks writes gave.
  void Feed(int channel, std::vector<uint8_t> block);
  std::vector<std::vector<uint8_t>> TakeWritten(int channel);

  // Knobs. A channel command completes with at most `units` (0: as asked).
  void set_short_completion(uint16_t units) { short_units_ = units; }
  // Commands are held until CompletePending (or forever).
  void set_hold_completions(bool hold) { hold_ = hold; }
  // Commands complete `delay` clock units after their doorbell, when Poll finds them due.
  void set_completion_delay(std::function<int64_t()> clock, int64_t delay);
  // An abort keeps commands under way: they still complete later.
  void set_complete_after_abort(bool on) { complete_after_abort_ = on; }

  // Completes every command held or delayed (at most `most` of them), in doorbell order; in
  // line mode one interrupt reports them all.
  void CompletePending(size_t most = SIZE_MAX);
  // Completes the delayed commands that are due.
  void Poll();

  // Doorbell values written so far, in order.
  std::vector<uint32_t> doorbells();
  dsp::Mailbox mailbox(int channel);

 private:
  struct Command {
    int channel;
    int64_t due;
    uint8_t tag;  // the done byte's tag bits when the command started
  };
  dsp::Mailbox MailboxLocked(int channel) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Starts the firmware when it is not running and both entry words are set.
  bool StartFirmwareLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // A read on `channel` waits for a fed block.
  bool WaitsForDataLocked(int channel) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void SetMailboxLocked(int channel, const dsp::Mailbox& mailbox) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Moves a started command's data and reports it; the interrupt to raise (-2: none).
  int CompleteLocked(int channel, uint8_t tag) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Raise(const std::vector<int>& interrupts);

  const Options options_;
  DspBoardModel model_;
  std::atomic<uint16_t> short_units_{0};
  std::atomic<bool> hold_{false};
  std::atomic<bool> complete_after_abort_{false};

  base::Lock mu_;
  // State below is protected by mu_.
  BoardHost* host_ GUARDED_BY(mu_) = nullptr;
  ConfigSpace config_ GUARDED_BY(mu_);
  uint8_t mailboxes_[dsp::kChannels * dsp::kMailboxStride] GUARDED_BY(mu_) = {};
  uint32_t irq_status_ GUARDED_BY(mu_) = 0;
  bool line_enabled_ GUARDED_BY(mu_) = false;
  bool abort_armed_ GUARDED_BY(mu_) = false;  // 8 was written; 9 completes the abort
  bool firmware_running_ GUARDED_BY(mu_) = false;
  std::vector<uint32_t> doorbells_ GUARDED_BY(mu_);
  std::deque<Command> pending_ GUARDED_BY(mu_);
  std::function<int64_t()> clock_ GUARDED_BY(mu_);
  int64_t delay_ GUARDED_BY(mu_) = 0;
  std::deque<std::vector<uint8_t>> sources_[dsp::kChannels] GUARDED_BY(mu_);
  std::vector<std::vector<uint8_t>> sinks_[dsp::kChannels] GUARDED_BY(mu_);
};

}  // namespace boards
