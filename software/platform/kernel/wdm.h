// The kernel-mode interface the drivers are written against: a small subset of the Windows
// driver kit's names and layouts, written from what the drivers call. Everything here runs on a
// `kernel::Machine` (machine.h): its clock, its DPC thread and its worker thread.
//
// Text is UTF-16 (`char16_t`) as on the real system; records keep the real field order.
// Faults the real system punishes (a wait at DISPATCH_LEVEL, a spin lock taken twice, ...)
// are reported through kernel/verifier.h and never end the process here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/os/device_io.h"  // before the status macros: os has a STATUS_PENDING of its own
#include "platform/os/ioctl_code.h"

// ---------------------------------------------------------------------------------------------
// Basic types and statuses.

typedef int32_t NTSTATUS;
typedef uint8_t UCHAR, BOOLEAN;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef void* PVOID;
typedef void* HANDLE;
typedef char16_t WCHAR;
typedef char CHAR;
typedef UCHAR KIRQL;
typedef ULONG* PULONG;
typedef KIRQL* PKIRQL;
typedef HANDLE* PHANDLE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;
static_assert(sizeof(LARGE_INTEGER) == 8);

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  WCHAR* Buffer;
};
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
typedef LIST_ENTRY* PLIST_ENTRY;

#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000L)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_IO_TIMEOUT ((NTSTATUS)0xC00000B5L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_INTERNAL_ERROR ((NTSTATUS)0xC00000E5L)
#define STATUS_INVALID_PARAMETER_2 ((NTSTATUS)0xC00000F0L)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_DEVICE_CONFIGURATION_ERROR ((NTSTATUS)0xC0000182L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)

// ---------------------------------------------------------------------------------------------
// Memory.

#define RtlZeroMemory(dest, length) memset((dest), 0, (length))
#define RtlCopyMemory(dest, src, length) memcpy((dest), (src), (length))
#define RtlMoveMemory(dest, src, length) memmove((dest), (src), (length))
#define RtlFillMemory(dest, length, fill) memset((dest), (fill), (length))

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Pool blocks: freeing one that holds a queued DPC, a set timer or a queued work item is reported.
PVOID ExAllocatePoolWithTag(POOL_TYPE pool_type, size_t bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE pool_type, size_t bytes);
void ExFreePoolWithTag(PVOID block, ULONG tag);
void ExFreePool(PVOID block);

// ---------------------------------------------------------------------------------------------
// Interlocked operations (full barriers, as on the real system).

