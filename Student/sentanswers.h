// Which answer packages of an answer folder have gone to the console, so that
// a new exam window (after a page reload, or in a client started again after
// it was killed) sends what is still owed and nothing twice.
//
// A package is marked once the console said it stored it (not when its last
// byte left this machine), with the MD5 of what was sent: a package written
// again since (the item answered anew) no longer matches its mark and is
// owed again. "Sent" below means "the console has it". The marks are hidden files beside the
// packages, so they outlive the process and go when the folder is emptied.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Marks the package at path as sent with the content whose MD5 is md5.
void MarkAnswerSent(const std::string& packagePath, const std::string& md5);
// The package as it is on disk now was sent.
bool AnswerWasSent(const std::string& packagePath);
// The packages of the folder named for this session (exam id and exam
// number) that were not sent, in name order. Packages of other sessions are
// never listed: they stay on disk for an export only.
std::vector<std::string> UnsentSessionAnswers(const std::string& answerDir, const std::string& examId,
                                              const std::string& examNo);
// The packages of the folder named for this session that were sent as they
// are now, in name order.
std::vector<std::string> SentSessionAnswers(const std::string& answerDir, const std::string& examId,
                                            const std::string& examNo);

// The console of a session (exam id and exam number) said at least once that
// it stored a package of this answer folder: it confirms what it stores, so
// its silence on a package means it does not have it. The record is a hidden
// file beside the packages, so that a client started again knows it from its
// first package on; it goes when the folder is emptied for another session.
void MarkSessionConfirms(const std::string& answerDir, const std::string& examId, const std::string& examNo);
bool SessionConfirms(const std::string& answerDir, const std::string& examId, const std::string& examNo);

// Empties a student's answer folder for a new exam window: the item folders
// (the texts and recordings of every earlier opening) go, and so does every
// package of another session that reached the console, with its mark. A
// package never sent stays where the export finds it; so does every package
// of this session (exam id and exam number), sent or not, which the console
// may still ask for again, and every package named in keep (those the upload
// queue still holds). The session's record that its console confirms stays.
void ClearAnswerFolder(const std::string& answerDir, const std::string& examId, const std::string& examNo,
                       const std::vector<std::string>& keep);

// Every package under the machine's answer root (<root>/<exam id>/<uid>/)
// that was not sent, of any session, in path order: what an export must
// carry besides the upload queue.
std::vector<std::string> UnsentAnswers(const std::string& answerRoot);
// For each student folder of the exam: the names of its packages of this
// session that were not sent, in name order; students with none are left
// out.
std::map<int32_t, std::vector<std::string>> UnsentSessionPackages(const std::string& answerRoot,
                                                                  const std::string& examId, const std::string& examNo);
