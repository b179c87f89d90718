/*
 * Tests the front end through ISondrel and FrontEndState over the fake DAQ board. It covers scale
 * codes and indexes, the converter and register words set for each input range, raw codes and
 * input mode, the oscilloscope acquisition block and sample reads, and the calibration file in the
 * test's program folder. The calibration file is read at the front end's first use, so a test that
 * needs a fresh read calls ResetProcessObjectsForTesting and lets the next GetSondrel make the
 * object again. One test runs in a locale with a decimal comma, to show the file is written and
 * read with a point whatever the thread's locale.
 */
#include "pelmar/front_end.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pelmar/process_object.h"
#include "pelmar/sondrel.h"
#include "pelmar/tests/fake_board.h"

// Present only in sanitizer builds.
extern "C" void __lsan_disable() __attribute__((weak));
// These are weak declarations: the addresses are null unless the sanitizer runtime defines them,
// so each is checked before it is called.
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

using fake::ReadFile;

// A numeric locale with a decimal comma, compiled once into a temporary folder when the machine
// has none installed; null when it cannot be had.
locale_t CommaLocale() {
  // Built once per process, and the handle stays open for the rest of the process; the temporary
  // folder is removed after newlocale has returned.
  static const locale_t kLocale = []() -> locale_t {
    if (locale_t installed = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr)) return installed;
    char tmpl[] = "/tmp/pelmar_locale.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return nullptr;
    const std::string folder = tmpl;
    const std::string command = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    locale_t made = nullptr;
    // Needs localedef on the machine; any failure leaves the locale null, and the test that uses
    // it then skips.
    if (std::system(command.c_str()) == 0) {
      // The C library keeps a copy of the search path for good: not a leak of ours.
      if (__lsan_disable != nullptr) __lsan_disable();
      ::setenv("LOCPATH", folder.c_str(), 1);
      // LOCPATH is set only around this call, so other locale lookups are unaffected.
      made = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", nullptr);
      ::unsetenv("LOCPATH");
      if (__lsan_enable != nullptr) __lsan_enable();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return made;
  }();
  return kLocale;
}

// The calling thread runs in the comma locale while it lives.
class ScopedThreadLocale {
 public:
  // uselocale returns the thread's previous locale, which the destructor puts back.
  explicit ScopedThreadLocale(locale_t locale) : old_(uselocale(locale)) {}
  ~ScopedThreadLocale() { uselocale(old_); }

 private:
  locale_t old_;
};

class FrontEndTest : public fake::BoardTest {
 protected:
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  void WriteCalibrationFile(const std::string& text) { std::ofstream(folder_ + "/calibration.xml") << text; }
  static uint32_t DefaultDacCode(double kcal, double vcalbase, double volts) {
    // The expected offset DAC code is 65536 * (volts / kcal + vcalbase + 2.67) / 4.2 / 1.25,
    // truncated towards zero through int64_t; for kcal 5, vcalbase 0.2 and 0 V that is 65536 *
    // 2.87 / 5.25, about 35826.
    return static_cast<uint32_t>(static_cast<int64_t>(65536.0L * (volts / kcal + vcalbase + 2.67L) / 4.2L / 1.25L));
  }
};

TEST_F(FrontEndTest, ScaleCodesAndIndexes) {
  const uint32_t codes[] = {4, 8, 16, 32, 80, 200};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(FrontEndState::ScaleCode(i), codes[i]);
    EXPECT_EQ(FrontEndState::ScaleIndex(codes[i]), i);
  }
  // Indexes outside 0 to 5 give the largest code, 200; a code not in the table, such as 5, gives
  // index 5.
  EXPECT_EQ(FrontEndState::ScaleCode(9), 200u);
  EXPECT_EQ(FrontEndState::ScaleCode(-1), 200u);
  EXPECT_EQ(FrontEndState::ScaleIndex(5), 5);
}

struct RangeCase {
  int input;
  int range;
  double volts;
  int coupling;
  uint32_t scale_code;
  uint32_t offset_code;
  uint32_t gain_reg, offset_reg, range_reg, control_reg;
  uint32_t control;  // expected coupling/attenuator bits, from 0
};

