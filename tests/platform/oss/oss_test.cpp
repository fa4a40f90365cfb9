/*
 * Checks the storage client from its parts up to whole uploads: signing, dates and error replies
 * against fixed answers, then PUTs against loopback servers run by the tests. An OssPut test
 * writes a file into its temporary directory and sends it through Put, which drives the C
 * interface, or through oss::PutObjectFromFile. Most of them then compare the returned code with
 * what the server holds. The HTTP layer has to be initialised before a request and shut down
 * afterwards, which the fixture does around each test. The cancel and stall tests share an atomic
 * flag between the request and a second thread.
 */
#include <gtest/gtest.h>

#include <apr_pools.h>
#include <apr_tables.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/oss/aos.h"
#include "platform/oss/oss_api.h"
#include "platform/oss/oss_auth.h"
#include "platform/oss/oss_xml.h"
#include "platform/oss/storage.h"
#include "tests/teacher/remote/support/ports.h"
#include "tests/teacher/remote/support/storage_server.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"
#include "tests/platform/oss/stalled_storage.h"
#include "tests/support/wait.h"

namespace {

// The storage servers are built with these three values and the client signs with them, so a test
// gets a signature refusal just by passing another secret to Put.
const char* kBucket = "answers";
const char* kKeyId = "KEYID0001";
const char* kSecret = "secret-of-the-test";

std::string Hex(const std::string& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned: a signed 0xb6 would be negative and index before the table.
  // As 182 it gives 182 >> 4 = 11, 'b', and 182 & 15 = 6, '6'.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(OssAuth, HmacSha1MatchesKnownAnswers) {
  struct Case {
    std::string key, text, hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // A key longer than one block is hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(oss_auth::HmacSha1(c.key, c.text)), c.hex) << c.text;
  }
}

TEST(OssAuth, CanonicalTextOrdersOssHeadersAndIgnoresOthers) {
  // The map sorts by raw bytes, so "X-OSS-Meta-b" comes before "x-oss-meta-a". The expected text
  // has a before b, which holds only if names are lower-cased before they are ordered. The
  // lower-case "content-md5" must also be found for the second line, whatever its case.
  std::map<std::string, std::string> headers = {
      {"Content-Type", "application/octet-stream"},
      {"content-md5", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"Date", "Sun, 13 Dec 2026 08:00:00 GMT"},
      {"X-OSS-Meta-b", "2"},
      {"x-oss-meta-a", "1"},
      {"Host", "ignored"},
  };
  EXPECT_EQ(oss_auth::CanonicalText("PUT", headers, "bkt", "upload/exam/57/a_b.zip"),
            "PUT\n1B2M2Y8AsgTpgAmY7PhCfg==\napplication/octet-stream\nSun, 13 Dec 2026 08:00:00 GMT\n"
            "x-oss-meta-a:1\nx-oss-meta-b:2\n/bkt/upload/exam/57/a_b.zip");
}

TEST(OssAuth, HttpDateIsRfc1123InGmt) {
  EXPECT_EQ(oss_auth::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Two bytes fill 16 of the 24 bits of a group: 0x01 0x02 splits into 0, 16 and 8, which are A, Q
  // and I, and one '=' pads the group.
  EXPECT_EQ(oss_auth::Base64("\x01\x02"), "AQI=");
}

TEST(OssXml, ReadsErrorReplyAndRefusesOtherText) {
  oss_xml::ErrorReply reply;
  ASSERT_TRUE(oss_xml::ParseErrorReply(
      "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>bad &amp; wrong</Message>"
      "<RequestId>R1</RequestId></Error>",
      &reply));
  EXPECT_EQ(reply.code, "SignatureDoesNotMatch");
  EXPECT_EQ(reply.message, "bad & wrong");
  EXPECT_EQ(reply.request_id, "R1");
  // The same reply is used again, still holding the code of the good parse, so the first refusal
  // also shows that a failed parse clears it. The html text is well-formed but has another root;
  // the last one breaks off inside an element.
  for (const char* text : {"", "not xml at all", "<html><body>500</body></html>", "<Error><Code>x"}) {
    EXPECT_FALSE(oss_xml::ParseErrorReply(text, &reply)) << text;
    EXPECT_TRUE(reply.code.empty());
  }
}

// One PUT as the uploader makes it: a pool per request, options, config and
// controller in it, the two headers of the uploader.
class OssPut : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, so no request runs on an HTTP layer that did not
  // start.
  void SetUp() override { ASSERT_EQ(aos_http_io_initialize(nullptr, 0), AOSE_OK); }
  void TearDown() override { aos_http_io_deinitialize(); }

  struct Outcome {
    int code = 0;
    std::string error_code, error_msg, req_id;
  };

  // Runs one upload through the C interface and hands back plain values. Everything the request
  // needs is built in a pool of its own, so destroying that pool is the whole clean-up and no
  // state passes from one Put to the next.
  Outcome Put(const std::string& endpoint, const std::string& secret, const std::string& path, const std::string& key,
              const std::string& md5, const std::string& ca = "") {
    apr_pool_t* pool = nullptr;
    apr_pool_create(&pool, nullptr);
    oss_request_options_t* options = oss_request_options_create(pool);
    options->config = oss_config_create(pool);
    // These calls get pointers into the caller's strings. The strings outlive the request, which
    // ends before Put returns, so it does not matter whether the pointers or the characters are
    // kept.
    aos_str_set(&options->config->endpoint, endpoint.c_str());
    aos_str_set(&options->config->access_key_id, kKeyId);
    aos_str_set(&options->config->access_key_secret, secret.c_str());
    options->ctl = aos_http_controller_create(pool, 0);
    options->ctl->options->connect_timeout_s = 10;
    options->ctl->options->ca_file = ca.c_str();
    apr_table_t* headers = apr_table_make(pool, 2);
    apr_table_set(headers, "Content-Type", "application/octet-stream");
    apr_table_set(headers, "Content-MD5", md5.c_str());
    aos_string_t bucket, object, file;
    aos_str_set(&bucket, kBucket);
    aos_str_set(&object, key.c_str());
    aos_str_set(&file, path.c_str());
    apr_table_t* reply_headers = nullptr;
    aos_status_t* s = oss_put_object_from_file(options, &bucket, &object, &file, headers, &reply_headers);
    // The texts are copied before the pool is destroyed, so the outcome does not depend on pool
    // memory. A field may be null, and a std::string must not be built from null.
    Outcome out{s->code, s->error_code ? s->error_code : "", s->error_msg ? s->error_msg : "",
                s->req_id ? s->req_id : ""};
    apr_pool_destroy(pool);
    return out;
  }

  TempDir dir_;
};

TEST_F(OssPut, StoresFileUnderKeyWhenSignatureAndDigestHold) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  std::string body(300000, '\0');
  // As 7 is odd, each run of 256 bytes takes every value once, zero included (i = 37 gives 259,
  // stored as 3). A body cut at a zero byte or with blocks swapped out of step would not compare
  // equal.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  std::string path = dir_.Write("a_b.zip", body);
  Outcome out = Put(storage.endpoint(), kSecret, path, "upload/exam/57/a_b.zip", StorageServer::Md5Base64(body));
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(out.req_id, "REQOK");
  auto objects = storage.Objects();
  // Checked first, because operator[] below would insert an empty object for a missing key.
  ASSERT_EQ(objects.count("upload/exam/57/a_b.zip"), 1u);
  EXPECT_EQ(objects["upload/exam/57/a_b.zip"], body);
}

