// The bench launcher: one dialog whose buttons start the bench programs.
#include "platform/skin/message_queue.h"
#include "platform/skin/sdl_backend.h"
#include "rigcheck/rigcheck_dlg.h"

int main() {
  // A host window of the launcher's size: no black margin around it.
  skin::InitThreadMessageQueue(nullptr, skin::CreateHostBackend(rigcheck::LauncherHostSize()));
  {
    rigcheck::CRigcheckApp app;
    app.InitInstance();
  }
  skin::EndThreadMessageQueue();
  return 0;
}