TEST_F(FrontEndTest, InputRangesProgramTheConverters) {
  // offset_code is 128 plus volts * 1024 / scale code with the fraction dropped: 1 V on 32 gives
  // 128 + 32 = 160, and -2 V on 200 gives 128 - 10.24, stored as 117.
  const RangeCase cases[] = {
      // input 0, 4 (scale 0), no offset, DC: no attenuator, no AC bit
      {0, 0, 0.0, 1, 4, 128, 0xC08, 0xC0C, 0x708, 0xD00, 0x0},
      // input 1, 32 (scale 3), +1 V, AC: AC bit 1 and attenuator bit 3
      {1, 3, 1.0, 0, 32, 160, 0xC10, 0xC14, 0x70C, 0xD00, 0xA},
      // input 2, range 9 = 200 (scale 5), -2 V, DC
      {2, 9, -2.0, 1, 200, 117, 0xC88, 0xC8C, 0x710, 0xD80, 0x4},
      // input 3, 8 (scale 1), AC
      {3, 1, 0.0, 0, 8, 128, 0xC90, 0xC94, 0x714, 0xD80, 0x2},
  };
  // The front end's default calibration row by scale index, used when no file exists.
  const double kcal[] = {5, 5, 5, 50, 50, 50};
  const double base[] = {0.2, 0.4, 0.8, 0.16, 0.4, 1.0};
  const uint32_t n1[] = {0xD164, 0x92CD, 0x5436, 0xE58B, 0x92CD, 0x4010};
  ISondrel* sondrel = GetSondrel();
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.input);
    // Presets bits outside the fields the front end writes, to check that they survive.
    daq_.SetReg(c.range_reg, 0xAB000000);  // bits 24-31 are kept
    daq_.SetReg(c.control_reg, 0xF0);      // so are the other control bits
    ASSERT_EQ(sondrel->SetInput(c.input, c.range, c.volts, c.coupling), 1);
    int s = FrontEndState::ScaleIndex(c.scale_code);
    // x is the offset voltage the stored code stands for, so the DAC code is checked against the
    // quantised value rather than the requested volts: for code 160 on scale 32, x is 32 * 32 /
    // 1024 = 1.0.
    double x = (static_cast<int>(c.offset_code) - 128) * static_cast<double>(c.scale_code) / 1024;
    EXPECT_EQ(daq_.Reg(c.gain_reg), n1[s]);
    // kcal and vcalbase go through float, as OscCalibration stores them.
    EXPECT_EQ(daq_.Reg(c.offset_reg), DefaultDacCode(static_cast<float>(kcal[s]), static_cast<float>(base[s]), x));
    // The range word keeps its top byte, with the offset code shifted left by 8 and the scale code
    // in the low bits.
    EXPECT_EQ(daq_.Reg(c.range_reg), 0xAB000000u | c.offset_code << 8 | c.scale_code);
    EXPECT_EQ(daq_.Reg(c.control_reg) & 0xF, c.control);
    // Only the four low control bits are set by the inputs; the preset 0xF0 must come through
    // unchanged.
    EXPECT_EQ(daq_.Reg(c.control_reg) & 0xF0, 0xF0u);
  }
  // Offset code 128 with scale index 0: the documented code.
  sondrel->SetInput(0, 0, 0.0, 1);
  EXPECT_EQ(daq_.Reg(0xC0C), static_cast<uint32_t>(65536.0L * (0 + 0.2f + 2.67L) / 4.2L / 1.25L));
  // Inputs run from 0 to 3; both SetInput and ProgramInput refuse input 4.
  EXPECT_EQ(sondrel->SetInput(4, 0, 0.0, 1), 0);
  EXPECT_FALSE(GetFrontEnd()->ProgramInput(4, 4, 128, 1));
}

TEST_F(FrontEndTest, RawCodesAndInputMode) {
  ISondrel* sondrel = GetSondrel();
  EXPECT_EQ(sondrel->SetInputRaw(2, 0x1234, 0x5678), 1);
  // Each raw code is written twice to the same register.
  EXPECT_EQ(daq_.WritesTo(0xC88), (std::vector<uint32_t>{0x1234, 0x1234}));
  EXPECT_EQ(daq_.WritesTo(0xC8C), (std::vector<uint32_t>{0x5678, 0x5678}));
  daq_.ClearLog();
  // An input beyond 3 still returns 1 but writes nothing.
  EXPECT_EQ(sondrel->SetInputRaw(5, 1, 2), 1);
  EXPECT_TRUE(daq_.Writes().empty());

  const uint8_t modes[8] = {1, 0, 1, 0, 1, 0, 3, 2};
  EXPECT_EQ(sondrel->SetInputMode(modes), 1);
  EXPECT_EQ(daq_.Reg(0x1000), 0x33u);
  const uint8_t separate[8] = {0, 1, 1, 1};
  EXPECT_EQ(sondrel->SetInputMode(separate), 1);
  // With modes[0] 0 and modes[2] 1, only 0x30 is left, so modes[1] and modes[3] play no part.
  EXPECT_EQ(daq_.Reg(0x1000), 0x30u);
}

