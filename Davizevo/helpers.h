// Small helpers of the scoring process: numbers as the console writes them,
// the answer folder of a job, exam numbers that may name a folder, and the
// removal of answer folders.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/scoring.h"

// Leading decimal digits (with an optional sign) as atoi reads them; 0 when
// there are none.
int32_t AtoI(const std::string& text);
// An exam number may become a folder name only when it is made of letters,
// digits, "_" and "-" (and is not empty).
bool IsSafeExamNo(const std::string& examNo);
// <programDir>/upload/<examId>/<examNo>/<examId>_<examNo>_<contentId>_<uid>_<modelId>;
// "" when the exam number is not safe.
std::string GetAnswerPath(const std::string& programDir, const proto::EvaluateJob& job);
// Removes the folder and everything below it; 0 on success, else an errno.
int DeleteAnsFile(const std::string& path);
// The name of the folder that holds a file: "<a>/<b>/q1.wav" gives "b".
std::string ParentFolderName(const std::string& path);
// The text of an answer file as UTF-8: the student client writes it as
// UTF-16LE after its byte-order mark; UTF-8 (with or without its mark) is
// taken as it is. False when the file cannot be read.
bool ReadAnswerText(const std::string& path, std::string* text);
