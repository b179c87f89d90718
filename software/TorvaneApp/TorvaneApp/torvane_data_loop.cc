/*
 * Answers the live data reads by taking a shared reference to the current RecordingContext,
 * finding the asked channel in it and passing the call on. Every read answers 0 when there is no
 * context, when the channel number is out of range or when the channel's own read fails, and 1 or
 * the count otherwise. The context is swapped under context_mu_; readers keep their copy alive
 * until they return.
 */
#include "TorvaneApp/TorvaneApp/torvane_data_loop.h"

#include "platform/base/lazy_instance.h"

namespace {

// Built on the first GetInstance call.
base::LazyInstance<TorvaneDataLoop> g_data_loop = LAZY_INSTANCE_INITIALIZER;

// Waveform channels: the first four CAN channels.
constexpr unsigned kWaveChannels = 4;

}  // namespace

TorvaneDataLoop* TorvaneDataLoop::GetInstance() { return g_data_loop.Pointer(); }

TorvaneDataLoop::TorvaneDataLoop() = default;

TorvaneDataLoop::~TorvaneDataLoop() = default;

void TorvaneDataLoop::SetCurrentContext(std::shared_ptr<RecordingContext> context) {
  std::shared_ptr<RecordingContext> old;
  {
    base::AutoLock lock(context_mu_);
    // The old context is moved out under the lock and only released when `old` goes out of scope
    // at the end, after the lock is released.
    old.swap(context_);
    context_ = std::move(context);
  }
  // The old context, when this was its last reference, goes outside the lock.
}

std::shared_ptr<RecordingContext> TorvaneDataLoop::CurrentContext() {
  base::AutoLock lock(context_mu_);
  return context_;
}

ChannelContext* TorvaneDataLoop::Channel(uint8_t channel, unsigned limit, std::shared_ptr<RecordingContext>* hold) {
  // The range check comes first, so a bad channel number never takes the lock.
  if (channel >= limit) return nullptr;
  *hold = CurrentContext();
  // The returned pointer is valid only while the caller keeps `hold`; each caller keeps it as a
  // local until it returns.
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
  // Null outputs answer 0. A channel that is not active reports 0 frames and 0 error frames.
  if (c == nullptr || frames == nullptr || error_frames == nullptr) return 0;
  *frames = c->active() ? c->frames() : 0;
  *error_frames = c->active() ? c->error_frames() : 0;
  return 1;
}

int TorvaneDataLoop::GetPendingFrameCount(uint8_t channel) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  // The pending count is narrowed to int.
  return c != nullptr ? static_cast<int>(c->PendingFrameCount()) : 0;
}

int TorvaneDataLoop::GetPendingWaveCount(uint8_t channel) {
  std::shared_ptr<RecordingContext> hold;
  ChannelContext* c = Channel(channel, RecordingContext::kChannels, &hold);
  return c != nullptr ? static_cast<int>(c->PendingWaveCount()) : 0;
}

int32_t TorvaneDataLoop::ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                                       std::vector<_ADC_RECORD_INDEX_K>* records) {
  std::shared_ptr<RecordingContext> hold;
  // The wave index takes the smaller limit kWaveChannels, so channel 4 and above answer 0 here
  // even when the context has that channel.
  ChannelContext* c = Channel(channel, kWaveChannels, &hold);
  return c != nullptr && c->ReadWaveIndex(count, first, records) ? 1 : 0;
}
