// The library against a scripted websocket peer in the test: the connect and
// start messages deciphered, the audio and stop frames, connection reuse, and
// what the library makes of the peer's replies and failures.
#include "voxem/src/sdk/voxem.h"
#include "voxem_test_util.h"

#include <cjson/cJSON.h>
#include <regex>
#include <sys/resource.h>

namespace {

// Initialising a global registers the environment before the tests run. GoogleTest owns the object
// from then on, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment *const g_store =
    ::testing::AddGlobalTestEnvironment(new vt::DeviceIdStoreInTemp);

using vt::Frame;
using vt::PeerConn;

const char *kAppKey = "1234567890123456";
const char *kSecret = "0123456789abcdef0123456789abcdef";
const char *kRequest =
    "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"},"
    "\"audio\":{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},"
    "\"request\":{\"coreType\":\"en.sent.score\",\"refText\":\"good morning\",\"attachAudioUrl\":1}}";

// Lists member names in document order, so comparing the result checks the order as well as the
// set. A null object gives an empty list; an array must not be passed, since its elements have no
// names.
std::vector<std::string> keys_of(const cJSON *obj) {
  std::vector<std::string> keys;
  for (const cJSON *c = obj ? obj->child : nullptr; c; c = c->next) keys.push_back(c->string);
  return keys;
}

// A null object, an absent member and a non-string value all give "<missing>", so lookups can be
// chained without checks and a member that really is "" can still be told apart.
std::string str_of(const cJSON *obj, const char *name) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, name);
  return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

// A websocket peer run by a script on its own thread.
struct Peer {
  // Listens from construction on, so the library can connect before the script thread reaches its
  // accept.
  int lfd = -1;
  int port = 0;
  std::thread thread;
  std::atomic<bool> failed{false};
  // Written before failed is set, so a thread that sees failed also sees the reason.
  std::string problem;

  explicit Peer() { lfd = vt::listen_any(&port); }
  // Call it once per Peer. Whatever the script captures by reference must stay alive until the
  // thread is joined, and the test may read those variables only after that join.
  void run(std::function<void(Peer &)> script) {
    thread = std::thread([this, script] { script(*this); });
  }
  // The join comes first because the script may still be accepting on lfd, and destroying a
  // joinable std::thread would end the process.
  ~Peer() {
    if (thread.joinable()) thread.join();
    close(lfd);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }

  // Accepts and upgrades one connection; the reply may come in pieces.
  bool open(PeerConn *c, size_t pieces = 1) {
    int fd = vt::accept_within(lfd, 5000);
    if (fd < 0 || !vt::read_upgrade(fd, c)) return fail("no upgrade request");
    std::string reply = vt::upgrade_reply(*c);
    // Adding one rounds the step up, so there are never more than the requested pieces. A reply of
    // 129 bytes in 3 pieces has a step of 44 and goes out as 44, 44 and 41 bytes.
    size_t step = reply.size() / pieces + 1;
    for (size_t off = 0; off < reply.size(); off += step) {
      vt::send_all(fd, reply.substr(off, step));
      // Without the pause TCP could join the pieces, and the library would see the whole reply in
      // one read.
      if (pieces > 1) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return true;
  }
  bool fail(const std::string &why) {
    problem = why;
    failed = true;
    return false;
  }
  // Reads frames until a stop frame (opcode 0, empty); returns the audio bytes.
  bool read_audio_until_stop(PeerConn &c, std::string *audio, std::vector<Frame> *frames = nullptr) {
    for (;;) {
      Frame f;
      if (!vt::read_frame(c.fd, &f)) return fail("connection ended before the stop");
      // Stored before the stop check, so the last entry of frames is the empty stop frame itself.
      if (frames) frames->push_back(f);
      if (f.first_byte == 0x00 && f.payload.empty()) return true;
      // Any other first byte, a close frame included, is a failure here. Audio is appended and
      // never cleared, so a second call with the same string adds to what the first one collected.
      if (f.first_byte != 0x00) return fail("audio frame with first byte " + std::to_string(f.first_byte));
      *audio += f.payload;
    }
  }
  static void reply_text(PeerConn &c, const std::string &text) {
    // 0x81 is a complete text frame. The payload is enciphered with the connection's send key, so
    // this suits only connections whose replies the library deciphers.
    vt::send_all(c.fd, vt::server_frame(0x81, vt::ref_encipher(text, c.send_key())));
  }
};

// Reads the connect message and the start message of a connection (mode 3).
struct Opening {
  // Both trees belong to this object and stay null until read. Declared outside the script, an
  // Opening lets the test body inspect the messages after the join.
  cJSON *connect = nullptr;
  cJSON *start = nullptr;
  ~Opening() {
    cJSON_Delete(connect);
    cJSON_Delete(start);
  }
  bool read(Peer &p, PeerConn &c) {
    Frame f;
    // A websocket client has to mask its frames, so an unmasked one counts as a failure.
    if (!vt::read_frame(c.fd, &f) || f.first_byte != 0x81 || !f.masked) return p.fail("no connect frame");
    connect = cJSON_Parse(vt::ref_decipher(f.payload, vt::sha1(c.key + vt::kSuffix)).c_str());
    if (!connect) return p.fail("connect message not deciphered");
    const cJSON *app = cJSON_GetObjectItem(cJSON_GetObjectItem(connect, "param"), "app");
    // The two messages use different keys: the connect message one from the handshake key, the
    // start message one from the applicationId and timestamp inside the connect message. The
    // connect message therefore has to be read first.
    std::string key = vt::sha1(str_of(app, "applicationId") + str_of(app, "timestamp") + vt::kSuffix);
    return read_start(p, c, key);
  }
  // Usable alone on a reused connection, where no second connect message comes and the key of the
  // first one still holds.
  bool read_start(Peer &p, PeerConn &c, const std::string &key) {
    Frame f;
    if (!vt::read_frame(c.fd, &f) || f.first_byte != 0x81) return p.fail("no start frame");
    start = cJSON_Parse(vt::ref_decipher(f.payload, key).c_str());
    return start ? true : p.fail("start message not deciphered");
  }
};

std::string config(const std::string &url, int server_timeout = 10, int connect_timeout = 5,
                   const std::string &log = "") {
  // Values are pasted in without JSON escaping, so the URL and log path must not contain quotes or
  // backslashes. An empty log path leaves the sdkLog block out altogether.
  std::string cfg = std::string("{\"appKey\":\"") + kAppKey + "\",\"secretKey\":\"" + kSecret + "\",";
  if (!log.empty()) cfg += "\"sdkLog\":{\"enable\":1,\"output\":\"" + log + "\"},";
  return cfg + "\"cloud\":{\"enable\":1,\"serverList\":\"\",\"server\":\"" + url +
         "\",\"serverTimeout\":" + std::to_string(server_timeout) +
         ",\"connectTimeout\":" + std::to_string(connect_timeout) + "}}";
}

// Ties the handle to a scope. Many tests close that scope before joining the peer, because
// deleting the handle makes the library hang up, which ends the script's last read.
struct Engine {
  struct voxem *h;
  explicit Engine(const std::string &cfg) : h(voxem_new(cfg.c_str())) {}
  ~Engine() {
    if (h) voxem_delete(h);
  }
  std::string start(vt::Collector &col, const char *request = kRequest) {
    char id[64];
    // The library keeps using &col for its callbacks, so the Collector must be declared before the
    // Engine and thus be destroyed after it.
    EXPECT_EQ(voxem_start(h, request, id, vt::Collector::callback, &col), 0);
    return id;
  }
  void feed_audio(const std::string &bytes, size_t chunk = 1024) {
    // The last chunk may be short: 2500 bytes in chunks of 1024 are fed as 1024, 1024 and 452.
    // Empty input makes no call.
    for (size_t off = 0; off < bytes.size(); off += chunk)
      voxem_feed(h, bytes.data() + off, static_cast<int>(std::min(chunk, bytes.size() - off)));
  }
};

TEST(VoxemMessages, ConnectAndStartMessagesAsTheServiceDeciphersThem) {
  Peer peer;
  std::string audio, request;
  Opening opening;
  std::vector<Frame> frames;
  peer.run([&](Peer &p) {
    PeerConn c;
    if (!p.open(&c) || !opening.read(p, c) || !p.read_audio_until_stop(c, &audio, &frames)) return;
    request = c.request;
    const cJSON *req = cJSON_GetObjectItem(cJSON_GetObjectItem(opening.start, "param"), "request");
    // The token is taken from the start message just deciphered, so the reply names the evaluation
    // the library itself announced.
    Peer::reply_text(c, "{\"eof\":1,\"tokenId\":\"" + str_of(req, "tokenId") + "\",\"result\":{\"overall\":77}}");
    vt::Frame f;
    vt::read_frame(c.fd, &f, 3000);  // until the library closes
    close(c.fd);
  });
  vt::TempDir dir;
  std::string log = dir.file("sdk.log");
  vt::Collector col;
  std::string id;
  {
    Engine e(config(peer.url(), 10, 5, log));
    ASSERT_NE(e.h, nullptr);
    id = e.start(col);
    e.feed_audio(vt::wav_bytes(vt::tone(16000, 0.5), 16000));
    voxem_stop(e.h);
    auto results = col.wait(1);
    ASSERT_EQ(results.size(), 1u) << peer.problem;
    EXPECT_EQ(results[0].type, 1);
    EXPECT_EQ(results[0].id, id);
    EXPECT_NE(results[0].message.find("\"overall\":77"), std::string::npos);
  }
  // The script thread wrote opening, frames, audio and request, so they may be read only once it
  // has finished.
  peer.thread.join();
  ASSERT_FALSE(peer.failed) << peer.problem;

  // kRequest has no tokenId, so the library makes one of 24 hex digits. The same id has to appear
  // in the start message and in the callback.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
  // The key pattern of 22 characters and "==" is base64 for 16 bytes, the nonce size the websocket
  // handshake asks for.
  std::regex req_re(
      "GET /en\\.sent\\.score\\?e=2&t=1 HTTP/1\\.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Host: 127\\.0\\.0\\.1:" +
      std::to_string(peer.port) + "\r\nSec-WebSocket-Key: [A-Za-z0-9+/]{22}==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_TRUE(std::regex_match(request, req_re)) << request;

  // connect: {"cmd":"connect","param":{"sdk":{...},"app":{...}}}
  EXPECT_EQ(keys_of(opening.connect), (std::vector<std::string>{"cmd", "param"}));
  EXPECT_EQ(str_of(opening.connect, "cmd"), "connect");
  const cJSON *cparam = cJSON_GetObjectItem(opening.connect, "param");
  EXPECT_EQ(keys_of(cparam), (std::vector<std::string>{"sdk", "app"}));
  const cJSON *sdk = cJSON_GetObjectItem(cparam, "sdk");
  EXPECT_EQ(keys_of(sdk),
            (std::vector<std::string>{"version", "source", "arch", "protocol", "os", "os_version", "product"}));
  EXPECT_EQ(cJSON_GetObjectItem(sdk, "version")->valueint, 16779264);
  EXPECT_EQ(cJSON_GetObjectItem(sdk, "source")->valueint, 7);
  EXPECT_EQ(cJSON_GetObjectItem(sdk, "protocol")->valueint, 1);
  EXPECT_EQ(str_of(sdk, "product"), "");
  const cJSON *capp = cJSON_GetObjectItem(cparam, "app");
  EXPECT_EQ(keys_of(capp), (std::vector<std::string>{"applicationId", "timestamp", "sig"}));
  EXPECT_EQ(str_of(capp, "applicationId"), kAppKey);
  std::string ts = str_of(capp, "timestamp");
  // The timestamp is in seconds; the slack of 10 covers the time the exchange took before this
  // check.
  EXPECT_NEAR(std::stol(ts), static_cast<long>(time(nullptr)), 10);
  // Recomputed from the timestamp in the message: SHA-1 over key, timestamp and secret, in hex.
  // The secret itself is not among the members sent.
  EXPECT_EQ(str_of(capp, "sig"), vt::hex(vt::sha1(kAppKey + ts + kSecret)));

  // start: {"cmd":"start","param":{"app":{...},"audio":{...},"request":{...}}}
  EXPECT_EQ(str_of(opening.start, "cmd"), "start");
  const cJSON *sparam = cJSON_GetObjectItem(opening.start, "param");
  EXPECT_EQ(keys_of(sparam), (std::vector<std::string>{"app", "audio", "request"}));
  const cJSON *sapp = cJSON_GetObjectItem(sparam, "app");
  EXPECT_EQ(keys_of(sapp), (std::vector<std::string>{"applicationId", "timestamp", "sig", "userId", "clientId"}));
  EXPECT_EQ(str_of(sapp, "userId"), "examClient");
  // The start message is checked against its own timestamp, which need not equal that of the
  // connect message.
  std::string sts = str_of(sapp, "timestamp");
  EXPECT_EQ(str_of(sapp, "sig"), vt::hex(vt::sha1(kAppKey + sts + kSecret)));
  char device[64];
  voxem_get_device_id(device);
  EXPECT_EQ(str_of(sapp, "clientId"), device);
  const cJSON *saudio = cJSON_GetObjectItem(sparam, "audio");
  // The caller gave audioType first and as "wav"; it is expected last and as "ogg", since the
  // audio is compressed before it is sent.
  EXPECT_EQ(keys_of(saudio), (std::vector<std::string>{"sampleRate", "channel", "sampleBytes", "audioType"}));
  EXPECT_EQ(str_of(saudio, "audioType"), "ogg");
  const cJSON *sreq = cJSON_GetObjectItem(sparam, "request");
  EXPECT_EQ(keys_of(sreq), (std::vector<std::string>{"coreType", "refText", "attachAudioUrl", "tokenId"}));
  EXPECT_EQ(str_of(sreq, "tokenId"), id);

  // audio: Ogg pages, the first holding the Speex header, in 0x00 frames
  ASSERT_GE(frames.size(), 2u);
  // An Ogg page header has 27 fixed bytes and a segment table, here of one byte, so the first
  // packet starts at 28. Speex headers open with the name padded to 8 characters.
  EXPECT_EQ(audio.substr(0, 4), "OggS");
  EXPECT_EQ(audio.substr(28, 8), "Speex   ");
  EXPECT_EQ(frames.back().payload, "");

  // the log has the messages but neither the key nor the secret
  std::string text = vt::read_all(log);
  EXPECT_NE(text.find(" connect msg: "), std::string::npos);
  EXPECT_NE(text.find(" start_msg:"), std::string::npos);
  EXPECT_NE(text.find(" msg before encrypt:"), std::string::npos);
  // The messages sent carry the key as applicationId, so its absence shows that the log text
  // differs from what went out.
  EXPECT_EQ(text.find(kAppKey), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

TEST(VoxemMessages, SameCoreTypeReusesTheConnectionAnotherOpensANewOne) {
  Peer peer;
  std::vector<std::string> seen;  // what each evaluation began with
  peer.run([&](Peer &p) {
    PeerConn c;
    Opening first;
    std::string audio;
    if (!p.open(&c) || !first.read(p, c) || !p.read_audio_until_stop(c, &audio)) return;
    seen.push_back("connect+start");
    Peer::reply_text(c, "{\"eof\":1,\"n\":1}");
    const cJSON *app = cJSON_GetObjectItem(cJSON_GetObjectItem(first.connect, "param"), "app");
    // The second start message has to decipher with the key from the first connect message; a
    // library that had changed keys would fail in read_start.
    std::string key = vt::sha1(str_of(app, "applicationId") + str_of(app, "timestamp") + vt::kSuffix);
    Opening second;
    if (!second.read_start(p, c, key) || !p.read_audio_until_stop(c, &audio)) return;
    seen.push_back("start");
    Peer::reply_text(c, "{\"eof\":1,\"n\":2}");
    // a different core type: the library closes this connection and opens another
    Frame f;
    // Skips other frames until a close frame (0x88), or gives up when a read fails or 3 seconds
    // pass without one.
    while (vt::read_frame(c.fd, &f, 3000) && f.first_byte != 0x88) {
    }
    seen.push_back(f.first_byte == 0x88 ? "close" : "no close frame");
    close(c.fd);
    PeerConn c2;
    Opening third;
    // Accepts again on the same listening socket, and opening.read demands a fresh connect message
    // this time.
    if (!p.open(&c2) || !third.read(p, c2) || !p.read_audio_until_stop(c2, &audio)) return;
    seen.push_back("connect+start " +
                   str_of(cJSON_GetObjectItem(cJSON_GetObjectItem(third.start, "param"), "request"), "coreType"));
    Peer::reply_text(c2, "{\"eof\":1,\"n\":3}");
    vt::read_frame(c2.fd, &f, 3000);
    close(c2.fd);
  });
  vt::Collector col;
  {
    Engine e(config(peer.url()));
    ASSERT_NE(e.h, nullptr);
    std::string pcm = vt::pcm_bytes(vt::tone(16000, 0.2));
    for (int n = 1; n <= 3; n++) {
      std::string req = kRequest;
      // Both names have 13 characters. Only the core type changes, so a new connection can be put
      // down to that alone.
      if (n == 3) req.replace(req.find("en.sent.score"), 13, "en.word.score");
      e.start(col, req.c_str());
      e.feed_audio(pcm);
      voxem_stop(e.h);
      // Waiting for each result keeps the evaluations apart, so the next start finds the
      // connection idle. The number tells this round's reply from the earlier ones.
      ASSERT_TRUE(col.wait_for_text("\"n\":" + std::to_string(n))) << peer.problem;
    }
  }
  peer.thread.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"connect+start", "start", "close", "connect+start en.word.score"}))
      << peer.problem;
}

TEST(VoxemMessages, ConnectionPathSelectsTheCipherMode) {
  // ".syn" paths encipher only what the library sends (mode 2); the others
  // also what the service sends (mode 3). "res" joins the path; the path is
  // kept to 47 characters.
  const std::string long_core(60, 'c');
  // request is a JSON member spliced into the full request. A "res" that is not a string, such as
  // 7, stays out of the path, and 60 c's are cut to 47. audio_type and ogg_sent are separate
  // because en.syn announces "ogg" but sends its audio uncompressed.
  struct Case {
    std::string request;
    std::string path;
    bool replies_enciphered;
    const char *audio_type;  // as the start message names it
    bool ogg_sent;
  } cases[] = {
      {"\"request\":{\"coreType\":\"en.sent.score\",\"res\":\"eng.snt\"}", "/en.sent.score/eng.snt?e=2&t=1", true,
       "ogg", true},
      // en.syn clears the compression after the audio block was adjusted
      {"\"request\":{\"coreType\":\"en.syn\",\"res\":\"voice\"}", "/en.syn/voice?e=1&t=1", false, "ogg", false},
      {"\"request\":{\"coreType\":\"cn.syn.x\",\"res\":7}", "/cn.syn.x?e=1&t=1", false, "ogg", true},
      {"\"request\":{\"coreType\":\"" + long_core + "\"}", "/" + long_core.substr(0, 47) + "?e=2&t=1", true, "ogg",
       true},
  };
  for (const Case &cs : cases) {
    Peer peer;
    std::string audio, type;
    PeerConn seen;
    peer.run([&](Peer &p) {
      PeerConn c;
      Opening o;
      if (!p.open(&c) || !o.read(p, c) || !p.read_audio_until_stop(c, &audio)) return;
      // The copy keeps the request text for checking after the join; its descriptor is closed by
      // then and must not be used.
      seen = c;
      type = str_of(cJSON_GetObjectItem(cJSON_GetObjectItem(o.start, "param"), "audio"), "audioType");
      std::string reply = "{\"eof\":1,\"path\":1}";
      // Replies follow the mode under test. A library that deciphered a plain reply, or passed on
      // an enciphered one, would never deliver the text waited for below.
      vt::send_all(c.fd, vt::server_frame(0x81, cs.replies_enciphered ? vt::ref_encipher(reply, c.send_key()) : reply));
      Frame f;
      vt::read_frame(c.fd, &f, 3000);
      close(c.fd);
    });
    vt::Collector col;
    {
      Engine e(config(peer.url()));
      std::string req =
          "{\"audio\":{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1,"
          "\"sampleBytes\":2}," +
          cs.request + "}";
      e.start(col, req.c_str());
      e.feed_audio(vt::pcm_bytes(vt::tone(16000, 0.2)));
      voxem_stop(e.h);
      EXPECT_TRUE(col.wait_for_text("\"path\":1")) << cs.path << " " << peer.problem;
    }
    peer.thread.join();
    EXPECT_FALSE(peer.failed) << peer.problem;
    // Comparing everything before the HTTP version checks the query too, where e=1 goes with the
    // ".syn" paths and e=2 with the others.
    EXPECT_EQ(seen.request.substr(0, seen.request.find(" HTTP/1.1\r\n")), "GET " + cs.path);
    EXPECT_EQ(type, cs.audio_type) << cs.path;
    // Compares two booleans, so Ogg data where none is expected fails just like missing Ogg data.
    EXPECT_EQ(audio.substr(0, 4) == "OggS", cs.ogg_sent) << cs.path;
  }
}

TEST(VoxemMessages, RawAudioIsSentAsFedAndOtherTypesAreNotChecked) {
  // The mp3 case feeds plain PCM at 44100, a rate refused for wav in the next test, which shows
  // that neither rate nor content is checked for it.
  struct Case {
    const char *audio_member;
    const char *expected_type;
  } cases[] = {
      {"{\"audioType\":\"wav\",\"sampleRate\":8000,\"channel\":1,\"sampleBytes\":2,\"compress\":\"raw\"}", "wav"},
      {"{\"audioType\":\"mp3\",\"sampleRate\":44100}", "mp3"},
  };
  for (const Case &cs : cases) {
    Peer peer;
    std::string audio, type;
    peer.run([&](Peer &p) {
      PeerConn c;
      Opening o;
      if (!p.open(&c) || !o.read(p, c) || !p.read_audio_until_stop(c, &audio)) return;
      type = str_of(cJSON_GetObjectItem(cJSON_GetObjectItem(o.start, "param"), "audio"), "audioType");
      Peer::reply_text(c, "{\"eof\":1}");
      Frame f;
      vt::read_frame(c.fd, &f, 3000);
      close(c.fd);
    });
    vt::Collector col;
    std::string fed = vt::pcm_bytes(vt::tone(8000, 0.3));
    {
      Engine e(config(peer.url()));
      std::string req = std::string("{\"audio\":") + cs.audio_member + ",\"request\":{\"coreType\":\"en.sent.score\"}}";
      e.start(col, req.c_str());
      // Chunks of 700 bytes need not match the frames that arrive; only the joined payloads are
      // compared with what was fed.
      e.feed_audio(fed, 700);
      voxem_stop(e.h);
      col.wait(1);
    }
    peer.thread.join();
    EXPECT_FALSE(peer.failed) << peer.problem;
    EXPECT_EQ(type, cs.expected_type);
    EXPECT_EQ(audio, fed) << cs.audio_member;
  }
}

TEST(VoxemMessages, AudioParameterErrorsStopTheStartMessage) {
  // Each entry breaks one parameter and leaves those checked before it valid, so the error number
  // identifies the check that fired.
  struct Case {
    const char *audio_member;
    int err;
    const char *text;
  } cases[] = {
      {"{\"sampleRate\":16000}", 20002, "param:audio:audioType not found."},
      {"{\"audioType\":\"wav\",\"sampleRate\":44100,\"channel\":1,\"sampleBytes\":2}", 20003,
       "param:audio:sampleRate is invalid."},
      {"{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":2,\"sampleBytes\":2}", 20004,
       "param:audio:channel is invalid."},
      {"{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1}", 20005,
       "param:audio:sampleBytes only support 2 now."},
  };
  for (const Case &cs : cases) {
    Peer peer;
    std::atomic<bool> got_start{false};
    peer.run([&](Peer &p) {
      PeerConn c;
      if (!p.open(&c)) return;
      Frame f;
      if (!vt::read_frame(c.fd, &f))  // the connect message has gone out
        p.fail("no connect frame");
      // A second frame within 400 ms would be the start message that must not be sent.
      got_start = vt::read_frame(c.fd, &f, 400);
      close(c.fd);
    });
    vt::Collector col;
    std::string id;
    {
      Engine e(config(peer.url()));
      std::string req = std::string("{\"audio\":") + cs.audio_member + ",\"request\":{\"coreType\":\"en.sent.score\"}}";
      id = e.start(col, req.c_str());
      e.feed_audio(std::string(2000, '\0'));
      voxem_stop(e.h);
      auto results = col.wait(1);
      // One result has arrived already; the extra 100 ms gives an unwanted second one time to show
      // up before the snapshot.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      results = col.snapshot();
      ASSERT_EQ(results.size(), 1u) << cs.err;  // later feeds and the stop are ignored
      std::string expected = std::string("{\"error\":\"") + cs.text + "\",\"errId\":" + std::to_string(cs.err) +
                             ",\"appKey\":\"" + kAppKey + "\",\"tokenId\":\"" + id + "\"}";
      EXPECT_EQ(results[0].message, expected);
      // Joined while the engine still exists: a close frame sent on deletion could otherwise be
      // read by the peer and counted as a start message.
      peer.thread.join();
    }
    EXPECT_FALSE(peer.failed) << peer.problem;
    EXPECT_FALSE(got_start.load()) << cs.err;
  }
}

TEST(VoxemMessages, RepliesPartialPongBinaryAndFramesWithoutEof) {
  Peer peer;
  peer.run([&](Peer &p) {
    PeerConn c;
    Opening o;
    std::string audio;
    if (!p.open(&c, 3) || !o.read(p, c))  // the upgrade reply comes in three pieces
      return;
    // Of these three replies only the first reaches the caller, as the count of six results below
    // shows: one partial, four binary pieces and the final one. Text without "eof" or not in JSON
    // is dropped.
    Peer::reply_text(c, "{\"eof\":0,\"partial\":1}");
    Peer::reply_text(c, "{\"no_eof\":1}");
    Peer::reply_text(c, "not json at all");
    if (!p.read_audio_until_stop(c, &audio)) return;
    std::string key = c.send_key();
    // Longer than one callback delivers: 10000 bytes arrive as 4096, 4096 and 1808, then an empty
    // piece marks the end.
    std::string bin(10000, 'b');
    // a pong, a binary frame and the final result in one write
    vt::send_all(c.fd, vt::server_frame(0x8A, "") + vt::server_frame(0x82, vt::ref_encipher(bin, key)) +
                           vt::server_frame(0x81, vt::ref_encipher("{\"eof\":true,\"final\":1}", key)));
    Frame f;
    vt::read_frame(c.fd, &f, 3000);
    close(c.fd);
  });
  vt::Collector col;
  {
    Engine e(config(peer.url()));
    e.start(col);
    e.feed_audio(vt::pcm_bytes(vt::tone(16000, 0.3)));
    voxem_stop(e.h);
    ASSERT_TRUE(col.wait_for_text("\"final\":1")) << peer.problem;
  }
  peer.thread.join();
  auto results = col.snapshot();
  std::vector<std::pair<int, size_t>> shape;
  // Sizes are kept for binary results (type 2) only; text results get 0 and are compared by
  // content.
  for (const auto &r : results) shape.emplace_back(r.type, r.type == 2 ? r.message.size() : 0);
  // Has to be an ASSERT, since the lines below index up to results[5].
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].message, "{\"eof\":0,\"partial\":1}");
  EXPECT_EQ(shape[1], std::make_pair(2, size_t{4096}));
  EXPECT_EQ(shape[2], std::make_pair(2, size_t{4096}));
  EXPECT_EQ(shape[3], std::make_pair(2, size_t{1808}));
  EXPECT_EQ(shape[4], std::make_pair(2, size_t{0}));
  EXPECT_EQ(results[5].message, "{\"eof\":true,\"final\":1}");
}

