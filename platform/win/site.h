// Site settings: what the design leaves to the site (service hosts, keys, CA
// file, ...). Read from "site.ini" beside the program, section [site]; the
// environment variable SITE_<KEY> (key in upper case) overrides a key.
#pragma once

#include <string>

// The setting's value, or def when neither the environment nor site.ini has it.
// An environment variable that is set but empty counts as set.
std::string SiteSetting(const std::string& key, const std::string& def = "");
int SiteSettingInt(const std::string& key, int def);
// Reads from another site.ini (tests); the same environment rule applies.
std::string SiteSettingFrom(const std::string& ini_path, const std::string& key, const std::string& def = "");
