/*
 * Searches every SJA1000 bus-timing word for those near a bit rate and runs the bus-timing dialog.
 * EnumSjaBtr lists candidates, FindSjaBtr picks the nearest within 5 %, and SetupSjaBtr drives a
 * SjaBtrSetupModel through the installed runner. Calls run in the order Preset, InitDialog, the
 * runner, then Result. The model keeps the BTR texts, the rate text and the candidate rows in
 * step: each control event rewrites the texts and, when the word changes, re-enumerates at 1 % and
 * refills the rows.
 */
#include "busforge/sja_btr.h"

#include <fmt/printf.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/base/logging.h"

namespace {

// Atomic so the runner may be installed from another thread than the one calling SetupSjaBtr. It
// stays null until installed.
std::atomic<SjaBtrDialogRunner> g_runner{nullptr};

std::string Hex2(uint32_t value) { return fmt::sprintf("%02X", value); }

}  // namespace

void EnumSjaBtr(int rate, std::vector<uint16_t>* candidates, double tolerance) {
  candidates->clear();
  // For example, 500,000 at 0.05 gives 25,000. The comparison below is strict, so a diff of
  // exactly 25,000 is excluded.
  const double limit = tolerance * rate;
  for (uint32_t sjw = 0; sjw <= 3; ++sjw) {
    for (uint32_t brp = 0; brp <= 63; ++brp) {
      for (uint32_t sam = 0; sam <= 1; ++sam) {
        for (int tseg1 = 15; tseg1 >= 2; --tseg1) {
          for (uint32_t tseg2 = 1; tseg2 <= 7; ++tseg2) {
            // The word is laid out as BRP in bits 0 to 5, SJW in bits 6 and 7, TSEG1 in bits 8 to
            // 11, TSEG2 in bits 12 to 14 and SAM in bit 15. TSEG1 values 0 and 1 and TSEG2 value 0
            // are never produced.
            const uint16_t word = static_cast<uint16_t>(brp | sjw << 6 | tseg1 << 8 | tseg2 << 12 | sam << 15);
            const double diff = std::fabs(static_cast<double>(SjaBtrBitRate(word)) - rate);
            const double point = SjaBtrSamplePoint(word);
            if (diff < limit && point >= 0.5 && point <= 0.9) candidates->push_back(word);
          }
        }
      }
    }
  }
}

extern "C" uint16_t FindSjaBtr(int rate) {
  std::vector<uint16_t> candidates;
  EnumSjaBtr(rate, &candidates, 0.05);
  uint16_t best = 0;
  // A candidate must beat the distance a bit rate of 0 would have. The strict comparison keeps the
  // first of equal distances.
  double best_diff = std::fabs(static_cast<double>(rate));  // a rate of 0 so far
  for (uint16_t word : candidates) {
    const double diff = std::fabs(static_cast<double>(SjaBtrBitRate(word)) - rate);
    if (diff < best_diff) {
      best = word;
      best_diff = diff;
    }
  }
  return best;
}

extern "C" int SetupSjaBtr(uint16_t* busTiming) {
  CHECK_OR_RETURN(busTiming != nullptr, 0);
  // Loaded once, so a runner replaced mid-call does not affect this dialog.
  SjaBtrDialogRunner runner = g_runner.load();
  if (runner == nullptr) {
    LOG(WARNING) << "bus-timing dialog: no window system";
    return 0;
  }
  SjaBtrSetupModel model;
  model.Preset(*busTiming);
  model.InitDialog();
  if (!runner(&model)) return 0;
  uint16_t word = 0;
  // When a text is not a hexadecimal byte, *busTiming stays as it was even after OK.
  if (!model.Result(&word)) return 0;
  *busTiming = word;
  return 1;
}

void SetSjaBtrDialogRunner(SjaBtrDialogRunner runner) { g_runner.store(runner); }

// ---------------------------------------------------------------------------------------------

const char* const SjaBtrSetupModel::kTitle = "位定时设置";
const char* const SjaBtrSetupModel::kFont = "MS Shell Dlg";

const std::vector<SjaBtrSetupModel::Control>& SjaBtrSetupModel::Controls() {
  static const std::vector<Control> kControls = {
      {kIdStatic, kGroupBox, "CAN设置"},
      {kIdStatic, kLabel, "波特率(Kbps):"},
      {kIdRate, kRateCombo, ""},
      {kIdStatic, kLabel, "BTR0:"},
      {kIdBtr0, kEdit, ""},
      {kIdStatic, kLabel, "BTR1:"},
      {kIdBtr1, kEdit, ""},
      {kIdStatic, kGroupBox, "BTR选择"},
      {kIdStatic, kLabel, "采样点数:"},
      {kIdSampleCount, kDropList, ""},
      {kIdCandidates, kReportList, ""},
      {kIdOk, kDefaultButton, "确认"},
      {kIdCancel, kButton, "取消"},
  };
  return kControls;
}

const std::vector<std::string>& SjaBtrSetupModel::RateChoices() {
  static const std::vector<std::string> kRates = {"1000", "800", "500", "250", "125", "100", "50", "20", "10", "5"};
  return kRates;
}

const std::vector<std::string>& SjaBtrSetupModel::SampleChoices() {
  static const std::vector<std::string> kSamples = {"1", "3"};
  return kSamples;
}

const std::vector<SjaBtrSetupModel::Column>& SjaBtrSetupModel::Columns() {
  static const std::vector<Column> kColumns = {
      {"BTR0", 70}, {"BTR1", 70}, {"Sample point", 80}, {"BTL Cycles", 80}, {"SJW", 50}};
  return kColumns;
}

