/*
 * Drives the acquisition board's four oscilloscope inputs. FrontEndState turns a range and an
 * offset into gain DAC, offset DAC, range and control register values using a calibration table
 * indexed by osc and channel (0-3 each), with six scales per entry. The table is kept in an XML
 * file in the program folder. The exported ISondrel object is a stateless adapter: each call
 * checks its indexes, then reaches the process-wide FrontEndState and its port through
 * GetFrontEnd, which loads the file on first use. Calibration changes are saved at once and
 * refused when a divisor is unusable.
 */
#include "pelmar/front_end.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pelmar/board_ports.h"
#include "pelmar/process_object.h"
#include "pelmar/xml_access.h"
#include "platform/base/logging.h"
#include "platform/boards/acq/osc_regs.h"

namespace {

using boards::acq::kFrontEndInput;
using boards::acq::OscArm;
using boards::acq::OscBlock;
using boards::acq::SamplePort;

constexpr int64_t kOffsetDacMax = 0xFFFF;

// Range i maps to kScaleCodes[i], and ScaleIndex maps a code back to i. The last code, 200, is
// also the fallback for any range or code not listed in the first five.
constexpr uint32_t kScaleCodes[6] = {4, 8, 16, 32, 80, 200};
constexpr OscCalibration::Scale kDefaultScales[6] = {
    {0xD164, 5, 0.2f},   {0x92CD, 5, 0.4f},  {0x5436, 5, 0.8f},
    {0xE58B, 50, 0.16f}, {0x92CD, 50, 0.4f}, {0x4010, 50, 1.0f},
};

// Truncation towards zero into 64 bits, saturating instead of overflowing.
int64_t TruncSaturated(long double v) {
  // NaN gives 0, and values beyond about ±9.2e18 saturate, because converting an out-of-range long
  // double to int64_t is undefined.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18L) return INT64_MAX;
  if (v <= -9.2e18L) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A divisor read from the file or given by a caller must be usable.
bool ValidScale(const OscCalibration::Scale& s) {
  // kcal divides the offset in ProgramInput, so zero or a non-finite value is refused; vcalbase is
  // only added, so it need only be finite.
  return std::isfinite(s.kcal) && s.kcal != 0 && std::isfinite(s.vcalbase);
}

bool ValidIndex(int i) { return i >= 0 && i <= 3; }

ProcessObject<FrontEndState> g_front_end;

class CSondrel : public ISondrel {
 public:
  // The object is static, so Release has nothing to free.
  void Release() override {}

  int32_t Start(int channel) override {
    if (!ValidIndex(channel)) return 0;
    // Arms the channel by writing 1 to its arm register. ReadData calls this again after a read,
    // so the next capture is armed.
    Front()->port()->WriteReg32(OscArm(channel), 1);
    return 1;
  }

  int32_t Stop(int /*channel*/) override { return 1; }

  int32_t ReadData(int channel, void* buffer, int length) override {
    if (!ValidIndex(channel) || buffer == nullptr || length < 0) return 0;
    // The buffer is zeroed before any read, so any part that a failure leaves unread stays zero.
    std::memset(buffer, 0, static_cast<size_t>(length));
    CFpgaPort* port = Front()->port();
    OscAcquireParam block{};
    if (port->Read(kRegisterMode32, kBarRegisters, OscBlock(channel), &block, sizeof(block)) != kTvSuccess ||
        (block.status & 1) == 0) {
      return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (int done = 0; done < length; done += 4) {
      // Samples come from one port register four bytes at a time; the last read is shorter when
      // the length is not a multiple of four (10 bytes are read as 4, 4 and 2).
      uint32_t piece = static_cast<uint32_t>(std::min(4, length - done));
      if (port->Read(kRegisterMode32, kBarSamplePorts, SamplePort(channel), out + done, piece) != kTvSuccess) {
        return 0;
      }
    }
    Start(channel);
    return 1;
  }

  int32_t SetAcquireParam(int channel, const OscAcquireParam* param) override {
    if (!ValidIndex(channel) || param == nullptr) return 0;
    return Front()->port()->Write(kRegisterMode32, kBarRegisters, OscBlock(channel), param, sizeof(*param)) ==
           kTvSuccess;
  }

  int32_t GetAcquireParam(int channel, OscAcquireParam* param) override {
    if (!ValidIndex(channel) || param == nullptr) return 0;
    return Front()->port()->Read(kRegisterMode32, kBarRegisters, OscBlock(channel), param, sizeof(*param)) ==
           kTvSuccess;
  }

  int32_t SetInput(int input, int range, double offset_volts, int coupling) override {
    if (!ValidIndex(input)) return 0;
    uint32_t code = FrontEndState::ScaleCode(range);
    // Example: range 0 (code 4) with 0.5 V gives 0.5 * 1024 / 4 + 128 = 256, the offset code that
    // ProgramInput turns back into volts.
    int64_t offset = TruncSaturated(static_cast<long double>(offset_volts) * 1024 / code + 128);
    return Front()->ProgramInput(static_cast<unsigned>(input), code, static_cast<uint16_t>(offset), coupling);
  }

  int32_t SetInputRaw(int input, uint32_t gain_code, uint32_t offset_code) override {
    // An out-of-range input returns 1 without writing anything.
    if (!ValidIndex(input)) return 1;
    CFpgaPort* port = Front()->port();
    for (int i = 0; i < 2; ++i) {
      port->WriteReg32(kFrontEndInput[input].gain_dac, gain_code);
      port->WriteReg32(kFrontEndInput[input].offset_dac, offset_code);
    }
    return 1;
  }

  int32_t GetCalibration(int osc, int channel, OscCalibration* calibration) override {
    return calibration != nullptr && Front()->GetCalibration(osc, channel, calibration);
  }

  int32_t SetCalibration(int osc, int channel, const OscCalibration* calibration) override {
    return calibration != nullptr && Front()->SetCalibration(osc, channel, *calibration);
  }

  int32_t SetInputMode(const uint8_t* modes) override {
    if (modes == nullptr) return 0;
    // Only modes[0] and modes[2] are read. A 1 sets the joined bits of pair 0 (0x03) or pair 1
    // (0x30), and every other bit of the register is written as zero.
    uint32_t value = (modes[0] == 1 ? 0x03u : 0u) | (modes[2] == 1 ? 0x30u : 0u);
    return Front()->port()->WriteReg32(kRegInputMode, value) == kTvSuccess;
  }

 private:
  static FrontEndState* Front() { return GetFrontEnd(); }
};

CSondrel g_sondrel;

}  // namespace

FrontEndState::FrontEndState(CFpgaPort* port) : port_(port) {
  // Every entry starts from the default scales, so a missing or partial file leaves defaults
  // wherever it says nothing.
  for (auto& osc : table_) {
    for (auto& row : osc) std::memcpy(row.scale, kDefaultScales, sizeof(kDefaultScales));
  }
  LoadCalibration();
}

int FrontEndState::ScaleIndex(uint32_t scale_code) {
  for (int i = 0; i < 5; ++i) {
    if (kScaleCodes[i] == scale_code) return i;
  }
  return 5;
}

uint32_t FrontEndState::ScaleCode(int range) { return range >= 0 && range < 5 ? kScaleCodes[range] : 200; }

std::string FrontEndState::CalibrationPath() {
  CXMLAccess xml;
  return xml.GetFolderPath(XML_FOLDER_PROGRAM) + "/" + kCalibrationFile;
}

bool FrontEndState::ProgramInput(unsigned input, uint32_t scale_code, uint16_t offset_code, int coupling) {
  if (input > 3) return false;
  const boards::acq::FrontEndInputRegisters& regs = kFrontEndInput[input];
  const int s = ScaleIndex(scale_code);
  // Programming reads only the entry table_[input][input]; entries for other channel indexes do
  // not affect it.
  const OscCalibration::Scale& e = table_[input][input].scale[s];

  // Reverses SetInput: the code is taken as signed 16-bit, 128 is subtracted and the result scaled
  // by code / 1024. Code 256 at scale code 4 gives 0.5 V.
  long double x = static_cast<long double>(static_cast<int16_t>(offset_code) - 128) * scale_code / 1024;
  // Example: when x / kcal + vcalbase is 0, this gives 65536 * 2.67 / 4.2 / 1.25, about 33329.7,
  // which truncates to 33329.
  long double dac = 65536.0L * (x / e.kcal + e.vcalbase + 2.67L) / 4.2L / 1.25L;
  port_->WriteReg32(regs.gain_dac, e.n1);
  // The offset DAC is 16 bits wide: an offset beyond its reach gets the nearest code it has.
  const int64_t dac_code = std::clamp<int64_t>(TruncSaturated(dac), 0, kOffsetDacMax);
  port_->WriteReg32(regs.offset_dac, static_cast<uint32_t>(dac_code));

  uint32_t range = 0;
  port_->ReadReg32(regs.range, &range);
  // The range register's top byte is kept. The scale code goes in bits 0-7 and the 16-bit offset
  // code in bits 8-23.
  range = (range & 0xFF000000u) | (scale_code & 0xFF) | static_cast<uint32_t>(offset_code) << 8;
  port_->WriteReg32(regs.range, range);

  uint32_t control = 0;
  port_->ReadReg32(regs.control, &control);
  const uint32_t ac_bit = boards::acq::CouplingAcBit(input);
  const uint32_t attenuator_bit = boards::acq::AttenuatorBit(input);
  control &= ~(ac_bit | attenuator_bit);
  // Both bits are cleared first. Coupling 0 then sets the AC bit, and scale indexes 3 to 5 set the
  // attenuator bit.
  if (coupling == 0) control |= ac_bit;
  if (s >= 3) control |= attenuator_bit;
  port_->WriteReg32(regs.control, control);
  return true;
}

bool FrontEndState::GetCalibration(int osc, int channel, OscCalibration* calibration) const {
  if (!ValidIndex(osc) || !ValidIndex(channel)) return false;
  *calibration = table_[osc][channel];
  return true;
}

bool FrontEndState::SetCalibration(int osc, int channel, const OscCalibration& calibration) {
  if (!ValidIndex(osc) || !ValidIndex(channel)) return false;
  // All six scales are checked before anything changes, so a refused calibration leaves the table
  // as it was.
  for (const auto& scale : calibration.scale) {
    if (!ValidScale(scale)) {
      LOG(ERROR) << "calibration refused: attenuation factor " << scale.kcal << ", base " << scale.vcalbase;
      return false;
    }
  }
  table_[osc][channel] = calibration;
  // The table keeps the new entry even when saving fails; the false return then reports only the
  // failed save.
  return SaveCalibration();
}

void FrontEndState::LoadCalibration() {
  CXMLAccess xml;
  // A file that cannot be loaded leaves the defaults in place.
  if (!xml.Load(CalibrationPath())) return;
  XmlNodeList oscs = xml.SelectNodes("//osc");
  // Elements are matched by position, not by name or attribute: the g-th osc, then its i-th child,
  // then that child's j-th child. Anything past 4, 4 and 6 is ignored.
  for (size_t g = 0; g < oscs.size() && g < 4; ++g) {
    int i = 0;
    for (XmlNode channel = oscs[g].node().first_child(); channel && i < 4; channel = channel.next_sibling(), ++i) {
      int j = 0;
      for (XmlNode scale = channel.first_child(); scale && j < 6; scale = scale.next_sibling(), ++j) {
        // The entry starts as a copy of the current one. When the kcal or vcalbase read is
        // unusable, both are restored from that copy, while n1 keeps what was read.
        OscCalibration::Scale entry = table_[g][i].scale[j];
        xml.GetAttribute(scale, "n1", XML_UINT32, &entry.n1);
        xml.GetAttribute(scale, "kcal", XML_FLOAT, &entry.kcal);
        xml.GetAttribute(scale, "vcalbase", XML_FLOAT, &entry.vcalbase);
        if (!ValidScale(entry)) {
          LOG(WARNING) << CalibrationPath() << ": osc " << g << " channel " << i << " scale " << j
                       << " has an unusable attenuation factor or base; kept the previous values";
          entry.kcal = table_[g][i].scale[j].kcal;
          entry.vcalbase = table_[g][i].scale[j].vcalbase;
        }
        table_[g][i].scale[j] = entry;
      }
    }
  }
}

bool FrontEndState::SaveCalibration() {
  CXMLAccess xml;
  // The whole table is written under a fresh root, replacing the file's contents. An attribute
  // that cannot be set ends the save before the file is written.
  if (!xml.LoadXml("<calibration/>")) return false;
  XmlNode root = xml.SelectSingleNode("calibration");
  for (const auto& osc : table_) {
    XmlNode osc_node = xml.AppendElement(root, "osc");
    for (const auto& row : osc) {
      XmlNode channel_node = xml.AppendElement(osc_node, "channel");
      for (const auto& scale : row.scale) {
        XmlNode scale_node = xml.AppendElement(channel_node, "scale");
        if (!xml.SetAttribute(scale_node, "n1", XML_UINT32, &scale.n1) ||
            !xml.SetAttribute(scale_node, "kcal", XML_FLOAT, &scale.kcal) ||
            !xml.SetAttribute(scale_node, "vcalbase", XML_FLOAT, &scale.vcalbase)) {
          return false;
        }
      }
    }
  }
  if (!xml.Save(CalibrationPath())) {
    LOG(ERROR) << "calibration not saved to " << CalibrationPath();
    return false;
  }
  return true;
}

FrontEndState* GetFrontEnd() {
  return g_front_end.Get([] { return std::make_unique<FrontEndState>(GetFpgaPort()); });
}

// Returns the same static adapter on every call; the caller does not own it.
extern "C" ISondrel* GetSondrel() { return &g_sondrel; }
