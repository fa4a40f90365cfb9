#include "standins/uploader/kit.h"

#include <unistd.h>

#include "platform/win/profile.h"

namespace standin {

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

}  // namespace

KitOutcome RunKitJob(const KitJob& job) {
  KitOutcome out;
  if (!Exists(job.ini_path)) {
    out.error = "no upload.ini at " + job.ini_path;
    return out;
  }
  const std::string& ini = job.ini_path;
  out.exam_id = ReadProfileString(ini, "upload", "exam_id");
  out.exam_num = ReadProfileString(ini, "upload", "exam_num");
  out.exam_no = ReadProfileString(ini, "upload", "exam_no");
  out.total = ReadProfileString(ini, "upload", "total");
  out.history_path = ReadProfileString(ini, "upload", "upload_inipath");
  for (const auto& key : ReadProfileKeys(ini, "list")) {
    std::string name = ReadProfileString(ini, "list", key);
    out.packages.push_back(name);
    if (name.empty() || name.find('/') != std::string::npos || !Exists(job.package_dir + "/" + name + ".zip")) {
      out.missing.push_back(name);
    }
  }
  if (out.exam_id.empty()) {
    out.error = "upload.ini names no exam";
    return out;
  }
  if (!out.missing.empty()) {
    out.error = "packages missing from the kit";
    return out;
  }
  if (job.told_to_fail) {
    out.error = "told to fail";
    return out;
  }
  if (!WriteProfileString(ini, "upload", "finish", "1")) {
    out.error = "cannot write " + ini;
    return out;
  }
  if (!out.history_path.empty()) {
    out.history_written = WriteProfileString(out.history_path, "upload", "exam_id", out.exam_id) &&
                          WriteProfileString(out.history_path, "upload", "exam_num", out.exam_num) &&
                          WriteProfileString(out.history_path, "upload", "exam_no", out.exam_no) &&
                          WriteProfileString(out.history_path, "upload", "upload_flag", "1");
    if (!out.history_written) {
      out.error = "cannot write " + out.history_path;
      return out;
    }
  }
  out.ok = true;
  return out;
}

}  // namespace standin
