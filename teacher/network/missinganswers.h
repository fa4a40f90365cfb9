// What the room knows of a student's answers that the console does not
// have: answer packages it could not store (its disk full, the transfer
// broken off), which the student still holds and sends again; items his
// machine reported it could not write (a recording, a package); packages
// his machine reported it holds unsent. Until each of them is settled his
// answers are not all on the console, so he does not count as handed in
// normally, whatever transfer events come meanwhile.
//
// A gap is settled only by what settles it: a refused package, or one the
// machine holds unsent, by that package arriving; an item whose package could not be made by a
// package of that item; an item whose recording could not be written by a
// package of that item that carries a recording. A report that only says
// how many (an older client's) names nothing a package could settle: the
// student stays abnormal for the teacher to handle.
//
// A machine names a package held when it has no word of the console on it;
// the word may still be on its way, or lost, while the console stored the
// package whole before the report came. Such a name is no gap: the report
// names packages only, so a package stored whole under that name for that
// student in the session is what the console holds of it, as a transfer of
// a name already in its place that breaks owes nothing either.
//
// A name carries no training round, and a training leaves a package in its
// place when its scoring failed: after the student trains again, his new
// package of that item is named as the last one was. So in a training only
// a package this console stored in the student's current round is held;
// one it cannot place in a round (stored before the student trained again,
// or by the console before a restart) settles nothing, and the name waits
// for its package, which the machine still sends. A training also takes a
// package out of its place once its results are posted, and a client that
// has no word of the console on it names it again at each hand-in: a
// package whose results are posted in the student's current round is held,
// in its place or not, as the file reception takes it when it comes again.
// That is also how a console started again places a package in a round:
// by the results the console before it posted.
//
// A package the console does not have counts once, whichever reports name
// it (refused, and named held by the machine).
//
// Kept per session (exam number) in the database as well as here, so that a
// console started again knows it before any student sends again: a session
// is read from the store the first time it is asked for. A store that
// cannot be read leaves the session unknown, and an unknown session counts
// every student as missing answers. A gap whose store write failed is still
// held here; one whose removal from the store failed is kept, so a failed
// write never reads as a settled gap.
//
// Safe from any thread: the file channel's transfer threads and the command
// channel write it, the exam room reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/threadsafety.h"
#include "protocol/command.h"

namespace classroom {

enum class GapKind : int32_t {
  kPackage = 1,    // name: a package the console does not have
  kRecording = 2,  // name: an item whose recording was not written
  kItem = 3,       // name: an item whose package was not made
  kUnnamed = 4,    // name "": the machine said how many, not which
  kHeld = 5,       // name: a package the machine said it holds unsent
};

struct AnswerGap {
  int32_t uid = 0;
  GapKind kind = GapKind::kPackage;
  std::string name;
  auto operator<=>(const AnswerGap&) const = default;
};

// Where the gaps are kept beyond this process.
class AnswerGapStore {
 public:
  virtual ~AnswerGapStore() = default;
  // False when the gap could not be written.
  virtual bool Add(const std::string& examId, const std::string& examNo, const AnswerGap& gap) = 0;
  virtual bool Remove(const std::string& examNo, const AnswerGap& gap) = 0;
  // The session's gaps; nullopt when they cannot be read.
  virtual std::optional<std::vector<AnswerGap>> Session(const std::string& examNo) = 0;
};

// The console's database.
std::unique_ptr<AnswerGapStore> DatabaseGapStore();

class MissingAnswers {
 public:
  // Whether the console holds, stored whole, the package name of uid in the
  // session (examId, examNo). Called under the record's lock: it takes no
  // lock of its own, so that a package moved into place before its arrival
  // is told is seen either here or by that arrival.
  using HoldsPackage = std::function<bool(const std::string& examId, const std::string& examNo, int32_t uid,
                                          const std::string& name)>;

  // Whether the open session is answered in rounds (a training).
  using InRounds = std::function<bool()>;

  // Whether the results of the package name of uid in the session are
  // posted in his current round. Called without the record's lock: it may
  // take the scoring record's lock, which is taken before this one.
  using ResultsPosted = HoldsPackage;

