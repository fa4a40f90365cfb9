// The websocket as the service sees it: frames written, the upgrade request and
// its check, and the parser of what the service sends back.
#include "voxem/src/vxn/core/vxn_log.h"
#include "voxem/src/vxn/nk/websocket/vxn_ws.h"
#include "voxem_test_util.h"

#include <cstdlib>

namespace {

// Checks the bytes the websocket writes and what its parser makes of incoming ones, working on
// strings and buffers in memory rather than over a connection. Buf receives output, while Ws joins
// a parser to a list that its callback fills with delivered frames. The order matters with Ws:
// handshake() derives the accept value and the keys, reply() quotes that accept value, and feed()
// hands bytes to the parser, which delivers frames once a valid reply has opened it. open() runs
// these steps for tests that start at the frame level. Expected ciphertext and digests come from
// the separate helpers in vt.
std::string hex_of(const vxn_buf *b) { return vt::hex(std::string(b->data, b->len)); }

// Owns one output buffer for the length of a scope. It must not be copied, because the implicit
// copy would hold the same pointer and free it a second time.
struct Buf {
  vxn_buf *b = vxn_buf_new(64);
  ~Buf() { vxn_buf_free(b); }
  // Built from data and length, so zero bytes inside a frame are kept.
  std::string str() const { return std::string(b->data, b->len); }
};

TEST(VoxemWsFrame, ClientFramesMatchHandWrittenBytes) {
  const unsigned char mask[4] = {1, 2, 3, 4};
  // XOR with zero changes nothing, so the expected hex shows the payload as it was given: "hi"
  // stays 6869.
  const unsigned char zero[4] = {0, 0, 0, 0};
  struct Case {
    const char *name;
    std::string payload;
    // The type is not the opcode. Types 1 and 4 give a first byte of 81 (FIN and text), while 0
    // and 2 give 00. The second byte is 80 plus the length, so five bytes of "hello" give 85.
    int type;
    const unsigned char *mask;
    std::string expected_hex;
  } cases[] = {
      // 'h'^1 'e'^2 'l'^3 'l'^4 'o'^1
      {"start text", "hello", 1, mask,
       "818501020304696"
       "76f686e"},
      {"connect text", "hi", 4, zero,
       "818200000000"
       "6869"},
      {"audio has FIN clear, opcode 0", std::string("\x00\xff\x10", 3), 0, zero,
       "008300000000"
       "00ff10"},
      {"stop is an empty opcode-0 frame", "", 2, mask, "008001020304"},
  };
  for (const Case &c : cases) {
    Buf out;
    vxn_ws_encap_frame_with_mask(out.b, c.payload.data(), c.payload.size(), c.type, c.mask);
    EXPECT_EQ(hex_of(out.b), c.expected_hex) << c.name;
  }
}

TEST(VoxemWsFrame, LengthFormsAtTheirBoundaries) {
  const unsigned char zero[4] = {0, 0, 0, 0};
  struct Case {
    // The second byte holds the mask bit 80 and seven bits of length. 125 is the last length that
    // fits (fd); from 126 the byte is fe with 16 bits of length behind it, and from 65536 it is ff
    // with 64 bits, high byte first.
    size_t len;
    std::string header_hex;
  } cases[] = {
      {125, "81fd"},
      {126, "81fe007e"},
      {65535, "81feffff"},
      {65536, "81ff0000000000010000"},
  };
  for (const Case &c : cases) {
    Buf out;
    std::string payload(c.len, 'a');
    vxn_ws_encap_frame_with_mask(out.b, payload.data(), payload.size(), 1, zero);
    std::string bytes = out.str();
    // Two hex digits make one byte, and the four mask bytes follow this header. For 126 that is 4
    // + 4 + 126 = 134 bytes in all.
    size_t head = c.header_hex.size() / 2;
    EXPECT_EQ(vt::hex(bytes.substr(0, head)), c.header_hex) << c.len;
    EXPECT_EQ(bytes.size(), head + 4 + c.len) << c.len;
  }
}

TEST(VoxemWsFrame, CloseFrameIsMaskedAndEmpty) {
  Buf out;
  vxn_ws_close_frame(out.b);
  // Two header bytes and four mask bytes with no payload. The assertion is fatal so that the next
  // line does not look into a shorter buffer.
  ASSERT_EQ(out.b->len, 6u);
  // 88 is FIN with the close opcode, 80 the mask bit with length 0. The mask itself is not
  // compared, since the test does not supply it.
  EXPECT_EQ(vt::hex(out.str().substr(0, 2)), "8880");
}

TEST(VoxemWsFrame, MasksDoNotDisturbTheProcessRandomState) {
  // The same seed gives the same sequence, so the first value after it is noted and the seed set
  // again. One call of rand() or srand() while the frames are built would shift the value drawn at
  // the end.
  srand(42);
  int expected = rand();
  srand(42);
  Buf out;
  for (int i = 0; i < 5; i++) vxn_ws_encap_frame(out.b, "x", 1, 1);
  vxn_ws_close_frame(out.b);
  EXPECT_EQ(rand(), expected);
}

// A websocket together with a record of what it delivered. The constructor registers its own
// address as the callback's owner, so an object must stay where it was built and must not be
// copied.
struct Ws {
  vxn_ws ws;
  std::vector<std::pair<int, std::string>> frames;
  Ws() { vxn_ws_init(&ws, this, on_frame); }
  ~Ws() { vxn_ws_release(&ws); }
  // Copies the payload, so the record does not depend on how long the parser keeps its bytes.
  static int on_frame(void *owner, int opcode, const unsigned char *p, size_t n) {
    static_cast<Ws *>(owner)->frames.emplace_back(opcode, std::string(reinterpret_cast<const char *>(p), n));
    return 0;
  }
  // One call stands for one read from the network. The tests expect 0 while the stream is
  // acceptable and -1 once the handshake is refused.
  int feed(const std::string &s) {
    return vxn_ws_parse(&ws, reinterpret_cast<const unsigned char *>(s.data()), s.size());
  }
  // Also sets ws.accept, the keys and the mode as a side effect, so it comes before reply(). The
  // key goes on as a bare pointer without a length, so key16 has to hold 16 bytes.
  std::string handshake(const char *path, const char *host, const char *port,
                        const std::string &key16 = std::string(16, '\0')) {
    Buf out;
    vxn_ws_handshake_with_key(&ws, out.b, path, host, port, reinterpret_cast<const unsigned char *>(key16.data()));
    return out.str();
  }
  // The reply a correct service would send. It quotes ws.accept, so it fits only the latest
  // handshake() of this object.
  std::string reply() const {
    return std::string(
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
           ws.accept + "\r\n\r\n";
  }
  // The path also decides the cipher mode. A failed ASSERT leaves only this function, not the test
  // that called it.
  void open(const char *path = "/en.word.score?e=1&t=1") {
    handshake(path, "127.0.0.1", "8080");
    ASSERT_EQ(feed(reply()), 0);
    ASSERT_EQ(ws.state, VXN_WS_OPEN);
  }
};

TEST(VoxemWsHandshake, RequestIsByteExact) {
  std::string key;
  // Bytes 0 to 15, which base64 turns into the AAECAw... key in the expected request.
  for (int i = 0; i < 16; i++) key += static_cast<char>(i);
  Ws w;
  EXPECT_EQ(w.handshake("/en.sent.score?e=2&t=1", "h.example", "8080", key),
            "GET /en.sent.score?e=2&t=1 HTTP/1.1\r\n"
            "Upgrade: websocket\r\nConnection: Upgrade\r\nHost: h.example:8080\r\n"
            "Sec-WebSocket-Key: AAECAwQFBgcICQoLDA0ODw==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // Port 80 is the default for the scheme and is left out of Host, whereas 8080 above is written
  // out.
  Ws w80;
  std::string req = w80.handshake("/p", "h.example", "80", key);
  EXPECT_NE(req.find("\r\nHost: h.example\r\n"), std::string::npos) << req;
}

TEST(VoxemWsHandshake, AcceptValueAndCipherKeys) {
  Ws w;
  // the sample nonce of RFC 6455, section 1.3
  w.handshake("/en.sent.score?e=2&t=1", "h", "8080", "the sample nonce");
  EXPECT_STREQ(w.ws.accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(w.ws.mode, 3u);
  // Each direction has its own key: the sending one is hashed from the base64 request key, the
  // receiving one from the accept value. The explicit length of 20 keeps zero bytes inside a
  // digest from ending the comparison early.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(w.ws.send_key), 20),
            vt::sha1(std::string("dGhlIHNhbXBsZSBub25jZQ==") + vt::kSuffix));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(w.ws.recv_key), 20),
            vt::sha1(std::string("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") + vt::kSuffix));