inline LONG InterlockedIncrement(volatile LONG* target) {
  return __atomic_add_fetch(const_cast<LONG*>(target), 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* target) {
  return __atomic_sub_fetch(const_cast<LONG*>(target), 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(volatile LONG* target, LONG value) {
  return __atomic_fetch_or(const_cast<LONG*>(target), value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(const_cast<LONG*>(target), &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(const_cast<PVOID*>(target), value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(const_cast<PVOID*>(target), &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// ---------------------------------------------------------------------------------------------
// Doubly linked lists with a head entry.

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY prev = head->Blink;
  entry->Flink = head;
  entry->Blink = prev;
  prev->Flink = entry;
  head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY next = head->Flink;
  entry->Flink = next;
  entry->Blink = head;
  next->Blink = entry;
  head->Flink = entry;
}

#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

// ---------------------------------------------------------------------------------------------
// Interrupt request levels, per thread. Threads start at PASSIVE_LEVEL; the DPC thread runs at
// DISPATCH_LEVEL; device levels lie between DISPATCH_LEVEL and HIGH_LEVEL.

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is reported.
void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql);
void KeLowerIrql(KIRQL new_irql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---------------------------------------------------------------------------------------------
// Spin locks: the owning thread is kept in the lock word (0 when free).

typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
// Raises to DISPATCH_LEVEL (from at most DISPATCH_LEVEL) and takes the lock.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL new_irql);
// The same at DISPATCH_LEVEL without changing the level.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// ---------------------------------------------------------------------------------------------
// Dispatcher objects: events (and the header timers share with them).

struct DISPATCHER_HEADER {
  UCHAR Type;      // EVENT_TYPE of an event; kTimerObject for a timer
  UCHAR Inserted;  // a timer: set and not yet expired
  UCHAR Reserved[2];
  volatile LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
typedef KEVENT* PKEVENT;

typedef LONG KPRIORITY;
#define IO_NO_INCREMENT 0

enum KWAIT_REASON { Executive = 0, UserRequest = 6 };
enum KPROCESSOR_MODE_VALUES { KernelMode = 0, UserMode = 1 };
typedef UCHAR KPROCESSOR_MODE;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous signal state. A synchronization event wakes one waiter and resets.
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// Waits for an event. `timeout` null waits forever; negative is relative, positive absolute
// system time, both in 100 ns units on the machine's clock (a manual clock must be advanced).
// STATUS_SUCCESS or STATUS_TIMEOUT. A wait that can block at DISPATCH_LEVEL or above is reported.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);

// ---------------------------------------------------------------------------------------------
// Deferred procedure calls: one DPC thread per machine runs them in queue order at DISPATCH_LEVEL.

struct KDPC;
typedef void KDEFERRED_ROUTINE(KDPC* dpc, PVOID context, PVOID system_argument1, PVOID system_argument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  volatile UCHAR Inserted;  // queued and not yet started
  UCHAR Reserved;
  uint64_t Sequence;  // the machine's insertion number, for flushing
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
};
typedef KDPC* PKDPC;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// FALSE when the DPC is already queued (it then runs once, with its first arguments).
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID system_argument1, PVOID system_argument2);
// TRUE when the DPC was queued and is now taken out before it ran.
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
// Returns once every DPC queued before the call has run. PASSIVE_LEVEL only.
void KeFlushQueuedDpcs();

// ---------------------------------------------------------------------------------------------
// Timers.

struct KTIMER {
  DISPATCHER_HEADER Header;
  ULONGLONG DueTime;  // interrupt time of the next expiry, 100 ns
  LONG Period;        // ms; 0 for a one-shot timer
  PKDPC Dpc;
  uint64_t Sequence;  // order among timers due at the same time
};
typedef KTIMER* PKTIMER;

enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// `due_time` negative: relative, in 100 ns; positive: absolute system time. Period in ms.
// At expiry the DPC is queued with the system time (low, high) as its arguments.
// TRUE when the timer was already set (it is set again).
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due_time, LONG period, PKDPC dpc);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due_time, PKDPC dpc);
// TRUE when the timer was set. A DPC the timer already queued still runs.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---------------------------------------------------------------------------------------------
// The delayed work queue: one worker thread per machine at PASSIVE_LEVEL.

typedef void WORKER_THREAD_ROUTINE(PVOID parameter);
typedef WORKER_THREAD_ROUTINE* PWORKER_THREAD_ROUTINE;

struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;  // Flink is non-null while the item is queued
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
typedef WORK_QUEUE_ITEM* PWORK_QUEUE_ITEM;

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
// Every queue type runs on the machine's one worker thread, in queue order.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE type);

// ---------------------------------------------------------------------------------------------
// Time.

// 100 ns units since 1601-01-01 UTC.
void KeQuerySystemTime(PLARGE_INTEGER current_time);
// 100 ns units since the machine started.
ULONGLONG KeQueryInterruptTime();
// The counter at the machine's performance frequency (which a test may set to 0: both are then 0).
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performance_frequency);
// Busy-waits in the real world; moves nothing on a manual clock.
void KeStallExecutionProcessor(ULONG microseconds);

// ---------------------------------------------------------------------------------------------
// Registry (device keys; kernel/device_keys.h seeds them).

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2
};

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
typedef KEY_VALUE_PARTIAL_INFORMATION* PKEY_VALUE_PARTIAL_INFORMATION;
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, TitleIndex) == 0);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type) == 4);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength) == 8);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16);

#define KEY_READ 0x20019
#define KEY_ALL_ACCESS 0xF003F
typedef ULONG ACCESS_MASK;

// Only KeyValuePartialInformation. A buffer shorter than the fixed part: STATUS_BUFFER_TOO_SMALL;
// shorter than fixed part and data: STATUS_BUFFER_OVERFLOW with the fixed part filled; a
// missing value: STATUS_OBJECT_NAME_NOT_FOUND. `result_length` always gets the full size.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS info_class, PVOID info,
                         ULONG length, PULONG result_length);
NTSTATUS ZwClose(HANDLE handle);

void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source);

// ---------------------------------------------------------------------------------------------
// Debug output: formatted as the Windows C runtime does (os/debug_output.h) and handed to the
// debugger output.

