#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "communication/channel_files.h"
#include "workfold/packed_payload.h"
#include "workfold/page_cache.h"
#include "workfold/project.h"
#include "workfold/tests/workfold_fixture.h"

namespace {

using namespace workfold_test;

// Reference encoder, written from the format: per sample the zig-zag code z of the difference
// (0, -1, 1, -2, 2 .. give 0, 1, 2, 3, 4 ..)
// to the previous sample (in -511..511), f = z + 1 = 2^j + v, then j ones, a zero and v's j bits.
class PackedWriter {
 public:
  explicit PackedWriter(int32_t count) {
    Word(kPackedMagic);
    Word(static_cast<uint32_t>(count));
  }
  void Sample(int difference) {
    const uint32_t z = difference >= 0 ? 2 * difference : -2 * difference - 1;
    const uint32_t f = z + 1;
    int j = 0;
    while ((2u << j) <= f) ++j;
    for (int i = 0; i < j; ++i) Bit(1);
    Bit(0);
    for (int i = 0; i < j; ++i) Bit((f >> i) & 1);
  }
  void Bit(int b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= 1 << (bits_ % 8);
    ++bits_;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Word(uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 64;
};

int32_t Unpack(const std::vector<uint8_t>& payload, std::vector<uint8_t>* out, uint32_t capacity) {
  out->assign(capacity, 0xEE);
  return UnpackWaveSamples(payload.data(), static_cast<uint32_t>(payload.size()), out->data(), capacity);
}

TEST(PackedPayloadTest, Vectors) {
  std::vector<uint8_t> out;
  PackedWriter one(1);
  one.Bit(0);  // a single zero-bit repeats the sample before the first: 128
  EXPECT_EQ(1, Unpack(one.bytes(), &out, 1));
  EXPECT_EQ(128, out[0]);

  PackedWriter plus_minus(2);
  for (int b : {1, 0, 1, 1, 0, 0}) plus_minus.Bit(b);  // +1, then -1
  EXPECT_EQ(2, Unpack(plus_minus.bytes(), &out, 2));
  EXPECT_EQ(129, out[0]);
  EXPECT_EQ(128, out[1]);

  PackedWriter none(0);
  EXPECT_EQ(0, Unpack(none.bytes(), &out, 4));
  EXPECT_EQ(0xEE, out[0]);

  PackedWriter ten_ones(2);
  ten_ones.Sample(3);
  for (int i = 0; i < 10; ++i) ten_ones.Bit(1);
  EXPECT_EQ(-3, Unpack(ten_ones.bytes(), &out, 2));
  EXPECT_EQ(131, out[0]);  // decoded before the fault

  PackedWriter three(3);
  for (int d : {1, 2, 3}) three.Sample(d);
  EXPECT_EQ(-2, Unpack(three.bytes(), &out, 2));
  EXPECT_EQ(-2, UnpackWaveSamples(three.bytes().data(), static_cast<uint32_t>(three.bytes().size()), nullptr, 3));
  std::vector<uint8_t> no_magic = three.bytes();
  no_magic[0] ^= 1;
  EXPECT_EQ(-1, Unpack(no_magic, &out, 3));
  EXPECT_EQ(-1, GetPackedSampleCount(no_magic.data(), static_cast<uint32_t>(no_magic.size())));
  EXPECT_EQ(-1, GetPackedSampleCount(nullptr, 8));
  EXPECT_EQ(3, GetPackedSampleCount(three.bytes().data(), 8));
}

TEST(PackedPayloadTest, EveryCutOfAValidPayloadIsRefusedWithoutReadingPastIt) {
  PackedWriter writer(40);
  for (int i = 0; i < 40; ++i) writer.Sample((i * 37) % 1023 - 511);
  const std::vector<uint8_t>& full = writer.bytes();
  std::vector<uint8_t> out(40);
  for (size_t length = 0; length < full.size(); ++length) {
    // An exact-size copy, so ASan sees any read past the cut.
    std::vector<uint8_t> cut(full.begin(), full.begin() + length);
    const int32_t r = UnpackWaveSamples(length ? cut.data() : nullptr, static_cast<uint32_t>(length), out.data(), 40);
    EXPECT_EQ(length < kPackedHeadSize ? -1 : -4, r) << length;
  }
  EXPECT_EQ(40, UnpackWaveSamples(full.data(), static_cast<uint32_t>(full.size()), out.data(), 40));
}

TEST(PackedPayloadTest, RandomSequencesRoundTrip) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    const int n = 1 + static_cast<int>(random() % 3000);
    std::vector<uint8_t> expected(n);
    PackedWriter writer(n);
    int previous = 128;
    for (int i = 0; i < n; ++i) {
      const int difference = static_cast<int>(random() % 1023) - 511;
      writer.Sample(difference);
      previous = (previous + difference) & 0xFF;  // wraps modulo 256
      expected[i] = static_cast<uint8_t>(previous);
    }
    std::vector<uint8_t> out;
    ASSERT_EQ(n, Unpack(writer.bytes(), &out, n));
    EXPECT_EQ(expected, out);
  }
}

struct Rec {
  uint8_t bytes[40];
};

// A file of n records, record k holding k in its first 8 bytes.
class PageCacheTest : public WorkfoldTest {
 protected:
  void Fill(uint64_t records) {
    real_ = store_->OpenFile("p\\records.bin", os::CREATE_ALWAYS);
    ASSERT_NE(nullptr, real_);
    std::vector<Rec> data(records);
    for (uint64_t k = 0; k < records; ++k) std::memcpy(data[k].bytes, &k, 8);
    if (records > 0) {
      ASSERT_TRUE(real_->Write(0, 0, static_cast<os::DWORD>(records * 40), data.data(), nullptr));
    }
    file_ = std::make_unique<CountingFile>(real_);
    cache_.Attach(file_.get());
  }
  void TearDown() override {
    if (real_ != nullptr) store_->CloseFile(real_);
    WorkfoldTest::TearDown();
  }
  static uint64_t Number(const Rec& r) {
    uint64_t n;
    std::memcpy(&n, r.bytes, 8);
    return n;
  }
  void SetUp() override {
    WorkfoldTest::SetUp();
    ASSERT_TRUE(store_->CreateDirectory("p"));
  }

