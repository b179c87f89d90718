#include "TorvaneApp/TorvaneApp/engine/recording_context.h"

#include <new>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "torvane/device/pelmar_interface.h"
#include "torvane/device/recording_config_rule.h"
#include "workfold/workfold.h"

namespace {

// A smaller frame buffer when the full one cannot be had: the run still records, in more passes.
constexpr uint32_t kFallbackFrameBatch = 0x1000;

}  // namespace

InputMap MakeInputMap(const _PELMAR_CONFIG& config) {
  InputMap map{};
  unsigned taken = 0, shared = 0;
  for (unsigned i = 0; i < kWaveChannels; ++i) {
    const unsigned inputs = WaveInputsOf(i, config.wave[i]);
    shared |= taken & inputs;
    taken |= inputs;
    for (unsigned input = 0; input < kWaveChannels; ++input) {
      if ((inputs & (1u << input)) == 0) continue;
      map[input].channel = static_cast<uint8_t>(i);
      // Both bus lines on the pair: the second input carries the second line.
      map[input].second_line = config.wave[i].wave_mode == 0 && (input & 1) != 0 ? 1 : 0;
    }
  }
  // Two channels on one input cannot be told apart there: neither gets its records.
  for (unsigned input = 0; input < kWaveChannels; ++input) {
    if ((shared & (1u << input)) != 0) map[input] = InputMapEntry{};
  }
  return map;
}

uint32_t EventWindow(uint32_t sample_rate, uint32_t bit_rate) {
  return bit_rate == 0 ? 0 : sample_rate * 10u / bit_rate;
}

RecordingContext::RecordingContext() : wake_event_(os::CreateEvent(1, 0)) {
  for (auto& channel : channels_) channel = std::make_unique<ChannelContext>(&capture_counter_);
}

RecordingContext::~RecordingContext() = default;

void RecordingContext::AbandonSlot(unsigned k) {
  // Reachable to the end: neither freed under the system's write nor counted as a leak.
  static auto* abandoned = new std::vector<std::unique_ptr<WriteSlot>>;
  static base::Lock* abandoned_mu = new base::Lock;
  {
    base::AutoLock lock(*abandoned_mu);
    abandoned->push_back(std::move(slots_[k]));
  }
  slots_[k] = std::make_unique<WriteSlot>(device_, nullptr, static_cast<uint8_t>(k));
  slots_[k]->set_failed();
}

void RecordingContext::Build(IPelmar* device, IProject* project, os::HWND main_window) {
  device_ = device;
  project_ = project;
  main_window_ = main_window;
  for (unsigned k = 0; k < slots_.size(); ++k) {
    IFile* raw_file = project != nullptr ? project->GetWaveFile(k) : nullptr;
    slots_[k] = std::make_unique<WriteSlot>(device, raw_file, static_cast<uint8_t>(k));
  }
  _PELMAR_CONFIG config{};
  config.selector = kConfigSelectAll;
  if (device == nullptr || !device->GetConfig(config)) {
    LOG(ERROR) << "recording: the device configuration could not be read; no channel records";
    config = _PELMAR_CONFIG{};
  }
  if (const char* reason = WaveInputClaimRefusal(config)) {
    LOG(ERROR) << "recording: " << reason << "; the shared inputs' records are left out";
  }
  input_map_ = MakeInputMap(config);
  // The project says what this run records, whatever changed since it was created.
  if (project != nullptr) WriteWaveModes(project, config);
  for (unsigned j = 0; j < kChannels; ++j) {
    if (config.can[j].enable == 0) continue;
    uint8_t wave_value = 0;
    uint32_t window = 0;
    if (j < kWaveChannels && config.wave[j].enable != 0) {
      wave_value = static_cast<uint8_t>(config.wave[j].wave_mode + 1);
      window = EventWindow(config.wave[j].sample_rate, config.can[j].baud_rate);
    }
    channels_[j]->Setup(static_cast<uint8_t>(j), project, wave_value, window);
  }
  // A kept block: the next run reads into the memory this one gave back.
  frame_buffer_size_ = kFrameBatch;
  try {
    frame_buffer_ = std::make_unique<comm::KeptArray<_CAN_RECORD>>(frame_buffer_size_);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "recording: no memory for the frame buffer; reading in smaller batches";
    frame_buffer_size_ = kFallbackFrameBatch;
    frame_buffer_ = std::make_unique<comm::KeptArray<_CAN_RECORD>>(frame_buffer_size_);
  }
}
