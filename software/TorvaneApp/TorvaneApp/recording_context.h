// RecordingContext: the state of one recording run, alive from the run's start until the next
// run starts or the engine is released. It holds the run's eight channel contexts and the
// capture counter they share; the run's threads and the live data interface read it through
// a shared reference, so a context still being read outlives its replacement.
#pragma once

#include <array>
#include <memory>

#include "TorvaneApp/TorvaneApp/channel_context.h"

class RecordingContext {
 public:
  static constexpr unsigned kChannels = 8;

  RecordingContext();
  RecordingContext(const RecordingContext&) = delete;
  RecordingContext& operator=(const RecordingContext&) = delete;
  ~RecordingContext();

  // Channel 0 to 7.
  ChannelContext& channel(unsigned index) { return *channels_[index]; }

 private:
  CaptureCounter capture_counter_{0};
  std::array<std::unique_ptr<ChannelContext>, kChannels> channels_;
};
