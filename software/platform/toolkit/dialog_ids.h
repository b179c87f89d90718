// The answers of modal dialogs.
#pragma once

namespace toolkit {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

}  // namespace toolkit
