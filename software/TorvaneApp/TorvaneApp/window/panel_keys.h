// The front-panel key values that kKeyDownMsg and kKeyUpMsg carry in wParam (the key board's
// key map). The key board reports one down and one up per press and never repeats a held key.
#pragma once

enum PanelKey : int {
  kPanelKeyUp = 2,
  kPanelKeyDown = 3,
  kPanelKeyPrevious = 4,
  kPanelKeyNext = 5,
  kPanelKeyEsc = 6,
  kPanelKeyOk = 7,
  kPanelKeyActivate = 8,
  kPanelKeyF1 = 10,  // soft keys F1 to F5 are 10 to 14; slot = key - kPanelKeyF1
  kPanelKeyF5 = 14,
};

constexpr bool IsSoftKey(int key) { return key >= kPanelKeyF1 && key <= kPanelKeyF5; }
