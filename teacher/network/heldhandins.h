// Hand-ins of a training scored at once that came while answer packages of
// the student were still to come: packages his machine said it holds
// unsent, or that the console could not store and he sends again (the
// record of missinganswers.h). His end of answering (118) tells the scoring
// process that every answer of his round is with it; sent at the hand-in,
// it would report on him without those packages, and nothing would report
// on them once they come. So it is held until the last of them has arrived
// and been handed on (queued behind it), or until the session ends, when
// it goes without them.
//
// All of it under g_evaluateLock: the command channel takes the hand-in,
// the file channel's threads the packages, the exam room ends the session.
// The packages' record is asked under the same lock, so that a package
// arriving while the hand-in is taken either holds nothing or releases it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/network/examroomstate.h"

// His hand-in came: true when his end of answering goes now; false when a
// package of his is still to come, and the end is held for it.
bool EndAnsweringNowOrHold(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// A package of his was taken (and handed on). True once, when his end of
// answering was held and no package of his is still to come: the caller
// sends it now.
bool TakeReleasedAnswerEnd(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock);
// The session ends: the students whose end of answering is still held,
// which goes now without the packages. Nothing is held for them any more.
std::vector<int32_t> TakeHeldAnswerEnds(const std::string& examNo) REQUIRES(g_evaluateLock);
// The students of the exam number whose end of answering is held.
std::vector<int32_t> StudentsWithHeldAnswerEnds(const std::string& examNo) REQUIRES(g_evaluateLock);
// He trains again: the round he handed in is over.
void ForgetHeldAnswerEnd(int32_t uid) REQUIRES(g_evaluateLock);
