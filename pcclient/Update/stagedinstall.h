// Moves an unpacked update from its staging folder into the console folder
// as one step that either completes or is undone: the files it replaces are
// moved aside first and put back when any later move fails, and what it
// added is removed again. Every step is written to a journal before it is
// taken (movejournal.h), so that a move cut short by the end of the process
// is undone by the next run (UndoUnfinishedMoves). The console is not
// running meanwhile, so nobody sees the folder between the moves.
#pragma once

#include <string>
#include <vector>

#include "pcclient/Update/movejournal.h"

namespace vidura {

struct StagedItem {
  std::string place;  // below both folders, levels joined by "/"
  bool folder = false;
};

class StagedInstall {
 public:
  // work: the move's work folder, on the same file system as destination,
  // with the staged files in its "staging" folder and an empty "backup"
  // folder for the replaced files; the journal goes there too.
  StagedInstall(std::string work, std::string destination);

  // Moves the items, in order, from the staging folder to the destination.
  // False (with *error saying why) when one could not be placed - its place
  // is taken by a folder, a level of its path is not a folder, a move
  // failed, or the journal could not be written; the destination then is
  // as it was before.
  bool Install(const std::vector<StagedItem>& items, std::string* error);
  // After a failed Install: false when a replaced file could not be put
  // back; it is then still in the backup folder, and the journal says
  // where it belongs, so the work folder must be kept.
  bool restored() const { return restored_; }

 private:
  bool MakeFolders(const std::string& place, std::string* error);
  bool PlaceFile(const std::string& place, std::string* error);
  // Writes the step down, then counts it as taken.
  bool Note(const MoveStep& step, std::string* error);

  std::string work_;
  std::string destination_;
  MoveJournal journal_;
  std::vector<MoveStep> steps_;
  bool restored_ = true;
};

// Undoes a step of a move into destination, whether it was taken or not
// (the process may have ended between writing it down and taking it).
// False when a replaced file could not be put back.
bool UndoMoveStep(const MoveStep& step, const std::string& work, const std::string& destination);

// The work folders of the updater below destination ("update/.vidura-*").
std::vector<std::string> UpdaterWorkFolders(const std::string& destination);
// Undoes every move into destination that an earlier run left half done,
// and removes the work folders it no longer needs. False when a move could
// not be undone: its old files are then still in its work folder, which is
// kept, and the folder mixes old and new files.
bool UndoUnfinishedMoves(const std::string& destination);
// True when a work folder below destination holds a move that was neither
// completed nor undone.
bool HasUnfinishedMove(const std::string& destination);

}  // namespace vidura
