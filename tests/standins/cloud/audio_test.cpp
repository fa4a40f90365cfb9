// Decoding the audio of an evaluation and the scores made from it.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <random>

#include "standins/cloud/audio_decoder.h"
#include "standins/cloud/scorer.h"
#include "tests/standins/cloud/audio_fixture.h"

namespace {

using namespace cloudtest;

std::unique_ptr<cloud::AudioDecoder> decodeInChunks(const std::string& bytes, size_t chunk, bool ogg,
                                                    int rate = 16000) {
  auto d = ogg ? cloud::makeOggSpeexDecoder() : cloud::makePcmDecoder(rate);
  for (size_t i = 0; i < bytes.size(); i += chunk) d->feed(bytes.substr(i, chunk));
  d->finish();
  return d;
}

TEST(CloudStandinDecoder, OggSpeexStreamIsDecodedWhateverTheChunking) {
  struct Case {
    int rate;
    double seconds;
    int frameSize;
    int mode;
  } cases[] = {{16000, 1.0, 320, 1}, {8000, 0.5, 160, 0}};
  for (const Case& c : cases) {
    const std::string ogg = joinPages(encodeOggSpeex(c.rate, tone(c.rate, c.seconds)));
    const int frames = static_cast<int>(c.rate * c.seconds) / c.frameSize;
    for (size_t chunk : {ogg.size(), size_t(300), size_t(7)}) {
      auto d = decodeInChunks(ogg, chunk, true);
      SCOPED_TRACE(std::to_string(c.rate) + " Hz, chunk " + std::to_string(chunk));
      EXPECT_EQ(d->error(), "");
      const cloud::AudioStats& s = d->stats();
      EXPECT_EQ(s.speexRate, c.rate);
      EXPECT_EQ(s.speexMode, c.mode);
      EXPECT_EQ(s.packets, uint64_t(frames + 2));
      EXPECT_TRUE(s.eos);
      EXPECT_EQ(s.vendor, "test encoder");
      EXPECT_EQ(d->analysis().samples(), uint64_t(frames * c.frameSize));
      EXPECT_NEAR(d->analysis().durationSeconds(), c.seconds, 0.001);
      // The tone is decoded as a tone, not as silence or noise.
      EXPECT_NEAR(d->analysis().voicedSeconds(), c.seconds, 0.1);
      EXPECT_NEAR(d->analysis().voicedRmsDbfs(), -15.3, 2.0);
    }
  }
}

std::vector<std::string> nonSpeexPages() {
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  std::string text = "NotSpeex and some more bytes to look like a header......";
  text.resize(80, '.');
  ogg_packet op{};
  op.packet = reinterpret_cast<unsigned char*>(text.data());
  op.bytes = static_cast<long>(text.size());
  op.b_o_s = 1;
  ogg_stream_packetin(&os, &op);
  std::vector<std::string> pages;
  ogg_page page;
  while (ogg_stream_flush(&os, &page))
    pages.push_back(std::string(reinterpret_cast<char*>(page.header), page.header_len) +
                    std::string(reinterpret_cast<char*>(page.body), page.body_len));
  ogg_stream_clear(&os);
  return pages;
}

TEST(CloudStandinDecoder, BrokenOggIsReportedNotDecoded) {
  const std::vector<std::string> pages = encodeOggSpeex(16000, tone(16000, 1.0));
  ASSERT_GE(pages.size(), 4u);
  std::vector<std::string> missing = pages;
  missing.erase(missing.begin() + 3);
  const std::string whole = joinPages(pages);
  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"garbage", std::string(2000, '\x5a'), "lost sync"},
      {"garbage before the stream", "RIFF....WAVE" + whole, "lost sync"},
      {"cut inside a page", whole.substr(0, whole.size() - 10), "ends inside an Ogg page"},
      {"a page missing", joinPages(missing), "gap"},
      {"not Speex", joinPages(nonSpeexPages()), "not a Speex header"},
      {"nothing", "", "no Ogg page"},
      {"only the header page", pages[0], "lacks the Speex header and comment"},
  };
  for (const Case& c : cases) {
    auto d = decodeInChunks(c.bytes, 512, true);
    EXPECT_NE(d->error().find(c.problem), std::string::npos) << c.what << ": " << d->error();
  }
}

TEST(CloudStandinDecoder, RandomSpeexPacketsInAValidStreamDoNotCrashTheDecoder) {
  // The container is sound; the Speex packets inside are noise.
  std::vector<std::string> pages = encodeOggSpeex(16000, tone(16000, 0.5));
  std::mt19937 rng(7);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::string all = joinPages(pages);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(all.size()));
  std::copy(all.begin(), all.end(), buf);
  ogg_sync_wrote(&sync, static_cast<long>(all.size()));
  ogg_stream_state in, out;
  ogg_stream_init(&out, 99);
  bool started = false;
  ogg_page page;
  std::string rebuilt;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) ogg_stream_init(&in, ogg_page_serialno(&page));
    started = true;
    ogg_stream_pagein(&in, &page);
    ogg_packet op;
    while (ogg_stream_packetout(&in, &op) == 1) {
      std::string body(reinterpret_cast<char*>(op.packet), op.bytes);
      if (op.packetno >= 2)
        for (char& c : body) c = static_cast<char>(rng());
      op.packet = reinterpret_cast<unsigned char*>(body.data());
      ogg_stream_packetin(&out, &op);
      ogg_page o;
      while (ogg_stream_flush(&out, &o))
        rebuilt += std::string(reinterpret_cast<char*>(o.header), o.header_len) +
                   std::string(reinterpret_cast<char*>(o.body), o.body_len);
    }
  }
  ogg_stream_clear(&in);
  ogg_stream_clear(&out);
  ogg_sync_clear(&sync);
  auto d = decodeInChunks(rebuilt, 300, true);
  EXPECT_EQ(d->stats().speexRate, 16000);
  // Either refused as corrupt or decoded as something; never more than sent.
  EXPECT_LE(d->analysis().samples(), 25u * 320u);
}

