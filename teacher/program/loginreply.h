// The teacher login's own rules: how the typed texts are prepared, what the
// loginuser reply means for the form, and the avatar's file name. Pure
// functions.
#pragma once

#include <string>

// The teacher's place, ParsePlaceInfoJson, is read with the other readers of
// the loginuser reply.
#include "teacher/replies/replyjson.h"

// Leading and trailing white space removed, then every space character.
std::string PrepareLoginText(const std::string& typed);

// What a loginuser reply means for the form.
struct LoginOutcome {
  bool success = false;
  std::string errorText;  // shown in errLab when not a success
};
LoginOutcome JudgeLoginReply(const std::string& reply);

// The avatar's file name: uid, "." and the address's extension. Only a
// plain extension (letters and digits, at most 5) is kept, and only a uid
// made of letters, digits, "_" or "-"; "" when the uid is not such a name,
// so that nothing from the reply can reach outside the picture folder.
std::string AvatarFileName(const std::string& uid, const std::string& avatarUrl);

constexpr const char* kDefaultAvatar = "defaultsPicture.jpg";
