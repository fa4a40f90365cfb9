// Speex in Ogg as the service receives it: page layout, granule positions,
// packet numbers and the pages forced out; and the stream decodes with speexdec.
#include "voxem/src/vxn/cloud/vxn_audioenc.h"
#include "voxem_test_util.h"

#include <ogg/ogg.h>
#include <speex/speex.h>

namespace {

struct Page {
  std::string bytes;
  int64_t granule;
  bool bos, eos;
  int packets;
  long header_len = 0;
  ogg_page og() {
    ogg_page page;
    page.header = reinterpret_cast<unsigned char *>(bytes.data());
    page.header_len = header_len;
    page.body = page.header + header_len;
    page.body_len = static_cast<long>(bytes.size()) - header_len;
    return page;
  }
};

struct Sink {
  std::vector<Page> pages;
  int refuse_after = -1;
  static int take(void *data, const unsigned char *body, long body_len, const unsigned char *header, long header_len) {
    Sink *s = static_cast<Sink *>(data);
    if (s->refuse_after >= 0 && static_cast<int>(s->pages.size()) >= s->refuse_after) return -1;
    ogg_page og;
    og.header = const_cast<unsigned char *>(header);
    og.header_len = header_len;
    og.body = const_cast<unsigned char *>(body);
    og.body_len = body_len;
    Page p;
    p.bytes = std::string(reinterpret_cast<const char *>(header), header_len) +
              std::string(reinterpret_cast<const char *>(body), body_len);
    p.granule = ogg_page_granulepos(&og);
    p.bos = ogg_page_bos(&og);
    p.eos = ogg_page_eos(&og);
    p.packets = ogg_page_packets(&og);
    p.header_len = header_len;
    s->pages.push_back(p);
    return 0;
  }
  std::string stream() const {
    std::string all;
    for (const Page &p : pages) all += p.bytes;
    return all;
  }
};

int library_lookahead(int modeid) {
  void *st = speex_encoder_init(speex_lib_get_mode(modeid));
  int la = 0, complexity = 2;
  speex_encoder_ctl(st, SPEEX_SET_COMPLEXITY, &complexity);
  speex_encoder_ctl(st, SPEEX_GET_LOOKAHEAD, &la);
  speex_encoder_destroy(st);
  return la;
}

struct Enc {
  Sink sink;
  vxn_audioenc *enc = vxn_audioenc_new(Sink::take, &sink);
  ~Enc() { vxn_audioenc_free(enc); }
  int start(int rate, vxn_audioenc_settings s = {8, 2, 0}) { return vxn_audioenc_start(enc, rate, 1, 16, &s); }
  void feed(const std::string &b) { vxn_audioenc_feed(enc, b.data(), static_cast<int>(b.size())); }
};

TEST(VoxemAudioEnc, HeaderAndCommentPagesComeFirst) {
  Enc e;
  ASSERT_EQ(e.start(16000), 0);
  ASSERT_EQ(e.sink.pages.size(), 2u);
  const Page &head = e.sink.pages[0];
  EXPECT_TRUE(head.bos);
  EXPECT_EQ(head.granule, 0);
  EXPECT_EQ(head.packets, 1);
  // the header packet begins the body: "Speex   " then the version text
  EXPECT_EQ(head.bytes.substr(28, 8), "Speex   ");
  const Page &comment = e.sink.pages[1];
  EXPECT_FALSE(comment.bos);
  EXPECT_EQ(comment.granule, 0);
  std::string body = comment.bytes.substr(28);
  const char *version = "";
  speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &version);
  std::string vendor = std::string("Encoded with Speex ") + version;
  uint32_t vendor_len;
  memcpy(&vendor_len, body.data(), 4);
  EXPECT_EQ(vendor_len, vendor.size());
  EXPECT_EQ(body.substr(4, vendor.size()), vendor);
  EXPECT_EQ(body.substr(4 + vendor.size()), std::string(4, '\0'));
}

int32_t le32_at(const std::string &bytes, size_t off) {
  int32_t v;
  memcpy(&v, bytes.data() + off, 4);
  return v;
}

int reference_bitrate(int modeid, const int *quality) {
  void *st = speex_encoder_init(speex_lib_get_mode(modeid));
  if (quality) speex_encoder_ctl(st, SPEEX_SET_QUALITY, const_cast<int *>(quality));
  int bitrate = 0;
  speex_encoder_ctl(st, SPEEX_GET_BITRATE, &bitrate);
  speex_encoder_destroy(st);
  return bitrate;
}

