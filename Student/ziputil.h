// Zip and MD5 helpers of the student client: answer packages are zipped,
// exam and update packages unzipped, the exam package checked by its MD5.
#pragma once

#include <string>
#include <vector>

// Creates zipPath (replacing it) from the files and folders listed: a file
// keeps its base name, a folder's content goes under the folder's name. A
// name without "." counts as a folder.
bool ZipDir(const std::string& zipPath, const std::vector<std::string>& sources);
// Extracts every entry of the zip under target. An entry whose name is
// absolute or climbs out with ".." fails the whole extraction before any
// file is written.
bool UnzipFile(const std::string& zipPath, const std::string& target);
// Whether an entry name stays inside the folder it is extracted into.
bool IsSafeEntryName(const std::string& name);
// MD5 of a file's content in lower-case hex: length 32 the whole digest,
// 16 the middle 16 characters; "" for other lengths or an unreadable file.
std::string FileMd5Hex(const std::string& path, int length = 32);
