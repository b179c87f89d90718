/*
 * Emulates the DSP board's BAR 0 registers and BAR 1 memory window on top of DspBoardModel, and
 * runs the channel commands that doorbell writes start. A doorbell either starts the firmware or
 * creates a command. The command completes at once, after a clock delay (through Poll), on demand
 * (through CompletePending) or when fed data arrives (through Feed). Every path ends in
 * CompleteLocked, which moves data between the host and the channel's source or sink and rewrites
 * the mailbox. State changes happen under mu_, and the interrupts they produce are collected and
 * handed to Raise after the lock is released.
 */
#include "platform/boards/dsp_board.h"

#include <algorithm>
#include <cstring>

#include "platform/boards/dsp/interrupt_regs.h"
#include "platform/boards/dsp/window_regs.h"

namespace boards {

using namespace dsp;

namespace {
// CompleteLocked returns this when nothing is to be raised; -1 stands for the line, and any other
// value is a message number.
constexpr int kNoInterrupt = -2;
// Due time of a held command; Poll treats it as due only at a clock value of INT64_MAX.
constexpr int64_t kHeld = INT64_MAX;
}  // namespace

DspBoard::DspBoard() : DspBoard(Options{}) {}

DspBoard::DspBoard(const Options& options) : options_(options), config_(0x1172, 0xE002) {
  // Places the four bytes of the configured BAR 1 value in configuration space at kConfigBar1.
  memcpy(&config_.bytes[kConfigBar1], &options.bar1_config_value, 4);
}

std::vector<Board::Bar> DspBoard::Bars() const {
  return {{options_.bar0_length, false}, {options_.bar1_length, false}};
}

Mailbox DspBoard::MailboxLocked(int channel) {
  Mailbox m;
  // Channel n's mailbox starts n * kMailboxStride bytes into mailboxes_ and is copied out as a
  // whole Mailbox.
  memcpy(&m, mailboxes_ + channel * kMailboxStride, sizeof(m));
  return m;
}

void DspBoard::SetMailboxLocked(int channel, const Mailbox& m) {
  memcpy(mailboxes_ + channel * kMailboxStride, &m, sizeof(m));
}

uint32_t DspBoard::ReadRegister(int bar, uint64_t offset, int width) {
  uint32_t value = 0;
  if (bar == 1) {
    // The window moves whole words.
    uint32_t word = 0;
    model_.Read(DspBoardModel::kWindowBar, static_cast<uint32_t>(offset & ~3ull), &word, 4);
    // Picks the addressed bytes out of the word: offset 0x102 with width 2 reads word 0x100,
    // shifts it right by 16 and keeps 0xFFFF. Width 4 takes the full mask because 1u << 32 is
    // undefined.
    return (word >> (8 * (offset & 3))) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
  }
  if (bar != 0) return 0;
  base::AutoLock lock(mu_);
  // A mailbox access must lie entirely inside mailboxes_; one that straddles its end falls through
  // to the later cases.
  if (offset >= kMailbox0 && offset + width <= kMailbox0 + sizeof(mailboxes_)) {
    memcpy(&value, mailboxes_ + (offset - kMailbox0), width);
  } else if (offset == kIrqStatus) {
    value = irq_status_;
  } else {
    // Any other BAR 0 offset is a register of the model, and a never-written register reads 0.
    uint32_t word = model_.Register(static_cast<uint32_t>(offset & ~3ull));
    value = (word >> (8 * (offset & 3))) & (width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
  }
  return value;
}

void DspBoard::WriteRegister(int bar, uint64_t offset, int width, uint32_t value) {
  if (bar == 1) {
    uint32_t word = 0;
    uint32_t at = static_cast<uint32_t>(offset & ~3ull);
    model_.Read(DspBoardModel::kWindowBar, at, &word, 4);
    // The mask sits in place: width 1 at offset 0x102 gives 0xFF << 16, so only that byte of the
    // word read back changes before the word is written.
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1) << (8 * (offset & 3));
    word = (word & ~mask) | ((value << (8 * (offset & 3))) & mask);
    model_.Write(DspBoardModel::kWindowBar, at, &word, 4);
    return;
  }
  if (bar != 0) return;
  std::vector<int> interrupts;
  {
    base::AutoLock lock(mu_);
    if (offset >= kMailbox0 && offset + width <= kMailbox0 + sizeof(mailboxes_)) {
      memcpy(mailboxes_ + (offset - kMailbox0), &value, width);
    } else if (offset == kDoorbell) {
      doorbells_.push_back(value);
      // Doorbell 0 starts the firmware only while it is stopped and both entry words are set;
      // otherwise it falls through and starts channel 0.
      if (value == 0 && StartFirmwareLocked()) {
      } else if (value < kChannels) {
        abort_armed_ = false;
        // The tag is captured at the doorbell, so the done byte echoes it even if the mailbox
        // changes before completion.
        const uint8_t tag = MailboxLocked(static_cast<int>(value)).Done & kDoneTagMask;
        // The command is held while hold_ is set or a read waits for data. With a clock set, it is
        // due at clock time plus delay_. Otherwise its due time is 0, which completes it now.
        int64_t due = hold_ || WaitsForDataLocked(static_cast<int>(value)) ? kHeld : clock_ ? clock_() + delay_ : 0;
        if (due == 0) {
          interrupts.push_back(CompleteLocked(static_cast<int>(value), tag));
        } else {
          pending_.push_back({static_cast<int>(value), due, tag});
        }
      } else if (value == kAbortFirst) {
        abort_armed_ = true;
      } else if (value == kAbortSecond && abort_armed_) {
        abort_armed_ = false;
        // The second half of the abort drops every held and delayed command unless
        // complete_after_abort_ keeps them. A 9 without a preceding 8 is ignored.
        if (!complete_after_abort_) pending_.clear();
      }
    } else if (offset == kIrqClear) {
      if (value & 1) irq_status_ = 0;
    } else if (offset == kLineEnable) {
      if (value & 1) {
        bool was = line_enabled_;
        line_enabled_ = true;
        // A level line: enabling with the status raised interrupts at once.
        if (!was && !options_.message_interrupts && irq_status_ != 0) interrupts.push_back(-1);
      }
    } else if (offset == kLineDisable) {
      if (value & 1) line_enabled_ = false;
    } else {
      uint32_t at = static_cast<uint32_t>(offset & ~3ull);
      uint32_t word = model_.Register(at);
      uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1) << (8 * (offset & 3));
      model_.SetRegister(at, (word & ~mask) | ((value << (8 * (offset & 3))) & mask));
    }
  }
  Raise(interrupts);
}

