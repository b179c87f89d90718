// Something messages can be sent through (a channel).
#pragma once

namespace IPC {

class Message;

class Sender {
 public:
  // Takes ownership of `message` (deleted whatever the answer); false when it cannot be sent.
  virtual bool Send(Message* message) = 0;

 protected:
  virtual ~Sender() = default;
};

}  // namespace IPC