TEST_F(OssPut, RefusalsCarryTheStoragesCodeAndMessage) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  std::string path = dir_.Write("p.zip", "package bytes");
  std::string good_md5 = StorageServer::Md5Base64("package bytes");
  // Each case spoils one thing and keeps the other right, so the code that comes back can only be
  // due to that one.
  struct Case {
    const char* name;
    std::string secret, md5;
    int code;
    const char* error_code;
  };
  const Case cases[] = {
      {"wrong secret", "not-the-secret", good_md5, 403, "SignatureDoesNotMatch"},
      {"wrong digest", kSecret, StorageServer::Md5Base64("other bytes"), 400, "InvalidDigest"},
  };
  for (const auto& c : cases) {
    Outcome out = Put(storage.endpoint(), c.secret, path, "k/p.zip", c.md5);
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.error_code, c.error_code) << c.name;
    EXPECT_EQ(out.error_msg, std::string("refused: ") + c.error_code) << c.name;
    EXPECT_FALSE(aos_status_is_ok(nullptr));
  }
  EXPECT_TRUE(storage.Objects().empty());
}

TEST_F(OssPut, FailuresBeforeAnyAnswerHaveNegativeCodes) {
  std::string path = dir_.Write("p.zip", "x");
  Outcome refused = Put("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()), kSecret, path, "k/p.zip", "md5");
  EXPECT_EQ(refused.code, AOSE_CONNECTION_FAILED);
  EXPECT_FALSE(refused.error_msg.empty());

  // The code names the file and not the endpoint, so the missing file has to be noticed before a
  // connection attempt decides the outcome.
  Outcome missing = Put("http://127.0.0.1:1", kSecret, dir_.File("gone.zip"), "k/gone.zip", "md5");
  EXPECT_EQ(missing.code, AOSE_OPEN_FILE_ERROR);

  Outcome no_endpoint = Put("", kSecret, path, "k/p.zip", "md5");
  EXPECT_EQ(no_endpoint.code, AOSE_INVALID_ARGUMENT);
}

TEST_F(OssPut, HttpsIsVerifiedAgainstTheGivenCa) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  StorageServer storage(kBucket, kKeyId, kSecret, ca.cert(), ca.key());
  std::string path = dir_.Write("p.zip", "tls bytes");
  std::string md5 = StorageServer::Md5Base64("tls bytes");
  // The two PUTs differ only in their key and in the CA, so the second failure comes from
  // verification. It must also leave nothing stored.
  EXPECT_EQ(Put(storage.endpoint(), kSecret, path, "k/with-ca.zip", md5, ca.ca()).code, 200);
  // Without the test CA the server's certificate is not trusted.
  EXPECT_EQ(Put(storage.endpoint(), kSecret, path, "k/without-ca.zip", md5).code, AOSE_CONNECTION_FAILED);
  auto objects = storage.Objects();
  EXPECT_EQ(objects.count("k/with-ca.zip"), 1u);
  EXPECT_EQ(objects.count("k/without-ca.zip"), 0u);
}