TEST(VoxemAudioEnc, HeaderFieldsAndEncoderSettings) {
  struct Case {
    int rate;
    vxn_audioenc_settings settings;
    int mode;  // 0 narrowband, 1 wideband
    int frame_size;
    bool quality_set;
  } cases[] = {
      {8000, {8, 2, 0}, 0, 160, true},  {16000, {8, 2, 0}, 1, 320, true},
      {16000, {3, 5, 0}, 1, 320, true}, {16000, {3, 4, 1}, 1, 320, false},  // VBR on: the encoder keeps its own quality
      {8000, {2, 1, 1}, 0, 160, false},
  };
  for (const Case &c : cases) {
    Enc e;
    ASSERT_EQ(e.start(c.rate, c.settings), 0);
    ASSERT_GE(e.sink.pages.size(), 1u);
    // the header packet fills the first page after its 28-byte page header
    const std::string head = e.sink.pages[0].bytes.substr(28);
    ASSERT_EQ(head.size(), 80u);
    EXPECT_EQ(le32_at(head, 32), 80) << "header size";
    EXPECT_EQ(le32_at(head, 36), c.rate) << "rate";
    EXPECT_EQ(le32_at(head, 40), c.mode) << "mode";
    EXPECT_EQ(le32_at(head, 48), 1) << "channels";
    EXPECT_EQ(le32_at(head, 56), c.frame_size) << "frame size";
    EXPECT_EQ(le32_at(head, 60), c.settings.vbr) << "vbr";
    EXPECT_EQ(le32_at(head, 64), 1) << "frames per packet";

    int complexity = 0, bitrate = 0, vbr = -1;
    speex_encoder_ctl(e.enc->state, SPEEX_GET_COMPLEXITY, &complexity);
    speex_encoder_ctl(e.enc->state, SPEEX_GET_BITRATE, &bitrate);
    speex_encoder_ctl(e.enc->state, SPEEX_GET_VBR, &vbr);
    EXPECT_EQ(complexity, c.settings.complexity) << c.rate;
    EXPECT_EQ(vbr, 0) << "VBR is never switched on in the encoder";
    const int modeid = c.mode == 0 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB;
    EXPECT_EQ(bitrate, reference_bitrate(modeid, c.quality_set ? &c.settings.quality : nullptr))
        << c.rate << " quality " << c.settings.quality << " vbr " << c.settings.vbr;
  }
}

TEST(VoxemAudioEnc, FrameSizesAndBuffering) {
  struct Case {
    int rate;
    int frame;
  } cases[] = {{8000, 160}, {16000, 320}};
  for (const Case &c : cases) {
    Enc e;
    ASSERT_EQ(e.start(c.rate), 0);
    EXPECT_EQ(e.enc->frame_size, c.frame);
  }
  Enc e;
  ASSERT_EQ(e.start(8000), 0);
  e.feed(std::string(1000, '\x01'));  // 500 samples: three frames and 20 left
  EXPECT_EQ(e.enc->frames, 3);
  EXPECT_EQ(e.enc->nsamples, 20);
  EXPECT_EQ(e.enc->op.packetno, 4);  // header 0, comment 1, frames from 2
  e.feed(std::string(1, '\x01'));    // an odd byte is not a sample
  EXPECT_EQ(e.enc->nsamples, 20);
}

TEST(VoxemAudioEnc, GranulesPacketNumbersAndForcedPages) {
  for (int rate : {8000, 16000}) {
    Enc e;
    ASSERT_EQ(e.start(rate), 0);
    const int frame = rate == 8000 ? 160 : 320;
    const int la = library_lookahead(rate == 8000 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB);
    auto samples = vt::tone(rate, 1.0);
    samples.resize(20 * frame + frame / 2);  // twenty frames and a half
    e.feed(vt::pcm_bytes(samples));
    EXPECT_EQ(e.enc->frames, 20);
    // a page every 6 frames: after frames 6, 12 and 18
    ASSERT_EQ(e.sink.pages.size(), 5u) << rate;
    for (int i = 0; i < 3; i++) {
      const Page &p = e.sink.pages[2 + i];
      EXPECT_EQ(p.packets, 6);
      EXPECT_EQ(p.granule, (6 * (i + 1)) * frame - la) << rate << " page " << i;
      EXPECT_FALSE(p.eos);
    }
    vxn_audioenc_stop(e.enc);
    // the rest: frames 19, 20 and the last one (padded), ending the stream
    ASSERT_EQ(e.sink.pages.size(), 6u);
    const Page &last = e.sink.pages.back();
    EXPECT_TRUE(last.eos);
    EXPECT_EQ(last.packets, 3);
    EXPECT_EQ(last.granule, 21 * frame - la);
    EXPECT_EQ(e.enc->op.packetno, 22);
  }
}

