/*
 * Opens and reads the key board's serial line through the platform's Win32-style calls. Open takes
 * the line format, queue sizes and time-outs from the class fields, purges both directions and
 * closes the handle again on any failing step. Read clears line errors first, so a device that can
 * no longer answer gives -1, which the proxy's reader treats as a lost line.
 */
#include "tastorel/serial_port.h"

#include "platform/os/file.h"
#include "platform/os/serial_port.h"

namespace tastorel {

bool SerialPort::Open(const std::string& name, uint32_t bit_rate) {
  // Releases any earlier handle, so the same object can be opened again after a lost line.
  Close();
  handle_ = os::CreateFile(name, os::GENERIC_READ | os::GENERIC_WRITE, 0, os::OPEN_EXISTING, os::FILE_ATTRIBUTE_NORMAL);
  if (!IsOpen()) return false;
  os::DCB dcb;
  bool ok = os::GetCommState(handle_, &dcb);
  if (ok) {
    dcb.BaudRate = bit_rate;
    dcb.ByteSize = 8;
    dcb.Parity = os::NOPARITY;
    dcb.fParity = 0;
    dcb.StopBits = os::ONESTOPBIT;
    ok = os::SetCommState(handle_, &dcb);
  }
  // Each later step runs only while ok still holds, so the first failure skips the rest and ends
  // in the Close below.
  ok = ok && os::SetupComm(handle_, in_queue_, out_queue_);
  os::COMMTIMEOUTS timeouts;
  ok = ok && os::GetCommTimeouts(handle_, &timeouts);
  if (ok) {
    timeouts.ReadIntervalTimeout = read_interval_;
    timeouts.ReadTotalTimeoutMultiplier = read_total_multiplier_;
    timeouts.ReadTotalTimeoutConstant = read_total_constant_;
    timeouts.WriteTotalTimeoutMultiplier = write_total_multiplier_;
    timeouts.WriteTotalTimeoutConstant = write_total_constant_;
    ok = os::SetCommTimeouts(handle_, &timeouts);
  }
  ok = ok && os::PurgeComm(handle_, os::PURGE_TXABORT | os::PURGE_RXABORT | os::PURGE_TXCLEAR | os::PURGE_RXCLEAR);
  if (!ok) Close();
  return ok;
}

void SerialPort::Close() {
  if (IsOpen()) os::CloseHandle(handle_);
  handle_ = os::INVALID_HANDLE_VALUE;
}

// Both the invalid value and null count as closed.
bool SerialPort::IsOpen() const { return handle_ != os::INVALID_HANDLE_VALUE && handle_ != nullptr; }

int32_t SerialPort::Read(uint8_t* buffer, uint32_t length) {
  if (!IsOpen()) return 0;
  os::DWORD errors = 0;
  // A port that cannot report its line state has lost its device.
  if (!os::ClearCommError(handle_, &errors, nullptr)) return -1;
  // A reported line error aborts the pending receive, but the read below still goes ahead.
  if (errors != 0) os::PurgeComm(handle_, os::PURGE_RXABORT);
  os::DWORD read = 0;
  if (!os::ReadFile(handle_, buffer, length, &read, nullptr)) return -1;
  return static_cast<int32_t>(read);
}

}  // namespace tastorel
