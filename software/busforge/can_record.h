// The recorded frame and waveform record layouts shared by every deliverable.
//
// Writers: the board access library and the device layer. Readers: the front-panel
// application, the index builder, the project store and the signal tools. All fields are
// little-endian and packed; bit-fields are allocated from bit 0 of their storage word
// (g++ on little-endian targets), which the static_asserts and tests pin down. Packed
// fields may be misaligned: copy them (or use +field) rather than bind a reference to them.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Bytes +26..+39 of _CAN_RECORD: what the bit encoder takes and the bit decoder fills.
struct CANFrameBody {
  // Information byte.
  uint8_t dlc : 4;          // data length code; above 8 means eight data bytes
  uint8_t transmitted : 1;  // 0 received, 1 transmitted
  uint8_t unused : 1;
  uint8_t remote : 1;    // remote frame: no data bytes
  uint8_t extended : 1;  // 29-bit identifier
  uint8_t error_code;    // 0 correct frame, else the SJA1000 error-code-capture value
  uint32_t identifier;   // bits 0-10 standard, bits 0-28 extended
  uint8_t data[8];       // only the first min(dlc, 8) are meaningful
};

// One received CAN frame as the acquisition board delivers it and the frame files store it.
struct _CAN_RECORD {
  uint64_t time_stamp;  // 10 ns units
  // +8: channel byte, then the linked waveform record number and the frame's start in it.
  uint64_t channel : 3;       // CAN channel 0-7
  uint64_t wave_select1 : 2;  // wave index file of the first input of the channel
  uint64_t wave_select2 : 2;  // wave index file of the second input; read first
  uint64_t has_wave : 1;      // a waveform record is linked; else +9..+19 mean nothing
  uint64_t wave_record : 40;  // number of the linked waveform record
  uint64_t wave_start : 16;   // start of the frame in that record, in samples
  // +16
  uint32_t wave_length : 24;  // length of the frame in samples
  uint32_t board_flags : 8;   // bits 24-31 of the word: acquisition board flags
  uint8_t reserved[4];
  uint16_t btr;  // channel bus timing: BTR0 low byte, BTR1 high byte
  CANFrameBody body;
};

// Header of one waveform record inside a waveform block; the samples follow it.
struct ADCRecordHead {
  uint64_t record_number;  // frames link to its low 40 bits
  uint64_t time_stamp;     // 10 ns units; marks the end of the record
  uint8_t input;           // analogue input number
  uint8_t gain;            // gain code of the input
  int16_t offset;          // offset code of the input
  uint8_t reserved1[4];
  uint16_t btr;         // bus timing of the CAN channel
  uint8_t divider;      // sample rate = 100 MHz / (divider + 1)
  uint8_t packed;       // non-zero: samples are in the project store's packed form
  uint32_t byte_count;  // bytes of samples after the header
  uint8_t reserved2[8];
  uint32_t block_record_count;  // first record of a block only: records in the block
  uint8_t reserved3[20];
};

#pragma pack(pop)

static_assert(sizeof(CANFrameBody) == 14);
static_assert(offsetof(CANFrameBody, error_code) == 1);
static_assert(offsetof(CANFrameBody, identifier) == 2);
static_assert(offsetof(CANFrameBody, data) == 6);

static_assert(sizeof(_CAN_RECORD) == 40);
static_assert(offsetof(_CAN_RECORD, time_stamp) == 0);
static_assert(offsetof(_CAN_RECORD, reserved) == 20);
static_assert(offsetof(_CAN_RECORD, btr) == 24);
static_assert(offsetof(_CAN_RECORD, body) == 26);
static_assert(offsetof(_CAN_RECORD, body.error_code) == 27);
static_assert(offsetof(_CAN_RECORD, body.identifier) == 28);
static_assert(offsetof(_CAN_RECORD, body.data) == 32);

// _CAN_RECORD::board_flags bit 6 (bit 30 of the word at +16), on a frame with a linked waveform
// record: that record holds one input, the differential signal (waveform mode 1); clear when
// the channel records CAN-H and CAN-L. Readers tell a channel's waveform mode by it.
constexpr uint32_t kBoardFlagOneInput = 0x40;

static_assert(sizeof(ADCRecordHead) == 64);
static_assert(offsetof(ADCRecordHead, time_stamp) == 8);
static_assert(offsetof(ADCRecordHead, input) == 16);
static_assert(offsetof(ADCRecordHead, gain) == 17);
static_assert(offsetof(ADCRecordHead, offset) == 18);
static_assert(offsetof(ADCRecordHead, btr) == 24);
static_assert(offsetof(ADCRecordHead, divider) == 26);
static_assert(offsetof(ADCRecordHead, packed) == 27);
static_assert(offsetof(ADCRecordHead, byte_count) == 28);
static_assert(offsetof(ADCRecordHead, block_record_count) == 40);

// Waveform blocks: each record starts at the next multiple of this from the block start.
constexpr uint32_t kADCRecordAlign = 128;

// Bytes from the start of a record with `byte_count` sample bytes to the start of the next.
constexpr uint64_t ADCRecordStride(uint32_t byte_count) {
  return (sizeof(ADCRecordHead) + uint64_t{byte_count} + kADCRecordAlign - 1) / kADCRecordAlign * kADCRecordAlign;
}
static_assert(ADCRecordStride(0) == 128);
static_assert(ADCRecordStride(64) == 128);
static_assert(ADCRecordStride(65) == 256);
