// The device configuration file "init_config.xml" of the program folder: root "Config", one
// element "chnl1".."chnl8" per CAN channel whose children hold the settings as text (channels 1 to
// 4 also their waveform channel's). Read into a _PELMAR_CONFIG at start, written back from the
// device's own view after every configuration change. The file keeps the sample ratio; the rate
// is derived from it and the channel's bit rate.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "torvane/device/pelmar_interface.h"

class TiXmlElement;

// Fills `config` from the document whose root element is `root` (null: no file loaded, every
// setting its default). A key missing from a loaded document reads 0. False only for a null
// record.
bool ReadInitConfig(_PELMAR_CONFIG* config, const TiXmlElement* root);

// Writes the whole file. Writers on several threads are serialised and the file is replaced
// through a temporary file, so a reader never meets a mixed or cut-short file. True when saved.
bool WriteInitConfig(const _PELMAR_CONFIG& config, const std::string& path);

// Bit rate of an SJA1000 bus-timing word (16 MHz clock).
uint32_t BtrToBitRate(uint16_t btr);

// The ten standard bit rates with their bus-timing words and a tolerance of 3 %.
class StandardBaudTable {
 public:
  StandardBaudTable();
  // The standard rate whose window holds `measured`, and its word; false (outputs untouched)
  // when none does.
  bool Find(uint32_t measured, uint32_t* rate, uint16_t* btr) const;

 private:
  std::map<uint32_t, uint16_t> table_;
  double tolerance_ = 0.03;
};
