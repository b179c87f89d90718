/*
 * Turns one CAN record into display texts and a colour. A caller points the formatter at a record
 * with SetFrame and then asks for each column; every text method returns an empty string (and
 * GetColor 0) until a record is set. Only the pointer is kept, so the record must outlive those
 * calls. GetCANFormat hands out one static instance, so a SetFrame by one user changes what every
 * user sees. Error, direction and type texts come from the library's string table, and times from
 * the record's 10 ns time stamps.
 */
#include "busforge/can_format.h"

#include <fmt/printf.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "busforge/can_error.h"

namespace {

constexpr uint64_t kUnitsPerSecond = 100'000'000;  // time stamps count 10 ns
constexpr uint64_t kUnitsPerMillisecond = 100'000;
constexpr uint64_t kUnitsPerMicrosecond = 100;

// Names of the 7-bit codes for the character view of the data bytes.
constexpr const char* kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT", "LF",  "VT",  "FF", "CR", "SO", "SI",
    "SLE", "CS1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SIB", "ESC", "FS", "GS", "RS", "US",
};

// Control codes use the name table, space and 127 have names, other ASCII shows itself, and bytes
// from 128 up show their value, 200 as "[200]".
std::string CharacterName(uint8_t byte) {
  if (byte < 32) return kControlNames[byte];
  if (byte == 32) return "(space)";
  if (byte == 127) return "DEL";
  if (byte < 127) return std::string(1, static_cast<char>(byte));
  return fmt::sprintf("[%d]", byte);
}

// Digits of `value` in base 2 or 16 (upper case), zero-filled on the left to `width`.
std::string Digits(uint32_t value, int base, int width) {
  // Digits come out least significant first, so the zeros are appended before reversing: Digits(5,
  // 2, 8) builds "101", pads it to "10100000" and returns "00000101".
  std::string out;
  do {
    out.push_back("0123456789ABCDEF"[value % base]);
    value /= base;
  } while (value != 0);
  if (static_cast<int>(out.size()) < width) out.append(width - out.size(), '0');
  std::reverse(out.begin(), out.end());
  return out;
}

// Bit i moves to bit width - 1 - i: ReverseBits(0b001, 3) gives 0b100.
uint32_t ReverseBits(uint32_t value, int width) {
  uint32_t out = 0;
  for (int i = 0; i < width; ++i) out |= ((value >> i) & 1u) << (width - 1 - i);
  return out;
}

// Direction and frame-type texts, loaded once.
const std::string& FixedText(uint32_t id) {
  // The six texts are loaded in id order from kTextReceived, so the index is id - kTextReceived.
  static const std::array<std::string, 6> texts = [] {
    std::array<std::string, 6> t;
    for (uint32_t i = 0; i < t.size(); ++i) t[i] = busforge::LoadLibraryString(busforge::kTextReceived + i);
    return t;
  }();
  // Only ids 400 to 405 are in range.
  return texts[id - busforge::kTextReceived];
}

class CCANFormat final : public ICANFormat {
 public:
  CCANFormat() = default;
  ~CCANFormat() override = default;

  void SetFrame(const _CAN_RECORD* record) override { record_ = record; }
  uint32_t GetColor() override;
  std::string NumberText(uint32_t n) override;
  std::string TimeText(int mode, uint64_t base, uint64_t reference) override;
  std::string ErrorText() override;
  std::string DirectionText() override;
  std::string TypeText() override;
  std::string DlcText() override;
  std::string IdText(int radix, bool reversed, bool shifted) override;
  std::string DataText(uint32_t radix) override;
  std::string ExtraText() override { return std::string(); }

 private:
  // Frame type: bit 1 extended, bit 0 remote.
  uint32_t Type() const { return (record_->body.extended << 1) | record_->body.remote; }

  const _CAN_RECORD* record_ = nullptr;
};

uint32_t CCANFormat::GetColor() {
  if (!record_) return 0;
  // Any error code overrides the frame-type colour.
  if (record_->body.error_code != 0) return 0x0000FF;
  constexpr uint32_t kTypeColors[4] = {0x008000, 0x008080, 0x800000, 0x808000};
  // Indexed by Type(): standard data, standard remote, extended data, extended remote.
  return kTypeColors[Type()];
}

