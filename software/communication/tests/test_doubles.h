// Test doubles of the front-panel application's objects that the store and the request
// services call: the controller (CANNotifyController), the store wrapper
// (CANCommLocalNotify) and the connection notifier (CNetServiceNofify). Each records
// the calls it gets (thread-safe: services call them from their own threads) and answers
// with values the test sets.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "communication/comm.h"
#include "communication/net_service.h"
#include "communication/protocol.h"
#include "torvane/device/pelmar_interface.h"

namespace comm::test_doubles {

// Window message the front-panel application posts after device and project changes.
constexpr unsigned kDeviceNotifyMsg = 2029;

// The controller: a recording engine and a device whose answers are fields of this object.
class CANNotifyController : public ICANController {
 public:
  // Answers. Guarded by mu_ for the services' threads; tests set them before the calls.
  struct State {
    // recording gates most answers. Frame counts, pending counts and held records come back only
    // while it is true. StartRecord and StopRecord set it when their results allow.
    bool recording = false;
    unsigned device_status = kDeviceStatusIdle;
    _PELMAR_CONFIG config{};
    _DEVICE_INFO info{};
    // A nonzero result makes SetConfig, StartRecord or StopRecord change the state. Zero leaves
    // config and recording as they were, though the call is still recorded and the notify message
    // still posted.
    int32_t set_config_result = 1;
    int32_t start_result = 1;
    int32_t stop_result = 1;
    // Per-channel counts for channels 0 to 7. GetPendingFrameCount and GetPendingWaveCount report
    // them only while recording.
    std::array<int, 8> pending_frames{};
    std::array<int, 8> pending_waves{};
    // Records held in memory per channel, numbered from first_held[channel].
    std::array<std::vector<_CAN_RECORD>, 8> held_frames;
    std::array<std::vector<_ADC_RECORD_INDEX_K>, 8> held_waves;
    // Record number of the first entry in held_frames and held_waves for each channel. For
    // example, 100 means held_frames[c][0] is record 100.
    std::array<uint64_t, 8> first_held{};
    // Totals that GetFrameCounts reports while recording; otherwise it reports zeros.
    std::array<uint64_t, 8> frame_counts{};
    std::array<uint64_t, 8> error_counts{};
    // Runs at the start of every ReadChannelFrames, under the lock (the engine moving its window).
    std::function<void(State&)> on_read_frames;
  };

  CANNotifyController() = default;
  virtual ~CANNotifyController() = default;

  void SetRecording(bool recording) {
    std::lock_guard<std::mutex> lock(mu_);
    state_.recording = recording;
  }
  void SetChannelEnabled(int channel, bool enabled) {
    std::lock_guard<std::mutex> lock(mu_);
    state_.config.can[channel].enable = enabled ? 1 : 0;
  }
  // Runs f on the state under mu_, so a test can change several answers at once while services
  // run. f must not call the controller's methods, because mu_ is a non-recursive std::mutex that
  // this thread already holds.
  template <typename F>
  void Update(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    f(state_);
  }

