// Board registers: MmMapIoSpace hands out addresses in a reserved range that faults when
// dereferenced, so a driver that touches a register without the register calls is caught; the
// calls decode an address to (board, BAR, offset).

#include <sys/mman.h>

#include <map>
#include <memory>

#include "platform/base/lock.h"
#include "platform/kernel/bus.h"
#include "platform/kernel/internal/io_space.h"
#include "platform/kernel/machine.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr size_t kReservedSize = size_t{1} << 30;

struct Mapping {
  size_t size;
  std::shared_ptr<boards::Board> board;
  int bar;
  uint64_t offset;
  bool vanished = false;  // the board has left the bus
};

struct IoSpace {
  base::Lock mu;
  uintptr_t base GUARDED_BY(mu) = 0;
  uintptr_t next GUARDED_BY(mu) = 0;
  std::map<uintptr_t, Mapping> mappings GUARDED_BY(mu);  // by address
};

IoSpace& Space() {
  static IoSpace* space = [] {
    auto* s = new IoSpace;
    void* reserved = mmap(nullptr, kReservedSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    base::AutoLock lock(s->mu);  // not shared yet: taken for the analysis only
    s->base = s->next = reserved == MAP_FAILED ? 0 : reinterpret_cast<uintptr_t>(reserved);
    return s;
  }();
  return *space;
}

// The board, BAR and offset of a mapped register address, and whether the board has left the bus.
bool Decode(const volatile void* reg, std::shared_ptr<boards::Board>* board, int* bar, uint64_t* offset,
            bool* vanished) {
  IoSpace& space = Space();
  auto address = reinterpret_cast<uintptr_t>(reg);
  base::AutoLock lock(space.mu);
  auto it = space.mappings.upper_bound(address);
  if (it == space.mappings.begin()) return false;
  --it;
  if (address >= it->first + it->second.size) return false;
  *board = it->second.board;
  *bar = it->second.bar;
  *offset = it->second.offset + (address - it->first);
  *vanished = it->second.vanished;
  return true;
}

uint32_t Read(const volatile void* reg, int width) {
  std::shared_ptr<boards::Board> board;
  int bar;
  uint64_t offset;
  bool vanished;
  if (!Decode(reg, &board, &bar, &offset, &vanished)) {
    kernel::ReportViolation("register read outside mapped I/O space");
    return 0xFFFFFFFF;
  }
  // A read that no board answers completes with all ones, as on a real bus.
  if (vanished) return width == 4 ? 0xFFFFFFFF : (uint32_t{1} << (8 * width)) - 1;
  return board->ReadRegister(bar, offset, width);
}

void Write(volatile void* reg, int width, uint32_t value) {
  std::shared_ptr<boards::Board> board;
  int bar;
  uint64_t offset;
  bool vanished;
  if (!Decode(reg, &board, &bar, &offset, &vanished)) {
    kernel::ReportViolation("register write outside mapped I/O space");
    return;
  }
  if (!vanished) board->WriteRegister(bar, offset, width, value);
}

}  // namespace

namespace kernel::internal {

void SetBoardVanished(const boards::Board* board) {
  IoSpace& space = Space();
  base::AutoLock lock(space.mu);
  for (auto& [address, mapping] : space.mappings) {
    if (mapping.board.get() == board) mapping.vanished = true;
  }
}

}  // namespace kernel::internal

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, size_t bytes, MEMORY_CACHING_TYPE) {
  kernel::Machine* machine = kernel::Machine::Current();
  kernel::DeviceNode* node = nullptr;
  int bar = 0;
  uint64_t offset = 0;
  if (machine == nullptr || bytes == 0 ||
      !machine->bus().FindBar(static_cast<uint64_t>(physical.QuadPart), &node, &bar, &offset)) {
    return nullptr;
  }
  IoSpace& space = Space();
  base::AutoLock lock(space.mu);
  size_t span = (bytes + PAGE_SIZE - 1) & ~size_t{PAGE_SIZE - 1};
  if (space.base == 0 || space.next + span + PAGE_SIZE > space.base + kReservedSize) return nullptr;
  uintptr_t address = space.next;
  space.next += span + PAGE_SIZE;  // a guard page between mappings; addresses are never reused
  space.mappings[address] = Mapping{bytes, node->board, bar, offset};
  return reinterpret_cast<PVOID>(address);
}

void MmUnmapIoSpace(PVOID base, size_t bytes) {
  IoSpace& space = Space();
  base::AutoLock lock(space.mu);
  auto it = space.mappings.find(reinterpret_cast<uintptr_t>(base));
  if (it == space.mappings.end() || it->second.size != bytes) {
    kernel::ReportViolation("MmUnmapIoSpace of an address or size not mapped");
    return;
  }
  space.mappings.erase(it);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) { return static_cast<UCHAR>(Read(reg, 1)); }
USHORT READ_REGISTER_USHORT(volatile USHORT* reg) { return static_cast<USHORT>(Read(reg, 2)); }
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) { return Read(reg, 4); }
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) { Write(reg, 1, value); }
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) { Write(reg, 2, value); }
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) { Write(reg, 4, value); }

// The buffer forms move `count` items between consecutive registers and the buffer.
void READ_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_UCHAR(reg + i);
}
void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_USHORT(reg + i);
}
void READ_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_ULONG(reg + i);
}
void WRITE_REGISTER_BUFFER_UCHAR(volatile UCHAR* reg, UCHAR* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_UCHAR(reg + i, buffer[i]);
}
void WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* reg, USHORT* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_USHORT(reg + i, buffer[i]);
}
void WRITE_REGISTER_BUFFER_ULONG(volatile ULONG* reg, ULONG* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_ULONG(reg + i, buffer[i]);
}
