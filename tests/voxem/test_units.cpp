// The library's inner pieces: evaluation ids, error texts, configuration and
// request parsing, the message queue, the log line, the device id, options.
#include "voxem/src/sdk/voxem.h"
#include "voxem/src/vxn/core/vxn_json.h"
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/engine/vxn_cfg.h"
#include "voxem/src/vxn/engine/vxn_ctl.h"
#include "voxem/src/vxn/engine/vxn_evalid.h"
#include "voxem/src/vxn/msg/vxn_msg.h"
#include "voxem/src/vxn/nk/vxn_cmt.h"
#include "voxem/src/vxn/os/vxn_devid.h"
#include "voxem/src/vxn/os/vxn_settings.h"
#include "voxem/src/vxn/os/vxn_sysinfo.h"
#include "voxem_test_util.h"

#include <cjson/cJSON.h>
#include <climits>
#include <cmath>
#include <regex>
#include <sys/stat.h>

namespace {

// An id is 24 hex digits for twelve bytes: four of seconds, three of host hash, two of process id
// and three of counter. Wider values lose their high bits: pid 0x12345 is printed as 2345, and
// only the low 24 bits of the hash remain.
TEST(VoxemEvalId, LayoutOfTheTwelveBytes) {
  struct Case {
    uint32_t seconds;
    const char *host;
    uint32_t pid;
    uint32_t counter;
    const char *expected;
  } cases[] = {
      // "abc": 97*31*31 + 98*31 + 99 = 96354 = 0x017862
      {0x65A1B2C3, "abc", 0x12345, 1,
       "65a1b2c3"
       "017862"
       "2345"
       "000001"},
      {0, "", 7, 0xABCDEF,
       "00000000"
       "000000"
       "0007"
       "abcdef"},
      // a byte above 0x7f counts as a negative character: -28 = 0x...ffe4
      {1, "\xe4", 0xffff, 2,
       "00000001"
       "ffffe4"
       "ffff"
       "000002"},
  };
  for (const Case &c : cases) {
    // 24 digits and the terminating zero.
    char out[25];
    vxn_evalid_format(out, c.seconds, c.host, c.pid, c.counter);
    EXPECT_STREQ(out, c.expected) << c.host;
  }
}

// Works out the host and process parts independently of the library, then compares them with the
// digits of two ids made back to back.
TEST(VoxemEvalId, MadeFromTheClockTheHostAndTheProcess) {
  char host[256] = "";
  // The array starts zeroed and the last byte is held back, so the name stays terminated even if
  // gethostname cuts a long one.
  gethostname(host, sizeof host - 1);
  uint32_t hash = 0;
  // The cast to signed char fixes the sign of bytes above 0x7f whatever plain char is on the
  // platform. The sum then wraps modulo 2^32, so the order of multiply and add matters but
  // overflow does not.
  for (const char *p = host; *p; ++p) hash = hash * 31 + static_cast<uint32_t>(static_cast<signed char>(*p));
  char expect_host[7], expect_pid[5];
  snprintf(expect_host, sizeof expect_host, "%06x", hash & 0xffffff);
  snprintf(expect_pid, sizeof expect_pid, "%04x", static_cast<unsigned>(getpid()) & 0xffff);

  // The clock is read on both sides of the two calls. A second may tick over in between, so the
  // ids are checked against a range rather than one value.
  uint32_t before = static_cast<uint32_t>(time(nullptr));
  char a[25], b[25];
  vxn_evalid_make(a);
  vxn_evalid_make(b);
  uint32_t after = static_cast<uint32_t>(time(nullptr));
  for (const char *id : {a, b}) {
    std::string s(id);
    ASSERT_EQ(s.size(), 24u);
    uint32_t seconds = static_cast<uint32_t>(std::stoul(s.substr(0, 8), nullptr, 16));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(s.substr(8, 6), expect_host) << host;
    EXPECT_EQ(s.substr(14, 4), expect_pid);
  }
  // Digits 18 to 23 are the counter, and the second id must be exactly one further on. The mask
  // covers the wrap, where 0xffffff is followed by 0. Nothing else in the process may make an id
  // between the two calls.
  EXPECT_EQ((std::stoul(std::string(b).substr(18), nullptr, 16)),
            (std::stoul(std::string(a).substr(18), nullptr, 16) + 1) & 0xffffff);
}

// The comparison is byte for byte, so spacing and member order count. Some texts are spaced with
// errId first, others are compact with error first; 20009 carries no appKey, and 20013 has no
// blank before its closing brace.
TEST(VoxemErrors, EveryErrorTextInItsForm) {
  struct Case {
    int id;
    const char *expected;
  } cases[] = {
      {20000, "{\"errId\": 20000, \"error\": \"param must be json format.\", \"appKey\": \"K\", \"tokenId\": \"T\" }"},
      {20002, "{\"error\":\"param:audio:audioType not found.\",\"errId\":20002,\"appKey\":\"K\",\"tokenId\":\"T\"}"},
      {20003, "{\"error\":\"param:audio:sampleRate is invalid.\",\"errId\":20003,\"appKey\":\"K\",\"tokenId\":\"T\"}"},
      {20004, "{\"error\":\"param:audio:channel is invalid.\",\"errId\":20004,\"appKey\":\"K\",\"tokenId\":\"T\"}"},
      {20005,
       "{\"error\":\"param:audio:sampleBytes only support 2 "
       "now.\",\"errId\":20005,\"appKey\":\"K\",\"tokenId\":\"T\"}"},
      {20009, "{\"errId\": 20009, \"error\": \"Network abnormal.\", \"tokenId\": \"T\" }"},
      {20010, "{\"error\":\"Interface calls in the wrong order!\",\"errId\":20010,\"appKey\":\"K\",\"tokenId\":\"T\"}"},
      {20012, "{\"errId\": 20012, \"error\": \"no cloud configure!\", \"appKey\": \"K\", \"tokenId\": \"T\" }"},
      {20013, "{\"errId\": 20013, \"error\": \"Server timeout.\", \"appKey\": \"K\", \"tokenId\": \"T\"}"},
  };
  for (const Case &c : cases) EXPECT_EQ(vxn_err_json(c.id, "K", "T"), c.expected) << c.id;
}

TEST(VoxemErrors, ValuesAreEscapedSoTheTextStaysJson) {
  // These ids cover both the spaced and the compact form, so escaping is checked in each.
  for (int id : {20000, 20002, 20009, 20010, 20012, 20013}) {
    std::string text = vxn_err_json(id, "k\"ey\\", "to\"ken\n");
    cJSON *root = cJSON_Parse(text.c_str());
    ASSERT_NE(root, nullptr) << text;
    // The parser undoes the escaping, so the quote and the line feed must come back as they went
    // in. tokenId is the member compared because 20009 has no appKey.
    EXPECT_STREQ(cJSON_GetObjectItem(root, "tokenId")->valuestring, "to\"ken\n");
    cJSON_Delete(root);
  }
}

// The port defaults to 80 for wss as well as ws. The path keeps its leading slash and is empty,
// not "/", when the URL ends after the host.
TEST(VoxemConfig, UrlParsing) {
  struct Case {
    const char *url;
    const char *host, *port, *path;
  } cases[] = {
      {"ws://h.example:8080/x/y", "h.example", "8080", "/x/y"},
      {"ws://h.example:8080", "h.example", "8080", ""},
      {"ws://h.example", "h.example", "80", ""},
      {"wss://h.example/p", "h.example", "80", "/p"},
  };
  for (const Case &c : cases) {
    vxn_url u;
    ASSERT_EQ(vxn_url_parse(&u, c.url), 0) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
  vxn_url u;
  EXPECT_EQ(vxn_url_parse(&u, "no-slash-here"), -1);
}

// Owns one configuration for the length of a scope, so it is freed even when a failed ASSERT
// returns early. It must not be copied: both copies would free the same pointer.
struct Cfg {
  vxn_cfg *cfg = vxn_cfg_new();
  ~Cfg() { vxn_cfg_free(cfg); }
};

TEST(VoxemConfig, MembersDefaultsAndWrongKinds) {
  {
    Cfg c;  // no list: the server list is switched off with an empty URL
    // APPKEY in capitals still fills app_key, so member names are matched without regard to case.
    // The cloud object alone is enough to set cloud to 1, and the time-outs and server it leaves
    // out take their defaults.
    ASSERT_EQ(vxn_cfg_parse(c.cfg, "{\"APPKEY\":\"ak\",\"secretKey\":\"sk\",\"cloud\":{\"serverList\":\"\"}}"), 0);
    EXPECT_STREQ(c.cfg->app_key, "ak");
    EXPECT_STREQ(c.cfg->secret_key, "sk");
    EXPECT_EQ(c.cfg->cloud, 1);
    EXPECT_EQ(c.cfg->server_timeout, 60);
    EXPECT_EQ(c.cfg->connect_timeout, 10);
    EXPECT_EQ(c.cfg->server.host, "cloud.voxem.local");
    EXPECT_EQ(c.cfg->server.port, "8080");
  }
  {
    Cfg c;
    ASSERT_EQ(vxn_cfg_parse(c.cfg,
                            "{\"cloud\":{\"serverList\":\"\",\"serverTimeout\":\"30\","
                            "\"connectTimeout\":3,\"server\":\"ws://127.0.0.1:9/\"}}"),
              0);
    EXPECT_EQ(c.cfg->server_timeout, 60);  // a string of digits is not a number
    EXPECT_EQ(c.cfg->connect_timeout, 3);
    EXPECT_EQ(c.cfg->server.port, "9");
  }
  {
    Cfg c;  // no cloud member: no cloud client
    ASSERT_EQ(vxn_cfg_parse(c.cfg, "{\"appKey\":\"a\",\"secretKey\":\"s\"}"), 0);
    EXPECT_EQ(c.cfg->cloud, 0);
  }
  {
    Cfg c;  // keys longer than their fields are cut
    std::string cfg = "{\"appKey\":\"" + std::string(300, 'k') + "\"}";
    ASSERT_EQ(vxn_cfg_parse(c.cfg, cfg.c_str()), 0);
    // The field keeps 127 of the 300 characters.
    EXPECT_EQ(strlen(c.cfg->app_key), 127u);
  }
  // Two objects, so the second failure can't be a leftover of the first.
  Cfg bad1, bad2;
  EXPECT_EQ(vxn_cfg_parse(bad1.cfg, "not json"), -1);
  // A server URL that can't be parsed fails the whole configuration, rather than falling back to
  // the default server.
  EXPECT_EQ(vxn_cfg_parse(bad2.cfg, "{\"cloud\":{\"serverList\":\"\",\"server\":\"noslash\"}}"), -1);
}

// Feeds raw HTTP replies to the function that applies a server list and checks three results: the
// connect time-out, the server kept and the log. The time-out is taken even when the list is
// missing or of the wrong kind, but a reply without a JSON body changes nothing and leaves the
// default of 10.
TEST(VoxemConfig, ServerListReply) {
  // nothing can listen on port 0: the choice finds no server and the configured one stays
  const std::string down1 = "ws://127.0.0.1:0";
  const std::string down2 = "ws://localhost:0";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  struct Case {
    const char *name;
    std::string reply;
    // Seconds, while the reply gives milliseconds: 1500 / 1000 is 1 in whole numbers. 3e9 is first
    // held to INT_MAX, which gives 2147483.
    int connect_timeout;
    const char *logged;  // what the log says of a reply that is refused
  } cases[] = {
      {"timeout in milliseconds, whole seconds kept",
       head + "{\"timeout\":1500,\"ping\":\"\",\"log\":\"\",\"serverList\":[\"" + down1 + "\",\"" + down2 + "\"]}", 1,
       nullptr},
      {"no list: the time-out still applies", head + "{\"timeout\":4000}", 4,
       " serverlist reply without a list of servers"},
      {"time-out beyond the int range is held to it", head + "{\"timeout\":3e9}", INT_MAX / 1000,
       " serverlist reply without a list of servers"},
      {"list not an array", head + "{\"timeout\":2000,\"serverList\":\"" + down1 + "\"}", 2,
       " serverlist reply without a list of servers"},
      {"not JSON", head + "timeout=1500", 10, " serverlist reply refused: no JSON body"},
      {"no blank line", "{\"timeout\":1500}", 10, " serverlist reply refused: no JSON body"},
      {"JSON in the headers only", "{\"timeout\":1500}\r\n\r\n", 10, " serverlist reply refused: no JSON body"},
  };
  vt::TempDir dir;
  for (const Case &c : cases) {
    Cfg cfg;
    // A fresh configuration for each case, so a time-out set by one reply can't pass for the
    // result of the next.
    ASSERT_EQ(vxn_cfg_parse(cfg.cfg, "{\"cloud\":{\"serverList\":\"\",\"server\":\"ws://127.0.0.1:9/\"}}"), 0);
    std::string log = dir.file("list.log");
    vxn_log_open(log.c_str());
    vxn_cfg_apply_server_list(cfg.cfg, c.reply.c_str());
    // Closed before the file is read, so the text compared is what the log left on disk.
    vxn_log_close();
    EXPECT_EQ(cfg.cfg->connect_timeout, c.connect_timeout) << c.name;
    EXPECT_EQ(cfg.cfg->server.text, "ws://127.0.0.1:9/") << c.name;
    std::string text = vt::read_all(log);
    // The case with nothing to log stands first in the table, so its check that no "serverlist
    // reply" line exists reads a log that no refused reply has touched yet.
    if (c.logged)
      EXPECT_NE(text.find(c.logged), std::string::npos) << c.name << ": " << text;
    else
      EXPECT_EQ(text.find("serverlist reply"), std::string::npos) << c.name << ": " << text;
  }
}

TEST(VoxemJson, IntegerMembersAreHeldToTheIntRange) {
  struct Case {
    const char *json;
    int expected;
  } cases[] = {
      {"{\"n\":42}", 42},
      {"{\"n\":-7.9}", -7},  // cut toward zero
      {"{\"n\":2147483647}", INT_MAX},
      {"{\"n\":-2147483648}", INT_MIN},
      {"{\"n\":2147483648}", INT_MAX},
      {"{\"n\":3e9}", INT_MAX},
      {"{\"n\":-3e9}", INT_MIN},
      {"{\"n\":1e400}", INT_MAX},  // infinity
      {"{\"n\":-1e400}", INT_MIN},
      {"{\"n\":true}", 1},
  };
  for (const Case &c : cases) {
    cJSON *doc = cJSON_Parse(c.json);
    // A start value that no case expects, so a call that returns true without storing anything is
    // noticed.
    int value = 12345;
    EXPECT_TRUE(vxn_json_int(doc, "n", &value)) << c.json;
    EXPECT_EQ(value, c.expected) << c.json;
    cJSON_Delete(doc);
  }
  cJSON *doc = cJSON_CreateObject();
  // JSON text has no way to write NaN, so the member is built through the cJSON interface.
  cJSON_AddNumberToObject(doc, "n", std::nan(""));
  int value = 12345;
  EXPECT_TRUE(vxn_json_int(doc, "n", &value));
  // NaN has no nearest int; it is stored as 0 and still counts as found. Only a missing member
  // gives false.
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(vxn_json_int(doc, "missing", &value));
  cJSON_Delete(doc);
}

TEST(VoxemSettings, SiteIniLookupAndEnvironment) {
  const std::string ini =
      "; site settings\n[other]\nvoxem_server = ws://wrong/\n[Site]\n"
      "  VOXEM_SERVER =  ws://10.0.0.1:8080/  \nempty=\n";
  std::string v;
  // Section and key are both found whatever their case, and blanks around the name and the value
  // are dropped. The same key under [other] comes first in the text and must be passed over.
  EXPECT_TRUE(vxn_settings_lookup(ini, "voxem_server", &v));
  EXPECT_EQ(v, "ws://10.0.0.1:8080/");
  // voxem_server is the beginning of this key, so a match on the prefix alone would wrongly find
  // it.
  EXPECT_FALSE(vxn_settings_lookup(ini, "voxem_server_list", &v));
  EXPECT_EQ(vxn_setting("voxem_no_such_key", "fallback"), "fallback");

  // without "server" in the configuration the setting names the service
  setenv("SITE_VOXEM_SERVER", "ws://127.0.0.1:9/", 1);
  Cfg c;
  ASSERT_EQ(vxn_cfg_parse(c.cfg, "{\"cloud\":{\"serverList\":\"\"}}"), 0);
  EXPECT_EQ(c.cfg->server.port, "9");
  Cfg given;  // the configuration's own member wins
  ASSERT_EQ(vxn_cfg_parse(given.cfg, "{\"cloud\":{\"serverList\":\"\",\"server\":\"ws://127.0.0.1:7/\"}}"), 0);
  EXPECT_EQ(given.cfg->server.port, "7");
  // The environment belongs to the whole process; left set, it would replace the default server
  // that other tests in this binary expect.
  unsetenv("SITE_VOXEM_SERVER");
}

// Request defaults are compress 1, quality 8, complexity 2 and the rest off. Only "raw" turns
// compression off: an unknown name such as "zip" keeps the default and is not an error, whereas
// text that isn't JSON returns -1.
TEST(VoxemConfig, RequestParameters) {
  struct Case {
    const char *text;
    int compress, quality, complexity, vbr, intensity;
    const char *core;
  } cases[] = {
      {"{}", 1, 8, 2, 0, 0, ""},
      {"{\"audio\":{\"compress\":\"raw\"}}", 0, 8, 2, 0, 0, ""},
      {"{\"audio\":{\"compress\":\"speex\"}}", 1, 8, 2, 0, 0, ""},
      {"{\"audio\":{\"compress\":\"zip\"}}", 1, 8, 2, 0, 0, ""},
      {"{\"audio\":{\"quality\":4,\"complexity\":5,\"vbr\":true}}", 1, 4, 5, 1, 0, ""},
      {"{\"soundIntensityEnable\":true,\"request\":{\"coreType\":\"en.sent.score\"}}", 1, 8, 2, 0, 1, "en.sent.score"},
  };
  for (const Case &c : cases) {
    vxn_param p;
    ASSERT_EQ(vxn_param_parse(&p, c.text), 0) << c.text;
    EXPECT_EQ(p.compress, c.compress) << c.text;
    EXPECT_EQ(p.quality, c.quality) << c.text;
    EXPECT_EQ(p.complexity, c.complexity) << c.text;
    EXPECT_EQ(p.vbr, c.vbr) << c.text;
    EXPECT_EQ(p.sound_intensity, c.intensity) << c.text;
    EXPECT_STREQ(p.core_type, c.core) << c.text;
  }
  vxn_param p;
  EXPECT_EQ(vxn_param_parse(&p, "{broken"), -1);
}

// A higher priority is received first, and equal priorities keep the order of posting. C goes
// ahead of A and B, D ahead of C, E behind C but still ahead of A, and F joins the end as priority
// 0, which gives DCEABF.
TEST(VoxemQueue, PriorityOrderAndPriorityWaits) {
  vxn_mq *mq = vxn_mq_new();
  vxn_msg_post(mq, "A", 1, 2, "", 0);
  vxn_msg_post(mq, "B", 1, 2, "", 0);
  vxn_msg_post(mq, "C", 1, 9, "", 1);
  vxn_msg_post(mq, "D", 1, 17, "", 2);
  vxn_msg_post(mq, "E", 1, 13, "", 1);
  vxn_msg_post(mq, "F", 1, 2, "", -5);  // a negative priority counts as 0
  std::string order;
  vxn_msg *m;
  // Lowest priority 0 and a wait of 0 ms: takes whatever is queued and ends at once when the queue
  // is empty.
  while (vxn_mq_recv(mq, &m, 0, 0) == 0 && m) {
    // Posted with length 1, so reading the data as a string relies on a zero byte following it.
    order += reinterpret_cast<char *>(m->data);
    vxn_msg_free(m);
  }
  EXPECT_EQ(order, "DCEABF");

  // only ordinary messages queued: a wait for priority 1 times out and leaves them
  vxn_msg_post(mq, "feed", 4, 2, "id-1", 0);
  // Cleared first, so ETIMEDOUT can only come from the call below.
  errno = 0;
  EXPECT_NE(vxn_mq_recv(mq, &m, 1, 50), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  // Posts while the main thread is already waiting, so the receive must be woken by the new
  // message. It must also pick that one although the older feed is still queued.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    vxn_msg_post(mq, "result", 6, 9, "id-1", 1);
  });
  ASSERT_EQ(vxn_mq_recv(mq, &m, 1, 2000), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 9);
  EXPECT_STREQ(m->id, "id-1");
  vxn_msg_free(m);
  poster.join();
  // The feed that both priority waits passed over is still there.
  ASSERT_EQ(vxn_mq_recv(mq, &m, 0, 0), 0);
  EXPECT_EQ(m->type, 2);
  vxn_msg_free(m);
  vxn_mq_free(mq);
}

TEST(VoxemQueue, DroppingFeedsKeepsTheMessagesThatEndOrStartAnEvaluation) {
  vxn_mq *mq = vxn_mq_new();
  vxn_msg_post(mq, "feed", 4, VXN_MSG_FEED, "", 0);
  vxn_msg_post(mq, "stop", 4, VXN_MSG_STOP, "", 0);
  vxn_msg_post(mq, "start", 5, VXN_MSG_START, "", 0);
  vxn_msg_post(mq, "feed", 4, VXN_MSG_FEED, "", 0);
  // Drops from the head and stops in front of the first START or DELETE. The feed and the stop go,
  // hence 2; the start and the feed behind it stay.
  EXPECT_EQ(vxn_mq_drop_until(mq, {VXN_MSG_START, VXN_MSG_DELETE}), 2);
  vxn_msg *m = nullptr;
  ASSERT_EQ(vxn_mq_recv(mq, &m, 0, 0), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, VXN_MSG_START);
  vxn_msg_free(m);
  // With no types to stop at, the queue is emptied; only the feed behind the start was left.
  EXPECT_EQ(vxn_mq_drop_until(mq, {}), 1);
  errno = 0;
  EXPECT_NE(vxn_mq_recv(mq, &m, 0, 0), 0) << "the count must follow the dropped messages";
  EXPECT_EQ(errno, ETIMEDOUT);

  // A delete posted from another thread while the feeds are dropped lands
  // at the head; it must survive every interleaving.
  for (int round = 0; round < 500; round++) {
    for (int i = 0; i < 8; i++) vxn_msg_post(mq, "feed", 4, VXN_MSG_FEED, "", 0);
    // Priority 1 puts the delete ahead of the feeds. It may arrive before, during or after the
    // drop; if it comes first, the drop stops at once and the feeds remain.
    std::thread deleter([&] { vxn_msg_post(mq, nullptr, 0, VXN_MSG_DELETE, "", 1); });
    vxn_mq_drop_until(mq, {VXN_MSG_START, VXN_MSG_DELETE});
    // Joined before counting, so the delete has been posted by the time the queue is drained.
    deleter.join();
    int deletes = 0;
    // Takes out any feeds left over too, so each round starts with an empty queue.
    while (vxn_mq_recv(mq, &m, 0, 0) == 0 && m) {
      deletes += m->type == VXN_MSG_DELETE;
      vxn_msg_free(m);
    }
    ASSERT_EQ(deletes, 1) << "round " << round;
  }
  vxn_mq_free(mq);
}

// A waiting post is released by vxn_msg_free, not by the receive. The sender may therefore rely on
// the receiver being done with the message once the call returns.
TEST(VoxemQueue, WaitingPostReturnsWhenTheReceiverFrees) {
  vxn_mq *mq = vxn_mq_new();
  std::atomic<bool> returned{false};
  std::thread poster([&] {
    vxn_msg_send_to_mq_wait(mq, nullptr, 0, 8, "", 1);
    returned = true;
  });
  vxn_msg *m = nullptr;
  ASSERT_EQ(vxn_mq_recv(mq, &m, 0, 2000), 0);
  // Gives the poster time to return too early, which would show up in the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  vxn_msg_free(m);
  // This join ends only if the free above woke the poster.
  poster.join();
  EXPECT_TRUE(returned.load());
  vxn_mq_free(mq);
}

// Every command must be kept even when the socket can't take another wake-up, so the number of
// commands received has to follow the queue and not the wake-ups.
TEST(VoxemCommandPipe, ManyCommandsWhileNobodyReadsNeverBlockAndKeepTheirOrder) {
  vxn_cmt_pipe *pipe = vxn_cmt_pipe_new();
  ASSERT_NE(pipe, nullptr);
  const int count = 20000;  // far more wake-ups than the socket holds
  std::atomic<int> sent{0};
  std::thread sender([&] {
    for (int i = 0; i < count; i++) {
      std::string payload = std::to_string(i);
      // The second number runs from 1 to 200 and starts over, so i = 199 sends 200 and i = 200
      // sends 1. Only sends that return 0 are counted.
      if (vxn_cmt_send(pipe, vxn_cmt_new(VXN_CMT_AUDIO, payload.data(), payload.size()), 1 + i % 200) == 0) sent++;
    }
  });
  testsupport::WaitUntil([&] { return sent.load() == count; });
  ASSERT_EQ(sent.load(), count);  // a blocked sender would never get here
  sender.join();
  // Receives pairs of the number given to the send and the command itself. The commands now belong
  // to the test, which frees each one in the loop below.
  std::deque<std::pair<int, vxn_cmt *>> got;
  EXPECT_EQ(vxn_cmt_recv_all(pipe, &got), count);
  for (int i = 0; i < count; i++) {
    EXPECT_EQ(got[i].first, 1 + i % 200);
    EXPECT_EQ(got[i].second->payload, std::to_string(i));
    vxn_cmt_free(got[i].second);
  }
  vxn_cmt_pipe_free(pipe);
}

// Eight hours are added to UTC, so an evening time moves into the next day and, on 31 December,
// into the next year. The expected texts are fixed, so the result can't depend on the machine's
// own time zone. The trailing blank is part of the text.
TEST(VoxemLog, TimeIsChinaStandardTimeWithTheDateCarried) {
  struct Case {
    int64_t unix_ms;
    const char *expected;
  } cases[] = {
      {1797192900123LL, "2026-12-14 04:15:00.123 "},  // 2026-12-13 20:15:00.123 UTC
      {1797177540000LL, "2026-12-13 23:59:00.000 "},  // 15:59 UTC
      {1798747200000LL, "2027-01-01 04:00:00.000 "},  // 2026-12-31 20:00 UTC
      {1797120000999LL, "2026-12-13 08:00:00.999 "},  // midnight UTC
  };
  for (const Case &c : cases) {
    char out[64];
    vxn_log_format_time(out, sizeof out, c.unix_ms);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(VoxemLog, LineFormatAndFirstPathWins) {
  vt::TempDir dir;
  std::string first = dir.file("a.log"), second = dir.file("b.log");
  vxn_log_open(first.c_str());
  // Opening an open log keeps the first path but still counts: it takes two closes to shut it.
  // That is why "still open" is written after the first close and the last line is not.
  vxn_log_open(second.c_str());
  vxn_log("hello %d", 42);
  vxn_log("ends with its own line feed\n");
  vxn_log_close();
  vxn_log("still open");
  vxn_log_close();
  vxn_log("closed: not written");
  std::string text = vt::read_all(first);
  // The message follows the function name without a blank. TestBody is the method that GoogleTest
  // generates around the code of a TEST.
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*test_units\.cpp#\d+ TestBody\(\)hello 42\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
  // Three messages, three line feeds: one is added where the message has none and not doubled
  // where it has its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("still open"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  // The second path must not even leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(second));
}

// The first field is preferred to the fourth, and from a comma-separated list only the first entry
// is used. With both empty, the id is put together from hashes of the other fields.
TEST(VoxemDeviceId, UdidFromTheIdentifiers) {
  vxn_devid_sources both{"aabbccddeeff,112233445566", "", "", "bfebfbff000906ea", ""};
  EXPECT_EQ(vxn_devid_make_udid(both, 0), "aabbccddeeff");
  vxn_devid_sources cpu{"", "", "", "bfebfbff000906ea,other", ""};
  EXPECT_EQ(vxn_devid_make_udid(cpu, 0), "bfebfbff000906ea");
  // biosid "A" -> 65 = 0x41; "" -> 00; "ab" -> 97*131+98 = 12805 = 0x3205
  vxn_devid_sources neither{"", "A", "", "", "ab"};
  std::string udid = vxn_devid_make_udid(neither, 0x1234);
  ASSERT_EQ(udid.size(), 12u);
  // The second to fifth fields give one byte each, the low byte of their hash: 0x41, then 00 and
  // 00 for the two empty ones, then 05 out of 0x3205.
  EXPECT_EQ(udid.substr(0, 8), "41000005");
  // Only the form of the last four digits is checked, not their value.
  EXPECT_TRUE(std::regex_match(udid.substr(8), std::regex("[0-9a-f]{4}")));
}

TEST(VoxemDeviceId, Normalising) {
  // Letters become lower case, blanks and the hyphen are dropped, empty lines are skipped and the
  // remaining lines are joined with commas.
  EXPECT_EQ(vxn_devid_normalise("  Serial-123 AB \n\n\t xyz\r\n"), "serial123ab,xyz");
  std::string many;
  // 40 lines of 10 or 11 characters and 39 commas make 469 characters, well over the 255 allowed.
  for (int i = 0; i < 40; i++) many += "abcdefghi" + std::to_string(i) + "\n";
  std::string joined = vxn_devid_normalise(many);
  EXPECT_LE(joined.size(), 255u);
  // Two entries of 10 characters and one comma, showing that the beginning is kept when the rest
  // is cut.
  EXPECT_EQ(joined.substr(0, 21), "abcdefghi0,abcdefghi1");
}

TEST(VoxemDeviceId, StoreKeepsTheIdForEveryRunAndEveryUser) {
  vt::TempDir dir;
  std::string store = dir.file("device-id");
  setenv("SITE_VOXEM_DEVICE_ID_FILE", store.c_str(), 1);
  // The id is remembered within the process; without this, one fetched earlier would be returned
  // and the new store never looked at.
  vxn_device_id_forget();
  char id[64];
  ASSERT_EQ(voxem_get_device_id(id), 0);
  EXPECT_GT(strlen(id), 0u);
  struct stat st;
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  // The mask removes the file type bits. Mode 0644 lets every user read the id while only the
  // owner can rewrite it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  vxn_device_id_forget();  // a new run reads the store
  char again[64];
  ASSERT_EQ(voxem_get_device_id(again), 0);
  EXPECT_STREQ(again, id);

  // Replaces the stored id by hand. The next call must return it normalised, in lower case and
  // without the line feed, which also proves that the store was read.
  FILE *f = fopen(store.c_str(), "w");
  fputs("CafeBabe01\n", f);
  fclose(f);
  vxn_device_id_forget();
  ASSERT_EQ(voxem_get_device_id(id), 0);
  EXPECT_STREQ(id, "cafebabe01");
  // Forgotten again so that the id from this temporary store doesn't outlive the test.
  vxn_device_id_forget();
  unsetenv("SITE_VOXEM_DEVICE_ID_FILE");
  EXPECT_EQ(voxem_get_device_id(nullptr), -1);
}

// Only the numbers of the kernel release are used: 6.1.0 becomes 6.1(0), the os text adds a 1, and
// what follows the hyphen is ignored. A release that can't be read gives an empty text.
TEST(VoxemSysinfo, VersionsAndArchitecture) {
  char ov[64], os[20];
  vxn_sysinfo_versions("6.1.0-18-amd64", ov, sizeof ov, os, sizeof os);
  EXPECT_STREQ(ov, "6.1(0)");
  EXPECT_STREQ(os, "6.1(0)1");
  vxn_sysinfo_versions("garbage", ov, sizeof ov, os, sizeof os);
  EXPECT_STREQ(ov, "");
  EXPECT_EQ(vxn_sysinfo_arch_number("x86_64"), 8664);
  EXPECT_EQ(vxn_sysinfo_arch_number("i686"), 586);
  EXPECT_EQ(vxn_sysinfo_get()->version, 16779264);
}

// The swing is the highest sample minus the lowest: (3200 + 3200) * 0.5 / 320 = 10. Full scale
// gives 65535 * 0.5 / 320, about 102, and is held to 100.
TEST(VoxemIntensity, HalfTheSwingOver320CappedAt100) {
  // The samples become a byte string that may contain zeros, so its length has to come from size()
  // and not from strlen.
  auto chunk = [](std::vector<int16_t> s) { return vt::pcm_bytes(s); };
  struct Case {
    std::string bytes;
    double expected;
  } cases[] = {
      {chunk({3200, -3200, 0}), 10.0},
      {chunk({100, 200}), 0.0},  // (200 - 0) * 0.5 / 320 = 0.31
      {chunk({-32768, 32767}), 100.0},
      {chunk({-640}) + "x", 1.0},  // an odd last byte is not a sample
  };
  for (const Case &c : cases)
    EXPECT_EQ(vxn_ctl_sound_intensity(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                      static_cast<int>(c.bytes.size())),
              c.expected);
}

// Options 1 to 3 answer without an engine. The return value is the length written, without the
// terminating zero, or -1 for an unknown option, a null buffer or a size of 0.
TEST(VoxemOpt, Options) {
  char buf[256];
  int n = voxem_opt(nullptr, 1, buf, sizeof buf);
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  // rfind with position 0 tests the beginning only, since the rest of the version text may vary.
  EXPECT_EQ(std::string(buf).rfind("{\"version\": \"voxem-linux-1.0.8-", 0), 0u) << buf;
  EXPECT_EQ(voxem_opt(nullptr, 2, buf, sizeof buf), 14);
  EXPECT_STREQ(buf, "{\"modules\":[]}");
  voxem_opt(nullptr, 3, buf, sizeof buf);
  EXPECT_STREQ(buf, "{\"traffic\": {\"up\": 0, \"down\": 0}}");
  // With room for 6 bytes, 5 characters and the zero are stored. The return value is the cut
  // length 5, not the 14 of the full text, so a caller can't tell from it how much is missing.
  EXPECT_EQ(voxem_opt(nullptr, 2, buf, 6), 5);  // cut to size - 1
  EXPECT_STREQ(buf, "{\"mod");
  EXPECT_EQ(voxem_opt(nullptr, 4, buf, sizeof buf), -1);
  EXPECT_EQ(voxem_opt(nullptr, 1, nullptr, 10), -1);
  EXPECT_EQ(voxem_opt(nullptr, 1, buf, 0), -1);
}

}  // namespace