TEST_F(FrontEndTest, OscilloscopeChannels) {
  ISondrel* sondrel = GetSondrel();
  EXPECT_EQ(sondrel->Start(1), 1);
  // Starting channel 1 writes 1 to 0x970.
  EXPECT_EQ(daq_.WritesTo(0x970), std::vector<uint32_t>{1});
  OscAcquireParam param{};
  param.pre_trigger = 400;
  param.post_trigger = 7600;
  param.trigger_type = 0x80000000u;
  ASSERT_EQ(sondrel->SetAcquireParam(2, &param), 1);
  // Channel 2's acquisition block starts at 0x980 and is laid out as OscAcquireParam, with
  // trigger_type at +40.
  EXPECT_EQ(daq_.Reg(0x980), 400u);
  EXPECT_EQ(daq_.Reg(0x980 + 40), 0x80000000u);

  // Not ready (bit 0 at +16 clear): zeroed buffer, failure.
  uint8_t buffer[10];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // A block that is not ready zeroes the whole buffer and reports failure.
  EXPECT_EQ(sondrel->ReadData(2, buffer, 10), 0);
  for (uint8_t b : buffer) EXPECT_EQ(b, 0);
  // The word at +32 is the trigger source, not the ready flag.
  daq_.SetReg(0x980 + 32, 1);
  // Setting the trigger-source word must not be taken for readiness.
  EXPECT_EQ(sondrel->ReadData(2, buffer, 10), 0);

  // Ready: samples in pieces of 4 bytes from the sample port, then re-armed.
  daq_.SetReg(0x980 + 16, 1);
  int pieces = 0;
  daq_.on_read = [&](const RegisterAccess& a, uint32_t size, void* data) {
    if (a.Id != kBarSamplePorts) return false;
    EXPECT_EQ(a.Addr, 0x280u);
    EXPECT_EQ(a.Mode, kRegisterMode32);
    // Each piece is filled with its position in the byte stream, so the buffer reads 0 to 9 only
    // if the pieces arrive in order.
    for (uint32_t i = 0; i < size; ++i) static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(pieces * 4 + i);
    ++pieces;
    return true;
  };
  daq_.ClearLog();
  ASSERT_EQ(sondrel->ReadData(2, buffer, 10), 1);
  // 10 bytes take three reads of at most 4 bytes each.
  EXPECT_EQ(pieces, 3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], i);
  // After the samples are read, channel 2 is re-armed by a write of 1 to 0x9B0.
  EXPECT_EQ(daq_.WritesTo(0x9B0), std::vector<uint32_t>{1});
  OscAcquireParam back{};
  ASSERT_EQ(sondrel->GetAcquireParam(2, &back), 1);
  EXPECT_EQ(back.status, 1u);
  EXPECT_EQ(sondrel->ReadData(4, buffer, 10), 0);
  // Channels out of range are refused: 4 for ReadData and -1 for Start.
  EXPECT_EQ(sondrel->Start(-1), 0);
}

TEST_F(FrontEndTest, CalibrationFileRoundTrip) {
  OscCalibration cal;
  for (int s = 0; s < 6; ++s) cal.scale[s] = {static_cast<uint32_t>(1000 + s), 1.5f + s, 0.25f * s};
  ASSERT_EQ(GetSondrel()->SetCalibration(1, 2, &cal), 1);
  std::string text = ReadFile(folder_ + "/calibration.xml");
  // Values are written with six decimals; scale 3 here holds 1003, 4.5 and 0.75.
  EXPECT_NE(text.find("n1=\"1003\" kcal=\"4.500000\" vcalbase=\"0.750000\""), std::string::npos) << text;

  // A new process reads the file at the first use of the front end.
  ResetProcessObjectsForTesting();
  OscCalibration back{};
  ASSERT_EQ(GetSondrel()->GetCalibration(1, 2, &back), 1);
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(back.scale[s].n1, cal.scale[s].n1);
    EXPECT_EQ(back.scale[s].kcal, cal.scale[s].kcal);
    EXPECT_EQ(back.scale[s].vcalbase, cal.scale[s].vcalbase);
  }
  ASSERT_EQ(GetSondrel()->GetCalibration(0, 0, &back), 1);
  // Rows the file has not set carry the defaults, such as 0xE58B for scale 3.
  EXPECT_EQ(back.scale[3].n1, 0xE58Bu);
  // Oscilloscope 4 and channel 4 are out of range.
  EXPECT_EQ(GetSondrel()->GetCalibration(4, 0, &back), 0);
  EXPECT_EQ(GetSondrel()->SetCalibration(0, 4, &cal), 0);
}

