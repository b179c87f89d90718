/*
 * Frames commands and data into Torvane messages and unframes received ones: the senders write
 * head, id, optional text and tail in that order, and OnMessageReceived reads them back in the
 * same order to pass them to OnCommand or OnData.
 */
#include "TorvaneApp/Common/torvane_ipc_listener.h"

#include <memory>

#include "platform/base/logging.h"
#include "platform/ipc/pickle.h"

namespace {

IPC::Message* NewTorvaneMessage() {
  return new IPC::Message(kTorvaneMsgRoutingId, kTorvaneMsgType, kTorvaneMsgPriority);
}

}  // namespace

bool SendCommand(IPC::Sender* sender, uint32_t command) {
  CHECK_OR_RETURN(sender, false);
  IPC::Message* message = NewTorvaneMessage();
  message->WriteUInt16(kCmdMsgHead);
  message->WriteUInt32(command);
  message->WriteUInt16(kCmdMsgTail);
  return sender->Send(message);
}

bool SendData(IPC::Sender* sender, uint32_t type, const std::string& text) {
  CHECK_OR_RETURN(sender, false);
  // Held in a unique_ptr so the message is freed when the text cannot be written; the sender takes
  // it over only through release.
  std::unique_ptr<IPC::Message> message(NewTorvaneMessage());
  message->WriteUInt16(kDataMsgHead);
  message->WriteUInt32(type);
  if (!message->WriteString16(text)) {
    LOG(WARNING) << "IPC: data " << type << " not sent: its text is not UTF-8";
    return false;
  }
  message->WriteUInt16(kDataMsgTail);
  return sender->Send(message.release());
}

TorvaneListener::~TorvaneListener() = default;

bool TorvaneListener::OnMessageReceived(const IPC::Message& message) {
  base::PickleIterator it(message);
  uint16_t head = 0;
  // A failed read leaves the 0 each field starts with, so an empty message matches neither head
  // and is dropped.
  it.ReadUInt16(&head);
  if (head == kCmdMsgHead) {
    uint32_t command = 0;
    uint16_t tail = 0;
    it.ReadUInt32(&command);
    it.ReadUInt16(&tail);
    if (DEBUG_CHECK(tail == kCmdMsgTail)) OnCommand(command);
  } else if (head == kDataMsgHead) {
    uint32_t type = 0;
    std::string text;
    uint16_t tail = 0;
    it.ReadUInt32(&type);
    it.ReadString16(&text);
    it.ReadUInt16(&tail);
    if (DEBUG_CHECK(tail == kDataMsgTail)) OnData(type, text);
  }
  return true;
}

void TorvaneListener::OnChannelConnected(int32_t) {}

void TorvaneListener::OnChannelError() {}