  // Every call as its operation name, in call order.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Counts entries equal to name, so two GetConfig calls give 2. The list keeps every call since
  // construction.
  int CallCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const std::string& call : calls_) n += call == name;
    return n;
  }
  // Messages "posted to the topmost window" as {message, parameter}.
  std::vector<std::pair<unsigned, unsigned>> posted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }

  // ISampDataRead
  int32_t ReadChannelFrames(uint8_t channel, uint16_t count, uint64_t first,
                            std::vector<_CAN_RECORD>* frames) override {
    // The call is logged before the hook runs. The hook runs under mu_ and can move first_held or
    // replace held_frames, so this read sees the moved window. For the same reason the hook must
    // not call back into the controller.
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("ReadChannelFrames");
    if (state_.on_read_frames) state_.on_read_frames(state_);
    return ReadHeld(state_.held_frames, channel, count, first, frames);
  }
  int32_t ReadLastWaveEvent(uint8_t, ADCRecordHead*, std::vector<uint8_t>*, ADCRecordHead*, std::vector<uint8_t>*,
                            uint32_t*) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("ReadLastWaveEvent");
    return 0;
  }
  // The call is recorded even when it fails. A channel of 8 or more, or a null pointer, returns 0
  // and writes nothing.
  int32_t GetFrameCounts(uint8_t channel, uint64_t* frames, uint64_t* error_frames) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetFrameCounts");
    if (channel >= 8 || !frames || !error_frames) return 0;
    *frames = state_.recording ? state_.frame_counts[channel] : 0;
    *error_frames = state_.recording ? state_.error_counts[channel] : 0;
    return 1;
  }
  int GetPendingFrameCount(uint8_t channel) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetPendingFrameCount");
    return state_.recording && channel < 8 ? state_.pending_frames[channel] : 0;
  }
  int GetPendingWaveCount(uint8_t channel) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetPendingWaveCount");
    return state_.recording && channel < 8 ? state_.pending_waves[channel] : 0;
  }
  int32_t ReadWaveIndex(uint8_t channel, uint16_t count, uint64_t first,
                        std::vector<_ADC_RECORD_INDEX_K>* records) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("ReadWaveIndex");
    return ReadHeld(state_.held_waves, channel, count, first, records);
  }

  // ICANController
  void Release() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("Release");
  }
  int32_t GetDeviceStatus(unsigned& status) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetDeviceStatus");
    status = state_.device_status;
    return 1;
  }
  int32_t GetPlateward(_DEVICE_INFO& info) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetPlateward");
    info = state_.info;
    return 1;
  }
  // Records the call, ignores the info and always returns 0.
  int32_t SetPlateward(_DEVICE_INFO&) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("SetPlateward");
    return 0;
  }
  // Stores the config only on a nonzero set_config_result, but posts {2029, 1} whatever the
  // result, as StartRecord and StopRecord also do.
  int32_t SetConfig(const _PELMAR_CONFIG& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("SetConfig");
    if (state_.set_config_result) state_.config = config;
    posted_.push_back({kDeviceNotifyMsg, 1});
    return state_.set_config_result;
  }
  int32_t GetConfig(_PELMAR_CONFIG& config) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("GetConfig");
    // As the device does: only the records the caller's selector names, then the device's own
    // bytes; the selector stays as the caller set it.
    for (unsigned n = 0; n < 8; ++n) {
      // Bits 0 to 7 of the selector pick CAN records, and bits 0 to 3 also pick wave records.
      // Selector 0x05 copies can[0], can[2], wave[0] and wave[2] and leaves the other entries as
      // the caller filled them.
      if (config.selector & (1u << n)) config.can[n] = state_.config.can[n];
    }
    for (unsigned w = 0; w < 4; ++w) {
      if (config.selector & (1u << w)) config.wave[w] = state_.config.wave[w];
    }
    // Everything from the end of the wave array to the end of the struct is copied from the stored
    // config, whatever the selector.
    const size_t tail = offsetof(_PELMAR_CONFIG, wave) + sizeof(config.wave);
    std::memcpy(reinterpret_cast<uint8_t*>(&config) + tail, reinterpret_cast<const uint8_t*>(&state_.config) + tail,
                sizeof(config) - tail);
    return 1;
  }
  int32_t StartRecord() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("StartRecord");
    // On success recording starts, which turns on the frame counts, pending counts and held
    // records.
    if (state_.start_result) state_.recording = true;
    posted_.push_back({kDeviceNotifyMsg, 1});
    return state_.start_result;
  }
  int32_t StopRecord() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("StopRecord");
    if (state_.stop_result) state_.recording = false;
    posted_.push_back({kDeviceNotifyMsg, 1});
    return state_.stop_result;
  }
  int32_t IsRecording() override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("IsRecording");
    return state_.recording ? 1 : 0;
  }

 private:
  // Up to `count` held records from number `first`; 0 when not recording or not held.
  template <typename Record>
  int32_t ReadHeld(const std::array<std::vector<Record>, 8>& held, uint8_t channel, uint16_t count, uint64_t first,
                   std::vector<Record>* out) {
    // Example: with first_held 100 and five held records, numbers 100 to 104 are covered. first
    // 102 with count 10 gives begin 2 and n = min(10, 3) = 3, so records 102 to 104. first 99 or
    // 105 falls outside and returns 0, leaving out untouched.
    if (!state_.recording || channel >= 8 || !out) return 0;
    const std::vector<Record>& ring = held[channel];
    uint64_t base = state_.first_held[channel];
    if (first < base || first >= base + ring.size()) return 0;
    size_t begin = static_cast<size_t>(first - base);
    size_t n = std::min<size_t>(count, ring.size() - begin);
    out->assign(ring.begin() + begin, ring.begin() + begin + n);
    return 1;
  }

  // Guards state_, calls_ and posted_, and is mutable so the const getters can lock it. The
  // getters return copies, giving callers a snapshot.
  mutable std::mutex mu_;
  State state_;
  std::vector<std::string> calls_;
  std::vector<std::pair<unsigned, unsigned>> posted_;
};

