/*
 * Keeps at most one TorvaneDeviceHandle per device object on each thread, in a thread-local map
 * keyed by device pointer. Each handle holds a reference to the device and one sub-handle per
 * channel device, all built with the same observe flag. Create and GetInstance look handles up in
 * the map. DestroyHandle erases the entry, frees the map once it is empty and deletes the handle.
 * Every runner operation fetches the runner through the device and does nothing, or returns false
 * or null, when either one is missing.
 */
#include "torvane/device/adapter/torvane_device_handle.h"

#include <array>
#include <map>
#include <memory>

#include "platform/base/logging.h"
#include "torvane/device/device_notification_types.h"
#include "torvane/device/osc_device/osc_data_collecter.h"

namespace torvane {

namespace {

using HandleMap = std::map<TorvaneDevice*, TorvaneDeviceHandle*>;

// Created with the thread's first handle, deleted with its last.
thread_local HandleMap* handle_map = nullptr;

// Builds one handle for each Sja1000 index from 0 to kSja1000DeviceCount-1, so the array member
// can be filled in the constructor's initializer list.
std::array<std::unique_ptr<Sja1000DeviceHandle>, kSja1000DeviceCount> MakeSja1000Handles(TorvaneDevice* manager,
                                                                                         bool observe) {
  std::array<std::unique_ptr<Sja1000DeviceHandle>, kSja1000DeviceCount> handles;
  for (int i = 0; i < kSja1000DeviceCount; ++i) {
    handles[i] = std::make_unique<Sja1000DeviceHandle>(manager->sja1000_device(i), observe);
  }
  return handles;
}

}  // namespace

// static
TorvaneDeviceHandle* TorvaneDeviceHandle::Create(TorvaneDevice* manager, bool observe) {
  CHECK_OR_RETURN(manager, nullptr);
  // The map is made by the thread's first Create; GetInstance and DestroyHandle treat a null map
  // as holding no handles.
  if (!handle_map) handle_map = new HandleMap;
  auto it = handle_map->find(manager);
  // A duplicate fails the check in debug builds, and in every build the existing handle is
  // returned without making a second one, so the one-handle-per-device rule holds.
  if (!DEBUG_CHECK_MSG(it == handle_map->end(), "one thread at most has one DeviceManagerHandle per DeviceManager")) {
    return it->second;
  }
  auto* handle = new TorvaneDeviceHandle(manager, observe);
  handle_map->emplace(manager, handle);
  return handle;
}

// static
TorvaneDeviceHandle* TorvaneDeviceHandle::GetInstance(TorvaneDevice* manager) {
  CHECK_OR_RETURN(manager, nullptr);
  if (!handle_map) return nullptr;
  auto it = handle_map->find(manager);
  return it == handle_map->end() ? nullptr : it->second;
}

TorvaneDeviceHandle::TorvaneDeviceHandle(TorvaneDevice* manager, bool observe)
    : observe_(observe),
      device_(manager),
      frame_handle_(manager->frame_device(), observe),
      sja1000_handles_(MakeSja1000Handles(manager, observe)),
      osc_handle_(manager->osc_device(), observe) {
  for (int i = 0; i < kWaveDeviceCount; ++i) {
    wave_handles_[i] = std::make_unique<WaveDeviceHandle>(manager->wave_device(i), observe);
  }
  // The registration names this manager as the source, so only this device's destruction ends the
  // handle.
  if (observe_) {
    registrar_.Add(this, NOTIFICATION_DEVICE_DESTRUCTION_STARTED, common::Source<TorvaneDevice>(manager));
  }
}

TorvaneDeviceHandle::~TorvaneDeviceHandle() {
  // The device reference goes first: its last release posts the deletion to the device thread.
  device_ = nullptr;
}

// Each check rejects a handle that is not the one registered for its device on this thread; after
// any failure the handle is neither erased nor deleted.
void TorvaneDeviceHandle::DestroyHandle() {
  if (!DEBUG_CHECK_MSG(handle_map != nullptr, "Handle no register in handle map")) return;
  auto it = handle_map->find(device_.get());
  if (!DEBUG_CHECK_MSG(it != handle_map->end(), "Handle no register in handle map")) return;
  if (!DEBUG_CHECK(it->second == this)) return;
  handle_map->erase(it);
  // Deleting the emptied map keeps the rule that it exists only while the thread holds a handle;
  // the next Create makes a new one.
  if (handle_map->empty()) {
    delete handle_map;
    handle_map = nullptr;
  }
  // The handle must not be touched after this; callers, Observe included, have to return at once.
  delete this;
}

Sja1000DeviceHandle* TorvaneDeviceHandle::sja1000_device_handle(int index) {
  CHECK_OR_RETURN(index >= 0 && index < kSja1000DeviceCount, nullptr);
  return sja1000_handles_[index].get();
}

WaveDeviceHandle* TorvaneDeviceHandle::wave_device_handle(int index) {
  CHECK_OR_RETURN(index >= 0 && index < kWaveDeviceCount, nullptr);
  return wave_handles_[index].get();
}

// A null device or runner fails a debug check; every caller then skips its action, the Is methods
// return false and the queue getters return null.
TorvaneDeviceRunner* TorvaneDeviceHandle::GetRunner() {
  TorvaneDeviceRunner* rec = device_ ? device_->device_runner() : nullptr;
  DEBUG_CHECK(rec);
  return rec;
}

void TorvaneDeviceHandle::StartAll() {
  if (auto* runner = GetRunner()) runner->StartAll();
}
void TorvaneDeviceHandle::StopAll() {
  if (auto* runner = GetRunner()) runner->StopAll();
}
void TorvaneDeviceHandle::StartFrame() {
  if (auto* runner = GetRunner()) runner->StartFrame();
}
void TorvaneDeviceHandle::StopFrame() {
  if (auto* runner = GetRunner()) runner->StopFrame();
}
bool TorvaneDeviceHandle::IsFrameStart() {
  auto* runner = GetRunner();
  return runner && runner->IsFrameStart();
}
void TorvaneDeviceHandle::StartWave() {
  if (auto* runner = GetRunner()) runner->StartWave();
}
void TorvaneDeviceHandle::StopWave() {
  if (auto* runner = GetRunner()) runner->StopWave();
}
bool TorvaneDeviceHandle::IsWaveStart() {
  auto* runner = GetRunner();
  return runner && runner->IsWaveStart();
}
void TorvaneDeviceHandle::StartOsc() {
  if (auto* runner = GetRunner()) runner->StartOsc();
}
void TorvaneDeviceHandle::StopOsc() {
  if (auto* runner = GetRunner()) runner->StopOsc();
}
// Also false when the runner has no osc collector.
bool TorvaneDeviceHandle::IsOscRunning() {
  auto* runner = GetRunner();
  return runner && runner->osc_data_collecter() && runner->osc_data_collecter()->IsRunning();
}
scoped_refptr<TorvaneDeviceRunner::FrameQueueType> TorvaneDeviceHandle::FrameQueue() {
  auto* runner = GetRunner();
  return runner ? runner->FrameQueue() : nullptr;
}
scoped_refptr<TorvaneDeviceRunner::WaveQueueType> TorvaneDeviceHandle::WaveQueue() {
  auto* runner = GetRunner();
  return runner ? runner->WaveQueue() : nullptr;
}
void TorvaneDeviceHandle::AddOscObserver(ThreadedLoopRun::Observer* observer) {
  auto* runner = GetRunner();
  if (runner && runner->osc_data_collecter()) runner->osc_data_collecter()->AddObserver(observer);
}
void TorvaneDeviceHandle::RemoveOscObserver(ThreadedLoopRun::Observer* observer) {
  auto* runner = GetRunner();
  if (runner && runner->osc_data_collecter()) runner->osc_data_collecter()->RemoveObserver(observer);
}

// Only the device's destruction-started notification is registered, so any call ends the handle;
// its device reference is dropped in the destructor.
void TorvaneDeviceHandle::Observe(int /*type*/, const common::NotificationSource& /*source*/,
                                  const common::NotificationDetails& /*details*/) {
  DestroyHandle();
}

}  // namespace torvane
