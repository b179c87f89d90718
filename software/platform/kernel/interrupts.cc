/*
 * Runs each device node's interrupt service routines on a thread of its own. RaiseInterrupt queues
 * a message number (-1 for the line) on the node's Context and counts it as raised. ContextMain
 * takes one pending entry at a time and runs the matching connected interrupts at their
 * SynchronizeIrql under their spin lock until one claims it, then counts it as delivered.
 * WaitInterruptsDelivered waits until delivered catches up with raised. Connect and Disconnect
 * manage the KINTERRUPT list, and the IoConnectInterrupt family maps the WDM connection forms onto
 * them. StartInterruptContext must run before a node's interrupts can be connected, and
 * StopInterruptContext expects them to be disconnected first.
 */
#include "platform/kernel/internal/interrupts.h"

#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/lock.h"
#include "platform/kernel/internal/dispatcher.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"

struct KINTERRUPT {
  PKSERVICE_ROUTINE ServiceRoutine;
  PKMESSAGE_SERVICE_ROUTINE MessageServiceRoutine;
  PVOID ServiceContext;
  KSPIN_LOCK SpinLockStorage;
  // Points at the caller's spin lock, or at SpinLockStorage in this object when the caller gave
  // none.
  PKSPIN_LOCK ActualLock;
  KIRQL SynchronizeIrql;
  int Message;  // -1: the line
  kernel::DeviceNode* Node;
};

