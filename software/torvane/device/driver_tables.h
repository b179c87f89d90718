// Function tables of the two board access libraries and the records their entries take.
//
// Each library exports one function, QueryInterface(version, table), that fills its table in
// slot order and returns 1 for its own version (32 acquisition board, 40 DSP board), else
// returns 0 and leaves the table alone. Callers load the library by file name, keep the
// table for as long as the library is loaded, and tests may hand them a table of their own.
// Entries return a TvResult unless stated otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {
struct OVERLAPPED;  // the overlapped-I/O record of the os layer
}

// Opaque board handle from TvOpen; 0 and all-ones mean no board.
using TvHandle = void*;

// The handle a port keeps when it has no board (all ones).
inline const TvHandle kNoBoardHandle = reinterpret_cast<TvHandle>(~uintptr_t{0});

inline bool TvHandleValid(TvHandle handle) { return handle != nullptr && handle != kNoBoardHandle; }

// Whether every slot of a filled function table is set.
inline bool TvTableComplete(const void* table, size_t size) {
  auto slots = static_cast<void* const*>(table);
  for (size_t i = 0; i < size / sizeof(void*); ++i) {
    if (slots[i] == nullptr) return false;
  }
  return true;
}

enum TvResult : uint32_t {
  kTvSuccess = 0,
  kTvShortTransfer = 1,
  kTvInvalidParameter = 2,
  kTvSystemError = 3,
  kTvNoEvent = 4,  // no event or thread could be made
  kTvNoResources = 5,
  kTvTimeout = 6,
  kTvAborted = 7,
};

#pragma pack(push, 1)

// One register access: `Mode` width per register, BAR `Id` (below 6), byte offset `Addr`.
struct RegisterAccess {
  uint32_t Mode;  // kRegisterMode*; the libraries refuse 3 and above
  uint32_t Id;
  uint32_t Addr;
};

// One DMA transfer: time-out in ms; board address (acquisition board) or data port (DSP).
struct DmaRequest {
  uint32_t Timeout;
  uint32_t Addr;
};

#pragma pack(pop)

static_assert(sizeof(RegisterAccess) == 12);
static_assert(offsetof(RegisterAccess, Id) == 4);
static_assert(offsetof(RegisterAccess, Addr) == 8);
static_assert(sizeof(DmaRequest) == 8);
static_assert(offsetof(DmaRequest, Addr) == 4);

constexpr uint32_t kRegisterMode8 = 0;
constexpr uint32_t kRegisterMode16 = 1;
constexpr uint32_t kRegisterMode32 = 2;

// Progress of an FPGA image update, in percent.
using TvProgressCallback = void (*)(int percent);

// Acquisition board (TvDaqLib), 8 entries.
struct TvDaqInterface {
  TvHandle (*TvOpen)();              // 0
  void (*TvClose)(TvHandle handle);  // 1
  uint32_t (*TvFpgaUpdate)(TvHandle handle, uint32_t size, const void* image,
                           TvProgressCallback progress);  // 2
  uint32_t (*TvRead)(TvHandle handle, const RegisterAccess* access, uint32_t size,
                     void* data);  // 3
  uint32_t (*TvWrite)(TvHandle handle, const RegisterAccess* access, uint32_t size,
                      const void* data);  // 4
  // The acquisition library takes the DMA size by value.
  uint32_t (*TvDmaRead)(TvHandle handle, const DmaRequest* request, uint32_t size,
                        void* buffer);  // 5
  uint32_t (*TvDmaWrite)(TvHandle handle, const DmaRequest* request, uint32_t size,
                         const void* data);                                  // 6
  uint32_t (*TvListen)(TvHandle handle, uint8_t* output64, uint32_t value);  // 7
};

// DSP board (TvDspLib), 10 entries.
struct TvDspInterface {
  TvHandle (*TvOpen)();              // 0
  void (*TvClose)(TvHandle handle);  // 1
  // The board's os::HANDLE, opened for overlapped I/O; INVALID_HANDLE_VALUE when none.
  void* (*TvGetHandle)(TvHandle handle);  // 2
  uint32_t (*TvRead)(TvHandle handle, const RegisterAccess* access, uint32_t size,
                     void* data);  // 3
  uint32_t (*TvWrite)(TvHandle handle, const RegisterAccess* access, uint32_t size,
                      const void* data);  // 4
  // The DSP library takes the size by address: in bytes wanted, out bytes transferred.
  uint32_t (*TvDmaRead)(TvHandle handle, const DmaRequest* request, uint32_t* size,
                        void* buffer);  // 5
  uint32_t (*TvDmaWrite)(TvHandle handle, const DmaRequest* request, uint32_t* size,
                         const void* data);  // 6
  // Starts an overlapped read; kTvSuccess when it finished or is pending. Completion is
  // signalled on the file handle with the bytes delivered (0 on time-out or failure).
  uint32_t (*TvDmaReadAsync)(TvHandle handle, const DmaRequest* request, uint32_t size, void* buffer,
                             os::OVERLAPPED* overlapped);  // 7
  // The overlapped result without waiting.
  uint32_t (*TvGetAsyncResult)(TvHandle handle, uint32_t* transferred,
                               os::OVERLAPPED* overlapped);                  // 8
  uint32_t (*TvListen)(TvHandle handle, uint8_t* output64, uint32_t value);  // 9
};

static_assert(sizeof(TvDaqInterface) == 8 * sizeof(void*));
static_assert(offsetof(TvDaqInterface, TvRead) == 3 * sizeof(void*));
static_assert(offsetof(TvDaqInterface, TvListen) == 7 * sizeof(void*));
static_assert(sizeof(TvDspInterface) == 10 * sizeof(void*));
static_assert(offsetof(TvDspInterface, TvGetHandle) == 2 * sizeof(void*));
static_assert(offsetof(TvDspInterface, TvDmaReadAsync) == 7 * sizeof(void*));
static_assert(offsetof(TvDspInterface, TvListen) == 9 * sizeof(void*));

// QueryInterface of either library: fills the table for its own version and returns 1.
using TvQueryInterfaceFn = uint32_t (*)(uint32_t version, void* table);
constexpr char kTvQueryInterfaceName[] = "QueryInterface";
constexpr uint32_t kTvDaqInterfaceVersion = 32;
constexpr uint32_t kTvDspInterfaceVersion = 40;
