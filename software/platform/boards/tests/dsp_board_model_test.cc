// The simulated DSP board's registers, memory window and power controller.
#include "platform/boards/dsp_board_model.h"

#include <gtest/gtest.h>

namespace boards {
namespace {

using Model = DspBoardModel;

// The window bar reaches memory from the address in the window base register: offset 0x100 with
// base 0x0C000000 lands at 0x0C000100, so the second word is at 0x0C000104.
TEST(DspBoardModelTest, TheWindowReachesMemoryAtItsBase) {
  Model board;
  const uint32_t words[] = {0x11223344, 0x55667788};
  board.SetRegister(Model::kWindowBaseRegister, 0x0C000000);
  ASSERT_TRUE(board.Write(Model::kWindowBar, 0x100, words, sizeof(words)));
  EXPECT_EQ(board.MemoryWord(0x0C000104), 0x55667788u);

  // With the base raised by 0x100, offset 0 now reaches the words written through offset 0x100
  // above.
  board.SetRegister(Model::kWindowBaseRegister, 0x0C000100);
  uint32_t back[2] = {};
  ASSERT_TRUE(board.Read(Model::kWindowBar, 0, back, sizeof(back)));
  EXPECT_EQ(back[0], 0x11223344u);
  EXPECT_EQ(back[1], 0x55667788u);
  ASSERT_TRUE(board.Read(Model::kWindowBar, 0x1000, back, 4));
  EXPECT_EQ(back[0], 0u);  // never written

  // A transfer crossing the window's end is refused: 8 bytes from 4 before the end, and 4 bytes
  // from the end itself.
  EXPECT_FALSE(board.Write(Model::kWindowBar, Model::kWindowSize - 4, words, 8));
  EXPECT_FALSE(board.Read(Model::kWindowBar, Model::kWindowSize, back, 4));

  // The register bar writes straight into the register that Register reads back.
  ASSERT_TRUE(board.Write(Model::kRegisterBar, 0x54, words, 4));
  EXPECT_EQ(board.Register(0x54), 0x11223344u);
}

TEST(DspBoardModelTest, PowerControllerStatus) {
  Model board;
  // The window is moved onto the power controller, whose per-module registers lie 4 bytes apart
  // from their bases.
  board.SetRegister(Model::kWindowBaseRegister, Model::kPowerController);
  const uint32_t control = 0x103;  // module 23 enabled, reset released
  ASSERT_TRUE(board.Write(Model::kWindowBar, Model::kModuleControl + 4 * 23, &control, 4));
  // Preset to 99 so the check proves the read stored a value.
  uint32_t status = 99;
  ASSERT_TRUE(board.Read(Model::kWindowBar, Model::kModuleStatus + 4 * 23, &status, 4));
  EXPECT_EQ(status, 3u);
  ASSERT_TRUE(board.Read(Model::kWindowBar, Model::kPowerStatus, &status, 4));
  EXPECT_EQ(status, 0u);
  board.set_power_never_clears(true);
  ASSERT_TRUE(board.Read(Model::kWindowBar, Model::kPowerStatus, &status, 4));
  EXPECT_EQ(status, 0x7FFFu);
}

}  // namespace
}  // namespace boards
