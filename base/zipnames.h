// Names of zip entries: how their bytes become text, and where below the
// folder an archive is unpacked into an entry may go.
#pragma once

#include <string>

// The entry name as UTF-8. Archives from the classroom's peers are made on
// Chinese Windows machines: a name is GBK unless the entry's UTF-8 flag is
// set. False when the bytes are not valid in their encoding (or hold a NUL).
bool DecodeEntryName(const std::string& raw, bool utf8_flag, std::string* name);

// The entry's place below the folder it is unpacked into: its levels joined
// by "/", without empty and "." levels; "\" separates levels too, as on the
// machines that make the archives. Empty when the name would leave the
// folder (it starts at the root or with a drive such as "C:", or has a ".."
// level) or names nothing. *folder tells whether the name ends in a
// separator.
std::string PlaceOfEntry(const std::string& name, bool* folder);
