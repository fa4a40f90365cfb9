/*
 * Keeps, for one session at a time, a set of missing parts per item, and reports them to the
 * console. Begin must name the session before Note or Clear has an effect.
 */
#include "Student/unsavedanswers.h"

#include "Student/daylog.h"
#include "Student/socketclient.h"
#include "protocol/command.h"

void UnsavedAnswers::Begin(const std::string& session) {
  MutexLock guard(lock_);
  if (session == session_) return;
  session_ = session;
  missing_.clear();
}

void UnsavedAnswers::Note(const std::string& session, const std::string& item, AnswerPart part) {
  MutexLock guard(lock_);
  if (session != session_) return;
  // Parts are bits, so noting the same part twice changes nothing.
  missing_[item] |= static_cast<int>(part);
}

void UnsavedAnswers::Clear(const std::string& session, const std::string& item, AnswerPart part) {
  MutexLock guard(lock_);
  if (session != session_) return;
  auto it = missing_.find(item);
  if (it == missing_.end()) return;
  // An item missing both parts holds 3; clearing the recording leaves 2, so it still counts. At 0
  // the entry must go, because Count takes the map's size.
  it->second &= ~static_cast<int>(part);
  if (it->second == 0) missing_.erase(it);
}

void UnsavedAnswers::Forget() {
  MutexLock guard(lock_);
  // The session stays, so the next round's outcomes are still accepted.
  missing_.clear();
}

int UnsavedAnswers::Count() const {
  MutexLock guard(lock_);
  return static_cast<int>(missing_.size());
}

std::vector<proto::UnsentAnswersMsg::Entry> UnsavedAnswers::Entries() const {
  MutexLock guard(lock_);
  std::vector<proto::UnsentAnswersMsg::Entry> entries;
  for (const auto& [item, parts] : missing_) {
    if (parts & static_cast<int>(AnswerPart::kPackage)) entries.push_back({proto::UnsentAnswersMsg::Kind::kItem, item});
    if (parts & static_cast<int>(AnswerPart::kRecording))
      entries.push_back({proto::UnsentAnswersMsg::Kind::kRecording, item});
  }
  return entries;
}

UnsavedAnswers& TheUnsavedAnswers() {
  static UnsavedAnswers* answers = new UnsavedAnswers();  // lives until the process ends
  return *answers;
}

bool ReportUnsavedAnswers(int32_t uid, const std::vector<proto::UnsentAnswersMsg::Entry>& entries,
                          const std::function<bool(const wire::Bytes&)>& send) {
  if (uid == 0 || entries.empty()) return false;
  std::string items;
  for (const auto& e : entries) items += (items.empty() ? "" : ",") + e.name;
  LogError("未能保存的答案 uid=" + std::to_string(uid) + " items=" + items);
  bool sent = true;
  // send stands before sent so that one failed message does not keep the later ones from being
  // tried.
  for (const wire::Bytes& msg : proto::UnsentAnswersMsg::EncodeAll(uid, entries)) sent = send(msg) && sent;
  return sent;
}

// Entries returns a copy, so the lock is not held while the messages are sent.
void ReportUnsavedAnswersOfHandIn() { ReportUnsavedAnswers(G_Uid.load(), TheUnsavedAnswers().Entries(), SendLocked); }
