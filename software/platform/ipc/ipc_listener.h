// What a channel tells its user. Called on the channel's thread only.
#pragma once

#include <cstdint>

namespace IPC {

class Message;

class Listener {
 public:
  // A message from the peer; the answer says whether it was handled.
  virtual bool OnMessageReceived(const Message& message) = 0;
  // The peer's hello has arrived: the channel is connected and may send. `peer_pid` is the
  // peer's process id as the system reports it for the socket.
  virtual void OnChannelConnected(int32_t peer_pid) { (void)peer_pid; }
  // The connection ended: end of stream, a socket error or a malformed message. The listener
  // may close or delete the channel only from a task posted from here, not in this call.
  virtual void OnChannelError() {}

 protected:
  virtual ~Listener() = default;
};

}  // namespace IPC