TEST(VoxemMessages, HandshakeNeverAnsweredFailsAfterTheConnectTimeout) {
  Peer peer;
  peer.run([&](Peer &p) {
    int fd = vt::accept_within(p.lfd, 5000);
    PeerConn c;
    if (fd < 0 || !vt::read_upgrade(fd, &c)) p.fail("no upgrade request");
    // Keeps the socket open past the connect timeout of 1, so the library meets silence rather
    // than a closed connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // and never answers
    close(fd);
  });
  vt::Collector col;
  // The server timeout of 30 is far off, so it cannot be the one that ends the wait.
  Engine e(config(peer.url(), 30, 1));
  std::string id = e.start(col);
  e.feed_audio(std::string(4000, '\0'));
  voxem_stop(e.h);
  auto results = col.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, "{\"errId\": 20009, \"error\": \"Network abnormal.\", \"tokenId\": \"" + id + "\" }");
  // The fed audio and the stop must not produce a further error, so the count is taken again after
  // a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(col.snapshot().size(), 1u);
}

TEST(VoxemMessages, StartWithoutCoreTypeSendsNothingAndTimesOut) {
  Peer peer;
  std::atomic<bool> connected{false};
  // Listens for 1.8 seconds, beyond the server timeout of 1, so a connection made at any point
  // before the error would be noticed.
  peer.run([&](Peer &p) { connected = vt::accept_within(p.lfd, 1800) >= 0; });
  vt::Collector col;
  Engine e(config(peer.url(), 1, 5));
  std::string id = e.start(col, "{\"request\":{\"refText\":\"x\"}}");
  // The length is passed separately because the zero bytes would end the text for any string
  // function.
  voxem_feed(e.h, "\0\0\0\0", 4);
  voxem_stop(e.h);
  auto results = col.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, std::string("{\"errId\": 20013, \"error\": \"Server timeout.\", \"appKey\": \"") +
                                    kAppKey + "\", \"tokenId\": \"" + id + "\"}");
  // The join waits out the accept, so a false value means that no connection came in the whole
  // window.
  peer.thread.join();
  EXPECT_FALSE(connected.load());
}

