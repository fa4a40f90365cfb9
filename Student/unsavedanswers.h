// Answers the student gave that this machine could not write whole: an item
// whose recording could not be written, or whose text or package could not
// be made (a full or failing disk). They are held for the session of the
// exam window that met them, so that its hand-in is not taken for a complete
// one: the student is told, and the console hears which items miss what
// (the unsent report, on the student's own connection).
//
// Held in memory only: the disk they could not be written to is no place
// for them.
//
// Threads: any (the save workers note their own outcome); one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/threadsafety.h"
#include "protocol/command.h"
#include "protocol/wire.h"

enum class AnswerPart { kRecording = 1, kPackage = 2 };

class UnsavedAnswers {
 public:
  // The session whose answers are held from now on (the exam window's
  // package names); another session than the one held forgets them.
  void Begin(const std::string& session) EXCLUDES(lock_);
  // A part of the item's answer could not be written. Outcomes of another
  // session than the one held are ignored.
  void Note(const std::string& session, const std::string& item, AnswerPart part) EXCLUDES(lock_);
  // That part of the item was written after all (a new recording, a new
  // package of the item).
  void Clear(const std::string& session, const std::string& item, AnswerPart part) EXCLUDES(lock_);
  // A new training round: what the last round missed is no longer owed.
  void Forget() EXCLUDES(lock_);
  // The items of the session held that miss a part of their answer.
  int Count() const EXCLUDES(lock_);
  // What the console is told of them: one entry for each part an item
  // misses, its package before its recording.
  std::vector<proto::UnsentAnswersMsg::Entry> Entries() const EXCLUDES(lock_);

 private:
  mutable Mutex lock_;
  std::string session_ GUARDED_BY(lock_);
  std::map<std::string, int> missing_ GUARDED_BY(lock_);  // item -> the AnswerPart bits it misses
};

UnsavedAnswers& TheUnsavedAnswers();

// Tells the console which items of the student's answers this machine
// could not write, and what of each; nothing is sent when there are none or
// nobody is logged in. True when the report went whole.
bool ReportUnsavedAnswers(int32_t uid, const std::vector<proto::UnsentAnswersMsg::Entry>& entries,
                          const std::function<bool(const wire::Bytes&)>& send);
// The same for the logged-in student and the session held, on the command
// channel: sent after every hand-in, so that the console's row says the
// hand-in is not complete whatever the packages before it said.
void ReportUnsavedAnswersOfHandIn();
