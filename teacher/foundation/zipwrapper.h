// Extracting a zip archive into a folder and building one from folders and
// files. Entry names are relative, with "/" between levels; a folder entry's
// name ends with "/".
#pragma once

#include <string>
#include <vector>

// Extracts every entry of archive under target (created when missing). False
// when the archive cannot be read, an entry name would leave target (an
// absolute name or a ".." level), an entry's data is short or unreadable, or
// a file cannot be written. What was extracted before a failure stays.
bool UnzipAll(std::string archive, std::string target);

// Writes archive (replacing one at that path) from the given folders and
// files, in order; each item's entry name starts with its last path
// component and folder contents follow breadth-first. A listed file that does
// not exist fails the whole archive and leaves any earlier archive untouched.
bool ZipFolder(std::string archive, std::vector<std::string> paths);
