// The include graph of the source tree, for the layering checks: which module
// includes which, the cycles among them, and the outside headers each file
// names.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace layers {

// One include line of a file: the name between the quotes or the brackets.
struct Include {
  std::string name;
  bool angled = false;  // <...>
};

// The includes of the file's text, in order.
std::vector<Include> IncludesOf(const std::string& text);

// A module is a header and its source file ("teacher/tool" for tool.h and
// tool.cpp), or a whole folder named in wholeFolders (a library whose files
// are meant to know each other). Edges run from a module to every module
// whose header one of its files includes.
struct Graph {
  std::map<std::string, std::set<std::string>> edges;
};

// Reads every .h and .cpp file under the folders (relative to root).
Graph ReadGraph(const std::string& root, const std::vector<std::string>& folders,
                const std::vector<std::string>& wholeFolders);

// Every set of two or more modules that reach each other, each sorted.
std::vector<std::vector<std::string>> FindCycles(const Graph& graph);

// Files under the folders (relative paths) that name an outside header whose
// name begins with prefix.
std::vector<std::string> FilesIncluding(const std::string& root, const std::vector<std::string>& folders,
                                        const std::string& prefix);

}  // namespace layers
