// The scoring process's one object: the link to the console (connect,
// receive and dispatch, heartbeat, reconnection, the messages it sends and
// the WM_COPYDATA fallback) and the per-exam and per-student tables that the
// message handlers keep. Its members are spread over one file per concern:
// consolelink.cpp, referenceanswers.cpp, intake.cpp and results.cpp.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/threadsafety.h"
#include "Davizevo/curlupload.h"
#include "Davizevo/settings.h"
#include "Davizevo/taskthreads.h"
#include "Davizevo/voxemevaluate.h"
#include "base/curlmulti.h"
#include "protocol/command.h"
#include "protocol/scoring.h"

struct StandardAnswer {
  std::string modelId;
  std::string modelType;
  std::string ansText;
  std::string anslist;  // {"answer_list":{...}} or ""
};

// Per student and exam: answers queued and not ended, and the end of the
// submission.
struct PackStatus {
  std::atomic<int> cntEvaluatedPackNum{0};
  // Packages of 103 still being turned into items: a 118 that comes right
  // after its 103s waits for them too.
  std::atomic<int> loadingPackages{0};
  std::atomic<bool> bFinishSubmit{false};
  // The wait of a 118 gave up with answers pending: their results, once all
  // are in, are uploaded again, as the round that wait was for (-1: none).
  std::atomic<int> lateUploadRound{-1};
  // Ended answers being booked, and answer documents being built: until both
  // are 0 the student's results are still changing.
  std::atomic<int> booking{0};
  std::atomic<int> building{0};

  // Answers (uid_modelId_ansId) whose last ending was without a score, since
  // the student's last retraining: they are never posted, and the student is
  // reported as failed. An answer that a later submission scores leaves the
  // set, so that one submission's failure does not mark the next one's
  // clean results. Returns the number left.
  int MarkUnscored(const std::string& answer) EXCLUDES(unscoredLock_);
  int MarkScored(const std::string& answer) EXCLUDES(unscoredLock_);
  int UnscoredCount() EXCLUDES(unscoredLock_);
  // A retraining: the student's answers so far count no more, and items made
  // before it are outdated.
  void StartNewRound() EXCLUDES(unscoredLock_);
  int Round() EXCLUDES(unscoredLock_);
  void ForgetUnscored() EXCLUDES(unscoredLock_);
  // Numbers one more recording of an answer of the round, while that round
  // is the current one (0, no number, once it is over); only the latest
  // recording of the current round is booked.
  int NextTakeOfRound(const std::string& answer, int round) EXCLUDES(unscoredLock_);
  bool IsLatest(const std::string& answer, int round, int take) EXCLUDES(unscoredLock_);

 private:
  Mutex unscoredLock_;
  std::set<std::string> unscoredAnswers_ GUARDED_BY(unscoredLock_);
  int round_ GUARDED_BY(unscoredLock_) = 0;
  std::map<std::string, int> takes_ GUARDED_BY(unscoredLock_);
};

// A table from text to text or int with a lock of its own.
template <class Value>
class LockedMap {
 public:
  void Set(const std::string& key, Value value) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    map_[key] = std::move(value);
  }
  Value Get(const std::string& key) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    auto it = map_.find(key);
    return it == map_.end() ? Value{} : it->second;
  }

 private:
  Mutex lock_;
  std::map<std::string, Value> map_ GUARDED_BY(lock_);
};

using ModelConfigTable = std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>;

// What the scoring process reads of the answer file of a speaking package:
// the model id, the recording named for it in "ques_list" (none when there
// is none), whether the file has an other list; or the log line that says
// why the file cannot be used.
struct AnswerItemFile {
  std::string problem;
  std::string modelId;
  std::optional<std::string> recordingName;
  bool hasOtherList = false;
};
AnswerItemFile ReadAnswerItemFile(const std::string& text);

int GetResponseStatus(const std::string& reply);
// The model ids of an answer document's entries, each once, in order.
std::vector<int32_t> DocumentModels(const std::string& document);
// The key of a student's answers of one exam; uid 1 of exam "23" and uid 12
// of exam "3" stay apart.
std::string PackKey(const std::string& uid, const std::string& examNo);
// Reads reference answers and the configuration from a reply.
std::vector<StandardAnswer> ParseStandardAnswer(const std::string& reply);
ModelConfigTable ParseModelConfig(const std::string& reply, const std::string& examNo);

