#include "pcclient/Update/updaterfolder.h"

#include "pcclient/common/helpers.h"

namespace vidura {

const std::string& UpdaterDir() {
  static const std::string folder = smallprog::GetModuleDir();
  return folder;
}

std::string VersionIniPath() { return UpdaterDir() + "/version.ini"; }

}  // namespace vidura
