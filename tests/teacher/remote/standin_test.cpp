// The console's remote services against the web stand-in program: teacher
// login, the exam content with its object-storage settings, the exam package
// download, and answer packages stored in (and refused by) its object storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "teacher/remote/curldownload.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/remote/ossupload.h"
#include "teacher/foundation/tool.h"
#include "teacher/remote/webcalls.h"
#include "tests/support/wait.h"
#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"

namespace {

using namespace std::chrono_literals;

// The stand-in as a child process, serving HTTPS with the test CA.
class StandIn {
 public:
  StandIn(const std::string& data, const std::string& tls) {
    int out[2];
    // Leaves pid_ at -1 and ready_ false, so the caller's ready() check fails and the destructor
    // does nothing.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's standard output becomes the pipe, through which it announces its address; its
      // error output is discarded.
      dup2(out[1], 1);
      close(out[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execl(WEB_STANDIN_PATH, WEB_STANDIN_PATH, "--data", data.c_str(), "--tls-dir", tls.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied from
      // the test process, which would otherwise run or print twice.
      _exit(127);
    }
    // With the parent's copy of the write end closed, read reports the end of the stream if the
    // child dies early, instead of waiting for the deadline.
    close(out[1]);
    ReadUntilReady(out[0]);
    close(out[0]);
  }
  ~StandIn() {
    // The guard matters: kill with -1 would signal each process the user may signal. Waiting
    // afterwards reaps the child, so it is gone before its data folder is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& host() const { return host_; }
  bool ready() const { return ready_; }

 private:
  void ReadUntilReady(int fd) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      // The short timeout lets the loop check the deadline even when the child prints nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      // Text is accumulated because a line may arrive split over several reads.
      text.append(buf, static_cast<size_t>(n));
      const std::string mark = "listening https://";
      size_t at = text.find(mark);
      if (at != std::string::npos && host_.empty()) {
        size_t end = text.find('\n', at);
        if (end != std::string::npos) host_ = text.substr(at + mark.size(), end - at - mark.size());
      }
      ready_ = text.find("ready\n") != std::string::npos && !host_.empty();
    }
  }

  pid_t pid_ = -1;
  std::string host_;
  bool ready_ = false;
};

// The exam-room window: web replies and upload results.
class ListWindow {
 public:
  ListWindow() {
    hwnd_ = CreateMessageWindow([this](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // wParam tells which type lParam points to, so it is tested before the payload is taken; the
      // other messages are read as web replies.
      if (msg == WM_LISTWND_CB && wParam == UploadProgressCb) {
        if (auto task = TakePayload<UpOssTask>(lParam)) {
          uploads_.push_back(*task);
          COssUpload::OnUploadResult(*task);
        }
      } else if (msg == WM_LISTWND_CB || msg == WM_MAINWND_CB) {
        if (auto record = TakePayload<CurlRequest>(lParam)) replies_.push_back(record->response);
      }
      return 0;
    });
    g_hListWnd = hwnd_;
  }
  ~ListWindow() {
    g_hListWnd = 0;
    DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }
  template <class Pred>
  bool Until(Pred done, std::chrono::milliseconds limit = 30s) {
    // The condition is checked between dispatches, and each dispatch adds at most one entry, so a
    // test for an exact size cannot be jumped over. It is evaluated once more at the end, so the
    // return value tells whether it holds even after a timeout.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return done();
  }
  std::vector<std::string>& replies() { return replies_; }
  std::vector<UpOssTask>& uploads() { return uploads_; }

 private:
  HWND hwnd_ = 0;
  std::vector<std::string> replies_;
  std::vector<UpOssTask> uploads_;
};

// Accepts ids sent either as text or as numbers: 42 and "42" both give "42", and a missing member
// gives an empty string. The value must be an object, and a member that is not a string must be an
// integer.
std::string Member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return "";
  return it->value.IsString() ? it->value.GetString() : std::to_string(it->value.GetInt64());
}

TEST(RemoteAgainstStandIn, LoginContentDownloadAndAnswerPackages) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  TempDir data;
  // Declared after data and ca, so the child is stopped before the folders it uses are removed.
  StandIn standin(data.File("web"), std::filesystem::path(ca.ca()).parent_path().string());
  ASSERT_TRUE(standin.ready());
  ASSERT_TRUE(CDatabase::GetInstance()->Open(data.path()));
  SiteEnv site({{"ca_file", ca.ca()}});
  ClientRun client({{"web_scheme", "https"}, {"web_host", standin.host()}});
  g_threadPool.start(10);
  COssUpload::Init();
  ListWindow window;

