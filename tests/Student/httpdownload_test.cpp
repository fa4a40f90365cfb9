// Web downloads against the web stand-in over HTTPS with the test CA.
#include "Student/httpdownload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Student/proxysettings.h"
#include "Student/sessionstate.h"
#include "tests/standins/web/client.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/tempdir.h"

namespace {

class HttpDownload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(web_.Start({}, true, false)); }
  void TearDown() override { unsetenv("SITE_CA_FILE"); }
  standin_test::WebStandin web_;
  testsupport::TempDir dir_;
};

TEST_F(HttpDownload, TrustsTheSitesCaFile) {
  setenv("SITE_CA_FILE", (standin_test::TestCaDir() + "/ca.pem").c_str(), 1);
  EXPECT_EQ(HttpDownloadFile(web_.https_url() + "/files/update/student.zip", dir_ / "a.zip"), 0);
  EXPECT_GT(std::filesystem::file_size(dir_ / "a.zip"), 0u);
  EXPECT_EQ(HttpDownloadFile(web_.https_url() + "/files/no/such/file.zip", dir_ / "b.zip"), -1);
}

// TrustsTheSitesCaFile loads this same address with the test CA set, so the -1 here comes from the
// certificate check and not from a missing file.
TEST_F(HttpDownload, RefusesAServerItCannotVerify) {
  setenv("SITE_CA_FILE", "", 1);  // the system's CAs only
  EXPECT_EQ(HttpDownloadFile(web_.https_url() + "/files/update/student.zip", dir_ / "a.zip"), -1);
}

// Addresses come from the console and from pages: a local file, given or
// reached by a redirect, is not fetched, and nothing of it lands.
TEST_F(HttpDownload, FetchesWebAddressesOnly) {
  // Without the test CA the HTTPS case below would fail at the certificate, and its -1 would say
  // nothing about redirects.
  setenv("SITE_CA_FILE", (standin_test::TestCaDir() + "/ca.pem").c_str(), 1);
  const std::string secret = dir_ / "secret.zip";
  testsupport::WriteFile(secret, "not the peer's to read");
  const std::string rule = R"({"fault":"redirect","match":"/files/exam/9001","location":"file://)" + secret + "\"}";
  ASSERT_EQ(standin_test::Post(web_.https_url(), "/__control", rule, "application/json").status, 200);
  const std::string cases[] = {"file://" + secret, "file://" + secret + "#.zip",
                               web_.https_url() + "/files/exam/9001.zip"};
  for (const std::string& url : cases) {
    const auto path = dir_ / "got.zip";
    EXPECT_EQ(HttpDownloadFile(url, path), -1) << url;
    EXPECT_EQ(testsupport::ReadFile(path), "") << url;
  }
}

// The console's proxy carries the downloads only while the web service
// cannot be reached directly.
TEST(HttpDownloadProxy, GoesThroughTheConsolesProxyUnlessTheServiceIsReachable) {
  testsupport::RecordingProxy proxy;
  testsupport::TempDir dir;
  ASSERT_NE(proxy.port(), 0);
  g_consoleIp = "127.0.0.1";
  g_proxyPort = proxy.port();
  SetIeProxy(1);
  // The recording proxy also plays the web service here. The request line tells the routes apart:
  // a proxied request names the full address, a direct one only the path.
  const std::string direct = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/files/b.zip";
  struct Case {
    bool reachable;
    std::string url;
    std::string requestLine;
  } cases[] = {
      {false, "http://exam.invalid/files/a.zip", "GET http://exam.invalid/files/a.zip HTTP/1.1"},
      {true, direct, "GET /files/b.zip HTTP/1.1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    g_serverReachable = cases[i].reachable;
    const auto file = dir / ("f" + std::to_string(i));
    EXPECT_EQ(HttpDownloadFile(cases[i].url, file), 0) << cases[i].url;
    EXPECT_EQ(testsupport::ReadFile(file), testsupport::kProxyPage);
    // Exactly one request per download is expected, and the count must hold before line i is read.
    ASSERT_EQ(proxy.Lines().size(), i + 1);
    EXPECT_EQ(proxy.Lines()[i], cases[i].requestLine);
  }
  // The proxy ends with this test, so the setting must not outlive it.
  SetIeProxy(0);
  g_serverReachable = false;
}

}  // namespace
