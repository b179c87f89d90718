/*
 * Builds, on first demand, the process's machine of simulated boards described by the machine
 * table file, and hands out that machine and its boards. MachineFolderMachine and
 * MachineFolderBoards both take the folder lock and go through StartLocked. StartLocked reads the
 * table once, makes a real-clock machine and passes each entry to PlugBoard. PlugBoard builds the
 * board model, sets its device keys, plugs it on the bus, then loads and starts its driver.
 * Acquisition boards get hooks that route their link registers and DMA window to the process's
 * loopback USB link. A device provider installed at load time triggers the first read on its first
 * enumeration or open, then passes calls to the provider that is current.
 */
#include "platform/kernel/machine_folder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/lock.h"
#include "platform/base/logging.h"
#include "platform/base/values.h"
#include "platform/boards/acquisition_board_model.h"
#include "platform/boards/dsp_board.h"
#include "platform/kernel/machine.h"
#include "platform/os/device_io.h"
#include "platform/os/settings.h"
#include "platform/usb/device_link.h"
#include "platform/usb/link_model.h"
#include "platform/usb/usb_host.h"

namespace kernel {
namespace {

constexpr char kTable[] = "boards.json";
// The board information record in the acquisition board's EEPROM.
constexpr uint32_t kBoardInfoAddress = 128;
constexpr size_t kBoardInfoBytes = 112;

// Appends one byte for each pair of hex digits, in either case, to `out`: "0aFf" gives 0x0A, 0xFF.
// An odd length or any other character returns false, and bytes decoded before the bad pair stay
// in `out`.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// `read` is set before the table is read, so a missing or empty table is never read again and
// later calls keep getting a null machine.
struct Folder {
  base::Lock mu;
  bool read GUARDED_BY(mu) = false;
  Machine* machine GUARDED_BY(mu) = nullptr;  // lives for the process
  std::vector<std::shared_ptr<boards::Board>> boards GUARDED_BY(mu);
};

Folder& TheFolder() {
  // Allocated and never destroyed, so no static destructor runs on it at exit.
  static Folder* folder = new Folder;  // used until the process ends
  return *folder;
}

// Each entry becomes a REG_DWORD of the instance's device key. An entry that is not an integer is
// logged and skipped, and a negative integer wraps, so -1 is stored as 0xFFFFFFFF. A null
// dictionary sets nothing.
void SetKeys(Machine* machine, const std::string& instance, const base::DictionaryValue* keys) {
  if (keys == nullptr) return;
  for (const auto& [name, value] : *keys) {
    int number;
    if (value->GetAsInteger(&number)) {
      machine->device_keys().SetDword(instance, name, static_cast<uint32_t>(number));
    } else {
      LOG(ERROR) << kTable << ": key " << name << " of " << instance << " is not a number";
    }
  }
}

// The board's USB device port is the process's loopback link (the "loopback" USB link setting).
void ServeUsbLink(boards::AcquisitionBoardModel* board) {
  boards::AcquisitionBoardModel::RegisterHook registers;
  // Claims only the link registers of BAR 2 and forwards them to the loopback link; it returns
  // false for any other BAR or offset, so this hook does not take that access.
  registers.read = [](int bar, uint64_t offset, int, uint32_t* value) {
    if (bar != 2 || !usb::DeviceLink::IsLinkRegister(static_cast<uint32_t>(offset))) return false;
    *value = usb::GetLoopbackLink()->ReadRegister(static_cast<uint32_t>(offset));
    return true;
  };
  registers.write = [](int bar, uint64_t offset, int, uint32_t value) {
    if (bar != 2 || !usb::DeviceLink::IsLinkRegister(static_cast<uint32_t>(offset))) return false;
    usb::GetLoopbackLink()->WriteRegister(static_cast<uint32_t>(offset), value);
    return true;
  };
  board->SetRegisterHook(std::move(registers));
  boards::AcquisitionBoardModel::AddressHook window;
  // A failed DMA read from the link reaches the board as zeros instead of leaving the buffer as it
  // was.
  window.read = [](uint64_t, void* data, size_t size) {
    if (!usb::GetLoopbackLink()->DmaRead(data, static_cast<uint32_t>(size))) memset(data, 0, size);
  };
  window.write = [](uint64_t, const void* data, size_t size) {
    usb::GetLoopbackLink()->DmaWrite(data, static_cast<uint32_t>(size));
  };
  board->SetAddressHook(std::move(window));
  // A PC program of this process reaches the recorder through the link: the cable goes in.
  if (usb::UseLoopbackLink()) usb::GetLoopbackLink()->Plug();
}

// Plugs one listed board; false (logged) when the entry is wrong.
bool PlugBoard(Machine* machine, const base::DictionaryValue& entry, int index, Folder* folder)
    EXCLUSIVE_LOCKS_REQUIRED(folder->mu) {
  std::string kind, driver, instance;
  entry.GetString("kind", &kind);
  const base::DictionaryValue* bars = nullptr;
  entry.GetDictionary("bars", &bars);
  // Slot N is looked up under the key "N" of "bars". A missing or negative length, or no "bars" at
  // all, keeps the model's default.
  auto bar_length = [&](int slot, uint64_t fallback) {
    int length;
    return bars != nullptr && bars->GetInteger(std::to_string(slot), &length) && length >= 0
               ? static_cast<uint64_t>(length)
               : fallback;
  };
  std::shared_ptr<boards::Board> board;
  if (kind == "acquisition") {
    boards::AcquisitionBoardModel::Options options;
    for (int i = 0; i < 5; ++i) options.bar_lengths[i] = bar_length(i, options.bar_lengths[i]);
    int version;
    if (entry.GetInteger("fpga_version", &version)) options.fpga_version = static_cast<uint32_t>(version);
    int rate;
    // With a positive frame rate, the model's clock becomes the machine's interrupt time, so
    // frames are paced by that clock. A zero or negative rate leaves the defaults.
    if (entry.GetInteger("frame_rate", &rate) && rate > 0) {
      options.frame_rate = static_cast<uint32_t>(rate);
      options.clock = [machine] { return static_cast<int64_t>(machine->InterruptTime()); };
    }
    auto model = std::make_shared<boards::AcquisitionBoardModel>(options);
    ServeUsbLink(model.get());
    std::string info;
    if (entry.GetString("board_info", &info)) {
      std::vector<uint8_t> bytes;
      if (!ParseHex(info, &bytes)) {
        LOG(ERROR) << kTable << ": board " << index << " has a board_info that is not hexadecimal";
      } else {
        // A record longer than 112 bytes is cut to 112 bytes; a shorter one is written as it is,
        // from address 128.
        model->SetEeprom(kBoardInfoAddress, bytes.data(), std::min<size_t>(bytes.size(), kBoardInfoBytes));
      }
    }
    board = model;
    driver = "tvdaq";
    // Instances are numbered from the entry's position: entry 0 becomes "...\\1", and skipped
    // entries still use up their numbers.
    instance = "PCI\\VEN_1172&DEV_E001\\" + std::to_string(index + 1);
  } else if (kind == "dsp") {
    boards::DspBoard::Options options;
    options.reads_wait_for_data = true;  // as running firmware: no block, no transfer
    options.bar0_length = bar_length(0, options.bar0_length);
    options.bar1_length = bar_length(1, options.bar1_length);
    entry.GetBoolean("message_interrupts", &options.message_interrupts);
    int version;
    if (entry.GetInteger("firmware_version", &version)) options.firmware_version = static_cast<uint32_t>(version);
    board = std::make_shared<boards::DspBoard>(options);
    driver = "tvdsp";
    instance = "PCI\\VEN_1172&DEV_E002\\" + std::to_string(index + 1);
    // These defaults are set before the entry's "keys" are applied, so a listed key of the same
    // name replaces them.
    machine->device_keys().SetDword(instance, "DmaCacheAlign", 0x1000);
    machine->device_keys().SetDword(instance, "DmaCacheSize", 0xA00000);
    machine->device_keys().SetDword(instance, "DmaMaxTimeout", 5000);
  } else {
    LOG(ERROR) << kTable << ": board " << index << " has an unknown kind \"" << kind << "\"";
    return false;
  }
  // The kind's default driver and instance stay unless the entry names others.
  entry.GetString("driver", &driver);
  entry.GetString("instance", &instance);
  const base::DictionaryValue* keys = nullptr;
  entry.GetDictionary("keys", &keys);
  SetKeys(machine, instance, keys);
  DeviceNode* node = machine->bus().Plug(board, instance);
  // The driver is started only once it has loaded; either failure is logged with its status.
  NTSTATUS status = machine->bus().LoadDriver(node, driver);
  if (NT_SUCCESS(status)) status = machine->bus().Start(node);
  if (!NT_SUCCESS(status)) {
    LOG(ERROR) << kTable << ": board " << index << " (" << driver << ") did not start: status 0x" << std::hex
               << static_cast<uint32_t>(status);
  }
  // The board is kept even when its driver failed to start, so MachineFolderBoards lists every
  // board that was plugged.
  folder->boards.push_back(board);
  return NT_SUCCESS(status);
}

Machine* StartLocked(Folder* folder) EXCLUSIVE_LOCKS_REQUIRED(folder->mu) {
  if (folder->read) return folder->machine;
  folder->read = true;
  std::unique_ptr<base::Value> table = os::ReadMachineTable(kTable);
  const base::DictionaryValue* root = nullptr;
  const base::ListValue* list = nullptr;
  // No machine is made when there is no file, no object at the top, no "boards" list or an empty
  // list.
  if (table == nullptr || !table->GetAsDictionary(&root) || !root->GetList("boards", &list) || list->GetSize() == 0) {
    return nullptr;
  }
  Machine::Options options;
  options.manual_clock = false;
  folder->machine = new Machine(options);
  // A 64-bit scatter/gather adapter: the drivers' adapters are limited by their own maximum
  // length only, so the programs' largest transfers (about 1 MiB into any buffer) get a list.
  folder->machine->set_map_registers(0xFFFFFFFF);
  for (size_t i = 0; i < list->GetSize(); ++i) {
    const base::DictionaryValue* entry = nullptr;
    // An entry that is not an object is logged and skipped, and the loop goes on to the next.
    if (!list->GetDictionary(i, &entry)) {
      LOG(ERROR) << kTable << ": board " << i << " is not an object";
      continue;
    }
    // A board that fails is logged by PlugBoard; the others are still plugged.
    PlugBoard(folder->machine, *entry, static_cast<int>(i), folder);
  }
  return folder->machine;
}

// Installed at load; once the boards' machine exists its I/O manager answers in its place.
class FolderProvider : public os::DeviceProvider {
 public:
  std::vector<std::string> EnabledInterfaces(const os::GUID& guid) override {
    os::DeviceProvider* next = Next();
    return next != nullptr ? next->EnabledInterfaces(guid) : std::vector<std::string>{};
  }
  std::shared_ptr<os::DeviceFile> Open(std::string_view path, os::DWORD* error) override {
    os::DeviceProvider* next = Next();
    if (next != nullptr) return next->Open(path, error);
    *error = os::ERROR_FILE_NOT_FOUND;
    return nullptr;
  }

 private:
  // Makes the folder's machine if needed. It returns null while this provider is still the current
  // one, which leads to the empty answers above.
  os::DeviceProvider* Next() {
    MachineFolderMachine();
    os::DeviceProvider* current = os::GetDeviceProvider();
    return current != this ? current : nullptr;
  }
};

// Runs during static initialization of this library and installs the provider only when none is
// set yet.
const bool g_installed = [] {
  static FolderProvider* provider = new FolderProvider;  // installed for the process
  if (os::GetDeviceProvider() == nullptr) os::SetDeviceProvider(provider);
  return true;
}();

}  // namespace

Machine* MachineFolderMachine() {
  Folder& folder = TheFolder();
  base::AutoLock lock(folder.mu);
  return StartLocked(&folder);
}

std::vector<std::shared_ptr<boards::Board>> MachineFolderBoards() {
  Folder& folder = TheFolder();
  base::AutoLock lock(folder.mu);
  // Returns a copy of the list, so callers keep shared ownership of the boards without holding the
  // lock.
  StartLocked(&folder);
  return folder.boards;
}

}  // namespace kernel
