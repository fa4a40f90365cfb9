// One spoken answer to score (EvaluateAnswerItem; the link already names its
// message 101 EvaluateAnswerInfo), its entry in the scoring queue, and an engine
// slot of the pools.
#pragma once

#include <atomic>
#include <string>

#include "base/threadsafety.h"

struct voxem;

struct EvaluateAnswerItem {
  std::string uid;
  std::string examNo;
  std::string modelId;
  std::string modelType;
  std::string ansId;
  std::string retryCount = "0";  // network retries done so far
  float score = 0.0f;
  int reserved = 0;
  std::string refText;
  std::string audioPath;
  std::string coreType;  // a core type name, or "open-<qType>"
  std::string poolFlag;  // "1": the second pool
  bool answerList = false;
  bool counted = true;  // queueing it counts it as pending for its student
  // Which of the student's trainings (bumped by each retraining) and which
  // recording of this answer the item scores: only the latest recording of
  // the current training is booked.
  int round = 0;
  int take = 0;
  bool success = true;
};

struct EvaluateQueueItem {
  std::string request;
  EvaluateAnswerItem info;
};

struct EvaluateEngine {
  // The id the engine gave the run being scored; a callback under another id
  // belongs to a run that ended already. Held by the callback while it
  // handles a result, and while a run is started.
  Mutex runLock;
  std::string runId GUARDED_BY(runLock);
  voxem* handle = nullptr;
  std::string request;
  EvaluateAnswerItem info;
  bool started = false;
  // The feeding and the final callback each end their share of a run; the
  // slot goes back to its pool when both are done, whichever comes last.
  std::atomic<int> openShares{0};
  std::atomic<bool> answerEnded{false};
};