  struct Case {
    const char *path;
    // The mode follows the query of the path: e=1 gives 2, e=2 gives 3, and a path without a query
    // gives 0.
    unsigned mode;
  } modes[] = {{"/en.syn?e=1&t=1", 2}, {"/en.sent.score?e=2&t=1", 3}, {"/plain", 0}};
  for (const Case &c : modes) {
    Ws m;
    m.handshake(c.path, "h", "8080");
    EXPECT_EQ(m.ws.mode, c.mode) << c.path;
  }
}

TEST(VoxemWsHandshake, ReplyCheck) {
  struct Case {
    const char *name;
    std::string status;
    // Header lines placed before the accept line. Where this is empty the reply has neither
    // Upgrade nor Connection and still passes, so those headers are refused for a wrong value, not
    // for being absent.
    std::string extra;
    bool accept_ok;
    int expected;
  } cases[] = {
      {"101 with its reason", "HTTP/1.1 101 Switching Protocols", "", true, 0},
      {"any reason phrase", "HTTP/1.1 101 Go Ahead", "", true, 0},
      {"HTTP/1.0", "HTTP/1.0 101 Switching Protocols", "", true, 0},
      {"status 200", "HTTP/1.1 200 OK", "", true, -1},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols", "", false, -1},
      {"upgrade to something else", "HTTP/1.1 101 Switching Protocols", "Upgrade: h2c\r\n", true, -1},
      {"connection not upgrade", "HTTP/1.1 101 Switching Protocols", "Connection: keep-alive\r\n", true, -1},
      {"lower-case upgrade value", "HTTP/1.1 101 Switching Protocols", "Connection: upgrade\r\n", true, 0},
  };
  for (const Case &c : cases) {
    Ws w;
    w.handshake("/x?e=2&t=1", "h", "8080");
    // The header stays present with a wrong value, so the refusal has to come from comparing it.
    std::string accept = c.accept_ok ? w.ws.accept : "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    std::string reply = c.status + "\r\n" + c.extra + "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
    EXPECT_EQ(w.feed(reply), c.expected) << c.name;
    // The state must agree with the return value: open exactly when the reply was accepted.
    EXPECT_EQ(w.ws.state == VXN_WS_OPEN, c.expected == 0) << c.name;
  }
}

TEST(VoxemWsHandshake, ReplyMustOpenWithTheStatusAndCarryTheAccept) {
  // Placeholder, because the table is built before handshake() has produced an accept value. The
  // real one is put in below, so the case with the status line in second place is refused although
  // its accept value is right.
  const std::string ok_accept = "@ACCEPT@";
  struct Case {
    const char *name;
    std::string reply;
    // Starts with a space so that whatever precedes the message on its log line is not compared. A
    // closing newline pins the end of the message too; the entry without one is followed by the
    // accept value.
    const char *logged;
  } cases[] = {
      {"no status line", "garbage\r\n\r\n", " handshake refused, no status line: garbage\n"},
      {"empty header", "\r\n\r\n", " handshake refused, no status line: \n"},
      {"status line not first", "Sec-WebSocket-Accept: @ACCEPT@\r\nHTTP/1.1 101 Switching Protocols\r\n\r\n",
       " handshake refused, no status line: Sec-WebSocket-Accept: "},
      {"no accept value", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       " handshake refused, no Sec-WebSocket-Accept\n"},
      {"accept without its value", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept:\r\n\r\n",
       " handshake refused, no Sec-WebSocket-Accept\n"},
  };
  vt::TempDir dir;
  for (const Case &c : cases) {
    std::string log = dir.file("ws.log");
    // Each case starts without a log file, so a line from the case before cannot satisfy the
    // search.
    remove(log.c_str());
    vxn_log_open(log.c_str());
    Ws w;
    w.handshake("/x?e=2&t=1", "h", "8080");
    std::string reply = c.reply;
    size_t at = reply.find(ok_accept);
    if (at != std::string::npos) reply.replace(at, ok_accept.size(), w.ws.accept);
    // a frame right behind the header must not be handed on either
    EXPECT_EQ(w.feed(reply + vt::server_frame(0x81, "{\"eof\":1}")), -1) << c.name;
    // Closed before the file is read back, so the check does not depend on when the log is
    // flushed.
    vxn_log_close();
    EXPECT_NE(w.ws.state, VXN_WS_OPEN) << c.name;
    EXPECT_TRUE(w.frames.empty()) << c.name;
    EXPECT_NE(vt::read_all(log).find(c.logged), std::string::npos) << c.name << ": " << vt::read_all(log);
  }
}

TEST(VoxemWsHandshake, RefusedReplyIsLogged) {
  vt::TempDir dir;
  std::string log = dir.file("ws.log");
  vxn_log_open(log.c_str());
  Ws w;
  w.handshake("/x?e=2&t=1", "h", "8080");
  // Here the status line is well formed but not a 101, and the log is expected to quote it.
  EXPECT_EQ(w.feed("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), -1);
  vxn_log_close();
  EXPECT_NE(vt::read_all(log).find(" handshake refused: HTTP/1.1 403 Forbidden\n"), std::string::npos);
}

TEST(VoxemWsHandshake, ReplyInPiecesWithAFrameBehindIt) {
  Ws w;
  w.handshake("/x?e=1&t=1", "h", "8080");
  std::string all = w.reply() + vt::server_frame(0x81, "{\"eof\":0}");
  // the header arrives in three reads, the last one carrying a frame as well
  EXPECT_EQ(w.feed(all.substr(0, 10)), 0);
  EXPECT_EQ(w.ws.state, VXN_WS_HANDSHAKE);
  EXPECT_EQ(w.feed(all.substr(10, 40)), 0);
  EXPECT_EQ(w.feed(all.substr(50)), 0);
  EXPECT_EQ(w.ws.state, VXN_WS_OPEN);
  // The frame came in the same read that completed the header, so it has to be delivered by that
  // call and not wait for another.
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.frames[0].second, "{\"eof\":0}");
}

TEST(VoxemWsHandshake, EndlessReplyHeaderFails) {
  Ws w;
  w.handshake("/x", "h", "8080");
  // Ten bytes past the limit with no blank line among them. The parser has to give up instead of
  // collecting a header without end.
  std::string junk(VXN_WS_MAX_REPLY_HEADER + 10, 'a');
  EXPECT_EQ(w.feed(junk), -1);
}

TEST(VoxemWsParser, FrameSplitOverReadsIsDeliveredOnceWhole) {
  Ws w;
  w.open();
  std::string frame = vt::server_frame(0x81, "{\"eof\":1,\"x\":2}");
  // The two bytes are the whole frame header, so the length of 15 is known but no payload is there
  // yet.
  EXPECT_EQ(w.feed(frame.substr(0, 2)), 0);
  EXPECT_TRUE(w.frames.empty());
  EXPECT_EQ(w.feed(frame.substr(2)), 0);
  ASSERT_EQ(w.frames.size(), 1u);
  // The callback gets the bare opcode: 0x81 arrives as 1, without the FIN bit.
  EXPECT_EQ(w.frames[0], std::make_pair(1, std::string("{\"eof\":1,\"x\":2}")));
}

TEST(VoxemWsParser, ExtendedLengthsByteByByte) {
  // 126 and 300 use the 16-bit length, 70000 the 64-bit one. Fed singly, the bytes also break off
  // inside the length field.
  for (size_t len : {126u, 300u, 70000u}) {
    Ws w;
    w.open();
    std::string payload(len, 'z');
    std::string frame = vt::server_frame(0x82, payload);
    for (char c : frame) ASSERT_EQ(w.feed(std::string(1, c)), 0);
    ASSERT_EQ(w.frames.size(), 1u) << len;
    EXPECT_EQ(w.frames[0].first, 2);
    EXPECT_EQ(w.frames[0].second.size(), len);
  }
}

TEST(VoxemWsParser, PongIsSkippedAloneAndTheRestOfTheReadKept) {
  Ws w;
  w.open();
  // The first pong has a payload, so exactly its four bytes must be skipped to find the text frame
  // behind it.
  std::string read = vt::server_frame(0x8A, "pp") + vt::server_frame(0x81, "{\"eof\":1}") + vt::server_frame(0x8A, "") +
                     vt::server_frame(0x82, "bin");
  EXPECT_EQ(w.feed(read), 0);
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[0], std::make_pair(1, std::string("{\"eof\":1}")));
  EXPECT_EQ(w.frames[1], std::make_pair(2, std::string("bin")));
}

TEST(VoxemWsParser, MaskedAndEmptyFrames) {
  Ws w;
  w.open();
  // masked "abc" with key 01 02 03 04, then an empty text frame
  std::string masked = vt::unhex("818301020304") + std::string{'a' ^ 1, 'b' ^ 2, 'c' ^ 3};
  EXPECT_EQ(w.feed(masked + vt::server_frame(0x81, "")), 0);
  // An empty frame still reaches the callback, with an empty payload.
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[0].second, "abc");
  EXPECT_EQ(w.frames[1].second, "");
}

