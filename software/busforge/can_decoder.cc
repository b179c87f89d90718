#include "busforge/can_decoder.h"

#include <algorithm>
#include <new>

namespace {

class CCANDecoder final : public ICANDecoder {
 public:
  CCANDecoder() = default;

  void Release() override { delete this; }
  int Decode(const uint8_t* bits, uint32_t bit_count) override;
  bool GetFields(std::vector<CANFieldRecord>* fields) override;
  int GetFrame(CANFrameBody* body, int* acknowledged) override;

 private:
  ~CCANDecoder() override = default;

  // Reads an n-bit field at p_ and appends its record; false when the bits run out (the
  // field is then not recorded).
  bool ReadField(uint32_t id, int n, bool destuff);
  // Finds the next start of frame from p_ and records it; false when the bits run out.
  bool FindStartOfFrame();
  // Reads one frame after its start of frame; false when the bits run out. A frame given
  // up on a stuff or form error returns true with p_ where the error was found.
  bool ReadFrame();

  bool LastHasError() const { return (fields_.back().flags & (kFieldStuffError | kFieldFormError)) != 0; }
  void MarkFormErrorIf(bool broken) {
    if (broken) fields_.back().flags |= kFieldFormError;
  }
  uint32_t LastValue() const { return fields_.back().value; }

  uint8_t Bit(uint32_t i) const { return (input_[i / 8] >> (i % 8)) & 1; }

