// Unpacking the update package over the console folder.
#pragma once

#include <string>

namespace vidura {

// Extracts every entry of the archive below destination: first into a
// staging folder inside destination's "update" folder, then moved into place
// together (stagedinstall.h). Entry names are GBK unless their UTF-8 flag is
// set; a name that would leave the folder refuses the whole package. Files
// get the permission bits the archive gives them. An archive made on Windows
// gives none: a file then keeps the bits of the file it replaces, and a new
// one gets 0755 when it is a program or a library (compiled, or a script
// with its interpreter line) and 0644 otherwise. The console's program
// "Vureziva" is always executable. What an earlier run left half moved is
// undone first (UndoUnfinishedMoves), before the package is even opened, so
// also when it is missing or cut short; when it cannot be, nothing is
// unpacked. False on the first error, logged; destination is then as it
// was before (unless old files could not be put back: HasUnfinishedMove).
bool UnzipToDir(const std::string& archive, const std::string& destination);

}  // namespace vidura
