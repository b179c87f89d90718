// Serial ports of the Win32 stand-in: "\\.\COMn" opened with CreateFile, the line settings,
// buffer sizes, time-outs, purge and line errors.
//
// The machine folder (drives.h) maps port names to host devices in "serial_ports.json", an
// object of port name to device path (relative to the machine folder unless it starts with
// "/"), as in {"COM9": "/dev/pts/4"}. A port without an entry is /dev/ttyS(n-1) for COMn.
// Names are matched without regard to ASCII case and read afresh at each open.
//
// An opened port is a raw line, as a Win32 port always is: no echo, no line editing, no
// translation of CR or NL and no XON/XOFF handling, so every byte value passes unchanged.
// SetCommState changes only what the DCB fields below name. Ports are opened exclusively
// (sharing is refused) and synchronously; FILE_FLAG_OVERLAPPED is not supported.
// ReadFile and WriteFile on a port follow its COMMTIMEOUTS, waiting with poll. Any thread may
// call these functions; one port's transfers are meant for one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/handle.h"

namespace os {

using BYTE = uint8_t;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD CBR_9600 = 9600;
constexpr DWORD CBR_115200 = 115200;

// The line settings this layer keeps; the rest of a Win32 DCB has no meaning on a raw line.
struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;
  DWORD fBinary = 1;       // always 1
  DWORD fParity = 0;       // check the parity of received bytes
  DWORD fOutxCtsFlow = 0;  // RTS/CTS hardware flow control
  DWORD fOutX = 0;         // XON/XOFF on output
  DWORD fInX = 0;          // XON/XOFF on input
  BYTE ByteSize = 8;       // 5 to 8
  BYTE Parity = NOPARITY;
  BYTE StopBits = ONESTOPBIT;
};

// Milliseconds. Reading: with all zero a read waits for all its bytes; with
// ReadIntervalTimeout MAXDWORD and both read totals 0 it returns at once with what is there.
// Otherwise a read ends when its byte count is reached, when the total (multiplier x bytes
// asked + constant, when non-zero) has passed, or when the interval passes between two bytes
// after the first. Writing: the total likewise, 0 for no limit.
struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

struct COMSTAT {
  DWORD cbInQue = 0;   // bytes received and not yet read
  DWORD cbOutQue = 0;  // bytes not yet sent
};

// Line errors of ClearCommError.
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

BOOL GetCommState(HANDLE port, DCB* dcb);
// 0 with ERROR_INVALID_PARAMETER for a bit rate, byte size, parity or stop-bit value the host
// line cannot take; nothing is changed then.
BOOL SetCommState(HANDLE port, const DCB* dcb);
// The host driver's buffers are fixed: the sizes are checked and kept, nothing more.
BOOL SetupComm(HANDLE port, DWORD in_queue, DWORD out_queue);
BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
// The clear flags drop what is buffered in that direction. Transfers are synchronous, so the
// abort flags have nothing in flight to end.
BOOL PurgeComm(HANDLE port, DWORD flags);
// The line errors counted since the last call (where the host driver counts them; none
// otherwise) and the queue sizes; either output may be null. 0 with ERROR_ACCESS_DENIED once
// the line has hung up and nothing is left to read (its device has gone).
BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);

// The host device of a port name ("COM9"), or "" when the name is not "COM" and a number
// from 1 to 255.
std::string SerialPortDevice(std::string_view name);

namespace internal {

// For file.cc: whether `path` names a serial port ("\\.\COMn"), the open, and the transfers
// (-1 when the handle is not a serial port).
bool IsSerialPortPath(std::string_view path);
HANDLE CreateSerialPort(std::string_view path, DWORD desired_access, DWORD share_mode, DWORD disposition,
                        DWORD flags_and_attributes);
int SerialPortTransfer(bool write, HANDLE port, void* buffer, DWORD length, DWORD* bytes);

}  // namespace internal
}  // namespace os