  IFile* real_ = nullptr;
  std::unique_ptr<CountingFile> file_;
  my_file_read_buffer<Rec> cache_;
};

TEST_F(PageCacheTest, PagesAreReadOnceAndTheEndsAreZeroOrMissing) {
  Fill(1000);
  for (uint64_t k = 0; k < 512; ++k) EXPECT_EQ(k, Number(cache_.Lookup(k)));
  EXPECT_EQ(1, file_->reads);
  EXPECT_EQ(600u, Number(cache_.Lookup(600)));
  EXPECT_EQ(2, file_->reads);
  EXPECT_EQ(488u * 40, file_->bytes_read - 512u * 40);
  EXPECT_EQ(999u, Number(cache_.Lookup(999)));
  EXPECT_EQ(2, file_->reads);
  EXPECT_EQ(0u, Number(cache_.Lookup(1000)));  // inside the loaded page: a zero record
  const Rec missing = cache_.Lookup(1024);     // a page beyond the end
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, Number(missing));

  // Dropped pages are read again.
  cache_.DropPage(10);
  EXPECT_EQ(10u, Number(cache_.Lookup(10)));
  EXPECT_EQ(4, file_->reads);

  // The file grows: a record the page did not load is read again.
  Rec extra{};
  const uint64_t k = 1000;
  std::memcpy(extra.bytes, &k, 8);
  ASSERT_TRUE(real_->Write(0xFFFFFFFF, 0xFFFFFFFF, 40, &extra, nullptr));
  EXPECT_EQ(1000u, Number(cache_.Lookup(1000)));
}

TEST_F(PageCacheTest, AnEmptyFileEntersNoPage) {
  Fill(0);
  EXPECT_EQ(0u, Number(cache_.Lookup(3)));
  EXPECT_EQ(0u, cache_.page_count());
}

TEST_F(PageCacheTest, TheLeastHitPageIsEvictedAndTheOthersAge) {
  Fill(257 * 512);
  // Every page is hit four times but pages 3 and 5, hit once: a tie the lower page loses.
  for (uint64_t page = 0; page < 256; ++page) {
    const int hits = (page == 3 || page == 5) ? 1 : 4;
    for (int h = 0; h < hits; ++h) cache_.Lookup(page * 512);
  }
  ASSERT_EQ(256u, cache_.page_count());
  cache_.Lookup(256 * 512);  // a new page: page 3 (fewest hits, lower than 5) goes
  EXPECT_EQ(-1, cache_.HitsOf(3 * 512));
  EXPECT_EQ(0, cache_.HitsOf(5 * 512));
  EXPECT_EQ(3, cache_.HitsOf(0));
  EXPECT_EQ(1, cache_.HitsOf(256 * 512));
  // Every cached page still reads its own records (no two pages share a slot).
  for (uint64_t page = 0; page <= 256; ++page) {
    if (page == 3) continue;
    EXPECT_EQ(page * 512 + 7, Number(cache_.Lookup(page * 512 + 7))) << page;
  }
}

