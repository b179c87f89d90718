// The messages between the front-panel application and the update service, and the listener
// base both of them derive from.
//
// Every message is an IPC message with routing id 0, type 1 and priority 2. Its payload
// (pickle fields, 4-byte aligned):
//   command: u16 kCmdMsgHead, u32 command id, u16 kCmdMsgTail
//   data:    u16 kDataMsgHead, u32 data type, UTF-16 text, u16 kDataMsgTail
// The application is the channel's server, the update service its client.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ipc/ipc_listener.h"
#include "platform/ipc/ipc_message.h"
#include "platform/ipc/ipc_sender.h"

constexpr uint16_t kCmdMsgHead = 0xCDCD;
constexpr uint16_t kCmdMsgTail = 0xDCDC;
constexpr uint16_t kDataMsgHead = 0xABAB;
constexpr uint16_t kDataMsgTail = 0xBABA;

// Command ids.
constexpr uint32_t kCmdUpdateReady = 1;    // service -> application: an update is ready to install
constexpr uint32_t kCmdUpdateConfirm = 2;  // application -> service: the user accepted it
constexpr uint32_t kCmdGetAppVersion = 3;  // service -> application: asks for the version
constexpr uint32_t kCmdUDiskArrived = 4;   // service -> application: a USB disk arrived
constexpr uint32_t kCmdUDiskRemoved = 5;   // service -> application: a USB disk was removed
constexpr uint32_t kCmdMouseArrived = 6;   // service -> application: a mouse was plugged in
constexpr uint32_t kCmdMouseRemoved = 7;   // service -> application: a mouse was removed

// Data types.
constexpr uint32_t kDataVersion = 10;  // service -> application: the offered package's version;
                                       // application -> service: its own product version
constexpr uint32_t kDataAppPath = 11;  // application -> service: the running program file

constexpr int32_t kTorvaneMsgRoutingId = 0;
constexpr uint32_t kTorvaneMsgType = 1;
constexpr IPC::Message::PriorityValue kTorvaneMsgPriority = IPC::Message::PRIORITY_NORMAL;

// Build the message and hand it to the sender (which takes it over); its answer, or false with
// the check line "Check failed: sender." without a sender; SendData also answers false for a
// text that is not UTF-8. On the sender's thread.
bool SendCommand(IPC::Sender* sender, uint32_t command);
bool SendData(IPC::Sender* sender, uint32_t type, const std::string& text);

// Unframes messages into OnCommand and OnData. A field that cannot be read counts as 0 (an
// unreadable text as empty); a message with a wrong tail is dropped with the check line
// "Check failed: tail == kCmdMsgTail." (or kDataMsgTail), one with another head silently.
// Runs on the channel's thread; the sender (the channel, not owned) is set and used there.
class TorvaneListener : public IPC::Listener {
 public:
  // Always true.
  bool OnMessageReceived(const IPC::Message& message) override;
  void OnChannelConnected(int32_t peer_pid) override;
  void OnChannelError() override;
  ~TorvaneListener() override;

  virtual bool OnCommand(uint32_t command) = 0;
  virtual bool OnData(uint32_t type, const std::string& text) = 0;

  void set_sender(IPC::Sender* sender) { sender_ = sender; }
  IPC::Sender* sender() const { return sender_; }

 protected:
  IPC::Sender* sender_ = nullptr;
};
