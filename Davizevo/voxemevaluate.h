// The engine pools, the scoring queue and the scoring thread, and the
// scoring of one answer: its start request, the feeding of its recording and
// the handling of the engine's result.
//
// Every answer taken from the queue ends exactly once: scored, queued again
// for a network retry, or failed (a failure record to the console, and its
// pending count lowered through OnEvaluateResult). Its slot always goes back
// to its pool.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "Davizevo/answerinfo.h"
#include "Davizevo/settings.h"
#include "protocol/scoring.h"

// The library's entry points; tests put an engine of their own in its place.
struct EngineApi {
  using Callback = int (*)(const void*, const char*, int, const void*, int);
  voxem* (*create)(const char* cfg) = nullptr;
  int (*destroy)(voxem* engine) = nullptr;
  int (*start)(voxem* engine, const char* param, char* id, Callback callback, const void* user) = nullptr;
  int (*feed)(voxem* engine, const void* data, int size) = nullptr;
  int (*stop)(voxem* engine) = nullptr;
};
EngineApi VoxemEngineApi();

// What the scoring needs of the rest of the process.
class ScoringSink {
 public:
  virtual ~ScoringSink() = default;
  // The answer is queued for the first time: one more pending for its student.
  virtual void CountPending(const EvaluateAnswerItem& info) = 0;
  // The answer ended (scored, or failed for good): one less pending.
  virtual void OnEvaluateResult(const EvaluateAnswerItem& info, const std::string& result) = 0;
  // Sends a failure record to the console (no retry); whether it went out.
  virtual bool SendFailureRecord(const proto::StudentEvaluateStatus& record) = 0;
  virtual bool IsTestMode() = 0;
  // The student's training ended already (only answer-list models booked).
  virtual bool TrainingEnded(const EvaluateAnswerItem& info) = 0;
  // The warning call to the web service as logged; built also when not sent.
  virtual std::string WarningCall(const EvaluateAnswerItem& info, int errId) = 0;
  virtual void SendWarning(const EvaluateAnswerItem& info, int errId) = 0;
  // The answer was recorded again, or the student started his training
  // again, since the item was made: its outcome is nobody's any more.
  virtual bool Outdated(const EvaluateAnswerItem& /*info*/) { return false; }
};

// Error ids of answers that fail before the service could answer.
namespace local_error {
constexpr int kNoEngine = 20100;          // the slot has no engine, or it did not start
constexpr int kNoAudio = 20101;           // the recording could not be opened
constexpr int kUnreadableResult = 20102;  // the engine's result could not be read
constexpr int kUnloadablePackage = 20103;  // the answer package gave nothing to score
}  // namespace local_error

// Name of a question type for the warning text; "" for an unknown number.
std::string GetModelTypeName(int modelType);
// The start request of an answer (compact JSON, members in fixed order).
std::string BuildStartRequest(const EvaluateAnswerItem& info);
// The engine configuration of a slot, and the same with its keys masked.
std::string BuildEngineConfig(const SiteKeys& keys, const std::string& time);

class CVoxemEvaluate {
 public:
  struct Options {
    EngineSettings engines;
    SiteKeys keys;
    EngineApi api = VoxemEngineApi();
    int audioOpenTries = 10;      // attempts to open a recording
    int audioRetryDelayMs = 200;  // between those attempts
  };

  CVoxemEvaluate(Options options, ScoringSink* sink);
  ~CVoxemEvaluate();
  CVoxemEvaluate(const CVoxemEvaluate&) = delete;
  CVoxemEvaluate& operator=(const CVoxemEvaluate&) = delete;

  // The process's instance, once Init made it.
  static CVoxemEvaluate* Instance();
  static void SetInstance(CVoxemEvaluate* instance);

  // Makes the pools and starts the scoring thread.
  void Init();
  // Stops the scoring thread, frees the free slots, empties the queue.
  void Destroy();

  // Builds the start request and queues the answer (counting it when its
  // counted flag is set). Wakes the scoring thread.
  void BuildStartParam(EvaluateAnswerItem info);
  void pushQueue(const EvaluateQueueItem& item);
  EvaluateQueueItem popQueue();
  EvaluateQueueItem peekQueue();
  size_t QueueSize();
  int GetEngineCount(int pool);
  void WakeUp();

  // The callback given to every start; user data is the slot.
  static int evaluateResultCallback(const void* usrdata, const char* id, int type, const void* message, int size);

 private:
  void NewEngine(EvaluateEngine* slot, const std::string& time);
  void MakeSlots(int count, const std::string& time, std::deque<EvaluateEngine*>* pool) REQUIRES(poolLock_);
  void Run();
  EvaluateEngine* TakeEngine(bool secondPool);
  void ReturnEngine(EvaluateEngine* slot);
  void EndShare(EvaluateEngine* slot);
  void EvaluateAnswer(EvaluateEngine* slot);
  // Starts the slot's run and keeps the id the engine gave it; the start's result.
  int StartRun(EvaluateEngine* slot);
  FILE* OpenAudio(const std::string& path);
  void HandleResult(EvaluateEngine* slot, const std::string& message);
  // False when the answer had ended already.
  bool FailAnswer(EvaluateEngine* slot, int errId, const std::string& why);
  proto::StudentEvaluateStatus FailureRecord(const EvaluateAnswerItem& info, int errId) const;
  std::string PoolSizes();

  Options options_;
  ScoringSink* sink_;
  Mutex queueLock_;
  std::deque<EvaluateQueueItem> queue_ GUARDED_BY(queueLock_);
  Mutex poolLock_;
  std::deque<EvaluateEngine*> pool1_ GUARDED_BY(poolLock_);
  std::deque<EvaluateEngine*> pool2_ GUARDED_BY(poolLock_);
  // Made by Init, freed by the destructor, fixed in between.
  std::vector<std::unique_ptr<EvaluateEngine>> slots_;
  Mutex wakeLock_;
  CondVar wake_;
  bool woken_ GUARDED_BY(wakeLock_) = false;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
