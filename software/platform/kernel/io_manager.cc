/*
 * Exposes device interfaces registered by emulated drivers to callers of the os device provider,
 * and turns each open and device-control call into IRPs sent down a driver stack. IoManager
 * installs itself as provider when built and restores the earlier one when destroyed. Register,
 * SetState and Drop keep the interface list under mu_, and Open resolves an enabled path to its
 * physical device, references the top of that stack and sends a create. Each open is a
 * KernelDeviceFile, which builds control IRPs and tracks them in requests_ until completion so
 * Cancel can reach them. It reports each result either directly or through the caller's Done
 * callback.
 */
#include "platform/kernel/internal/io_manager.h"

#include <algorithm>
#include <list>

#include "platform/base/lock.h"
#include "platform/kernel/internal/irp_state.h"
#include "platform/kernel/verifier.h"
#include "platform/os/text.h"

namespace kernel::internal {
namespace {

std::string PathOfLink(const std::u16string& link) {
  // "\??\X" in the kernel is "\\?\X" in user mode.
  auto utf8 = os::Utf16ToUtf8(link);
  std::string path = utf8 ? *utf8 : std::string();
  if (path.rfind("\\??\\", 0) == 0) path = "\\\\?\\" + path.substr(4);
  return path;
}

// Sends a create, cleanup or close for a file object and waits for it.
NTSTATUS SendFileRequest(PDEVICE_OBJECT device, PFILE_OBJECT file, UCHAR major) {
  // The notification event lets the caller block until a pended request completes; the IRP carries
  // no buffer, only the file object.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildSynchronousFsdRequest(major, device, nullptr, 0, nullptr, &event, &iosb);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Set on both the stack location and the tail, so drivers see the same file object that Control
  // later uses.
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  if (IoCallDriver(device, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  }
  // The status is read from the I/O status block rather than from IoCallDriver's return, so a
  // pended request reports its final status.
  return iosb.Status;
}

// One open of a device stack.
class KernelDeviceFile : public os::DeviceFile {
 public:
  // Takes a referenced top-of-stack device, which the destructor releases; the address of the
  // embedded file_ identifies this open to the drivers.
  KernelDeviceFile(PDEVICE_OBJECT top) : top_(top) {
    file_.Type = 5;
    file_.DeviceObject = top;
  }
  ~KernelDeviceFile() override { ObDereferenceObject(top_); }

  NTSTATUS Create() { return SendFileRequest(top_, &file_, IRP_MJ_CREATE); }

  // Cleanup is sent before close, the order a handle close produces; both results are ignored.
  void OnHandleClosed() override {
    SendFileRequest(top_, &file_, IRP_MJ_CLEANUP);
    SendFileRequest(top_, &file_, IRP_MJ_CLOSE);
  }

  Result Control(os::DWORD code, const void* input, os::DWORD input_size, void* output, os::DWORD output_size,
                 os::OVERLAPPED* tag, Done done) override;
  bool Cancel(os::OVERLAPPED* tag) override;

 private:
  // Book-keeping for one device-control IRP. dispatching stays true while Control is still inside
  // IoCallDriver, and Finished sets finished and stores error and bytes. Whichever side runs last
  // deletes the request and, where needed, calls done.
  struct Request {
    KernelDeviceFile* file;
    PIRP irp;
    os::OVERLAPPED* tag;
    ULONG method;
    void* output;
    ULONG output_size;
    Done done;
    bool dispatching = true;
    bool finished = false;
    os::DWORD error = 0;
    os::DWORD bytes = 0;
  };

  static void Finished(PIRP irp, void* context);

  PDEVICE_OBJECT top_;
  FILE_OBJECT file_{};
  base::Lock mu_;
  // Outstanding requests, kept so Cancel can reach their IRPs; a request leaves the list when
  // Finished runs.
  std::list<Request*> requests_ GUARDED_BY(mu_);
};

// Completion hook installed by Control through StateOf(irp). For a successful METHOD_BUFFERED
// request it copies the system buffer back, clamped to the caller's output size: a driver
// reporting 64 bytes into a 16-byte output gives 16 copied and 16 reported. It then frees the
// system buffer and any locked MDL, whatever the method.
void KernelDeviceFile::Finished(PIRP irp, void* context) {
  auto* request = static_cast<Request*>(context);
  KernelDeviceFile* file = request->file;
  NTSTATUS status = irp->IoStatus.Status;
  os::DWORD bytes = static_cast<os::DWORD>(irp->IoStatus.Information);
  if (request->method == METHOD_BUFFERED) {
    if (NT_SUCCESS(status) && irp->AssociatedIrp.SystemBuffer != nullptr) {
      bytes = std::min<os::DWORD>(bytes, request->output_size);
      memcpy(request->output, irp->AssociatedIrp.SystemBuffer, bytes);
    }
  }
  if (irp->AssociatedIrp.SystemBuffer != nullptr) ExFreePool(irp->AssociatedIrp.SystemBuffer);
  irp->AssociatedIrp.SystemBuffer = nullptr;
  if (irp->MdlAddress != nullptr) {
    MmUnlockPages(irp->MdlAddress);
    IoFreeMdl(irp->MdlAddress);
    irp->MdlAddress = nullptr;
  }
  os::DWORD error = NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
  Done done;
  {
    // Under the lock it decides who finishes the request: while Control is still dispatching, done
    // and the request stay for Control; otherwise this call takes done.
    base::AutoLock lock(file->mu_);
    file->requests_.remove(request);
    request->error = error;
    request->bytes = bytes;
    request->finished = true;
    if (!request->dispatching) done = std::move(request->done);
  }
  ReleaseIrp(irp);
  // The request is deleted before done runs, since done has been moved out and the request is no
  // longer in requests_.
  if (done) {
    delete request;
    done(error, bytes);
  }
}

// Builds a device-control IRP for the top of the stack, buffered according to the transfer method
// in the code, and sends it. If the IRP completes inside IoCallDriver with a non-pending status,
// the result is returned directly and done is never called. Otherwise the result is marked
// pending, and done later receives error and bytes, either from Finished or, for a request pended
// and completed during dispatch, from this call before it returns.
os::DeviceFile::Result KernelDeviceFile::Control(os::DWORD code, const void* input, os::DWORD input_size, void* output,
                                                 os::DWORD output_size, os::OVERLAPPED* tag, Done done) {
  // METHOD_FROM_CTL_CODE takes the low two bits of the code.
  ULONG method = METHOD_FROM_CTL_CODE(code);
  PIRP irp = IoAllocateIrp(top_->StackSize, FALSE);
  if (irp == nullptr) return Result{false, RtlNtStatusToDosError(STATUS_INSUFFICIENT_RESOURCES), 0};
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  stack->FileObject = &file_;
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  stack->Parameters.DeviceIoControl.InputBufferLength = input_size;
  stack->Parameters.DeviceIoControl.OutputBufferLength = output_size;
  irp->Tail.Overlay.OriginalFileObject = &file_;
  // A UserMode requestor makes drivers treat the buffers as user addresses; MmProbeAndLockPages
  // below also probes in UserMode.
  irp->RequestorMode = UserMode;
  switch (method) {
    case METHOD_BUFFERED: {
      // One system buffer for both directions, as large as the larger.
      size_t size = std::max(input_size, output_size);
      if (size > 0) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, size, 0x20667542);
        // Zeroed so the part past the input, which is copied back on output, holds no stale pool
        // contents. Example: input 8 and output 32 give a 32-byte buffer with 24 zero bytes after
        // the input.
        memset(irp->AssociatedIrp.SystemBuffer, 0, size);
        if (input_size > 0) memcpy(irp->AssociatedIrp.SystemBuffer, input, input_size);
      }
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (input_size > 0) {
        irp->AssociatedIrp.SystemBuffer = ExAllocatePoolWithTag(NonPagedPool, input_size, 0x20667542);
        memcpy(irp->AssociatedIrp.SystemBuffer, input, input_size);
      }
      if (output_size > 0) {
        // Because the IRP is passed, IoAllocateMdl attaches the MDL as irp->MdlAddress, which
        // Finished unlocks and frees. METHOD_IN_DIRECT locks the pages for read access,
        // METHOD_OUT_DIRECT for write access.
        PMDL mdl = IoAllocateMdl(output, output_size, FALSE, FALSE, irp);
        MmProbeAndLockPages(mdl, UserMode, method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
      }
      break;
    // METHOD_NEITHER: the caller's pointers reach the driver unchanged.
    default:
      stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
      irp->UserBuffer = output;
      break;
  }
  // dispatching starts true and finished false, from the Request defaults.
  auto* request = new Request{this, irp, tag, method, output, output_size, std::move(done)};
  StateOf(irp)->done = &KernelDeviceFile::Finished;
  StateOf(irp)->done_context = request;
  {
    base::AutoLock lock(mu_);
    // Listed before dispatch, so Cancel can reach the IRP while the driver holds it and Finished
    // can remove it even when it completes inside IoCallDriver.
    requests_.push_back(request);
  }
  NTSTATUS status = IoCallDriver(top_, irp);
  Done late;
  Result result;
  {
    base::AutoLock lock(mu_);
    // From here on, a Finished that runs later owns the request and done.
    request->dispatching = false;
    if (request->finished) {
      result = Result{false, request->error, request->bytes};
      if (status == STATUS_PENDING) {
        // Pended, then completed before the dispatch routine returned: still a pending request.
        result.pending = true;
        late = std::move(request->done);
      }
    } else {
      result.pending = true;
    }
  }
  // Still outstanding: Finished will delete the request and call done.
  if (result.pending && !late) return result;
  delete request;
  // done runs after the request is deleted and outside mu_.
  if (late) late(result.error, result.bytes);
  return result;
}

// A null tag cancels every outstanding request of this open; otherwise only those with the
// matching tag are cancelled. Returns true if any IRP was found, whether or not the driver honours
// the cancel.
bool KernelDeviceFile::Cancel(os::OVERLAPPED* tag) {
  std::vector<PIRP> irps;
  {
    base::AutoLock lock(mu_);
    for (Request* r : requests_) {
      if (tag == nullptr || r->tag == tag) {
        StateOf(r->irp)->refs.fetch_add(1);  // alive while it is cancelled
        irps.push_back(r->irp);
      }
    }
  }
  // IoCancelIrp is called without mu_ held, since a driver may complete the IRP at once and
  // Finished takes mu_.
  for (PIRP irp : irps) {
    IoCancelIrp(irp);
    ReleaseIrp(irp);
  }
  return !irps.empty();
}

}  // namespace

// The provider before this one (the machine folder's) comes back when the machine goes.
IoManager::IoManager() : previous_provider_(os::GetDeviceProvider()) { os::SetDeviceProvider(this); }

IoManager::~IoManager() { os::SetDeviceProvider(previous_provider_); }

std::u16string IoManager::Register(PDEVICE_OBJECT physical_device, const std::string& instance, const GUID& guid) {
  base::AutoLock lock(mu_);
  for (const auto& i : interfaces_) {
    if (i.pdo == physical_device && i.guid == guid) return i.link;
  }
  std::string name = instance;
  std::replace(name.begin(), name.end(), '\\', '#');
  auto link = os::Utf8ToUtf16("\\??\\" + name + "#" + os::GuidToString(guid));
  Interface entry{guid, physical_device, link ? *link : std::u16string(), "", false};
  entry.path = PathOfLink(entry.link);
  interfaces_.push_back(entry);
  return entry.link;
}

NTSTATUS IoManager::SetState(std::u16string_view link, bool enable) {
  base::AutoLock lock(mu_);
  for (auto& i : interfaces_) {
    if (i.link == link) {
      // Disabling an interface that is not enabled fails the same way as an unknown link, while
      // enabling an already enabled one succeeds.
      if (!enable && !i.enabled) return STATUS_OBJECT_NAME_NOT_FOUND;
      i.enabled = enable;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Removes every interface of the device, enabled or not; links handed out earlier then fail in
// SetState.
void IoManager::Drop(PDEVICE_OBJECT physical_device) {
  base::AutoLock lock(mu_);
  std::erase_if(interfaces_, [&](const Interface& i) { return i.pdo == physical_device; });
}

// Returns the user-mode paths of the enabled interfaces of the class, in registration order.
std::vector<std::string> IoManager::EnabledInterfaces(const GUID& guid) {
  base::AutoLock lock(mu_);
  std::vector<std::string> paths;
  for (const auto& i : interfaces_) {
    if (i.enabled && i.guid == guid) paths.push_back(i.path);
  }
  return paths;
}

std::shared_ptr<os::DeviceFile> IoManager::Open(std::string_view path, os::DWORD* error) {
  PDEVICE_OBJECT pdo = nullptr;
  {
    base::AutoLock lock(mu_);
    for (const auto& i : interfaces_) {
      // The match ignores ASCII case and counts only enabled interfaces; if several match, the
      // last one in the list wins.
      if (i.enabled && os::EqualsIgnoreAsciiCase(i.path, path)) pdo = i.pdo;
    }
  }
  if (pdo == nullptr) {
    *error = os::ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // IoGetAttachedDeviceReference gives the highest device attached to the physical device, with a
  // reference that the KernelDeviceFile destructor drops, including when Create fails below.
  auto file = std::make_shared<KernelDeviceFile>(IoGetAttachedDeviceReference(pdo));
  NTSTATUS status = file->Create();
  if (!NT_SUCCESS(status)) {
    *error = RtlNtStatusToDosError(status);
    return nullptr;
  }
  return file;
}

}  // namespace kernel::internal

// Looks the status up linearly in a fixed table. An unlisted status that NT_SUCCESS accepts,
// informational ones included, maps to 0, and any other unlisted status maps to 317.
ULONG RtlNtStatusToDosError(NTSTATUS status) {
  struct Row {
    NTSTATUS status;
    ULONG error;
  };
  static constexpr Row kRows[] = {
      {STATUS_SUCCESS, 0},
      {STATUS_TIMEOUT, 258},                      // WAIT_TIMEOUT
      {STATUS_PENDING, 997},                      // ERROR_IO_PENDING
      {STATUS_BUFFER_OVERFLOW, 234},              // ERROR_MORE_DATA
      {STATUS_UNSUCCESSFUL, 31},                  // ERROR_GEN_FAILURE
      {STATUS_NOT_IMPLEMENTED, 1},                // ERROR_INVALID_FUNCTION
      {STATUS_INVALID_HANDLE, 6},                 // ERROR_INVALID_HANDLE
      {STATUS_INVALID_PARAMETER, 87},             // ERROR_INVALID_PARAMETER
      {STATUS_NO_SUCH_DEVICE, 2},                 // ERROR_FILE_NOT_FOUND
      {STATUS_INVALID_DEVICE_REQUEST, 1},         // ERROR_INVALID_FUNCTION
      {STATUS_NO_MEMORY, 8},                      // ERROR_NOT_ENOUGH_MEMORY
      {STATUS_BUFFER_TOO_SMALL, 122},             // ERROR_INSUFFICIENT_BUFFER
      {STATUS_OBJECT_NAME_NOT_FOUND, 2},          // ERROR_FILE_NOT_FOUND
      {STATUS_DELETE_PENDING, 5},                 // ERROR_ACCESS_DENIED
      {STATUS_INSUFFICIENT_RESOURCES, 1450},      // ERROR_NO_SYSTEM_RESOURCES
      {STATUS_DEVICE_NOT_READY, 21},              // ERROR_NOT_READY
      {STATUS_IO_TIMEOUT, 121},                   // ERROR_SEM_TIMEOUT
      {STATUS_NOT_SUPPORTED, 50},                 // ERROR_NOT_SUPPORTED
      {STATUS_CANCELLED, 995},                    // ERROR_OPERATION_ABORTED
      {STATUS_DEVICE_CONFIGURATION_ERROR, 1610},  // ERROR_BAD_CONFIGURATION
      {STATUS_INVALID_DEVICE_STATE, 22},          // ERROR_BAD_COMMAND
      {STATUS_DEVICE_REMOVED, 1617},              // ERROR_DEVICE_REMOVED
  };
  for (const Row& row : kRows) {
    if (row.status == status) return row.error;
  }
  return NT_SUCCESS(status) ? 0 : 317;  // ERROR_MR_MID_NOT_FOUND: no mapping
}
