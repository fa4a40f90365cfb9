// INI files with the Windows profile rules.
//
//  - Section and key names compare without regard to ASCII letter case; the
//    first section of a name and its first key of a name count.
//  - Blanks around names and values are dropped; a value written in matching
//    double or single quotes comes back without them.
//  - Lines ending in CRLF read like LF; a UTF-8 byte-order mark is skipped.
//  - Comment lines (";" or "#"), lines before the first section and lines
//    without "=" are skipped when reading and kept as they are when writing.
//  - Writing creates the file and the section when missing; the file keeps its
//    line ending style.
//  - Several processes and threads may write one file: each write takes a lock
//    file beside it, reads the file afresh, writes a temporary copy and renames
//    it over the file, so no writer loses another's keys and a reader sees the
//    old or the new file, never a half-written one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win/window.h"

// Windows-shaped calls. key == nullptr in the getter lists the section's keys
// ("\0"-separated, ended by two NULs); the value is cut to size - 1 bytes.
// Returns the number of bytes put in buf, without the final NUL.
DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file);
// value == nullptr deletes the key; key == nullptr deletes the section.
BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
UINT GetPrivateProfileInt(const char* section, const char* key, int def, const char* file);

// The same for std::string callers.
// Value of [section] key, or def when the key is missing.
std::string ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def = "");
bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value);
bool DeleteProfileKey(const std::string& file, const std::string& section, const std::string& key);
bool DeleteProfileSection(const std::string& file, const std::string& section);
// Key names of a section in file order (empty when the section is missing).
std::vector<std::string> ReadProfileKeys(const std::string& file, const std::string& section);
