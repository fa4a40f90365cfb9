// Web downloads against the web stand-in over HTTPS with the test CA.
#include "Student/httpdownload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/standins/web/standin_process.h"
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

TEST_F(HttpDownload, RefusesAServerItCannotVerify) {
  setenv("SITE_CA_FILE", "", 1);  // the system's CAs only
  EXPECT_EQ(HttpDownloadFile(web_.https_url() + "/files/update/student.zip", dir_ / "a.zip"), -1);
}

}  // namespace
