/*
 * Checks ReadInitConfig's defaults and parsing, that WriteInitConfig's file reads back into the
 * same record, that concurrent and failing writes leave one whole file, and the StandardBaudTable
 * windows. InitFileTest gives each test its own temporary folder. ReadBack loads the written file
 * into a zeroed record, and FileText returns its raw text.
 */
#include "TorvaneApp/TorvaneApp/config/init_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "busforge/sample_ratio.h"
#include "platform/base/logging.h"

namespace {

namespace fs = std::filesystem;

TEST(InitConfigTest, DefaultsWithoutADocument) {
  _PELMAR_CONFIG config;
  // Records are compared with memcmp, padding included, so both are zeroed before filling.
  std::memset(&config, 0, sizeof(config));
  ASSERT_TRUE(ReadInitConfig(&config, nullptr));
  _PELMAR_CONFIG expected;
  std::memset(&expected, 0, sizeof(expected));
  expected.selector = 255;
  for (auto& can : expected.can) {
    can.btr = 0x1449;
    can.baud_rate = 100000;
  }
  for (auto& wave : expected.wave) {
    // The default ratio 100 at the default 100000 bit/s.
    wave.sample_rate = 10000000;
    wave.canh_sense = 200;
    wave.canh_offset = 128;
    wave.canl_sense = 200;
    wave.canl_offset = 128;
  }
  EXPECT_EQ(0, std::memcmp(&config, &expected, sizeof(config)));
  EXPECT_FALSE(ReadInitConfig(nullptr, nullptr));
}

class InitFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/init_config_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    folder_ = templ;
    path_ = (folder_ / "init_config.xml").string();
  }
  void TearDown() override { fs::remove_all(folder_); }
  _PELMAR_CONFIG ReadBack() {
    TiXmlDocument document;
    EXPECT_TRUE(document.LoadFile(path_.c_str()));
    _PELMAR_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    ReadInitConfig(&config, document.RootElement());
    return config;
  }
  std::string FileText() {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path folder_;
  std::string path_;
};

TEST_F(InitFileTest, RatesRoundTripThroughTheRatio) {
  TiXmlDocument document;
  // Lower-case and upper-case prefixes both parse; chnl3 is empty, so every key of it is missing.
  document.Parse(
      "<Config><chnl1><btr>0x1440</btr><sample_ratio>100</sample_ratio></chnl1>"
      "<chnl2><btr>0X1447</btr><sample_ratio>100</sample_ratio></chnl2><chnl3/></Config>");
  _PELMAR_CONFIG config;
  std::memset(&config, 0, sizeof(config));
  ASSERT_TRUE(ReadInitConfig(&config, document.RootElement()));
  EXPECT_EQ(1000000u, +config.can[0].baud_rate);
  EXPECT_EQ(100000000u, +config.wave[0].sample_rate);
  EXPECT_EQ(125000u, +config.can[1].baud_rate);
  EXPECT_EQ(20000000u, +config.wave[1].sample_rate);
  // Missing keys of a loaded document read 0: bus-timing word 0 and ratio 0.
  EXPECT_EQ(0, +config.can[2].btr);
  // Word 0 still yields a bit rate, and ratio 0 gives sample rate 1 rather than a failure.
  EXPECT_EQ(2666666u, +config.can[2].baud_rate);
  EXPECT_EQ(1u, +config.wave[2].sample_rate);
  EXPECT_EQ(0, +config.wave[2].canh_sense);

  ASSERT_TRUE(WriteInitConfig(config, path_));
  const _PELMAR_CONFIG back = ReadBack();
  EXPECT_EQ(100000000u, +back.wave[0].sample_rate);
  EXPECT_EQ(20000000u, +back.wave[1].sample_rate);
  const std::string text = FileText();
  // The attribute-less declaration heads the file as "<?xml ?>".
  EXPECT_EQ(0u, text.find("<?xml ?>")) << text;
  EXPECT_NE(std::string::npos, text.find("<btr>0x1440</btr>"));
  EXPECT_NE(std::string::npos, text.find("<event_id_value>0x00000000</event_id_value>"));
  EXPECT_NE(std::string::npos, text.find("<event_data_mask>0x0000000000000000</event_data_mask>"));
  TiXmlDocument written;
  ASSERT_TRUE(written.LoadFile(path_.c_str()));
  for (int n = 1; n <= 8; ++n) {
    int keys = 0;
    const TiXmlElement* channel = written.RootElement()->FirstChildElement(("chnl" + std::to_string(n)).c_str());
    ASSERT_NE(nullptr, channel);
    for (const TiXmlElement* key = channel->FirstChildElement(); key; key = key->NextSiblingElement()) ++keys;
    // Four CAN keys for every channel, plus fifteen waveform keys for channels 1 to 4.
    EXPECT_EQ(n <= 4 ? 19 : 4, keys) << n;
  }
}

