// The updater's own folder, the console folder it updates. It is taken once,
// when the program starts: an update that carries the updater moves the
// running program aside into the work folder's backup, and from then on the
// system names that folder as the program's. Every file the updater uses
// (version.ini, the package, the console program) is found from the folder
// taken here instead.
#pragma once

#include <string>

namespace vidura {

// The folder, without a trailing "/". The first call takes it; the program
// calls it first thing, before anything could move.
const std::string& UpdaterDir();
// version.ini in that folder.
std::string VersionIniPath();

}  // namespace vidura
