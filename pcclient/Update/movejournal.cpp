#include "pcclient/Update/movejournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace vidura {

namespace {

// A line per step: its letter, a blank, the backup name ("-" for none), a
// blank and the place, with "\" and line ends escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool Unescaped(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') {
      *out += '\\';
    } else if (text[i] == 'n') {
      *out += '\n';
    } else {
      return false;
    }
  }
  return true;
}

constexpr char kLetters[] = {'D', 'A', 'R'};

std::string LineOf(const MoveStep& step) {
  return std::string(1, kLetters[step.kind]) + " " + (step.backup.empty() ? "-" : Escaped(step.backup)) + " " +
         Escaped(step.place) + "\n";
}

bool ParseLine(const std::string& line, MoveStep* step) {
  if (line.size() < 5 || line[1] != ' ') return false;
  const size_t blank = line.find(' ', 2);
  if (blank == std::string::npos) return false;
  switch (line[0]) {
    case 'D':
      step->kind = MoveStep::kMadeFolder;
      break;
    case 'A':
      step->kind = MoveStep::kAddedFile;
      break;
    case 'R':
      step->kind = MoveStep::kReplacedFile;
      break;
    default:
      return false;
  }
  const std::string backup = line.substr(2, blank - 2);
  if (backup == "-") {
    step->backup.clear();
  } else if (!Unescaped(backup, &step->backup)) {
    return false;
  }
  if ((step->kind == MoveStep::kReplacedFile) == step->backup.empty()) return false;
  return Unescaped(line.substr(blank + 1), &step->place) && !step->place.empty();
}

}  // namespace

MoveJournal::~MoveJournal() { Close(); }

int MoveJournal::Create(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return errno;
  path_ = path;
  return 0;
}

int MoveJournal::Record(const MoveStep& step) {
  if (fd_ < 0) return EBADF;
  const std::string line = LineOf(step);
  // One write per line; a short one leaves a line the reader refuses, and
  // the step is not taken.
  const ssize_t n = write(fd_, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size())) return 0;
  return n < 0 ? errno : ENOSPC;
}

void MoveJournal::Remove() {
  if (path_.empty()) return;
  unlink(path_.c_str());
  Close();
}

void MoveJournal::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
}

bool ReadMoveJournal(const std::string& path, std::vector<MoveStep>* steps) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  steps->clear();
  // A last line without its end was cut short by a failed write: its step
  // was never taken.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    MoveStep step;
    if (!ParseLine(text.substr(start, end - start), &step)) return false;
    steps->push_back(step);
  }
  return true;
}

}  // namespace vidura