#define DPFLTR_IHVDRIVER_ID 77
#define DPFLTR_ERROR_LEVEL 0
#define DPFLTR_WARNING_LEVEL 1
#define DPFLTR_TRACE_LEVEL 2
#define DPFLTR_INFO_LEVEL 3

ULONG DbgPrintEx(ULONG component_id, ULONG level, const char* format, ...);
ULONG vDbgPrintEx(ULONG component_id, ULONG level, const char* format, va_list args);
ULONG DbgPrint(const char* format, ...);

// ---------------------------------------------------------------------------------------------
// Objects and I/O request packets (io.cc). The drivers' and the I/O manager's only way to
// each other; the stand-in keeps its own bookkeeping in the fields named StandIn*.

typedef os::GUID GUID;
typedef const GUID* LPCGUID;
typedef GUID* LPGUID;
#define DEFINE_GUID_VALUE(l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  GUID {                                                             \
    l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 }                    \
  }
inline bool IsEqualGUID(const GUID& a, const GUID& b) { return a == b; }

typedef int16_t CSHORT;
typedef ULONG DEVICE_TYPE;
typedef char CCHAR;
typedef LARGE_INTEGER PHYSICAL_ADDRESS;
typedef ULONG_PTR KAFFINITY;

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct FILE_OBJECT;
struct MDL;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;
typedef DEVICE_OBJECT* PDEVICE_OBJECT;
typedef IRP* PIRP;
typedef FILE_OBJECT* PFILE_OBJECT;
typedef MDL* PMDL;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_FILTER_RESOURCE_REQUIREMENTS 0x0D
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_EJECT 0x11
#define IRP_MN_SET_LOCK 0x12
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000
#define DO_POWER_INRUSH 0x00004000

#define FILE_DEVICE_SECURE_OPEN 0x00000100

#define IO_TYPE_DEVICE 3
#define IO_TYPE_IRP 6

#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT device, PIRP irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical_device);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef void DRIVER_UNLOAD(PDRIVER_OBJECT driver);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
typedef void DRIVER_CANCEL(PDEVICE_OBJECT device, PIRP irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT device, PIRP irp, PVOID context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  PDEVICE_OBJECT DeviceObject;  // the driver's devices, linked through NextDevice
  ULONG Flags;
  DRIVER_EXTENSION* DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  DRIVER_EXTENSION StandInExtension;
};

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  PDEVICE_OBJECT AttachedDevice;  // the device above this one in its stack
  ULONG Flags;
  ULONG Characteristics;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  PVOID DeviceExtension;
  PDEVICE_OBJECT StandInLower;  // the device this one is attached to
  PVOID StandInNode;            // the device node of a physical device object
  BOOLEAN StandInDeleted;
  LONG StandInQueuedWork;    // device work items queued and not yet started
  ULONG StandInDevicePower;  // as PoSetPowerState last recorded them
  ULONG StandInSystemPower;
};

struct FILE_OBJECT {
  CSHORT Type;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
};

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

// Memory descriptor list: a buffer locked in memory, its pages in the page-frame array after it.
#define MDL_PAGES_LOCKED 0x0002
#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12
typedef ULONG PFN_NUMBER;
typedef PFN_NUMBER* PPFN_NUMBER;

struct MDL {
  MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;
};

#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
  (((reinterpret_cast<ULONG_PTR>(va) & (PAGE_SIZE - 1)) + (size) + (PAGE_SIZE - 1)) >> PAGE_SHIFT)
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }
inline PPFN_NUMBER MmGetMdlPfnArray(PMDL mdl) { return reinterpret_cast<PPFN_NUMBER>(mdl + 1); }

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN secondary_buffer, BOOLEAN charge_quota, PIRP irp);
void IoFreeMdl(PMDL mdl);
// Gives the pages physical addresses (machine.h: the page policy) so boards can reach them.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache, PVOID base,
                                   ULONG bug_check_on_failure, MM_PAGE_PRIORITY priority);
inline PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority) {
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

// Resources of a started device (raw and translated lists).
enum INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, PCIBus = 5 };
enum CM_SHARE_DISPOSITION {
  CmResourceShareUndetermined = 0,
  CmResourceShareDeviceExclusive = 1,
  CmResourceShareDriverExclusive = 2,
  CmResourceShareShared = 3
};
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4
#define CmResourceTypeDeviceSpecific 5
#define CmResourceTypeBusNumber 6
#define CmResourceTypeMemoryLarge 7
#define CM_RESOURCE_PORT_MEMORY 0x0000
#define CM_RESOURCE_PORT_IO 0x0001
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0x0000
#define CM_RESOURCE_INTERRUPT_LATCHED 0x0001
#define CM_RESOURCE_INTERRUPT_MESSAGE 0x0002
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Generic, Port, Memory;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
    struct {
      ULONG Data[3];
    } DeviceSpecificData;
  } u;
};
typedef CM_PARTIAL_RESOURCE_DESCRIPTOR* PCM_PARTIAL_RESOURCE_DESCRIPTOR;

struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
};
typedef CM_RESOURCE_LIST* PCM_RESOURCE_LIST;

// Power.
enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
};
enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};
enum POWER_ACTION { PowerActionNone = 0, PowerActionSleep = 2, PowerActionHibernate = 3, PowerActionShutdown = 4 };

struct DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved : 14;
  ULONG Address;
  ULONG UINumber;
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
};
typedef DEVICE_CAPABILITIES* PDEVICE_CAPABILITIES;

typedef void INTERFACE_REFERENCE(PVOID context);
typedef INTERFACE_REFERENCE* PINTERFACE_REFERENCE;
typedef INTERFACE_REFERENCE INTERFACE_DEREFERENCE;
typedef INTERFACE_DEREFERENCE* PINTERFACE_DEREFERENCE;

struct INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
};
typedef INTERFACE* PINTERFACE;

#define PCI_WHICHSPACE_CONFIG 0x0
typedef ULONG GET_SET_DEVICE_DATA(PVOID context, ULONG data_type, PVOID buffer, ULONG offset, ULONG length);
typedef GET_SET_DEVICE_DATA* PGET_SET_DEVICE_DATA;

// The bus driver's standard interface; GetBusData/SetBusData reach the configuration space.
struct BUS_INTERFACE_STANDARD {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
  PVOID TranslateBusAddress;
  PVOID GetDmaAdapter;
  PGET_SET_DEVICE_DATA SetBusData;
  PGET_SET_DEVICE_DATA GetBusData;
};

// {496B8280-6F25-11D0-BEAF-08002BE2092F}
inline const GUID GUID_BUS_INTERFACE_STANDARD = {
    0x496B8280, 0x6F25, 0x11D0, {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read, Write;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
typedef IO_STACK_LOCATION* PIO_STACK_LOCATION;

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    PIRP MasterIrp;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver, 1 at the bottom
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL volatile CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];  // pointer-sized: a 64-bit deadline fits one slot
      PVOID Thread;
      LIST_ENTRY ListEntry;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  // The stand-in's own bookkeeping (io.cc).
  PVOID StandInState;
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN on_success,
                                   BOOLEAN on_error, BOOLEAN on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (on_error) next->Control |= SL_INVOKE_ON_ERROR;
  if (on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&irp->CancelRoutine), reinterpret_cast<PVOID>(routine)));
}
void IoMarkIrpPending(PIRP irp);

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
// Its memory stays while references are held; a DPC, timer or work item still queued in it is reported.
void IoDeleteDevice(PDEVICE_OBJECT device);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);

PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
void IoFreeIrp(PIRP irp);
// An IRP of the major function `major` (here IRP_MJ_PNP and the like) for `device`'s stack;
// the I/O manager frees it at completion after storing its status and setting the event.
PIRP IoBuildSynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                  PKEVENT event, PIO_STATUS_BLOCK status_block);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
// Completing an IRP twice, or one still owned by a completion routine that stopped it, is reported.
void IoCompleteRequest(PIRP irp, CCHAR priority_boost);
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// Work items bound to a device: a queued one holds a reference on its device.
struct IO_WORKITEM;
typedef IO_WORKITEM* PIO_WORKITEM;
typedef void IO_WORKITEM_ROUTINE(PDEVICE_OBJECT device, PVOID context);
typedef IO_WORKITEM_ROUTINE* PIO_WORKITEM_ROUTINE;
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device);
// Freeing a queued work item is reported.
void IoFreeWorkItem(PIO_WORKITEM item);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queue, PVOID context);

// Device interfaces (the I/O manager hands them to user mode, os/device_io.h). The link name is
// "\??\<instance>#{GUID}"; free it with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physical_device, const GUID* guid, PUNICODE_STRING reference,
                                   PUNICODE_STRING symbolic_link);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolic_link, BOOLEAN enable);