namespace kernel::internal {
namespace {

struct Context {
  base::Lock isr_mu ACQUIRED_BEFORE(mu);  // held while ISRs run, so a disconnect waits for them
  base::Lock mu;
  base::ConditionVariable cv{&mu};  // an interrupt raised or delivered, or the context stopping
  std::deque<int> pending GUARDED_BY(mu);
  // raised counts interrupts accepted, and delivered counts those the thread finished, claimed or
  // not. claimed counts those an ISR returned TRUE for.
  uint64_t raised GUARDED_BY(mu) = 0;
  uint64_t delivered GUARDED_BY(mu) = 0;
  uint64_t claimed GUARDED_BY(mu) = 0;
  bool stopping GUARDED_BY(mu) = false;
  std::vector<PKINTERRUPT> connected GUARDED_BY(mu);
  std::thread thread;  // started by StartInterruptContext, joined by StopInterruptContext
};

base::Lock g_contexts_mu;
// Never deleted. g_contexts_mu guards only the map; a Context found through it is used after the
// lock is released.
std::map<DeviceNode*, Context*>* const g_contexts PT_GUARDED_BY(g_contexts_mu) = new std::map<DeviceNode*, Context*>;

Context* ContextOf(DeviceNode* node) {
  base::AutoLock lock(g_contexts_mu);
  auto it = g_contexts->find(node);
  return it != g_contexts->end() ? it->second : nullptr;
}

// Uses the same steps as KeSynchronizeExecution: raise to SynchronizeIrql, then take ActualLock.
// An ISR and a synchronize routine on the same lock therefore exclude each other.
bool RunIsr(PKINTERRUPT interrupt, int message) {
  KIRQL old;
  KeRaiseIrql(interrupt->SynchronizeIrql, &old);
  KeAcquireSpinLockAtDpcLevel(interrupt->ActualLock);
  // The message routine is used when one is set; otherwise the line routine is used.
  BOOLEAN claimed =
      interrupt->MessageServiceRoutine != nullptr
          ? interrupt->MessageServiceRoutine(interrupt, interrupt->ServiceContext, static_cast<ULONG>(message))
          : interrupt->ServiceRoutine(interrupt, interrupt->ServiceContext);
  KeReleaseSpinLockFromDpcLevel(interrupt->ActualLock);
  KeLowerIrql(old);
  return claimed != FALSE;
}

void ContextMain(Context* context) {
  for (;;) {
    {
      base::AutoLock lock(context->mu);
      while (!context->stopping && context->pending.empty()) context->cv.Wait();
      // The loop exits only when stopping is set and nothing is left pending; StopInterruptContext
      // clears pending, so this happens soon after a stop.
      if (context->pending.empty()) break;
    }
    {
      // The ISRs run without mu, so one may make its board raise the next interrupt.
      base::AutoLock isr_lock(context->isr_mu);
      int message;
      std::vector<PKINTERRUPT> connected;
      {
        base::AutoLock lock(context->mu);
        // StopInterruptContext may have cleared pending between the two lock scopes; continue then
        // skips counting a delivery.
        if (context->pending.empty()) continue;
        message = context->pending.front();
        context->pending.pop_front();
        // A copy, so the ISRs run without mu. Disconnect cannot remove an entry mid-run because it
        // needs isr_mu, which is held for the whole batch.
        connected = context->connected;
      }
      for (PKINTERRUPT interrupt : connected) {
        // The match is exact: line interrupts carry -1, and message interrupts carry 0 to count-1.
        if (interrupt->Message != message) continue;
        if (RunIsr(interrupt, message)) {  // a shared line stops at the first that claims
          base::AutoLock lock(context->mu);
          context->claimed++;
          break;
        }
      }
    }
    base::AutoLock lock(context->mu);
    // Counted even when no routine claimed it or none was connected; the broadcast wakes
    // WaitInterruptsDelivered.
    context->delivered++;
    context->cv.Broadcast();
  }
}

PKINTERRUPT Connect(DeviceNode* node, int message, PKSERVICE_ROUTINE routine, PKMESSAGE_SERVICE_ROUTINE message_routine,
                    PVOID service_context, PKSPIN_LOCK spin_lock, KIRQL synchronize_irql) {
  Context* context = ContextOf(node);
  // Null when the node has no context, either because it was never started or because it has
  // stopped.
  if (context == nullptr) return nullptr;
  auto* interrupt = new KINTERRUPT{};
  interrupt->ServiceRoutine = routine;
  interrupt->MessageServiceRoutine = message_routine;
  interrupt->ServiceContext = service_context;
  interrupt->ActualLock = spin_lock != nullptr ? spin_lock : &interrupt->SpinLockStorage;
  interrupt->SynchronizeIrql = synchronize_irql;
  interrupt->Message = message;
  interrupt->Node = node;
  base::AutoLock lock(context->mu);
  context->connected.push_back(interrupt);
  return interrupt;
}

// Taking isr_mu first makes this wait out a running ISR batch, so the routine is not called with
// this object after the return. The object is deleted even when the context is gone.
void Disconnect(PKINTERRUPT interrupt) {
  Context* context = ContextOf(interrupt->Node);
  if (context != nullptr) {
    base::AutoLock isr_lock(context->isr_mu);
    base::AutoLock lock(context->mu);
    std::erase(context->connected, interrupt);
  }
  delete interrupt;
}

}  // namespace

void StartInterruptContext(DeviceNode* node) {
  auto* context = new Context;
  {
    base::AutoLock lock(g_contexts_mu);
    (*g_contexts)[node] = context;
  }
  // The context is in the map before its thread starts; an interrupt raised in between just waits
  // in pending.
  context->thread = std::thread(&ContextMain, context);
}

// Removing the entry first makes later Connect, RaiseInterrupt and wait calls find no context.
void StopInterruptContext(DeviceNode* node) {
  Context* context;
  {
    base::AutoLock lock(g_contexts_mu);
    auto it = g_contexts->find(node);
    if (it == g_contexts->end()) return;
    context = it->second;
    g_contexts->erase(it);
  }
  {
    base::AutoLock lock(context->mu);
    context->stopping = true;
    // Pending interrupts are dropped, not delivered.
    context->pending.clear();
    if (!context->connected.empty()) ReportViolation("interrupt still connected when its board went away");
  }
  context->cv.Broadcast();
  // The thread is joined before the Context is freed, since ContextMain uses it until it exits.
  context->thread.join();
  {
    base::AutoLock lock(context->mu);
    // Interrupts still connected are freed together with the context.
    for (PKINTERRUPT interrupt : context->connected) delete interrupt;
  }
  delete context;
}

void RaiseInterrupt(DeviceNode* node, int message) {
  Context* context = ContextOf(node);
  if (context == nullptr) return;
  base::AutoLock lock(context->mu);
  // Once stopping, raised interrupts are ignored and not counted.
  if (context->stopping) return;
  context->pending.push_back(message);
  context->raised++;
  context->cv.Broadcast();
}

void WaitInterruptsDelivered(DeviceNode* node) {
  Context* context = ContextOf(node);
  if (context == nullptr) return;
  base::AutoLock lock(context->mu);
  // Only interrupts raised before this call are waited for; a stop also ends the wait.
  uint64_t target = context->raised;
  while (context->delivered < target && !context->stopping) context->cv.Wait();
}

uint64_t InterruptsClaimed(DeviceNode* node) {
  Context* context = ContextOf(node);
  if (context == nullptr) return 0;
  base::AutoLock lock(context->mu);
  return context->claimed;
}

}  // namespace kernel::internal

