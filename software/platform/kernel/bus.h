// The machine's PCI bus and Plug and Play manager: boards are plugged as device nodes, each
// with a physical device object (PDO) of the bus; a function driver (a library loaded by name,
// or an entry point a test passes) is added on top and driven through scripted Plug and Play
// and power requests, as the real managers send them.
//
// The PDO completes what is passed down to it (success for Plug and Play and power requests),
// answers IRP_MN_QUERY_CAPABILITIES and IRP_MN_QUERY_INTERFACE for the standard bus interface
// (GetBusData/SetBusData over the board's configuration space) and records the power requests
// it receives. START carries raw and translated resource lists of the board's BARs and line
// interrupt. Calls come from one thread at PASSIVE_LEVEL (a test's or the program's); each
// returns when its request completed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "platform/boards/board.h"
#include "platform/kernel/wdm.h"

namespace kernel {

class PhysicalMemory;
namespace internal {
class IoManager;
}

struct DeviceNode {
  std::string instance;  // also the name of its device key
  std::shared_ptr<boards::Board> board;
  PDEVICE_OBJECT pdo = nullptr;
  PDRIVER_OBJECT driver = nullptr;
  bool added = false;               // AddDevice succeeded
  bool removed = false;             // IRP_MN_REMOVE_DEVICE completed
  std::vector<uint64_t> bar_bases;  // physical base (or port number) of each BAR, 0 when unused
  ULONG interrupt_vector = 0;       // translated; 0 without a line interrupt
  KIRQL interrupt_irql = 0;
  // Power requests the PDO received, "S<system state>" or "D<device state>", in order.
  std::vector<std::string> power_log;
  int bus_interface_references = 0;
  std::unique_ptr<boards::BoardHost> host;  // what the board reaches the machine through
};

class Bus {
 public:
  // The machine's parts the bus uses; they outlive it. `wait_idle` returns once the machine's
  // DPC and work queues are idle.
  Bus(PhysicalMemory* memory, internal::IoManager* io_manager, std::function<void()> wait_idle);
  // Removes the devices still present and unloads their drivers.
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // `instance` names the node ("PCI\\VEN_1172&DEV_E001\\1") and its device key.
  DeviceNode* Plug(std::shared_ptr<boards::Board> board, const std::string& instance);

  // The function driver of a node. `name` is loaded once through os::LoadLibrary ("tvdaq":
  // libtvdaq.so in the program folder, its exported DriverEntry) unless `entry` is given.
  NTSTATUS LoadDriver(DeviceNode* node, const std::string& name, PDRIVER_INITIALIZE entry = nullptr);

  // The driver's AddDevice for the node (once).
  NTSTATUS AddDevice(DeviceNode* node);
  // AddDevice (once), then IRP_MN_START_DEVICE with the resource lists.
  NTSTATUS Start(DeviceNode* node);
  // Any other Plug and Play minor code to the top of the node's stack; the IRP's status.
  NTSTATUS SendPnp(DeviceNode* node, UCHAR minor);
  // IRP_MN_SURPRISE_REMOVAL (when `surprise`) and IRP_MN_REMOVE_DEVICE.
  NTSTATUS Remove(DeviceNode* node, bool surprise = false);
  // The board leaves the bus before anyone is told (a surprise removal as the hardware sees
  // it): its register reads answer all ones and its register writes are dropped. The driver
  // keeps its device until Remove.
  void Vanish(DeviceNode* node);

  // IRP_MN_SET_POWER for `state` to every added node; returns when each system request completed.
  NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);

  // The node of a PDO, or null.
  static DeviceNode* NodeOf(PDEVICE_OBJECT physical_device);
  // The node and BAR that contain a physical address; false when none does.
  bool FindBar(uint64_t physical, DeviceNode** node, int* bar, uint64_t* offset) const;
  // The node whose line interrupt has this translated vector.
  DeviceNode* NodeOfVector(ULONG vector) const;

 private:
  struct LoadedDriver;

  NTSTATUS SendAndWait(DeviceNode* node, UCHAR major, UCHAR minor, IO_STACK_LOCATION parameters);
  PCM_RESOURCE_LIST BuildResources(DeviceNode* node, bool translated);

  PhysicalMemory* const memory_;
  internal::IoManager* const io_manager_;
  const std::function<void()> wait_idle_;
  PDRIVER_OBJECT bus_driver_;
  mutable base::Lock mu_;
  std::vector<std::unique_ptr<DeviceNode>> nodes_ GUARDED_BY(mu_);
  std::vector<std::unique_ptr<LoadedDriver>> drivers_ GUARDED_BY(mu_);
  uint64_t next_memory_base_ GUARDED_BY(mu_) = 0xE0000000;
  ULONG next_port_base_ GUARDED_BY(mu_) = 0xD000;
  ULONG next_vector_ GUARDED_BY(mu_) = 0x51;
};

}  // namespace kernel
