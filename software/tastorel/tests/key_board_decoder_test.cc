/*
 * Tests the decoder on its own by feeding reads of bytes and comparing the notifications, recorded
 * as text lines, with the expected ones. A case table covers keys, supply, temperatures, unknown
 * types and messages cut across reads. Further tests cut a voltage message at every point, begin a
 * message in the last bytes of a full 1024-byte read, and check the log lines written when no
 * notification object is set.
 */
#include "tastorel/key_board_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/logging.h"

namespace tastorel {
namespace {

// Writes each notification as one line ("down 2", "power 3 10000 12008", ...).
class RecordingNotify : public IKeyboardNotify {
 public:
  void OnKeyDown(int key) override { calls.push_back("down " + std::to_string(key)); }
  void OnKeyUp(int key) override { calls.push_back("up " + std::to_string(key)); }
  void OnPowerStatus(uint8_t status, uint16_t system_voltage, uint16_t battery_voltage) override {
    calls.push_back("power " + std::to_string(status) + " " + std::to_string(system_voltage) + " " +
                    std::to_string(battery_voltage));
  }
  void OnTemperature(int16_t system_temperature, int16_t cpu_temperature) override {
    calls.push_back("temp " + std::to_string(system_temperature) + " " + std::to_string(cpu_temperature));
  }
  void OnPowerKey() override { calls.push_back("powerkey"); }
  // Every notification in arrival order; each case compares the whole list, so an extra or missing
  // call fails it.
  std::vector<std::string> calls;
};

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Each case is a sequence of reads (an empty read is silence on the line).
TEST(KeyBoardDecoderTest, MessagesToNotifications) {
  // Worked values: in the voltage case 0x10 0x27 is little-endian 0x2710, 10000 mV, and 0xE8 0x2E
  // is 12008 mV; in the temperature case 0x00 0xF8 is 0xF800, which is -2048 as s16, and 0x80 0x1A
  // is 6784.
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    // In the cut-then-silence case the silence drops 0x80 0x10, the next read then starts with
    // 0xF0, which is no known type, so the rest of that read is lost too and only the last read
    // gives down 2.
    Calls expected;
  } cases[] = {
      {"press and release", {{0x80, 0x10, 0xF0, 0x80, 0x00, 0xF0}}, {"down 2", "up 2"}},
      {"second key while one is held", {{0x80, 0x10, 0xF0, 0x80, 0x04, 0xF0, 0x80, 0x00, 0xF0}}, {"down 2", "up 2"}},
      {"release with none held", {{0x80, 0x00, 0xF0}}, {}},
      {"power key while a key is held",
       {{0x80, 0x40, 0xF0, 0x80, 0xFF, 0xFF, 0x80, 0x00, 0xF0}},
       {"down 10", "powerkey", "up 10"}},
      {"code outside the map", {{0x80, 0x00, 0xE0, 0x80, 0x08, 0xF0}}, {"down 5"}},
      {"every key value",
       {{0x80, 0x01, 0xF0, 0x80, 0x00, 0xF0, 0x80, 0x02, 0xF0, 0x80, 0x00, 0xF0, 0x80, 0x20, 0xF0, 0x80,
         0x00, 0xF0, 0x80, 0x00, 0xF8, 0x80, 0x00, 0xF0, 0x80, 0x80, 0xF0, 0x80, 0x00, 0xF0, 0x80, 0x00,
         0xF4, 0x80, 0x00, 0xF0, 0x80, 0x00, 0xF1, 0x80, 0x00, 0xF0, 0x80, 0x00, 0xF2, 0x80, 0x00, 0xF0}},
       {"down 6", "up 6", "down 7", "up 7", "down 8", "up 8", "down 4", "up 4", "down 11", "up 11", "down 12", "up 12",
        "down 13", "up 13", "down 14", "up 14"}},
      {"voltage", {{0x81, 0x03, 0x10, 0x27, 0xE8, 0x2E}}, {"power 3 10000 12008"}},
      {"temperature", {{0x82, 0x00, 0xF8, 0x80, 0x1A}}, {"temp -2048 6784"}},
      {"unknown type drops the rest of its read",
       {{0x80, 0x10, 0xF0, 0x55, 0x81, 0x03, 0x10, 0x27, 0xE8, 0x2E}, {0x80, 0x00, 0xF0}},
       {"down 2", "up 2"}},
      {"message across two reads", {{0x80, 0x10}, {0xF0, 0x80, 0x00, 0xF0}}, {"down 2", "up 2"}},
      {"message across three reads", {{0x81}, {0x03, 0x10}, {0x27, 0xE8, 0x2E}}, {"power 3 10000 12008"}},
      {"cut message then silence: its tail is no message",
       {{0x80, 0x10}, {}, {0xF0, 0x80, 0x10, 0xF0}, {0x80, 0x10, 0xF0}},
       {"down 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingNotify notify;
    // A fresh decoder per case, so no held key or cut message carries over from the case before.
    KeyBoardDecoder decoder;
    decoder.set_notify(&notify);
    for (const Bytes& read : c.reads) {
      // An empty entry stands for a read that brought nothing, as the proxy does for a read of 0
      // bytes.
      if (read.empty()) {
        decoder.OnSilence();
      } else {
        decoder.Feed(read.data(), read.size());
      }
    }
    EXPECT_EQ(notify.calls, c.expected);
  }
}

TEST(KeyBoardDecoderTest, VoltageSplitAtEveryPointGivesOneRightReport) {
  const Bytes message = {0x81, 0x03, 0x10, 0x27, 0xE8, 0x2E};
  // cut runs from 1 to 5, so every split of the six bytes is tried, the type byte alone included.
  for (size_t cut = 1; cut < message.size(); ++cut) {
    SCOPED_TRACE(cut);
    RecordingNotify notify;
    KeyBoardDecoder decoder;
    decoder.set_notify(&notify);
    decoder.Feed(message.data(), cut);
    // A part of a message is kept and never decoded early.
    EXPECT_TRUE(notify.calls.empty());
    decoder.Feed(message.data() + cut, message.size() - cut);
    EXPECT_EQ(notify.calls, Calls{"power 3 10000 12008"});

    // The same cut followed by silence reports nothing, and the line goes on cleanly.
    RecordingNotify quiet;
    KeyBoardDecoder dropped;
    dropped.set_notify(&quiet);
    dropped.Feed(message.data(), cut);
    dropped.OnSilence();
    // After the dropped part the whole message decodes normally, so silence leaves no stale bytes
    // ahead of it.
    dropped.Feed(message.data(), message.size());
    EXPECT_EQ(quiet.calls, Calls{"power 3 10000 12008"});
  }
}

TEST(KeyBoardDecoderTest, MessageInTheLastBytesOfAFullReadIsCompletedByTheNext) {
  // 1023 bytes of temperature messages would not divide; 204 of them end at 1020, so the
  // voltage message starts in the last four bytes of a 1024-byte read.
  Bytes full;
  // 204 messages of 5 bytes fill 1020 bytes; the 4 voltage bytes bring the read to 1024, the
  // proxy's read buffer size.
  for (int i = 0; i < 204; ++i) full.insert(full.end(), {0x82, 0x00, 0x01, 0x00, 0x02});
  full.insert(full.end(), {0x81, 0x01, 0x10, 0x27});
  ASSERT_EQ(full.size(), 1024u);
  RecordingNotify notify;
  KeyBoardDecoder decoder;
  decoder.set_notify(&notify);
  decoder.Feed(full.data(), full.size());
  // The 4 bytes of the cut voltage message wait in the decoder.
  EXPECT_EQ(decoder.pending_bytes(), 4u);
  const uint8_t rest[] = {0xE8, 0x2E};
  decoder.Feed(rest, sizeof(rest));
  // 204 temperature reports plus the completed voltage report.
  ASSERT_EQ(notify.calls.size(), 205u);
  EXPECT_EQ(notify.calls.back(), "power 1 10000 12008");
}

TEST(KeyBoardDecoderTest, LogLinesAndTheMissingNotifyGuard) {
  logging::ScopedLogCapture log;
  // Checks are switched on only around the Feed, and the capture keeps the failed one.
  logging::SetCheckState(true);
  KeyBoardDecoder decoder;  // no notification object
  // A key message, a voltage message of 6 bytes and a temperature message of 5 bytes, 14 bytes in
  // all.
  const uint8_t bytes[] = {0x80, 0xAB, 0xF0, 0x81, 0, 0, 0, 0, 0, 0x82, 0, 0, 0, 0};
  decoder.Feed(bytes, sizeof(bytes));
  logging::SetCheckState(false);
  EXPECT_TRUE(log.Contains("KEY F0AB"));
  EXPECT_TRUE(log.Contains("VOLTAGE"));
  EXPECT_TRUE(log.Contains("TEMP"));
  EXPECT_TRUE(log.Contains("Check failed: notify_"));
  // Without a notification object no key is taken as held.
  EXPECT_EQ(decoder.held_key(), 0);
}

}  // namespace
}  // namespace tastorel