  // Without a store the gaps live in this process only; without holds no
  // package is taken as held here; without inRounds the session has one
  // round; without posted no results are taken as posted.
  explicit MissingAnswers(std::unique_ptr<AnswerGapStore> store = nullptr, HoldsPackage holds = nullptr,
                          InRounds inRounds = nullptr, ResultsPosted posted = nullptr)
      : store_(std::move(store)),
        holds_(std::move(holds)),
        inRounds_(std::move(inRounds)),
        posted_(std::move(posted)) {}

  // The package name of uid could not be stored.
  void Refused(const std::string& examId, const std::string& examNo, int32_t uid, const std::string& name)
      EXCLUDES(lock_);
  // The student's machine reported answers of his that the console does
  // not have (message 33, either form); a package it names held that the
  // console holds is none of them.
  void Reported(const std::string& examId, const std::string& examNo, const proto::UnsentAnswersMsg& report)
      EXCLUDES(lock_);
  // The package name of uid is stored, in his current round; hasRecording
  // tells, when asked, whether it carries a recording. True when it settled
  // a gap.
  bool Arrived(const std::string& examNo, int32_t uid, const std::string& name,
               const std::function<bool()>& hasRecording) EXCLUDES(lock_);
  // The student trains again: what the console holds of him is of a round
  // before.
  void TrainsAgain(int32_t uid) EXCLUDES(lock_);
  // What is missing of uid's answers in the session; for an unknown
  // session (its store unreadable) one unnamed gap.
  std::vector<AnswerGap> Gaps(const std::string& examNo, int32_t uid) EXCLUDES(lock_);
  // How many of uid's answers are missing, each package once.
  int32_t Count(const std::string& examNo, int32_t uid) EXCLUDES(lock_);
  // Packages of the session the console was sent or told of and does not
  // have, each once (unnamed gaps not counted).
  int32_t MissingPackages(const std::string& examNo) EXCLUDES(lock_);
  // No package of any student of the session is missing.
  bool NoPackageMissing(const std::string& examNo) EXCLUDES(lock_);
  // Forgets what is held here (not the store), as a console started again
  // would: the next question reads the store again.
  void Clear() EXCLUDES(lock_);

 private:
  using Gaps_ = std::set<AnswerGap>;
  // The session's gaps, read from the store the first time; null when the
  // store cannot be read.
  Gaps_* SessionLocked(const std::string& examNo) REQUIRES(lock_);
  void AddLocked(const std::string& examId, const std::string& examNo, const AnswerGap& gap) REQUIRES(lock_);
  bool SettleLocked(const std::string& examNo, Gaps_& gaps, const AnswerGap& gap) REQUIRES(lock_);
  bool HeldHereLocked(const std::string& examId, const std::string& examNo, const AnswerGap& gap, bool inRounds,
                      bool posted) REQUIRES(lock_);

  Mutex lock_;
  std::unique_ptr<AnswerGapStore> store_ GUARDED_BY(lock_);
  const HoldsPackage holds_;
  const InRounds inRounds_;
  const ResultsPosted posted_;
  std::map<std::string, Gaps_> sessions_ GUARDED_BY(lock_);
  // uid -> the packages this process stored in his current round.
  std::map<int32_t, std::set<std::string>> roundPackages_ GUARDED_BY(lock_);
};

// The console's record, kept in its database.
MissingAnswers& TheMissingAnswers();

// Whether the results of the answer that the package name of uid stands for
// are posted in his current training round (a training takes such a package
// out of its place): by this console, or, when this one holds nothing of it
// and the student has not trained again since it started, by the console
// before it, as its upload row says. Never outside a training, nor for a
// name of another exam, session or student. Takes the scoring record's lock.
bool ResultsPostedBefore(const std::string& examId, const std::string& examNo, int32_t uid, const std::string& name);

// Whether the package at path holds a recording (a ".wav" entry).
bool PackageHasRecording(const std::string& path);

// Whether the session's upload folder holds the package name of uid, moved
// there whole by its reception; a name of another exam, session or student
// is never held.
bool UploadFolderHolds(const std::string& examId, const std::string& examNo, int32_t uid, const std::string& name);

}  // namespace classroom

// The student has answers of the current session that the console does not
// have and that nothing has settled since.
bool HasMissingAnswers(int32_t uid);
