// Display texts of the front panel: numbers with units, hexadecimal, byte counts, grouped
// digits, the skin engine's rich-text markup (colour tag "<c #%08x>", font tag "<f %u>") and its
// removal; the rules that tie a waveform channel's sample rate to its CAN bit rate come with it
// (busforge/sample_ratio.h).
// Pure functions, any thread. Texts are UTF-8, printed in the C locale (FormatGrouped excepted),
// at most kMaxTextLength characters.
#pragma once

#include <cstdint>
#include <locale>
#include <string>

#include "busforge/sample_ratio.h"

inline constexpr size_t kMaxTextLength = 1023;

// The value scaled by powers of 1000 with " k", " M" or " G", then the unit: 100000 "bps" gives
// "100 kbps", 999 gives "999bps". Negative values are not scaled.
std::string FormatScaled(int32_t value, const std::string& unit);
// The prefix, then `digits` zero-padded upper-case hexadecimal digits: (0x1449, "0x", 4) gives
// "0x1449".
std::string FormatHex(uint64_t value, const std::string& prefix, int digits);
// Decimal, then a blank and the unit when there is one.
std::string FormatInt(int32_t value, const std::string& unit);
// Zero-padded decimal of `width` digits, then the unit without a blank.
std::string FormatPadded(int32_t value, int width, const std::string& unit);
// Fixed-point with `decimals` decimals, then a blank and the unit when there is one.
std::string FormatFixed(double value, int decimals, const std::string& unit);
// K, M or G by powers of 1024 (a count below 1024 is "0K"), truncated, then the unit.
std::string FormatBytes(uint64_t bytes, const std::string& unit);
// The user's default locale, or the C locale when that one does not exist.
std::locale UserLocale();
// Decimal with the digit grouping of `locale`.
std::string FormatGrouped(uint64_t value, const std::locale& locale = UserLocale());

// The panel's text colours: white for what is chosen or wanted, grey for the rest.
inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kGrey = 0xBBBBBB;

std::string FontText(const std::string& text, unsigned font);
std::string ColorFontText(const std::string& text, unsigned font, uint32_t color);
// The text up to its first blank in the head's look, the rest (from the blank) in the tail's.
std::string TwoToneText(const std::string& text, unsigned head_font, uint32_t head_color, unsigned tail_font,
                        uint32_t tail_color);
// Every "<...>" removed; a "<" without a later ">" and what follows stay.
std::string StripMarkup(const std::string& text);