  std::vector<CANFieldRecord> fields_;
  // The caller's packed input, read in place during Decode only.
  const uint8_t* input_ = nullptr;
  uint32_t count_ = 0;
  uint32_t p_ = 0;
  uint8_t last_bit_ = 0;
  uint32_t run_ = 0;
};

bool CCANDecoder::ReadField(uint32_t id, int n, bool destuff) {
  // Locals keep the loop in registers: the input bytes may alias the members.
  const uint8_t* const input = input_;
  uint32_t p = p_;
  uint32_t run = run_;
  uint8_t last = last_bit_;
  CANFieldRecord record{id, p, 0, 0};
  for (int taken = 0; taken < n; ++p) {
    if (p >= count_) return false;
    const uint8_t bit = (input[p / 8] >> (p % 8)) & 1;
    if (destuff && run > 4) {
      // A stuff bit must differ from the five before it; it starts the next run.
      if (bit == last) record.flags |= kFieldStuffError;
      run = 1;
      last ^= 1;
    } else {
      run = bit == last ? run + 1 : 1;
      last = bit;
      record.value = (record.value << 1) | bit;
      ++taken;
    }
  }
  p_ = p;
  run_ = run;
  last_bit_ = last;
  record.end = p;
  fields_.push_back(record);
  return true;
}

bool CCANDecoder::FindStartOfFrame() {
  // Seven recessive bits (bus idle, or end of frame and intermission of an error-free
  // frame) or a clean intermission just before allow a start of frame.
  const bool after_intermission = !fields_.empty() && fields_.back().flags == kFieldIntermission;
  uint32_t recessive = 0;
  for (; p_ + 1 < count_; ++p_) {
    if (Bit(p_) == 0) {
      recessive = 0;
      continue;
    }
    ++recessive;
    if (Bit(p_ + 1) == 0 && (recessive >= 7 || after_intermission)) break;
  }
  if (p_ + 1 >= count_) return false;
  ++p_;
  fields_.push_back({kFieldStartOfFrame, p_, p_ + 1, 0});
  ++p_;
  last_bit_ = 0;
  run_ = 1;
  return true;
}

bool CCANDecoder::ReadFrame() {
  // Each step reads one field; a field with a stuff or form error gives the frame up.
#define READ_OR_STOP(id, n, destuff)                    \
  do {                                                  \
    if (!ReadField((id), (n), (destuff))) return false; \
    if (LastHasError()) return true;                    \
  } while (0)

  READ_OR_STOP(kFieldIdentifier, 11, true);
  READ_OR_STOP(kFieldRtr, 1, true);
  uint32_t rtr = LastValue();
  READ_OR_STOP(kFieldIde, 1, true);
  if (LastValue() == 1) {
    // Extended frame: the bit before IDE was SRR; RTR follows the identifier extension.
    CANFieldRecord& srr = fields_[fields_.size() - 2];
    srr.flags = (srr.flags & ~kFieldIdMask) | kFieldSrr;
    READ_OR_STOP(kFieldIdentifierExtension, 18, true);
    READ_OR_STOP(kFieldRtr, 1, true);
    rtr = LastValue();
    if (!ReadField(kFieldR1, 1, true)) return false;
    MarkFormErrorIf(LastValue() == 1);
    if (LastHasError()) return true;
  }
  if (!ReadField(kFieldR0, 1, true)) return false;
  MarkFormErrorIf(LastValue() == 1);
  if (LastHasError()) return true;
  READ_OR_STOP(kFieldDlc, 4, true);
  if (rtr == 0) {
    const uint32_t data_count = std::min<uint32_t>(LastValue(), 8);
    for (uint32_t i = 0; i < data_count; ++i) {
      if (!ReadField(kFieldData, 8, true)) return false;
      if (LastHasError()) break;
    }
    if (LastHasError()) return true;
  }
  READ_OR_STOP(kFieldCrc, 15, true);
  if (!ReadField(kFieldCrcDelimiter, 1, true)) return false;
  MarkFormErrorIf(LastValue() == 0);
  if (LastHasError()) return true;
  READ_OR_STOP(kFieldAckSlot, 1, false);
  if (!ReadField(kFieldAckDelimiter, 1, false)) return false;
  MarkFormErrorIf(LastValue() == 0);
  if (LastHasError()) return true;
  if (!ReadField(kFieldEndOfFrame, 7, false)) return false;
  MarkFormErrorIf(LastValue() != 0x7F);
  if (LastHasError()) return true;
  if (!ReadField(kFieldIntermission, 2, false)) return false;
  if (LastValue() == 3) {
    // A dominant bit in the third intermission position is the next start of frame.
    --p_;
  } else {
    fields_.back().flags |= kFieldFormError;
  }
  return true;
#undef READ_OR_STOP
}

int CCANDecoder::Decode(const uint8_t* bits, uint32_t bit_count) {
  fields_.clear();
  input_ = bits;
  count_ = bits ? bit_count : 0;
  p_ = 0;
  int result = 1;
  try {
    while (p_ + 1 < count_) {
      if (!FindStartOfFrame() || !ReadFrame()) {
        result = 0;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // The field list could not grow: keep what was recorded.
    result = 0;
  }
  input_ = nullptr;
  count_ = 0;
  return result;
}

bool CCANDecoder::GetFields(std::vector<CANFieldRecord>* fields) {
  if (!fields) return false;
  *fields = fields_;
  return !fields_.empty();
}

int CCANDecoder::GetFrame(CANFrameBody* body, int* acknowledged) {
  int acked = 0;
  if (acknowledged) *acknowledged = 0;
  if (!body || fields_.empty()) return 0;
  uint32_t data_index = 0;
  bool delimiter_recessive = false;
  for (const CANFieldRecord& field : fields_) {
    const uint32_t v = field.value;
    switch (field.flags & kFieldIdMask) {
      case kFieldIde:
        body->extended = v & 1;
        break;
      case kFieldRtr:
        body->remote = v & 1;
        break;
      case kFieldDlc:
        body->dlc = v & 0x0F;
        break;
      case kFieldIdentifier:
        body->identifier = v;
        break;
      case kFieldIdentifierExtension:
        body->identifier = (body->identifier << 18) | v;
        break;
      case kFieldData:
        if (data_index < 8) body->data[data_index++] = static_cast<uint8_t>(v);
        break;
      case kFieldAckSlot:
        acked = v == 0 ? 1 : 0;
        if (acknowledged) *acknowledged = acked;
        break;
      default:
        break;
    }
    if ((field.flags & kFieldIdMask) == kFieldAckDelimiter) {
      delimiter_recessive = v == 1;
      break;
    }
  }
  return acked && delimiter_recessive ? 1 : 0;
}

}  // namespace

extern "C" ICANDecoder* GetCANDecoder() { return new (std::nothrow) CCANDecoder(); }