// An fd_set on Linux holds descriptors below 1024 only, so waiting on these sockets with select
// would not work; the library needs a call without that limit, such as poll.
TEST(VoxemMessages, SocketsNumberedAbove1024Work) {
  rlimit lim;
  getrlimit(RLIMIT_NOFILE, &lim);
  // The fillers reach 1200, and the rest up to 1400 leaves room for the sockets and files opened
  // after them.
  if (lim.rlim_max < 1400) GTEST_SKIP() << "the descriptor limit is too low";
  lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
  setrlimit(RLIMIT_NOFILE, &lim);
  // open returns the lowest free number, so once the fillers reach 1200 the numbers below are
  // taken and each later socket lands above 1024. Peer and Engine are therefore created after the
  // loop.
  std::vector<int> fillers;
  while (fillers.empty() || fillers.back() < 1200) fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Peer peer;
  peer.run([&](Peer &p) {
    PeerConn c;
    Opening o;
    std::string audio;
    if (!p.open(&c) || !o.read(p, c) || !p.read_audio_until_stop(c, &audio)) return;
    Peer::reply_text(c, "{\"eof\":1,\"high\":1}");
    Frame f;
    vt::read_frame(c.fd, &f, 3000);
    close(c.fd);
  });
  vt::Collector col;
  {
    Engine e(config(peer.url()));
    ASSERT_NE(e.h, nullptr);
    e.start(col);
    e.feed_audio(vt::pcm_bytes(vt::tone(16000, 0.3)));
    voxem_stop(e.h);
    EXPECT_TRUE(col.wait_for_text("\"high\":1")) << peer.problem;
  }
  peer.thread.join();
  // Frees the low numbers again for the tests that follow.
  for (int fd : fillers) close(fd);
}

