// The project store: the recording projects of one store object (IComm), listed, sized,
// deleted and opened as projects whose files are reached through that store. The same code
// serves a store on the local data disks and a remote one; Workfold does no file input or
// output of its own.
//
// Contracts:
// - Slots are in declaration order and must not be reordered. Results are 0 for failure.
// - Objects are freed only through their Release; the interfaces declare no destructor.
// - A workspace is used by one thread at a time. A project serialises its operations with its
//   own re-entrant lock (GetFile, StopIndexBuilders, ResetTimeIndexes and IsRunning excepted);
//   the files GetFile and GetWaveFile hand out serialise their own calls.
// - Lock order: channel data object, then project, then store.
// - A project belongs to its caller, who closes and releases it before the store object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busforge/can_record.h"
#include "communication/channel_files.h"
#include "communication/comm.h"
#include "platform/base/export.h"

class IProject;

// One CAN channel of an open project, for readers of recordings: records by position through
// page caches, time searches, waveforms and the channel's identifier index. A record that
// cannot be read is the missing value (every byte 0xFF). Lock order: the channel object, then
// the project, then the store; each page cache's own lock last.
class TORVANE_EXPORT IChannelDataInfo {
 public:
  // 0: 0 to 7.
  virtual uint32_t GetChannel() = 0;
  // 1: always 1.
  virtual uint8_t GetFlagOn() = 0;
  // 2: 0 no waveform, 1 two inputs, 2 one input; determined once from the first frame, the first
  // waveform index record or the project's "WaveMode".
  virtual int GetWaveMode() = 0;
  // 3: always 0.
  virtual uint8_t GetFlagOff() = 0;
  // 4: with refresh, the frame file's size / 40 becomes the count first.
  virtual uint64_t GetRecordCount(os::BOOL refresh) = 0;
  // 5: 0 past the count or for a missing record.
  virtual os::BOOL GetRecord(uint64_t position, _CAN_RECORD* record) = 0;
  // 6: the same for the channel's waveform index file (canN.widx).
  virtual uint64_t GetAdcIndexCount(os::BOOL refresh) = 0;
  // 7: one waveform block of a waveform index record: location 0 and 1 the two inputs, 2 their
  // difference (two-input mode). Blocks are cached (129 at most).
  virtual os::BOOL ReadWave(uint64_t position, uint32_t location, ADCRecordHead* head, std::vector<uint8_t>* samples,
                            os::BOOL unpack) = 0;
  // 8: both inputs around a frame: `heads` (128 bytes) the first record's two headers, `samples`
  // 2T bytes (the first input's T, then the second's). With context the record before is read
  // too and the frame's start moves by its length.
  virtual os::BOOL ReadRecordWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples,
                                  os::BOOL context) = 0;
  // 9: a changed filter is handed to the builder and the build started again.
  virtual os::BOOL ApplyFilter(const IndexFilter* filter) = 0;
  // 10: the builder's filter; its data is a new[] copy that the caller delete[]s.
  virtual void GetFilter(IndexFilter* filter) = 0;
  // 11: heads of the finished index.
  virtual uint32_t GetFrameIndexCount() = 0;
  // 12: key and the key's frame count of a head.
  virtual os::BOOL GetFrameIndexHead(uint32_t position, uint32_t* key, uint64_t* reached) = 0;
  // 13: a head's entries covering frames from .. to (0: the last), with their offset words;
  // word offsets are made relative to the returned words.
  virtual os::BOOL QueryFrameIndex(uint64_t from, uint64_t to, uint32_t head, std::vector<FrameIndexEntry>* entries,
                                   std::vector<uint16_t>* words) = 0;
  // 14: 100 when complete, -100 without a builder.
  virtual double GetIndexProgress() = 0;
  // 15: seconds since 1970 from the project's "systemtime"; 0 when absent.
  virtual int64_t GetStartTime() = 0;
  // 16: the later of the last frame's and the last waveform record's time; 0 without records.
  virtual uint64_t GetLastTime() = 0;
  // 17: time index items counted by the last refresh.
  virtual uint64_t GetTimeIndexCount() = 0;
  // 18: 0 past the count or for a missing item.
  virtual os::BOOL GetTimeIndexItem(uint64_t position, TimeIndexItem* item) = 0;
  // 19: the item of t's 0.1 s (the first for t < 0, the last past the end; the zero item of an
  // empty time file); 0 when it could not be read.
  virtual os::BOOL GetTimeIndexItemAt(int64_t time, TimeIndexItem* item) = 0;
  // 20: the frame's time (no count check).
  virtual uint64_t GetRecordTime(uint64_t position) = 0;
  // 21: the frame nearest to t, ties to the later; 0 for t <= 0 and an empty channel.
  virtual uint64_t FindRecordByTime(int64_t time) = 0;
  // 22: the waveform record's time; all ones when it is not written yet.
  virtual uint64_t GetAdcIndexTime(uint64_t position) = 0;
  // 23: the waveform record nearest to t, ties to the later; unwritten numbers are never chosen.
  virtual uint64_t FindAdcIndexByTime(int64_t time) = 0;
  // 24: 0 past the count or for a missing record.
  virtual os::BOOL GetAdcIndexRecord(uint64_t position, _ADC_RECORD_INDEX_K* record) = 0;
  // 25: waveform index records counted by the last refresh.
  virtual uint64_t GetAdcIndexTotal() = 0;
  // 26: counts again from the file sizes (flushing widx and time first).
  virtual void Recount() = 0;
  // 27: heads of the finished index after re-reading the head file; 0 while incomplete.
  virtual uint32_t RefreshFrameIndex() = 0;

 protected:
  ~IChannelDataInfo() = default;
};

