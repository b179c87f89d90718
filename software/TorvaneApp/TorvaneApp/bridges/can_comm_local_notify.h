// CANCommLocalNotify: the store as the front panel and its services see it. Every operation goes
// to the wrapped store unchanged, except: Release deletes the wrapper only (the store stays),
// a successful DeleteDirectory tells the main window its project list changed, and
// GetChannelStatistics answers from the recording engine. Any thread, as the store.
#pragma once

#include "communication/comm.h"

class CANCommLocalNotify : public IComm {
 public:
  explicit CANCommLocalNotify(IComm* comm) : comm_(comm) {}
  virtual ~CANCommLocalNotify() = default;

  void Release() override;
  os::BOOL IsConnected() override;
  os::BOOL Connect() override;
  os::BOOL SetCANController(ICANController* controller) override;
  ICANController* GetCANController() override;
  os::BOOL GetDirectoryXML(std::string& text) override;
  os::BOOL CreateDirectory(const std::string& name) override;
  os::BOOL DeleteDirectory(const std::string& name) override;
  os::BOOL PathExists(const std::string& path) override;
  IFile* OpenFile(const std::string& name, os::DWORD disposition) override;
  IIndexBuild* CreateIndexBuilder(const std::string& prefix, int channel) override;
  os::BOOL ReleaseIndexBuilder(IIndexBuild* builder) override;
  os::BOOL CloseFile(IFile* file) override;
  os::BOOL CloseAllFiles() override;
  void SetRemoteClient(os::BOOL connected) override;
  os::BOOL GetChannelStatistics(ChannelStatistics* statistics) override;
  os::BOOL SetDisks(os::BOOL enable, const std::string roots[4]) override;
  os::BOOL GetDisksEnabled() override;
  os::BOOL IsDirectoryRunning(const std::string& name) override;

 private:
  IComm* const comm_;  // not owned
};
