#include "TorvaneApp/Common/util.h"

#include "platform/base/logging.h"
#include "platform/os/file_version.h"
#include "platform/os/program_folder.h"

bool GetAppVersion(std::string* version) {
  CHECK_OR_RETURN(version, false);
  os::FileVersionInfo info;
  const bool version_info = os::GetFileVersionInfo(os::GetModuleFileName(), &info);
  CHECK_OR_RETURN(version_info, false);
  *version = info.product_version;
  return true;
}

bool GetAppPath(std::string* path) {
  CHECK_OR_RETURN(path, false);
  *path = os::GetModuleFileName();
  return !path->empty();
}
