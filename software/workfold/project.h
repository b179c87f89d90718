// CProject: one recording project over a store object. Lives on whichever thread opened it;
// every operation but GetFile, StopIndexBuilders, ResetTimeIndexes and IsRunning holds the
// project's re-entrant lock (Open calls SetConfig under it). The store object must outlive
// the project; the file objects GetFile hands out stay valid until Close.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "workfold/workfold.h"

class CChannelDataInfo;

// Entries of the project's file table; a kind's first entry is its family number.
enum ProjectFileFamily : unsigned {
  kConfigFile = 0,   // <name>\config.xml
  kRawWaveFile = 1,  // <name>\wave0.bin@disk0, <name>\wave1.bin@disk1
  kWaveIdxFile = 3,  // <name>\wave0.idx .. wave3.idx
  kFrameFile = 7,    // <name>\can<i>.frame
  kPheadFile = 15,   // <name>\can<i>.phead
  kPidxFile = 23,    // <name>\can<i>.pidx
  kTimeFile = 31,    // <name>\can<i>.time
  kWidxFile = 39,    // <name>\can<i>.widx
};
constexpr unsigned kProjectFileCount = 47;
constexpr int kProjectChannels = 8;

// config.xml larger than this is refused like an unreadable one (a remote store's file must
// not drive the size of an allocation).
constexpr int64_t kMaxConfigFileSize = 1 << 20;
// Payloads are read through a staging buffer of this size; ReadFrameWave stages each input in
// one of its own.
constexpr uint32_t kWaveStagingSize = 1 << 20;

using ProjectFileTable = std::array<IFile*, kProjectFileCount>;

class CProject : public IProject {
 public:
  CProject(IComm* comm, int mode, const std::string& name);
  virtual ~CProject();
  CProject(const CProject&) = delete;
  CProject& operator=(const CProject&) = delete;

  void Release() override;
  os::BOOL Open(int mode) override;
  os::BOOL Close() override;
  os::BOOL SetConfig(int channel, const std::string& key, const std::string& value) override;
  os::BOOL GetConfig(int channel, const std::string& key, std::string& value) override;
  os::BOOL AppendFrame(unsigned channel, const void* data, uint32_t length) override;
  os::BOOL AppendWave(unsigned disk, const void* data, uint32_t length) override;
  uint64_t GetFrameFileSize(unsigned channel) override;
  uint64_t GetWaveFileSize(unsigned disk) override;
  os::BOOL ReadFrame(unsigned channel, uint64_t offset, uint32_t length, void* buffer) override;
  os::BOOL ReadWave(unsigned disk, uint64_t offset, uint32_t length, void* buffer) override;
  os::BOOL ReadWaveBlock(const WaveIdxRecord* record, ADCRecordHead* head, uint8_t* destination, uint32_t capacity,
                         os::BOOL unpack) override;
  os::BOOL ReadFrameWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples, os::BOOL context) override;
  uint64_t GetWaveIdxSize(unsigned index) override;
  uint64_t GetWidxSize(unsigned channel) override;
  os::BOOL AppendWaveIdx(unsigned index, const void* data, uint32_t length) override;
  os::BOOL AppendWidx(unsigned channel, const void* data, uint32_t length) override;
  uint64_t GetTimeSize(unsigned channel) override;
  os::BOOL AppendTime(unsigned channel, const void* data, uint32_t length) override;
  os::BOOL ReadTime(unsigned channel, uint64_t offset, uint32_t length, void* buffer) override;
  os::BOOL ReadWaveIdx(unsigned index, uint64_t offset, uint32_t length, void* buffer) override;
  os::BOOL ReadWidx(unsigned channel, uint64_t offset, uint32_t length, void* buffer) override;
  os::BOOL FindWaveIdxEntry(unsigned index, uint64_t number, WaveIdxRecord* record) override;
  IFile* GetWaveFile(unsigned disk) override;
  os::BOOL AddByteCount(unsigned channel, uint64_t bytes) override;
  os::BOOL GetByteCount(unsigned channel, uint64_t* bytes) override;
  os::BOOL FlushAll() override;
  IChannelDataInfo* GetChannelDataInfo(unsigned channel) override;
  // These three read the tables without the lock, on purpose: a stop or a reset must not wait
  // behind a long operation of another thread. The tables change only in Open and Close, which
  // the project's owner does not run meanwhile.
  IFile* GetFile(unsigned index, unsigned family) override NO_THREAD_SAFETY_ANALYSIS;
  os::BOOL StopIndexBuilders() override NO_THREAD_SAFETY_ANALYSIS;
  void ResetTimeIndexes() override NO_THREAD_SAFETY_ANALYSIS;
  os::BOOL IsRunning() override;

  const std::string& name() const { return name_; }

 private:
  // The table entry of a family, or null when `index` is not below `limit` or it is not open.
  IFile* Entry(unsigned family, unsigned index, unsigned limit) EXCLUSIVE_LOCKS_REQUIRED(mu_);
  IFile* OpenTableFile(const std::string& name, os::DWORD disposition);
  os::BOOL AppendTo(unsigned family, unsigned index, unsigned limit, const void* data, uint32_t length);
  os::BOOL ReadFrom(unsigned family, unsigned index, unsigned limit, uint64_t offset, uint32_t length, void* buffer);
  uint64_t SizeOf(unsigned family, unsigned index, unsigned limit);
  void WriteWaveModes() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void LoadConfigMap() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  IComm* const comm_;       // not owned
  const std::string name_;  // as the caller gave it
  // Re-entrant: Open calls SetConfig, the waveform readers call each other. Taken after a
  // channel data object's lock and before the store's; Open, while it makes the channel data
  // objects, sets them up under it before anyone else can reach them.
  base::RecursiveLock mu_;
  int mode_ GUARDED_BY(mu_);
  std::map<std::string, std::string> config_ GUARDED_BY(mu_);
  ProjectFileTable files_ GUARDED_BY(mu_){};
  // ReadFrameWave's per-input sample staging, allocated at its first use.
  std::vector<uint8_t> staging_[2] GUARDED_BY(mu_);
  // ReadWaveBlock's payload staging; holds nothing beyond one call.
  std::vector<uint8_t> payload_ GUARDED_BY(mu_);
  std::array<uint64_t, kProjectChannels> byte_counts_ GUARDED_BY(mu_){};
  std::array<std::unique_ptr<CChannelDataInfo>, kProjectChannels> channels_ GUARDED_BY(mu_);
};