SjaBtrSetupModel::SjaBtrSetupModel() = default;

bool SjaBtrSetupModel::ParseByte(const std::string& text, uint8_t* value) {
  // Leading and trailing blanks are allowed, as the edit box may keep them.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  if (begin == end) {
    *value = 0;  // an empty box counts as 0
    return true;
  }
  // The prefix is skipped only when digits follow; a bare "0x" fails on the 'x'.
  if (end - begin > 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) begin += 2;
  uint32_t result = 0;
  for (size_t i = begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return false;
    result = result * 16 + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    // Checked after each digit, so "100" fails on its third digit and long texts cannot overflow.
    if (result > 0xFF) return false;  // would spill into the other register
  }
  *value = static_cast<uint8_t>(result);
  return true;
}

void SjaBtrSetupModel::Preset(uint16_t busTiming) {
  // The low byte is BTR0. For example, 0x1C00 gives BTR0 "00" and BTR1 "1C".
  btr0_text_ = Hex2(busTiming & 0xFF);
  btr1_text_ = Hex2(busTiming >> 8);
}

uint16_t SjaBtrSetupModel::TextWord() const {
  uint8_t btr0 = 0;
  uint8_t btr1 = 0;
  // Parse failures are ignored here and leave that byte at 0.
  ParseByte(btr0_text_, &btr0);
  ParseByte(btr1_text_, &btr1);
  return static_cast<uint16_t>(btr1 << 8 | btr0);
}

void SjaBtrSetupModel::InitDialog() {
  const uint32_t bit_rate = SjaBtrBitRate(TextWord());
  // Integer kbit/s, truncated: 83,333 becomes "83".
  rate_text_ = fmt::sprintf("%d", bit_rate / 1000);
  Enumerate(bit_rate);
}

void SjaBtrSetupModel::Enumerate(uint32_t bitRate) {
  // The dialog lists at 1 % tolerance, while FindSjaBtr searches at 5 %.
  EnumSjaBtr(static_cast<int>(bitRate), &candidates_, 0.01);
  FillList();
}

void SjaBtrSetupModel::FillList() {
  rows_.clear();
  for (uint16_t word : candidates_) {
    // Bit 15 is SAM. candidates_ keeps both sample counts, and only the rows shown are filtered,
    // so switching the count needs no new enumeration.
    if (static_cast<int>(word >> 15) != sample_index_) continue;
    rows_.push_back({fmt::sprintf("0x%02X", word & 0xFF), fmt::sprintf("0x%02X", word >> 8),
                     fmt::sprintf("%.1f%%", SjaBtrSamplePoint(word) * 100), fmt::sprintf("%d", SjaBtrQuanta(word)),
                     fmt::sprintf("%d", SjaBtrSjw(word))});
  }
}

void SjaBtrSetupModel::ApplyWord(uint16_t word) {
  btr0_text_ = Hex2(word & 0xFF);
  btr1_text_ = Hex2(word >> 8);
  const uint32_t bit_rate = SjaBtrBitRate(word);
  rate_text_ = fmt::sprintf("%d", bit_rate / 1000);
  Enumerate(bit_rate);
}

void SjaBtrSetupModel::OnRateChanged(const std::string& text) {
  // A text equal to the current rate text, as when the current rate is chosen again, triggers no
  // new search.
  if (text == rate_text_) return;
  const double kbps = std::strtod(text.c_str(), nullptr);
  // Out-of-range or non-numeric input finds nothing, like a rate no pair reaches.
  const int rate = std::isfinite(kbps) && kbps > 0 && kbps < 1e6 ? static_cast<int>(kbps * 1000) : 0;
  ApplyWord(FindSjaBtr(rate));
}

void SjaBtrSetupModel::OnBtrEdited(std::string* field, const std::string& text) {
  uint8_t value = 0;
  if (!ParseByte(text, &value)) return;  // the box keeps its previous text
  // The compared texts are normalised, so "1c" over "1C" only rewrites the field and does not
  // re-enumerate.
  const bool changed = Hex2(value) != *field;
  *field = Hex2(value);
  if (!changed) return;
  const uint16_t word = TextWord();
  // Unlike InitDialog and ApplyWord, this keeps fractions, so 83,333 shows as "83.333".
  rate_text_ = fmt::sprintf("%g", SjaBtrBitRate(word) / 1000.0);
  Enumerate(SjaBtrBitRate(word));
}

void SjaBtrSetupModel::OnBtr0Edited(const std::string& text) { OnBtrEdited(&btr0_text_, text); }
void SjaBtrSetupModel::OnBtr1Edited(const std::string& text) { OnBtrEdited(&btr1_text_, text); }

void SjaBtrSetupModel::OnSampleCountChanged(int index) {
  // Any other index is ignored and keeps the current sample count and rows.
  if (index != 0 && index != 1) return;
  sample_index_ = index;
  FillList();
}

void SjaBtrSetupModel::OnRowSelecting(size_t row) {
  if (row >= rows_.size()) return;
  // The column texts without their "0x".
  btr0_text_ = rows_[row][0].substr(rows_[row][0].size() - 2);
  btr1_text_ = rows_[row][1].substr(rows_[row][1].size() - 2);
}

bool SjaBtrSetupModel::Result(uint16_t* busTiming) const {
  uint8_t btr0 = 0;
  uint8_t btr1 = 0;
  // Both texts must parse, otherwise nothing is written.
  if (!ParseByte(btr0_text_, &btr0) || !ParseByte(btr1_text_, &btr1)) return false;
  *busTiming = static_cast<uint16_t>(btr1 << 8 | btr0);
  return true;
}
