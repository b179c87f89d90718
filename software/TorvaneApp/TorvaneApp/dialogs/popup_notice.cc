/*
 * Shows notice markup in a pop-up centred over a window and sized to fit that markup, and escapes
 * plain text so it can go inside such markup.
 */
#include "TorvaneApp/TorvaneApp/dialogs/popup_notice.h"

#include "platform/toolkit/popup_control.h"

void ShowPopupNotice(skin::HWND window, const std::string& markup) {
  toolkit::CXTPPopupControl popup;
  popup.SetTheme(5);
  popup.SetTransparency(255);
  popup.SetShowDelay(2000);
  popup.SetPopupAnimation(1);
  // The item starts at 500 by 130 and FitToContent resizes it; the pop-up then takes the fitted
  // item's width and height.
  auto* item = popup.AddItem(new toolkit::CXTPPopupItem(skin::RECT{0, 0, 500, 130}, markup));
  item->FitToContent();
  const skin::RECT& rect = item->GetRect();
  popup.SetPopupSize(skin::SIZE{rect.right - rect.left, rect.bottom - rect.top});
  popup.SetPopupLocation(toolkit::xtpPopupLocationCenter);
  popup.Show(window);
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  // Every character passes through this switch; '&' included, so text that already holds entities
  // gets them escaped again, e.g. "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
