// Readers of the web service's reply envelope shared by the console's
// windows and the classroom network's login relay.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "teacher/foundation/globalstate.h"

// 1 when the text is empty, not a JSON object, or has no integer "status";
// otherwise the value of "status" (0 = success).
int parseReplyStatus(const std::string& text);

// One account of a reply that lists several matching accounts.
struct LoginAccount {
  std::string uid, uname, realName, className, token;
};

// The login map of a loginuser-style reply: "error_mess" always, and on an
// accepted login "uid", "uname", "real_name", "avatar", "token",
// "class_name", "student_no". A reply listing several accounts gives
// "用户名密码重复，请先修改密码" and fills accounts when given.
std::map<std::string, std::string> ParseLoginJson(const std::string& text, std::vector<LoginAccount>* accounts);

// data.place_info of a loginuser reply; zeros and empty texts where the
// reply has none.
PlaceInfo ParsePlaceInfoJson(const std::string& reply);