bool DspBoard::StartFirmwareLocked() {
  // The firmware starts only once, and an entry word of 0 on either core counts as unloaded.
  if (firmware_running_ || model_.MemoryWord(kCore0EntryWord) == 0 || model_.MemoryWord(kCore1EntryWord) == 0) {
    return false;
  }
  // The record holds the version word at byte 0 and the NUL-terminated text at kVersionTextOffset,
  // with zeros elsewhere.
  uint8_t record[132] = {};
  memcpy(record, &options_.firmware_version, 4);
  const char text[] = "Copyright (simulated DSP)";
  memcpy(record + kVersionTextOffset, text, sizeof(text));
  model_.SetMemory(kVersionRecord, record, sizeof(record));
  firmware_running_ = true;
  return true;
}

int DspBoard::CompleteLocked(int channel, uint8_t tag) {
  Mailbox m = MailboxLocked(channel);
  uint16_t units = m.Length;
  // short_units_ caps the units moved: Length 8 with a cap of 3 moves and reports 3.
  if (short_units_ != 0) units = std::min(units, short_units_.load());
  size_t bytes = size_t{units} * kUnit;
  std::vector<uint8_t> data(bytes);
  // A write to the DSP copies the host bytes into the channel's sink; without a host the block
  // stays zeros.
  if (m.Direction == kToDsp) {
    if (host_ != nullptr) host_->ReadHost(m.Address, data.data(), bytes);
    sinks_[channel].push_back(std::move(data));
  } else {
    auto& source = sources_[channel];
    // One block per transfer when reads wait for data: the rest of the transfer is zeros.
    const size_t fill =
        options_.reads_wait_for_data && !source.empty() ? std::min(bytes, source.front().size()) : bytes;
    for (size_t done = 0; done < fill && !source.empty();) {
      auto& block = source.front();
      size_t n = std::min(fill - done, block.size());
      memcpy(data.data() + done, block.data(), n);
      done += n;
      block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      if (block.empty()) source.pop_front();
    }
    if (host_ != nullptr) host_->WriteHost(m.Address, data.data(), bytes);
  }
  m.Length = units;
  // The done byte is the tag, or 0, with kDoneBit set, and Length becomes the units actually
  // moved.
  m.Done = static_cast<uint8_t>((options_.echoes_tags ? tag : 0) | kDoneBit);
  SetMailboxLocked(channel, m);
  irq_status_ |= kIrqStatusRaised;
  if (options_.message_interrupts) return channel;
  // Line mode reports -1 only while the line is enabled; the status bit stays raised either way,
  // so enabling the line later interrupts at once.
  return line_enabled_ ? -1 : kNoInterrupt;
}

