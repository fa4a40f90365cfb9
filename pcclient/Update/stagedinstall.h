// Moves an unpacked update from its staging folder into the console folder
// as one step that either completes or is undone: the files it replaces are
// moved aside first and put back when any later move fails, and what it
// added is removed again. The console is not running meanwhile, so nobody
// sees the folder between the moves.
#pragma once

#include <string>
#include <vector>

namespace vidura {

struct StagedItem {
  std::string place;  // below both folders, levels joined by "/"
  bool folder = false;
};

class StagedInstall {
 public:
  // backup: an empty folder on the same file system, for the replaced files.
  StagedInstall(std::string staging, std::string backup, std::string destination);

  // Moves the items, in order, from the staging folder to the destination.
  // False (with *error saying why) when one could not be placed - its place
  // is taken by a folder, a level of its path is not a folder, or a move
  // failed; the destination then is as it was before.
  bool Install(const std::vector<StagedItem>& items, std::string* error);
  // After a failed Install: false when a replaced file could not be put
  // back; it is then still in the backup folder, which must be kept.
  bool restored() const { return restored_; }

 private:
  enum class Done { kMadeFolder, kAddedFile, kReplacedFile };
  struct Step {
    Done done;
    std::string place;
    std::string backup;  // where the replaced file waits
  };

  bool MakeFolders(const std::string& place, std::string* error);
  bool PlaceFile(const std::string& place, std::string* error);
  bool Undo();

  std::string staging_;
  std::string backup_;
  std::string destination_;
  std::vector<Step> steps_;
  bool restored_ = true;
};

}  // namespace vidura
