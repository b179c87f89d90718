/*
 * Writes and reads pickle fields in 4-byte-aligned little-endian form: every write appends the
 * field, then zero bytes up to the next multiple of 4. Every read takes its bytes through Advance,
 * which checks the padded size against what is left before the position moves, so a short or
 * truncated payload fails the read instead of running past its end.
 */
#include "platform/ipc/pickle.h"

#include <optional>

#include "platform/os/endian.h"
#include "platform/os/text.h"

namespace base {
namespace {

// Rounds up to a multiple of 4: 2 becomes 4 and 5 becomes 8. Near SIZE_MAX the sum wraps to a
// small value, which Advance catches as padded < size.
constexpr size_t Align4(size_t size) { return (size + 3) & ~size_t{3}; }

}  // namespace

void Pickle::WriteAligned(const void* bytes, size_t size) {
  payload_.append(static_cast<const char*>(bytes), size);
  payload_.append(Align4(size) - size, '\0');
}

void Pickle::WriteUInt16(uint16_t value) {
  char bytes[2];
  os::StoreLE16(bytes, value);
  WriteAligned(bytes, sizeof bytes);
}

void Pickle::WriteUInt32(uint32_t value) {
  char bytes[4];
  os::StoreLE32(bytes, value);
  WriteAligned(bytes, sizeof bytes);
}

bool Pickle::WriteString16(std::string_view utf8) {
  std::optional<std::u16string> units = os::Utf8ToUtf16(utf8);
  if (!units || units->size() > kMaxString16Units) return false;
  // The count is in UTF-16 units, not bytes: "é" is one unit, so it goes out as count 1, then 2
  // bytes and 2 bytes of padding.
  WriteUInt32(static_cast<uint32_t>(units->size()));
  std::string bytes(units->size() * 2, '\0');
  for (size_t i = 0; i < units->size(); ++i) os::StoreLE16(&bytes[2 * i], static_cast<uint16_t>((*units)[i]));
  WriteAligned(bytes.data(), bytes.size());
  return true;
}

const char* PickleIterator::Advance(size_t size) {
  size_t padded = Align4(size);
  if (padded < size || padded > remaining()) return nullptr;
  const char* at = data_ + offset_;
  offset_ += padded;
  return at;
}

bool PickleIterator::ReadUInt16(uint16_t* result) {
  const char* at = Advance(2);
  if (!at) return false;
  *result = os::LoadLE16(at);
  return true;
}

bool PickleIterator::ReadInt16(int16_t* result) {
  uint16_t value;
  if (!ReadUInt16(&value)) return false;
  *result = static_cast<int16_t>(value);
  return true;
}

bool PickleIterator::ReadUInt32(uint32_t* result) {
  const char* at = Advance(4);
  if (!at) return false;
  *result = os::LoadLE32(at);
  return true;
}

bool PickleIterator::ReadInt(int* result) {
  uint32_t value;
  if (!ReadUInt32(&value)) return false;
  *result = static_cast<int>(value);
  return true;
}

bool PickleIterator::ReadString16(std::string* utf8) {
  const size_t start = offset_;
  uint32_t units;
  if (!ReadUInt32(&units)) return false;
  // The count is checked against what is left before anything is taken or allocated.
  const char* at = units <= Pickle::kMaxString16Units ? Advance(size_t{units} * 2) : nullptr;
  std::optional<std::string> text = at ? os::Utf16LEBytesToUtf8(at, size_t{units} * 2) : std::nullopt;
  if (!text) {
    // Moves back past the count as well, so a failed text read leaves the iterator where it was.
    offset_ = start;
    return false;
  }
  *utf8 = std::move(*text);
  return true;
}

}  // namespace base
