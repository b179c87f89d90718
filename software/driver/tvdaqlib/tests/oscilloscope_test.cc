// The bench oscilloscope's view of the simulated acquisition board end to end: GetSondrel over
// the board access library's port, the real access library and driver, the board listed in a
// machine folder. The samples it reads are what the board's front end makes of the signals on
// its inputs with the DAC codes the front end was given. Each test runs in a fresh process: the
// folder is read once per process.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/common/machine_folder_testing.h"
#include "gtest/gtest.h"
#include "pelmar/board_ports.h"
#include "pelmar/sondrel.h"
#include "platform/base/file_util.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/kernel/machine_folder.h"
#include "platform/os/program_folder.h"

namespace {

constexpr int kSamples = 8000;

// The volts across the ADC's 250 codes around mid-scale 128, by range index.
constexpr double kSpan[] = {1, 2, 4, 8, 20, 50};

// The board of a fresh machine folder, with the board access library's port open on it. The
// program folder then moves to the temporary folder, so that no calibration file of the build
// tree changes the front end's factory calibration.
boards::AcquisitionBoardModel* OpenBoard(base::ScopedTempDir* dir) {
  driver::machine_folder_testing::UseMachineFolder(dir, R"({"boards": [{"kind": "acquisition"}]})");
  CHILD_CHECK(TvHandleValid(GetFpgaPort()->handle()));
  os::SetProgramFolderForTesting(dir->path());
  auto boards = kernel::MachineFolderBoards();
  CHILD_CHECK(boards.size() == 1);
  auto* board = dynamic_cast<boards::AcquisitionBoardModel*>(boards[0].get());
  CHILD_CHECK(board != nullptr);
  return board;
}

OscAcquireParam Block(uint32_t pre, uint32_t divider) {
  OscAcquireParam param{};
  param.pre_trigger = pre;
  param.post_trigger = kSamples - pre;
  param.divider = divider;
  return param;
}

bool Near(uint8_t code, double expected) { return std::fabs(code - expected) <= 1.0; }

void DcLevelsComeBackThroughTheDacCodes() {
  base::ScopedTempDir dir;
  boards::AcquisitionBoardModel* board = OpenBoard(&dir);
  ISondrel* sondrel = GetSondrel();
  struct Case {
    int input;
    int range;
    double offset;  // volts
    double level;   // volts on the input
  };
  const Case cases[] = {
      {0, 2, 0.0, 1.0},    // 4 V span
      {1, 0, -0.3, 0.1},   // 1 V span, offset
      {2, 3, 1.5, -3.0},   // 8 V span, attenuator in
      {3, 5, 0.0, -12.5},  // 50 V span
  };
  std::vector<uint8_t> samples(kSamples, 0xEE);
  // Not armed yet: no capture, and the buffer comes back zeroed.
  CHILD_CHECK(sondrel->ReadData(0, samples.data(), kSamples) == 0);
  for (uint8_t s : samples) CHILD_CHECK(s == 0);
  for (const Case& c : cases) {
    board->SetInputSignal(c.input, {c.level, nullptr});
    CHILD_CHECK(sondrel->SetInput(c.input, c.range, c.offset, 1) == 1);
    const OscAcquireParam block = Block(400, 0);
    CHILD_CHECK(sondrel->SetAcquireParam(c.input, &block) == 1);
    CHILD_CHECK(sondrel->Start(c.input) == 1);
    CHILD_CHECK(sondrel->ReadData(c.input, samples.data(), kSamples) == 1);
    const double expected = 128 + 250 * (c.level + c.offset) / kSpan[c.range];
    for (uint8_t s : samples) {
      if (!Near(s, expected)) {
        std::fprintf(stderr, "input %d: code %d, expected %.1f\n", c.input, s, expected);
        std::_Exit(1);
      }
    }
  }
  // The acquisition block reads back as written, with the capture reported ready.
  OscAcquireParam back{};
  CHILD_CHECK(sondrel->GetAcquireParam(3, &back) == 1);
  CHILD_CHECK(back.pre_trigger == 400 && back.post_trigger == kSamples - 400u && (back.status & 1) == 1);
  std::_Exit(0);
}

void AWaveformIsCapturedAroundTheTrigger() {
  base::ScopedTempDir dir;
  boards::AcquisitionBoardModel* board = OpenBoard(&dir);
  ISondrel* sondrel = GetSondrel();
  // A 0.5 V level with a step of 1 V at the trigger, sampled at 1 MHz with 1000 samples before
  // the trigger, in the 4 V range.
  board->SetInputSignal(1, {0.5, [](double seconds) { return seconds < 0 ? -0.5 : 0.5; }});
  const OscAcquireParam block = Block(1000, 99);
  CHILD_CHECK(sondrel->SetAcquireParam(1, &block) == 1);
  for (int coupling : {1, 0}) {
    CHILD_CHECK(sondrel->SetInput(1, 2, 0.0, coupling) == 1);
    CHILD_CHECK(sondrel->Start(1) == 1);
    // Read twice: ReadData arms the channel again, and each capture starts over.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint8_t> samples(kSamples);
      CHILD_CHECK(sondrel->ReadData(1, samples.data(), kSamples) == 1);
      const double dc = coupling == 1 ? 0.5 : 0.0;  // AC coupling passes the step alone
      for (int i = 0; i < kSamples; ++i) {
        const double expected = 128 + 250 * (dc + (i < 1000 ? -0.5 : 0.5)) / 4;
        if (!Near(samples[i], expected)) {
          std::fprintf(stderr, "coupling %d sample %d: code %d, expected %.1f\n", coupling, i, samples[i], expected);
          std::_Exit(1);
        }
      }
    }
  }
  std::_Exit(0);
}

TEST(OscilloscopeTest, DcLevelsComeBackThroughTheDacCodes) { EXPECT_IN_CHILD(DcLevelsComeBackThroughTheDacCodes()); }

TEST(OscilloscopeTest, AWaveformIsCapturedAroundTheTrigger) { EXPECT_IN_CHILD(AWaveformIsCapturedAroundTheTrigger()); }

}  // namespace