// The store wrapper: forwards every operation to the wrapped store except
// GetChannelStatistics, which it answers from the controller; a successful DeleteDirectory
// also "posts" message 2029 with parameter 4 to the main window.
class CANCommLocalNotify : public IComm {
 public:
  // Neither pointer is owned. The store is released only through Release, and controller_ may be
  // null.
  CANCommLocalNotify(IComm* store, CANNotifyController* controller) : store_(store), controller_(controller) {}
  virtual ~CANCommLocalNotify() = default;

  std::vector<std::pair<unsigned, unsigned>> posted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }

  // Releases the wrapped store; the wrapper itself is the test's.
  void Release() override {
    // Clearing store_ makes a second Release do nothing rather than release the store twice.
    if (store_) store_->Release();
    store_ = nullptr;
  }
  os::BOOL IsConnected() override { return store_->IsConnected(); }
  os::BOOL Connect() override { return store_->Connect(); }
  os::BOOL SetCANController(ICANController* controller) override { return store_->SetCANController(controller); }
  ICANController* GetCANController() override { return store_->GetCANController(); }
  os::BOOL GetDirectoryXML(std::string& text) override { return store_->GetDirectoryXML(text); }
  os::BOOL CreateDirectory(const std::string& name) override { return store_->CreateDirectory(name); }
  os::BOOL DeleteDirectory(const std::string& name) override {
    os::BOOL result = store_->DeleteDirectory(name);
    // Only a successful delete posts {2029, 4}. A failed one leaves posted() unchanged.
    if (result) {
      std::lock_guard<std::mutex> lock(mu_);
      posted_.push_back({kDeviceNotifyMsg, 4});
    }
    return result;
  }
  os::BOOL PathExists(const std::string& path) override { return store_->PathExists(path); }
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override {
    return store_->OpenFile(name, disposition);
  }
  IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) override {
    return store_->CreateIndexBuilder(prefix, channel);
  }
  os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) override { return store_->ReleaseIndexBuilder(builder); }
  os::BOOL CloseFile(IFile* file) override { return store_->CloseFile(file); }
  os::BOOL CloseAllFiles() override { return store_->CloseAllFiles(); }
  void SetRemoteClient(os::BOOL connected) override { store_->SetRemoteClient(connected); }
  // statistics must have room for eight entries. The wrapped store is not asked. Each channel's
  // counts come from the controller's GetFrameCounts, logging eight calls there, and stay 0
  // without a controller or while it is not recording.
  os::BOOL GetChannelStatistics(ChannelStatistics* statistics) override {
    if (!statistics) return 0;
    for (uint8_t channel = 0; channel < 8; ++channel) {
      uint64_t frames = 0, errors = 0;
      if (controller_) controller_->GetFrameCounts(channel, &frames, &errors);
      statistics[channel].frames = frames;
      statistics[channel].error_frames = errors;
    }
    return 1;
  }
  // roots is an array parameter, so only a pointer to the caller's four strings is passed on.
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override { return store_->SetDisks(enable, roots); }
  os::BOOL GetDisksEnabled() override { return store_->GetDisksEnabled(); }
  os::BOOL IsDirectoryRunning(const std::string& name) override { return store_->IsDirectoryRunning(name); }

 private:
  IComm* store_;
  CANNotifyController* controller_;
  mutable std::mutex mu_;
  std::vector<std::pair<unsigned, unsigned>> posted_;
};

// The connection notifier: the lines it would write to the standard output,
// "OnConnect : <peer>\n" and "OnDisconnect : <peer>\n", in call order.
class CNetServiceNofify : public INetServiceNotify {
 public:
  virtual ~CNetServiceNofify() = default;