// The plain-valued request the console uses, and its cancel.
TEST_F(OssPut, PlainRequestStoresTheFileAndACancelEndsItWithoutStoring) {
  StorageServer storage(kBucket, kKeyId, kSecret);
  const std::string path = dir_.Write("c.zip", "cancel bytes");
  const std::string md5 = StorageServer::Md5Base64("cancel bytes");
  oss::RequestOptions options;
  options.endpoint = storage.endpoint();
  options.accessKeyId = kKeyId;
  options.accessKeySecret = kSecret;
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/octet-stream"},
                                                                    {"Content-MD5", md5}};
  EXPECT_EQ(oss::PutObjectFromFile(options, kBucket, "k/plain.zip", path, headers).code, 200);

  // The flag is set before the request starts, so this PUT must fail without storing its object.
  // The options hold only a pointer to it: the flag has to outlive the requests, and it is reset
  // below for the next one.
  std::atomic<bool> cancel{true};
  options.cancel = &cancel;
  const oss::Status cancelled = oss::PutObjectFromFile(options, kBucket, "k/cancelled.zip", path, headers);
  EXPECT_EQ(cancelled.code, AOSE_CONNECTION_FAILED);
  EXPECT_FALSE(cancelled.errorMessage.empty());

  // A cancel while the storage has not answered yet ends the wait for it.
  cancel = false;
  storage.Delay(3000);
  // Taken before the PUT starts, so that its arrival is what raises the count above this value and
  // the earlier requests do not count.
  const int before = storage.Arrivals();
  std::thread canceller([&] {
    // Waiting for the arrival makes the cancel hit a request that the storage has already seen,
    // while the delayed answer is still due. If the wait runs out, the flag is set all the same
    // and the PUT can end.
    testsupport::WaitUntil([&] { return storage.Arrivals() > before; });
    cancel = true;
  });
  EXPECT_EQ(oss::PutObjectFromFile(options, kBucket, "k/late.zip", path, headers).code, AOSE_CONNECTION_FAILED);
  canceller.join();
  auto objects = storage.Objects();
  EXPECT_EQ(objects.count("k/plain.zip"), 1u);
  EXPECT_EQ(objects.count("k/cancelled.zip"), 0u);
}