TEST_F(FrontEndTest, CalibrationFileIgnoresTheProcessLocale) {
  locale_t comma = CommaLocale();
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  ScopedThreadLocale in_comma_locale(comma);
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
  // Confirms that the comma locale is in force on this thread before the file is written.
  ASSERT_STREQ(probe, "0,5");  // the locale is in force

  OscCalibration cal;
  for (int s = 0; s < 6; ++s) cal.scale[s] = {static_cast<uint32_t>(1000 + s), 1.5f + s, 0.25f * s};
  ASSERT_EQ(GetSondrel()->SetCalibration(1, 2, &cal), 1);
  // The file still uses a decimal point, and reading it back under the comma locale gives the same
  // floats.
  EXPECT_NE(ReadFile(folder_ + "/calibration.xml").find("kcal=\"4.500000\" vcalbase=\"0.750000\""), std::string::npos);

  ResetProcessObjectsForTesting();
  OscCalibration back{};
  ASSERT_EQ(GetSondrel()->GetCalibration(1, 2, &back), 1);
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(back.scale[s].kcal, cal.scale[s].kcal);
    EXPECT_EQ(back.scale[s].vcalbase, cal.scale[s].vcalbase);
  }
}

// offset_code is read as a signed 16-bit value: 0x8000 lies far below and 0x7FFF far above, and
// the DAC code is clamped to 0 and 0xFFFF; 128 gives the plain formula.
TEST_F(FrontEndTest, OffsetDacCodeStaysInTheConvertersRange) {
  struct Case {
    uint32_t scale_code;
    uint16_t offset_code;
    uint32_t dac;
  } cases[] = {
      {4, 0x8000, 0},         // far below: the lowest code
      {200, 0x7FFF, 0xFFFF},  // far above: the highest code
      {4, 128, DefaultDacCode(5, 0.2f, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset_code);
    ASSERT_TRUE(GetFrontEnd()->ProgramInput(0, c.scale_code, c.offset_code, 1));
    EXPECT_EQ(daq_.Reg(0xC0C), c.dac);
  }
}

TEST_F(FrontEndTest, FailedSaveReportsFailureAndKeepsTheOldFile) {
  OscCalibration cal;
  // The default row is saved once, so there is a file to compare with.
  GetSondrel()->GetCalibration(0, 0, &cal);
  ASSERT_EQ(GetSondrel()->SetCalibration(0, 0, &cal), 1);
  std::string before = ReadFile(folder_ + "/calibration.xml");
  cal.scale[0].n1 = 42;
  {
    // With the 512-byte limit the write fails, and the old file must stay as it was.
    fake::ScopedFileSizeLimit limit(512);
    EXPECT_EQ(GetSondrel()->SetCalibration(0, 0, &cal), 0);
  }
  EXPECT_EQ(ReadFile(folder_ + "/calibration.xml"), before);
  // A divisor of 0 is refused outright.
  cal.scale[2].kcal = 0;
  // kcal 0 is refused even without a file-size limit.
  EXPECT_EQ(GetSondrel()->SetCalibration(0, 0, &cal), 0);
}

TEST_F(FrontEndTest, PartialAndDamagedCalibrationFiles) {
  // The second osc element's first channel is empty, so the row with n1 9 becomes oscilloscope 1,
  // channel 1: entries are placed by their position.
  WriteCalibrationFile(
      "<calibration>"
      "<osc><channel><scale n1=\"7\" kcal=\"2\" vcalbase=\"0.5\"/><scale kcal=\"0\" vcalbase=\"0.3\"/></channel></osc>"
      "<osc><channel/><channel><scale n1=\"9\" kcal=\"nan\"/></channel></osc>"
      "</calibration>");
  OscCalibration row{};
  ASSERT_EQ(GetSondrel()->GetCalibration(0, 0, &row), 1);
  EXPECT_EQ(row.scale[0].n1, 7u);
  EXPECT_EQ(row.scale[0].kcal, 2.0f);
  EXPECT_EQ(row.scale[0].vcalbase, 0.5f);
  // kcal 0 would divide by zero: the default stays.
  EXPECT_EQ(row.scale[1].n1, 0x92CDu);
  EXPECT_EQ(row.scale[1].kcal, 5.0f);
  EXPECT_EQ(row.scale[1].vcalbase, 0.4f);
  ASSERT_EQ(GetSondrel()->GetCalibration(1, 1, &row), 1);
  EXPECT_EQ(row.scale[0].n1, 9u);
  // n1 9 is taken, but kcal nan is not, so the default 5 stays.
  EXPECT_EQ(row.scale[0].kcal, 5.0f);
  // Oscilloscopes the file does not name keep the defaults.
  ASSERT_EQ(GetSondrel()->GetCalibration(2, 0, &row), 1);
  EXPECT_EQ(row.scale[5].n1, 0x4010u);

  ResetProcessObjectsForTesting();
  // After the reset, a file that does not parse leaves every row at its defaults.
  WriteCalibrationFile("<calibration><osc>");  // does not parse
  ASSERT_EQ(GetSondrel()->GetCalibration(0, 0, &row), 1);
  EXPECT_EQ(row.scale[0].n1, 0xD164u);
}

}  // namespace
