/*
 * Moves staged files into the destination by renames, noting each step in the journal and in
 * steps_ before taking it. When a step fails, Install walks steps_ backwards through UndoMoveStep;
 * after a killed process, UndoUnfinishedMoves does the same from the journal on disk. The
 * journal's presence is what marks a work folder as unfinished, so it is removed only once the
 * move is complete or fully undone.
 */
#include "pcclient/Update/stagedinstall.h"

#include <filesystem>
#include <system_error>

#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"

namespace vidura {

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalName = "journal";
constexpr const char* kWorkFolderStart = ".vidura-";

// Looks at the link itself, so a dangling link exists too; a status that cannot be read counts as
// absent.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

StagedInstall::StagedInstall(std::string work, std::string destination)
    : work_(std::move(work)), destination_(std::move(destination)) {}

bool StagedInstall::Install(const std::vector<StagedItem>& items, std::string* error) {
  steps_.clear();
  // Holds from the start, since nothing has been moved if the journal cannot be created.
  restored_ = true;
  if (int err = journal_.Create(work_ + "/" + kJournalName); err != 0) {
    *error = "写入移动记录失败 err->" + std::generic_category().message(err);
    return false;
  }
  for (const StagedItem& item : items) {
    const bool ok = item.folder ? MakeFolders(item.place, error) : PlaceFile(item.place, error);
    if (!ok) {
      // Newest first, so that a made folder is emptied before its own removal is tried. The undo
      // call stands before the && so that the remaining steps are still undone after one has
      // failed.
      for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        restored_ = UndoMoveStep(*it, work_, destination_) && restored_;
      steps_.clear();
      if (restored_) {
        journal_.Remove();
      } else {
        journal_.Close();
      }
      return false;
    }
  }
  // This makes the move final: a process killed before this line has its move undone by the next
  // run, one killed after it leaves only a work folder to clear away.
  journal_.Remove();
  return true;
}

bool StagedInstall::Note(const MoveStep& step, std::string* error) {
  if (int err = journal_.Record(step); err != 0) {
    *error = "写入移动记录失败 err->" + std::generic_category().message(err);
    return false;
  }
  // The failing step is in the list as well, which is why UndoMoveStep must cope with steps that
  // were never taken.
  steps_.push_back(step);
  return true;
}

// Every level of place below the destination must be a folder (a link does
// not count: it could lead out of the folder); missing levels are made.
bool StagedInstall::MakeFolders(const std::string& place, std::string* error) {
  std::string level_place;
  // For "a/b/c" this checks "a", "a/b" and "a/b/c" in turn, so each parent exists before its child
  // is made.
  for (const std::string& level : smallprog::SplitString(place, "/")) {
    level_place += (level_place.empty() ? "" : "/") + level;
    const std::string path = destination_ + "/" + level_place;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) {
      *error = "不是目录 path->" + path;
      return false;
    }
    if (!Note({MoveStep::kMadeFolder, level_place, ""}, error)) return false;
    if (!fs::create_directory(path, ec)) {
      *error = "创建目录失败 path->" + path + " err->" + ec.message();
      return false;
    }
  }
  return true;
}

bool StagedInstall::PlaceFile(const std::string& place, std::string* error) {
  const size_t slash = place.rfind('/');
  if (slash != std::string::npos && !MakeFolders(place.substr(0, slash), error)) return false;
  const std::string target = destination_ + "/" + place;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  // A link to a folder is no folder here; it is moved aside like a file.
  if (fs::is_directory(status)) {
    *error = "目标是目录 path->" + target;
    return false;
  }
  if (fs::exists(status)) {
    // The number of steps so far makes the backup name unique, because each noted step raises it.
    // If two existing files are replaced first and no folder is made, they wait as "backup/0" and
    // "backup/1".
    const MoveStep step{MoveStep::kReplacedFile, place, "backup/" + std::to_string(steps_.size())};
    if (!Note(step, error)) return false;
    fs::rename(target, work_ + "/" + step.backup, ec);
    if (ec) {
      *error = "移走旧文件失败 path->" + target + " err->" + ec.message();
      return false;
    }
  } else if (!Note({MoveStep::kAddedFile, place, ""}, error)) {
    return false;
  }
  // A rename within one file system puts the file there whole, never half written, and keeps the
  // permissions it was staged with.
  fs::rename(work_ + "/staging/" + place, target, ec);
  if (ec) {
    *error = "移入新文件失败 path->" + target + " err->" + ec.message();
    return false;
  }
  return true;
}

bool UndoMoveStep(const MoveStep& step, const std::string& work, const std::string& destination) {
  const std::string path = destination + "/" + step.place;
  std::error_code ec;
  switch (step.kind) {
    case MoveStep::kReplacedFile:
      // Without its backup the old file was never moved aside.
      if (!Exists(work + "/" + step.backup)) return true;
      fs::rename(work + "/" + step.backup, path, ec);  // over the new file, if it got there
      return !ec;
    case MoveStep::kAddedFile:
      // Nothing was there before: whatever is there now came with the move.
      if (!fs::is_directory(fs::symlink_status(path, ec))) fs::remove(path, ec);
      // Success even if the removal failed: only an old file that could not be put back counts as
      // a failed undo.
      return true;
    case MoveStep::kMadeFolder:
      // Removes a folder only when it is empty, so files that others put there survive.
      fs::remove(path, ec);  // empty again by now; a folder that is not stays
      return true;
  }
  return true;
}

std::vector<std::string> UpdaterWorkFolders(const std::string& destination) {
  std::vector<std::string> folders;
  std::error_code ec;
  // A missing "update" folder sets ec at once and gives an empty list; a later error ends the walk
  // with what was found so far.
  for (fs::directory_iterator it(destination + "/update", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The link itself is examined, so a link with a matching name is not taken for a work folder,
    // whose contents callers may delete.
    if (name.rfind(kWorkFolderStart, 0) == 0 && fs::is_directory(it->symlink_status(ec)))
      folders.push_back(it->path().string());
  }
  return folders;
}

bool UndoUnfinishedMoves(const std::string& destination) {
  bool all = true;
  for (const std::string& work : UpdaterWorkFolders(destination)) {
    const std::string journal = work + "/" + kJournalName;
    std::error_code ec;
    if (Exists(journal)) {
      std::vector<MoveStep> steps;
      // An unreadable journal undoes nothing and keeps the folder, as its backups may be the only
      // copies of the old files.
      bool restored = ReadMoveJournal(journal, &steps);
      if (restored) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
          restored = UndoMoveStep(*it, work, destination) && restored;
      }
      if (!restored) {
        smallprog::LogError("上次未完成的更新未能还原，旧文件保留在 " + work);
        all = false;
        continue;
      }
      // Goes before the rest of the folder, so that if the clearing is cut short, the next run
      // just clears on instead of undoing the move again.
      fs::remove(journal, ec);
      smallprog::LogInfo("上次未完成的更新已还原 dir->" + work);
    }
    // Without a journal the move never started, or it was completed or
    // undone: nothing in the folder is needed any more.
    fs::remove_all(work, ec);
  }
  return all;
}

bool HasUnfinishedMove(const std::string& destination) {
  for (const std::string& work : UpdaterWorkFolders(destination)) {
    // Only the journal's presence counts; its steps are not read.
    if (Exists(work + "/" + kJournalName)) return true;
  }
  return false;
}

}  // namespace vidura
