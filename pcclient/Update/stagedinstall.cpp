#include "pcclient/Update/stagedinstall.h"

#include <filesystem>
#include <system_error>

#include "pcclient/common/helpers.h"

namespace vidura {

namespace fs = std::filesystem;

StagedInstall::StagedInstall(std::string staging, std::string backup, std::string destination)
    : staging_(std::move(staging)), backup_(std::move(backup)), destination_(std::move(destination)) {}

bool StagedInstall::Install(const std::vector<StagedItem>& items, std::string* error) {
  steps_.clear();
  restored_ = true;
  for (const StagedItem& item : items) {
    const bool ok = item.folder ? MakeFolders(item.place, error) : PlaceFile(item.place, error);
    if (!ok) {
      restored_ = Undo();
      return false;
    }
  }
  return true;
}

// Every level of place below the destination must be a folder (a link does
// not count: it could lead out of the folder); missing levels are made.
bool StagedInstall::MakeFolders(const std::string& place, std::string* error) {
  std::string path = destination_;
  for (const std::string& level : smallprog::SplitString(place, "/")) {
    path += "/" + level;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) {
      *error = "不是目录 path->" + path;
      return false;
    }
    if (!fs::create_directory(path, ec)) {
      *error = "创建目录失败 path->" + path + " err->" + ec.message();
      return false;
    }
    steps_.push_back({Done::kMadeFolder, path, ""});
  }
  return true;
}

bool StagedInstall::PlaceFile(const std::string& place, std::string* error) {
  const size_t slash = place.rfind('/');
  if (slash != std::string::npos && !MakeFolders(place.substr(0, slash), error)) return false;
  const std::string target = destination_ + "/" + place;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  Step step{Done::kAddedFile, target, ""};
  if (fs::is_directory(status)) {
    *error = "目标是目录 path->" + target;
    return false;
  }
  if (fs::exists(status)) {
    step.done = Done::kReplacedFile;
    step.backup = backup_ + "/" + std::to_string(steps_.size());
    fs::rename(target, step.backup, ec);
    if (ec) {
      *error = "移走旧文件失败 path->" + target + " err->" + ec.message();
      return false;
    }
    steps_.push_back(step);
  }
  fs::rename(staging_ + "/" + place, target, ec);
  if (ec) {
    *error = "移入新文件失败 path->" + target + " err->" + ec.message();
    return false;
  }
  if (step.done == Done::kAddedFile) steps_.push_back(step);
  return true;
}

bool StagedInstall::Undo() {
  bool restored = true;
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    std::error_code ec;
    switch (it->done) {
      case Done::kReplacedFile:
        fs::rename(it->backup, it->place, ec);  // over the new file, if it got there
        restored = restored && !ec;
        break;
      case Done::kAddedFile:
        fs::remove(it->place, ec);
        break;
      case Done::kMadeFolder:
        fs::remove(it->place, ec);  // empty again by now
        break;
    }
  }
  steps_.clear();
  return restored;
}

}  // namespace vidura
