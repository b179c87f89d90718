// TorvaneDataLoop: the recording engine, a lazy process-wide singleton (GetInstance; deleted by
// the at-exit manager). A run moves what the device captures into the project opened for it:
// a reader thread sorts the frame records into the channels' rings, a writer thread appends
// the waveform blocks to the project's two raw files and enters their records into the
// channels' waveform indexes. The engine answers the live data interface from the context of
// the current run, or of the last one until the next starts; before the first run every
// operation answers 0.
//
// A run ends once the stop was asked for (or the device stopped by itself after recording)
// and the device is idle with nothing left to read, or when the device has not drained within
// the stop bound (the setting "StopDrainSeconds" of the component "TorvaneApp", 30 s). The
// writer then waits for the reader, writes everything that is left, flushes the project, and
// only then posts kRecordStoppedMsg to the main window: from that message on, the project's
// files are complete. A failed write (a raw file, or a channel file) posts kDiskFullMsg once
// per run; the run goes on until the main window stops it.
//
// Threads: Start, RequestStop and WaitAndRelease come from the main window's procedures (the
// user-interface thread or a service thread); Start and WaitAndRelease are serialised by
// run_mu_ and wait for the previous writer without a time limit. The live operations may be
// called from any thread at any time. Each takes a shared reference to the current context
// under context_mu_ and reads the channel rings under their own locks, so a new run or a
// release never frees a context that is still being read. run_mu_ is taken before
// context_mu_.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "TorvaneApp/TorvaneApp/engine/recording_context.h"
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

  // The window that receives kDiskFullMsg and kRecordStoppedMsg (set once at start-up).
  void SetMainWindow(os::HWND window) { main_window_.store(window); }

  // Starts a run on `device` into `project` (both not owned; they must stay until the run has
  // ended): waits for the previous run's writer, frees its context, builds the new one and
  // starts the writer. 1. The main window passes the process's device object and the project
  // proxy's current project; the engine itself knows neither holder.
  int Start(IPelmar* device, IProject* project);
  // Asks the current run to end once the device has drained (after the device was stopped).
  void RequestStop();
  // Waits for the last run's writer and frees its context.
  void WaitAndRelease();

  // Tests: the clock of the stop bound, and the bound (zero: the setting).
  void SetStopBoundForTesting(const base::TickClock* clock, base::TimeDelta bound);

  // The context the live operations answer from. Readers still holding it keep it alive until
  // they are done.
  std::shared_ptr<RecordingContext> CurrentContext();
  // Tests: SetCurrentContext, with run_mu_ taken as Start and WaitAndRelease take it.
  void SetCurrentContextForTesting(std::shared_ptr<RecordingContext> context);

 private:
  // Installs the context the live operations answer from: a new run its own; null forgets the
  // last one. Only under run_mu_, so that the order of the two locks is checked where they nest.
  void SetCurrentContext(std::shared_ptr<RecordingContext> context) EXCLUSIVE_LOCKS_REQUIRED(run_mu_);
  // The current context's channel `channel`, with the reference that keeps it alive; null
  // when there is no context or the channel number is `limit` or more.
  ChannelContext* Channel(uint8_t channel, unsigned limit, std::shared_ptr<RecordingContext>* hold);

  void WriterThread(std::shared_ptr<RecordingContext> context);
  void ReaderThread(RecordingContext& context);
  // Whether the run is over (see the class comment); notes a device seen recording, and a
  // device that stopped by itself.
  bool IsRunOver(RecordingContext& context);
  // The reader's lists of buffer positions, one per channel, reused from span to span.
  using FrameSort = std::array<std::vector<uint32_t>, RecordingContext::kChannels>;
  // One batch of frames into the channels; `next` and `count` keep what is left of the batch
  // while a channel cannot take its frame. The number of frames read from the device.
  uint32_t ReadFrames(RecordingContext& context, FrameSort* sort, uint32_t* next, uint32_t* count);
  // Hands the frames from `begin` on to their channels, each channel's frames of a span in one
  // call, up to `end` or the first frame that would make its channel's ring move on; the
  // position it stopped at.
  uint32_t TakeFrameSpan(RecordingContext& context, FrameSort* sort, uint32_t begin, uint32_t end);
  // The order the writer took its blocks in (writer thread): blocks may complete out of order,
  // and the entries of a block are committed only when no earlier block is still being written.
  struct BlockOrder {
    uint64_t taken = 0;           // blocks taken so far
    uint64_t slot_block[2] = {};  // the number (from 1) of each slot's pending block
    uint64_t newest_entered = 0;  // the highest number of a block entered
    bool uncommitted = false;     // blocks entered since the last commit
  };
  // One pass over the two write slots; whether the writer should wait before the next.
  bool ServiceWriteSlots(RecordingContext& context, std::minstd_rand& random, BlockOrder* order);
  // The channels' entered waveform records committed, when no block taken before an entered
  // one is still being written (`order` null: all are done).
  void CommitEnteredRecords(RecordingContext& context, BlockOrder* order);
  void EnterBlock(RecordingContext& context, WriteSlot& slot);
  void FailSlot(RecordingContext& context, WriteSlot& slot, const char* why);
  // Takes the waiting blocks and gives them back unwritten: neither raw file can take them.
  void DiscardBlocks(RecordingContext& context);
  void ReportDiskFull(RecordingContext& context);
  // What the channel rings hold into their files, synced to the disk with the raw files.
  void WriteThrough(RecordingContext& context);
  void FinalFlush(RecordingContext& context);

  std::atomic<os::HWND> main_window_{nullptr};

  // State below is protected by run_mu_.
  base::Lock run_mu_;
  std::thread writer_ GUARDED_BY(run_mu_);
  const base::TickClock* clock_ GUARDED_BY(run_mu_) = nullptr;  // null: the real clock
  base::TimeDelta stop_bound_ GUARDED_BY(run_mu_);              // zero: the setting

  // State below is protected by context_mu_.
  base::Lock context_mu_ ACQUIRED_AFTER(run_mu_);
  std::shared_ptr<RecordingContext> context_ GUARDED_BY(context_mu_);
};