using kernel::DeviceNode;
using kernel::Machine;

// The vector names the node through the bus; the IRQL, mode, sharing, affinity and floating-save
// arguments are ignored. STATUS_INSUFFICIENT_RESOURCES means the node has no running interrupt
// context.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context, PKSPIN_LOCK spin_lock,
                            ULONG vector, KIRQL, KIRQL synchronize_irql, KINTERRUPT_MODE, BOOLEAN, KAFFINITY, BOOLEAN) {
  Machine* machine = Machine::Current();
  DeviceNode* node = machine != nullptr ? machine->bus().NodeOfVector(vector) : nullptr;
  if (node == nullptr || routine == nullptr) return STATUS_INVALID_PARAMETER;
  *interrupt = kernel::internal::Connect(node, -1, routine, nullptr, context, spin_lock, synchronize_irql);
  return *interrupt != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void IoDisconnectInterrupt(PKINTERRUPT interrupt) {
  if (interrupt != nullptr) kernel::internal::Disconnect(interrupt);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
  KIRQL old;
  // Taking the higher of the two levels means this never asks KeRaiseIrql to go lower, which it
  // would report.
  KeRaiseIrql(std::max<KIRQL>(interrupt->SynchronizeIrql, KeGetCurrentIrql()), &old);
  KeAcquireSpinLockAtDpcLevel(interrupt->ActualLock);
  BOOLEAN result = routine(context);
  KeReleaseSpinLockFromDpcLevel(interrupt->ActualLock);
  KeLowerIrql(old);
  return result;
}

namespace {

// A message-based connection: the table the driver sees, and one interrupt per message.
struct MessageConnection {
  std::vector<PKINTERRUPT> interrupts;
  // Used when the caller gives no spin lock; all the message interrupts then share it.
  KSPIN_LOCK lock = 0;
  // Pool memory holding the entries, then one MessageConnection pointer after them.
  PIO_INTERRUPT_MESSAGE_INFO table = nullptr;
};

}  // namespace

NTSTATUS IoConnectInterruptEx(IO_CONNECT_INTERRUPT_PARAMETERS* p) {
  Machine* machine = Machine::Current();
  if (machine == nullptr || p == nullptr) return STATUS_INVALID_PARAMETER;
  switch (p->Version) {
    case CONNECT_FULLY_SPECIFIED: {
      auto& f = p->FullySpecified;
      // Forwards to the vector-based connect.
      return IoConnectInterrupt(f.InterruptObject, f.ServiceRoutine, f.ServiceContext, f.SpinLock, f.Vector, f.Irql,
                                f.SynchronizeIrql, f.InterruptMode, f.ShareVector, f.ProcessorEnableMask,
                                f.FloatingSave);
    }
    case CONNECT_LINE_BASED: {
      auto& l = p->LineBased;
      DeviceNode* node = kernel::Bus::NodeOf(l.PhysicalDeviceObject);
      if (node == nullptr || node->interrupt_vector == 0 || l.ServiceRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
      // A SynchronizeIrql of 0 means the node's own interrupt_irql.
      KIRQL sync = l.SynchronizeIrql != 0 ? l.SynchronizeIrql : node->interrupt_irql;
      *l.InterruptObject =
          kernel::internal::Connect(node, -1, l.ServiceRoutine, nullptr, l.ServiceContext, l.SpinLock, sync);
      return STATUS_SUCCESS;
    }
    case CONNECT_MESSAGE_BASED: {
      auto& m = p->MessageBased;
      DeviceNode* node = kernel::Bus::NodeOf(m.PhysicalDeviceObject);
      if (node == nullptr || node->interrupt_vector == 0) return STATUS_INVALID_PARAMETER;
      KIRQL sync = m.SynchronizeIrql != 0 ? m.SynchronizeIrql : node->interrupt_irql;
      int count = node->board->MessageCount();
      if (count == 0) {
        // No messages on this board: the line, through the fallback routine.
        if (m.FallBackServiceRoutine == nullptr) return STATUS_INVALID_PARAMETER;
        *m.ConnectionContext.InterruptObject =
            kernel::internal::Connect(node, -1, m.FallBackServiceRoutine, nullptr, m.ServiceContext, m.SpinLock, sync);
        // Version is rewritten so the caller sees a line-based connection; passing that version to
        // IoDisconnectInterruptEx takes its InterruptObject path.
        p->Version = CONNECT_LINE_BASED;
        return STATUS_SUCCESS;
      }
      auto* connection = new MessageConnection;
      // The count - 1 shows the table type already holds one entry. With 4 messages, the size is
      // the header, 3 more entries and one pointer slot.
      size_t size = sizeof(IO_INTERRUPT_MESSAGE_INFO) + (count - 1) * sizeof(IO_INTERRUPT_MESSAGE_INFO_ENTRY) +
                    sizeof(MessageConnection*);
      connection->table =
          static_cast<PIO_INTERRUPT_MESSAGE_INFO>(ExAllocatePoolWithTag(NonPagedPool, size, 0x2069734d));
      memset(connection->table, 0, size);
      connection->table->UnifiedIrql = sync;
      connection->table->MessageCount = static_cast<ULONG>(count);
      PKSPIN_LOCK lock = m.SpinLock != nullptr ? m.SpinLock : &connection->lock;
      for (int i = 0; i < count; ++i) {
        PKINTERRUPT interrupt =
            kernel::internal::Connect(node, i, nullptr, m.MessageServiceRoutine, m.ServiceContext, lock, sync);
        connection->interrupts.push_back(interrupt);
        auto& entry = connection->table->MessageInfo[i];
        entry.InterruptObject = interrupt;
        entry.MessageData = static_cast<ULONG>(i);
        entry.Vector = node->interrupt_vector;
        entry.Irql = sync;
        entry.Mode = Latched;
      }
      // The connection rides behind the table, where the disconnect finds it.
      memcpy(reinterpret_cast<char*>(connection->table) + size - sizeof(MessageConnection*), &connection,
             sizeof(connection));
      *m.ConnectionContext.InterruptMessageTable = connection->table;
      // The caller receives only the table; the MessageConnection is reachable only through the
      // slot at its end.
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// p->Version must be the one the connect left in its parameters: message-based only when a table
// was returned.
void IoDisconnectInterruptEx(IO_DISCONNECT_INTERRUPT_PARAMETERS* p) {
  if (p == nullptr || p->ConnectionContext.Generic == nullptr) return;
  if (p->Version != CONNECT_MESSAGE_BASED) {
    IoDisconnectInterrupt(p->ConnectionContext.InterruptObject);
    return;
  }
  PIO_INTERRUPT_MESSAGE_INFO table = p->ConnectionContext.InterruptMessageTable;
  // The size is rebuilt from MessageCount with the connect's formula, so the pointer slot is read
  // at the same offset it was written.
  size_t size = sizeof(IO_INTERRUPT_MESSAGE_INFO) +
                (table->MessageCount - 1) * sizeof(IO_INTERRUPT_MESSAGE_INFO_ENTRY) + sizeof(MessageConnection*);
  MessageConnection* connection;
  memcpy(&connection, reinterpret_cast<char*>(table) + size - sizeof(MessageConnection*), sizeof(connection));
  // Each interrupt is disconnected, waiting out a running ISR, before the table holding them is
  // freed.
  for (PKINTERRUPT interrupt : connection->interrupts) kernel::internal::Disconnect(interrupt);
  ExFreePool(table);
  delete connection;
}