TEST(VoxemMessages, TrafficCountsBothWays) {
  Peer peer;
  peer.run([&](Peer &p) {
    PeerConn c;
    Opening o;
    std::string audio;
    if (!p.open(&c) || !o.read(p, c) || !p.read_audio_until_stop(c, &audio)) return;
    Peer::reply_text(c, "{\"eof\":1}");
    Frame f;
    vt::read_frame(c.fd, &f, 3000);
    close(c.fd);
  });
  vt::Collector col;
  {
    Engine e(config(peer.url()));
    e.start(col);
    e.feed_audio(vt::pcm_bytes(vt::tone(16000, 0.5)));
    voxem_stop(e.h);
    col.wait(1);
    char buf[128];
    // Asked after the result has arrived and before the handle is deleted, so the counts cover a
    // whole evaluation.
    voxem_opt(e.h, 3, buf, sizeof buf);
    long up = 0, down = 0;
    // sscanf gives 2 only if the text matches up to the second number, which checks the layout
    // along with the values.
    ASSERT_EQ(sscanf(buf, "{\"traffic\": {\"up\": %ld, \"down\": %ld}}", &up, &down), 2) << buf;
    // Compressed audio has no fixed size, so only lower bounds are checked. The result text is
    // just 9 characters long; it is the upgrade reply that brings the downward count past 100.
    EXPECT_GT(up, 1000);
    EXPECT_GT(down, 100);
  }
  peer.thread.join();
}

}  // namespace
