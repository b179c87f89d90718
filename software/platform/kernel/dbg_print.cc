/*
 * Formats each debug print with os::FormatDebugV and passes the text to os::OutputDebugStringA;
 * the component id and level are ignored, so nothing is filtered out, and every call returns
 * STATUS_SUCCESS.
 */
#include "platform/kernel/wdm.h"
#include "platform/os/debug_output.h"

ULONG vDbgPrintEx(ULONG, ULONG, const char* format, va_list args) {
  std::string text = os::FormatDebugV(format, args);
  os::OutputDebugStringA(text.c_str());
  return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG component_id, ULONG level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ULONG status = vDbgPrintEx(component_id, level, format, args);
  va_end(args);
  return status;
}

ULONG DbgPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ULONG status = vDbgPrintEx(DPFLTR_IHVDRIVER_ID, DPFLTR_ERROR_LEVEL, format, args);
  va_end(args);
  return status;
}
