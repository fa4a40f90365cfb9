// The console's readers of the web service's replies, all on the same text:
// the envelope's status, the login map and its accounts, the teacher's
// place, the update check and the decision it leads to, the failure text,
// the review list's header and students.
#include <cstdint>
#include <string>
#include <vector>

#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/replies/updatecheck.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLogs();
  const std::string reply(reinterpret_cast<const char*>(data), size);
  parseReplyStatus(reply);
  std::vector<LoginAccount> accounts;
  ParseLoginJson(reply, &accounts);
  ParsePlaceInfoJson(reply);
  UpdateInfo update = ParseCheckUpdateJson(reply);
  if (UpdateOffered("v1", "s1", update)) BuildDownloadList("v1", "s1", update);
  ParseResponseJson(reply);
  ParseExamInfoJson(reply);
  ParseStudentListJson(reply);
  Utf8ToAnsi(reply);
  return 0;
}