// A storage that goes silent fails the PUT once nothing has moved for the
// stall time, whether it went silent before answering or halfway through
// the body; the caller then gets a failure it can retry.
TEST_F(OssPut, ASilentStorageFailsThePutAfterTheStallTime) {
  struct Case {
    const char* name;
    StalledStorage::Mode mode;
    size_t size;  // large enough, when the storage stops reading, to fill the socket buffers
  };
  // The small request can be sent whole, so the stall falls in the wait for the answer. The large
  // one is 48 MiB (50,331,648 bytes), and its stall falls in the sending.
  const Case cases[] = {
      {"took the request and never answered", StalledStorage::Mode::kNeverAnswers, 1000},
      {"stopped reading the body", StalledStorage::Mode::kStopsReading, 48u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StalledStorage storage(c.mode);
    const std::string path = dir_.Write("stall.zip", std::string(c.size, 'z'));
    oss::RequestOptions options;
    options.endpoint = storage.endpoint();
    options.accessKeyId = kKeyId;
    options.accessKeySecret = kSecret;
    options.stallTimeoutS = 1;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;  // only to end the request when the bound did not
    std::atomic<bool> done{false};
    oss::Status status;
    // The PUT runs on its own thread so that the test can stop waiting for it. The plain status is
    // written there and read only after the join, which orders the two.
    std::thread put([&] {
      status = oss::PutObjectFromFile(options, kBucket, "k/stall.zip", path, {{"Content-MD5", "x"}});
      done = true;
    });
    // The result is taken before cancel is set; the other way round, a PUT ended by the cancel
    // would pass for one ended by the stall time.
    const bool ended = testsupport::WaitUntil([&] { return done.load(); });
    cancel = true;
    put.join();
    EXPECT_TRUE(ended) << "the PUT still waited on a silent storage";
    EXPECT_EQ(status.code, AOSE_CONNECTION_FAILED);
    EXPECT_EQ(status.errorMessage, "no byte moved for 1 s");
    // In the other mode the serving thread does not poll its connections, so its count stays 0.
    if (c.mode == StalledStorage::Mode::kNeverAnswers) {
      EXPECT_GT(storage.BytesRead(), 0);
    }
  }
}

TEST(OssStatus, OnlyTwoHundredsAreOk) {
  for (int code : {200, 204, 299}) {
    aos_status_t s;
    s.code = code;
    EXPECT_TRUE(aos_status_is_ok(&s)) << code;
  }
  // 199 lies just below the accepted range. The negative code stands for failures that happen
  // before any answer, and 0 for a status without one.
  for (int code : {0, 199, 302, 403, 500, -996}) {
    aos_status_t s;
    s.code = code;
    EXPECT_FALSE(aos_status_is_ok(&s)) << code;
  }
}

}  // namespace