void RtlFreeUnicodeString(PUNICODE_STRING string);

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT physical_device, ULONG which, ACCESS_MASK access, PHANDLE key);

// Power manager.
void PoStartNextPowerIrp(PIRP irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);
typedef void REQUEST_POWER_COMPLETE(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PVOID context,
                                    PIO_STATUS_BLOCK status);
typedef REQUEST_POWER_COMPLETE* PREQUEST_POWER_COMPLETE;
// Sends a device power IRP to the top of `physical_device`'s stack from the worker thread;
// STATUS_PENDING, the completion is called after the IRP completed.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT physical_device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irp);

// NTSTATUS to Win32 error, as user mode sees a request's result.
ULONG RtlNtStatusToDosError(NTSTATUS status);

// HAL: board registers. MmMapIoSpace gives an address in a reserved range that faults when
// dereferenced; the register calls decode it to (board, BAR, offset), one board access per item.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, size_t bytes, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(PVOID base, size_t bytes);
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);
void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count);
void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count);
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count);

// Contiguous memory for DMA, below `highest`; its physical address by MmGetPhysicalAddress.
PVOID MmAllocateContiguousMemory(size_t bytes, PHYSICAL_ADDRESS highest);
void MmFreeContiguousMemory(PVOID address);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address);

// ---------------------------------------------------------------------------------------------
// Interrupts (interrupts.cc). ISRs run in their board's interrupt context at the connection's
// synchronize level, under the interrupt's spin lock; a shared line calls ISRs until one claims.

struct KINTERRUPT;
typedef KINTERRUPT* PKINTERRUPT;
typedef BOOLEAN KSERVICE_ROUTINE(PKINTERRUPT interrupt, PVOID context);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN KMESSAGE_SERVICE_ROUTINE(PKINTERRUPT interrupt, PVOID context, ULONG message_id);
typedef KMESSAGE_SERVICE_ROUTINE* PKMESSAGE_SERVICE_ROUTINE;
typedef BOOLEAN KSYNCHRONIZE_ROUTINE(PVOID context);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;

enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context, PKSPIN_LOCK spin_lock,
                            ULONG vector, KIRQL irql, KIRQL synchronize_irql, KINTERRUPT_MODE mode,
                            BOOLEAN share_vector, KAFFINITY affinity, BOOLEAN floating_save);
void IoDisconnectInterrupt(PKINTERRUPT interrupt);
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);

#define CONNECT_FULLY_SPECIFIED 0x1
#define CONNECT_LINE_BASED 0x2
#define CONNECT_MESSAGE_BASED 0x3

struct IO_INTERRUPT_MESSAGE_INFO_ENTRY {
  PHYSICAL_ADDRESS MessageAddress;
  KAFFINITY TargetProcessorSet;
  PKINTERRUPT InterruptObject;
  ULONG MessageData;
  ULONG Vector;
  KIRQL Irql;
  KINTERRUPT_MODE Mode;
};

struct IO_INTERRUPT_MESSAGE_INFO {
  KIRQL UnifiedIrql;
  ULONG MessageCount;
  IO_INTERRUPT_MESSAGE_INFO_ENTRY MessageInfo[1];
};
typedef IO_INTERRUPT_MESSAGE_INFO* PIO_INTERRUPT_MESSAGE_INFO;

struct IO_CONNECT_INTERRUPT_PARAMETERS {
  ULONG Version;  // asked for; on return, what was connected
  union {
    struct {
      PDEVICE_OBJECT PhysicalDeviceObject;
      PKINTERRUPT* InterruptObject;
      PKSERVICE_ROUTINE ServiceRoutine;
      PVOID ServiceContext;
      PKSPIN_LOCK SpinLock;
      KIRQL SynchronizeIrql;
      BOOLEAN FloatingSave;
      BOOLEAN ShareVector;
      ULONG Vector;
      KIRQL Irql;
      KINTERRUPT_MODE InterruptMode;
      KAFFINITY ProcessorEnableMask;
    } FullySpecified;
    struct {
      PDEVICE_OBJECT PhysicalDeviceObject;
      PKINTERRUPT* InterruptObject;
      PKSERVICE_ROUTINE ServiceRoutine;
      PVOID ServiceContext;
      PKSPIN_LOCK SpinLock;
      KIRQL SynchronizeIrql;
      BOOLEAN FloatingSave;
    } LineBased;
    struct {
      PDEVICE_OBJECT PhysicalDeviceObject;
      union {
        PVOID* Generic;
        PIO_INTERRUPT_MESSAGE_INFO* InterruptMessageTable;
        PKINTERRUPT* InterruptObject;
      } ConnectionContext;
      PKMESSAGE_SERVICE_ROUTINE MessageServiceRoutine;
      PVOID ServiceContext;
      PKSPIN_LOCK SpinLock;
      KIRQL SynchronizeIrql;
      BOOLEAN FloatingSave;
      PKSERVICE_ROUTINE FallBackServiceRoutine;
    } MessageBased;
  };
};

