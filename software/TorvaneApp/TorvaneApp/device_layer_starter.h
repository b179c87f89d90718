// The device layer's starter as the process object takes it: the layer comes up on common
// thread 3 (simulated or over the access libraries) and goes down when the starter is destroyed.
#pragma once

#include "TorvaneApp/TorvaneApp/torvane_process.h"

// The factory the program installs with TorvaneProcess::SetStarterFactory.
TorvaneProcess::StarterFactory DeviceLayerStarterFactory();
