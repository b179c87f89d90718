#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "driver/common/machine_folder_testing.h"
#include "pelmar/board_ports.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/machine_folder.h"
#include "platform/os/drives.h"
#include "platform/os/program_folder.h"
#include "sondrel/calibrator.h"
#include "sondrel/scale_table.h"
#include "sondrel/tests/fake_calibrator.h"

namespace sondrel {
namespace {

// A linear front end: ADC volts = e0 + k2 * G(n) * V(x) + G(n) * dc_gain(scale) * DC input,
// where dc_gain puts the scale's full span on the ADC at the gain code `n1_target`.
class FrontEndModel : public ISondrel {
 public:
  double e0 = 0.1;
  double k2 = 0.5;
  double n1_target[kScaleCount] = {54000, 37000, 21000, 59000, 37000, 16000};
  int scale = 0;
  double noise_codes = 0;
  // Forces the mean measured after the listed SetInputRaw calls (0-based) to a code.
  std::map<int, int> forced_sets;
  std::vector<std::tuple<int, int, OscCalibration>> saved;

  void SetDcInput(double volts) {
    std::lock_guard lock(mu_);
    dc_ = volts;
  }
  int sets() const { return sets_; }

  void Release() override {}
  int32_t Start(int) override { return 1; }
  int32_t Stop(int) override { return 1; }
  int32_t ReadData(int input, void* buffer, int length) override {
    double dc;
    {
      std::lock_guard lock(mu_);
      dc = dc_;
    }
    double g = Gain(n_[input]);
    double dc_gain = 1.0 / (kScaleTable[scale].span * Gain(n1_target[scale]));
    double volts = e0 + k2 * g * OffsetVolts(x_[input]) + g * dc_gain * dc;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < length; ++i) {
      double code = volts * 256 / 1.024 + (noise_codes ? noise_codes * ((i % 7) - 3) / 3.0 : 0);
      out[i] = static_cast<uint8_t>(std::clamp(std::lround(code), 0L, 255L));
    }
    if (forced_[input] >= 0) std::fill(out, out + length, static_cast<uint8_t>(forced_[input]));
    return 1;
  }
  int32_t SetAcquireParam(int, const OscAcquireParam*) override { return 1; }
  int32_t GetAcquireParam(int, OscAcquireParam*) override { return 1; }
  int32_t SetInput(int, int, double, int) override { return 1; }
  int32_t SetInputRaw(int input, uint32_t gain_code, uint32_t offset_code) override {
    n_[input] = gain_code;
    x_[input] = offset_code;
    auto forced = forced_sets.find(sets_++);
    forced_[input] = forced == forced_sets.end() ? -1 : forced->second;
    return 1;
  }
  int32_t GetCalibration(int, int, OscCalibration*) override { return 0; }
  int32_t SetCalibration(int osc, int channel, const OscCalibration* calibration) override {
    saved.emplace_back(osc, channel, *calibration);
    return save_fails_at == static_cast<int>(saved.size()) - 1 ? 0 : 1;
  }
  // The SetCalibration call (0-based) whose file write fails; -1: none.
  int save_fails_at = -1;
  int32_t SetInputMode(const uint8_t*) override { return 1; }

