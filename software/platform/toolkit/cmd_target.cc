/*
 * Routes commands, update requests and notifications to handlers registered by inclusive id
 * ranges. CCmdUI forwards enable, check and text to the control in m_pOther, doing nothing when
 * there is none.
 */
#include "platform/toolkit/cmd_target.h"

#include "platform/toolkit/ribbon_control.h"

namespace toolkit {

void CCmdUI::Enable(BOOL on) {
  if (m_pOther != nullptr) m_pOther->SetEnabled(on != 0);
}

void CCmdUI::SetCheck(int check) {
  if (m_pOther != nullptr) m_pOther->SetChecked(check != 0);
}

void CCmdUI::SetText(const std::string& text) {
  if (m_pOther != nullptr) m_pOther->SetText(text);
}

BOOL CCmdTarget::OnCmdMsg(UINT id, CmdKind kind, UINT code, void* extra, LRESULT* result) {
  for (Entry& entry : entries_) {
    // The first matching entry in registration order wins. An entry for 100..110 matches id 105,
    // and only notification entries also compare the code.
    if (entry.kind != kind || id < entry.first || id > entry.last) continue;
    if (kind == CmdKind::kNotify && entry.code != code) continue;
    entry.handler(id, extra, result);
    // The CCmdUI records that an update handler ran.
    if (kind == CmdKind::kUpdate && extra != nullptr) static_cast<CCmdUI*>(extra)->handled = true;
    return 1;
  }
  return 0;
}

void CCmdTarget::OnCommandRange(UINT first, UINT last, std::function<void(UINT id)> handler) {
  entries_.push_back(
      {CmdKind::kCommand, 0, first, last, [h = std::move(handler)](UINT id, void*, LRESULT*) { h(id); }});
}

void CCmdTarget::OnUpdateRange(UINT first, UINT last, std::function<void(CCmdUI*)> handler) {
  entries_.push_back({CmdKind::kUpdate, 0, first, last,
                      [h = std::move(handler)](UINT, void* extra, LRESULT*) { h(static_cast<CCmdUI*>(extra)); }});
}

void CCmdTarget::OnNotifyRange(UINT code, UINT first, UINT last,
                               std::function<void(UINT id, NMHDR*, LRESULT*)> handler) {
  entries_.push_back({CmdKind::kNotify, code, first, last, [h = std::move(handler)](UINT id, void* extra, LRESULT* r) {
                        LRESULT ignored = 0;
                        // A null `result` is replaced by a local, so the handler can always write
                        // through the pointer it gets.
                        h(id, static_cast<NMHDR*>(extra), r != nullptr ? r : &ignored);
                      }});
}

}  // namespace toolkit
