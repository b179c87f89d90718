// Simulated boards of the machine folder. "boards.json" lists them:
//
//   {"boards": [
//     {"kind": "acquisition", "driver": "tvdaq", "instance": "PCI\\VEN_1172&DEV_E001\\1",
//      "bars": {"3": 1024}, "keys": {"Debug": 0}, "fpga_version": 16777216,
//      "board_info": "<the 112-byte board information record in hexadecimal>", "frame_rate": 1000},
//     {"kind": "dsp", "driver": "tvdsp", "message_interrupts": true, "firmware_version": 65536,
//      "keys": {"DmaCacheAlign": 4096, "DmaCacheSize": 10485760, "DmaMaxTimeout": 5000}}]}
//
// "kind" is "acquisition" or "dsp"; "driver" names the driver library of the program folder
// (default "tvdaq" or "tvdsp"); "frame_rate" makes an acquisition board deliver that many
// frames a second while its acquisition runs; "bars" overrides BAR lengths by slot; "keys" are REG_DWORD values
// of the board's device key (a DSP board gets DmaCacheAlign 0x1000, DmaCacheSize 0xA00000 and
// DmaMaxTimeout 5000 unless given: the programs read 0xA00000 bytes at once). A DSP board's
// reads wait for the blocks fed to it (`boards::DspBoard::Feed`), one block per transfer.
//
// The process's first device-interface enumeration reads the file; with boards listed, a
// real-clock machine is made (for the rest of the process), the boards plugged and their
// drivers loaded and started. Without the file no interface exists. The provider is installed
// when this library is loaded.
#pragma once

#include <memory>
#include <vector>

#include "platform/boards/board.h"

namespace kernel {

class Machine;

// The machine of the machine folder's boards (null when none are listed), made on first use.
Machine* MachineFolderMachine();
// The boards plugged from the machine folder, in file order.
std::vector<std::shared_ptr<boards::Board>> MachineFolderBoards();

}  // namespace kernel