// A project whose wave index and raw waveform files the test writes.
class ProjectWaveTest : public WorkfoldTest {
 protected:
  void SetUp() override {
    WorkfoldTest::SetUp();
    comm_ = std::make_unique<ScriptedComm>(store_);
    comm_->counting = true;
    workspace_ = CreateWorkspace(comm_.get());
    project_.reset(workspace_->OpenProject("W", 1));
    ASSERT_NE(nullptr, project_);
  }
  void TearDown() override {
    project_.reset();
    if (workspace_ != nullptr) workspace_->Release();
    WorkfoldTest::TearDown();
  }

  // Appends a record (header + payload) to raw file `disk`; its location.
  WaveLocation AppendBlock(unsigned disk, uint64_t number, const std::vector<uint8_t>& payload, bool packed) {
    WaveLocation location{};
    const uint64_t offset = project_->GetWaveFileSize(disk);
    location.offset_low = static_cast<uint32_t>(offset);
    location.offset_word = static_cast<uint32_t>(offset >> 32) | (disk << 28);
    ADCRecordHead head{};
    head.record_number = number;
    head.packed = packed ? 1 : 0;
    head.byte_count = static_cast<uint32_t>(payload.size());
    EXPECT_TRUE(project_->AppendWave(disk, &head, sizeof(head)));
    if (!payload.empty()) {
      EXPECT_TRUE(project_->AppendWave(disk, payload.data(), head.byte_count));
    }
    return location;
  }
  void AppendIndex(unsigned j, uint64_t number, WaveLocation location) {
    WaveIdxRecord record{};
    record.record_number = number;
    record.location = location;
    ASSERT_TRUE(project_->AppendWaveIdx(j, &record, sizeof(record)));
  }
  CountingFile* Counted(const std::string& name) { return comm_->counted.at(name).get(); }

  std::unique_ptr<ScriptedComm> comm_;
  IWorkspace* workspace_ = nullptr;
  ProjectPtr project_;
};

TEST_F(ProjectWaveTest, FindWaveIdxEntry) {
  for (uint64_t k = 0; k < 10; ++k) AppendIndex(0, k, WaveLocation{static_cast<uint32_t>(k), 0});
  for (uint64_t k : {2, 4, 8, 16, 32, 64}) AppendIndex(1, k, WaveLocation{static_cast<uint32_t>(k), 0});
  CountingFile* dense = Counted("w\\wave0.idx");
  WaveIdxRecord record;
  const int before = dense->reads;
  ASSERT_TRUE(project_->FindWaveIdxEntry(0, 5, &record));
  EXPECT_EQ(1, dense->reads - before);
  EXPECT_EQ(5u, record.record_number);
  EXPECT_EQ(5u, record.location.offset_low);
  EXPECT_FALSE(project_->FindWaveIdxEntry(0, 12, &record));

  // Sparse: found by halving; the first 8 bytes become the position.
  ASSERT_TRUE(project_->FindWaveIdxEntry(1, 32, &record));
  EXPECT_EQ(4u, record.record_number);
  EXPECT_EQ(32u, record.location.offset_low);
  EXPECT_FALSE(project_->FindWaveIdxEntry(1, 5, &record));
  EXPECT_FALSE(project_->FindWaveIdxEntry(2, 0, &record));  // empty file
  EXPECT_FALSE(project_->FindWaveIdxEntry(4, 0, &record));  // no such file
}

TEST_F(ProjectWaveTest, ReadWaveBlock) {
  PackedWriter writer(5);
  for (int d : {1, 1, -3, 0, 7}) writer.Sample(d);
  WaveIdxRecord packed{};
  packed.location = AppendBlock(1, 0, writer.bytes(), true);
  WaveIdxRecord raw{};
  raw.location = AppendBlock(0, 1, std::vector<uint8_t>(100, 0x42), false);
  WaveIdxRecord empty{};
  empty.location = AppendBlock(0, 2, {}, false);
  WaveIdxRecord big{};
  big.location = AppendBlock(0, 3, std::vector<uint8_t>(kWaveStagingSize + 1, 1), false);

  ADCRecordHead head;
  std::vector<uint8_t> out(200, 0);
  ASSERT_TRUE(project_->ReadWaveBlock(&packed, &head, out.data(), 200, 1));
  EXPECT_EQ(5u, head.byte_count);
  EXPECT_EQ((std::vector<uint8_t>{129, 130, 127, 127, 134}), std::vector<uint8_t>(out.begin(), out.begin() + 5));
  ASSERT_TRUE(project_->ReadWaveBlock(&packed, &head, out.data(), 200, 0));  // as stored
  EXPECT_EQ(writer.bytes().size(), head.byte_count);
  EXPECT_FALSE(project_->ReadWaveBlock(&packed, &head, out.data(), 4, 1));  // 5 samples, room for 4

  ASSERT_TRUE(project_->ReadWaveBlock(&raw, &head, out.data(), 200, 1));
  EXPECT_EQ(100u, head.byte_count);
  EXPECT_EQ(0x42, out[99]);
  EXPECT_FALSE(project_->ReadWaveBlock(&raw, &head, out.data(), 99, 1));
  EXPECT_FALSE(project_->ReadWaveBlock(&empty, &head, out.data(), 200, 1));
  std::vector<uint8_t> huge(kWaveStagingSize + 1);
  EXPECT_FALSE(project_->ReadWaveBlock(&big, &head, huge.data(), kWaveStagingSize + 1, 1));
}

