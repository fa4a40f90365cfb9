// Site settings of the library: $SITE_<KEY>, else the key in the [site]
// section of site.ini beside the program, else the given default.
#pragma once
#include <string>

std::string vxn_setting(const char *key, const char *fallback);
// The value of key in the [site] section of an INI text (names without regard to case).
bool vxn_settings_lookup(const std::string &ini, const char *key, std::string *value);
