/*
 * Checks the wire form that SendCommand and SendData give a message, and how
 * TorvaneListener::OnMessageReceived dispatches on a message's head and tail words. It also checks
 * the singleton with no channel or listener, and the application path and version helpers.
 * FakeSender keeps each sent message so that its fields and payload bytes can be inspected and fed
 * back through a listener. Fields builds messages by hand, malformed ones included. Tests that
 * expect a failed check hold a CheckStateOn and look for the "Check failed:" line in a
 * ScopedLogCapture.
 */
#include "TorvaneApp/Common/torvane_ipc_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TorvaneApp/Common/torvane_ipc_impl_singleton.h"
#include "TorvaneApp/Common/util.h"
#include "platform/base/at_exit.h"
#include "platform/base/logging.h"
#include "platform/ipc/pickle.h"
#include "platform/os/file_version.h"
#include "platform/os/program_folder.h"

namespace {

// Keeps what is sent, as a channel would put it on the wire.
class FakeSender : public IPC::Sender {
 public:
  // Takes ownership of each message by putting it in a unique_ptr, and always reports success.
  bool Send(IPC::Message* message) override {
    sent.emplace_back(message);
    return true;
  }
  std::vector<std::unique_ptr<IPC::Message>> sent;
};

class Heard : public TorvaneListener {
 public:
  bool OnCommand(uint32_t command) override {
    events.push_back("command " + std::to_string(command));
    return true;
  }
  bool OnData(uint32_t type, const std::string& text) override {
    events.push_back("data " + std::to_string(type) + " " + text);
    return true;
  }
  std::vector<std::string> events;
};

// Word 1 is written as 32 bits and every other word as 16. The text goes in just before the word
// at string_at, so string_at 2 puts it between type and tail. A string_at of -1 or past the last
// word writes no text.
IPC::Message Fields(std::initializer_list<uint32_t> words, int string_at = -1, const std::string& text = "") {
  IPC::Message message(0, 1, IPC::Message::PRIORITY_NORMAL);
  int i = 0;
  for (uint32_t w : words) {
    if (i == string_at) message.WriteString16(text);
    if (i == 1)
      message.WriteUInt32(w);
    else
      message.WriteUInt16(static_cast<uint16_t>(w));
    ++i;
  }
  return message;
}

class CheckStateOn {
 public:
  // Turns the check state on for this object's lifetime and off again in the destructor, so that
  // later tests do not inherit it.
  CheckStateOn() { logging::SetCheckState(true); }
  ~CheckStateOn() { logging::SetCheckState(false); }
};

TEST(TorvaneListenerTest, SentMessagesAreFramedAsThePeerReadsThem) {
  FakeSender sender;
  ASSERT_TRUE(SendCommand(&sender, kCmdUpdateConfirm));
  ASSERT_TRUE(SendData(&sender, kDataVersion, "2.1.0.5"));
  ASSERT_EQ(2u, sender.sent.size());
  for (const auto& message : sender.sent) {
    EXPECT_EQ(0, message->routing_id());
    EXPECT_EQ(1u, message->type());
    EXPECT_EQ(2u, message->priority());
  }
  // Each field takes four little-endian bytes: head 0xCDCD padded with two zero bytes, the command
  // 2, and tail 0xDCDC padded in the same way, twelve bytes in all.
  EXPECT_EQ(std::string("\xCD\xCD\0\0\x02\0\0\0\xDC\xDC\0\0", 12),
            std::string(sender.sent[0]->payload(), sender.sent[0]->payload_size()));
  Heard heard;
  for (const auto& message : sender.sent) EXPECT_TRUE(heard.OnMessageReceived(*message));
  EXPECT_EQ((std::vector<std::string>{"command 2", "data 10 2.1.0.5"}), heard.events);

  CheckStateOn checks;
  logging::ScopedLogCapture log;
  EXPECT_FALSE(SendCommand(nullptr, kCmdUpdateConfirm));
  EXPECT_FALSE(SendData(nullptr, kDataVersion, "1"));
  EXPECT_TRUE(log.Contains("Check failed: sender."));
  // A text holding byte 0xFF, which UTF-8 never uses, makes SendData fail before sending, so the
  // count stays at 2.
  EXPECT_FALSE(SendData(&sender, kDataAppPath, "\xFF/app"));
  EXPECT_EQ(2u, sender.sent.size());
}

TEST(TorvaneListenerTest, DispatchByHeadAndTail) {
  CheckStateOn checks;
  const std::string surrogate(1, '\0');
  struct Case {
    const char* name;
    IPC::Message message;
    std::vector<std::string> expected;
    const char* check_line;
  } cases[] = {
      {"command", Fields({0xCDCD, 4, 0xDCDC}), {"command 4"}, nullptr},
      {"command, wrong tail", Fields({0xCDCD, 4, 0x1234}), {}, "Check failed: tail == kCmdMsgTail."},
      {"command cut short", Fields({0xCDCD, 4}), {}, "Check failed: tail == kCmdMsgTail."},
      {"unknown head", Fields({0x1234, 4, 0xDCDC}), {}, nullptr},
      {"empty", IPC::Message(), {}, nullptr},
      {"data", Fields({0xABAB, 10, 0xBABA}, 2, "2.1.0.5"), {"data 10 2.1.0.5"}, nullptr},
      {"data, wrong tail", Fields({0xABAB, 10, 0xDCDC}, 2, "x"), {}, "Check failed: tail == kDataMsgTail."},
      {"data without text", Fields({0xABAB, 10}), {}, "Check failed: tail == kDataMsgTail."},
      {"data of another type", Fields({0xABAB, 12, 0xBABA}, 2, "x"), {"data 12 x"}, nullptr},
  };
  for (const Case& c : cases) {
    logging::ScopedLogCapture log;
    Heard heard;
    // OnMessageReceived returns true in every case here, including the dropped and unknown
    // messages.
    EXPECT_TRUE(heard.OnMessageReceived(c.message)) << c.name;
    EXPECT_EQ(c.expected, heard.events) << c.name;
    if (c.check_line) {
      EXPECT_TRUE(log.Contains(c.check_line)) << c.name;
    }
  }
  // A text that is not UTF-16 cannot be read: the message is dropped at its tail.
  IPC::Message bad(0, 1, IPC::Message::PRIORITY_NORMAL);
  bad.WriteUInt16(kDataMsgHead);
  bad.WriteUInt32(kDataVersion);
  // A count of 1 followed by a single unit, 0xD800, which is a high surrogate with no low one
  // after it.
  bad.WriteUInt32(1);
  bad.WriteUInt16(0xD800);
  bad.WriteUInt16(kDataMsgTail);
  Heard heard;
  heard.OnMessageReceived(bad);
  EXPECT_TRUE(heard.events.empty());
}

TEST(TorvaneIPCImplTest, WithoutChannelOrListener) {
  base::AtExitManager at_exit;
  CheckStateOn checks;
  logging::ScopedLogCapture log;
  TorvaneIPCImpl* impl = TorvaneIPCImpl::GetInstance();
  EXPECT_FALSE(impl->SendUpdateConfirm());
  EXPECT_TRUE(log.Contains("Check failed: sender."));
  // Connect builds a channel with a null listener. When that channel's own Connect returns false,
  // the listener check logs and returns that false, and the channel stays stored until Close
  // releases it, as channel() then shows.
  EXPECT_FALSE(impl->Connect()) << "no IO loop and no listener";
  EXPECT_TRUE(log.Contains("Check failed: ipc_listener_."));
  impl->Close();
  EXPECT_EQ(nullptr, impl->channel());
}

TEST(UtilTest, TheRunningProgramsPathAndVersion) {
  std::string path, version;
  ASSERT_TRUE(GetAppPath(&path));
  EXPECT_EQ(os::GetModuleFileName(), path);
  // The path's last component must be this test binary's name.
  EXPECT_EQ("torvane_common_tests", path.substr(path.rfind('/') + 1));
  ASSERT_TRUE(GetAppVersion(&version));
  EXPECT_EQ(TORVANE_BUILT_VERSION, version);

  CheckStateOn checks;
  logging::ScopedLogCapture log;
  EXPECT_FALSE(GetAppVersion(nullptr));
  EXPECT_FALSE(GetAppPath(nullptr));
  EXPECT_TRUE(log.Contains("Check failed: version."));
  EXPECT_TRUE(log.Contains("Check failed: path."));
  // A program folder without the program: no version note to read.
  os::SetProgramFolderForTesting("/nonexistent");
  EXPECT_FALSE(GetAppVersion(&version));
  EXPECT_TRUE(log.Contains("Check failed: version_info."));
  os::SetProgramFolderForTesting("");
}

}  // namespace