TEST(VoxemWsParser, CipherModes) {
  const std::string text = "{\"eof\":1,\"result\":{\"overall\":90}}";
  {
    Ws w;  // mode 3: the service's text is enciphered with the receive key
    w.open("/en.sent.score?e=2&t=1");
    // Taken after open(), since the key exists only once the handshake is made.
    std::string key(reinterpret_cast<char *>(w.ws.recv_key), 20);
    EXPECT_EQ(w.feed(vt::server_frame(0x81, vt::ref_encipher(text, key))), 0);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].second, text);
  }
  {
    Ws w;  // mode 2: incoming text is handed on as it came
    w.open("/en.syn?e=1&t=1");
    EXPECT_EQ(w.feed(vt::server_frame(0x81, text)), 0);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].second, text);
  }
  {
    Ws w;  // mode 3 with a length word out of range: the text becomes empty
    w.open("/en.sent.score?e=2&t=1");
    std::string key(reinterpret_cast<char *>(w.ws.recv_key), 20);
    std::string sealed = vt::ref_encipher(text, key);
    // The 33 bytes of text take nine words, and the length word makes ten, 40 bytes. With the last
    // four cut off, nine words are deciphered as a block of another size and the last one is no
    // longer the length.
    EXPECT_EQ(w.feed(vt::server_frame(0x81, sealed.substr(0, sealed.size() - 4))), 0);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].second, "");
  }
}

