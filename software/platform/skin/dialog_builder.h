// Builds control trees from skin files (format: skin_format.h) with pugixml.
#pragma once

#include <string>

#include "platform/skin/control.h"

namespace skin {

class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  // A control for an element name the engine does not know (as written in the file); null
  // when the name is not the window's either.
  virtual CControlUI* CreateControl(const std::string& name) = 0;

 protected:
  ~IDialogBuilderCallback() = default;
};

class CDialogBuilder {
 public:
  // Builds `file` of the manager's skin folder. With `parent` (a container) the built control
  // is added to it; otherwise the caller (usually CPaintManagerUI::AttachDialog) takes it. A
  // Window element sets the manager's initial size and adds its fonts. Null, with a log line,
  // when the file is missing or malformed or holds no control.
  CControlUI* Create(const std::string& file, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                     CControlUI* parent = nullptr);
};

}  // namespace skin
