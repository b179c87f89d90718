/*
 * Writes a windowless message box's caption and text to stderr and always answers IDOK.
 */
#include "platform/os/message_box.h"

#include <cstdio>

namespace os {

int MessageBox(void* /*window*/, const char* text, const char* caption, unsigned /*type*/) {
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
  std::fflush(stderr);
  return IDOK;
}

}  // namespace os
