// Rebuild of a channel's time index (canN.time) and waveform index (canN.widx) from its frame
// file and the project's waveform index files, for recordings whose time index is missing.
//
// The items are those the recording engine writes while recording: item k is filled when the
// first frame at or after k x 0.1 s is met, with the number of frames before it and the error
// frames since the previous item; its waveform half is filled when the first waveform record
// at or after k x 0.1 s is met, with the highest waveform record number so far and the records
// with samples of each input since the previous item. Once a stream has no record left, the
// items after it repeat its final value (the total frame count, the highest waveform record
// number) with no counts, up to the item after the last record of any stream. Time stamps
// count from the clock's origin, so the items from 0 up to the first record are written too; a
// first record more than a year past the origin, or a record more than a week past the one
// before, is taken for a corrupt time stamp and ends the rebuild there.
//
// What a rebuild may write is bounded by its input: the items up to the first record, then a
// day plus an hour of items for each record read (a quiet channel still gets its items; one
// implausible time stamp does not fill the disk), and waveform record numbers up to four per
// waveform record read plus the cache's window. A bound exceeded, or the volume running short
// of space as the files grow, ends the rebuild as corrupt, with both files emptied.
//
// A stopped rebuild keeps where it was: Resume goes on from there, and the files end
// byte-identical to those of an uninterrupted rebuild.
//
// Runs on the index builder's worker thread; reaches the files only through IFile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "communication/channel_files.h"
#include "communication/comm.h"

namespace comm {

struct TimeIndexRebuildFiles {
  IFile* frame = nullptr;        // canN.frame; null: no frames
  IFile* wave_first = nullptr;   // waveform index files of the channel's two inputs; used
  IFile* wave_second = nullptr;  // only when both are given
  IFile* time = nullptr;         // canN.time, emptied and rewritten; required
  IFile* widx = nullptr;         // canN.widx, emptied and rewritten; null: left alone
};

enum class TimeIndexRebuildResult {
  kComplete,  // every record was read (records with implausible time stamps end it early)
  kStopped,   // `stop` was seen; the files hold what was written, Resume goes on
  kFailed,    // a file could not be read or written, or the input is corrupt (a bound was
              // exceeded, the volume ran short of space); canN.time and canN.widx are emptied
};

class TimeIndexRebuild {
 public:
  // Whether the volume has room for the files to grow; asked each time a file grows by a
  // cache's flush. Empty: always.
  using RoomCheck = std::function<bool()>;

  explicit TimeIndexRebuild(RoomCheck room = {});
  ~TimeIndexRebuild();
  TimeIndexRebuild(const TimeIndexRebuild&) = delete;
  TimeIndexRebuild& operator=(const TimeIndexRebuild&) = delete;

  // Rebuilds from the start over `files`. `progress` goes from 0 to 100 as the records are read.
  TimeIndexRebuildResult Run(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                             std::atomic<double>& progress);

  // After kStopped: whether `files` (the same files, maybe opened anew) hold what this rebuild
  // left: the inputs of the same sizes, the outputs as far as it had written them.
  bool CanResume(const TimeIndexRebuildFiles& files) const;
  // Goes on after kStopped over `files` (CanResume true).
  TimeIndexRebuildResult Resume(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                std::atomic<double>& progress);

  // Bytes of canN.time written so far.
  uint64_t time_bytes_written() const;

 private:
  class State;
  std::unique_ptr<State> state_;
  RoomCheck room_;
};

// One whole rebuild; `progress` goes from 0 to 100 as the records are read.
TimeIndexRebuildResult RebuildTimeIndex(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                        std::atomic<double>& progress);

}  // namespace comm
