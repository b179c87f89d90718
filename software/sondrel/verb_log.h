// How the calibration procedure reports to its dialog. Texts are UTF-8.
#pragma once

#include <string>

namespace sondrel {

class VerbLog {
 public:
  virtual void Verb(const std::string& text, bool success) = 0;
  virtual void OnSetDC(double volts) = 0;
  virtual void Message(const std::string& text, int colour) = 0;

 protected:
  ~VerbLog() = default;
};

}  // namespace sondrel