struct IO_DISCONNECT_INTERRUPT_PARAMETERS {
  ULONG Version;
  union {
    PVOID Generic;
    PKINTERRUPT InterruptObject;
    PIO_INTERRUPT_MESSAGE_INFO InterruptMessageTable;
  } ConnectionContext;
};

// Message-based when the board offers messages and that is asked for, else the line (the
// fallback routine for a message-based request); `Version` tells which.
NTSTATUS IoConnectInterruptEx(IO_CONNECT_INTERRUPT_PARAMETERS* parameters);
void IoDisconnectInterruptEx(IO_DISCONNECT_INTERRUPT_PARAMETERS* parameters);

// ---------------------------------------------------------------------------------------------
// DMA adapters and scatter/gather lists (dma.cc), over the machine's physical memory.

enum DMA_WIDTH { Width8Bits = 0, Width16Bits = 1, Width32Bits = 2, MaximumDmaWidth = 3 };
enum DMA_SPEED { Compatible = 0, TypeA = 1, TypeB = 2, TypeC = 3, TypeF = 4, MaximumDmaSpeed = 5 };

struct DEVICE_DESCRIPTION {
  ULONG Version;
  BOOLEAN Master;
  BOOLEAN ScatterGather;
  BOOLEAN DemandMode;
  BOOLEAN AutoInitialize;
  BOOLEAN Dma32BitAddresses;
  BOOLEAN IgnoreCount;
  BOOLEAN Reserved1;
  BOOLEAN Dma64BitAddresses;
  ULONG BusNumber;
  ULONG DmaChannel;
  INTERFACE_TYPE InterfaceType;
  DMA_WIDTH DmaWidth;
  DMA_SPEED DmaSpeed;
  ULONG MaximumLength;
  ULONG DmaPort;
};
typedef DEVICE_DESCRIPTION* PDEVICE_DESCRIPTION;

struct SCATTER_GATHER_ELEMENT {
  PHYSICAL_ADDRESS Address;
  ULONG Length;
  ULONG_PTR Reserved;
};

struct SCATTER_GATHER_LIST {
  ULONG NumberOfElements;
  ULONG_PTR Reserved;
  SCATTER_GATHER_ELEMENT Elements[1];
};
typedef SCATTER_GATHER_LIST* PSCATTER_GATHER_LIST;

struct DMA_ADAPTER;
typedef DMA_ADAPTER* PDMA_ADAPTER;
typedef void DRIVER_LIST_CONTROL(PDEVICE_OBJECT device, PIRP irp, PSCATTER_GATHER_LIST list, PVOID context);
typedef DRIVER_LIST_CONTROL* PDRIVER_LIST_CONTROL;
typedef void PUT_DMA_ADAPTER(PDMA_ADAPTER adapter);
typedef NTSTATUS GET_SCATTER_GATHER_LIST(PDMA_ADAPTER adapter, PDEVICE_OBJECT device, PMDL mdl, PVOID current_va,
                                         ULONG length, PDRIVER_LIST_CONTROL execution_routine, PVOID context,
                                         BOOLEAN write_to_device);
typedef void PUT_SCATTER_GATHER_LIST(PDMA_ADAPTER adapter, PSCATTER_GATHER_LIST list, BOOLEAN write_to_device);

struct DMA_OPERATIONS {
  ULONG Size;
  PUT_DMA_ADAPTER* PutDmaAdapter;
  GET_SCATTER_GATHER_LIST* GetScatterGatherList;
  PUT_SCATTER_GATHER_LIST* PutScatterGatherList;
};

struct DMA_ADAPTER {
  USHORT Version;
  USHORT Size;
  DMA_OPERATIONS* DmaOperations;
};

// The adapter of a PDO; `map_registers` gets the machine's map-register limit (Machine::
// set_map_registers), capped by the description's maximum length.
PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physical_device, PDEVICE_DESCRIPTION description, PULONG map_registers);
