// TorvaneDataLoop: the recording engine, a lazy process-wide singleton (GetInstance; deleted by
// the at-exit manager). It answers the live data interface from the context of the current
// run, or of the last one until the next starts; before the first run every operation
// answers 0.
//
// Threads: the live operations may be called from any thread at any time (pages on the
// user-interface thread, the store's service threads). Each takes a shared reference to the
// current context under context_mu_ and reads the channel rings under their own locks, so a
// new run or a release never frees a context that is still being read.
#pragma once

#include <memory>

#include "TorvaneApp/TorvaneApp/recording_context.h"
#include "platform/base/lock.h"
#include "torvane/device/pelmar_interface.h"

class TorvaneDataLoop final : public ISampDataRead {
 public:
  // The process's engine.
  static TorvaneDataLoop* GetInstance();

  // The process uses GetInstance; tests make their own.
  TorvaneDataLoop();
  TorvaneDataLoop(const TorvaneDataLoop&) = delete;
  TorvaneDataLoop& operator=(const TorvaneDataLoop&) = delete;
  ~TorvaneDataLoop();

  // ISampDataRead
  int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first, std::vector<_CAN_RECORD>* frames) override;
  int32_t ReadLastWaveEvent(uint8_t channel, ADCRecordHead* head1, std::vector<uint8_t>* samples1, ADCRecordHead* head2,
                            std::vector<uint8_t>* samples2, uint32_t* position) override;
  int32_t GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) override;
  int GetPendingFrameCount(uint8_t channel) override;
  int GetPendingWaveCount(uint8_t channel) override;
  int32_t ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                        std::vector<_ADC_RECORD_INDEX_K>* records) override;

  // The context the live operations answer from: a new run installs its own; null forgets
  // the last one. Readers still holding the old one keep it alive until they are done.
  void SetCurrentContext(std::shared_ptr<RecordingContext> context);
  std::shared_ptr<RecordingContext> CurrentContext();

 private:
  // The current context's channel `channel`, with the reference that keeps it alive; null
  // when there is no context or the channel number is `limit` or more.
  ChannelContext* Channel(uint8_t channel, unsigned limit, std::shared_ptr<RecordingContext>* hold);

  // State below is protected by context_mu_.
  base::Lock context_mu_;
  std::shared_ptr<RecordingContext> context_;
};
