// What a remote peer (the network and USB services) may change in the store: never the index
// builder's own files (canN.imp, canN.filter, canN.head, canN.idx of any project), never any
// file of the project being recorded, and no file grown by more than kMaxRemoteGrowth bytes in
// one request (a far offset or size would otherwise make a sparse file of any size). The
// project being recorded is not deleted either.
//
// The store itself does not apply these rules: the recorder and the index builder write
// these files through it.
#pragma once

#include <cstdint>
#include <string>

#include "communication/comm.h"

namespace comm::recording_guard {

// Growth of a file one remote request may cause, beyond its current size.
constexpr int64_t kMaxRemoteGrowth = 64ll << 20;

// Whether `project` (a store directory name) is the one being recorded: marked running in the
// store's listing while the controller, when the store has one, records.
bool IsRecordingProject(IComm* store, const std::string& project);

// Whether a root-relative file name is one of the index builder's own files.
bool IsBuilderFile(const std::string& name);

// Why a peer may not change `name` at all; nullptr when it may.
const char* RefuseChange(IComm* store, const std::string& name);

// Why a peer may not open `name` with `disposition`; nullptr when it may. Opening that could
// create or truncate is a change.
const char* RefuseOpen(IComm* store, const std::string& name, os::DWORD disposition);

// Why a peer may not make the file `name` (now `size` bytes) end at `end`; nullptr when it may.
const char* RefuseResize(IComm* store, const std::string& name, int64_t size, int64_t end);

// Why a peer may not delete directory `name`; nullptr when it may.
const char* RefuseDelete(IComm* store, const std::string& name);

}  // namespace comm::recording_guard
