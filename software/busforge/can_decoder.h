// Sampled CAN bit sequence (1 recessive, 0 dominant) to the fields of the CAN 2.0A/2.0B
// frames it holds, with stuff and form errors, and the first complete frame as a body.
// The received CRC is kept as a field value; it is not compared with the bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "busforge/can_record.h"
#include "platform/base/export.h"

// One decoded field: its bit range in the input (stuff bits inside included) and its value.
#pragma pack(push, 1)
struct CANFieldRecord {
  uint32_t flags;  // field identifier | kFieldStuffError | kFieldFormError
  uint32_t begin;  // index of the field's first bit
  uint32_t end;    // index one past its last bit
  uint32_t value;  // the bits without stuff bits, first bit most significant
};
#pragma pack(pop)
static_assert(sizeof(CANFieldRecord) == 16);
static_assert(offsetof(CANFieldRecord, begin) == 4);
static_assert(offsetof(CANFieldRecord, end) == 8);
static_assert(offsetof(CANFieldRecord, value) == 12);

enum CANFieldId : uint32_t {
  kFieldStartOfFrame = 0x1,
  kFieldIdentifier = 0x2,  // bits 28-18 of an extended identifier, 10-0 of a standard one
  kFieldSrr = 0x4,
  kFieldIde = 0x8,
  kFieldIdentifierExtension = 0x10,  // bits 17-0
  kFieldRtr = 0x20,
  kFieldR1 = 0x40,
  kFieldR0 = 0x80,
  kFieldDlc = 0x100,
  kFieldData = 0x200,  // one record per data byte
  kFieldCrc = 0x400,
  kFieldCrcDelimiter = 0x800,
  kFieldAckSlot = 0x1000,
  kFieldAckDelimiter = 0x2000,
  kFieldEndOfFrame = 0x4000,
  kFieldIntermission = 0x10000,
};
constexpr uint32_t kFieldStuffError = 0x40000000;
constexpr uint32_t kFieldFormError = 0x80000000;
constexpr uint32_t kFieldIdMask = 0x3FFFFFFF;

// One decoder per user; not thread-safe. Created by GetCANDecoder, freed through Release.
class TORVANE_EXPORT ICANDecoder {
 public:
  virtual void Release() = 0;
  // Splits `bit_count` bits, packed least significant bit first, into field records.
  // 1 when the whole input was walked; 0 when the bits ran out inside a field or while
  // searching a start of frame (the records made so far are kept).
  virtual int Decode(const uint8_t* bits, uint32_t bit_count) = 0;
  // Copies the records of the last Decode into `fields`; true when there are any.
  virtual bool GetFields(std::vector<CANFieldRecord>* fields) = 0;
  // Merges the records up to the first acknowledge delimiter into `body` (cleared by the
  // caller; its error code and information bits 4-5 are left alone). `acknowledged` is set
  // to 1 when that frame's acknowledge slot was dominant. Returns 1 when it was acknowledged
  // and its acknowledge delimiter is recessive, else 0.
  virtual int GetFrame(CANFrameBody* body, int* acknowledged) = 0;

 protected:
  virtual ~ICANDecoder() = default;
};

// A new decoder, or null when memory is exhausted.
extern "C" TORVANE_EXPORT ICANDecoder* GetCANDecoder();
