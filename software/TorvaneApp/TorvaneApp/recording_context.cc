/*
 * Gives each of the eight channel contexts a pointer to the run's one shared capture counter.
 */
#include "TorvaneApp/TorvaneApp/recording_context.h"

RecordingContext::RecordingContext() {
  for (auto& channel : channels_) channel = std::make_unique<ChannelContext>(&capture_counter_);
}

RecordingContext::~RecordingContext() = default;