TEST(VoxemWsMessage, ConnectThenStartAreEncipheredWithTheirKeys) {
  Ws w;
  std::string key16 = "0123456789abcdef";
  w.handshake("/en.sent.score?e=2&t=1", "h", "8080", key16);
  ASSERT_EQ(w.feed(w.reply()), 0);
  const std::string connect =
      "{\"cmd\":\"connect\",\"param\":{\"app\":{\"applicationId\":\"1234\",\"timestamp\":\"1700000000\"}}}";
  const std::string start = "{\"cmd\":\"start\",\"param\":{}}";

  // Undoes the client's masking. The payload must stay below 126 bytes, as a longer header would
  // move the mask; connect has 83 bytes of text and 88 enciphered.
  auto unframe = [](const std::string &frame) {
    // short frames only: 2 header bytes, 4 mask bytes
    std::string payload = frame.substr(6);
    for (size_t i = 0; i < payload.size(); i++) payload[i] ^= frame[2 + (i & 3)];
    return payload;
  };
  Buf f1, f2, f3, f4;
  // Connect has to be packed first: the key for start is made from the applicationId and timestamp
  // it carries.
  vxn_ws_packet_msg(&w.ws, f1.b, VXN_WS_MSG_CONNECT, connect.data(), connect.size());
  vxn_ws_packet_msg(&w.ws, f2.b, VXN_WS_MSG_START, start.data(), start.size());
  vxn_ws_packet_msg(&w.ws, f3.b, VXN_WS_MSG_STOP, "ignored", 7);
  vxn_ws_packet_msg(&w.ws, f4.b, VXN_WS_MSG_AUDIO, "\x01\x02", 2);

  // The cast matters where char is signed: 0x81 would otherwise compare as -127.
  EXPECT_EQ(static_cast<unsigned char>(f1.str()[0]), 0x81);
  std::string handshake_key = vt::sha1(vt::base64(key16) + vt::kSuffix);
  EXPECT_EQ(vt::ref_decipher(unframe(f1.str()), handshake_key), connect);
  // The id and timestamp are joined with no separator, then the suffix is added.
  std::string app_key = vt::sha1(std::string("1234") + "1700000000" + vt::kSuffix);
  EXPECT_EQ(unframe(f2.str()).size(), 32u);  // 27 bytes of text: 7 words and the length word
  EXPECT_EQ(vt::ref_decipher(unframe(f2.str()), app_key), start);
  EXPECT_EQ(vt::hex(f3.str().substr(0, 2)), "0080");
  // Header and mask only: the seven bytes passed with the stop message are dropped.
  EXPECT_EQ(f3.b->len, 6u);
  EXPECT_EQ(vt::hex(f4.str().substr(0, 2)), "0082");
  // Audio is masked but not enciphered, even on a connection whose messages are.
  EXPECT_EQ(unframe(f4.str()), "\x01\x02");
}

}  // namespace