class EvaluateManager : public ScoringSink {
 public:
  struct Options {
    std::string programDir;
    int port = 7000;
    HWND consoleWnd = 0;
    HWND ownWnd = 0;
    EngineSettings engines;
    SiteKeys keys;
  };

  static EvaluateManager& GetInstance();

  void Configure(const Options& options);
  // Builds the engine pools and starts the scoring thread and the upload queue.
  void Init();
  bool ConnectConsole();
  void Destroy();

  // ---- sending ----
  bool SendAnswerFetchFailed();
  bool SendModelConfigFailed();
  bool SendExamInfo(const std::string& examNo);
  bool SendStudentStatus(int32_t uid, const proto::StudentEvaluateStatus& record, bool retry);
  void SendEvaluateMsg(bool sent, const std::string& examNo, const proto::StudentEvaluateStatus& record);

  // ---- ScoringSink ----
  void CountPending(const EvaluateAnswerItem& info) override;
  void OnEvaluateResult(const EvaluateAnswerItem& info, const std::string& result) override;
  bool SendFailureRecord(const proto::StudentEvaluateStatus& record) override;
  bool IsTestMode() override;
  bool TrainingEnded(const EvaluateAnswerItem& info) override;
  bool Outdated(const EvaluateAnswerItem& info) override;
  std::string WarningCall(const EvaluateAnswerItem& info, int errId) override;
  void SendWarning(const EvaluateAnswerItem& info, int errId) override;

  // The message handlers (receive thread).
  void HandleMessage(const wire::Bytes& msg);

 private:
  EvaluateManager() = default;

  // console link
  void RecvLoop();
  void HeartbeatLoop();
  bool ResetSocket();
  // Whether the port's listener, which a connection just reached, is held
  // by the console that started this process.
  bool ReachedOwnConsole();
  void ResendEvaluateMsg(const proto::StudentEvaluateStatus& record);
  // Sleeps up to ms, less when the process ends; true when it ends.
  bool Pause(int ms);
  // Reads exactly size bytes; the last read's result (0 for a closed link).
  long RecvWhole(int fd, uint8_t* data, size_t size);
  bool SendWhole(const wire::Bytes& bytes, const std::string& firstFail, const std::string& secondFail, bool retry);
  int CurrentSocket();
  void CloseRetiredSockets();
  bool SendCopyData(const proto::StudentEvaluateStatus& record);

  // reference answers
  void OnRecvStandardAnswerInfo(const wire::Bytes& msg);
  void FetchStandardAnswer();
  void FetchModelConfig();
  void OnGetStandardAnswer(const std::string& reply);
  void OnGetModelConfig(const std::string& reply);
  WebCall FetchCall(const char* name);
  // Waits, within a bound, until the reference answers and the
  // configuration of the last 101 are in or given up.
  void WaitForReferenceAnswers();

  // intake
  void OnRecvSpeakAnswer(const wire::Bytes& msg);
  // round: the student's training round when the package came.
  bool LoadSpeakAnswer(const proto::EvaluateJob& job, int round);
  // The package's scoring items, queued; how many. None when the package
  // cannot be scored, and why.
  int MakeSpeakItems(const proto::EvaluateJob& job, int round, std::string* why);
  void FailPackage(const proto::EvaluateJob& job, const std::string& why);
  // The student's answer that stands for a whole package in his unscored
  // answers.
  static std::string PackageAnswerKey(const proto::EvaluateJob& job);
  int PushAnswerListItems(const proto::EvaluateJob& job, int round,
                          const std::map<std::string, std::string>& recordings, std::string* why);
  void PushAnswerTextItem(const proto::EvaluateJob& job, int round, const std::string& recording);
  void OnRecvListenAnswer(const wire::Bytes& msg);
  void OnRecvExamInfo(const wire::Bytes& msg);
  void OnRecvEvaluateEnd(const wire::Bytes& msg);
  // No answer of the exam is being loaded, scored, booked or built into a
  // document.
  bool ExamSettled(const std::string& examNo);
  // The end of an exam's scoring once its answers are settled; opened: how
  // often the exam number had been opened (113) when the end came.
  void EndWhenSettled(const proto::EvalEndInfo& end, int opened);
  void FinishEvaluateEnd(const proto::EvalEndInfo& end, int opened);
  void Reset(const std::string& examNo);
  EvaluateAnswerItem MakeItem(const proto::EvaluateJob& job, const StandardAnswer& answer);
  // Gives a new item the round its package came in and, while that round
  // lasts, its recording number.
  void StampItem(EvaluateAnswerItem& info, int round);

