// Students of a restored training who had handed in (the console stored
// their hand-in before it went down) while answers of theirs were with the
// scoring process that went down with it, without an outcome. The restore
// asks each of them for every package again, and the lost answers go to
// the new scoring process as they come; but the student's end of upload
// (206), which sends his end of answering, may have died with the console,
// and his client may never hand in again. Without an end of answering the
// new process never reports on him and the wait for the scoring never
// ends. So the console sends it for him, once, as soon as the last of his
// lost answers is handed to the scoring process again (queued behind it).
// His own end of upload before then makes the end of answering his own; one
// after it, with nothing of his handed since, is the same hand-in told
// again and sends no second one.
//
// All of it under g_evaluateLock: the exam room notes the restore, the file
// channel's threads hand answers on, the command channel takes the
// student's end of upload and his retraining.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/network/examroomstate.h"

// The restore: these students of the exam number handed in with answers
// lost; each is owed his end of answering.
void OweAnswerEnds(const std::string& examNo, const std::vector<int32_t>& uids) REQUIRES(g_evaluateLock);
// An answer of the student was handed to the scoring process. True once,
// when his end of answering is owed and none of his answers is lost any
// more: the caller sends it now.
bool TakeOwedAnswerEnd(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// His end of upload came. True when it tells again a hand-in whose end of
// answering went out already (the console's, or his own: a client repeats
// its hand-in on every new connection), with nothing of his round handed
// since, or is still queued (it answers for all handed until it goes): no
// second one goes, since the scoring process would post his round again.
// Either way nothing is owed him any more.
bool RepeatsAnsweringEnd(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// He trains again: nothing of the round before is owed or told.
void ForgetOwedAnswerEnd(int32_t uid) REQUIRES(g_evaluateLock);
