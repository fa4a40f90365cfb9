#include "standins/web/webcalls.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <ctime>

#include "standins/common/digest.h"
#include "standins/web/httpin.h"

namespace standin {

namespace {

const char kClientKey[] = "lmv_pcclient_charge";
const char kWrongPassword[] = "用户名或者密码错误";

// A thin streaming writer; every call returns the writer for chaining.
class Json {
 public:
  Json() : w_(buf_) {}
  Json& Obj() {
    w_.StartObject();
    return *this;
  }
  Json& End() {
    w_.EndObject();
    return *this;
  }
  Json& Arr() {
    w_.StartArray();
    return *this;
  }
  Json& EndArr() {
    w_.EndArray();
    return *this;
  }
  Json& Key(const char* k) {
    w_.Key(k);
    return *this;
  }
  Json& Str(const std::string& s) {
    w_.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size()));
    return *this;
  }
  Json& Int(long long v) {
    w_.Int64(v);
    return *this;
  }
  Json& Bool(bool b) {
    w_.Bool(b);
    return *this;
  }
  Json& Null() {
    w_.Null();
    return *this;
  }
  Json& Raw(const std::string& json) {
    w_.RawValue(json.c_str(), json.size(), rapidjson::kObjectType);
    return *this;
  }
  std::string Text() const { return std::string(buf_.GetString(), buf_.GetSize()); }

 private:
  rapidjson::StringBuffer buf_;
  rapidjson::Writer<rapidjson::StringBuffer> w_;
};

std::string Ok(const std::string& data) { return "{\"status\":0,\"data\":" + data + "}"; }

std::string Err(int no, const std::string& mess) {
  Json j;
  j.Obj().Key("status").Int(1).Key("data").Obj();
  j.Key("error_no").Int(no).Key("error_mess").Str(mess).End().End();
  return j.Text();
}

std::string Param(const Params& p, const char* key) {
  auto it = p.find(key);
  return it == p.end() ? "" : it->second;
}

std::string Expired() { return Err(401, "登录已过期，请重新登录"); }
std::string BadParams() { return Err(400, "参数错误"); }

// The uid arrays of noticeexam's data: an object of four arrays of numbers.
bool ValidNoticeData(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  for (const char* name : {"exam_uid", "submit_uid", "reback_uid", "cancel_uid"}) {
    if (!doc.HasMember(name) || !doc[name].IsArray()) return false;
    for (const auto& v : doc[name].GetArray()) {
      if (!v.IsInt64()) return false;
    }
  }
  return true;
}

void WriteUserInfo(Json& j, const Row& r, const std::string& avatar, const std::string& class_name) {
  j.Obj();
  j.Key("uid").Int(r.Int("uid"));
  j.Key("uname").Str(r.Get("uname"));
  j.Key("real_name").Str(r.Get("real_name"));
  j.Key("avatar").Str(avatar);
  j.Key("token").Str(r.Get("token"));
  j.Key("class_name").Str(class_name);
  j.Key("student_no").Str(r.Get("student_no"));
  j.End();
}

}  // namespace

void WebCalls::SetUpdateOffer(const UpdateOffer& offer) {
  std::lock_guard<std::mutex> lock(offer_mutex_);
  offer_ = offer;
}

CallReply WebCalls::Handle(const std::string& call, const Params& p, const std::string& body) {
  CallReply r;
  if (call == "getProvinceList")
    r.body = Places(p, 1, nullptr);
  else if (call == "getCityList")
    r.body = Places(p, 2, "province_id");
  else if (call == "getBoroughList")
    r.body = Places(p, 3, "city_id");
  else if (call == "getSchoolList")
    r.body = Places(p, 4, "borough_id");
  else if (call == "loginuser")
    r.body = TeacherLogin(p);
  else if (call == "loginUser")
    r.body = StudentLogin(p, "user_name", "login_name");
  else if (call == "Loginuserconfirm")
    r.body = StudentLogin(p, "uname", "uname");
  else if (call == "newVersion")
    r.body = NewVersion(p);
  else if (call == "getExamList")
    r.body = ExamList(p);
  else if (call == "getExamContent")
    r.body = ExamContent(p);
  else if (call == "noticeexam")
    r.body = NoticeExam(p);
  else if (call == "submitExam")
    r.body = SubmitExam(p);
  else if (call == "getStudentList")
    r.body = StudentList(p);
  else if (call == "logOut")
    r.body = LogOut(p);
  else if (call == "unlockexam")
    r.body = TeacherAck(p, "unlock");
  else if (call == "statisticuse")
    r.body = TeacherAck(p, "statisticuse");
  else if (call == "warningemail")
    r.body = WarningEmail(p);
  else if (call == "getkyanswer")
    r.body = ReferenceAnswers(p);
  else if (call == "getmodelconfig")
    r.body = ModelConfig(p);
  else if (call == "substuanswer")
    r.body = StudentAnswer(p, body);
  else
    r.body = Err(404, "未知接口: " + call);
  return r;
}