// One recording: a directory of the store with config.xml, five files per CAN channel, four
// wave index files and two raw waveform files, opened as one table of 47 file objects.
// Channel, disk and index arguments out of range give 0, null or a size of 0.
class TORVANE_EXPORT IProject {
 public:
  // 0: Close, then destroy.
  virtual void Release() = 0;
  // 1: mode 1 creates every file for recording (all 47 must open); mode 2 opens an existing
  // project without counting its channels; any other mode opens it for reading.
  virtual os::BOOL Open(int mode) = 0;
  // 2: stops and hands back the index builders and every file; may run again.
  virtual os::BOOL Close() = 0;
  // 3, 4: config.xml pairs keyed "<channel>\<key>"; channel -1 is the whole project.
  virtual os::BOOL SetConfig(int channel, const std::string& key, const std::string& value) = 0;
  virtual os::BOOL GetConfig(int channel, const std::string& key, std::string& value) = 0;
  // 5, 6
  virtual os::BOOL AppendFrame(unsigned channel, const void* data, uint32_t length) = 0;
  virtual os::BOOL AppendWave(unsigned disk, const void* data, uint32_t length) = 0;
  // 7, 8
  virtual uint64_t GetFrameFileSize(unsigned channel) = 0;
  virtual uint64_t GetWaveFileSize(unsigned disk) = 0;
  // 9, 10: whole-length reads only.
  virtual os::BOOL ReadFrame(unsigned channel, uint64_t offset, uint32_t length, void* buffer) = 0;
  virtual os::BOOL ReadWave(unsigned disk, uint64_t offset, uint32_t length, void* buffer) = 0;
  // 11: the header and payload at the record's location. `head` receives the 64-byte header,
  // whose byte count becomes the bytes delivered; `destination` (capacity bytes) the payload,
  // unpacked when it is packed and `unpack` is set. Fails when it would not fit.
  virtual os::BOOL ReadWaveBlock(const WaveIdxRecord* record, ADCRecordHead* head, uint8_t* destination,
                                 uint32_t capacity, os::BOOL unpack) = 0;
  // 12: both inputs' samples around a frame: `heads` gets the first record's two headers (128
  // bytes), `samples` the first input's samples then the second's. With context the record
  // before is read too, and the frame's start moves by its length. Delivers what it read before
  // a failure when that is at least one record.
  virtual os::BOOL ReadFrameWave(_CAN_RECORD* frame, uint8_t* heads, std::vector<uint8_t>* samples,
                                 os::BOOL context) = 0;
  // 13, 14
  virtual uint64_t GetWaveIdxSize(unsigned index) = 0;
  virtual uint64_t GetWidxSize(unsigned channel) = 0;
  // 15, 16
  virtual os::BOOL AppendWaveIdx(unsigned index, const void* data, uint32_t length) = 0;
  virtual os::BOOL AppendWidx(unsigned channel, const void* data, uint32_t length) = 0;
  // 17, 18, 19
  virtual uint64_t GetTimeSize(unsigned channel) = 0;
  virtual os::BOOL AppendTime(unsigned channel, const void* data, uint32_t length) = 0;
  virtual os::BOOL ReadTime(unsigned channel, uint64_t offset, uint32_t length, void* buffer) = 0;
  // 20, 21
  virtual os::BOOL ReadWaveIdx(unsigned index, uint64_t offset, uint32_t length, void* buffer) = 0;
  virtual os::BOOL ReadWidx(unsigned channel, uint64_t offset, uint32_t length, void* buffer) = 0;
  // 22: the record of that number in wave<index>.idx, its first 8 bytes replaced by its position.
  virtual os::BOOL FindWaveIdxEntry(unsigned index, uint64_t number, WaveIdxRecord* record) = 0;
  // 23: the raw waveform file of disk 0 or 1; the recording engine writes it overlapped.
  virtual IFile* GetWaveFile(unsigned disk) = 0;
  // 24, 25: per-channel byte counters (64-bit, wrapping). The recording engine also adds its
  // error counts here.
  virtual os::BOOL AddByteCount(unsigned channel, uint64_t bytes) = 0;
  virtual os::BOOL GetByteCount(unsigned channel, uint64_t* bytes) = 0;
  // 26: flushes the system buffers of every open local file; 1.
  virtual os::BOOL FlushAll() = 0;
  // 27: null before Open and after Close.
  virtual IChannelDataInfo* GetChannelDataInfo(unsigned channel) = 0;
  // 28: entry family + index of the file table; family is the first entry of a kind
  // (0 config, 1 raw waveform, 3 wave index, 7 frame, 15 phead, 23 pidx, 31 time, 39 widx).
  virtual IFile* GetFile(unsigned index, unsigned family) = 0;
  // 29: Stop on every channel's builder; the last Stop's result, 1 without builders.
  virtual os::BOOL StopIndexBuilders() = 0;
  // 30: empties every open widx file, then every open time file.
  virtual void ResetTimeIndexes() = 0;
  // 31: whether the store marks the project as being recorded.
  virtual os::BOOL IsRunning() = 0;