std::string CCANFormat::NumberText(uint32_t n) {
  // Groups of three digits: 1234567 gives "1,234,567".
  if (n >= 1'000'000'000) {
    return fmt::sprintf("%u,%03u,%03u,%03u", n / 1'000'000'000, n / 1'000'000 % 1000, n / 1000 % 1000, n % 1000);
  }
  if (n >= 1'000'000) return fmt::sprintf("%u,%03u,%03u", n / 1'000'000, n / 1000 % 1000, n % 1000);
  if (n >= 1000) return fmt::sprintf("%u,%03u", n / 1000, n % 1000);
  return fmt::sprintf("%u", n);
}

std::string CCANFormat::TimeText(int mode, uint64_t base, uint64_t reference) {
  if (!record_) return std::string();
  const uint64_t t = record_->time_stamp;
  // For t = 123456789: t % 10^8 = 23456789 gives 234 ms, and t % 10^5 = 56789 gives 567 us.
  const uint64_t ms = (t % kUnitsPerSecond) / kUnitsPerMillisecond;
  const uint64_t us = (t % kUnitsPerMillisecond) / kUnitsPerMicrosecond;
  if (mode == 1) {
    // base is taken as whole seconds added to the time stamp's seconds.
    const time_t seconds = static_cast<time_t>(base + t / kUnitsPerSecond);
    struct tm local {};
    int hour = -1, minute = -1, second = -1, year = 0, month = 0, day = 0;
    // On failure the time fields stay -1 and the date fields 0.
    if (localtime_r(&seconds, &local)) {
      hour = local.tm_hour;
      minute = local.tm_min;
      second = local.tm_sec;
      year = local.tm_year + 1900;
      month = local.tm_mon + 1;
      day = local.tm_mday;
    }
    return fmt::sprintf("%02d:%02d:%02d.%03d %03d %d/%d/%d", hour, minute, second, ms, us, year, month, day);
  }
  if (mode == 2) {
    // A record earlier than the reference shows a negative time; every part keeps its
    // magnitude so the sign stands only once.
    const bool negative = t < reference;
    const uint64_t d = negative ? reference - t : t - reference;
    return fmt::sprintf("%c%d.%03d %03d", negative ? '-' : '+', d / kUnitsPerSecond,
                        (d % kUnitsPerSecond) / kUnitsPerMillisecond,
                        (d % kUnitsPerMillisecond) / kUnitsPerMicrosecond);
  }
  // Elapsed-time view: hours beyond a day are moved into the day count, so 90000 s gives
  // "01:00:00.000 000 1 day".
  const uint64_t s = t / kUnitsPerSecond;
  const uint64_t days = s / 86400;
  if (days == 0) return fmt::sprintf("%02d:%02d:%02d.%03d %03d", s / 3600, s / 60 % 60, s % 60, ms, us);
  return fmt::sprintf("%02d:%02d:%02d.%03d %03d %d day", s / 3600 - 24 * days, s / 60 % 60, s % 60, ms, us, days);
}

std::string CCANFormat::ErrorText() {
  if (!record_) return std::string();
  const uint8_t code = record_->body.error_code;
  std::string text = GetCANError()->GetText(code);
  // Codes without a table text show their value in hexadecimal.
  if (text.empty()) text = fmt::sprintf("错误(0x%02X)", code);
  return text;
}

std::string CCANFormat::DirectionText() {
  if (!record_) return std::string();
  return FixedText(record_->body.transmitted ? busforge::kTextTransmitted : busforge::kTextReceived);
}

std::string CCANFormat::TypeText() {
  if (!record_) return std::string();
  // Relies on the type texts lying at 402 to 405 in the order of Type().
  return FixedText(busforge::kTextStandardData + Type());
}

std::string CCANFormat::DlcText() {
  if (!record_) return std::string();
  return fmt::sprintf("%d", static_cast<int>(record_->body.dlc));
}

std::string CCANFormat::IdText(int radix, bool reversed, bool shifted) {
  if (!record_) return std::string();
  const bool extended = record_->body.extended;
  const int id_bits = extended ? 29 : 11;
  // Masked to the frame's identifier width before reversing or shifting.
  uint32_t id = record_->body.identifier & (extended ? 0x1FFFFFFFu : 0x7FFu);
  if (reversed) id = ReverseBits(id, id_bits);
  // Shifting moves a standard id left by 1 bit (12 digits) and an extended id by 3 bits (32
  // digits).
  if (shifted) id *= extended ? 8 : 2;
  std::string text;
  if (radix == 0) {
    text = Digits(id, 2, shifted ? (extended ? 32 : 12) : id_bits);
    // Groups of eight digits from the right, each followed by a blank.
    for (int pos = static_cast<int>(text.size()); pos >= 0; pos -= 8) text.insert(pos, 1, ' ');
    text += " B";
  } else if (radix == 2) {
    // Three hex digits for a standard id and eight for an extended one.
    text = Digits(id, 16, extended ? 8 : 3) + " H";
  } else {
    text = fmt::sprintf("%u ", id);
  }
  return text;
}

std::string CCANFormat::DataText(uint32_t radix) {
  // Remote frames and a DLC of 0 carry no data to show.
  if (!record_ || record_->body.remote || record_->body.dlc == 0) return std::string();
  // DLC values above 8 show only eight bytes.
  const uint32_t count = std::min<uint32_t>(record_->body.dlc, 8);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t byte = record_->body.data[i];
    switch (radix) {
      case 0:
        text += Digits(byte, 2, 8);
        break;
      case 2:
        text += Digits(byte, 16, 2);
        break;
      case 3:
        text += CharacterName(byte);
        break;
      default:
        text += fmt::sprintf("%u", byte);
        break;
    }
    text += ' ';
  }
  if (radix == 0) text += 'B';
  if (radix == 2) text += 'H';
  // Applies to the character view too, so letters there also come out upper case.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// One shared instance; its record pointer is common to every caller.
extern "C" ICANFormat* GetCANFormat() {
  // Lives until the library is unloaded.
  static CCANFormat format;
  return &format;
}
