/*
 * Checks the filter checker returned by CreatFilterChecker once Init has given it a FilterParam of
 * mode, mask and table. In mode 0 the checker turns a frame or a raw value into a key and matches
 * frames against keys. A plain key is the identifier under the mask. A frame with a nonzero error
 * code instead gets bit 31 set with the error code in the low byte. A checker with no rules
 * returns false from every call and leaves its output alone, and a later mode-0 Init gives it
 * rules again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "busforge/filter_checker.h"

namespace {

// Every other field stays zero, so a key can depend only on the identifier and the error code.
_CAN_RECORD Frame(uint32_t id, uint8_t error = 0) {
  _CAN_RECORD r{};
  r.body.identifier = id;
  r.body.error_code = error;
  return r;
}

// Wrapping the raw pointer from CreatFilterChecker in unique_ptr makes each test the owner that
// deletes its checker.
std::unique_ptr<IFilterChecker> Checker(uint32_t mode, uint32_t mask, const uint8_t* table = nullptr) {
  std::unique_ptr<IFilterChecker> checker(CreatFilterChecker());
  const FilterParam param{mode, mask, table};
  checker->Init(&param);
  return checker;
}

// Worked keys: 0xDEF & 0x7FF = 0x5EF, and 0xFFFFFFFF under the 29-bit mask is 0x1FFFFFFF. An error
// code 0x82 gives 0x80000000 | 0x82 whatever the identifier.
TEST(FilterCheckerTest, KeysOfFrames) {
  struct Case {
    const char* name;
    uint32_t mask;
    _CAN_RECORD record;
    uint32_t key;
  } const cases[] = {
      {"identifier under a mask", 0x7FF, Frame(0xDEF), 0x5EF},
      {"all 29 bits", 0x1FFFFFFF, Frame(0xFFFFFFFF), 0x1FFFFFFF},
      {"error frame, whatever its identifier", 0x7FF, Frame(0x123, 0x82), 0x80000082},
      {"error frame with all bits", 0x1FFFFFFF, Frame(0, 0xFF), 0x800000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checker = Checker(0, c.mask);
    uint32_t key = 0;
    EXPECT_TRUE(checker->KeyOf(&c.record, &key));
    EXPECT_EQ(key, c.key);
  }
}

TEST(FilterCheckerTest, KeysOfValuesAndMatching) {
  auto checker = Checker(0, 0x1FFFFFFF);
  uint32_t key = 0;
  EXPECT_TRUE(checker->KeyOfValue(0x80000082, &key));
  EXPECT_EQ(key, 0x80000082u);
  EXPECT_TRUE(checker->KeyOfValue(0x7FFFFFFF, &key));
  // 0x80000082 has bit 31 set and passes through whole as an error key, while 0x7FFFFFFF has bit
  // 31 clear and is masked.
  EXPECT_EQ(key, 0x1FFFFFFFu);  // bits 29 and 30 cleared

  const _CAN_RECORD frame = Frame(0x12345);
  EXPECT_TRUE(checker->Match(&frame, 0x12345));
  EXPECT_FALSE(checker->Match(&frame, 0x12346));
  // An error frame does not match its own error key unless its identifier field holds it.
  const _CAN_RECORD error = Frame(0x123, 0x82);
  EXPECT_FALSE(checker->Match(&error, 0x80000082));
  const _CAN_RECORD holds_key = Frame(0x80000082, 0x82);
  EXPECT_TRUE(checker->Match(&holds_key, 0x80000082));

  auto narrow = Checker(0, 0x7FF);
  const _CAN_RECORD wide = Frame(0xDEF);
  // The frame's identifier is masked before the compare, so 0xDEF meets the key 0x5EF.
  EXPECT_TRUE(narrow->Match(&wide, 0x5EF));
}

TEST(FilterCheckerTest, RefusesWithoutRules) {
  const _CAN_RECORD frame = Frame(0x100);
  uint32_t key = 0xAAAA;
  std::unique_ptr<IFilterChecker> fresh(CreatFilterChecker());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->KeyOf(&frame, &key));
  EXPECT_FALSE(fresh->KeyOfValue(0x100, &key));
  EXPECT_FALSE(fresh->Match(&frame, 0x100));
  // The untouched 0xAAAA shows that a refused call never writes its output.
  EXPECT_EQ(key, 0xAAAAu);
  fresh->Init(nullptr);
  EXPECT_FALSE(fresh->KeyOf(&frame, &key));

  // Another mode carries a byte count and a table; it has no rules of its own.
  const uint8_t table[4] = {1, 2, 3, 4};
  // In mode 1 the mask slot carries the table's byte count, here 4.
  auto other = Checker(1, sizeof table, table);
  EXPECT_FALSE(other->KeyOf(&frame, &key));
  EXPECT_FALSE(other->KeyOfValue(0x100, &key));
  EXPECT_FALSE(other->Match(&frame, 0x100));

  // A later Init with mode 0 installs the rules again.
  const FilterParam mode0{0, 0x7FF, nullptr};
  other->Init(&mode0);
  EXPECT_TRUE(other->KeyOf(&frame, &key));
  EXPECT_EQ(key, 0x100u);

  auto checker = Checker(0, 0x1FFFFFFF);
  EXPECT_FALSE(checker->KeyOf(nullptr, &key));
  EXPECT_FALSE(checker->KeyOf(&frame, nullptr));
  EXPECT_FALSE(checker->KeyOfValue(1, nullptr));
  EXPECT_FALSE(checker->Match(nullptr, 0));
}

}  // namespace
