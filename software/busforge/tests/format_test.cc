/*
 * Checks two process-wide objects: the error table from GetCANError, and the record formatter from
 * GetCANFormat. The error table maps 25 codes to texts and can be read by index or by code. The
 * formatter keeps the record passed to SetFrame, and every text call reads that record. Each test
 * therefore sets a frame first and calls SetFrame(nullptr) at the end, so the shared object keeps
 * no pointer to a record that has gone out of scope. TimeText depends on the process time zone, so
 * ScopedTimeZone fixes it while the time cases run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "busforge/can_error.h"
#include "busforge/can_format.h"

namespace {

// dlc is masked to four bits so it fits its field, and at most eight data bytes are copied.
_CAN_RECORD Record(bool extended, bool remote, uint8_t dlc, uint32_t id, std::vector<uint8_t> data = {},
                   uint8_t error = 0, bool transmitted = false, uint64_t time = 0) {
  _CAN_RECORD r{};
  r.time_stamp = time;
  r.body.extended = extended;
  r.body.remote = remote;
  r.body.dlc = dlc & 0xF;
  r.body.transmitted = transmitted;
  r.body.error_code = error;
  r.body.identifier = id;
  for (size_t i = 0; i < data.size() && i < 8; ++i) r.body.data[i] = data[i];
  return r;
}

TEST(CANErrorTest, TableOfTexts) {
  ICANError* errors = GetCANError();
  ASSERT_NE(errors, nullptr);
  // Both calls return the same pointer, so all tests share one table.
  EXPECT_EQ(errors, GetCANError());
  const std::vector<int> codes = {0,   87,  88,  89,  90,  91,  130, 132, 133, 134, 135, 136, 137,
                                  138, 139, 140, 141, 142, 143, 152, 210, 211, 218, 220, 255};
  // GetCode walks the codes by position in ascending order and gives -1 for any index outside
  // 0..24.
  ASSERT_EQ(errors->GetCount(), 25);
  for (int n = 0; n < 25; ++n) EXPECT_EQ(errors->GetCode(n), codes[n]) << n;
  EXPECT_EQ(errors->GetCode(25), -1);
  EXPECT_EQ(errors->GetCode(-1), -1);

  EXPECT_EQ(errors->GetText(0), "成功");
  EXPECT_EQ(errors->GetText(88), "CRC定界符格式错误");
  EXPECT_EQ(errors->GetText(143), "帧ID填充错误[12:5]");
  EXPECT_EQ(errors->GetText(255), "<任意错误>");
  // A code with no entry, whether small or beyond one byte, gives an empty text rather than
  // failing.
  EXPECT_EQ(errors->GetText(1), "");
  EXPECT_EQ(errors->GetText(256), "");
  EXPECT_EQ(errors->GetText(0xFFFFFFFF), "");
}

// The id_ columns hold IdText in mode 0 binary, 1 decimal and 2 hex, plain, bit-reversed or
// shifted. The data_ columns hold DataText in modes 0 to 3.
struct FormatCase {
  const char* name;
  _CAN_RECORD record;
  uint32_t color;
  const char* error;
  const char* direction;
  const char* type;
  const char* dlc;
  const char* id_binary;
  const char* id_decimal;
  const char* id_hex;
  const char* id_hex_reversed;
  const char* id_hex_shifted;
  const char* data_binary;
  const char* data_decimal;
  const char* data_hex;
  const char* data_chars;
};

// Worked values for 0x123: binary groups 11 bits as 3 + 8, and decimal is 291. The 11-bit reversal
// is 0x624. Shifting left by 1 gives 0x246 for a standard frame, and shifting by 3 gives 0x1234567
// → 0x091A2B38 for an extended one. Remote frames show no data. DLC 12 still shows all eight
// bytes. Character mode names control codes and prints 0x80 as [128]. An error code without text
// falls back to its hex value.
TEST(CANFormatTest, TextsOfRecords) {
  const FormatCase cases[] = {
      {"standard data frame", Record(false, false, 2, 0x123, {0x0A, 0x1F}), 0x008000, "成功", "接收", "标准数据帧", "2",
       "001 00100011  B", "291 ", "123 H", "624 H", "246 H", "00001010 00011111 B", "10 31 ", "0A 1F H", "LF US "},
      {"standard remote frame, transmitted, identifier bits above 10 ignored",
       Record(false, true, 4, 0xF800 | 0x7FF, {1, 2, 3, 4}, 0, true), 0x008080, "成功", "发送", "标准远程帧", "4",
       "111 11111111  B", "2047 ", "7FF H", "7FF H", "FFE H", "", "", "", ""},
      {"extended data frame, code 12 shows eight bytes",
       Record(true, false, 12, 0xE0000000 | 0x1234567, {'a', 'b', ' ', 0x7F, 0x80, 0x10, 0x11, 0x1A}), 0x800000, "成功",
       "接收", "扩展数据帧", "12", "00001 00100011 01000101 01100111  B", "19088743 ", "01234567 H", "1CD45890 H",
       "091A2B38 H", "01100001 01100010 00100000 01111111 10000000 00010000 00010001 00011010 B",
       "97 98 32 127 128 16 17 26 ", "61 62 20 7F 80 10 11 1A H", "A B (SPACE) DEL [128] SLE CS1 SIB "},
      {"extended remote error frame", Record(true, true, 0, 0x1FFFFFFF, {}, 0x82), 0x0000FF, "帧ID填充错误[28:21]",
       "接收", "扩展远程帧", "0", "11111 11111111 11111111 11111111  B", "536870911 ", "1FFFFFFF H", "1FFFFFFF H",
       "FFFFFFF8 H", "", "", "", ""},
      {"error code without text, data length code 0", Record(false, false, 0, 0, {}, 1), 0x0000FF, "错误(0x01)", "接收",
       "标准数据帧", "0", "000 00000000  B", "0 ", "000 H", "000 H", "000 H", "", "", "", ""},
  };
  ICANFormat* format = GetCANFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format, GetCANFormat());
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    format->SetFrame(&c.record);
    EXPECT_EQ(format->GetColor(), c.color);
    EXPECT_EQ(format->ErrorText(), c.error);
    EXPECT_EQ(format->DirectionText(), c.direction);
    EXPECT_EQ(format->TypeText(), c.type);
    EXPECT_EQ(format->DlcText(), c.dlc);
    EXPECT_EQ(format->IdText(0, false, false), c.id_binary);
    EXPECT_EQ(format->IdText(1, false, false), c.id_decimal);
    EXPECT_EQ(format->IdText(2, false, false), c.id_hex);
    EXPECT_EQ(format->IdText(2, true, false), c.id_hex_reversed);
    EXPECT_EQ(format->IdText(2, false, true), c.id_hex_shifted);
    EXPECT_EQ(format->DataText(0), c.data_binary);
    EXPECT_EQ(format->DataText(1), c.data_decimal);
    EXPECT_EQ(format->DataText(2), c.data_hex);
    EXPECT_EQ(format->DataText(3), c.data_chars);
    EXPECT_EQ(format->ExtraText(), "");
  }
  // Clearing the frame stops the shared formatter from pointing into this test's cases after it
  // returns.
  format->SetFrame(nullptr);
}

// Shifted binary widens the field: 0x123 << 1 = 0x246 over 12 bits, and reversed 0x624 << 1 =
// 0xC48. Extended 0x1234567 << 3 spans 32 bits, and its reversal 0x1CD45890 * 8 = 3,869,426,816.
TEST(CANFormatTest, ShiftedBinaryIdentifiers) {
  ICANFormat* format = GetCANFormat();
  const _CAN_RECORD standard = Record(false, false, 0, 0x123);
  format->SetFrame(&standard);
  EXPECT_EQ(format->IdText(0, false, true), "0010 01000110  B");
  EXPECT_EQ(format->IdText(0, true, true), "1100 01001000  B");  // 0x624 shifted
  const _CAN_RECORD extended = Record(true, false, 0, 0x1234567);
  format->SetFrame(&extended);
  EXPECT_EQ(format->IdText(0, false, true), " 00001001 00011010 00101011 00111000  B");
  EXPECT_EQ(format->IdText(1, true, true), "3869426816 ");  // 0x1CD45890 * 8
  format->SetFrame(nullptr);
}

TEST(CANFormatTest, NumberText) {
  ICANFormat* format = GetCANFormat();
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1200000, "1,200,000"},
      {1000005, "1,000,005"},
      {999999999, "999,999,999"},
      {1000000000, "1,000,000,000"},
      {4294967295u, "4,294,967,295"},
  };
  // Digits are grouped in threes from the right, and inner groups keep their zeros, as in
  // 1,000,005.
  for (const auto& [n, text] : cases) EXPECT_EQ(format->NumberText(n), text) << n;
}

// Keeps the time zone of the process as it was.
class ScopedTimeZone {
 public:
  // getenv's pointer may not survive the setenv below, so the old value is copied into a string
  // first. tzset makes the C time functions take up the new TZ.
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the saved zone, or removes TZ if there was none, so later tests see the process as it
  // was.
  ~ScopedTimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Times count 10 ns ticks: 100,000,012,345 ticks = 1000.000123450 s = 00:16:40 plus 123 µs. Mode 0
// appends whole days. Mode 2 is signed seconds from the reference: 250e6 − 100e6 ticks = +1.5 s.
// Mode 1 adds base seconds and prints calendar time. A base too large to convert gives fields of
// -1 and 0/0/0.
TEST(CANFormatTest, TimeText) {
  ICANFormat* format = GetCANFormat();
  struct Case {
    uint64_t time;
    int mode;
    uint64_t base, reference;
    const char* text;
  };
  const Case cases[] = {
      {100'000'012'345, 0, 0, 0, "00:16:40.000 123"},
      {9'000'000'000'000, 3, 0, 0, "01:00:00.000 000 1 day"},  // 90,000 s
      {(2 * 86'400 + 3'723) * 100'000'000ull + 45'678'900, 0, 0, 0, "01:02:03.456 789 2 day"},
      {250'000'000, 2, 0, 100'000'000, "+1.500 000"},
      {100'000'000, 2, 0, 100'000'000, "+0.000 000"},
      {50'000'000, 2, 0, 100'000'000, "-0.500 000"},
      {100'000'012'345, 1, 1'700'000'000, 0, "22:30:00.000 123 2023/11/14"},
      {0, 1, 0x7FFFFFFFFFFFFFFFull, 0, "-1:-1:-1.000 000 0/0/0"},
  };
  // UTC makes the mode-1 calendar text the same on every machine.
  ScopedTimeZone utc("UTC0");
  for (const Case& c : cases) {
    const _CAN_RECORD record = Record(false, false, 0, 0, {}, 0, false, c.time);
    format->SetFrame(&record);
    EXPECT_EQ(format->TimeText(c.mode, c.base, c.reference), c.text) << c.time << " mode " << c.mode;
  }
  format->SetFrame(nullptr);
}

TEST(CANFormatTest, NoRecordGivesEmptyTexts) {
  ICANFormat* format = GetCANFormat();
  format->SetFrame(nullptr);
  EXPECT_EQ(format->GetColor(), 0u);
  EXPECT_EQ(format->TimeText(0, 0, 0), "");
  EXPECT_EQ(format->ErrorText(), "");
  EXPECT_EQ(format->TypeText(), "");
  EXPECT_EQ(format->IdText(2, false, false), "");
  EXPECT_EQ(format->DataText(2), "");
  // NumberText uses only its argument, so it still works with no frame set.
  EXPECT_EQ(format->NumberText(1000), "1,000");
}

}  // namespace