  void OnConnect(const std::string& peer) override { Add("OnConnect : " + peer + "\n"); }
  void OnDisconnect(const std::string& peer) override { Add("OnDisconnect : " + peer + "\n"); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  // Takes the line by value and moves it in under the lock, since the callbacks can come from
  // several service threads.
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A recording store: counts references like the local store, keeps files in memory and
// writes every call into a log; for the command table and the HTTP answers.
class FakeStore;

// A file whose contents live in the public data string. Each operation is logged through the
// store, but data itself is not guarded by the store's mutex.
class FakeFile final : public IFile {
 public:
  FakeFile(FakeStore* store, std::string name) : store_(store), name_(std::move(name)) {}
  os::BOOL GetSize(int64_t* size) override;
  os::BOOL SetSize(os::DWORD low, os::DWORD high) override;
  os::BOOL Write(os::DWORD low, os::DWORD high, os::DWORD length, const void* data, os::OVERLAPPED*) override;
  os::BOOL Read(os::DWORD low, os::DWORD high, os::DWORD length, void* buffer, os::OVERLAPPED*) override;
  os::HANDLE GetHandle() override { return os::INVALID_HANDLE_VALUE; }

  // Survives CloseFile, because the store keeps the object, so a later OpenFile of the same name
  // sees the same contents.
  std::string data;

 private:
  FakeStore* store_;
  std::string name_;
};

// An index builder that logs its calls and keeps the last filter. It hands out no index or head
// file.
class FakeBuilder final : public IIndexBuild {
 public:
  explicit FakeBuilder(FakeStore* store) : store_(store) {}
  double GetProgress() override;
  os::BOOL SetFilter(const IndexFilter* filter) override;
  os::BOOL GetFilter(IndexFilter* filter) override;
  IFile* GetIdxFile() override { return nullptr; }
  IFile* GetHeadFile() override { return nullptr; }
  os::BOOL Start() override;
  os::BOOL Stop() override;

  // The last filter given to SetFilter, copied so it outlives the caller's buffer. GetFilter hands
  // these values back.
  std::string filter_data;
  uint32_t enable = 0;

 private:
  FakeStore* store_;
};

// Counts references like the local store and writes every call into a log.
class FakeStore : public IComm {
 public:
  // Takes mu_ itself, so callers must not hold the lock when they log. GetDirectoryXML logs before
  // locking for this reason.
  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(call);
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  int remote_clients() {
    std::lock_guard<std::mutex> lock(mu_);
    return remote_clients_;
  }
  // Sum of open counts over files and builders. It is 0 when every OpenFile has been matched by
  // CloseFile and every CreateIndexBuilder by ReleaseIndexBuilder.
  int open_references() {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& [name, entry] : files_) n += entry.second;
    for (auto& [name, entry] : builders_) n += entry.second;
    return n;
  }

  void SetDirectoryText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    directory_text = text;
  }

  // Does nothing; the fake lives as long as the test keeps it.
  void Release() override {}
  os::BOOL IsConnected() override { return 1; }
  os::BOOL Connect() override { return 1; }
  os::BOOL SetCANController(ICANController* controller) override {
    controller_ = controller;
    return 1;
  }
  ICANController* GetCANController() override { return controller_; }
  os::BOOL GetDirectoryXML(std::string& text) override {
    Log("GetDirectoryXML");
    std::lock_guard<std::mutex> lock(mu_);
    text = directory_text;
    return 1;
  }
  os::BOOL CreateDirectory(const std::string& name) override {
    Log("CreateDirectory " + name);
    return 1;
  }
  os::BOOL DeleteDirectory(const std::string& name) override {
    Log("DeleteDirectory " + name);
    return 1;
  }
  os::BOOL PathExists(const std::string&) override { return 0; }
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override {
    Log("OpenFile " + name + " " + std::to_string(disposition));
    // A name containing missing fails with nullptr after the call is logged, so tests can drive
    // the open-failure path.
    if (name.find("missing") != std::string::npos) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    // There is one FakeFile per name. Reopening returns the same object, with its data, and raises
    // its count.
    auto& entry = files_[name];
    if (!entry.first) entry.first = std::make_unique<FakeFile>(this, name);
    ++entry.second;
    return entry.first.get();
  }
  IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) override {
    Log("CreateIndexBuilder " + prefix + " " + std::to_string(channel));
    std::lock_guard<std::mutex> lock(mu_);
    auto& entry = builders_[prefix];
    if (!entry.first) entry.first = std::make_unique<FakeBuilder>(this);
    ++entry.second;
    return entry.first.get();
  }
  // Matches by pointer. An unknown builder, or one whose count is already 0, returns 0, so an
  // extra release shows up.
  os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) override {
    Log("ReleaseIndexBuilder");
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, entry] : builders_) {
      if (entry.first.get() == builder && entry.second > 0) return --entry.second, 1;
    }
    return 0;
  }
  os::BOOL CloseFile(IFile* file) override {
    Log("CloseFile");
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, entry] : files_) {
      if (entry.first.get() == file && entry.second > 0) return --entry.second, 1;
    }
    return 0;
  }
  os::BOOL CloseAllFiles() override {
    Log("CloseAllFiles");
    return 1;
  }
  void SetRemoteClient(os::BOOL connected) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The count goes up on connect and down on disconnect, but never below zero.
    remote_clients_ += connected ? 1 : (remote_clients_ > 0 ? -1 : 0);
  }
  os::BOOL GetChannelStatistics(ChannelStatistics* statistics) override {
    Log("GetChannelStatistics");
    // Channel i gets the pair {i, 1}, so each entry differs. statistics must hold eight entries.
    for (int i = 0; i < 8; ++i) statistics[i] = {static_cast<uint64_t>(i), 1};
    return 1;
  }
  os::BOOL SetDisks(os::BOOL, const std::string[4]) override { return 0; }
  os::BOOL GetDisksEnabled() override { return 0; }
  os::BOOL IsDirectoryRunning(const std::string&) override { return 0; }

 private:
  std::mutex mu_;
  std::vector<std::string> log_;
  std::string directory_text = "<Directory/>";
  // Entries are never erased, so pointers handed out stay valid for the store's lifetime, even at
  // count 0.
  std::map<std::string, std::pair<std::unique_ptr<FakeFile>, int>> files_;
  std::map<std::string, std::pair<std::unique_ptr<FakeBuilder>, int>> builders_;
  int remote_clients_ = 0;
  ICANController* controller_ = nullptr;
};

