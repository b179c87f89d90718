/*
 * C entry points for the one proxy: a null reserved becomes empty, results become 1 or 0.
 */
#include "tastorel/tastorel.h"

#include "tastorel/key_board_proxy.h"

extern "C" {

int StartTastorel(IKeyboardNotify* notify, const char* reserved) {
  return tastorel::KeyBoardProxy::GetInstance()->Start(notify, reserved ? reserved : "") ? 1 : 0;
}

int StopTastorel() {
  tastorel::KeyBoardProxy::GetInstance()->Stop();
  return 1;
}
}
