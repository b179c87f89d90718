/*
 * Keeps the calibrator address and port typed into the frame's edits and opens or closes the
 * process-wide CalibratorLink with them. LeadingInt turns the port text into a number.
 */
#include "sondrel/calibrator_controls.h"

#include <fmt/printf.h>

#include <climits>
#include <cstdint>

#include "platform/os/settings.h"
#include "sondrel/calibrator_link.h"

namespace sondrel {

CalibratorControls::CalibratorControls(std::string address, int port, MessageHook message)
    : address_(std::move(address)), port_(port), message_(std::move(message)) {}

std::string CalibratorControls::RefreshAddress(bool focused, const std::string& typed) {
  // While the edit is unfocused it shows the stored address. While focused, the typed text is
  // stored and echoed back unchanged.
  if (!focused) return address_;
  address_ = typed;
  return typed;
}

std::string CalibratorControls::RefreshPort(bool focused, const std::string& typed) {
  if (!focused) return fmt::sprintf("%d", port_);
  // For example, a focused "80x" stores port 80 but keeps showing "80x".
  port_ = LeadingInt(typed);
  return typed;
}

void CalibratorControls::ExecutePort(const std::string& text) { port_ = LeadingInt(text); }

std::string CalibratorControls::ButtonCaption() const { return LinkIsUp() ? "断开" : "连接"; }

void CalibratorControls::PressButton() {
  if (LinkIsUp()) {
    CalibratorLink().Close();
    return;
  }
  ConnectRoutine();
}

bool CalibratorControls::ConnectRoutine() {
  if (LinkIsUp()) return true;
  if (CalibratorLink().Connect(address_, port_)) return true;
  // The hook is optional, so with none set a failed connect is silent.
  if (message_) message_("连接校准仪失败！", "提示");
  return false;
}

std::string ConfiguredCalibratorAddress() {
  return os::Settings("Sondrel").GetString("CalibratorAddress", kDefaultCalibratorAddress, 255);
}

// For example, " -12ab" gives -12, a lone "-" gives 0, and "99999999999" gives INT_MAX.
int LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The 64-bit accumulator lets the check happen before int overflow. For "-2147483648" the
    // value 2147483648 exceeds INT_MAX and the result is INT_MIN, which is exact.
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;  // clamps instead of overflowing
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace sondrel