  // results
  void OnFinishSubmit(const wire::Bytes& msg);
  // round: the student's training round when his end of answering came.
  void WaitAndUpload(std::string uid, std::string examNo, int round);
  void OnRecvRetrain(const wire::Bytes& msg);
  // A failed answer takes its earlier result out of the student's results.
  void BookOutcome(PackStatus& pack, const EvaluateAnswerItem& info, const std::string& result);
  void DropResult(const EvaluateAnswerItem& info);
  void ForgetStudentResults(const std::string& uid, const std::string& examNo);
  // Posts the student's document of the training round; nothing once he has
  // trained again since.
  void SendAnsToServer(const std::string& uid, const std::string& examNo, int round);
  // unscored: the student's answers left out for want of a score.
  void UploadStudentAnswer(int32_t uid, const std::string& examNo, const std::string& document, int unscored,
                           int round);
  PackStatus& Pack(const std::string& uid, const std::string& examNo);
  void ReportUploadImpossible(const std::string& uid, const std::string& examNo, const std::string& text);
  WebCall BuildWarning(const EvaluateAnswerItem& info, int errId);

  Options options_;
  std::unique_ptr<CVoxemEvaluate> evaluate_;
  std::unique_ptr<CCurlUpload> upload_;

  std::atomic<int> m_socket{-1};
  std::atomic<int> m_bRunning{0};
  Mutex sendLock_ ACQUIRED_BEFORE(socketLock_);  // one whole message per send call
  Mutex socketLock_;
  std::vector<int> retired_ GUARDED_BY(socketLock_);
  std::atomic<bool> linkStarted_{false};
  // The link's loops and the waiting tasks; Destroy stops and joins them.
  TaskThreads threads_;

  Mutex lock_ ACQUIRED_BEFORE(m_ansLock);  // every table below
  std::string m_examNo GUARDED_BY(lock_);
  bool m_testMode GUARDED_BY(lock_) = false;
  std::map<std::string, std::vector<proto::StudentEvaluateStatus>> m_sendMap GUARDED_BY(lock_);
  std::map<std::string, std::string> m_examIdMap GUARDED_BY(lock_), m_tokenMap GUARDED_BY(lock_),
      m_schoolIdMap GUARDED_BY(lock_), m_teacherIdMap GUARDED_BY(lock_), m_contentIdMap GUARDED_BY(lock_),
      m_examNameMap GUARDED_BY(lock_);
  std::map<std::string, int32_t> m_examNumMap GUARDED_BY(lock_), m_totalAnsNumMap GUARDED_BY(lock_),
      m_totalStudentNumMap GUARDED_BY(lock_);
  std::map<std::string, std::map<std::string, StandardAnswer>> m_standardAnswerMap GUARDED_BY(lock_);
  ModelConfigTable m_modelConfigMap GUARDED_BY(lock_);
  std::map<std::string, std::map<std::string, std::string>> m_listenAnsPathMap GUARDED_BY(lock_);
  LockedMap<int> m_ansLimitMap;
  LockedMap<std::string> m_otherListPathMap;
  std::map<std::string, std::unique_ptr<PackStatus>> map_uid_packstatus GUARDED_BY(lock_);
  // Exams whose end (115) waits for their answers to settle, and how often
  // each exam number was opened (113).
  std::set<std::string> endingExams_ GUARDED_BY(lock_);
  std::map<std::string, int> examOpened_ GUARDED_BY(lock_);
  std::map<std::string, std::map<std::string, std::string>> m_ansResultMap GUARDED_BY(lock_);
  Mutex m_ansLock;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> m_ansIdMap GUARDED_BY(m_ansLock);
  std::map<std::string, std::map<std::string, std::vector<std::string>>> m_shortModelMap GUARDED_BY(lock_);
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> m_longModelMap GUARDED_BY(lock_);
  int m_answerRetryCount = 0;
  int m_configRetryCount = 0;
  // The fetches of message 101 are under way: a package that comes meanwhile
  // waits for them rather than finding no reference answer.
  bool answersFetching_ GUARDED_BY(lock_) = false;
  bool configFetching_ GUARDED_BY(lock_) = false;
};
