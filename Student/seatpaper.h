// The paper of a unified exam (mode type "41"), whose papers the console
// deals out by seat: the package holds one folder per paper, named
// <examId>_<contentId>, and a student answers the paper of his seat from
// the first page to the last, through a restart of his client. These rules
// say which folders are papers, when the exam window must wait for the
// console to name the paper, and which exam information names it.
//
// Threads: the UI thread (the session is its own).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Student/sessionstate.h"
#include "protocol/command.h"

// The exam's folder of a session folder: <folder>/exam/<examId>.
std::string ExamFolderOf(const std::string& sessionFolder, const std::string& examId);

// The paper folders of an exam folder (<examId>_<contentId>), sorted by
// name; none when the folder cannot be read.
std::vector<std::string> PaperFolders(const std::string& examFolder);

// A unified exam's session that has no paper while its package holds
// several: which is the student's only the console can say, so the exam
// window waits for it. (A package of one paper names it.)
bool WaitsForPaper(const StudentSession& session, const std::string& examFolder);

// The paper that exam information names for the session's own running
// unified exam (its content id as text); nullopt when it names none, or is
// about another exam, session or state.
std::optional<std::string> PaperNamedFor(const StudentSession& session, const proto::ExamInfo& info);
