// The peers of the scoring process in a test: the web and cloud stand-ins as
// child processes, a console of the test's own that listens on the scoring
// link, the answer packages the console would have unpacked, and the
// scoring process itself, run from a folder of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/sock.h"
#include "protocol/command.h"
#include "protocol/scoring.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace scoringtest {

using testsupport::TempDir;
using testsupport::WaitUntil;

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The names of everything below a folder, sorted.
inline std::vector<std::string> TreeNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A child process whose first standard-output lines are read until one
// holds `ready`; killed with SIGTERM when the object goes.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& ready, std::vector<std::string> env = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      for (auto& e : env) putenv(e.data());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (ready.empty()) {
      close(out[0]);
      return;
    }
    FILE* in = fdopen(out[0], "r");
    char line[512];
    while (in && fgets(line, sizeof line, in)) {
      lines_.push_back(line);
      if (std::string(line).find(ready) != std::string::npos) break;
    }
    if (in) fclose(in);
  }
  ~Child() { Stop(); }
  void Stop() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  // Waits for the child's end; its exit status, or -1 when it did not end.
  int WaitExit(int limitMs) {
    int status = 0;
    bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limitMs);
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::vector<std::string> lines_;
};

class WebStandin {
 public:
  // tlsDir: serve HTTPS only, with the certificate there; seedSql: run
  // after the seed data.
  explicit WebStandin(std::vector<std::string> faults = {}, const std::string& tlsDir = "",
                      const std::string& seedSql = "") {
    std::vector<std::string> args = {WEB_STANDIN_PATH, "--data", dir_ / "web", "--record", dir_ / "web.jsonl"};
    if (!seedSql.empty()) {
      args.push_back("--seed-sql");
      args.push_back(dir_.Write("seed.sql", seedSql));
    }
    if (tlsDir.empty()) {
      args.push_back("--http");
    } else {
      args.push_back("--tls-dir");
      args.push_back(tlsDir);
    }
    for (auto& f : faults) {
      args.push_back("--fault");
      args.push_back(f);
    }
    child_ = std::make_unique<Child>(args, "ready");
    for (const auto& line : child_->lines()) {
      for (const char* scheme : {"listening http://", "listening https://"}) {
        const size_t skip = std::string(scheme).size();
        auto at = line.find(scheme);
        if (at != std::string::npos) host_ = line.substr(at + skip, line.find_last_not_of("\r\n") - at - skip + 1);
      }
    }
  }
  const std::string& host() const { return host_; }
  // The recorded requests of one call, in order.
  std::vector<std::string> Calls(const std::string& call) const {
    std::vector<std::string> out;
    for (const auto& line : Lines(dir_ / "web.jsonl")) {
      if (line.find("\"call\":\"" + call + "\"") != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  std::string host_;
};

class CloudStandin {
 public:
  explicit CloudStandin(const std::string& script = "") {
    std::vector<std::string> args = {CLOUD_STANDIN_PATH, "--port", "0", "--record", dir_ / "cloud.jsonl"};
    if (!script.empty()) {
      args.push_back("--script");
      args.push_back(dir_.Write("script", script));
    }
    child_ = std::make_unique<Child>(args, "listening");
    for (const auto& line : child_->lines()) {
      auto at = line.find("listening 127.0.0.1:");
      if (at != std::string::npos) port_ = std::stoi(line.substr(at + 20));
    }
  }
  // A failed test keeps the stand-in's record of what reached it.
  ~CloudStandin() {
    if (!::testing::Test::HasFailure()) return;
    dir_.Keep();
    std::cerr << "---- the failed test's cloud stand-in record is kept: " << dir_.path() << "\n";
  }
  CloudStandin(const CloudStandin&) = delete;
  CloudStandin& operator=(const CloudStandin&) = delete;
  int port() const { return port_; }
  // The service goes away: the stand-in ends.
  void Stop() { child_->Stop(); }
  size_t Evaluations() const {
    size_t n = 0;
    for (const auto& line : Lines(dir_ / "cloud.jsonl")) n += line.find("\"kind\":\"evaluation\"") != std::string::npos;
    return n;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

// The console's end of the scoring link: listens on a free loopback port,
// takes the scoring process's connections (a new one replaces the old, as
// the console does) and keeps every message it reads.
class TestConsole {
 public:
  TestConsole() {
    listen_ = net::TcpSocket();
    net::SetReuseAddress(listen_);
    net::Bind(listen_, "127.0.0.1", 0);
    net::Listen(listen_);
    port_ = net::LocalPort(listen_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TestConsole() {
    stop_ = true;
    StopListening();
    CloseConnection();
    if (thread_.joinable()) thread_.join();
    ClosePark();
  }
  int port() const { return port_; }

  bool Send(const wire::Bytes& bytes) {
    int fd = conn_.load();
    return fd >= 0 && net::SendAll(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  }
  void CloseConnection() {
    int fd = conn_.exchange(-1);
    if (fd >= 0) {
      net::Shutdown(fd);
      std::lock_guard<std::mutex> guard(lock_);
      closed_.push_back(fd);
    }
  }
  // Connections are refused from now on. The scoring process keeps calling
  // this port, and a port nothing holds is soon handed to another test's
  // console asking for a free one, which would take this test's scoring
  // process for its own. A socket bound to it that does not listen holds
  // it: calls are refused, and no one asking for a free port is given it.
  void StopListening() {
    int fd = listen_.exchange(-1);
    if (fd < 0) return;
    net::Shutdown(fd);
    net::Close(fd);
    int park = net::TcpSocket();
    net::SetReuseAddress(park);
    if (park >= 0 && !net::Bind(park, "127.0.0.1", port_)) {
      net::Close(park);
      park = -1;
    }
    std::lock_guard<std::mutex> guard(lock_);
    parked_ = park;
  }
  // The port is let go, for another program to take.
  void LetThePortGo() { ClosePark(); }
  // Listens again on the same port, taken over from the socket holding it.
  bool Relisten() {
    int fd = net::TcpSocket();
    net::SetReuseAddress(fd);
    if (!net::Bind(fd, "127.0.0.1", port_) || !net::Listen(fd)) {
      net::Close(fd);
      return false;
    }
    listen_ = fd;
    ClosePark();
    return true;
  }
  int Connections() const { return connections_; }
  // Connections that the scoring process closed (or that broke).
  int Drops() const { return drops_; }

  std::vector<wire::Bytes> Received(int32_t type) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<wire::Bytes> out;
    for (const auto& m : received_) {
      if (proto::TcpMsg::Decode(m.data(), m.size())->type == type) out.push_back(m);
    }
    return out;
  }
  std::vector<proto::StudentEvaluateStatus> Statuses() {
    std::vector<proto::StudentEvaluateStatus> out;
    for (const auto& m : Received(EvaluateStatus)) {
      out.push_back(*proto::StudentEvaluateStatus::DecodeBody(m.data() + 8, m.size() - 8));
    }
    return out;
  }

 private:
  void Serve() {
    while (!stop_) {
      int lfd = listen_.load();
      int cfd = conn_.load();
      if (lfd >= 0 && net::WaitReadable(lfd, 20)) {
        int s = net::Accept(lfd);
        if (s >= 0) {
          int old = conn_.exchange(s);
          if (old >= 0) net::Shutdown(old);
          ++connections_;
        }
        continue;
      }
      if (cfd < 0 || !net::WaitReadable(cfd, 20)) {
        if (lfd < 0 && cfd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      wire::Bytes msg(8);
      if (net::RecvFull(cfd, msg.data(), 8) < 0) {
        if (conn_.compare_exchange_strong(cfd, -1)) ++drops_;
        continue;
      }
      int32_t type = proto::TcpMsg::Decode(msg.data(), 8)->type;
      size_t size = type == EvaluateExamInfo ? 280 : type == EvaluateStatus ? 348 : 8;
      msg.resize(size);
      if (size > 8 && net::RecvFull(cfd, msg.data() + 8, size - 8) < 0) continue;
      std::lock_guard<std::mutex> guard(lock_);
      received_.push_back(msg);
    }
  }

  void ClosePark() {
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      fd = std::exchange(parked_, -1);
    }
    if (fd >= 0) net::Close(fd);
  }

  std::atomic<int> listen_{-1};
  int parked_ = -1;  // holds the port while nothing listens on it
  std::atomic<int> conn_{-1};
  std::atomic<int> connections_{0};
  std::atomic<int> drops_{0};
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::mutex lock_;
  std::vector<wire::Bytes> received_;
  std::vector<int> closed_;
  std::thread thread_;
};

// 16 kHz mono 16-bit PCM with its RIFF header: a tone, so that the
// service hears speech.
inline std::string ToneWav(double seconds) {
  const uint32_t samples = static_cast<uint32_t>(16000 * seconds);
  std::string pcm;
  for (uint32_t i = 0; i < samples; ++i) {
    int16_t v = static_cast<int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000) + le32(32000) +
         le16(2) + le16(16) + "data" + le32(pcm.size()) + pcm;
}

constexpr int kExamId = 9001;
constexpr int kContentId = 8801;
inline const char* kExamNo = "E20261213";
inline const char* kToken = "tk5001teacher0000001";

inline proto::EvaluateJob Job(int32_t type, int uid, int modelId, int modelType, const std::string& examNo = kExamNo) {
  proto::EvaluateJob job;
  job.type = type;
  job.uid = uid;
  job.exam_id = kExamId;
  job.model_type = modelType;
  job.exam_no = examNo;
  job.content_id = kContentId;
  job.model_id = modelId;
  return job;
}

inline std::string AnswerFolder(const std::string& root, const std::string& examNo, int uid, int modelId) {
  return root + "/upload/" + std::to_string(kExamId) + "/" + examNo + "/" + std::to_string(kExamId) + "_" + examNo +
         "_" + std::to_string(kContentId) + "_" + std::to_string(uid) + "_" + std::to_string(modelId);
}

// What the console unpacks for one student under <root>/upload: a
// single-answer package of model 12 (with other answers), a two-question
// package of model 13, a listening answer file of model 30, and the
// student's zip.
inline void WriteAnswerPackages(const std::string& root, const std::string& examNo, int uid) {
  const std::string wav = ToneWav(1.0);
  std::string single = AnswerFolder(root, examNo, uid, 12);
  std::filesystem::create_directories(single);
  std::ofstream(single + "/answer.txt")
      << "[{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":{\"12\":\"rec12\"},"
         "\"other_list\":[{\"ques_id\":\"005\",\"answer\":[\"more\"]}]}]";
  std::ofstream(single + "/rec12.wav") << wav;
  std::string list = AnswerFolder(root, examNo, uid, 13);
  std::filesystem::create_directories(list);
  std::ofstream(list + "/answer.txt") << "[{\"model_id\":\"13\",\"model_type\":\"5\",\"ques_list\":{}}]";
  std::ofstream(list + "/13_1.wav") << wav;
  std::ofstream(list + "/13_2.wav") << wav;
  std::string listen = AnswerFolder(root, examNo, uid, 30);
  std::filesystem::create_directories(listen);
  std::ofstream(listen + "/30.txt")
      << "[{\"model_id\":\"30\",\"model_type\":\"2202\",\"ques_list\":[{\"ques_id\":\"01\",\"answer\":[\"B\"],"
         "\"choose_list\":[\"A\",\"B\"]}]}]";
  std::ofstream(root + "/upload/" + std::to_string(kExamId) + "/" + examNo + "/" + std::to_string(uid) + ".zip")
      << "zip";
}

// The settings of a scoring process that reaches the stand-ins.
inline std::vector<std::string> ScoringEnvironment(const WebStandin& web, const CloudStandin& cloud) {
  return {
      "SITE_WEB_SCHEME=http",
      "SITE_WEB_HOST=" + web.host(),
      "SITE_VOXEM_SERVER=ws://127.0.0.1:" + std::to_string(cloud.port()) + "/",
      "SITE_VOXEM_SERVER_LIST=http://127.0.0.1:" + std::to_string(cloud.port()) + "/serverlist.txt",
      "SITE_SCORING_SECRET_KEY=standin-secret",
      "SITE_SCORING_PING_HOST=127.0.0.1",
  };
}

inline const char* kSettingIni =
    "[config]\nShortVoxemEngineNum=2\nShortTime=10\nLongVoxemEngineNum=2\nLongTime=20\n"
    "ErrVoxemEngineNum=0\nErrTime=\n";

// The scoring process in a folder of its own (its log, upload folder and
// settings are beside it).
class ScoringProcess {
 public:
  explicit ScoringProcess(const std::string& settingIni = kSettingIni) {
    std::filesystem::copy_file(DAVIZEVO_PATH, dir_ / "Davizevo");
    std::filesystem::permissions(dir_ / "Davizevo", std::filesystem::perms::owner_all);
    dir_.Write("setting.ini", settingIni);
  }
  // A failed test keeps the process's folder: its log tells what it did.
  ~ScoringProcess() {
    child_.reset();
    if (!::testing::Test::HasFailure()) return;
    dir_.Keep();
    std::cerr << "---- the failed test's scoring process folder is kept: " << dir_.path() << "\n";
  }
  ScoringProcess(const ScoringProcess&) = delete;
  ScoringProcess& operator=(const ScoringProcess&) = delete;
  const TempDir& dir() const { return dir_; }
  void WritePackages(int uid) const { WriteAnswerPackages(dir_.path(), kExamNo, uid); }
  void Start(int port, const WebStandin& web, const CloudStandin& cloud, uint64_t consoleWnd = 0,
             const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = ScoringEnvironment(web, cloud);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.push_back("VUDAZE_RUNTIME_DIR=" + dir_.path() + "/run");
    std::vector<std::string> args = {dir_ / "Davizevo", "port:" + std::to_string(port),
                                     "hWnd:" + std::to_string(consoleWnd)};
    child_ = std::make_unique<Child>(args, "", env);
  }
  Child& child() { return *child_; }
  std::string Log() const {
    std::string all;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "evaluateLogs", error)) {
      all += ReadWhole(e.path().string());
    }
    return all;
  }
  bool WaitLog(const std::string& text) {
    return WaitUntil([&] { return Log().find(text) != std::string::npos; });
  }
  size_t CountLog(const std::string& text) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> child_;
};

inline wire::Bytes AnswerInfo(const std::string& examNo = kExamNo, const std::string& token = kToken) {
  proto::EvalAnswerInfo info;
  info.exam_id = kExamId;
  info.request_id = examNo;
  info.token = token;
  return info.Encode();
}

inline wire::Bytes ExamInfo(bool testMode = false) {
  proto::EvalExamInfo info;
  info.ans_num = 3;
  info.student_count = 1;
  info.school_id = 1001;
  info.teacher_uid = 5001;
  info.exam_num = 1;
  info.exam_no = kExamNo;
  info.request_id = kExamNo;
  info.exam_name = "期中口语考试";
  info.content_id = kContentId;
  info.test_mode = testMode;
  return info.Encode();
}

inline wire::Bytes StuFinish(int uid, const std::string& examNo = kExamNo) {
  return proto::EvalStuFinish{uid, examNo}.Encode();
}

inline rapidjson::Document Json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return doc;
}

}  // namespace scoringtest
