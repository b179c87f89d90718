// The USB service: the framed request protocol served over the appliance's USB device link,
// against the same store and controller as the network service and with its request handlers
// (the same caps, name checks and access rules). The link has no login: the cable is physical
// access to the recorder.
//
// One process-wide object with one thread. The front-panel application starts it with its
// wrapped store when the main window initialises, stops it when the window closes and restarts
// it from a menu command. Start, Stop and Release come from one caller thread. Slots are in
// declaration order; no exception crosses them.
#pragma once

#include "communication/comm.h"
#include "platform/base/export.h"

class TORVANE_EXPORT IUSBService {
 public:
  // 0: Stop, then the adapter is released and forgotten; the service object stays.
  virtual void Release() = 0;
  // 1: obtains an adapter when it has none; a running service keeps the store it was given.
  // 0 when no adapter could be made (memory short): nothing is served, and the next Start
  // tries again.
  virtual os::BOOL Start(IComm* store) = 0;
  // 2: returns once the thread has ended and the peer's files and builders are given back.
  virtual os::BOOL Stop() = 0;

 protected:
  ~IUSBService() = default;  // takes no slot
};

// The process-wide service, made on the first call and destroyed when the library unloads.
extern "C" TORVANE_EXPORT IUSBService* GetUSBService();
