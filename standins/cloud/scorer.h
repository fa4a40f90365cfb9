#pragma once
// Scores an evaluation from its decoded audio and reference text, and writes
// the result and error texts the service sends.
#include <string>
#include <string_view>
#include <vector>

#include "standins/cloud/audio_analysis.h"
#include "standins/cloud/behaviour.h"

namespace cloud {

// Seconds the reference text is expected to take per word.
constexpr double kSecondsPerWord = 0.4;

struct WordScore {
  std::string word;
  int startMs = 0;
  int endMs = 0;
  int overall = 0;
};

struct SentenceScore {
  std::string sentence;
  int overall = 0;
};

struct Scores {
  int overall = 0;
  int integrity = 0;
  int fluency = 0;
  int loudness = 0;
  double durationSeconds = 0;
  double voicedSeconds = 0;
  double rmsDbfs = -100;
  std::vector<WordScore> words;
  std::vector<SentenceScore> sentences;
};

// Words of the text with surrounding punctuation removed.
std::vector<std::string> wordsOf(std::string_view text);
// Sentences end at ".", "!" or "?"; trimmed, empty ones dropped.
std::vector<std::string> sentencesOf(std::string_view text);

Scores scoreAudio(const AudioAnalysis& audio, std::string_view refText);

struct ResultIds {
  std::string tokenId;
  std::string recordId;
  std::string applicationId;
  std::string refText;
  std::string requestJson;  // the start message's "request", as JSON
};

// {"eof":1|0, ...}: see the README for the shape. A final result writes its
// "eof" as `eof` says (1, true or 1.0).
std::string buildResultJson(const Scores& scores, const ResultIds& ids, bool final, EofShape eof = EofShape::One);
std::string buildErrorJson(int errId, std::string_view error, std::string_view tokenId);

}  // namespace cloud
