// The frame's calibrator controls: address edit, port edit and the connect button.
#pragma once

#include <functional>
#include <string>

namespace sondrel {

// Until the program's setting says otherwise.
inline constexpr char kDefaultCalibratorAddress[] = "127.0.0.1";
inline constexpr int kDefaultCalibratorPort = 3490;

// The program's setting "CalibratorAddress" (component "Sondrel"), kDefaultCalibratorAddress when unset.
std::string ConfiguredCalibratorAddress();

class CalibratorControls {
 public:
  // Shows a message box: text, caption (with the error icon).
  using MessageHook = std::function<void(const std::string& text, const std::string& caption)>;

  CalibratorControls(std::string address, int port, MessageHook message);

  // Control refresh of the address edit: while focused the typed text becomes the address;
  // the result is the text the edit shows.
  std::string RefreshAddress(bool focused, const std::string& typed);
  void ExecuteAddress(const std::string& text) { address_ = text; }
  // Same for the port edit; the port is the text's leading integer (0 when there is none).
  std::string RefreshPort(bool focused, const std::string& typed);
  void ExecutePort(const std::string& text);

  // "断开" while the link is up, "连接" otherwise.
  std::string ButtonCaption() const;
  // Closes an open link or runs the connect routine.
  void PressButton();
  // True at once when the link is up; otherwise connects, with a message on failure.
  bool ConnectRoutine();

  const std::string& address() const { return address_; }
  int port() const { return port_; }

 private:
  std::string address_;
  int port_;
  MessageHook message_;
};

// The leading decimal integer of `text` after blanks, with an optional sign; 0 when none.
int LeadingInt(const std::string& text);

}  // namespace sondrel