inline os::BOOL FakeFile::GetSize(int64_t* size) {
  store_->Log("GetSize " + name_);
  *size = static_cast<int64_t>(data.size());
  return 1;
}
inline os::BOOL FakeFile::SetSize(os::DWORD low, os::DWORD high) {
  // The log shows the 64-bit size built from both words; for example, high 1 and low 16 logs
  // 4294967312.
  store_->Log("SetSize " + std::to_string(static_cast<uint64_t>(high) << 32 | low));
  data.resize(low);
  return 1;
}
inline os::BOOL FakeFile::Write(os::DWORD low, os::DWORD high, os::DWORD length, const void* bytes, os::OVERLAPPED*) {
  // Both words set to 0xFFFFFFFF mean writing at the end of the data.
  bool append = low == 0xFFFFFFFF && high == 0xFFFFFFFF;
  store_->Log(append ? "Write append" : "Write " + std::to_string(low));
  // Example: with data abc, a 4-byte write of WXYZ at 1 resizes to 5 and gives aWXYZ; an append
  // starts at 3. A gap past the end is filled with zero bytes by resize.
  size_t at = append ? data.size() : low;
  if (data.size() < at + length) data.resize(at + length);
  if (length != 0) data.replace(at, length, static_cast<const char*>(bytes), length);
  return 1;
}
inline os::BOOL FakeFile::Read(os::DWORD low, os::DWORD, os::DWORD length, void* buffer, os::OVERLAPPED*) {
  store_->Log("Read " + std::to_string(low) + " " + std::to_string(length));
  // A read that reaches past the end fails with 0 rather than returning fewer bytes.
  if (low + length > data.size()) return 0;
  std::memcpy(buffer, data.data() + low, length);
  return 1;
}
inline double FakeBuilder::GetProgress() {
  store_->Log("GetProgress");
  // A fixed value that tests can look for in an answer.
  return 42.5;
}
inline os::BOOL FakeBuilder::SetFilter(const IndexFilter* filter) {
  store_->Log("SetFilter " + std::to_string(filter->enable) + " " + std::to_string(filter->size));
  enable = filter->enable;
  // A null data pointer leaves filter_data empty, whatever size says. enable and size are logged
  // as given.
  filter_data.assign(filter->data ? reinterpret_cast<const char*>(filter->data) : "", filter->data ? filter->size : 0);
  return 1;
}
inline os::BOOL FakeBuilder::GetFilter(IndexFilter* filter) {
  store_->Log("GetFilter");
  filter->enable = enable;
  filter->size = static_cast<uint32_t>(filter_data.size());
  // The array belongs to the caller, who frees it with delete[]. The extra byte means even an
  // empty filter gets a real allocation.
  filter->data = new uint8_t[filter_data.size() + 1];
  std::memcpy(filter->data, filter_data.data(), filter_data.size());
  return 1;
}
inline os::BOOL FakeBuilder::Start() {
  store_->Log("Start");
  return 1;
}
inline os::BOOL FakeBuilder::Stop() {
  store_->Log("Stop");
  return 1;
}

}  // namespace comm::test_doubles
