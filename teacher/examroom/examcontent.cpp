/*
 * Turns the text of the exam-content reply into plain values. ParseData yields the reply's "data"
 * object or null, and each small reader accepts that null and gives back an empty value, so a
 * broken reply causes no error here. ReadExamContent parses once for the settings, mode, papers
 * and resource, while the students come from a separate reader that takes the text itself. The
 * last two functions adjust single addresses.
 */
#include "teacher/examroom/examcontent.h"

#include "teacher/examroom/examlist.h"
#include "base/jsondoc.h"
#include "teacher/replies/replyparse.h"
#include "teacher/foundation/tool.h"

namespace {

// data of a reply, or null when the reply has none.
const rapidjson::Value* DataOf(const rapidjson::Document& doc) {
  if (!doc.IsObject()) return nullptr;
  if (!doc.HasMember("data") || !doc["data"].IsObject()) return nullptr;
  return &doc["data"];
}

// A missing member and one of another type both give "". The text is converted from UTF-8 to the
// ANSI code page, so the caller gets it ready for the other ANSI strings.
std::string StringMember(const rapidjson::Value& object, const char* key) {
  if (!object.HasMember(key) || !object[key].IsString()) return "";
  return Utf8ToAnsi(object[key].GetString());
}

}  // namespace

namespace {

// The readers below take "data" of an already parsed reply, null when the
// reply has none, so that a whole reply is parsed once.

OssUploadConfig UploadConfigOf(const rapidjson::Value* data) {
  OssUploadConfig cfg;
  if (data == nullptr) return cfg;
  // A type that is missing or no integer leaves the default 0.
  if (data->HasMember("type") && (*data)["type"].IsInt()) cfg.type = (*data)["type"].GetInt();
  cfg.upload_path = StringMember(*data, "upload_path");
  cfg.key_id = StringMember(*data, "key_id");
  cfg.key_secret = StringMember(*data, "key_secret");
  cfg.bucket_name = StringMember(*data, "bucket_name");
  cfg.endpoint = StringMember(*data, "endpoint");
  cfg.total_num = JsonGetInt(*data, "total_num", 0);
  return cfg;
}

std::string ModeTypeOf(const rapidjson::Value* data) {
  return data == nullptr ? std::string() : JsonGetString(*data, "mode_type", "");
}

std::vector<ExamPaperInfo> PapersOf(const rapidjson::Value* data) {
  std::vector<ExamPaperInfo> papers;
  // This also turns away null data, whose mode is empty, so the lines below may dereference it.
  if (ModeTypeOf(data) != "41") return papers;
  if (!data->HasMember("paper_info") || !(*data)["paper_info"].IsArray()) return papers;
  for (const auto& p : (*data)["paper_info"].GetArray()) {
    papers.push_back({JsonGetString(p, "paper_name", ""), JsonGetString(p, "content_id", "")});
  }
  return papers;
}

ExamResource ResourceOf(const rapidjson::Value* data) {
  if (data == nullptr) return {};
  return {StringMember(*data, "res_path"), StringMember(*data, "res_md5")};
}

// "data" of text parsed into doc, or null.
const rapidjson::Value* ParseData(const std::string& text, rapidjson::Document& doc) {
  if (text.empty() || !ParseJson(text, doc)) return nullptr;
  return DataOf(doc);
}

}  // namespace

OssUploadConfig parseUploadConfig(const std::string& text) {
  rapidjson::Document doc;
  return UploadConfigOf(ParseData(text, doc));
}

std::vector<ExamPaperInfo> parsePaperInfo(const std::string& text) {
  rapidjson::Document doc;
  return PapersOf(ParseData(text, doc));
}

ExamResource parseResource(const std::string& text) {
  // Declared outside ParseData because the values are copied out of it only in the next statement.
  rapidjson::Document doc;
  return ResourceOf(ParseData(text, doc));
}

ExamContent ReadExamContent(const std::string& text, const std::string& paperName) {
  rapidjson::Document doc;
  const rapidjson::Value* data = ParseData(text, doc);
  ExamContent content;
  content.upload = UploadConfigOf(data);
  content.modeType = ModeTypeOf(data);
  content.papers = PapersOf(data);
  content.resource = ResourceOf(data);
  // The student list has its reader beside the other replies' lists.
  content.students = StudentsOfContent(text, paperName);
  return content;
}

std::vector<StudentData> StudentsOfContent(const std::string& text, const std::string& paperName) {
  std::vector<StudentData> students;
  for (const ConsultStudent& s : ParseStudentListJson(text)) {
    StudentData d;
    d.uidStr = s.uid;
    d.unameStr = s.uname;
    // Every "?" goes, so "Li?Ming" becomes "LiMing".
    d.realNameStr = ReplaceAll(s.real_name, "?", "");
    d.classNameStr = s.class_name;
    // "-" stands for a value not known yet; address, port and progress all start with it.
    d.ipStr = "-";
    d.portStr = "-";
    d.paperStr = paperName;
    d.progressStr = "-";
    students.push_back(std::move(d));
  }
  return students;
}

std::string OssFolderOf(const std::string& uploadPath) {
  // Only one slash is cut: "/exam/a" gives "exam/a" and "//a" gives "/a". The emptiness test must
  // come before the first character is read.
  return !uploadPath.empty() && uploadPath[0] == '/' ? uploadPath.substr(1) : uploadPath;
}

std::string PackageAddressOf(const std::string& resPath) { return ReplaceFirst(resPath, "www", "www4"); }
