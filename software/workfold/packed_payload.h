// The packed waveform payload: {magic 0xFF007864, signed sample count n, bit stream}. The
// stream, least significant bit first, holds one code per sample: j one-bits (0 <= j <= 9), a
// zero-bit, then j bits v; f = 2^j + v is the zig-zag code of the difference to the previous
// sample plus one (odd f: +f/2, even f: -f/2). Samples are 8-bit, modulo 256, starting from 128.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "workfold/workfold.h"

constexpr uint32_t kPackedMagic = 0xFF007864;
constexpr uint32_t kPackedHeadSize = 8;

// n, or -1 when the payload is missing, shorter than its head or without the magic.
extern "C" TORVANE_EXPORT int32_t GetPackedSampleCount(const uint8_t* payload, uint32_t length);

// Decodes the n samples of a payload of `length` bytes into `destination`:
//  -1 payload missing, shorter than its head or without the magic;
//  n  when n <= 0 (nothing written);
//  -2 no destination, or capacity below n;
//  -3 a code with ten or more one-bits;
//  -4 the stream ends before n codes;
//  n  after writing the n samples.
// On -3 and -4 the samples decoded before the fault stay written.
extern "C" TORVANE_EXPORT int32_t UnpackWaveSamples(const uint8_t* payload, uint32_t length, uint8_t* destination,
                                                    uint32_t capacity);
