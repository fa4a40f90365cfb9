/*
 * Keeps for each exam number the set of gaps in the students' answers, in memory and in a store.
 * Refused and Reported add gaps; Arrived takes them out, as does a report naming a package that
 * turns out to be held. SessionLocked loads the set at the first question. Additions go to memory
 * first and removals to the store first, so a failed write leaves the gap counted. The posted_
 * callback has to run before lock_ is taken, while holds_ runs under it.
 */
#include "teacher/network/missinganswers.h"

#include <glog/logging.h>

#include <filesystem>

#include "base/zip.h"
#include "protocol/filechannel.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/netparts.h"
#include "teacher/network/scoringanswers.h"

namespace classroom {

namespace {

std::string GapText(const std::string& examNo, const AnswerGap& gap) {
  return "examNo=" + examNo + ", uid=" + std::to_string(gap.uid) +
         ", kind=" + std::to_string(static_cast<int32_t>(gap.kind)) + ", name=" + gap.name;
}

// What a gap stands for: a package the console does not have is one,
// whether it was refused or named held.
AnswerGap Missing(AnswerGap gap) {
  if (gap.kind == GapKind::kHeld) gap.kind = GapKind::kPackage;
  return gap;
}

GapKind KindOf(proto::UnsentAnswersMsg::Kind kind) {
  switch (kind) {
    case proto::UnsentAnswersMsg::Kind::kRecording:
      return GapKind::kRecording;
    case proto::UnsentAnswersMsg::Kind::kItem:
      return GapKind::kItem;
    case proto::UnsentAnswersMsg::Kind::kPackage:
      break;
  }
  return GapKind::kHeld;
}

class DatabaseStore : public AnswerGapStore {
 public:
  bool Add(const std::string& examId, const std::string& examNo, const AnswerGap& gap) override {
    return CDatabase::GetInstance()->AddAnswerGap({examId, examNo, gap.uid, static_cast<int32_t>(gap.kind), gap.name});
  }
  bool Remove(const std::string& examNo, const AnswerGap& gap) override {
    CDatabase* db = CDatabase::GetInstance();
    // A console without a database holds its gaps here only.
    if (!db->IsOpen()) return true;
    return db->RemoveAnswerGap({"", examNo, gap.uid, static_cast<int32_t>(gap.kind), gap.name});
  }
  std::optional<std::vector<AnswerGap>> Session(const std::string& examNo) override {
    CDatabase* db = CDatabase::GetInstance();
    // A console without a database has nothing stored to read.
    if (!db->IsOpen()) return std::vector<AnswerGap>{};
    auto rows = TryRead("answer gaps of a session", [&] { return db->ReadAnswerGaps(examNo); });
    // Kept apart from an empty list: nullopt makes SessionLocked treat the session as unknown,
    // where an empty list would say that nobody lacks an answer.
    if (!rows) return std::nullopt;
    std::vector<AnswerGap> gaps;
    for (const AnswerGapData& r : *rows) {
      // The cast below checks nothing, so a row whose kind lies outside 1 to 5, such as 0 or 6, is
      // left out here.
      if (r.kind < static_cast<int32_t>(GapKind::kPackage) || r.kind > static_cast<int32_t>(GapKind::kHeld)) continue;
      gaps.push_back({r.uid, static_cast<GapKind>(r.kind), r.name});
    }
    return gaps;
  }
};

}  // namespace

std::unique_ptr<AnswerGapStore> DatabaseGapStore() { return std::make_unique<DatabaseStore>(); }

MissingAnswers::Gaps_* MissingAnswers::SessionLocked(const std::string& examNo) {
  auto it = sessions_.find(examNo);
  if (it != sessions_.end()) return &it->second;
  Gaps_ gaps;
  if (store_) {
    std::optional<std::vector<AnswerGap>> stored = store_->Session(examNo);
    if (!stored) {
      LOG(ERROR) << "未能读取本场缺少的答案记录, examNo=" << examNo << "; 本场考生按答案不全计";
      return nullptr;
    }
    gaps.insert(stored->begin(), stored->end());
    if (!gaps.empty()) LOG(INFO) << "恢复本场缺少的答案记录 " << gaps.size() << "条, examNo=" << examNo;
  }
  // Only a successful read gets here, so after a failed one the next call asks the store again.
  // Map nodes do not move, so the pointer holds as long as the caller keeps lock_.
  return &sessions_.emplace(examNo, std::move(gaps)).first->second;
}

void MissingAnswers::AddLocked(const std::string& examId, const std::string& examNo, const AnswerGap& gap) {
  Gaps_* gaps = SessionLocked(examNo);
  // An unreadable session already counts the student as missing answers;
  // the store still gets the gap for a later reading.
  if (gaps && !gaps->insert(gap).second) return;
  LOG(INFO) << "缺少的答案: " << GapText(examNo, gap);
  if (store_ && !store_->Add(examId, examNo, gap)) LOG(ERROR) << "缺少的答案未能写入数据库: " << GapText(examNo, gap);
}

bool MissingAnswers::SettleLocked(const std::string& examNo, Gaps_& gaps, const AnswerGap& gap) {
  if (gaps.count(gap) == 0) return false;
  // The stored row goes first: if the entry here went first and the removal failed, a later load
  // would bring back a gap already called settled.
  if (store_ && !store_->Remove(examNo, gap)) {
    LOG(ERROR) << "缺少的答案已补上, 但未能从数据库删除, 仍按缺少计: " << GapText(examNo, gap);
    return false;
  }
  gaps.erase(gap);
  LOG(INFO) << "缺少的答案已补上: " << GapText(examNo, gap);
  return true;
}

void MissingAnswers::Refused(const std::string& examId, const std::string& examNo, int32_t uid,
                             const std::string& name) {
  MutexLock guard(lock_);
  AddLocked(examId, examNo, {uid, GapKind::kPackage, name});
}

void MissingAnswers::Reported(const std::string& examId, const std::string& examNo,
                              const proto::UnsentAnswersMsg& report) {
  const bool inRounds = inRounds_ && inRounds_();
  // Asked before the lock (see ResultsPosted); results once posted stay
  // posted until the student trains again, which a hand-in does not cross.
  std::set<std::string> posted;
  for (const proto::UnsentAnswersMsg::Entry& e : report.entries) {
    // ResultsPostedBefore takes g_evaluateLock, and EndAnsweringNowOrHold asks Gaps while holding
    // that lock; calling posted_ under lock_ would take the two in opposite orders and could
    // deadlock.
    if (KindOf(e.kind) == GapKind::kHeld && posted_ && posted_(examId, examNo, report.uid, e.name))
      posted.insert(e.name);
  }
  MutexLock guard(lock_);
  if (report.entries.empty()) {
    // A bare count leaves one gap whatever its size: a count of 3 adds a single unnamed entry, a
    // second such report finds it in the set, and a count of 0 adds nothing.
    if (report.count > 0) AddLocked(examId, examNo, {report.uid, GapKind::kUnnamed, ""});
    return;
  }
  for (const proto::UnsentAnswersMsg::Entry& e : report.entries) {
    const AnswerGap gap{report.uid, KindOf(e.kind), e.name};
    if (!HeldHereLocked(examId, examNo, gap, inRounds, posted.count(e.name) != 0)) AddLocked(examId, examNo, gap);
  }
}

// A package named held that the console holds settles, at once, what an
// earlier report of it left: one in its place (in a training, stored in
// the student's current round), or one whose results are posted in his
// current round, which a training takes out of its place.
bool MissingAnswers::HeldHereLocked(const std::string& examId, const std::string& examNo, const AnswerGap& gap,
                                    bool inRounds, bool posted) {
  if (gap.kind != GapKind::kHeld) return false;
  // Looked at before holds_, because a training takes a package with posted results out of its
  // place, where holds_ would no longer find it.
  if (posted) {
    LOG(INFO) << "考试机告知未送达的答案包, 其评分结果本轮已上传, 不计缺少: " << GapText(examNo, gap);
  } else {
    if (!holds_ || !holds_(examId, examNo, gap.uid, gap.name)) return false;
    if (inRounds) {
      // Example: a package of uid 7 was stored, then TrainsAgain(7) dropped his entry. The file is
      // still in the folder, so holds_ says true, but nothing is found here; false goes back and
      // Reported adds the gap.
      auto stored = roundPackages_.find(gap.uid);
      if (stored == roundPackages_.end() || stored->second.count(gap.name) == 0) {
        LOG(INFO) << "考试机告知未送达的答案包, 监考机所存同名答案包不是本轮收到的, 仍计缺少: "
                  << GapText(examNo, gap);
        return false;
      }
    }
    LOG(INFO) << "考试机告知未送达的答案包已在监考机, 不计缺少: " << GapText(examNo, gap);
  }
  if (Gaps_* gaps = SessionLocked(examNo)) SettleLocked(examNo, *gaps, gap);
  return true;
}

bool MissingAnswers::Arrived(const std::string& examNo, int32_t uid, const std::string& name,
                             const std::function<bool()>& hasRecording) {
  MutexLock guard(lock_);
  // Noted before the session is read, so that a store failure does not lose it: HeldHereLocked
  // later needs it to tell this round's package from an older one.
  roundPackages_[uid].insert(name);
  Gaps_* gaps = SessionLocked(examNo);
  if (!gaps) return false;
  bool settled = SettleLocked(examNo, *gaps, {uid, GapKind::kPackage, name});
  // SettleLocked stands left of the || here and below because it must run even when an earlier gap
  // was settled; the other way round it would be skipped.
  settled = SettleLocked(examNo, *gaps, {uid, GapKind::kHeld, name}) || settled;
  const auto parts = proto::ParseAnswerPackageName(name);
  if (!parts) return settled;
  settled = SettleLocked(examNo, *gaps, {uid, GapKind::kItem, parts->model_id}) || settled;
  const AnswerGap recording{uid, GapKind::kRecording, parts->model_id};
  if (gaps->count(recording) != 0) {
    // Asked only while a recording gap is open, which spares looking into other packages. It runs
    // under lock_, so it must not call back into this object.
    if (hasRecording && hasRecording())
      settled = SettleLocked(examNo, *gaps, recording) || settled;
    else
      LOG(INFO) << "答案包仍无录音, 本题录音仍缺: " << GapText(examNo, recording);
  }
  return settled;
}

void MissingAnswers::TrainsAgain(int32_t uid) {
  MutexLock guard(lock_);
  roundPackages_.erase(uid);
}

std::vector<AnswerGap> MissingAnswers::Gaps(const std::string& examNo, int32_t uid) {
  MutexLock guard(lock_);
  const Gaps_* gaps = SessionLocked(examNo);
  // The unnamed gap makes Count return 1, so the student counts as incomplete, but PackageToCome
  // does not take it for a package to wait for.
  if (!gaps) return {{uid, GapKind::kUnnamed, ""}};
  std::vector<AnswerGap> of;
  for (const AnswerGap& g : *gaps) {
    if (g.uid == uid) of.push_back(g);
  }
  return of;
}

int32_t MissingAnswers::Count(const std::string& examNo, int32_t uid) {
  std::set<AnswerGap> missing;
  // Gaps takes the lock, so none is taken here. With kPackage "a", kHeld "a" and kItem "3", the
  // first two become equal and the set ends with 2 entries.
  for (const AnswerGap& g : Gaps(examNo, uid)) missing.insert(Missing(g));
  return static_cast<int32_t>(missing.size());
}

int32_t MissingAnswers::MissingPackages(const std::string& examNo) {
  MutexLock guard(lock_);
  const Gaps_* gaps = SessionLocked(examNo);
  if (!gaps) return 0;
  std::set<AnswerGap> packages;
  for (const AnswerGap& g : *gaps) {
    if (g.kind == GapKind::kPackage || g.kind == GapKind::kHeld) packages.insert(Missing(g));
  }
  return static_cast<int32_t>(packages.size());
}

bool MissingAnswers::NoPackageMissing(const std::string& examNo) { return MissingPackages(examNo) == 0; }

void MissingAnswers::Clear() {
  MutexLock guard(lock_);
  sessions_.clear();
  roundPackages_.clear();
}

MissingAnswers& TheMissingAnswers() {
  // Lives until the process ends.
  static MissingAnswers* answers =
      new MissingAnswers(DatabaseGapStore(), UploadFolderHolds, [] { return g_examMode.load() == 1; },
                         ResultsPostedBefore);
  return *answers;
}

// A reception moves a package into its place only whole, and takes out what
// it moved there that is not; the place outlives a console started again.
bool UploadFolderHolds(const std::string& examId, const std::string& examNo, int32_t uid, const std::string& name) {
  const auto parts = proto::ParseAnswerPackageName(name);
  if (!parts || parts->exam_id != examId || parts->exam_no != examNo || parts->uid != std::to_string(uid))
    return false;
  // With an error code the check does not throw: a missing or unreadable folder reads as not held.
  std::error_code ec;
  return std::filesystem::is_regular_file(SessionUploadFolder(examId, examNo) + "/" + name, ec);
}

bool ResultsPostedBefore(const std::string& examId, const std::string& examNo, int32_t uid, const std::string& name) {
  if (g_examMode.load() != 1) return false;
  const auto parts = proto::ParseAnswerPackageName(name);
  if (!parts || parts->exam_id != examId || parts->exam_no != examNo || parts->uid != std::to_string(uid))
    return false;
  PostedResults held;
  {
    MutexLock guard(g_evaluateLock);
    held = PostedResultsOf(examNo, uid, StringToInt(parts->model_id), name);
  }
  // What this process knows of the answer wins. The row is read only for kUnknown, since it is
  // looked up by exam, student and name, none of which carries a training round.
  if (held != PostedResults::kUnknown) return held == PostedResults::kPosted;
  // A row that cannot be read says nothing: the package is not taken as
  // posted.
  return TryRead("upload row of a package",
                 [&] { return CDatabase::GetInstance()->IsUploadRecordDone(examId, examNo, uid, name); })
      .value_or(false);
}

bool PackageHasRecording(const std::string& path) {
  int error = 0;
  std::unique_ptr<ZipReader> zip = ZipReader::Open(path, ZipReader::Check::kNone, &error);
  // A package that cannot be opened proves no recording, so a gap that depends on this answer
  // stays open.
  if (!zip) return false;
  for (uint64_t i = 0; i < zip->EntryCount(); ++i) {
    ZipEntryInfo info;
    if (zip->Entry(i, &info) != ZipReader::EntryRead::kOk || info.folder || info.size == 0) continue;
    const std::string& n = info.name;
    // Longer than 4 means something stands before the extension: "a.wav" passes, ".wav" alone does
    // not. Only all-lower and all-upper endings match, so "a.Wav" is passed over.
    if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".wav") == 0 || n.compare(n.size() - 4, 4, ".WAV") == 0))
      return true;
  }
  return false;
}

}  // namespace classroom

bool HasMissingAnswers(int32_t uid) { return classroom::TheMissingAnswers().Count(g_examNoStr.Get(), uid) > 0; }
