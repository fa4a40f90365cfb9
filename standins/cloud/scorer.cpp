#include "standins/cloud/scorer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace cloud {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII punctuation only: other bytes (letters of other scripts) stay.
bool isPunct(char c) { return static_cast<unsigned char>(c) < 0x80 && std::ispunct(c) && c != '\''; }

std::string stripPunct(std::string_view w) {
  while (!w.empty() && isPunct(w.front())) w.remove_prefix(1);
  while (!w.empty() && isPunct(w.back())) w.remove_suffix(1);
  return std::string(w);
}

int percent(double share) { return static_cast<int>(std::lround(std::clamp(share, 0.0, 1.0) * 100)); }

void writeString(JsonWriter& w, std::string_view s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

std::string fixed(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

}  // namespace

std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    std::string w = stripPunct(text.substr(start, i - start));
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

std::vector<std::string> sentencesOf(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  auto flush = [&] {
    size_t a = current.find_first_not_of(" \t\r\n");
    if (a != std::string::npos) {
      size_t b = current.find_last_not_of(" \t\r\n");
      out.push_back(current.substr(a, b - a + 1));
    }
    current.clear();
  };
  for (char c : text) {
    current += c;
    if (c == '.' || c == '!' || c == '?') flush();
  }
  flush();
  return out;
}

Scores scoreAudio(const AudioAnalysis& audio, std::string_view refText) {
  Scores s;
  s.durationSeconds = audio.durationSeconds();
  s.voicedSeconds = audio.voicedSeconds();
  s.rmsDbfs = audio.rmsDbfs();
  const std::vector<std::string> words = wordsOf(refText);
  const double expected = kSecondsPerWord * static_cast<double>(std::max<size_t>(words.size(), 1));
  if (s.voicedSeconds > 0) {
    s.integrity = percent(s.voicedSeconds / expected);
    s.fluency = percent(s.voicedSeconds / s.durationSeconds);
    // -50 dBFS and below is inaudible, -15 dBFS and above is full voice.
    s.loudness = percent((audio.voicedRmsDbfs() + 50.0) / 35.0);
    s.overall = static_cast<int>(std::lround(0.6 * s.integrity + 0.25 * s.fluency + 0.15 * s.loudness));
  }
  // Each word gets an equal slice of the audio.
  const double slice = words.empty() ? 0 : s.durationSeconds / static_cast<double>(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    WordScore ws;
    ws.word = words[i];
    const double from = slice * static_cast<double>(i);
    const double to = from + slice;
    ws.startMs = static_cast<int>(std::lround(from * 1000));
    ws.endMs = static_cast<int>(std::lround(to * 1000));
    const double share = audio.voicedShare(from, to);
    ws.overall = share > 0 ? percent(share * (0.5 + s.loudness / 200.0)) : 0;
    s.words.push_back(std::move(ws));
  }
  size_t next = 0;
  for (const std::string& sentence : sentencesOf(refText)) {
    const size_t count = wordsOf(sentence).size();
    SentenceScore ss;
    ss.sentence = sentence;
    int sum = 0;
    for (size_t k = 0; k < count && next + k < s.words.size(); ++k) sum += s.words[next + k].overall;
    ss.overall = count ? static_cast<int>(std::lround(double(sum) / double(count))) : 0;
    next += count;
    s.sentences.push_back(std::move(ss));
  }
  return s;
}

std::string buildResultJson(const Scores& scores, const ResultIds& ids, bool final, EofShape eof) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("eof");
  if (!final || eof == EofShape::One)
    w.Int(final ? 1 : 0);
  else if (eof == EofShape::True)
    w.Bool(true);
  else
    w.RawValue("1.0", 3, rapidjson::kNumberType);
  w.Key("tokenId");
  writeString(w, ids.tokenId);
  w.Key("recordId");
  writeString(w, ids.recordId);
  w.Key("applicationId");
  writeString(w, ids.applicationId);
  w.Key("refText");
  writeString(w, ids.refText);
  w.Key("params");
  rapidjson::Document request;
  if (!ids.requestJson.empty() &&
      !request.Parse<rapidjson::kParseIterativeFlag>(ids.requestJson.c_str()).HasParseError())
    request.Accept(w);
  else
    w.Null();
  w.Key("result");
  w.StartObject();
  w.Key("overall");
  w.Int(scores.overall);
  w.Key("integrity");
  w.Int(scores.integrity);
  w.Key("fluency");
  w.Int(scores.fluency);
  w.Key("loudness");
  w.Int(scores.loudness);
  w.Key("duration");
  writeString(w, fixed(scores.durationSeconds));
  w.Key("voiced");
  writeString(w, fixed(scores.voicedSeconds));
  w.Key("rms_dbfs");
  w.Double(std::round(scores.rmsDbfs * 10) / 10);
  w.Key("words");
  w.StartArray();
  for (const WordScore& ws : scores.words) {
    w.StartObject();
    w.Key("word");
    writeString(w, ws.word);
    w.Key("start");
    w.Int(ws.startMs);
    w.Key("end");
    w.Int(ws.endMs);
    w.Key("overall");
    w.Int(ws.overall);
    w.EndObject();
  }
  w.EndArray();
  w.Key("sentences");
  w.StartArray();
  for (const SentenceScore& ss : scores.sentences) {
    w.StartObject();
    w.Key("sentence");
    writeString(w, ss.sentence);
    w.Key("overall");
    w.Int(ss.overall);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return buf.GetString();
}

std::string buildErrorJson(int errId, std::string_view error, std::string_view tokenId) {
  rapidjson::StringBuffer buf;
  JsonWriter w(buf);
  w.StartObject();
  w.Key("eof");
  w.Int(1);
  w.Key("errId");
  w.Int(errId);
  w.Key("error");
  writeString(w, error);
  w.Key("tokenId");
  writeString(w, tokenId);
  w.EndObject();
  return buf.GetString();
}

}  // namespace cloud
