// The main window's recording procedures as the controller reaches them.
//
// Contract: StartRecording and StopRecording may be called from any thread and run on the
// window's own thread (the window sends itself a message with SendMessageTimeout, 5 s); a call
// the window has not taken by then, or a closing window, answers false and never runs later. IsRecording reads an
// atomic flag and never waits for the window's thread: the store calls it under its lock, which that thread may be
// waiting for.
#pragma once

class IRecordingControl {
 public:
  virtual bool StartRecording() = 0;
  virtual bool StopRecording() = 0;
  virtual bool IsRecording() = 0;

 protected:
  ~IRecordingControl() = default;
};
