#include "teacher/uploadwnds/uploadkit.h"

#include <glog/logging.h>

#include <cerrno>
#include <filesystem>

#include "platform/win/profile.h"
#include "teacher/foundation/tool.h"

namespace fs = std::filesystem;

namespace {

const char* const kKitTimeFormat = "%Y-%m-%d %H%M%S";

// A regular file (not a link, which could point anywhere).
bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

void RemoveKit(const std::string& kit) {
  DeleteFolderFiles(kit);
  std::error_code ec;
  fs::remove_all(kit, ec);
  if (ec) LOG(ERROR) << "删除导出目录失败 " << kit << ": " << ec.message();
}

// False when the first key cannot be written: a kit whose upload.ini is
// not there is no kit.
bool WriteIniHead(const UploadKitRequest& request, const std::string& ini) {
  if (WritePrivateProfileString("upload", "finish", "0", ini.c_str()) == FALSE) {
    LOG(ERROR) << "copy ansPack write ini failed, err=" << errno << " ini=" << ini;
    return false;
  }
  const auto put = [&ini](const char* key, const std::string& value) {
    WritePrivateProfileString("upload", key, value.c_str(), ini.c_str());
  };
  put("total", std::to_string(request.records.size()));
  put("exam_id", request.examId);
  if (request.oneSession) put("exam_num", std::to_string(request.sessionNum));
  put("exam_name", request.examName);
  if (request.oneSession) put("exam_no", request.examNo);
  put("upload_inipath", request.programDir + "/history.ini");
  return true;
}

// Copies the packages in order and lists each one copied; false at the
// first that cannot be.
bool CopyPackages(const UploadKitRequest& request, const std::string& packages, const std::string& ini,
                  std::vector<UploadData>* listed) {
  int index = 0;
  for (const UploadData& r : request.records) {
    if (!IsPlainFileName(r.exam_no) || !IsPlainFileName(r.file_name)) {
      LOG(ERROR) << "上传记录的文件名不合法，不导出 examNo=" << r.exam_no << ", file=" << r.file_name;
      return false;
    }
    const std::string source =
        SessionUploadFolder(request.programDir, std::to_string(r.exam_id), r.exam_no) + "/" + r.file_name;
    if (!IsRegularFile(source) || !CopyFileTo(source, packages)) {
      LOG(ERROR) << "导出答案包失败 source=" << source;
      return false;
    }
    WritePrivateProfileString("list", std::to_string(index).c_str(), WithoutExtension(r.file_name).c_str(),
                              ini.c_str());
    listed->push_back(r);
    ++index;
  }
  return true;
}

}  // namespace

std::string SessionUploadFolder(const std::string& programDir, const std::string& examId, const std::string& examNo) {
  return programDir + "/upload/" + examId + "/" + examNo;
}

std::string WithoutExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

UploadKitResult WriteUploadKit(const UploadKitRequest& request) {
  UploadKitResult result;
  const std::string kitDir = request.parent + "/上传答案包 " + FormatTime(0, kKitTimeFormat);
  // A kit folder of the same second belongs to another export: never remove it.
  const bool created = !FileExists(kitDir) && CreateDirs(kitDir);
  if (!created || !CopyFileTo(request.programDir + "/upload_exe", kitDir)) {
    LOG(ERROR) << "导出答案包失败，无法复制上传程序 kit=" << kitDir;
    if (created) RemoveKit(kitDir);
    return result;
  }
  const std::string packages = kitDir + "/data/upload";
  const std::string ini = packages + "/upload.ini";
  CreateDirs(packages);
  if (!WriteIniHead(request, ini) || !CopyPackages(request, packages, ini, &result.listed)) {
    RemoveKit(kitDir);
    result.listed.clear();
    return result;
  }
  if (!SetIniValue("upload", "upload_inipath", ini, request.programDir + "/history.ini")) {
    LOG(ERROR) << "写入 history.ini upload_inipath 失败 ini=" << ini;
  }
  result.ok = true;
  result.folder = kitDir;
  return result;
}
