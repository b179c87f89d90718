// The SJA1000 bus timing word and the bit timing it gives with the controllers' 16 MHz clock.
//
// BTR0 in the low byte, BTR1 in the high byte. BTR0 bits 0-5 BRP, bits 6-7 SJW - 1; BTR1
// bits 0-3 TSEG1, bits 4-6 TSEG2, bit 7 SAM (three samples per bit).
#pragma once

#include <cstdint>

constexpr uint32_t kSjaClockHz = 16000000;

constexpr uint32_t SjaBtrTseg1(uint16_t btr) { return (btr >> 8) & 0x0F; }
constexpr uint32_t SjaBtrTseg2(uint16_t btr) { return (btr >> 12) & 0x07; }
// Time quanta per bit ("BTL Cycles").
constexpr uint32_t SjaBtrQuanta(uint16_t btr) { return SjaBtrTseg1(btr) + SjaBtrTseg2(btr) + 3; }
// Time quanta from the start of a bit to its sample point.
constexpr uint32_t SjaBtrSampleQuanta(uint16_t btr) { return SjaBtrTseg1(btr) + 2; }
constexpr uint32_t SjaBtrPrescaler(uint16_t btr) { return (btr & 0x3F) + 1; }
constexpr uint32_t SjaBtrSjw(uint16_t btr) { return ((btr >> 6) & 0x03) + 1; }
// Bit rate in bit/s, integer quotient.
constexpr uint32_t SjaBtrBitRate(uint16_t btr) { return kSjaClockHz / (2u * SjaBtrPrescaler(btr) * SjaBtrQuanta(btr)); }
// Sample point as a fraction of the bit.
constexpr double SjaBtrSamplePoint(uint16_t btr) {
  return static_cast<double>(SjaBtrSampleQuanta(btr)) / SjaBtrQuanta(btr);
}

static_assert(SjaBtrBitRate(0x1449) == 100000);
static_assert(SjaBtrBitRate(0x1400) == 1000000);
