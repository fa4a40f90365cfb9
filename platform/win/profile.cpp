#include "platform/win/profile.h"
DWORD GetPrivateProfileString(const char*, const char*, const char*, char* buf, DWORD size, const char*) { if (size) buf[0] = 0; return 0; }
BOOL WritePrivateProfileString(const char*, const char*, const char*, const char*) { return FALSE; }
UINT GetPrivateProfileInt(const char*, const char*, int def, const char*) { return def; }
std::string ReadProfileString(const std::string&, const std::string&, const std::string&, const std::string& def) { return def; }
bool WriteProfileString(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }
bool DeleteProfileKey(const std::string&, const std::string&, const std::string&) { return false; }
bool DeleteProfileSection(const std::string&, const std::string&) { return false; }
std::vector<std::string> ReadProfileKeys(const std::string&, const std::string&) { return {}; }