TEST(CloudStandinDecoder, RawPcmSkipsAWaveHeaderSplitAcrossFrames) {
  const std::vector<int16_t> samples = tone(16000, 0.25);
  auto withHeader = decodeInChunks(wavFile(16000, samples), 3, false);
  EXPECT_EQ(withHeader->error(), "");
  EXPECT_TRUE(withHeader->stats().riffHeader);
  EXPECT_EQ(withHeader->analysis().samples(), samples.size());

  auto bare = decodeInChunks(pcmBytes(samples), 1001, false, 8000);
  EXPECT_FALSE(bare->stats().riffHeader);
  EXPECT_EQ(bare->analysis().samples(), samples.size());
  EXPECT_NEAR(bare->analysis().durationSeconds(), 0.5, 0.001);  // read as 8 kHz

  auto cut = decodeInChunks(wavFile(16000, samples).substr(0, 30), 7, false);
  EXPECT_NE(cut->error().find("inside its RIFF header"), std::string::npos);
}

cloud::Scores scorePcm(const std::vector<int16_t>& samples, const std::string& refText) {
  cloud::AudioAnalysis a;
  a.setSampleRate(16000);
  a.addSamples(samples.data(), samples.size());
  return cloud::scoreAudio(a, refText);
}

// Five words: the text needs two seconds.
const char* kFiveWords = "I like to read books.";

TEST(CloudStandinScore, ScoresFollowTheAudio) {
  const cloud::Scores quiet = scorePcm(silence(16000, 2.0), kFiveWords);
  EXPECT_EQ(quiet.overall, 0);
  for (const auto& w : quiet.words) EXPECT_EQ(w.overall, 0) << w.word;

  const cloud::Scores shortTone = scorePcm(tone(16000, 0.5), kFiveWords);
  const cloud::Scores longTone = scorePcm(tone(16000, 2.0), kFiveWords);
  EXPECT_GT(shortTone.overall, 0);
  EXPECT_GT(longTone.overall, shortTone.overall);
  EXPECT_EQ(longTone.integrity, 100);
  EXPECT_EQ(shortTone.integrity, 25);

  const cloud::Scores soft = scorePcm(tone(16000, 2.0, 440, 1000), kFiveWords);
  EXPECT_LT(soft.loudness, longTone.loudness);
  EXPECT_LE(soft.overall, longTone.overall);
}

TEST(CloudStandinScore, WordsAndSentencesScoreTheirOwnPartOfTheAudio) {
  // Sound for the first half only: the first words are heard, the last not.
  const auto audio = concat(tone(16000, 1.0), silence(16000, 1.0));
  const cloud::Scores s = scorePcm(audio, "Good morning, class! How are you?");
  ASSERT_EQ(s.words.size(), 6u);
  EXPECT_EQ(s.words[0].word, "Good");
  EXPECT_EQ(s.words[1].word, "morning");
  EXPECT_EQ(s.words[2].word, "class");
  EXPECT_EQ(s.words[0].startMs, 0);
  EXPECT_EQ(s.words[5].endMs, 2000);
  EXPECT_GT(s.words[0].overall, 0);
  EXPECT_EQ(s.words[5].overall, 0);
  ASSERT_EQ(s.sentences.size(), 2u);
  EXPECT_EQ(s.sentences[0].sentence, "Good morning, class!");
  EXPECT_EQ(s.sentences[1].sentence, "How are you?");
  EXPECT_GT(s.sentences[0].overall, s.sentences[1].overall);
  EXPECT_EQ(s.fluency, 50);
}

TEST(CloudStandinScore, ResultAndErrorTextsAreJsonWithEof) {
  const cloud::Scores s = scorePcm(tone(16000, 0.2), "hi \"you\"");
  const std::string final =
      cloud::buildResultJson(s, {"tok", "rec", "app", "hi \"you\"", "{\"coreType\":\"en.sent.eval\"}"}, true);
  EXPECT_EQ(final.rfind("{\"eof\":1,\"tokenId\":\"tok\",\"recordId\":\"rec\"", 0), 0u) << final;
  EXPECT_NE(final.find("\"refText\":\"hi \\\"you\\\"\""), std::string::npos) << final;
  EXPECT_NE(final.find("\"params\":{\"coreType\":\"en.sent.eval\"}"), std::string::npos);
  EXPECT_EQ(cloud::buildResultJson(s, {}, false).rfind("{\"eof\":0,", 0), 0u);
  EXPECT_EQ(cloud::buildErrorJson(41004, "audio \"bad\"", "t1"),
            "{\"eof\":1,\"errId\":41004,\"error\":\"audio \\\"bad\\\"\",\"tokenId\":\"t1\"}");
}

}  // namespace