 protected:
  ~IProject() = default;
};

// The list of projects of one store, from its directory document.
class TORVANE_EXPORT IWorkspace {
 public:
  // 0
  virtual void Release() = 0;
  // 1: 1 for a store object, else 0. The store is not owned.
  virtual os::BOOL SetComm(IComm* comm) = 0;
  // 2: rebuilds the list; *changed tells whether the document text changed. The store's
  // answer, or 0 when the text does not parse (the list is then kept).
  virtual os::BOOL Refresh(int* changed) = 0;
  // 3, 4
  virtual os::BOOL GetProjectCount(int* count) = 0;
  virtual os::BOOL GetProjectName(unsigned index, std::string& name) = 0;
  // 5, 6: names compared ignoring case; only listed projects are found.
  virtual os::BOOL GetProjectSize(const std::string& project, uint64_t* size) = 0;
  virtual os::BOOL GetFileSize(const std::string& project, const std::string& file, uint64_t* size) = 0;
  // 7: deletes in the store; the list entry goes only on an exact-case match.
  virtual os::BOOL DeleteProject(const std::string& project) = 0;
  // 8: tries every listed project, then empties the list; 1 when all deletions succeeded.
  virtual os::BOOL DeleteAll() = 0;
  // 9: a new project opened with the mode, owned by the caller; null when the opening fails.
  virtual IProject* OpenProject(const std::string& project, int mode) = 0;

 protected:
  ~IWorkspace() = default;
};

// Null for a null store object.
extern "C" TORVANE_EXPORT IWorkspace* CreateWorkspace(IComm* comm);

// Sets "WaveMode" of waveform channels 0-3 from `config`: "0" for a channel that is off, else
// the device's mode + 1. A project opened for recording takes them from its store's controller;
// the recording engine sets them again from the configuration its run started with.
TORVANE_EXPORT void WriteWaveModes(IProject* project, const _PELMAR_CONFIG& config);
