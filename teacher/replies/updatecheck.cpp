#include "teacher/replies/updatecheck.h"

#include "base/jsondoc.h"

SharedValue<UpdateInfo> g_updateInfo;
std::atomic<bool> g_forceUpdate{false};

namespace {

std::string TextMember(const rapidjson::Value& data, const char* name) {
  auto it = data.FindMember(name);
  if (it == data.MemberEnd() || !it->value.IsString()) return "";
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace

UpdateInfo ParseCheckUpdateJson(const std::string& reply) {
  UpdateInfo info;
  if (reply.empty()) return info;
  rapidjson::Document doc;
  if (!ParseJson(reply, doc) || !doc.IsObject()) return info;
  const rapidjson::Value& root = doc;
  auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsObject()) return info;
  const rapidjson::Value& d = data->value;
  auto force = d.FindMember("force_update");
  info.forceUpdate = force != d.MemberEnd() && force->value.IsBool() && force->value.GetBool();
  info.teacherVersion = TextMember(d, "teacher_version");
  info.studentVersion = TextMember(d, "student_version");
  info.teacherUrl = TextMember(d, "teacher_url");
  info.studentUrl = TextMember(d, "student_url");
  info.description = TextMember(d, "description");
  return info;
}

bool UpdateOffered(const std::string& installedConsole, const std::string& installedStudent, const UpdateInfo& info) {
  if (installedConsole == info.teacherVersion && installedStudent == info.studentVersion) return false;
  if (info.teacherUrl.empty() && info.studentUrl.empty()) return false;
  return true;
}

std::vector<UpdateItem> BuildDownloadList(const std::string& installedConsole, const std::string& installedStudent,
                                          const UpdateInfo& info) {
  std::vector<UpdateItem> list;
  if (installedConsole != info.teacherVersion) {
    list.push_back({kTeacherPackage, info.teacherVersion, info.teacherUrl});
  }
  if (installedStudent != info.studentVersion) {
    list.push_back({kStudentPackage, info.studentVersion, info.studentUrl});
  }
  return list;
}

std::vector<std::string> InstallerArguments(unsigned long long hwnd, const std::string& packageUrl) {
  return {"hwnd:" + std::to_string(hwnd), "zip:" + packageUrl};
}
