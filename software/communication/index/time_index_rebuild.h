// Rebuild of a channel's time index (canN.time) and waveform index (canN.widx) from its frame
// file and the project's waveform index files, for recordings whose time index is missing.
//
// The items are those the recording engine writes while recording: item k is filled when the
// first frame at or after k x 0.1 s is met, with the number of frames before it and the error
// frames since the previous item; its waveform half is filled when the first waveform record
// at or after k x 0.1 s is met, with the highest waveform record number so far and the records
// with samples of each input since the previous item. At the end, the item of the next
// interval end gets the total frame count (and the highest waveform record number), with no
// counts. Items between those stay zero where nothing filled them. Time stamps count from the
// clock's origin, so the items from 0 up to the first record are written too; a first record
// more than a year past the origin, or a record more than a week past the one before, is taken
// for a corrupt time stamp and ends the rebuild there.
//
// Runs on the index builder's worker thread; reaches the files only through IFile.
#pragma once

#include <atomic>
#include <cstdint>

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
  kStopped,   // `stop` was seen; canN.time and canN.widx are left empty
  kFailed,    // a file could not be read or written; canN.time and canN.widx are left empty
};

// `progress` goes from 0 to 100 as the records are read.
TimeIndexRebuildResult RebuildTimeIndex(const TimeIndexRebuildFiles& files, const std::atomic<bool>& stop,
                                        std::atomic<double>& progress);

}  // namespace comm
