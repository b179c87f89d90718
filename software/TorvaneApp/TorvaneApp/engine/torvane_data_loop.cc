#include "TorvaneApp/TorvaneApp/engine/torvane_data_loop.h"

#include <algorithm>
#include <chrono>

#include "TorvaneApp/TorvaneApp/window/window_messages.h"
#include "platform/base/lazy_instance.h"
#include "platform/base/logging.h"
#include "platform/os/settings.h"
#include "torvane/device/pelmar_interface.h"
#include "workfold/workfold.h"

namespace {

base::LazyInstance<TorvaneDataLoop> g_data_loop = LAZY_INSTANCE_INITIALIZER;

// Waveform channels: the first four CAN channels.

// A batch this small means the device has little waiting: the reader pauses before the next.
constexpr uint32_t kBusyBatch = 0x20000;
// Frames handed to the channels together: each channel's locks are taken once per span, and
// others wait for a channel at most while it takes its part of a span.
constexpr uint32_t kFrameSpan = 0x2000;
// Pause of the reader and the writer while there is little to do; once the stop was asked for,
// the device only drains, and shorter pauses end the run promptly.
constexpr os::DWORD kPauseMs = 100;
constexpr os::DWORD kDrainPauseMs = 10;
// What the channel rings hold goes to their files at least this often: a crash loses no more.
constexpr base::TimeDelta kWriteThroughPeriod = base::TimeDelta::FromSeconds(1);
// Blocks given back unwritten in one pass when neither raw file can take them.
constexpr unsigned kDiscardPerPass = 64;

base::TimeDelta StopBoundSetting() {
  const os::DWORD seconds = os::Settings("TorvaneApp").GetDword("StopDrainSeconds", 30, 1, 24 * 3600);
  return base::TimeDelta::FromSeconds(seconds);
}

void Post(os::HWND window, os::UINT message) {
  if (!os::PostMessage(window, message, 0, 0)) {
    LOG(WARNING) << "recording: message " << message << " could not be posted to the main window";
  }
}

// Pauses up to kPauseMs (kDrainPauseMs after the stop); one of `events` ends it earlier.
void Pause(const RecordingContext& run, const os::HANDLE* events, os::DWORD count) {
  const os::DWORD ms = run.stop.load() ? kDrainPauseMs : kPauseMs;
  if (count == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else {
    os::WaitForMultipleObjects(count, events, 0, ms);
  }
}

// Marks the stop time once: the first of a stop request and a device found stopped by itself.
void NoteStopTime(RecordingContext& context) {
  int64_t none = 0;
  context.stop_ticks.compare_exchange_strong(none, context.clock->NowTicks().ToInternalValue());
}

}  // namespace

TorvaneDataLoop* TorvaneDataLoop::GetInstance() { return g_data_loop.Pointer(); }

TorvaneDataLoop::TorvaneDataLoop() = default;

TorvaneDataLoop::~TorvaneDataLoop() { WaitAndRelease(); }

void TorvaneDataLoop::SetStopBoundForTesting(const base::TickClock* clock, base::TimeDelta bound) {
  base::AutoLock lock(run_mu_);
  clock_ = clock;
  stop_bound_ = bound;
}

int TorvaneDataLoop::Start(IPelmar* device, IProject* project) {
  base::AutoLock lock(run_mu_);
  // The previous run ends first: its files are complete before anything else happens.
  if (writer_.joinable()) writer_.join();
  SetCurrentContext(nullptr);
  auto context = std::make_shared<RecordingContext>();
  if (clock_ != nullptr) context->clock = clock_;
  context->stop_bound = stop_bound_.is_zero() ? StopBoundSetting() : stop_bound_;
  context->Build(device, project, main_window_.load());
  context->recording_seen_ticks.store(context->clock->NowTicks().ToInternalValue());
  SetCurrentContext(context);
  writer_ = std::thread([this, context] { WriterThread(context); });
  return 1;
}

void TorvaneDataLoop::RequestStop() {
  std::shared_ptr<RecordingContext> context = CurrentContext();
  if (!context) return;
  NoteStopTime(*context);
  context->stop.store(true);
  os::SetEvent(context->wake_event());
}

void TorvaneDataLoop::WaitAndRelease() {
  base::AutoLock lock(run_mu_);
  if (writer_.joinable()) writer_.join();
  SetCurrentContext(nullptr);
}

bool TorvaneDataLoop::IsRunOver(RecordingContext& context) {
  if (context.given_up.load() || context.device_away.load()) return true;
  IPelmar* device = context.device();
  unsigned status = 0;
  // A status that cannot be read counts as not idle.
  const bool known = device != nullptr && device->GetDeviceStatus(status);
  const base::TimeTicks now = context.clock->NowTicks();
  if (known && (status & kDeviceStatusRecording) != 0) {
    context.device_recorded.store(true);
    context.recording_seen_ticks.store(now.ToInternalValue());
  }
  const bool idle =
      known && (status & (kDeviceStatusIdle | kDeviceStatusRecording | kDeviceStatusStopping)) == kDeviceStatusIdle;
  const bool drained = idle && device->GetFrameCount() == 0 && device->GetWaveBlockCount() == 0;
  if (!context.stop.load()) {
    // A device that recorded and went idle by itself ends the run as a stop would. One never
    // seen recording (it went idle before the first look, or its status cannot be read) ends
    // it once it has stayed so for the stop bound, with nothing left to read.
    const base::TimeTicks seen = base::TimeTicks::FromInternalValue(context.recording_seen_ticks.load());
    const bool recording = known && (status & kDeviceStatusRecording) != 0;
    const bool away = !recording && now - seen > context.stop_bound && device != nullptr &&
                      device->GetFrameCount() == 0 && device->GetWaveBlockCount() == 0;
    if (!(drained && context.device_recorded.load()) && !away && device != nullptr) return false;
    NoteStopTime(context);
    if (!context.stop.exchange(true)) {
      LOG(WARNING) << (drained && context.device_recorded.load()
                           ? "recording: the device stopped by itself; the run ends"
                           : "recording: the device has not been recording; the run ends");
    }
    if (away) context.device_away.store(true);
    if (!drained) return true;
  }
  if (drained) return true;
  const base::TimeTicks asked = base::TimeTicks::FromInternalValue(context.stop_ticks.load());
  if (context.clock->NowTicks() - asked <= context.stop_bound) return false;
  if (!context.given_up.exchange(true)) {
    LOG(ERROR) << "recording: the device did not become idle within " << context.stop_bound.InSeconds()
               << " s of the stop; left unread: " << (device != nullptr ? device->GetFrameCount() : 0) << " frames and "
               << (device != nullptr ? device->GetWaveBlockCount() : 0) << " waveform blocks";
  }
  return true;
}

void TorvaneDataLoop::WriterThread(std::shared_ptr<RecordingContext> context) {
  RecordingContext& run = *context;
  std::thread reader([this, &run] { ReaderThread(run); });
  std::minstd_rand random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  base::TimeTicks written = run.clock->NowTicks();
  BlockOrder order;
  for (;;) {
    const bool wait = ServiceWriteSlots(run, random, &order);
    if (run.clock->NowTicks() - written >= kWriteThroughPeriod) {
      WriteThrough(run);
      written = run.clock->NowTicks();
    }
    for (unsigned c = 0; c < RecordingContext::kChannels; ++c) {
      if (run.channel(c).write_failed()) run.disk_full.store(true);
    }
    if (run.disk_full.load()) ReportDiskFull(run);
    if (IsRunOver(run)) break;
    if (!wait) continue;
    // Wake on a write completing or on the stop.
    os::HANDLE events[3];
    os::DWORD count = 0;
    for (unsigned k = 0; k < 2; ++k) {
      if (!run.slot(k).failed() && run.slot(k).has_pending()) events[count++] = run.slot(k).event();
    }
    if (!run.stop.load()) events[count++] = run.wake_event();
    Pause(run, events, count);
  }
  reader.join();
  FinalFlush(run);
  // Only now are the files complete: whoever acts on the end may close or delete them.
  Post(run.main_window(), kRecordStoppedMsg);
}

void TorvaneDataLoop::ReaderThread(RecordingContext& run) {
  uint32_t next = 0;
  uint32_t count = 0;
  FrameSort sort;
  for (std::vector<uint32_t>& positions : sort) positions.reserve(kFrameSpan);
  for (;;) {
    const uint32_t read = ReadFrames(run, &sort, &next, &count);
    const bool held = next < count;
    if (run.given_up.load()) break;
    if (!held && IsRunOver(run)) break;
    if (held || read < kBusyBatch) {
      const os::HANDLE wake = run.wake_event();
      Pause(run, &wake, run.stop.load() ? 0 : 1);
    }
  }
  // Given up: what is still held has nowhere to go.
  for (; next < count; ++next) run.frames_lost[run.frame_buffer()[next].channel].fetch_add(1);
}

uint32_t TorvaneDataLoop::ReadFrames(RecordingContext& run, FrameSort* sort, uint32_t* next, uint32_t* count) {
  uint32_t read = 0;
  _CAN_RECORD* buffer = run.frame_buffer();
  if (*next >= *count) {
    *next = 0;
    *count = 0;
    if (run.device() == nullptr) return 0;
    read = std::min(run.device()->ReadFrame(run.frame_buffer_size(), buffer), run.frame_buffer_size());
    *count = read;
  }
  // Frames a channel cannot take yet (its ring could not move on) wait in the buffer, in
  // order; once the stop was asked for they are counted lost instead.
  const bool stopping = run.stop.load();
  while (*next < *count) {
    *next = TakeFrameSpan(run, sort, *next, *count);
    if (*next == *count) break;
    // A frame that makes its channel's ring move on goes alone: the move may fail.
    const _CAN_RECORD& frame = buffer[*next];
    if (!run.channel(frame.channel).OnFrame(frame)) {
      if (!stopping) break;
      run.frames_lost[frame.channel].fetch_add(1);
    }
    ++*next;
  }
  return read;
}

uint32_t TorvaneDataLoop::TakeFrameSpan(RecordingContext& run, FrameSort* sort, uint32_t begin, uint32_t end) {
  const _CAN_RECORD* buffer = run.frame_buffer();
  uint64_t room[RecordingContext::kChannels];
  for (unsigned c = 0; c < RecordingContext::kChannels; ++c) {
    room[c] = run.channel(c).FrameRoom();
    (*sort)[c].clear();
  }
  // Each channel's frames are taken in their order, and no frame of the span is refused, so
  // taking them channel by channel leaves every file as taking them one by one would.
  const uint32_t stop = end - begin > kFrameSpan ? begin + kFrameSpan : end;
  uint32_t k = begin;
  for (; k < stop; ++k) {
    const unsigned c = buffer[k].channel;
    if ((*sort)[c].size() == room[c]) break;
    (*sort)[c].push_back(k);
  }
  for (unsigned c = 0; c < RecordingContext::kChannels; ++c) {
    if (!(*sort)[c].empty()) run.channel(c).OnFrames(buffer, (*sort)[c].data(), (*sort)[c].size());
  }
  return k;
}

void TorvaneDataLoop::FailSlot(RecordingContext& run, WriteSlot& slot, const char* why) {
  slot.set_failed();
  run.disk_full.store(true);
  LOG(ERROR) << "recording: raw waveform file " << int{slot.disk()} << " " << why
             << "; it takes no more blocks in this run";
}

void TorvaneDataLoop::EnterBlock(RecordingContext& run, WriteSlot& slot) {
  const InputMap& map = run.input_map();
  slot.ParseBlock([&](const ADCRecordHead& head, const uint8_t* payload, uint64_t position) {
    if (head.input >= kWaveChannels) return;
    const InputMapEntry& entry = map[head.input];
    if (entry.channel == kNoChannel) {
      if (run.unmapped_records.fetch_add(1) == 0) {
        LOG(ERROR) << "recording: waveform records of input " << int{head.input}
                   << ", which no channel took at the start, are left out";
      }
      return;
    }
    run.channel(entry.channel).OnWaveRecord(head, payload, position, slot.disk(), entry.second_line != 0);
  });
}

bool TorvaneDataLoop::ServiceWriteSlots(RecordingContext& run, std::minstd_rand& random, BlockOrder* order) {
  IPelmar* device = run.device();
  const unsigned first = random() % 2;
  bool free_slot = false;
  for (unsigned i = 0; i < 2; ++i) {
    const unsigned k = i == 0 ? first : 1 - first;
    WriteSlot& slot = run.slot(k);
    if (slot.failed()) continue;
    if (!slot.has_file()) {
      FailSlot(run, slot, "is missing");
      continue;
    }
    if (slot.has_pending()) {
      const WriteSlot::WriteState state = slot.Poll(false);
      if (state == WriteSlot::WriteState::kInFlight) continue;
      if (state == WriteSlot::WriteState::kFailed) {
        FailSlot(run, slot, "could not be written");
        continue;
      }
      EnterBlock(run, slot);
      order->newest_entered = std::max(order->newest_entered, order->slot_block[k]);
      order->uncommitted = true;
    }
    free_slot = true;
    if (device == nullptr) continue;
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (!device->BeginReadWave(block, length)) continue;
    if (block == nullptr || length == 0) {
      if (block != nullptr) device->FinishReadWave(block);
      continue;
    }
    order->slot_block[k] = ++order->taken;
    if (!slot.StartWrite(block, length)) {
      FailSlot(run, slot, "refused a write");
      continue;
    }
    free_slot = false;
  }
  CommitEnteredRecords(run, order);
  if (run.slot(0).failed() && run.slot(1).failed()) {
    DiscardBlocks(run);
    free_slot = true;
  }
  if (!free_slot) return true;
  return device == nullptr || device->GetWaveBlockCount() < 2;
}

void TorvaneDataLoop::CommitEnteredRecords(RecordingContext& run, BlockOrder* order) {
  if (order != nullptr) {
    if (!order->uncommitted) return;
    // A block taken before one already entered and still being written holds earlier records.
    for (unsigned k = 0; k < 2; ++k) {
      const WriteSlot& slot = run.slot(k);
      if (!slot.failed() && slot.has_pending() && order->slot_block[k] < order->newest_entered) return;
    }
    order->uncommitted = false;
  }
  // The lines each channel takes: an entry is complete once each of them has its record.
  uint8_t lines[RecordingContext::kChannels] = {};
  for (const InputMapEntry& entry : run.input_map()) {
    if (entry.channel < RecordingContext::kChannels) lines[entry.channel] |= entry.second_line != 0 ? 2 : 1;
  }
  for (unsigned c = 0; c < RecordingContext::kChannels; ++c) run.channel(c).CommitWaveRecords(lines[c]);
}

void TorvaneDataLoop::DiscardBlocks(RecordingContext& run) {
  IPelmar* device = run.device();
  if (device == nullptr) return;
  for (unsigned n = 0; n < kDiscardPerPass && device->GetWaveBlockCount() > 0; ++n) {
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (!device->BeginReadWave(block, length)) break;
    if (block != nullptr) device->FinishReadWave(block);
    if (run.blocks_lost.fetch_add(1) == 0) {
      LOG(ERROR) << "recording: neither raw waveform file can be written; waveform blocks are discarded";
    }
  }
}

void TorvaneDataLoop::WriteThrough(RecordingContext& run) {
  // Each channel syncs the raw files before it writes index entries naming their blocks (the
  // blocks were entered on this thread, after their writes completed).
  for (unsigned c = 0; c < RecordingContext::kChannels; ++c) run.channel(c).WriteHeld();
}

void TorvaneDataLoop::ReportDiskFull(RecordingContext& run) {
  if (run.disk_full_reported.exchange(true)) return;
  LOG(WARNING) << "磁盘已满！！！";
  Post(run.main_window(), kDiskFullMsg);
}

void TorvaneDataLoop::FinalFlush(RecordingContext& run) {
  for (unsigned k = 0; k < 2; ++k) {
    WriteSlot& slot = run.slot(k);
    // A failed slot has nothing in flight; its block was never written.
    if (slot.failed()) {
      slot.ReturnBlock();
      continue;
    }
    if (!slot.has_pending()) continue;
    // A write that does not complete within the stop bound is given up, not waited for.
    const WriteSlot::WriteState state = slot.WaitDone(static_cast<os::DWORD>(run.stop_bound.InMilliseconds()));
    if (state == WriteSlot::WriteState::kDone) {
      EnterBlock(run, slot);
    } else if (state == WriteSlot::WriteState::kInFlight) {
      FailSlot(run, slot, "did not complete its last write within the stop bound");
      run.AbandonSlot(k);
    } else {
      FailSlot(run, slot, "could not be written");
      slot.ReturnBlock();
    }
  }
  CommitEnteredRecords(run, nullptr);
  // Each channel's flush syncs the raw files before it writes the entries naming them.
  for (unsigned c = 0; c < RecordingContext::kChannels; ++c) {
    if (!run.channel(c).Flush()) run.disk_full.store(true);
    if (const uint64_t lost = run.frames_lost[c].load()) {
      LOG(ERROR) << "recording: channel " << c << " lost " << lost << " frames that found no room after the stop";
    }
    const ChannelRefusals refused = run.channel(c).refusals();
    if (refused.time_jumps + refused.wave_records + refused.frame_links != 0) {
      LOG(ERROR) << "recording: channel " << c << " left out " << refused.wave_records << " waveform records, "
                 << refused.frame_links << " frame links and " << refused.time_jumps << " times out of bounds";
    }
  }
  if (run.project() != nullptr) run.project()->FlushAll();
  if (const uint64_t lost = run.blocks_lost.load()) {
    LOG(ERROR) << "recording: " << lost << " waveform blocks were discarded unwritten";
  }
  if (run.disk_full.load()) ReportDiskFull(run);
}

void TorvaneDataLoop::SetCurrentContext(std::shared_ptr<RecordingContext> context) {
  std::shared_ptr<RecordingContext> old;
  {
    base::AutoLock lock(context_mu_);
    old.swap(context_);
    context_ = std::move(context);
  }
  // The old context, when this was its last reference, goes outside the lock.
}

void TorvaneDataLoop::SetCurrentContextForTesting(std::shared_ptr<RecordingContext> context) {
  base::AutoLock lock(run_mu_);
  SetCurrentContext(std::move(context));
}

std::shared_ptr<RecordingContext> TorvaneDataLoop::CurrentContext() {
  base::AutoLock lock(context_mu_);
  return context_;
}

ChannelContext* TorvaneDataLoop::Channel(uint8_t channel, unsigned limit, std::shared_ptr<RecordingContext>* hold) {
  if (channel >= limit) return nullptr;
  *hold = CurrentContext();
  return *hold ? &(*hold)->channel(channel) : nullptr;
}

int32_t TorvaneDataLoop::ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                                           std::vector<_CAN_RECORD>* frames) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  return c != nullptr && c->ReadFrames(count, first, frames) ? 1 : 0;
}

int32_t TorvaneDataLoop::ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1,
                                           ADCRecordHead* head2, std::vector<uint8_t>* samples2, uint32_t* position) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  return c != nullptr && c->ReadLastWaveEvent(head1, samples1, head2, samples2, position) ? 1 : 0;
}

int32_t TorvaneDataLoop::GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  if (c == nullptr || frames == nullptr || error_frames == nullptr) return 0;
  *frames = c->active() ? c->frames() : 0;
  *error_frames = c->active() ? c->error_frames() : 0;
  return 1;
}

int TorvaneDataLoop::GetPendingFrameCount(uint8_t channel) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  return c != nullptr ? static_cast<int>(c->PendingFrameCount()) : 0;
}

int TorvaneDataLoop::GetPendingWaveCount(uint8_t channel) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  if (c == nullptr) return 0;
  // Below 0 when the file holds entries beyond those told (see ChannelContext).
  return static_cast<int>(std::clamp<int64_t>(c->PendingWaveCount(), INT32_MIN, INT32_MAX));
}

int32_t TorvaneDataLoop::ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                                       std::vector<_ADC_RECORD_INDEX_K>* records) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, kWaveChannels, &hold);
  return c != nullptr && c->ReadWaveIndex(count, first, records) ? 1 : 0;
}
