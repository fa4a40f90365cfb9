#include "Student/keptlogin.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "base/jsondoc.h"
#include "protocol/examstate.h"

namespace fs = std::filesystem;

namespace {

// Larger than any login; a bigger file is not one.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024;

std::string Serialize(const KeptLogin& login) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  auto text = [&w](const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  text("console_ip", login.consoleIp);
  w.Key("console_port");
  w.Int(login.consolePort);
  text("exam_id", login.examId);
  text("exam_no", login.examNo);
  w.Key("uid");
  w.Int(login.uid);
  text("token", login.token);
  text("uname", login.userName);
  text("real_name", login.realName);
  text("class_name", login.className);
  text("student_no", login.studentNo);
  w.Key("account_flag");
  w.Uint(login.accountFlag);
  w.Key("handed_in");
  w.Bool(login.handedIn);
  w.Key("device_tested");
  w.Bool(login.deviceTested);
  text("content_id", login.contentId);
  w.EndObject();
  return out.GetString();
}

bool ReadText(const rapidjson::Value& doc, const char* key, std::string* out) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsString()) return false;
  *out = std::string(it->value.GetString(), it->value.GetStringLength());
  return true;
}

bool ReadInt(const rapidjson::Value& doc, const char* key, int32_t* out) {
  auto it = doc.FindMember(key);
  if (it == doc.MemberEnd() || !it->value.IsInt()) return false;
  *out = it->value.GetInt();
  return true;
}

std::optional<KeptLogin> Parse(const std::string& text) {
  rapidjson::Document doc;
  if (!ParseJson(text, doc) || !doc.IsObject()) return std::nullopt;
  KeptLogin login;
  int32_t flag = 0;
  const rapidjson::Value& root = doc;
  const auto handed = root.FindMember("handed_in");
  const bool whole = ReadText(doc, "console_ip", &login.consoleIp) &&
                     ReadInt(doc, "console_port", &login.consolePort) && ReadText(doc, "exam_id", &login.examId) &&
                     ReadText(doc, "exam_no", &login.examNo) && ReadInt(doc, "uid", &login.uid) &&
                     ReadText(doc, "token", &login.token) && ReadText(doc, "uname", &login.userName) &&
                     ReadText(doc, "real_name", &login.realName) && ReadText(doc, "class_name", &login.className) &&
                     ReadText(doc, "student_no", &login.studentNo) && ReadInt(doc, "account_flag", &flag) &&
                     handed != root.MemberEnd() && handed->value.IsBool();
  if (!whole || login.uid <= 0 || login.token.empty() || login.consoleIp.empty() || login.examId.empty() || flag < 0 ||
      flag > 255)
    return std::nullopt;
  login.accountFlag = static_cast<uint8_t>(flag);
  login.handedIn = handed->value.GetBool();
  // A file without the word is of a student not known to have been tested.
  const auto tested = root.FindMember("device_tested");
  if (tested != root.MemberEnd()) {
    if (!tested->value.IsBool()) return std::nullopt;
    login.deviceTested = tested->value.GetBool();
  }
  // The file of a client that kept no paper is a login without one.
  if (root.HasMember("content_id") && !ReadText(doc, "content_id", &login.contentId)) return std::nullopt;
  return login;
}

}  // namespace

std::string KeptLoginPath() { return GetModuleDir() + "/kept_login.json"; }

bool SaveKeptLogin(const std::string& path, const KeptLogin& login) {
  const std::string temp = path + ".new";
  std::error_code ec;
  fs::remove(temp, ec);
  {
    // Made empty and closed to its owner first: the token is never in a
    // file others may read.
    std::ofstream(temp, std::ios::binary | std::ios::trunc);
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) {
      LogError("kept login not saved: " + ec.message());
      fs::remove(temp, ec);
      return false;
    }
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << Serialize(login);
    out.flush();
    if (!out) {
      LogError("kept login not saved: the file could not be written");
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    LogError("kept login not saved: " + ec.message());
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

std::optional<KeptLogin> LoadKeptLogin(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::optional<KeptLogin> login;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size <= kMaxFileBytes) {
    std::ifstream in(path, std::ios::binary);
    login = Parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  if (!login) {
    LogError("kept login refused: " + path + " is not a login; it is removed");
    RemoveKeptLogin(path);
  }
  return login;
}

void RemoveKeptLogin(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

KeptLogin KeptLoginOf(const StudentSession& session, int32_t uid) {
  KeptLogin login;
  login.consoleIp = session.consoleIp;
  login.consolePort = session.consolePort;
  login.examId = session.examIdText;
  login.examNo = session.examNoText;
  login.uid = uid;
  login.token = session.token;
  login.userName = session.userName;
  login.realName = session.realName;
  login.className = session.className;
  login.studentNo = session.studentNo;
  login.accountFlag = session.accountFlag;
  login.handedIn = session.handedIn;
  login.deviceTested = session.deviceTested;
  if (ExamStateOf(session.examStatus) == ExamState::kStarted && session.HasPaper())
    login.contentId = session.contentIdText;
  return login;
}

void NoteHandIn(StudentSession& session) {
  session.handedIn = true;
  // Kept whole from the session, whether or not a login was kept before (a
  // training keeps one only from here): the hand-in is owed until the
  // logout, across any restart.
  const int32_t uid = std::atoi(session.uidText.c_str());
  if (uid <= 0 || session.token.empty()) return;
  if (!SaveKeptLogin(KeptLoginPath(), KeptLoginOf(session, uid))) LogError("the hand-in is not kept with the login");
}

void NoteNewRound(StudentSession& session) {
  session.handedIn = false;
  // A round not handed in is a training's own: a client started again logs
  // in anew and begins a round.
  if (session.isTrainMode != 0) {
    RemoveKeptLogin(KeptLoginPath());
    return;
  }
  std::optional<KeptLogin> kept = LoadKeptLogin(KeptLoginPath());
  if (!kept || !kept->handedIn) return;
  kept->handedIn = false;
  SaveKeptLogin(KeptLoginPath(), *kept);
}

bool IsKeptFor(const KeptLogin& login, const std::string& consoleIp, int32_t consolePort, const std::string& examId,
               const std::string& examNo) {
  return login.consoleIp == consoleIp && login.consolePort == consolePort && login.examId == examId &&
         login.examNo == examNo;
}
