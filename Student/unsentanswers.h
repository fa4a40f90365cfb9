// Answer packages that stayed on this machine unsent: what the answer
// export carries besides the upload queue, and what the console is told
// about when this client cannot send them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Student/uploadqueue.h"
#include "protocol/wire.h"

// One package to export: where it is and the name it is stored under.
struct ExportSource {
  std::string path;
  std::string fileName;
  bool operator==(const ExportSource&) const = default;
};

// The upload queue's packages still to send, in queue order, then every
// other package under the answer root that was never sent (of any session
// and any student of this machine).
std::vector<ExportSource> AnswersToExport(const std::vector<UpTask>& pending, const std::string& answerRoot);

// Sends the console the names of packages of uid that this machine still
// holds: each package's arrival settles what the console was told. False
// when a message could not be sent.
bool ReportHeldPackages(int32_t uid, const std::vector<std::string>& names,
                        const std::function<bool(const wire::Bytes&)>& send);

// Sends the console, for each student folder of the session, the names of
// its packages that were not sent. Returns how many students were reported
// in full.
int ReportUnsentAnswers(const std::string& answerRoot, const std::string& examId, const std::string& examNo,
                        const std::function<bool(const wire::Bytes&)>& send);

// Queues every package of the student's answer folder of this session
// (exam id and exam number) that was not sent and is not queued already,
// in name order, each counted as an answer to send; how many were queued.
int QueueUnsentSessionAnswers(UploadQueue& queue, const std::string& answerDir, const std::string& examId,
                              const std::string& examNo, int32_t uid);

// The packages of the student's answer folder of this session that are on
// disk, not queued and not known to have reached the console: those the
// queue let go when it was emptied (the student was logged out or flagged
// by the teacher), which nothing sends any more. Only a console known to
// confirm what it stores (it said so in this run, or the session's record
// keeps that it did) tells them from packages it took without a word; for
// any other none are counted.
size_t AnswersLeftBehind(const std::vector<UpTask>& pending, const std::string& answerDir, const std::string& examId,
                         const std::string& examNo, bool confirmedThisRun);

// The console asks for every package of the session again (one that went
// down and restored the session may have lost a package it was storing):
// the packages that left the queue go again, counted as arrived already;
// so does every package of the session's folder never marked sent and not
// queued, counted as an answer to send; and then every package of the
// folder marked sent and not queued (an earlier window's or an earlier
// run's), counted as arrived already. Nothing else starts again: a hand-in
// made stays made. How many were counted as answers to send.
int RequeueSessionAnswers(UploadQueue& queue, const std::string& answerDir, const std::string& examId,
                          const std::string& examNo, int32_t uid);