TEST_F(InitFileTest, RandomRecordsKeepWhatTheFileHolds) {
  // A fixed seed makes every run draw the same records.
  std::mt19937_64 random(5);
  const uint16_t words[] = {0x7F7F, 0x1C71, 0x1449, 0x1441, 0x1440};
  const uint32_t ratios[] = {100, 50, 20, 10};
  for (int round = 0; round < 20; ++round) {
    _PELMAR_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.selector = 255;
    for (int n = 0; n < 8; ++n) {
      auto& can = config.can[n];
      can.enable = random() % 2;
      can.term_res = random() % 2;
      can.auto_baud = random() % 2;
      can.btr = words[random() % 5];
      // Reading recomputes the bit rate from btr, so any other value would not come back.
      can.baud_rate = BtrToBitRate(can.btr);
      if (n >= 4) continue;
      auto& wave = config.wave[n];
      wave.enable = random() % 2;
      // Only the ratio is stored, so the rate must be one that a listed ratio yields for this bit
      // rate in order to return unchanged.
      wave.sample_rate = GetSampleRate(can.baud_rate, ratios[random() % 4]);
      wave.canh_sense = random() % 256;
      wave.canh_offset = random() % 256;
      wave.canl_sense = random() % 256;
      wave.canl_offset = random() % 256;
      wave.trigger_mode = random() % 4;
      wave.wave_mode = random() % 2;
      wave.event_id_enable = random() % 2;
      wave.event_id_value = static_cast<uint32_t>(random());
      wave.event_id_mask = static_cast<uint32_t>(random());
      wave.event_data_enable = random() % 2;
      wave.event_data_value = random();
      wave.event_data_mask = random();
      wave.event_error_enable = random() % 2;
    }
    ASSERT_TRUE(WriteInitConfig(config, path_));
    const _PELMAR_CONFIG back = ReadBack();
    // Every field, the 64-bit event words included, must survive the text form.
    EXPECT_EQ(0, std::memcmp(&config, &back, sizeof(config))) << round;
  }
}

TEST_F(InitFileTest, ConcurrentWritersLeaveOneWholeFileAndAFailedWriteKeepsTheOld) {
  _PELMAR_CONFIG a, b;
  std::memset(&a, 0, sizeof(a));
  std::memset(&b, 0, sizeof(b));
  // Both start from the defaults; b differs in two fields, so the file shows which writer came
  // last.
  ReadInitConfig(&a, nullptr);
  ReadInitConfig(&b, nullptr);
  b.can[3].enable = 1;
  b.wave[2].event_data_value = 0x1234567890ABCDEFull;
  std::thread first([&] {
    for (int i = 0; i < 250; ++i) WriteInitConfig(a, path_);
  });
  std::thread second([&] {
    for (int i = 0; i < 250; ++i) WriteInitConfig(b, path_);
  });
  first.join();
  second.join();
  const _PELMAR_CONFIG back = ReadBack();
  // Whichever writer came last, the file must hold one record entire, never a blend of the two.
  EXPECT_TRUE(std::memcmp(&back, &a, sizeof(a)) == 0 || std::memcmp(&back, &b, sizeof(b)) == 0);

  const std::string before = FileText();
  // The missing folder makes the temporary file impossible to open.
  EXPECT_FALSE(WriteInitConfig(a, (folder_ / "missing" / "init_config.xml").string()));
  // The temporary file cannot be made (a folder stands in its place): the old file stays.
  fs::create_directory(path_ + ".tmp");
  EXPECT_FALSE(WriteInitConfig(b, path_));
  // Both failed writes leave the earlier file unchanged byte for byte.
  EXPECT_EQ(before, FileText());
}

// Edges of the 3 % windows: 100000 spans 97000 to 103000, 1000000 ends at 1030000 and 5000 at
// 5150; the values just outside match nothing.
TEST(InitConfigTest, StandardBaudTable) {
  StandardBaudTable table;
  struct {
    uint32_t measured;
    bool found;
    uint32_t rate;
    uint16_t btr;
  } cases[] = {{97000, true, 100000, 0x1449},
               {96999, false, 0, 0},
               {1030000, true, 1000000, 0x1440},
               {1030001, false, 0, 0},
               {5150, true, 5000, 0x7F7F}};
  for (const auto& c : cases) {
    // Zeros are expected after a miss, so Find must leave its outputs untouched.
    uint32_t rate = 0;
    uint16_t btr = 0;
    EXPECT_EQ(c.found, table.Find(c.measured, &rate, &btr)) << c.measured;
    EXPECT_EQ(c.rate, rate);
    EXPECT_EQ(c.btr, btr);
  }
}

}  // namespace
