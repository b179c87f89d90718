// What the main window's pages ask of the window that holds them. MainDlg implements it and
// outlives its pages. User-interface thread only.
#pragma once

class IPageHost {
 public:
  // The channel (0..7) the pages show.
  virtual int current_channel() const = 0;
  // A recording runs, or its stop has not completed: recorded projects must stay as they are.
  virtual bool IsRecordingBusy() = 0;

 protected:
  ~IPageHost() = default;
};
