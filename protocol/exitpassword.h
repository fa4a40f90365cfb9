// The proctor's exit password never crosses the classroom network. The exam
// information carries the lower-case hex SHA-256 of the exam number followed
// by the password (UTF-8, no separator); a student client compares it with
// the digest of what the student types. Knowing the digest does not help to
// sign in anywhere.
#pragma once

#include <string>

namespace proto {

// Empty when there is no password (the student client may then close freely).
std::string ExitPasswordDigest(const std::string& examNo, const std::string& password);
// True when typed is the exit password of the exam; an empty digest matches
// nothing.
bool IsExitPassword(const std::string& typed, const std::string& examNo, const std::string& digest);

}  // namespace proto
