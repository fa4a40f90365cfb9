// Websocket frames: the service's own frames byte for byte, and the parser
// fed with client frames written out by hand.
#include <gtest/gtest.h>

#include <random>

#include "standins/cloud/ws_frame.h"

namespace {

using cloud::Frame;
using cloud::FrameParser;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

TEST(CloudStandinFrame, ServerFramesAreUnmaskedWithTheRightLengthForm) {
  EXPECT_EQ(cloud::buildServerFrame(cloud::kOpText, "Hello"), bytes({0x81, 0x05}) + "Hello");
  EXPECT_EQ(cloud::buildServerFrame(cloud::kOpPong, ""), bytes({0x8a, 0x00}));
  EXPECT_EQ(cloud::buildServerFrame(cloud::kOpText, std::string(126, 'x')).substr(0, 4),
            bytes({0x81, 0x7e, 0x00, 0x7e}));
  EXPECT_EQ(cloud::buildServerFrame(cloud::kOpText, std::string(65535, 'x')).substr(0, 4),
            bytes({0x81, 0x7e, 0xff, 0xff}));
  const std::string big = cloud::buildServerFrame(cloud::kOpBinary, std::string(65536, 'x'));
  EXPECT_EQ(big.substr(0, 10), bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(big.size(), 65546u);
  EXPECT_EQ(cloud::buildCloseFrame(1000), bytes({0x88, 0x02, 0x03, 0xe8}));
}

// "Hello" masked with 37 fa 21 3d (the example of RFC 6455).
const std::string kMaskedHello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});

TEST(CloudStandinFrame, MaskedFrameIsDeliveredOnceWhereverTheReadsSplitIt) {
  for (size_t cut = 0; cut <= kMaskedHello.size(); ++cut) {
    FrameParser p;
    std::vector<Frame> out;
    ASSERT_TRUE(p.feed(kMaskedHello.substr(0, cut), out));
    ASSERT_TRUE(p.feed(kMaskedHello.substr(cut), out));
    ASSERT_EQ(out.size(), 1u) << "cut at " << cut;
    EXPECT_TRUE(out[0].fin);
    EXPECT_EQ(out[0].opcode, cloud::kOpText);
    EXPECT_EQ(out[0].payload, "Hello");
    EXPECT_FALSE(p.midFrame());
  }
}

TEST(CloudStandinFrame, AudioAndStopFramesOfTheClientParse) {
  // Audio: first byte 0x00 (FIN clear, opcode 0), masked; stop: the same with
  // no payload; then a 126-byte frame with the two-byte length form.
  std::string stream = bytes({0x00, 0x83, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3});
  stream += bytes({0x00, 0x80, 9, 9, 9, 9});
  stream += bytes({0x00, 0xfe, 0x00, 0x7e, 0, 0, 0, 0}) + std::string(126, 'z');
  FrameParser p;
  std::vector<Frame> out;
  ASSERT_TRUE(p.feed(stream, out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].fin);
  EXPECT_EQ(out[0].opcode, cloud::kOpContinuation);
  EXPECT_EQ(out[0].payload, "abc");
  EXPECT_EQ(out[1].opcode, cloud::kOpContinuation);
  EXPECT_TRUE(out[1].payload.empty());
  EXPECT_EQ(out[2].payload, std::string(126, 'z'));
}

TEST(CloudStandinFrame, BrokenFramingIsRefusedWithAReason) {
  struct Case {
    const char* what;
    std::string stream;
  } cases[] = {
      {"not masked", bytes({0x81, 0x05}) + "Hello"},
      {"reserved", bytes({0xc1, 0x80, 0, 0, 0, 0})},
      {"opcode", bytes({0x83, 0x80, 0, 0, 0, 0})},
      {"control", bytes({0x89, 0xfe, 0x00, 0x7e, 0, 0, 0, 0})},
      {"too large", bytes({0x82, 0xff, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    FrameParser p(1 << 20);
    std::vector<Frame> out;
    EXPECT_FALSE(p.feed(c.stream, out)) << c.what;
    EXPECT_FALSE(p.error().empty()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    // Nothing more is parsed once the framing broke.
    EXPECT_FALSE(p.feed(kMaskedHello, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(CloudStandinFrame, RandomBytesNeverBreakTheParser) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string stream(rng() % 400, '\0');
    for (char& c : stream) c = static_cast<char>(rng());
    // Many streams start like a client frame so that lengths and masks are hit.
    if (round % 2 == 0 && stream.size() > 2) stream[1] = static_cast<char>(stream[1] | 0x80);
    FrameParser p(1 << 16);
    std::vector<Frame> out;
    for (size_t i = 0; i < stream.size();) {
      const size_t chunk = 1 + rng() % 50;
      if (!p.feed(stream.substr(i, chunk), out)) break;
      i += chunk;
    }
    for (const Frame& f : out) EXPECT_LE(f.payload.size(), 1u << 16);
  }
}

}  // namespace
