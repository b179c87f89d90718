// The bench oscilloscope program: the ribbon frame on the host screen (1024 x 768), or
// off-screen without a display.
#include "platform/base/command_line.h"
#include "platform/skin/message_queue.h"
#include "platform/skin/sdl_backend.h"
#include "sondrel/ribbon_controls_app.h"

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  skin::InitThreadMessageQueue(nullptr, skin::CreateHostBackend(skin::SIZE{1024, 768}));
  int code = 0;
  {
    sondrel::CRibbonControlsApp app;
    code = app.InitInstance() ? app.Run() : app.ExitInstance();
  }
  skin::EndThreadMessageQueue();
  return code;
}
