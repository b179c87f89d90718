// The TCP link to the external calibrator. The program only sends command lines; it never reads.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>

#include "platform/base/lock.h"
#include "sondrel/sleeper.h"

namespace sondrel {

class CClientSocket {
 public:
  // Resolves a host name to its first IPv4 address; tests replace it so no resolver is asked.
  using Resolver = std::function<bool(const std::string& host, in_addr* address)>;

  CClientSocket();
  virtual ~CClientSocket();
  CClientSocket(const CClientSocket&) = delete;
  CClientSocket& operator=(const CClientSocket&) = delete;

  virtual void Close();

  // `address` is UTF-8: a dotted IPv4 address or a host name. Waits up to 2000 ms.
  bool Connect(const std::string& address, int port);
  // Checks without waiting; a close by the peer closes the link and gives false.
  bool IsConnected();
  // -1 as soon as a send fails, else `length`.
  int SendAll(const char* data, int length);

  void SetResolver(Resolver resolver);
  std::string address() const;
  int port() const;

  static constexpr int kConnectTimeoutMs = 2000;

 private:
  void CloseLocked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // One lock for all of it: a close never runs under another thread's send, so a reused
  // descriptor number never receives calibrator lines.
  mutable base::Lock mu_;
  // State below is protected by mu_.
  int fd_ GUARDED_BY(mu_) = -1;
  std::string address_ GUARDED_BY(mu_);
  int port_ GUARDED_BY(mu_) = 2000;
  Resolver resolver_ GUARDED_BY(mu_);
};

// The process-wide link.
CClientSocket& CalibratorLink();
bool LinkIsUp();
// True only when the whole line was sent.
bool SendLine(const std::string& line);

class CGPIBDevice {
 public:
  virtual ~CGPIBDevice() = default;
  bool IsOpen() const;
  bool Write(const std::string& line);
  bool Clear();
  // No reply is ever read, so there is never an error to report.
  bool CheckError() const { return false; }
};

// The calibrator's DC output.
class CGpibAdapter {
 public:
  // Sets the output to 0 V first.
  explicit CGpibAdapter(Sleeper* sleeper = RealSleeper());
  virtual ~CGpibAdapter() = default;
  // Sends the line, then waits 1000 ms whether or not it was sent.
  bool SetVoltage(double volts);

  static constexpr int kSettleMs = 1000;

 private:
  Sleeper* sleeper_;
};

// "SCOPE VOLT;OUT %fV,0Hz;OPER\n" in the C locale.
std::string VoltageLine(double volts);
// "SCOPE %s; OUT %g V, %d kHz; OPER\n".
std::string SquareWaveLine(const std::string& wave, double volts, int khz);

}  // namespace sondrel