 private:
  std::mutex mu_;
  double dc_ = 0;
  uint32_t n_[4] = {};
  uint32_t x_[4] = {};
  int forced_[4] = {-1, -1, -1, -1};
  int sets_ = 0;
};

class RecordingVerbLog : public VerbLog {
 public:
  void Verb(const std::string& text, bool success) override { verbs.emplace_back(text, success); }
  void OnSetDC(double volts) override { dc.push_back(volts); }
  void Message(const std::string& text, int colour) override { messages.emplace_back(text, colour); }
  bool Has(const std::string& text, bool success) const {
    return std::find(verbs.begin(), verbs.end(), std::make_pair(text, success)) != verbs.end();
  }
  std::vector<std::pair<std::string, bool>> verbs;
  std::vector<double> dc;
  std::vector<std::pair<std::string, int>> messages;
};

// Waits for nothing, except that after the adapter's send it lets the fake calibrator apply the line.
class SyncSleeper : public Sleeper {
 public:
  std::function<void(int)> hook;
  long long total_ms = 0;
  void SleepMs(int ms) override {
    total_ms += ms;
    if (hook) hook(ms);
  }
};

// A fake calibrator on loopback whose "SCOPE VOLT" lines set a DC level through `set_dc`; after
// each of the adapter's sends, `sleeper` waits until the line was applied, so the procedure
// measures the new level.
class DcCalibrator {
 public:
  DcCalibrator(std::function<void(double)> set_dc, SyncSleeper* sleeper)
      : calibrator_([this, set_dc = std::move(set_dc)](const std::string& line) {
          double volts;
          if (std::sscanf(line.c_str(), "SCOPE VOLT;OUT %lfV,0Hz;OPER", &volts) == 1) {
            set_dc(volts);
            std::lock_guard lock(mu_);
            ++applied_;
          }
        }) {
    sleeper->hook = [this](int ms) {
      if (ms != CGpibAdapter::kSettleMs) return;
      ++expected_;
      for (int i = 0; i < 150000; ++i) {  // 30 s: only a setting that never comes ends it
        {
          std::lock_guard lock(mu_);
          if (applied_ >= expected_) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
  }
  bool Connect() { return CalibratorLink().Connect("127.0.0.1", calibrator_.port()); }
  std::string received() { return calibrator_.received(); }

 private:
  std::mutex mu_;
  int applied_ = 0;
  int expected_ = 0;
  FakeCalibrator calibrator_;
};

class CalibrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("sondrel_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_ / "CAN");
    ASSERT_TRUE(os::SetDrive('E', folder_.string(), os::DriveKind::kFixed));
  }
  void TearDown() override {
    CalibratorLink().Close();
    os::RemoveDrive('E');
    std::filesystem::remove_all(folder_);
  }

  // Connects a fake calibrator whose "SCOPE VOLT" lines drive the model's DC input.
  void ConnectCalibrator() {
    calibrator_ = std::make_unique<DcCalibrator>([this](double volts) { model_.SetDcInput(volts); }, &sleeper_);
    ASSERT_TRUE(calibrator_->Connect());
  }

  std::string LogText() {
    std::ifstream in(folder_ / "CAN" / "calibrator.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path folder_;
  FrontEndModel model_;
  RecordingVerbLog verbs_;
  SyncSleeper sleeper_;
  std::unique_ptr<DcCalibrator> calibrator_;
};

TEST_F(CalibrationTest, FindsTheScaleValuesInEveryMode) {
  ConnectCalibrator();
  for (int mode = 0; mode < 3; ++mode) {
    for (int s = 0; s < kScaleCount; ++s) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " scale " << s);
      model_.scale = s;
      ExternCalibrator calibrator(1, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
      ASSERT_TRUE(calibrator.Calibrate(s, mode));
      std::vector<int> members = mode == 0 ? std::vector<int>{0, 1} : std::vector<int>{mode + 1};
      for (int m : members) {
        const auto& entry = calibrator.member(m).table().scale[s];
        // The measured gain matches the model's within the search's tolerance.
        EXPECT_NEAR(Gain(entry.n1) / Gain(model_.n1_target[s]), 1.0, 0.04);
        EXPECT_NEAR(entry.kcal / (model_.k2 * kScaleTable[s].span * Gain(model_.n1_target[s])), 1.0, 0.03);
        // vcalbase puts the ADC at mid-scale with no input.
        double volts = model_.e0 + model_.k2 * Gain(entry.n1) * OffsetVolts(OffsetCode(entry.vcalbase));
        EXPECT_NEAR(volts * 256 / 1.024, 127, 5);
      }
    }
  }
  EXPECT_LT(sleeper_.total_ms, 1LL << 40);  // every wait went through the sleeper
  std::string received = calibrator_->received();
  EXPECT_NE(received.find("SCOPE VOLT;OUT 0.250000V,0Hz;OPER\n"), std::string::npos);
  EXPECT_NE(received.find("SCOPE VOLT;OUT -12.500000V,0Hz;OPER\n"), std::string::npos);
}

TEST_F(CalibrationTest, NoisyFrontEndStillCalibrates) {
  ConnectCalibrator();
  model_.noise_codes = 2;
  model_.scale = 2;
  ExternCalibrator calibrator(0, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
  EXPECT_TRUE(calibrator.Calibrate(2, 0));
}

TEST_F(CalibrationTest, EachOutOfRangeBranchGivesItsText) {
  struct Case {
    std::map<int, int> sets;
    const char* text;
    const char* step;
  } cases[] = {
      {{{2, 255}}, "调整输入参数失败，中间点超出量程", "LineError"},
      {{{0, 0}, {1, 255}}, "调整输入参数失败，上下点超出量程", "LineError"},
      {{{3, 0}}, "DC 输入0时，线1超出范围", "kcal"},
      {{{4, 255}}, "DC 输入0时，线2超出范围", "kcal"},
      {{{5, 255}}, "DC输入偏移时，线1超出范围", "kcal"},
      {{{6, 255}}, "DC输入偏移时，线2超出范围", "kcal"},
      {{{7, 0}}, "DC 输入0时，线1超出范围", "N1"},
      {{{8, 255}}, "DC 输入0时，线2超出范围", "N1"},
  };
  ConnectCalibrator();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    model_.forced_sets.clear();
    for (auto [set, code] : c.sets) model_.forced_sets[model_.sets() + set] = code;
    RecordingVerbLog verbs;
    ExternCalibrator calibrator(0, &verbs, &model_, &sleeper_, kCalibratorLogPath);
    EXPECT_FALSE(calibrator.Calibrate(0, 1));
    ASSERT_GE(verbs.verbs.size(), 3u);
    auto n = verbs.verbs.size();
    EXPECT_EQ(verbs.verbs[n - 3], std::make_pair(std::string(c.text), false));
    EXPECT_EQ(verbs.verbs[n - 2], std::make_pair(std::string(c.step), false));
    EXPECT_EQ(verbs.verbs[n - 1], std::make_pair(std::string("DIF CH1 Calibrate ERROR"), false));
  }
}

TEST_F(CalibrationTest, CalibratorWithoutOutputIsReported) {
  ExternCalibrator calibrator(1, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
  EXPECT_FALSE(calibrator.Calibrate(0, 2));
  EXPECT_TRUE(verbs_.Has("5522校准仪没有输入或者硬件问题", false));
  EXPECT_TRUE(verbs_.Has("DIF CH4 Calibrate ERROR", false));
}

TEST_F(CalibrationTest, UnreachableRatioEndsTheN1Search) {
  ConnectCalibrator();
  // Targets below and above the scale's gain range: the search must end either way.
  for (double target : {40000.0, 80000.0}) {
    model_.n1_target[0] = target;
    auto run = std::async(std::launch::async, [&] {
      ExternCalibrator calibrator(0, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
      return calibrator.Calibrate(0, 1);
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "N1 search hangs";
    EXPECT_FALSE(run.get());
    EXPECT_TRUE(verbs_.Has("二分查找N1失败", false));
    EXPECT_TRUE(verbs_.Has("N1", false));
  }
}

TEST_F(CalibrationTest, FailedScaleDoesNotStopTheNextOne) {
  ConnectCalibrator();
  model_.forced_sets = {{2, 255}};
  ExternCalibrator calibrator(0, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
  EXPECT_FALSE(calibrator.Calibrate(0, 0));
  EXPECT_TRUE(verbs_.Has("H+L CH1 Calibrate ERROR", false));
  EXPECT_FALSE(verbs_.Has("H+L CH2 Calibrate ERROR", false));
  model_.scale = 1;
  EXPECT_TRUE(calibrator.Calibrate(1, 0));
}

TEST_F(CalibrationTest, SaveStoresTheFourTablesOfThePair) {
  for (int pair = 0; pair < 2; ++pair) {
    FrontEndModel model;
    ExternCalibrator calibrator(pair, &verbs_, &model, &sleeper_, kCalibratorLogPath);
    EXPECT_TRUE(calibrator.Save());
    ASSERT_EQ(model.saved.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(std::get<0>(model.saved[i]), 2 * pair + i % 2);
      EXPECT_EQ(std::get<1>(model.saved[i]), i);
    }
    EXPECT_EQ(calibrator.member(1).input(), 2 * pair + 1);
  }
  // A table that did not reach the file makes the save a failure, whichever it was.
  for (int failing = 0; failing < 4; ++failing) {
    FrontEndModel model;
    model.save_fails_at = failing;
    ExternCalibrator calibrator(0, &verbs_, &model, &sleeper_, kCalibratorLogPath);
    EXPECT_FALSE(calibrator.Save()) << failing;
    EXPECT_EQ(model.saved.size(), 4u);
  }
}

TEST_F(CalibrationTest, PromptWaitsForTheDialog) {
  std::atomic<bool> wait{false}, running{true};
  ExternCalibrator calibrator(0, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
  calibrator.SetFlags(&wait, &running);
  int polls = 0;
  sleeper_.hook = [&](int ms) {
    EXPECT_EQ(ms, 500);
    if (++polls % 3 == 0) wait = false;
  };
  EXPECT_TRUE(calibrator.Prompt(1, 1, 2, true, 1, 0, 1, 0));
  EXPECT_EQ(polls, 3);
  ASSERT_EQ(verbs_.messages.size(), 2u);
  EXPECT_EQ(verbs_.messages[0], std::make_pair(std::string("手动控制 S1 打到 1，S2 打到 0，S3 打到 1，S4 打到 0"), 13));
  EXPECT_EQ(verbs_.messages[1], std::make_pair(std::string("完成之后，点击“继续”按钮执行后续操作"), 6));
  running = false;
  wait = false;
  EXPECT_FALSE(calibrator.Prompt(0, 0, 0, false, 0, 0, 0, 0));
  EXPECT_EQ(polls, 6);
  EXPECT_EQ(verbs_.messages.size(), 3u);
}

TEST_F(CalibrationTest, LogFileLinesNameTheFunctionAndUseHex) {
  ConnectCalibrator();
  {
    ExternCalibrator calibrator(1, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
    ASSERT_TRUE(calibrator.Calibrate(0, 2));
  }
  std::string log = LogText();
  EXPECT_THAT(log, testing::ContainsRegex("(^|\n)ChnlCalibrator::ChnlCalibrator\\[[0-9]+\\] osc_idx 3\n"));
  EXPECT_THAT(log, testing::ContainsRegex("\nChnlCalibrator::GetAdjustLineError\\[[0-9]+\\] nadc_low [0-9a-f]+\n"));
  EXPECT_THAT(log, testing::ContainsRegex("\nChnlCalibrator::KCAL\\[[0-9]+\\] Nadc1 [0-9a-f]+\n"));
  EXPECT_THAT(log, testing::ContainsRegex("\nChnlCalibrator::N1\\[[0-9]+\\] dwMidN1Value =  [0-9a-f]+\n"));
  EXPECT_THAT(log, testing::ContainsRegex("\nChnlCalibrator::Verb\\[[0-9]+\\] kcal: [0-9.]+ -----\n"));
  EXPECT_NE(log.find("ChnlCalibrator::Verb"), std::string::npos);
  // The Chinese texts are stored as UTF-8.
  ExternCalibrator failing(0, &verbs_, &model_, &sleeper_, kCalibratorLogPath);
  model_.forced_sets = {{model_.sets() + 2, 255}};
  EXPECT_FALSE(failing.Calibrate(0, 1));
  EXPECT_NE(LogText().find("] 调整输入参数失败，中间点超出量程 -----\n"), std::string::npos);
}

// Pair 0 calibrated over the simulated acquisition board of a machine folder: the board access
// library, the access library and the driver, the board's front end fed by the fake calibrator's
// DC output on both inputs. The tables it stores put 0 V at mid-scale and a quarter of the span
// a quarter of the codes above it, in every range. In a child process: a process reads
// its machine folder once.
void CalibratesAPairOnTheSimulatedBoard() {
  base::ScopedTempDir dir;
  driver::machine_folder_testing::UseMachineFolder(&dir, R"({"boards": [{"kind": "acquisition"}]})");
  // The access library and the driver come from the build's program folder; then the program
  // folder moves, so the stored calibration goes to the temporary one.
  CHILD_CHECK(TvHandleValid(GetFpgaPort()->handle()));
  os::SetProgramFolderForTesting(dir.path());
  auto boards = kernel::MachineFolderBoards();
  CHILD_CHECK(boards.size() == 1);
  auto* board = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
  CHILD_CHECK(board != nullptr);
  ISondrel* sondrel = GetSondrel();
  CHILD_CHECK(sondrel != nullptr);
  SyncSleeper sleeper;
  DcCalibrator calibrator(
      [board](double volts) {
        for (int input : {0, 1}) board->SetInputSignal(input, {volts, nullptr});
      },
      &sleeper);
  CHILD_CHECK(calibrator.Connect());
  RecordingVerbLog verbs;
  {
    // The H+L mode calibrates both inputs (the DIF modes repeat it per input, the same way).
    ExternCalibrator pair(0, &verbs, sondrel, &sleeper, kCalibratorLogPath);
    for (int s = 0; s < kScaleCount; ++s) {
      // As the dialog does: the view's inputs of the pair get the scale's range first.
      for (int input : {0, 1}) CHILD_CHECK(sondrel->SetInput(input, s, 0.0, 1) == 1);
      if (!pair.Calibrate(s, 0)) {
        std::fprintf(stderr, "scale %d failed\n", s);
        for (const auto& [text, ok] : verbs.verbs) std::fprintf(stderr, "  %s %d\n", text.c_str(), ok);
        std::_Exit(1);
      }
    }
    // The H+L tables, as Save stores them.
    for (int input : {0, 1}) CHILD_CHECK(sondrel->SetCalibration(input, input, &pair.member(input).table()) == 1);
  }
  CalibratorLink().Close();
  std::vector<uint8_t> samples(ChnlCalibrator::kSamples);
  for (int s = 0; s < kScaleCount; ++s) {
    for (double fraction : {0.0, 0.25}) {
      for (int input : {0, 1}) {
        board->SetInputSignal(input, {fraction * kScaleTable[s].span, nullptr});
        CHILD_CHECK(sondrel->SetInput(input, s, 0.0, 1) == 1);
        CHILD_CHECK(sondrel->Start(input) == 1);
        CHILD_CHECK(sondrel->ReadData(input, samples.data(), ChnlCalibrator::kSamples) == 1);
        const double expected = 128 + 250 * fraction;
        if (std::fabs(samples[0] - expected) > 4) {
          std::fprintf(stderr, "scale %d input %d: code %d, expected %.1f\n", s, input, samples[0], expected);
          std::_Exit(1);
        }
      }
    }
  }
  std::_Exit(0);
}

TEST(SimulatedBoardCalibrationTest, CalibratesAPairEndToEnd) { EXPECT_IN_CHILD(CalibratesAPairOnTheSimulatedBoard()); }

TEST(ScaleTableTest, ConversionsAndStoredOrder) {
  EXPECT_EQ(kScaleTable[0].n1_high, 65535u);
  EXPECT_EQ(kScaleTable[0].n1_low, 42959u);
  EXPECT_EQ(kScaleTable[5].offset_high, 48933u);
  EXPECT_NEAR(OffsetVolts(OffsetCode(0.3)), 0.3, 1e-4);
  EXPECT_EQ(OffsetCode(-10), 0u);     // below the DAC: clamped, not wrapped
  EXPECT_EQ(OffsetCode(10), 65535u);  // above it
  EXPECT_EQ(OffsetCode(NAN), 0u);
  EXPECT_NEAR(Gain((0.625 - 6.15 / 19.7) * 65536 / 1.25), 1.0, 1e-12);
  EXPECT_NEAR(AdcVolts(250), 1.0, 1e-12);
}

}  // namespace
}  // namespace sondrel
