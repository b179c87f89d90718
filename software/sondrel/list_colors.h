// Colour indices of the rows of the calibration dialogs' lists.
#pragma once

namespace sondrel {

inline constexpr int kBlack = 0, kGreen = 3, kPurple = 6, kRed = 10, kBlue = 13;

}  // namespace sondrel