// Records 0..2 on both inputs (wave0.idx first input, wave1.idx second), 100 samples each:
// input 0 sample i of record r is r * 10 + i % 10, input 1 the same plus 100.
class FrameWaveTest : public ProjectWaveTest {
 protected:
  void SetUp() override {
    ProjectWaveTest::SetUp();
    for (uint64_t r = 0; r < 3; ++r) {
      for (unsigned input = 0; input < 2; ++input) {
        std::vector<uint8_t> samples(100);
        for (int i = 0; i < 100; ++i) samples[i] = static_cast<uint8_t>(r * 10 + i % 10 + 100 * input);
        AppendIndex(input, r, AppendBlock(input, r, samples, false));
      }
    }
  }
  static _CAN_RECORD Frame(uint64_t record, uint16_t start, uint32_t length) {
    _CAN_RECORD frame{};
    frame.has_wave = 1;
    frame.wave_select2 = 0;  // first input, read first
    frame.wave_select1 = 1;
    frame.wave_record = record;
    frame.wave_start = start;
    frame.wave_length = length;
    return frame;
  }
};

TEST_F(FrameWaveTest, AFrameOverTwoRecordsGivesTheFirstInputThenTheSecond) {
  _CAN_RECORD frame = Frame(0, 50, 100);
  uint8_t heads[128];
  std::vector<uint8_t> samples;
  ASSERT_TRUE(project_->ReadFrameWave(&frame, heads, &samples, 0));
  ASSERT_EQ(400u, samples.size());
  EXPECT_EQ(0, samples[0]);
  EXPECT_EQ(10, samples[100]);   // record 1 of the first input
  EXPECT_EQ(100, samples[200]);  // the second input
  EXPECT_EQ(110, samples[300]);
  ADCRecordHead a, b;
  std::memcpy(&a, heads, 64);
  std::memcpy(&b, heads + 64, 64);
  EXPECT_EQ(0u, a.record_number);
  EXPECT_EQ(100u, a.byte_count);
}

TEST_F(FrameWaveTest, ContextAndItsLimits) {
  uint8_t heads[128];
  std::vector<uint8_t> samples;
  // No record before the first: read without context, the frame unchanged.
  _CAN_RECORD first = Frame(0, 10, 20);
  ASSERT_TRUE(project_->ReadFrameWave(&first, heads, &samples, 1));
  EXPECT_EQ(10u, first.wave_start);
  EXPECT_EQ(200u, samples.size());

  // Context: the record before comes first and the start moves by its length.
  _CAN_RECORD second = Frame(1, 10, 20);
  ASSERT_TRUE(project_->ReadFrameWave(&second, heads, &samples, 1));
  EXPECT_EQ(110u, second.wave_start);
  // Records 0 to 2: with the record before, one record's worth after the frame is read too.
  EXPECT_EQ(600u, samples.size());
  EXPECT_EQ(0, samples[0]);

  // A start that would wrap its 16 bits is read without context.
  _CAN_RECORD late = Frame(1, 65500, 20);
  ASSERT_TRUE(project_->ReadFrameWave(&late, heads, &samples, 1));
  EXPECT_EQ(65500u, late.wave_start);
  EXPECT_EQ(10, samples[0]);  // record 1 first

  // Start plus length 0 fails without reading.
  CountingFile* idx = Counted("w\\wave0.idx");
  const int before = idx->reads;
  _CAN_RECORD nothing = Frame(1, 0, 0);
  EXPECT_FALSE(project_->ReadFrameWave(&nothing, heads, &samples, 1));
  EXPECT_EQ(before, idx->reads);

  // A frame reaching past the last record delivers what it read.
  _CAN_RECORD tail = Frame(2, 50, 500);
  ASSERT_TRUE(project_->ReadFrameWave(&tail, heads, &samples, 0));
  EXPECT_EQ(200u, samples.size());
}

}  // namespace
