// The analogue input dialog of one waveform channel: range and offset of the CAN-H and CAN-L
// inputs. In differential mode the CAN-H input carries the difference signal and the CAN-L
// settings stay as read. Read from the device on opening and set on it by OK; a configuration
// that cannot be read or set is reported and the dialog closes with 2. User-interface thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "TorvaneApp/TorvaneApp/dialogs/modal_dialog_base.h"

class OscConfigInfo : public ModalDialogBase<OscConfigInfo> {
 public:
  // The bottom lies this far below the anchor's vertical centre.
  static constexpr int kPlacementOffset = 58;

  enum Input { kCanH = 0, kCanL = 1 };

  OscConfigInfo();
  ~OscConfigInfo() override;

  // 0 to 3; set before DoModal.
  void set_channel(int channel) { channel_ = channel; }

  std::string GetWindowClassName() const override { return "OscConfigInfo"; }
  int GetRefreshFlags() const override { return 1; }
  skin::RECT GetPlacement(skin::HWND parent, const skin::RECT& anchor) override;

  // The offset code the input's field shows: volts / span x 255 + 128, rounded half away from
  // zero; a field that does not parse reads as 0 V.
  int ReadOffset(Input input);

 protected:
  std::string GetSkinFile() const override { return "osc_config_info.xml"; }
  void OnWindowInit() override;
  void OnOkKey() override;
  void OnDeviceNotify(unsigned flags) override;
  void Notify(skin::TNotifyUI& msg) override;

 private:
  struct Range {
    double span;    // volts, full width
    uint8_t sense;  // gain code of the wave record
  };
  struct InputState {
    double span = 1.0;
    uint8_t sense = 4;
    int offset = 128;
  };

  bool LoadChannel();
  bool ApplyChannel();
  void ShowInput(Input input, uint8_t sense, int offset);
  void ShowOffset(Input input, int code);
  void OnRangeSelected(Input input, const std::string& name);
  void StepOffset(Input input, bool up);

  int channel_ = 0;
  std::map<std::string, Range> ranges_[2];
  InputState inputs_[2];
  // CAN-L as read, written back in differential mode.
  uint8_t canl_sense_read_ = 0;
  uint16_t canl_offset_read_ = 0;
  std::string canh_caption_;
  bool loaded_ = false;
};
