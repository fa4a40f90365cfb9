// The journal of a move into the console folder, kept in the move's work
// folder. Each step is written down before it is taken, so that when the
// updater is killed in the middle of the move the next run can undo it: the
// journal names every file moved aside and where it belongs. It survives
// the end of the process, not a power cut (it is not synced). A work folder
// with a journal holds a move that was neither completed nor undone.
#pragma once

#include <string>
#include <vector>

namespace vidura {

struct MoveStep {
  enum Kind { kMadeFolder, kAddedFile, kReplacedFile };
  Kind kind = kMadeFolder;
  std::string place;   // below the console folder, levels joined by "/"
  std::string backup;  // kReplacedFile: where the old file waits, below the work folder
};

class MoveJournal {
 public:
  MoveJournal() = default;
  MoveJournal(const MoveJournal&) = delete;
  MoveJournal& operator=(const MoveJournal&) = delete;
  ~MoveJournal();

  // Creates the journal at path, empty. 0, or the error number.
  int Create(const std::string& path);
  // Adds a step before it is taken. 0, or the error number: the step must
  // then not be taken.
  int Record(const MoveStep& step);
  // The move was completed or undone: the journal goes.
  void Remove();
  // The move is left half done: the journal stays for the next run.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Reads the steps of a journal; false when it cannot be read or a line is
// not a step.
bool ReadMoveJournal(const std::string& path, std::vector<MoveStep>* steps);

}  // namespace vidura
