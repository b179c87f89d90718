/*
 * Emulates a PCI-style bus for loaded drivers. Plug creates a physical device object (PDO) for a
 * board and gives it port and memory windows and an interrupt vector. LoadDriver runs a driver's
 * entry point, and AddDevice attaches the driver's device on top of the PDO. Start, SendPnp,
 * Remove and SetSystemPower then send IRPs to the top of that stack and wait, through SendAndWait,
 * for them to complete. The bus driver's own handlers complete whatever reaches the PDO. The node
 * list and the allocation counters are shared under mu_. FindBar and NodeOfVector look up nodes by
 * address or vector.
 */
#include "platform/kernel/bus.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/internal/interrupts.h"
#include "platform/kernel/internal/io_manager.h"
#include "platform/kernel/internal/io_space.h"
#include "platform/kernel/internal/irp_state.h"
#include "platform/kernel/physical_memory.h"
#include "platform/kernel/verifier.h"
#include "platform/os/dynamic_library.h"
#include "platform/os/text.h"

namespace kernel {
namespace {

// What a plugged board reaches the machine through.
class NodeHost : public boards::BoardHost {
 public:
  NodeHost(PhysicalMemory* memory, DeviceNode* node) : memory_(memory), node_(node) {}
  void RaiseInterrupt(int message) override { internal::RaiseInterrupt(node_, message); }
  bool ReadHost(uint64_t physical, void* data, size_t size) override { return memory_->Read(physical, data, size); }
  bool WriteHost(uint64_t physical, const void* data, size_t size) override {
    return memory_->Write(physical, data, size);
  }