TEST(VoxemAudioEnc, SoxToneWavFedWholeAsTheScoringProcessDoes) {
  if (system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  vt::TempDir dir;
  std::string wav = dir.file("tone.wav");
  ASSERT_EQ(system(("sox -n -r 16000 -c 1 -b 16 " + wav + " synth 1.0 sine 440 2>/dev/null").c_str()), 0);
  std::string bytes = vt::read_all(wav);
  // the whole file goes in, header included, in 1024-byte reads
  size_t samples = bytes.size() / 2;
  Enc e;
  ASSERT_EQ(e.start(16000), 0);
  for (size_t off = 0; off < bytes.size(); off += 1024) e.feed(bytes.substr(off, 1024));
  vxn_audioenc_stop(e.enc);
  const int la = library_lookahead(SPEEX_MODEID_WB);
  size_t frames = samples / 320 + 1;  // the full frames and the padded last one
  EXPECT_EQ(static_cast<size_t>(e.enc->frames), frames);
  EXPECT_EQ(static_cast<size_t>(e.enc->op.packetno), frames + 1);
  size_t forced = (frames - 1) / 6;  // forced pages before the stop
  ASSERT_EQ(e.sink.pages.size(), 2 + forced + 1);
  for (size_t i = 0; i < forced; i++)
    EXPECT_EQ(e.sink.pages[2 + i].granule, static_cast<int64_t>(6 * (i + 1) * 320 - la)) << i;
  EXPECT_EQ(e.sink.pages.back().granule, static_cast<int64_t>(frames * 320 - la));
  EXPECT_EQ(e.sink.pages.back().packets, static_cast<int>(frames - 6 * forced));
  EXPECT_TRUE(e.sink.pages.back().eos);
}

TEST(VoxemAudioEnc, StopRightAfterStartStillEndsTheStream) {
  Enc e;
  ASSERT_EQ(e.start(16000), 0);
  vxn_audioenc_stop(e.enc);
  ASSERT_EQ(e.sink.pages.size(), 3u);
  EXPECT_TRUE(e.sink.pages[2].eos);
  EXPECT_EQ(e.sink.pages[2].packets, 1);
  EXPECT_EQ(e.enc->op.packetno, 2);
}

TEST(VoxemAudioEnc, RestartKeepsTheSerialAndWritesNewHeaders) {
  Enc e;
  ASSERT_EQ(e.start(16000), 0);
  e.feed(vt::pcm_bytes(vt::tone(16000, 0.2)));
  vxn_audioenc_stop(e.enc);
  size_t first = e.sink.pages.size();
  ASSERT_EQ(e.start(8000), 0);
  ASSERT_EQ(e.sink.pages.size(), first + 2);
  EXPECT_TRUE(e.sink.pages[first].bos);
  EXPECT_EQ(e.sink.pages[first].bytes.substr(14, 4), e.sink.pages[0].bytes.substr(14, 4));
  EXPECT_EQ(e.enc->frames, 0);
}

TEST(VoxemAudioEnc, UnsupportedFormatsAndARefusingSink) {
  Enc e;
  vxn_audioenc_settings s{8, 2, 0};
  EXPECT_EQ(vxn_audioenc_start(e.enc, 44100, 1, 16, &s), -1);
  EXPECT_EQ(vxn_audioenc_start(e.enc, 16000, 2, 16, &s), -1);
  EXPECT_EQ(vxn_audioenc_start(e.enc, 16000, 1, 8, &s), -1);
  EXPECT_TRUE(e.sink.pages.empty());

  Enc refusing;
  refusing.sink.refuse_after = 2;
  ASSERT_EQ(refusing.start(16000), 0);
  refusing.feed(vt::pcm_bytes(vt::tone(16000, 0.5)));
  EXPECT_EQ(refusing.sink.pages.size(), 2u);
}

// What a peer reads from a recording of 40,822 samples at 16 kHz (a
// 1.275-second answer with its 44-byte WAV header), fed in 1024-byte pieces
// as the scoring process feeds it. Worked out by hand: 127 full frames of 320
// samples and 182 left, so 128 Speex packets, the last one padded; packet
// numbers 2 to 129 after the header (0) and comment (1); packet k (from 0)
// has granule (k + 1) x 320 - 143, 143 being the wide-band look-ahead; a page
// is forced after every 6 frames (21 pages up to frame 126) and the last page
// holds frames 127 and 128.
TEST(VoxemAudioEnc, GoldenStreamOfARecording) {
  Enc e;
  ASSERT_EQ(e.start(16000), 0);
  auto samples = vt::tone(16000, 3.0);
  samples.resize(40822);
  const std::string bytes = vt::pcm_bytes(samples);
  for (size_t off = 0; off < bytes.size(); off += 1024) e.feed(bytes.substr(off, 1024));
  vxn_audioenc_stop(e.enc);

  ASSERT_EQ(e.sink.pages.size(), 24u);
  EXPECT_EQ(e.sink.pages[23].packets, 2);
  EXPECT_EQ(e.sink.pages[23].granule, 40817);
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  ogg_page first = e.sink.pages[0].og();
  ogg_stream_init(&stream, ogg_page_serialno(&first));
  const std::string all = e.sink.stream();
  char *buffer = ogg_sync_buffer(&sync, static_cast<long>(all.size()));
  memcpy(buffer, all.data(), all.size());
  ogg_sync_wrote(&sync, static_cast<long>(all.size()));
  std::vector<ogg_packet> speex;  // the packets after header and comment (their data is not kept)
  ogg_page page;
  int64_t count = 0;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      if (count++ >= 2) speex.push_back(packet);
    }
  }
  ASSERT_EQ(speex.size(), 128u);
  for (size_t k = 0; k < speex.size(); k++) {
    EXPECT_EQ(speex[k].packetno, static_cast<int64_t>(k + 2)) << k;
    EXPECT_EQ(speex[k].e_o_s != 0, k == 127) << k;
  }
  // libogg gives a granule only to the last packet of each page
  EXPECT_EQ(speex[5].granulepos, 6 * 320 - 143);
  EXPECT_EQ(speex[125].granulepos, 126 * 320 - 143);
  EXPECT_EQ(speex[127].granulepos, 128 * 320 - 143);
  ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
}

