/*
 * Runs the console's two download calls against an in-process HTTP server and checks the files
 * they leave and the messages they post. FileServer supplies whole, chunked, truncated and missing
 * bodies, ProgramFolder names a target under the program's directory, and Download runs one
 * transfer on a worker thread while a TestWindow gathers its posts. Posts then turns those
 * messages into progress values, where -1 means failure and 1 to 100 a percentage. Download has to
 * return before Posts is read, because it joins the worker and collects the messages first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "teacher/remote/curldownload.h"
#include "teacher/remote/curldownloadfile.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/ports.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"
#include "tests/teacher/remote/support/web_server.h"

namespace {

// Repeatable binary content: neighbouring bytes differ by 16 or 17 modulo 256 (0, 16, 32, 49,
// ...), so a lost or doubled byte shows in a comparison. Zero bytes occur in it, which catches
// code that treats the body as a C string.
std::string Bytes(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 131) >> 3);
  return body;
}

// A file server: /pkg/12345.zip with a length, /chunked/678.zip without one,
// /short.zip that promises more than it sends, anything else 404.
class FileServer {
 public:
  explicit FileServer(std::string body) : body_(std::move(body)) {
    // The handler reads body_ in place through this, so the body must stay unchanged while the
    // server runs.
    server_.SetHandler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/pkg/12345.zip") {
        res.set_content(body_, "application/zip");
      } else if (req.path == "/chunked/678.zip") {
        res.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
          // At most 64 KiB per call; the library calls again with the offset moved on. A 1 MiB
          // body takes 16 calls, the last at offset 983040.
          const size_t n = std::min<size_t>(64 * 1024, body_.size() - offset);
          sink.write(body_.data() + offset, n);
          // Ends the chunked stream; without it the provider would be asked for more after the
          // last byte.
          if (offset + n == body_.size()) sink.done();
          return true;
        });
      } else if (req.path == "/short.zip") {
        // For a body of 200000 bytes this announces 400000. The first call sends the 200000, the
        // second arrives with that offset and returns false, so the client sees the connection end
        // at half the promised length.
        res.set_content_provider(body_.size() * 2, "application/zip",
                                 [this](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset >= body_.size()) return false;  // gives up half way
                                   sink.write(body_.data(), body_.size());
                                   return true;
                                 });
      } else {
        res.status = 404;
        res.set_content("not here", "text/plain");
      }
    });
  }
  std::string url(const std::string& path) const { return "http://" + server_.host() + path; }

 private:
  // Declared before server_ and therefore destroyed after it; the other order would let a handler
  // read a dead string during the server's teardown.
  std::string body_;
  WebServer server_;
};

// A folder beside the program for one test, removed afterwards.
class ProgramFolder {
 public:
  // Process id and counter keep parallel runs and successive cases apart, as in "dltest-4242-1".
  // Nothing is created here: the download under test has to make the folder itself.
  ProgramFolder() : name_("dltest-" + std::to_string(getpid()) + "-" + std::to_string(++counter_)) {}
  ~ProgramFolder() {
    // The error_code overload keeps the destructor from throwing. A folder that was never made is
    // no error, and a plain file at this path is removed as well.
    std::error_code ignored;
    std::filesystem::remove_all(path(), ignored);
  }
  const std::string& name() const { return name_; }
  // Downloads are given name(), which they resolve below the program's directory; the checks use
  // this full path to look at the same place.
  std::string path() const { return GetExeDir() + "/" + name_; }

 private:
  static inline int counter_ = 0;
  std::string name_;
};

// Keeps the order of arrival. A wrong message or wParam marks the test as failed, yet the value is
// still collected, so later checks see the full sequence.
std::vector<LPARAM> Posts(TestWindow& window) {
  std::vector<LPARAM> values;
  for (const auto& got : window.got()) {
    EXPECT_EQ(got.msg, 2025u);
    EXPECT_EQ(got.wParam, static_cast<WPARAM>(DownloadProCb));
    values.push_back(got.lParam);
  }
  return values;
}

// Runs execute on a thread of its own, as the console's download threads do,
// and collects what it posted.
bool Download(TestWindow& window, const std::string& url, const std::string& fileName, const std::string& folder) {
  bool answer = false;
  std::thread worker(
      [&] { answer = CCurlDownload::execute(window.hwnd(), url, fileName, 2025, DownloadProCb, folder); });
  // The join makes answer readable here and ends the worker's use of the references it captured.
  worker.join();
  // The count is a ceiling, not an expectation, so the result is ignored.
  window.WaitFor(100000, std::chrono::milliseconds(200));  // take everything posted
  return answer;
}

// The extension runs from the last dot over letters and digits and stops at the first other
// character. In "a.zip?v=1.2" the last dot lies in the query, giving ".2"; in "x.y/../../evil" a
// slash follows it, giving nothing, so no path separator can slip into a file name this way.
TEST(CurlDownloadExtension, LettersAndDigitsAfterTheLastDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/pkg/12345.zip", ".zip"}, {"http://h/pkg/a.zip?v=1.2", ".2"}, {"http://h/pkg/a.zip?token=x", ".zip"},
      {"http://h/a.b/c", ".b"},           {"http://h/x.y/../../evil", ""},    {"nodot", ""},
  };
  for (const auto& [url, ext] : cases) {
    EXPECT_EQ(CCurlDownload::Extension(url), ext) << url;
  }
}

TEST(CurlDownload, KnownLengthReportsRisingProgressAndKeepsTheFile) {
  const std::string body = Bytes(4 * 1024 * 1024 + 17);
  FileServer files(body);
  ProgramFolder folder;
  TestWindow window;
  EXPECT_TRUE(Download(window, files.url("/pkg/12345.zip"), "678", folder.name()));
  EXPECT_EQ(ReadFileBytes(folder.path() + "/678.zip"), body);
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/678.zip.part"));
  std::vector<LPARAM> posts = Posts(window);
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back(), 100);
  // Equal neighbours are allowed, since several posts may fall on one percentage: 40, 40, 41
  // passes, 41, 40 does not. The lower bound of 1 also rules out a -1 in a successful run.
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_GE(posts[i], 1);
    EXPECT_LE(posts[i], 100);
    if (i > 0) {
      EXPECT_GE(posts[i], posts[i - 1]);
    }
  }
}

// Without a length there is no percentage to compute, so even the closing 100 is absent; success
// shows in the return value and the file.
TEST(CurlDownload, UnknownLengthReportsNoProgress) {
  const std::string body = Bytes(1024 * 1024);
  FileServer files(body);
  ProgramFolder folder;
  TestWindow window;
  EXPECT_TRUE(Download(window, files.url("/chunked/678.zip"), "9001", folder.name()));
  EXPECT_EQ(ReadFileBytes(folder.path() + "/9001.zip"), body);
  EXPECT_TRUE(Posts(window).empty());
}

// execute still answers true here: a transfer that was started and failed is told through the
// posted -1, not through the return value.
TEST(CurlDownload, FailuresPostMinusOneOnceAndLeaveNoFinalFile) {
  FileServer files(Bytes(200000));
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"unreachable host", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/pkg/1.zip"},
      {"error page", files.url("/missing.zip")},
      {"cut short", files.url("/short.zip")},
  };
  for (const auto& c : cases) {
    ProgramFolder folder;
    TestWindow window;
    EXPECT_TRUE(Download(window, c.url, "1", folder.name())) << c.name;
    std::vector<LPARAM> posts = Posts(window);
    ASSERT_FALSE(posts.empty()) << c.name;
    // Progress may come before the failure, as in 12, 50, -1, but nothing may follow it and it may
    // not be repeated.
    EXPECT_EQ(posts.back(), -1) << c.name;
    EXPECT_EQ(std::count(posts.begin(), posts.end(), -1), 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/1.zip")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/1.zip.part")) << c.name;
  }
}

TEST(CurlDownload, FolderThatCannotBeMadeAnswersFalse) {
  ProgramFolder blocker;
  // The temporary stream closes at the end of this statement, so a regular file already occupies
  // the path when the download tries to create "sub" beneath it.
  std::ofstream(blocker.path()) << "a file where the folder should be";
  TestWindow window;
  EXPECT_FALSE(Download(window, "http://127.0.0.1:1/x.zip", "1", blocker.name() + "/sub"));
  EXPECT_EQ(Posts(window), std::vector<LPARAM>{-1});
}

// Everything below root, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    files.push_back(std::filesystem::relative(e.path(), root).string());
  }
  // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
  // Folders are listed too, not just files.
  std::sort(files.begin(), files.end());
  return files;
}

// The name comes from a reply (the exam id): one that is not a plain file
// name of the folder is refused before anything is made or written, and the
// caller learns it as a failed download.
TEST(CurlDownload, NamesThatLeaveTheFolderAreRefused) {
  FileServer files(Bytes(1000));
  ProgramFolder root;  // the download folder is root/dl
  TempDir elsewhere;
  struct Case {
    const char* what;
    std::string fileName;
    std::string url;
  };
  // The last three URLs without an extension keep "..", "." and "" bare; with ".zip" added they
  // would become ordinary names. They use localhost because the dots of a numeric host would
  // themselves yield an extension.
  const Case cases[] = {
      {"one level up", "../x", files.url("/pkg/12345.zip")},
      {"two levels up", "../../" + root.name() + "/y", files.url("/pkg/12345.zip")},
      {"up through a folder", "a/../../z", files.url("/pkg/12345.zip")},
      {"absolute", elsewhere.File("abs"), files.url("/pkg/12345.zip")},
      {"a sub-folder", "sub/x", files.url("/pkg/12345.zip")},
      {"backslashes", "..\\x", files.url("/pkg/12345.zip")},
      {"the parent itself", "..", "http://localhost/nodot"},
      {"the folder itself", ".", "http://localhost/nodot"},
      {"empty", "", "http://localhost/nodot"},
      {"a line break", "x\ny", files.url("/pkg/12345.zip")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CCurlDownload::FilePath(root.name() + "/dl", c.fileName, c.url), "");
    TestWindow window;
    EXPECT_FALSE(Download(window, c.url, c.fileName, root.name() + "/dl"));
    EXPECT_EQ(Posts(window), std::vector<LPARAM>{-1});
    // Checks the root, not just root/dl, to show that the refusal comes before a folder is
    // created. The listing is built only when the check fails.
    EXPECT_FALSE(std::filesystem::exists(root.path())) << testing::PrintToString(FilesBelow(GetExeDir()));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  }
  // A name that only looks odd is a plain file name and is kept in the folder.
  TestWindow window;
  // ".." plus ".zip" gives "...zip", which no longer means the parent folder: the rule judges the
  // finished name, not the part passed in.
  EXPECT_EQ(CCurlDownload::FilePath(root.name() + "/dl", "..", files.url("/pkg/12345.zip")),
            root.path() + "/dl/...zip");
  EXPECT_TRUE(Download(window, files.url("/pkg/12345.zip"), "..", root.name() + "/dl"));
  EXPECT_EQ(FilesBelow(root.path()), (std::vector<std::string>{"dl", "dl/...zip"}));
}

// This call takes a full path, posts nothing and answers 0 or -1. Unlike execute it does not make
// a missing folder, so that case counts as a failure.
TEST(CurlDownloadFileTest, WritesTheFileOrNothing) {
  const std::string body = Bytes(300000);
  FileServer files(body);
  TempDir dir;
  EXPECT_EQ(CurlDownloadFile(files.url("/pkg/12345.zip"), dir.File("avatar.png")), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("avatar.png")), body);

  struct Case {
    const char* name;
    std::string url, path;
  };
  const Case cases[] = {
      {"folder missing", files.url("/pkg/12345.zip"), dir.File("no/such/folder/a.png")},
      {"error page", files.url("/missing.png"), dir.File("b.png")},
      {"cut short", files.url("/short.zip"), dir.File("c.png")},
      {"unreachable host", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/a.png", dir.File("d.png")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurlDownloadFile(c.url, c.path), -1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.path + ".part")) << c.name;
  }
}

TEST(CurlDownloadTls, CertificatesAreVerifiedAgainstTheSitesCa) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  WebServer server(ca.cert(), ca.key());
  server.SetHandler([](const httplib::Request&, httplib::Response& res) { res.set_content("bytes", "text/plain"); });
  const std::string url = "https://" + server.host() + "/a.mp3";
  TempDir dir;
  {
    // The setting lives as long as this block; the same server must be rejected once it is gone.
    SiteEnv site({{"ca_file", ca.ca()}});
    EXPECT_EQ(CurlDownloadFile(url, dir.File("trusted.mp3")), 0);
    ProgramFolder folder;
    TestWindow window;
    EXPECT_TRUE(Download(window, url, "pkg", folder.name()));
    // Progress for a five-byte body is left open: no post at all or a last post other than -1 is
    // accepted.
    EXPECT_TRUE(Posts(window).empty() || Posts(window).back() != -1);
    EXPECT_EQ(ReadFileBytes(folder.path() + "/pkg.mp3"), "bytes");
  }
  EXPECT_EQ(CurlDownloadFile(url, dir.File("untrusted.mp3")), -1);
  ProgramFolder folder;
  TestWindow window;
  EXPECT_TRUE(Download(window, url, "pkg", folder.name()));
  EXPECT_EQ(Posts(window), std::vector<LPARAM>{-1});
}

}  // namespace
