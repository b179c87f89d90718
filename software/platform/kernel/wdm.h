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
