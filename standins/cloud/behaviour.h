#pragma once
// What the stand-in does with an evaluation: chosen by the script file and
// overridable per request by "standin:KEY=VALUE" words in the reference text.
#include <string>
#include <string_view>

namespace cloud {

enum class Mode { Final, Partial, Error, Silence, Slow, Close, Pong };
enum class ClosePoint { Handshake, Connect, Start, Audio, Stop };
enum class ListShape { Ok, NotJson, NoList };
// How a final result writes its "eof": the service may send any of these.
enum class EofShape { One, True, OnePointZero };
// A frame that is no result, sent while the client waits for the result.
enum class Interlude { None, Ping, Binary };

struct Behaviour {
  Mode mode = Mode::Final;
  int delayMs = -1;  // -1: the mode's default
  int partialEveryMs = 500;
  int errorId = 41010;
  std::string errorText = "scripted error";
  ClosePoint closeAt = ClosePoint::Stop;
  int pongGapMs = 200;
  int listTimeoutMs = 5000;
  ListShape serverList = ListShape::Ok;
  EofShape eof = EofShape::One;
  Interlude interlude = Interlude::None;
  // When set, the answer to a stop waits until this file exists.
  std::string holdFile;

  int effectiveDelayMs() const;
  // Sets one key; returns the problem or an empty text.
  std::string set(std::string_view key, std::string_view value);
};

std::string_view modeName(Mode mode);

// Reads "key=value" lines; blank lines and lines starting with "#" are skipped.
// Returns the problem (with its line number) or an empty text.
std::string parseScript(std::string_view text, Behaviour& out);

// Applies the "standin:KEY=VALUE" words of a reference text to `b` and returns
// the text without them. Problems go to `problem` (the word is still removed).
std::string applyRefTextOverrides(std::string_view refText, Behaviour& b, std::string& problem);

}  // namespace cloud