 private:
  PhysicalMemory* memory_;
  DeviceNode* node_;
};

// Backs GetBusData and SetBusData from the bus interface. Only configuration space reaches the
// board; any other data type reports 0 bytes transferred.
ULONG BusData(PVOID context, ULONG data_type, PVOID buffer, ULONG offset, ULONG length, bool write) {
  auto* node = static_cast<DeviceNode*>(context);
  if (data_type != PCI_WHICHSPACE_CONFIG) return 0;
  return write ? node->board->WriteConfig(offset, buffer, length) : node->board->ReadConfig(offset, buffer, length);
}
ULONG GetBusData(PVOID context, ULONG data_type, PVOID buffer, ULONG offset, ULONG length) {
  return BusData(context, data_type, buffer, offset, length, false);
}
ULONG SetBusData(PVOID context, ULONG data_type, PVOID buffer, ULONG offset, ULONG length) {
  return BusData(context, data_type, buffer, offset, length, true);
}
// Both counters are reached through the Context stored in the interface handed out by PdoPnp.
void BusInterfaceReference(PVOID context) { static_cast<DeviceNode*>(context)->bus_interface_references++; }
void BusInterfaceDereference(PVOID context) { static_cast<DeviceNode*>(context)->bus_interface_references--; }

// The bus driver's PDO: completes what reaches it.
NTSTATUS PdoPnp(PDEVICE_OBJECT pdo, PIRP irp) {
  DeviceNode* node = Bus::NodeOf(pdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Starts from the status the upper drivers left in the IRP. SendAndWait sets that to
  // STATUS_NOT_SUPPORTED for PnP, so minor codes not handled below keep that status unless a
  // driver above changed it.
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      if (caps == nullptr || caps->Size < sizeof(DEVICE_CAPABILITIES) || caps->Version != 1) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      caps->Address = 0;
      caps->UINumber = 0;
      caps->SurpriseRemovalOK = 1;
      // Every system state maps to D3 except the working state, which maps to D0.
      for (int s = 0; s < PowerSystemMaximum; ++s) caps->DeviceState[s] = PowerDeviceD3;
      caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
      caps->SystemWake = PowerSystemUnspecified;
      caps->DeviceWake = PowerDeviceUnspecified;
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_INTERFACE: {
      auto& q = stack->Parameters.QueryInterface;
      // Only the standard bus interface is answered. Other interface types fall through with the
      // incoming status unchanged.
      if (q.InterfaceType != nullptr && *q.InterfaceType == GUID_BUS_INTERFACE_STANDARD) {
        if (q.Size < sizeof(BUS_INTERFACE_STANDARD) || q.Version != 1 || q.Interface == nullptr) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        auto* bus = reinterpret_cast<BUS_INTERFACE_STANDARD*>(q.Interface);
        memset(bus, 0, sizeof(*bus));
        bus->Size = sizeof(*bus);
        bus->Version = 1;
        bus->Context = node;
        bus->InterfaceReference = &BusInterfaceReference;
        bus->InterfaceDereference = &BusInterfaceDereference;
        bus->GetBusData = &GetBusData;
        bus->SetBusData = &SetBusData;
        // Takes one reference on behalf of the caller, which gives it back through
        // InterfaceDereference.
        BusInterfaceReference(node);
        status = STATUS_SUCCESS;
      }
      break;
    }
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PdoPower(PDEVICE_OBJECT pdo, PIRP irp) {
  DeviceNode* node = Bus::NodeOf(pdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    if (stack->Parameters.Power.Type == SystemPowerState) {
      // The log records system states as "S" plus the number and device states as "D" plus the
      // number, for example a device state of 3 is logged as "D3".
      node->power_log.push_back("S" + std::to_string(stack->Parameters.Power.State.SystemState));
    } else {
      node->power_log.push_back("D" + std::to_string(stack->Parameters.Power.State.DeviceState));
    }
  }
  // The next power IRP is started before this one is completed.
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS PdoOther(PDEVICE_OBJECT, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Fills one exclusive port or memory entry with its start and length.
void SetDescriptor(CM_PARTIAL_RESOURCE_DESCRIPTOR* d, UCHAR type, uint64_t start, ULONG length, USHORT flags) {
  d->Type = type;
  d->ShareDisposition = CmResourceShareDeviceExclusive;
  d->Flags = flags;
  d->u.Generic.Start.QuadPart = static_cast<LONGLONG>(start);
  d->u.Generic.Length = length;
}

// Completion hook for SendAndWait. It copies the status before releasing the IRP, then wakes the
// waiting thread.
void DoneEvent(PIRP irp, void* context) {
  auto* status = static_cast<std::pair<KEVENT, NTSTATUS>*>(context);
  status->second = irp->IoStatus.Status;
  kernel::internal::ReleaseIrp(irp);
  KeSetEvent(&status->first, IO_NO_INCREMENT, FALSE);
}

}  // namespace

struct Bus::LoadedDriver {
  std::string name;
  os::HMODULE module = nullptr;
  PDRIVER_OBJECT object = nullptr;
  // Holds the UTF-16 registry path so the string buffer stays alive as long as the driver entry.
  std::u16string name16;
};

Bus::Bus(PhysicalMemory* memory, internal::IoManager* io_manager, std::function<void()> wait_idle)
    : memory_(memory), io_manager_(io_manager), wait_idle_(std::move(wait_idle)) {
  bus_driver_ = new DRIVER_OBJECT{};
  bus_driver_->DriverExtension = &bus_driver_->StandInExtension;
  // Any major function without its own handler completes with the incoming status.
  for (auto& f : bus_driver_->MajorFunction) f = &PdoOther;
  bus_driver_->MajorFunction[IRP_MJ_PNP] = &PdoPnp;
  bus_driver_->MajorFunction[IRP_MJ_POWER] = &PdoPower;
}

Bus::~Bus() {
  std::vector<DeviceNode*> nodes;
  {
    base::AutoLock lock(mu_);
    for (auto& n : nodes_) nodes.push_back(n.get());
  }
  // Runs without mu_ held, so drivers called by Remove run without the lock. Nodes are torn down
  // before drivers are unloaded, so any device object a driver still owns at unload time is
  // reported as a violation.
  for (DeviceNode* node : nodes) {
    if (node->added && !node->removed) Remove(node);
    internal::StopInterruptContext(node);
    node->board->Attach(nullptr);
    io_manager_->Drop(node->pdo);
    IoDeleteDevice(node->pdo);
  }
  base::AutoLock lock(mu_);
  for (auto& d : drivers_) {
    if (d->object->DriverUnload != nullptr) d->object->DriverUnload(d->object);
    if (d->object->DeviceObject != nullptr) ReportViolation("driver unloaded with device objects left");
    delete d->object;
    if (d->module != nullptr) os::FreeLibrary(d->module);
  }
  nodes_.clear();
  // The bus driver object is freed last because every PDO was created from it.
  delete bus_driver_;
}

DeviceNode* Bus::NodeOf(PDEVICE_OBJECT physical_device) {
  return physical_device != nullptr ? static_cast<DeviceNode*>(physical_device->StandInNode) : nullptr;
}

DeviceNode* Bus::Plug(std::shared_ptr<boards::Board> board, const std::string& instance) {
  auto node = std::make_unique<DeviceNode>();
  node->instance = instance;
  node->board = std::move(board);
  PDEVICE_OBJECT pdo = nullptr;
  IoCreateDevice(bus_driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  // StandInNode is the link NodeOf follows from a device object back to its node.
  pdo->StandInNode = node.get();
  node->pdo = pdo;
  {
    base::AutoLock lock(mu_);
    for (const auto& bar : node->board->Bars()) {
      // A zero-length BAR still gets a base of 0, so bar_bases lines up index for index with
      // Bars().
      if (bar.length == 0) {
        node->bar_bases.push_back(0);
      } else if (bar.io_port) {
        node->bar_bases.push_back(next_port_base_);
        // Port windows are rounded up to multiples of 0x100, so a length of 0x10 advances the base
        // by 0x100 and a length of 0x101 by 0x200.
        next_port_base_ += static_cast<ULONG>((bar.length + 0xFF) & ~uint64_t{0xFF});
      } else {
        // A memory window is the smallest power of two that is at least one page and covers the
        // length, and it is aligned to its own size. With 0x1000-byte pages, a length of 0x3000
        // gets 0x4000, so a next base of 0x5000 rounds up to 0x8000 and then advances to 0xC000.
        uint64_t align = PAGE_SIZE;
        while (align < bar.length) align <<= 1;
        next_memory_base_ = (next_memory_base_ + align - 1) & ~(align - 1);
        node->bar_bases.push_back(next_memory_base_);
        next_memory_base_ += align;
      }
    }
    if (node->board->HasLineInterrupt() || node->board->MessageCount() > 0) {
      node->interrupt_vector = next_vector_++;
      // The device level is kept above DISPATCH_LEVEL and cycles over 20 values; vector 25 gives
      // DISPATCH_LEVEL + 6.
      node->interrupt_irql = static_cast<KIRQL>(DISPATCH_LEVEL + 1 + (node->interrupt_vector % 20));
    }
    nodes_.push_back(std::move(node));
  }
  // The node was moved into nodes_, so it is reached again through the PDO.
  DeviceNode* raw = static_cast<DeviceNode*>(pdo->StandInNode);
  // The interrupt context is started before the board gets a host through which it can raise
  // interrupts.
  internal::StartInterruptContext(raw);
  raw->host = std::make_unique<NodeHost>(memory_, raw);
  raw->board->Attach(raw->host.get());
  return raw;
}

NTSTATUS Bus::LoadDriver(DeviceNode* node, const std::string& name, PDRIVER_INITIALIZE entry) {
  base::AutoLock lock(mu_);
  // A driver is loaded once per name; later nodes with the same name share its driver object and
  // its entry is not run again.
  for (auto& d : drivers_) {
    if (d->name == name) {
      node->driver = d->object;
      return STATUS_SUCCESS;
    }
  }
  auto loaded = std::make_unique<LoadedDriver>();
  loaded->name = name;
  // A null entry means the driver is loaded as a library by name, and its DriverEntry export is
  // used.
  if (entry == nullptr) {
    loaded->module = os::LoadLibrary(name);
    if (loaded->module == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    entry = reinterpret_cast<PDRIVER_INITIALIZE>(os::GetProcAddress(loaded->module, "DriverEntry"));
    if (entry == nullptr) {
      os::FreeLibrary(loaded->module);
      return STATUS_INVALID_PARAMETER;
    }
  }
  loaded->object = new DRIVER_OBJECT{};
  loaded->object->DriverExtension = &loaded->object->StandInExtension;
  loaded->object->DriverExtension->DriverObject = loaded->object;
  for (auto& f : loaded->object->MajorFunction) f = nullptr;
  auto name16 = os::Utf8ToUtf16("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name);
  loaded->name16 = name16 ? *name16 : std::u16string();
  UNICODE_STRING registry_path;
  // The UNICODE_STRING points into loaded->name16, which stays alive with the LoadedDriver. If the
  // UTF-8 conversion failed, the path is empty.
  RtlInitUnicodeString(&registry_path, loaded->name16.c_str());
  NTSTATUS status;
  {
    // The driver's entry runs with mu_ released.
    base::AutoUnlock unlock(mu_);
    status = entry(loaded->object, &registry_path);
  }
  // On failure nothing is recorded and node->driver is not set.
  if (!NT_SUCCESS(status)) {
    delete loaded->object;
    if (loaded->module != nullptr) os::FreeLibrary(loaded->module);
    return status;
  }
  node->driver = loaded->object;
  drivers_.push_back(std::move(loaded));
  return STATUS_SUCCESS;
}

PCM_RESOURCE_LIST Bus::BuildResources(DeviceNode* node, bool translated) {
  auto bars = node->board->Bars();
  ULONG count = 0;
  for (const auto& bar : bars) count += bar.length != 0;
  bool line = node->board->HasLineInterrupt() || node->board->MessageCount() > 0;
  count += line;
  // CM_RESOURCE_LIST already contains one partial descriptor, so only count - 1 more are added.
  // Two memory BARs and an interrupt give 3 entries and 2 extra. The caller frees the list with
  // ExFreePool.
  size_t size = sizeof(CM_RESOURCE_LIST) + (count > 0 ? count - 1 : 0) * sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);
  auto* list = static_cast<PCM_RESOURCE_LIST>(ExAllocatePoolWithTag(PagedPool, size, 0x20736552));
  memset(list, 0, size);
  list->Count = 1;
  list->List[0].InterfaceType = PCIBus;
  list->List[0].PartialResourceList.Version = 1;
  list->List[0].PartialResourceList.Revision = 1;
  list->List[0].PartialResourceList.Count = count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR* d = list->List[0].PartialResourceList.PartialDescriptors;
  for (size_t i = 0; i < bars.size(); ++i) {
    if (bars[i].length == 0) continue;
    if (bars[i].io_port) {
      SetDescriptor(d++, CmResourceTypePort, node->bar_bases[i], static_cast<ULONG>(bars[i].length),
                    CM_RESOURCE_PORT_IO);
    } else {
      SetDescriptor(d++, CmResourceTypeMemory, node->bar_bases[i], static_cast<ULONG>(bars[i].length),
                    CM_RESOURCE_MEMORY_READ_WRITE);
    }
  }
  if (line) {
    d->Type = CmResourceTypeInterrupt;
    d->ShareDisposition = CmResourceShareShared;
    d->Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
    // The raw list names the bus line; the translated one the vector and device level.
    d->u.Interrupt.Level = translated ? node->interrupt_irql : node->interrupt_vector - 0x40;
    // The raw vector is the bus vector minus 0x40.
    d->u.Interrupt.Vector = translated ? node->interrupt_vector : node->interrupt_vector - 0x40;
    d->u.Interrupt.Affinity = 1;
  }
  return list;
}

NTSTATUS Bus::SendAndWait(DeviceNode* node, UCHAR major, UCHAR minor, IO_STACK_LOCATION parameters) {
  // The IRP goes to the top of the device stack. The reference taken on it is released after
  // completion.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(node->pdo);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  // Parameters go in the next stack location, the one IoCallDriver makes current for the top
  // device.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->MinorFunction = minor;
  stack->Parameters = parameters.Parameters;
  // Plug and Play requests start as not supported; the drivers that handle one say so.
  irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  // Lives on this stack frame; that works only because the function waits for DoneEvent before
  // returning.
  std::pair<KEVENT, NTSTATUS> done;
  KeInitializeEvent(&done.first, NotificationEvent, FALSE);
  done.second = STATUS_PENDING;
  internal::StateOf(irp)->done = &DoneEvent;
  internal::StateOf(irp)->done_context = &done;
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&done.first, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(top);
  // Returns only after wait_idle_ has run as well as the completion.
  wait_idle_();
  return done.second;
}

NTSTATUS Bus::AddDevice(DeviceNode* node) {
  if (node->driver == nullptr) return STATUS_NO_SUCH_DEVICE;
  // Repeat calls after a successful AddDevice do nothing. A node with no driver from LoadDriver
  // fails with STATUS_NO_SUCH_DEVICE.
  if (!node->added) {
    PDRIVER_ADD_DEVICE add = node->driver->DriverExtension->AddDevice;
    NTSTATUS status = add != nullptr ? add(node->driver, node->pdo) : STATUS_NOT_SUPPORTED;
    if (!NT_SUCCESS(status)) return status;
    // AddDevice has to leave a device attached above the PDO; success without one still fails
    // here.
    if (node->pdo->AttachedDevice == nullptr) return STATUS_NO_SUCH_DEVICE;
    if (node->pdo->AttachedDevice->Flags & DO_DEVICE_INITIALIZING) {
      ReportViolation("AddDevice left DO_DEVICE_INITIALIZING set");
    }
    node->added = true;
  }
  return STATUS_SUCCESS;
}

NTSTATUS Bus::Start(DeviceNode* node) {
  NTSTATUS status = AddDevice(node);
  if (!NT_SUCCESS(status)) return status;
  IO_STACK_LOCATION parameters{};
  parameters.Parameters.StartDevice.AllocatedResources = BuildResources(node, false);
  parameters.Parameters.StartDevice.AllocatedResourcesTranslated = BuildResources(node, true);
  status = SendAndWait(node, IRP_MJ_PNP, IRP_MN_START_DEVICE, parameters);
  // Both resource lists are freed whatever the driver returns.
  ExFreePool(parameters.Parameters.StartDevice.AllocatedResources);
  ExFreePool(parameters.Parameters.StartDevice.AllocatedResourcesTranslated);
  return status;
}

NTSTATUS Bus::SendPnp(DeviceNode* node, UCHAR minor) {
  if (!node->added || node->removed) return STATUS_NO_SUCH_DEVICE;
  return SendAndWait(node, IRP_MJ_PNP, minor, IO_STACK_LOCATION{});
}

void Bus::Vanish(DeviceNode* node) { internal::SetBoardVanished(node->board.get()); }

NTSTATUS Bus::Remove(DeviceNode* node, bool surprise) {
  if (!node->added || node->removed) return STATUS_NO_SUCH_DEVICE;
  // The status of a surprise removal is ignored; only the remove request's status is returned.
  if (surprise) SendAndWait(node, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, IO_STACK_LOCATION{});
  NTSTATUS status = SendAndWait(node, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, IO_STACK_LOCATION{});
  // The node is marked removed even if the driver fails the request, so it cannot be removed
  // twice.
  node->removed = true;
  if (node->pdo->AttachedDevice != nullptr) ReportViolation("function device still attached after removal");
  io_manager_->Drop(node->pdo);
  return status;
}

NTSTATUS Bus::SetSystemPower(SYSTEM_POWER_STATE state) {
  std::vector<DeviceNode*> nodes;
  {
    base::AutoLock lock(mu_);
    // Only nodes that are added and not removed are sent the request.
    for (auto& n : nodes_) {
      if (n->added && !n->removed) nodes.push_back(n.get());
    }
  }
  NTSTATUS result = STATUS_SUCCESS;
  for (DeviceNode* node : nodes) {
    IO_STACK_LOCATION parameters{};
    parameters.Parameters.Power.Type = SystemPowerState;
    parameters.Parameters.Power.State.SystemState = state;
    parameters.Parameters.Power.ShutdownType = state == PowerSystemWorking ? PowerActionNone : PowerActionSleep;
    NTSTATUS status = SendAndWait(node, IRP_MJ_POWER, IRP_MN_SET_POWER, parameters);
    // Every node still gets the request; the last failing status is the one returned.
    if (!NT_SUCCESS(status)) result = status;
  }
  return result;
}

bool Bus::FindBar(uint64_t physical, DeviceNode** node, int* bar, uint64_t* offset) const {
  base::AutoLock lock(mu_);
  for (const auto& n : nodes_) {
    auto bars = n->board->Bars();
    for (size_t i = 0; i < bars.size() && i < n->bar_bases.size(); ++i) {
      // Port BARs and zero-length BARs are skipped. The range is half-open, so base + length falls
      // outside the BAR.
      if (bars[i].length == 0 || bars[i].io_port) continue;
      if (physical >= n->bar_bases[i] && physical < n->bar_bases[i] + bars[i].length) {
        *node = n.get();
        *bar = static_cast<int>(i);
        *offset = physical - n->bar_bases[i];
        return true;
      }
    }
  }
  return false;
}

DeviceNode* Bus::NodeOfVector(ULONG vector) const {
  base::AutoLock lock(mu_);
  for (const auto& n : nodes_) {
    // Vector 0 never finds a node.
    if (n->interrupt_vector == vector && vector != 0) return n.get();
  }
  return nullptr;
}

}  // namespace kernel
