// The console never sends the proctor's exit password itself: the exam
// information carries the lower-case hex SHA-256 of the exam number followed
// by the password. The student client compares that digest with the digest
// of what is typed.
#pragma once

#include <string>

// Lower-case hex SHA-256 of examNo followed by password.
std::string DigestOfExitPassword(const std::string& examNo, const std::string& password);
// True when typed is the exit password of the exam (exact, case-sensitive).
bool IsExitPassword(const std::string& typed, const std::string& examNo, const std::string& digest);
