// What the answer-package uploader does with the kit it was started from:
// reads upload.ini, checks the packages it lists, and on success marks the
// kit finished and tells the console's history.ini that the session's
// packages are up.
#pragma once

#include <string>
#include <vector>

namespace standin {

struct KitJob {
  std::string ini_path;     // <data>/upload/upload.ini
  std::string package_dir;  // <data>/upload
  bool told_to_fail = false;
};

struct KitOutcome {
  bool ok = false;
  std::string error;
  std::string exam_id;
  std::string exam_num;
  std::string exam_no;
  std::string total;
  std::string history_path;  // upload_inipath
  std::vector<std::string> packages;
  std::vector<std::string> missing;
  bool history_written = false;
};

KitOutcome RunKitJob(const KitJob& job);

}  // namespace standin