// A decoder gives back no more than the last page's granule says (the
// frames' samples less the encoder's look-ahead) and within a frame of the
// samples fed: the padding of the last frame stands in for the look-ahead.
// (A stream whose audio fits its first page is too short for speexdec to
// tell the look-ahead from the end; speexenc's streams fare the same.)
TEST(VoxemAudioEnc, StreamDecodesWithSpeexdecToWithinAFrameOfTheFedLength) {
  if (system("command -v speexdec >/dev/null 2>&1") != 0) GTEST_SKIP() << "speexdec is not installed";
  vt::TempDir dir;
  struct Case {
    int rate;
    size_t samples;
  } cases[] = {
      {16000, 16000},         // whole frames
      {16000, 16000 + 22},    // a WAV header's worth more
      {16000, 16000 + 300},   // the last frame nearly full
      {16000, 6 * 320 + 10},  // just past the first page
      {8000, 8000 + 150},    {8000, 8000 + 1},
  };
  for (const Case &c : cases) {
    Enc e;
    ASSERT_EQ(e.start(c.rate), 0);
    const int frame = c.rate == 8000 ? 160 : 320;
    const int la = library_lookahead(c.rate == 8000 ? SPEEX_MODEID_NB : SPEEX_MODEID_WB);
    auto samples = vt::tone(c.rate, 2.0);
    samples.resize(c.samples);
    e.feed(vt::pcm_bytes(samples));
    vxn_audioenc_stop(e.enc);
    const int64_t granule = static_cast<int64_t>(c.samples / frame + 1) * frame - la;
    EXPECT_EQ(e.sink.pages.back().granule, granule);
    std::string spx = dir.file("a.spx"), raw = dir.file("a.raw");
    FILE *f = fopen(spx.c_str(), "wb");
    std::string stream = e.sink.stream();
    fwrite(stream.data(), 1, stream.size(), f);
    fclose(f);
    std::string cmd = "speexdec " + spx + " " + raw + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const int64_t decoded = static_cast<int64_t>(vt::read_all(raw).size() / 2);
    EXPECT_LE(decoded, granule);
    EXPECT_LT(std::abs(decoded - static_cast<int64_t>(c.samples)), frame)
        << c.rate << " Hz, " << c.samples << " samples";
  }
}

}  // namespace