  // Teacher login.
  g_schoolIdStr = "1001";
  WebCalls::SendTeacherLogin(window.hwnd(), "teacher1", "123456");
  ASSERT_TRUE(window.Until([&] { return window.replies().size() == 1; }));
  rapidjson::Document login;
  login.Parse(window.replies()[0].c_str());
  // Checked before the members are read, because operator[] requires an object; the reply is
  // printed to show what came instead.
  ASSERT_TRUE(login.IsObject()) << window.replies()[0];
  ASSERT_EQ(login["status"].GetInt(), 0);
  ASSERT_TRUE(login["data"]["login"].GetBool());
  // SendExamContent takes just a window, so token, exam id and exam type are set as globals before
  // the call.
  g_tokenStr = Member(login["data"]["user_info"], "token");

  // Exam content with the storage settings of the exam.
  g_examIdStr = "9001";
  g_examType = 2;
  WebCalls::SendExamContent(window.hwnd());
  ASSERT_TRUE(window.Until([&] { return window.replies().size() == 2; }));
  rapidjson::Document content;
  content.Parse(window.replies()[1].c_str());
  ASSERT_TRUE(content.IsObject());
  ASSERT_EQ(content["status"].GetInt(), 0) << window.replies()[1];
  // A reference into content, which must stay alive and unparsed again while exam is used below.
  const rapidjson::Value& exam = content["data"];

  // The exam package, checked against its digest.
  const std::string folder = "standin-dl-" + std::to_string(getpid());
  TestWindow progress;
  // Called directly on this thread. Its progress posts are not examined; the digest from the same
  // reply judges the file.
  EXPECT_TRUE(CCurlDownload::execute(progress.hwnd(), Member(exam, "res_path"), "9001", 2025, DownloadProCb, folder));
  const std::string package = GetExeDir() + "/" + folder + "/9001.zip";
  EXPECT_EQ(GetFileMD5(package, 32), Member(exam, "res_md5"));
  std::filesystem::remove_all(GetExeDir() + "/" + folder);

  // Answer packages into the exam's bucket.
  COssUpload::SetConfig(Member(exam, "bucket_name"), Member(exam, "endpoint"), Member(exam, "key_id"),
                        Member(exam, "key_secret"));
  std::string ossDir = Member(exam, "upload_path");
  // Object keys here have no leading slash: "/answer/9001" becomes "answer/9001/E1". The emptiness
  // test protects the access to the first character.
  if (!ossDir.empty() && ossDir[0] == '/') ossDir.erase(0, 1);
  ossDir += "/E1";
  const std::string fixtures = FIXTURE_DIR;
  for (const char* name : {"9001_E1_8801_7001_1.zip", "9001_E1_8801_7002_1.zip"}) {
    UpOssTask task;
    task.ossDir = ossDir;
    task.fileName = name;
    task.filePath = fixtures + "/" + name;
    task.examId = 9001;
    task.examNum = 1;
    task.examNo = "E1";
    task.uid = 7001;
    COssUpload::AddUpload(task);
  }
  ASSERT_TRUE(window.Until([&] { return window.uploads().size() == 2; }));
  for (const auto& result : window.uploads()) {
    EXPECT_TRUE(result.success) << result.fileName;
    const std::string stored =
        data.File("web/oss/" + Member(exam, "bucket_name") + "/" + ossDir + "/" + result.fileName);
    EXPECT_EQ(ReadFileBytes(stored), ReadFileBytes(result.filePath)) << stored;
  }
  EXPECT_EQ(COssUpload::GetSuccessCount(), 2);

  // Settings with a wrong secret: the storage refuses every put; four
  // attempts, then the package is given up.
  COssUpload::SetConfig(Member(exam, "bucket_name"), Member(exam, "endpoint"), Member(exam, "key_id"),
                        "not-the-secret");
  // Earlier results and counts are dropped so that the attempts below start at index 0 and the
  // total covers this one package.
  window.uploads().clear();
  COssUpload::ResetCount();
  UpOssTask refused;
  refused.ossDir = ossDir;
  refused.fileName = "9001_E1_8801_7002_1.zip";
  refused.filePath = fixtures + "/" + refused.fileName;
  refused.uid = 7002;
  COssUpload::AddUpload(refused);
  ASSERT_TRUE(window.Until([&] { return window.uploads().size() == 4; }));
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(window.uploads()[i].success);
    EXPECT_EQ(window.uploads()[i].tryNum, i);
  }
  EXPECT_EQ(COssUpload::GetTotalCount(), 1);
  EXPECT_EQ(COssUpload::GetFailCount(), 1);
  EXPECT_TRUE(g_ossFailUidMap[7002]);

  // The uploader stops first, while the pool and the database its jobs use are still there.
  COssUpload::Uninit();
  g_threadPool.stop(std::chrono::milliseconds(2000));
  CDatabase::GetInstance()->Close();
}

}  // namespace
