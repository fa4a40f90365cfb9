// The include graph of the source tree, for the layering checks: which module
// includes which, the cycles among them, the includes that a table of layers
// does not allow, and the outside headers each file names.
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

// The tree's file that a quoted include names: from the top of the tree, else
// from the including file's folder; "" when neither exists (a generated or
// outside header).
std::string ResolveInclude(const std::string& root, const std::string& file, const std::string& name);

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

// A layer of the tree and the layers its files may include.
struct Layer {
  std::string name;
  std::vector<std::string> folders;  // "platform/ui/"; the longest that holds a file wins
  std::set<std::string> mayInclude;  // names of layers; "*" for every layer
};

struct LayerTable {
  std::vector<Layer> layers;
  // Modules ("teacher/tool") placed by name ahead of the folders: the
  // libraries that share one folder.
  std::map<std::string, std::string> modules;

  // The name of the layer that holds the file, or "" when none does.
  std::string LayerOf(const std::string& file) const;
  const Layer* Find(const std::string& name) const;
};

// An include the table does not allow, or a file that no layer of the table
// holds (include and to empty).
struct Breach {
  std::string file;
  std::string include;
  std::string from;
  std::string to;
};
std::string Describe(const Breach& breach);

// Every breach of the table by the .h and .cpp files under the folders.
std::vector<Breach> BreachesOf(const std::string& root, const std::vector<std::string>& folders,
                               const LayerTable& table);

// The targets that the build files (CMakeLists.txt, *.cmake) under the folder
// make, by module: add_library(kit STATIC ${CMAKE_CURRENT_LIST_DIR}/a.cpp b.cpp)
// in lib/kit.cmake gives lib/a and lib/b to kit.
std::map<std::string, std::string> BuildTargetsOf(const std::string& root, const std::string& folder);

// The top-level folders of the tree, leaving out hidden ones and build trees.
std::vector<std::string> SourceFolders(const std::string& root);

}  // namespace layers