void DspBoard::CompletePending(size_t most) {
  std::vector<int> interrupts;
  {
    base::AutoLock lock(mu_);
    // Commands complete in doorbell order, up to `most` of them, whether held or delayed.
    for (size_t done = 0; done < most && !pending_.empty(); ++done) {
      const Command command = pending_.front();
      pending_.pop_front();
      interrupts.push_back(CompleteLocked(command.channel, command.tag));
    }
  }
  Raise(interrupts);
}

void DspBoard::Poll() {
  std::vector<int> interrupts;
  {
    base::AutoLock lock(mu_);
    // Without a clock no command has a due time, so Poll does nothing.
    if (!clock_) return;
    int64_t now = clock_();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        interrupts.push_back(CompleteLocked(it->channel, it->tag));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Raise(interrupts);
}

void DspBoard::Raise(const std::vector<int>& interrupts) {
  BoardHost* host;
  {
    base::AutoLock lock(mu_);
    // host_ is read under mu_, and RaiseInterrupt is called without the lock held.
    host = host_;
  }
  if (host == nullptr) return;
  bool line = false;
  for (int interrupt : interrupts) {
    if (interrupt == kNoInterrupt || (interrupt == -1 && line)) continue;  // the line is a level
    line = line || interrupt == -1;
    host->RaiseInterrupt(interrupt);
  }
}

uint32_t DspBoard::ReadConfig(uint32_t offset, void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Read(offset, data, length);
}

uint32_t DspBoard::WriteConfig(uint32_t offset, const void* data, uint32_t length) {
  base::AutoLock lock(mu_);
  return config_.Write(offset, data, length);
}

void DspBoard::Attach(BoardHost* host) {
  base::AutoLock lock(mu_);
  host_ = host;
}

bool DspBoard::WaitsForDataLocked(int channel) {
  // Only reads from the DSP wait, and only while the channel has no block queued.
  return options_.reads_wait_for_data && MailboxLocked(channel).Direction == kFromDsp && sources_[channel].empty();
}

void DspBoard::Feed(int channel, std::vector<uint8_t> block) {
  std::vector<int> interrupts;
  {
    base::AutoLock lock(mu_);
    sources_[channel].push_back(std::move(block));
    // A read waiting for this channel's data takes it now (a held board keeps it waiting).
    if (options_.reads_wait_for_data && !hold_) {
      // Takes the first held command on this channel; commands with a finite due time are left to
      // Poll.
      auto waiting = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Command& c) { return c.channel == channel && c.due == kHeld; });
      if (waiting != pending_.end()) {
        const uint8_t tag = waiting->tag;
        pending_.erase(waiting);
        interrupts.push_back(CompleteLocked(channel, tag));
      }
    }
  }
  Raise(interrupts);
}

std::vector<std::vector<uint8_t>> DspBoard::TakeWritten(int channel) {
  base::AutoLock lock(mu_);
  std::vector<std::vector<uint8_t>> out;
  // Swapping hands over the blocks and leaves the sink empty.
  out.swap(sinks_[channel]);
  return out;
}

void DspBoard::set_completion_delay(std::function<int64_t()> clock, int64_t delay) {
  base::AutoLock lock(mu_);
  clock_ = std::move(clock);
  // Due times are computed at the doorbell, so this affects only commands started afterwards.
  delay_ = delay;
}

std::vector<uint32_t> DspBoard::doorbells() {
  base::AutoLock lock(mu_);
  return doorbells_;
}

Mailbox DspBoard::mailbox(int channel) {
  base::AutoLock lock(mu_);
  return MailboxLocked(channel);
}

}  // namespace boards
