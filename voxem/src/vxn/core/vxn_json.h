// Small JSON helpers over cJSON used by the configuration and the cloud client.
#pragma once
#include <cjson/cJSON.h>
#include <string>

// The text with JSON string escapes applied (without the surrounding quotes).
std::string vxn_json_escape(const char *text);
// Reads an integer member (a number, or true/false as 1/0); returns false when absent or of another kind.
// A number is cut toward zero and held to the range of int (NaN reads as 0).
bool vxn_json_int(const cJSON *obj, const char *name, int *out);
// A string member, or null when absent or not a string. Names match without regard to case.
const char *vxn_json_str(const cJSON *obj, const char *name);
// Copies at most size - 1 bytes and always terminates.
void vxn_strlcpy(char *dst, const char *src, size_t size);
// The message as compact text for the log: the application's id, key, secret
// and signature are masked wherever they appear.
std::string vxn_json_log_text(const cJSON *msg);
// The same for a received text; a text that is not JSON is returned as it is.
std::string vxn_json_log_text(const char *text, size_t len);
