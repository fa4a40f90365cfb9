#include "standins/web/service.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "standins/common/drop.h"
#include "standins/web/consolepages.h"
#include "standins/web/packages.h"
#include "standins/web/pagetext.h"

namespace standin {

namespace {

const char kApiPath[] = "/dorozi/api/common";
constexpr size_t kWorkers = 128;

std::vector<ExamPackageSpec> SeededPackages(SchoolDb* db) {
  std::vector<ExamPackageSpec> specs;
  for (const auto& e : db->Query("SELECT id, title FROM exams ORDER BY id")) {
    ExamPackageSpec exam{e.Get("id"), e.Get("title"), {}};
    for (const auto& p :
         db->Query("SELECT content_id FROM exam_papers WHERE exam_id=?1 ORDER BY paper_id", {e.Get("id")})) {
      exam.content_ids.push_back(p.Get("content_id"));
    }
    specs.push_back(exam);
  }
  return specs;
}

bool ReadFile(const std::string& path, std::string* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string ContentType(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".zip", "application/zip"},           {".wav", "audio/wav"}, {".png", "image/png"}, {".jpg", "image/jpeg"},
      {".html", "text/html; charset=utf-8"}, {".mp3", "audio/mpeg"}};
  size_t dot = path.rfind('.');
  auto it = dot == std::string::npos ? kTypes.end() : kTypes.find(path.substr(dot));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Ids from the query go into the pages' HTML and script text: only letters,
// digits, "_" and "-" are kept.
std::string SafeId(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') out += c;
  }
  return out;
}

UpdateOffer OfferFromJson(const rapidjson::Value& u, UpdateOffer offer) {
  if (u.HasMember("console_version") && u["console_version"].IsString()) {
    offer.console_version = u["console_version"].GetString();
    offer.offer_console = true;
  }
  if (u.HasMember("student_version") && u["student_version"].IsString()) {
    offer.student_version = u["student_version"].GetString();
    offer.offer_student = true;
  }
  if (u.HasMember("force") && u["force"].IsBool()) offer.force = u["force"].GetBool();
  return offer;
}

}  // namespace

WebService::WebService() = default;

WebService::~WebService() { Stop(); }