bool WebCalls::TeacherToken(const Params& p) const {
  std::string token = Param(p, "_token");
  return !token.empty() && !db_->Query("SELECT uid FROM teachers WHERE token=?1", {token}).empty();
}

bool WebCalls::ExamExists(const std::string& exam_id) const {
  return !db_->Query("SELECT id FROM exams WHERE id=?1", {exam_id}).empty();
}

std::string WebCalls::Places(const Params& p, int level, const char* parent_key) {
  std::string parent = parent_key ? Param(p, parent_key) : "";
  auto rows = db_->Query("SELECT id, name, key FROM places WHERE level=?1 AND parent_id=?2 ORDER BY id",
                         {std::to_string(level), parent});
  Json j;
  j.Arr();
  for (const auto& r : rows) {
    j.Obj();
    if (level == 1) j.Key("key").Str(r.Get("key"));
    j.Key("id").Str(r.Get("id")).Key("name").Str(r.Get("name")).End();
  }
  j.EndArr();
  return Ok(j.Text());
}

std::string WebCalls::TeacherLogin(const Params& p) {
  if (Param(p, "client_key") != kClientKey) return Err(403, "客户端标识错误");
  std::string school = Param(p, "school_id");
  if (db_->Query("SELECT id FROM places WHERE level=4 AND id=?1", {school}).empty()) {
    return Ok("{\"login\":false,\"error_mess\":\"学校不存在\"}");
  }
  auto rows = db_->Query(
      "SELECT uid, uname, real_name, token, avatar FROM teachers "
      "WHERE school_id=?1 AND login_name=?2 AND password_md5=?3 ORDER BY uid",
      {school, Param(p, "user_name"), Param(p, "password")});
  Json j;
  j.Obj();
  if (rows.empty()) {
    j.Key("login").Bool(false).Key("error_mess").Str(kWrongPassword).End();
    return Ok(j.Text());
  }
  if (rows.size() > 1) {
    j.Key("login").Bool(false).Key("user_list").Arr();
    for (const auto& r : rows) {
      j.Obj().Key("uid").Int(r.Int("uid")).Key("uname").Str(r.Get("uname"));
      j.Key("real_name").Str(r.Get("real_name")).Key("class_name").Null().End();
    }
    j.EndArr().End();
    return Ok(j.Text());
  }
  const Row& t = rows[0];
  std::string avatar = t.Get("avatar").empty() ? "" : base_ + "/files/" + t.Get("avatar");
  j.Key("login").Bool(true).Key("user_info");
  WriteUserInfo(j, t, avatar, "");
  // The place of the seeded school: Beijing, Haidian.
  j.Key("place_info").Obj();
  j.Key("type").Int(1).Key("section_id").Int(2).Key("province_id").Int(11);
  j.Key("city_id").Int(1101).Key("borough_id").Int(110108);
  j.Key("section_name").Str("初中").Key("province_name").Str("北京市");
  j.Key("city_name").Str("北京市市辖区").Key("borough_name").Str("海淀区").End();
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::StudentLogin(const Params& p, const char* name_key, const char* name_column) {
  std::string exam = Param(p, "exam_id");
  if (!ExamExists(exam)) return Ok("{\"login\":false,\"error_mess\":\"考试不存在\"}");
  auto rows = db_->Query(std::string("SELECT s.uid, s.uname, s.real_name, s.token, s.student_no, c.name AS class_name "
                                     "FROM students s JOIN classes c ON c.id = s.class_id "
                                     "WHERE s.school_id=?1 AND s.") +
                             name_column + "=?2 AND s.password_md5=?3 ORDER BY s.uid",
                         {Param(p, "school_id"), Param(p, name_key), Param(p, "password")});
  Json j;
  j.Obj();
  if (rows.empty()) {
    j.Key("login").Bool(false).Key("error_mess").Str(kWrongPassword).End();
  } else if (rows.size() > 1) {
    j.Key("login").Bool(false).Key("user_list").Arr();
    for (const auto& r : rows) {
      j.Obj().Key("uid").Int(r.Int("uid")).Key("uname").Str(r.Get("uname"));
      j.Key("real_name").Str(r.Get("real_name")).Key("class_name").Str(r.Get("class_name")).End();
    }
    j.EndArr().End();
  } else {
    j.Key("login").Bool(true).Key("user_info");
    WriteUserInfo(j, rows[0], "", rows[0].Get("class_name"));
    j.End();
  }
  return Ok(j.Text());
}

std::string WebCalls::NewVersion(const Params& p) {
  if (Param(p, "client_key") != kClientKey) return Err(403, "客户端标识错误");
  UpdateOffer offer;
  {
    std::lock_guard<std::mutex> lock(offer_mutex_);
    offer = offer_;
  }
  Json j;
  j.Obj().Key("force_update").Bool(offer.force);
  j.Key("teacher_version").Str(offer.console_version);
  j.Key("student_version").Str(offer.student_version);
  j.Key("teacher_url").Str(offer.offer_console ? base_ + "/files/update/teacher.zip" : "");
  j.Key("student_url").Str(offer.offer_student ? base_ + "/files/update/student.zip" : "");
  j.Key("description").Str(offer.offer_console || offer.offer_student ? "1. 修复已知问题\n2. 提升稳定性" : "");
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::ExamList(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  auto exams = db_->Query(
      "SELECT e.*, pl.name AS school_name FROM exams e LEFT JOIN places pl "
      "ON pl.level=4 AND pl.id=e.school_id WHERE e.school_id=?1 AND e.client_type=?2 ORDER BY e.id",
      {Param(p, "school_id"), Param(p, "client_type")});
  Json j;
  j.Arr();
  for (const auto& e : exams) {
    std::string id = e.Get("id");
    auto targets = db_->Query(
        "SELECT c.id, c.name, (SELECT COUNT(*) FROM students s WHERE s.class_id=c.id) AS num "
        "FROM exam_classes ec JOIN classes c ON c.id=ec.class_id WHERE ec.exam_id=?1 ORDER BY c.id",
        {id});
    auto total = db_->Query(
        "SELECT COUNT(*) AS n FROM students s JOIN exam_classes ec ON ec.class_id=s.class_id "
        "WHERE ec.exam_id=?1",
        {id});
    auto finished = db_->Query("SELECT COUNT(DISTINCT stu_id) AS n FROM answers WHERE exam_id=?1", {id});
    j.Obj();
    j.Key("id").Int(e.Int("id")).Key("uid").Int(e.Int("teacher_uid"));
    j.Key("create_time").Int(e.Int("create_time")).Key("paper_id").Str(e.Get("paper_id"));
    j.Key("title").Str(e.Get("title"));
    j.Key("start_time").Int(e.Int("start_time")).Key("end_time").Int(e.Int("end_time"));
    j.Key("score").Int(e.Int("score")).Key("_paper_name").Str(e.Get("paper_name"));
    j.Key("duration").Int(e.Int("duration"));
    j.Key("_finish_num").Int(finished.empty() ? 0 : finished[0].Int("n"));
    j.Key("_total_num").Int(total.empty() ? 0 : total[0].Int("n"));
    j.Key("_target").Arr();
    for (const auto& t : targets) {
      j.Obj().Key("class_id").Str(t.Get("id")).Key("class_name").Str(t.Get("name"));
      j.Key("num").Int(t.Int("num")).End();
    }
    j.EndArr();
    j.Key("_school_name").Str(e.Get("school_name"));
    j.Key("_class_num").Int(static_cast<long long>(targets.size()));
    j.Key("mode_type").Str(e.Get("mode_type"));
    if (e.Get("mode_type") == "41") {
      j.Key("_time_info").Arr().Obj();
      j.Key("start_time").Int(e.Int("start_time")).Key("end_time").Int(e.Int("end_time"));
      j.Key("paper_info").Arr();
      for (const auto& pp : db_->Query("SELECT * FROM exam_papers WHERE exam_id=?1 ORDER BY paper_id", {id})) {
        j.Obj().Key("paper_id").Str(pp.Get("paper_id")).Key("paper_name").Str(pp.Get("paper_name"));
        j.Key("content_id").Str(pp.Get("content_id")).End();
      }
      j.EndArr().End().EndArr();
    }
    j.Key("paper_info").Obj().Key("paper_name").Str(e.Get("paper_name"));
    j.Key("content_id").Str(e.Get("content_id")).End();
    j.End();
  }
  j.EndArr();
  return Ok(j.Text());
}

namespace {

// The papers of an exam: its own for one paper, its list for one per seat.
void WritePapers(Json& j, SchoolDb* db, const Row& exam) {
  j.Arr();
  auto papers = db->Query("SELECT * FROM exam_papers WHERE exam_id=?1 ORDER BY paper_id", {exam.Get("id")});
  if (papers.empty()) {
    j.Obj().Key("paper_id").Str(exam.Get("paper_id")).Key("paper_name").Str(exam.Get("paper_name"));
    j.Key("content_id").Str(exam.Get("content_id")).End();
  }
  for (const auto& pp : papers) {
    j.Obj().Key("paper_id").Str(pp.Get("paper_id")).Key("paper_name").Str(pp.Get("paper_name"));
    j.Key("content_id").Str(pp.Get("content_id")).End();
  }
  j.EndArr();
}

void WriteStudents(Json& j, SchoolDb* db, const std::string& exam_id) {
  j.Arr();
  for (const auto& s : db->Query("SELECT s.uid, s.uname, s.real_name, s.class_id, c.name AS class_name FROM students s "
                                 "JOIN exam_classes ec ON ec.class_id=s.class_id JOIN classes c ON c.id=s.class_id "
                                 "WHERE ec.exam_id=?1 ORDER BY s.uid",
                                 {exam_id})) {
    j.Obj().Key("uid").Str(s.Get("uid")).Key("uname").Str(s.Get("uname"));
    j.Key("real_name").Str(s.Get("real_name")).Key("class_id").Str(s.Get("class_id"));
    j.Key("class_name").Str(s.Get("class_name")).End();
  }
  j.EndArr();
}

}  // namespace

std::string WebCalls::ExamContent(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  auto exams = db_->Query("SELECT * FROM exams WHERE id=?1 AND school_id=?2", {id, Param(p, "school_id")});
  if (exams.empty()) return Err(404, "考试不存在");
  const Row& e = exams[0];
  if (e.Int("res_ready") == 0) return Err(1003, "考试资源未准备好");
  std::string package = files_dir_ + "/exam/" + id + ".zip";
  auto models = db_->Query("SELECT COUNT(*) AS n FROM model_config WHERE exam_id=?1", {id});
  Json j;
  j.Obj();
  j.Key("type").Int(1);
  j.Key("upload_path").Str("/answer/" + id);
  j.Key("bucket_name").Str(account_.bucket);
  j.Key("endpoint").Str(base_);
  j.Key("key_id").Str(account_.key_id);
  j.Key("key_secret").Str(account_.key_secret);
  j.Key("total_num").Int(models.empty() ? 0 : models[0].Int("n"));
  j.Key("mode_type").Str(e.Get("mode_type"));
  j.Key("paper_info");
  WritePapers(j, db_, e);
  j.Key("student_list");
  WriteStudents(j, db_, id);
  j.Key("res_path").Str(base_ + "/files/exam/" + id + ".zip");
  auto announced = db_->Query("SELECT md5 FROM res_md5_override WHERE exam_id=?1", {id});
  j.Key("res_md5").Str(announced.empty() ? FileMd5Hex(package) : announced[0].Get("md5"));
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::NoticeExam(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string type = Param(p, "type");
  bool known = type == "login" || type == "start" || type == "endtrain" || type == "end" || type == "cancel";
  std::string id = Param(p, "exam_id");
  auto exams = db_->Query("SELECT * FROM exams WHERE id=?1", {id});
  if (!known || exams.empty() || Param(p, "exam_no").empty() || !ValidNoticeData(Param(p, "data"))) {
    return BadParams();
  }
  db_->Run("INSERT INTO exam_events VALUES (?1, ?2, ?3, ?4, strftime('%s','now'))",
           {id, Param(p, "exam_no"), type, Param(p, "data")});
  Json j;
  j.Obj().Key("exam_id").Str(id).Key("exam_no").Str(Param(p, "exam_no")).Key("type").Str(type);
  j.Key("mode_type").Str(exams[0].Get("mode_type")).Key("paper_info");
  WritePapers(j, db_, exams[0]);
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::SubmitExam(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  auto exams = db_->Query("SELECT * FROM exams WHERE id=?1", {id});
  rapidjson::Document data;
  std::string data_text = Param(p, "data");
  data.Parse<rapidjson::kParseIterativeFlag>(data_text.c_str(), data_text.size());
  if (exams.empty() || Param(p, "type") != "submit" || data.HasParseError() || !data.IsObject() ||
      !data.HasMember("student_uid") || !data["student_uid"].IsArray()) {
    return BadParams();
  }
  db_->Run("INSERT INTO exam_events VALUES (?1, '', 'submit', ?2, strftime('%s','now'))", {id, data_text});
  Json j;
  j.Obj().Key("exam_id").Str(id).Key("type").Str("submit");
  j.Key("mode_type").Str(exams[0].Get("mode_type")).Key("paper_info");
  WritePapers(j, db_, exams[0]);
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::StudentList(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  auto exams = db_->Query("SELECT * FROM exams WHERE id=?1", {id});
  if (exams.empty()) return Err(404, "考试不存在");
  Json j;
  j.Obj().Key("exam_info").Obj().Key("title").Str(exams[0].Get("title"));
  j.Key("paper_title").Str(exams[0].Get("paper_name")).End();
  j.Key("student_list");
  WriteStudents(j, db_, id);
  j.End();
  return Ok(j.Text());
}

std::string WebCalls::LogOut(const Params& p) {
  std::string token = Param(p, "_token");
  if (token.empty() || db_->Query("SELECT uid FROM students WHERE token=?1", {token}).empty()) {
    return Expired();
  }
  return Ok("true");
}

std::string WebCalls::TeacherAck(const Params& p, const char* event) {
  if (!TeacherToken(p)) return Expired();
  db_->Run("INSERT INTO exam_events VALUES (?1, '', ?2, '', strftime('%s','now'))", {Param(p, "exam_id"), event});
  return Ok("true");
}

std::string WebCalls::WarningEmail(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string type = Param(p, "type");
  if ((type != "unusual_oss" && type != "unusual_st") || Param(p, "err_msg").empty()) {
    return BadParams();
  }
  db_->Run("INSERT INTO exam_events VALUES (?1, ?2, ?3, ?4, strftime('%s','now'))",
           {Param(p, "exam_id"), Param(p, "exam_no"), type, Param(p, "err_msg")});
  return Ok("true");
}

std::string WebCalls::ReferenceAnswers(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  if (!ExamExists(id)) return Err(404, "考试不存在");
  Json j;
  j.Arr();
  for (const auto& m : db_->Query("SELECT * FROM models WHERE exam_id=?1 ORDER BY model_id", {id})) {
    j.Obj().Key("model_id").Int(m.Int("model_id")).Key("model_type").Str(m.Get("model_type"));
    if (m.IsNull("answer_list")) {
      j.Key("answer_text").Str(m.Get("answer_text"));
    } else {
      j.Key("answer_list").Raw(m.Get("answer_list"));
    }
    j.End();
  }
  j.EndArr();
  return Ok(j.Text());
}

std::string WebCalls::ModelConfig(const Params& p) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  if (!ExamExists(id)) return Err(404, "考试不存在");
  Json j;
  j.Arr();
  for (const auto& m : db_->Query("SELECT * FROM model_config WHERE exam_id=?1 ORDER BY model_id, ques_id", {id})) {
    j.Obj().Key("model_id").Int(m.Int("model_id")).Key("ques_id").Int(m.Int("ques_id"));
    j.Key("score_type").Str(m.Get("score_type")).Key("response_type").Int(m.Int("response_type"));
    j.End();
  }
  j.EndArr();
  return Ok(j.Text());
}

std::string WebCalls::StudentAnswer(const Params& p, const std::string& body) {
  if (!TeacherToken(p)) return Expired();
  std::string id = Param(p, "exam_id");
  // The body is "&answer=" and the document, sent as it is or
  // percent-encoded; an encoded document never parses as it is.
  size_t at = body.find("answer=");
  std::string answer = at == std::string::npos ? "" : body.substr(at + 7);
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
  if (doc.HasParseError()) {
    answer = FormDecode(answer);
    doc.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
  }
  if (!ExamExists(id) || Param(p, "stu_id").empty() || doc.HasParseError() || !doc.IsObject() ||
      !doc.HasMember("data") || !doc["data"].IsArray()) {
    return Err(400, "答案数据格式错误");
  }
  db_->Run("INSERT INTO answers VALUES (?1, ?2, ?3, ?4, ?5, strftime('%s','now'))",
           {id, Param(p, "exam_no"), Param(p, "stu_id"), Param(p, "content_id"), answer});
  return Ok("true");
}

}  // namespace standin
