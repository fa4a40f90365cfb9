// The harness's command language: one command per line, one answer line per
// command ("ok", "ok {json}" or "fail <reason>"). README.md gives the syntax.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standins/harness/discovery.h"
#include "standins/harness/record.h"
#include "standins/harness/student.h"

namespace harness {

struct Word {
  std::string text;
  bool quoted = false;
};

// Splits a line into words at blanks; "..." keeps blanks, with \" and \\ as
// escapes. False (with a reason) for an unterminated quote.
bool SplitWords(const std::string& line, std::vector<Word>* words, std::string* error);

// Builds the message that the words of a send describe, for a student whose
// uid is uid; false with a reason when the words describe no message.
bool BuildMessage(const std::vector<Word>& words, std::int32_t uid, std::string* bytes, std::string* error);

class Script {
 public:
  Script(Recorder* record, int timeout_ms);
  ~Script();

  // The answer line of one command; "" for a blank line or a comment.
  std::string Run(const std::string& line);

 private:
  using Words = std::vector<Word>;
  std::string Dispatch(const Words& w);
  std::string Expect(const Words& w);
  std::string Send(const Words& w);
  std::string Split(const Words& w);
  std::string Merge(const Words& w);
  // The bytes of one or more SPECs separated by ";" words; *count of them.
  std::string BuildSequence(const Words& w, int* count);
  std::string DownloadCommand(const Words& w);
  std::string UploadCommand(const Words& w);
  std::string DiscoverCommand(const Words& w);
  Student& current();

  Recorder* const record_;
  const int timeout_ms_;
  int gap_ms_ = 20;
  std::map<std::string, std::unique_ptr<Student>> students_;
  std::string current_ = "s1";
  DatagramListener datagrams_;
};

}  // namespace harness