bool WebService::Start(const WebOptions& options, std::string* error) {
  options_ = options;
  if (mkdir(options.data_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + options.data_dir;
    return false;
  }
  std::string extra;
  if (!options.seed_sql.empty() && !ReadFile(options.seed_sql, &extra)) {
    *error = "cannot read " + options.seed_sql;
    return false;
  }
  if (!db_.Create(options.data_dir + "/school.db", extra, error)) return false;
  files_dir_ = options.data_dir + "/files";
  std::string oss_dir = options.data_dir + "/oss";
  mkdir(oss_dir.c_str(), 0755);
  if (!options.record.empty() && !record_.Open(options.record)) {
    *error = "cannot open the record file " + options.record;
    return false;
  }
  for (const auto& rule : options.faults) faults_.Add(rule);

  StorageAccount account;
  calls_ = std::make_unique<WebCalls>(&db_, files_dir_, account);
  calls_->SetUpdateOffer(options.offer);
  store_ = std::make_unique<ObjectStore>(oss_dir, account);
  analytics_ = std::make_unique<AnalyticsSink>(options.analytics_key, options.analytics_secret);

  auto add = [&](std::unique_ptr<httplib::Server> server, const char* scheme) {
    if (!server->is_valid()) {
      *error = std::string("cannot set up the ") + scheme + " listener";
      return false;
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    // A classroom's worth of clients at once: the library's backlog of 5
    // would drop connection attempts, and its few workers would each wait
    // on one kept-alive connection while the others queue.
    server->new_task_queue = [this] {
      auto* workers = new httplib::ThreadPool(kWorkers);
      NoteWorkersMade();
      return workers;
    };
    // The answer goes out in more than one write (over TLS, a record for the
    // head and one for the body); held back until the first is acknowledged,
    // the body waited for the client's delayed acknowledgement, about 40 ms
    // a call, which the service itself does not spend.
    server->set_tcp_nodelay(true);
    int listener = -1;
    server->set_socket_options([&listener](socket_t fd) {
      httplib::default_socket_options(fd);
      listener = fd;
    });
    int port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      *error = std::string("cannot bind the ") + scheme + " listener";
      return false;
    }
    listen(listener, SOMAXCONN);
    urls_.push_back(std::string(scheme) + "://127.0.0.1:" + std::to_string(port));
    servers_.push_back(std::move(server));
    return true;
  };
  if (!options.tls_dir.empty()) {
    std::string cert = options.tls_dir + "/server.pem";
    std::string key = options.tls_dir + "/server.key";
    if (!add(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https")) return false;
  }
  if (options.http && !add(std::make_unique<httplib::Server>(), "http")) return false;
  base_ = urls_.front();
  calls_->SetBase(base_);
  // The exam pages, opened from disk, report their calls over plain HTTP
  // where there is a listener for it.
  const std::string trace_base = urls_.back().rfind("http://", 0) == 0 ? urls_.back() : base_;
  if (!MakeFiles(files_dir_, SeededPackages(&db_), {trace_base, base_}, error)) return false;
  for (auto& server : servers_) {
    httplib::Server* s = server.get();
    threads_.emplace_back([s] { s->listen_after_bind(); });
  }
  WaitForWorkers();
  return true;
}

void WebService::NoteWorkersMade() {
  {
    std::lock_guard<std::mutex> guard(workers_lock_);
    ++listeners_with_workers_;
  }
  workers_made_.notify_all();
}

// Until then a call waits unanswered in the backlog. Under the thread
// sanitizer each worker's start is waited for, and on a busy machine the
// workers of one listener took longer than a client's whole bound on a call:
// the program is ready only once every listener has them.
void WebService::WaitForWorkers() {
  std::unique_lock<std::mutex> guard(workers_lock_);
  workers_made_.wait(guard, [&] { return listeners_with_workers_ == servers_.size(); });
}

void WebService::Stop() {
  stopping_ = true;
  held_.Close();
  for (auto& server : servers_) server->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::string WebService::RoleOf(const HttpIn& in) const {
  if (in.path == "/__control") return "control";
  if (store_->Claims(in)) return "oss";
  if (in.path == kApiPath) return "web";
  if (in.path.compare(0, 7, "/files/") == 0) return "file";
  if (in.path.compare(0, 6, "/exam/") == 0) return "page";
  if (in.path == AnalyticsSink::kPath) return "analytics";
  if (in.path == ReportSink::kPath) return "report";
  return "unknown";
}

HttpOut WebService::Faulted(const FaultRule& rule, const std::string& role) const {
  HttpOut out;
  if (rule.mode == "redirect") {
    out.status = 302;
    out.content_type = "text/plain";
    out.headers.emplace_back("Location", rule.location);
    return out;
  }
  if (rule.mode == "nonjson") {
    out.content_type = "text/html; charset=utf-8";
    out.body = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
    return out;
  }
  // fail
  if (role == "oss") return StorageError(rule.http_status, "InternalError", "injected failure");
  out.status = rule.http_status;
  std::string mess = rule.error_mess.empty() ? "服务器繁忙，请稍后重试" : rule.error_mess;
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("status");
  w.Int(1);
  w.Key("data");
  w.StartObject();
  w.Key("error_no");
  w.Int(rule.http_status);
  w.Key("error_mess");
  w.String(mess.c_str());
  w.EndObject();
  w.EndObject();
  out.body = buf.GetString();
  return out;
}

HttpOut WebService::File(const HttpIn& in) const {
  std::string rel = in.path.substr(7);
  if (rel.empty() || rel.find("..") != std::string::npos) {
    HttpOut out;
    out.status = 404;
    out.content_type = "text/plain";
    out.body = "not found\n";
    return out;
  }
  HttpOut out;
  if (!ReadFile(files_dir_ + "/" + rel, &out.body)) {
    out.status = 404;
    out.content_type = "text/plain";
    out.body = "not found\n";
    return out;
  }
  out.content_type = ContentType(rel);
  return out;
}

// As the service's page: the signed-in teacher's exams of the console's mode
// (client_type), and the exam he picks from them; its id goes to the console
// through checkData().
std::string WebService::ReviewPage(const httplib::Request& req) {
  const std::string uid = req.get_param_value("uid");
  const std::string token = req.get_param_value("token");
  if (uid.empty() || token.empty() ||
      db_.Query("SELECT uid FROM teachers WHERE uid=?1 AND token=?2", {uid, token}).empty()) {
    return ConsoleReviewNoticeHtml("登录已失效，请重新登录");
  }
  std::vector<ReviewExam> exams;
  for (const auto& e : db_.Query("SELECT id, title FROM exams WHERE teacher_uid=?1 AND (?2 = '' OR client_type=?2) "
                                 "ORDER BY id",
                                 {uid, req.get_param_value("client_type")})) {
    exams.push_back({SafeId(e.Get("id")), e.Get("title")});
  }
  if (!req.has_param("exam_id")) {
    std::string pick;
    {
      std::lock_guard<std::mutex> lock(pick_mutex_);
      pick.swap(review_pick_);
    }
    return ConsoleReviewListHtml(exams, pick);
  }
  const std::string wanted = req.get_param_value("exam_id");
  for (const ReviewExam& exam : exams) {
    if (exam.id == wanted) {
      return ConsoleReviewPageHtml(exam, base_ + "/files/audio/7001_12.wav", base_ + "/files/audio/missing_404.wav");
    }
  }
  return ConsoleReviewNoticeHtml("没有找到这场考试");
}

HttpOut WebService::Page(const HttpIn& in, const httplib::Request& req) {
  HttpOut out;
  out.content_type = "text/html; charset=utf-8";
  // The console's pages report their calls here; the record keeps them.
  if (in.path == kPageTracePath) {
    out.content_type = "text/plain";
    out.body = "ok\n";
    return out;
  }
  if (in.path == "/exam/teacher/selflist") {
    out.body = ReviewPage(req);
  } else if (in.path == "/exam/hostile/exam/teacher/selflist") {
    std::string exam = req.has_param("exam_id") ? SafeId(req.get_param_value("exam_id")) : "9001";
    out.body = HostileReviewPageHtml(exam, base_);
  } else if (in.path == "/exam/student/scoredetail") {
    out.body = ScoreDetailPageHtml(SafeId(req.get_param_value("id")), SafeId(req.get_param_value("uid")),
                                   base_ + "/files/audio/7001_12.wav");
  } else if (in.path == "/exam/special/papergenerate") {
    out.body = ConsolePublishPageHtml();
  } else {
    out.status = 404;
    out.body = "<html><body>not found</body></html>\n";
  }
  return out;
}

HttpOut WebService::Control(const HttpIn& in) {
  HttpOut out;
  if (in.method == "GET") {
    out.body = "{\"faults\":" + faults_.ListJson() + ",\"held\":" + held_.ListJson() + "}";
    return out;
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(in.body.c_str(), in.body.size());
  std::string error;
  int released = -1;
  if (doc.HasParseError() || !doc.IsObject()) {
    error = "expected a JSON object";
  } else if (doc.HasMember("release")) {
    if (doc["release"].IsString() && doc["release"].GetStringLength() > 0) {
      released = held_.Release(doc["release"].GetString());
    } else {
      error = "\"release\" must be a match or \"*\"";
    }
  } else if (doc.HasMember("clear") && doc["clear"].IsBool() && doc["clear"].GetBool()) {
    faults_.Clear();
  } else if (doc.HasMember("review_pick")) {
    if (doc["review_pick"].IsString() && !SafeId(doc["review_pick"].GetString()).empty() &&
        SafeId(doc["review_pick"].GetString()) == doc["review_pick"].GetString()) {
      std::lock_guard<std::mutex> lock(pick_mutex_);
      review_pick_ = doc["review_pick"].GetString();
    } else {
      error = "\"review_pick\" must be an exam id";
    }
  } else if (doc.HasMember("update") && doc["update"].IsObject()) {
    calls_->SetUpdateOffer(OfferFromJson(doc["update"], options_.offer));
  } else if (auto rule = FaultRules::ParseJson(in.body, &error)) {
    faults_.Add(*rule);
  }
  if (!error.empty()) {
    out.status = 400;
    out.body = "{\"ok\":false,\"error\":\"" + error + "\"}";
  } else if (released >= 0) {
    out.body = "{\"ok\":true,\"released\":" + std::to_string(released) + "}";
  } else {
    out.body = "{\"ok\":true}";
  }
  return out;
}

HttpOut WebService::Answer(const std::string& role, const HttpIn& in, const httplib::Request& req, bool* chunked,
                           std::vector<std::pair<std::string, std::string>>* extra) {
  if (role == "control") return Control(in);
  if (role == "oss") return store_->Handle(in);
  if (role == "file") {
    if (req.has_param("nolength") && req.get_param_value("nolength") == "1") *chunked = true;
    return File(in);
  }
  if (role == "page") return Page(in, req);
  if (role == "analytics") {
    std::string event;
    HttpOut out = analytics_->Handle(in, &event);
    if (!event.empty()) extra->emplace_back("event", event);
    return out;
  }
  if (role == "report") {
    // The server keeps the parts by name, so they come in name order.
    std::vector<FormPart> parts;
    for (const auto& [name, part] : req.files) {
      parts.push_back({part.name, part.filename, part.content_type, part.content});
    }
    std::string parts_json;
    HttpOut out = reports_.Handle(in, req.is_multipart_form_data(), parts, &parts_json);
    extra->emplace_back("parts", parts_json);
    return out;
  }
  if (role == "web") {
    Params params;
    for (const auto& [k, v] : req.params) params.emplace(k, v);  // the first of a name wins
    CallReply reply = calls_->Handle(req.get_param_value("_call"), params, in.body);
    HttpOut out;
    out.status = reply.http_status;
    out.body = reply.body;
    return out;
  }
  HttpOut out;
  out.status = 404;
  out.content_type = "text/plain";
  out.body = "no such path\n";
  return out;
}

void WebService::Serve(const httplib::Request& req, httplib::Response& res) {
  HttpIn in;
  in.method = req.method;
  in.path = req.path;
  for (const auto& h : req.headers) {
    if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" || h.first == "LOCAL_PORT") {
      continue;
    }
    in.headers.emplace_back(h.first, h.second);
  }
  in.body = req.body;

  RecordEntry entry;
  entry.role = RoleOf(in);
  entry.method = in.method;
  entry.path = in.path;
  size_t q = req.target.find('?');
  entry.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  if (entry.role == "web") entry.call = req.get_param_value("_call");
  for (const auto& [k, v] : req.params) entry.params.emplace_back(k, v);
  entry.headers = in.headers;
  entry.body = in.body;

  std::optional<FaultRule> fault;
  const FaultTarget target{entry.role, in.path, entry.call};
  if (entry.role != "control") fault = faults_.Take(target);
  bool chunked = false;
  HttpOut out;
  if (fault) {
    entry.fault = fault->mode;
    if (fault->mode == "delay") {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->delay_ms);
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (fault->mode == "hold") {
      if (!held_.Hold(fault->match, target)) {
        const std::string& what = entry.call.empty() ? in.path : entry.call;
        fprintf(stderr, "web_standin: a held %s request went on unreleased after %lld s\n", what.c_str(),
                static_cast<long long>(HeldReplies::kLimit.count()));
      }
    } else if (fault->mode == "drop") {
      DropConnection(req.local_port, req.remote_addr, req.remote_port);
      entry.status = 0;
      record_.Write(entry);
      return;
    } else if (fault->mode == "nolength") {
      chunked = true;
    }
  }
  if (fault && fault->mode == "datafalse") {
    out.body = "{\"status\":0,\"data\":false}";
  } else if (fault && (fault->mode == "fail" || fault->mode == "nonjson" || fault->mode == "redirect")) {
    out = Faulted(*fault, entry.role);
  } else {
    out = Answer(entry.role, in, req, &chunked, &entry.extra);
    if (fault && fault->mode == "notice" && entry.role == "web") {
      out.body =
          "<br />\n<b>Notice</b>:  Undefined index: client in <b>/srv/api/common.php</b> "
          "on line <b>42</b><br />\n" +
          out.body;
    }
  }
  entry.status = out.status;
  res.status = out.status;
  for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
  if (chunked) {
    auto body = std::make_shared<std::string>(std::move(out.body));
    res.set_chunked_content_provider(out.content_type, [body](size_t offset, httplib::DataSink& sink) {
      const size_t kPiece = 16384;
      if (offset < body->size()) {
        sink.write(body->data() + offset, std::min(kPiece, body->size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  } else {
    res.set_content(out.body, out.content_type.c_str());
  }
  record_.Write(entry);
}

}  // namespace standin
