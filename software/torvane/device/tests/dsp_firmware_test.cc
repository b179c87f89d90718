// The DSP firmware image parser and the two firmware exports over a fake DSP board.
//
// res/PelmarDSP.bin is written by make_dsp_firmware.py beside this file.
#include "torvane/device/dsp_device/dsp_firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/program_folder.h"
#include "torvane/device/dsp_device/dsp_device_constants.h"
#include "torvane/device/dsp_device/dsp_firmware_exports.h"
#include "torvane/device/pcie_port/pcie_types.h"
#include "torvane/device/testing/fake_boards.h"

namespace torvane {
namespace {

// --- image building -------------------------------------------------------------------------

void PutBE32(std::vector<uint8_t>* out, uint32_t v) {
  // Puts the most significant byte first, so 0x11223344 becomes 11 22 33 44, the byte order the
  // image is written in.
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

// A non-zero count lets a section claim fewer bytes than it stores, as with 6 of 8 below.
struct Section {
  uint32_t address;
  std::vector<uint8_t> bytes;  // padded to whole words in the file
  uint32_t count = 0;          // 0: the byte count of `bytes`
};

// Writes the entry word, then for each section its count, its address and its bytes padded to a
// whole word, then a zero word that ends the image. One section of one word makes 20 bytes.
std::vector<uint8_t> Image(uint32_t entry, const std::vector<Section>& sections) {
  std::vector<uint8_t> out;
  PutBE32(&out, entry);
  for (const Section& s : sections) {
    // The count written is the unpadded one, and the padding follows the bytes.
    PutBE32(&out, s.count != 0 ? s.count : static_cast<uint32_t>(s.bytes.size()));
    PutBE32(&out, s.address);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    while (out.size() % 4 != 0) out.push_back(0);
  }
  PutBE32(&out, 0);
  return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) PutBE32(&out, w);
  return out;
}

TEST(DspFirmwareParseTest, PlacesSectionsInTheMemoryTheyAddress) {
  struct Case {
    uint32_t address;
    DspRegion region;
    uint32_t segment;
    uint32_t offset;
  };
  // Core 0's memory is reached from 0x00800000 and from 0x10800000 alike, with the offset counted
  // from either base. Core 1's memory starts at 0x11800000, shared memory at 0x0C000000 and
  // external memory at 0x80000000.
  const Case cases[] = {
      {0x00800000, DspRegion::kCore0Local, kDspSegCore0L2, 0},
      {0x00800040, DspRegion::kCore0Local, kDspSegCore0L2, 0x40},
      {0x10800010, DspRegion::kCore0Local, kDspSegCore0L2, 0x10},
      // The second core's memory, not core 0's segment.
      {0x11800020, DspRegion::kCore1Local, kDspSegCore1L2, 0x20},
      {0x0C000100, DspRegion::kShared, kDspSegShared, 0x100},
      {0x80001000, DspRegion::kExternal, kDspSegExternal, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::vector<uint8_t> image = Image(0x00800000, {{c.address, Words({0x11223344})}});
    DSPFirmware firmware;
    ASSERT_TRUE(ParseDspFirmware(image.data(), image.size(), &firmware));
    EXPECT_EQ(firmware.entry_address, 0x00800000u);
    ASSERT_EQ(firmware.sections.size(), 1u);
    const DspFirmwareSection& s = firmware.sections[0];
    EXPECT_EQ(s.region, c.region);
    EXPECT_EQ(s.segment, c.segment);
    EXPECT_EQ(s.offset, c.offset);
    EXPECT_EQ(s.load_address, c.address);
    ASSERT_EQ(s.length, 4u);
    // In the DSP's byte order: each word reversed.
    EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  }
}

TEST(DspFirmwareParseTest, ByteCountIsRoundedUpToWholeWords) {
  // The first section claims 6 bytes but takes 8 once rounded up to whole words, and the second
  // section starts after them.
  std::vector<uint8_t> image = Image(0x00800000, {{0x0C000000, {1, 2, 3, 4, 5, 6, 0, 0}, 6}, {0x00800000, Words({7})}});
  DSPFirmware firmware;
  ASSERT_TRUE(ParseDspFirmware(image.data(), image.size(), &firmware));
  ASSERT_EQ(firmware.sections.size(), 2u);
  // Each word is reversed on its own: 1 2 3 4 becomes 4 3 2 1, and 5 6 0 0 becomes 0 0 6 5.
  EXPECT_EQ(firmware.sections[0].length, 8u);
  EXPECT_EQ(std::vector<uint8_t>(firmware.sections[0].data, firmware.sections[0].data + 8),
            (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 6, 5}));
  // Words({7}) is 00 00 00 07 in the file, so reversed the 7 comes first, read from the section
  // found after the 8 padded bytes.
  EXPECT_EQ(firmware.sections[1].data[0], 7);
}

TEST(DspFirmwareParseTest, RefusesMalformedImages) {
  const std::vector<uint8_t> good = Image(0x00800000, {{0x00800000, Words({1, 2})}});
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  };
  // The defects start from the good image: one byte added past the terminator, or the terminator
  // cut off.
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 4);                                                // no terminator
  std::vector<uint8_t> short_data = Words({0x00800000, 16, 0x00800000, 1});  // 16 bytes promised, 4 there
  // 0xFFFFFFFF rounded up to a whole word is 0x100000000, one past what 32 bits hold.
  std::vector<uint8_t> huge_count = Words({0x00800000, 0xFFFFFFFF, 0x00800000});
  // 0x008FFFFC and 0x0C0FFFFC with two words each run 4 bytes past 0x00900000 and 0x0C100000.
  const Case cases[] = {
      {"empty", {}},
      {"short entry", {0, 0x80, 0}},
      {"entry only", Words({0x00800000})},
      {"bytes after the terminator", trailing},
      {"no terminator", cut},
      {"section longer than the file", short_data},
      {"count near 4 GiB", huge_count},
      {"count without address", Words({0x00800000, 4})},
      {"below the local memory", Image(0, {{0x00700000, Words({1})}})},
      {"a core that does not exist", Image(0, {{0x12800000, Words({1})}})},
      {"past the end of core memory", Image(0, {{0x008FFFFC, Words({1, 2})}})},
      {"past the end of shared memory", Image(0, {{0x0C0FFFFC, Words({1, 2})}})},
      {"below external memory", Image(0, {{0x20000000, Words({1})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DSPFirmware firmware;
    // A refused parse must leave the output as it found it: the preset entry and no sections.
    firmware.entry_address = 0x1234;
    EXPECT_FALSE(ParseDspFirmware(c.image.data(), c.image.size(), &firmware));
    EXPECT_EQ(firmware.entry_address, 0x1234u);
    EXPECT_TRUE(firmware.sections.empty());
  }
  DSPFirmware firmware;
  // The good image itself parses, so each refusal comes from its defect alone.
  EXPECT_TRUE(ParseDspFirmware(good.data(), good.size(), &firmware));
}

TEST(DspFirmwareParseTest, ShippedStandInParses) {
  DSPFirmware firmware;
  // The firmware file under res in the program folder must parse and hold at least one section.
  ASSERT_TRUE(LoadDspFirmwareFile(os::ProgramFolderPath(kDspFirmwareFile), &firmware))
      << "res/" << kDspFirmwareFile << " missing from the program folder";
  EXPECT_FALSE(firmware.sections.empty());
}

// --- the firmware exports over the fake DSP board ------------------------------------------

class DspFirmwareLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exports reach the fake board through this query and read the firmware file from the
    // program folder. Here that folder is a temporary one made unique to the test by the random
    // seed and the test's name.
    SetDspQueryInterfaceForTesting(&fake::DspBoard::Query);
    folder_ = std::filesystem::temp_directory_path() /
              ("dsp_firmware_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    os::SetProgramFolderForTesting(folder_.string());
  }
  void TearDown() override {
    // The program folder and the query are reset before the folder and its files are deleted.
    os::SetProgramFolderForTesting("");
    SetDspQueryInterfaceForTesting(nullptr);
    std::filesystem::remove_all(folder_);
  }

  void WriteFirmware(const std::vector<uint8_t>& image) {
    // Writes the image as it is, under the firmware file's name, into the test's program folder.
    std::FILE* f = std::fopen((folder_ / kDspFirmwareFile).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }

  void SetRunningFirmware(uint32_t version) {
    const uint64_t record = 0x0C000000ull + kDspVersionOffset;
    dsp_.SetMemory(record, &version, 4);
    const char text[] = "(C) Copyright 2014";
    dsp_.SetMemory(record + 104, text, sizeof(text) - 1);
  }

  uint32_t Word(uint64_t address) { return dsp_.MemoryWord(address); }
  size_t StartSignals() { return dsp_.WritesTo(kDspRegStartSignal).size(); }

  fake::DspBoard dsp_;
  std::filesystem::path folder_;
};

TEST_F(DspFirmwareLoadTest, LoadsEverySectionMirrorsCoreZeroAndStarts) {
  WriteFirmware(
      Image(0x00800100, {{0x00800000, Words({0xA1, 0xA2})}, {0x11800040, Words({0xB1})}, {0x0C000200, Words({0xC1})}}));
  ASSERT_TRUE(DspLoadFirmware());
  EXPECT_EQ(Word(0x10800000), 0xA1u);
  EXPECT_EQ(Word(0x10800004), 0xA2u);
  EXPECT_EQ(Word(0x11800000), 0xA1u);  // mirrored into core 1
  EXPECT_EQ(Word(0x11800040), 0xB1u);  // core 1's own section
  EXPECT_EQ(Word(0x10800040), 0u);     // not into core 0
  EXPECT_EQ(Word(0x0C000200), 0xC1u);  // shared memory once
  // The entry address goes to the last word of both cores' memory.
  EXPECT_EQ(Word(0x108FFFFC), 0x00800100u);
  EXPECT_EQ(Word(0x118FFFFC), 0x00800100u);
  // Starting is the very last board access: a 0 written to the start signal register in BAR 0.
  ASSERT_FALSE(dsp_.Accesses().empty());
  const fake::Access last = dsp_.Accesses().back();
  EXPECT_EQ(last.bar, kDspBar0);
  EXPECT_EQ(last.addr, kDspRegStartSignal);
  EXPECT_EQ(last.Word(), 0u);
  // Every open of the board is matched by a close.
  EXPECT_EQ(dsp_.opens.load(), dsp_.closes.load());
}

TEST_F(DspFirmwareLoadTest, RunningFirmwareIsKeptAndReportsItsVersion) {
  SetRunningFirmware(0x01020304);
  // No firmware file in the program folder: not needed.
  EXPECT_TRUE(DspLoadFirmware());
  // No start signal is written, so the firmware found running is left alone.
  EXPECT_EQ(StartSignals(), 0u);
  uint32_t version = 0;
  EXPECT_TRUE(DspGetVersion(&version, 2));
  EXPECT_EQ(version, 0x01020304u);
  EXPECT_EQ(dsp_.opens.load(), dsp_.closes.load());
}

TEST_F(DspFirmwareLoadTest, FailuresReportFalse) {
  uint32_t version = 77;
  // On failure the version is cleared to 0, not left at 77.
  EXPECT_FALSE(DspGetVersion(&version, 0));  // nothing runs
  EXPECT_EQ(version, 0u);

  EXPECT_FALSE(DspLoadFirmware());  // no file

  // These bytes read as entry 0x00800000 and count 4, with no address after them.
  WriteFirmware({0, 0x80, 0, 0, 0, 0, 0, 4});  // malformed
  EXPECT_FALSE(DspLoadFirmware());

  WriteFirmware(Image(0x00800000, {{0x00800000, Words({1})}}));
  dsp_.window_writes_fail = true;
  EXPECT_FALSE(DspLoadFirmware());
  dsp_.window_writes_fail = false;

  // A board that cannot be opened fails both exports.
  dsp_.open_fails = true;
  EXPECT_FALSE(DspLoadFirmware());
  EXPECT_FALSE(DspGetVersion(&version, 0));

  // No access library in the program folder: no board, and the process goes on.
  SetDspQueryInterfaceForTesting(nullptr);
  EXPECT_FALSE(DspLoadFirmware());
  EXPECT_FALSE(DspGetVersion(&version, 0));
}

}  // namespace
}  // namespace torvane
