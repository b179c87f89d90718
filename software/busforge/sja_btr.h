// SJA1000 bus-timing search and the model of the bus-timing dialog.
// The word's fields and bit timing are in bus_timing.h.
//
// The search needs no window code: the HTTP service calls FindSjaBtr directly.
// Nothing here keeps state between calls except a SjaBtrSetupModel object, which belongs
// to the one thread that shows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "busforge/bus_timing.h"
#include "platform/base/export.h"

// Replaces `candidates` by every word whose bit rate lies strictly within tolerance x rate of
// `rate` and whose sample point lies from 0.5 to 0.9, in enumeration order (SJW, BRP, SAM,
// TSEG1 falling, TSEG2 rising).
void EnumSjaBtr(int rate, std::vector<uint16_t>* candidates, double tolerance);

extern "C" {

// The candidate within 5 % whose bit rate is nearest to `rate` (the first of equals); 0 when
// there is none.
TORVANE_EXPORT uint16_t FindSjaBtr(int rate);

// Shows the modal bus-timing dialog preset from *busTiming. On OK writes the chosen word and
// returns 1; on cancel, or when no window can be shown, leaves it and returns 0.
TORVANE_EXPORT int SetupSjaBtr(uint16_t* busTiming);

}  // extern "C"

// What the bus-timing dialog shows and how it reacts to its controls; the window that shows
// it only forwards control events here and redraws from the getters.
class SjaBtrSetupModel {
 public:
  // Column texts of one candidate row: BTR0, BTR1, sample point, BTL cycles, SJW.
  using Row = std::vector<std::string>;

  static const char* const kTitle;  // "位定时设置"
  static const char* const kFont;   // "MS Shell Dlg", 8 points
  static constexpr int kFontSize = 8;
  static constexpr int kWidthDlu = 290;  // dialog units
  static constexpr int kHeightDlu = 218;
  static const std::vector<std::string>& RateChoices();    // kbit/s, "1000" to "5"
  static const std::vector<std::string>& SampleChoices();  // "1", "3"
  struct Column {
    const char* title;
    int width;  // pixels
  };
  static const std::vector<Column>& Columns();

  // Dialog template controls, for the window (-1: a static control without id).
  enum ControlId {
    kIdStatic = -1,
    kIdOk = 1,
    kIdCancel = 2,
    kIdBtr0 = 1008,
    kIdBtr1 = 1009,
    kIdSampleCount = 1011,
    kIdRate = 1012,
    kIdCandidates = 1013,
  };
  enum ControlKind { kGroupBox, kLabel, kRateCombo, kEdit, kDropList, kReportList, kDefaultButton, kButton };
  struct Control {
    int id;
    ControlKind kind;
    const char* text;
  };
  // In tab order: group "CAN设置" with the rate box and the two registers, group "BTR选择"
  // with the sample count and the candidate list, then "确认" and "取消".
  static const std::vector<Control>& Controls();

  // Texts start as BTR0 "00" and BTR1 "14".
  SjaBtrSetupModel();

  // Presets the BTR texts from a word ("%02X" of each byte).
  void Preset(uint16_t busTiming);

  // Initialisation: rate text from the BTR texts, candidates within 1 %, list filled.
  void InitDialog();

  // A rate in kbit/s chosen from the rate list, or typed and the box left; applied when it
  // differs from the current rate text.
  void OnRateChanged(const std::string& text);

  // An edit box left with this text. A text that is not a hexadecimal byte (above 0xFF, or
  // not hexadecimal) is rejected: the box gets its previous text back.
  void OnBtr0Edited(const std::string& text);
  void OnBtr1Edited(const std::string& text);

  // Sample-count box: 0 one sample (SAM 0), 1 three samples (SAM 1).
  void OnSampleCountChanged(int index);

  // A list row about to be selected: its BTR0 and BTR1 become the edit texts.
  void OnRowSelecting(size_t row);

  // OK: the word the texts stand for; false when a text is not a hexadecimal byte.
  bool Result(uint16_t* busTiming) const;

  const std::string& rate_text() const { return rate_text_; }
  const std::string& btr0_text() const { return btr0_text_; }
  const std::string& btr1_text() const { return btr1_text_; }
  int sample_index() const { return sample_index_; }
  const std::vector<uint16_t>& candidates() const { return candidates_; }
  const std::vector<Row>& rows() const { return rows_; }

  // Parses a register text as hexadecimal; false unless it is a value from 0 to 0xFF.
  static bool ParseByte(const std::string& text, uint8_t* value);

 private:
  void ApplyWord(uint16_t word);  // rate search result: texts, rate, candidates
  void OnBtrEdited(std::string* field, const std::string& text);
  void Enumerate(uint32_t bitRate);  // candidates within 1 %, list refilled
  void FillList();
  uint16_t TextWord() const;  // word of the current (valid) texts

  std::string rate_text_;
  std::string btr0_text_ = "00";
  std::string btr1_text_ = "14";
  int sample_index_ = 0;
  std::vector<uint16_t> candidates_;
  std::vector<Row> rows_;
};

// The window system installs the function that shows the dialog for a model and returns true
// on OK. Without it SetupSjaBtr returns 0.
using SjaBtrDialogRunner = bool (*)(SjaBtrSetupModel* model);
void SetSjaBtrDialogRunner(SjaBtrDialogRunner runner);
