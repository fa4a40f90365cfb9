/*
 * Reads a source tree's include lines as plain text, without a preprocessor, and turns them into a
 * graph of modules or a list of layer breaches. Both start alike: the sources are listed, each
 * file's includes are picked out, and quoted names are resolved to files of the tree. The graph
 * then merges files into modules and is searched for cycles, while the breach check looks both
 * ends up in a table, whose modules may come from the build files. Paths are kept relative to the
 * root with forward slashes, because modules, folders and layers are matched by comparing strings.
 */
#include "tests/layers/include_graph.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

namespace layers {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, so it simply shows no includes.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsSource(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cpp";
}

// Relative paths of the sources under the folders, in a fixed order.
std::vector<std::string> SourcesUnder(const std::string& root, const std::vector<std::string>& folders) {
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    const fs::path top = fs::path(root) / folder;
    // A folder missing from the tree is skipped; the iterator below would throw on it.
    if (!fs::is_directory(top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file() && IsSource(entry.path())) {
        files.push_back(fs::relative(entry.path(), root).generic_string());
      }
    }
  }
  // Directory iteration has no set order; sorting keeps the reports the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Only the last extension goes: "teacher/tool.h" and "teacher/tool.cpp" both give "teacher/tool".
std::string ModuleOfFile(const std::string& file) { return fs::path(file).replace_extension().generic_string(); }

std::string ModuleOf(const std::string& file, const std::vector<std::string>& wholeFolders) {
  for (const std::string& folder : wholeFolders) {
    // The added slash keeps "platform/ui" from claiming a file such as "platform/uikit/a.h". The
    // first folder that matches wins.
    if (file.rfind(folder + "/", 0) == 0) return folder;
  }
  return ModuleOfFile(file);
}

bool IsBuildFile(const fs::path& path) { return path.filename() == "CMakeLists.txt" || path.extension() == ".cmake"; }

// The sources named in the arguments of one add_library or add_executable,
// relative to the folder of the build file.
std::vector<std::string> SourcesNamed(const std::string& arguments) {
  static const std::regex source(R"((?:\$\{CMAKE_CURRENT_(?:LIST|SOURCE)_DIR\}/)?([A-Za-z0-9_./-]+\.cpp))");
  std::vector<std::string> names;
  for (std::sregex_iterator it(arguments.begin(), arguments.end(), source), end; it != end; ++it) {
    // Group 1 leaves out the current-folder variable, so "${CMAKE_CURRENT_LIST_DIR}/one.cpp" gives
    // "one.cpp".
    names.push_back((*it)[1]);
  }
  return names;
}

}  // namespace

std::string ResolveInclude(const std::string& root, const std::string& file, const std::string& name) {
  if (fs::is_regular_file(fs::path(root) / name)) return fs::path(name).lexically_normal().generic_string();
  // Normalising folds the dots: "../stray/loose.h" included from "high/other.cpp" becomes
  // "stray/loose.h", the same spelling that the file listing gives.
  const fs::path beside = (fs::path(file).parent_path() / name).lexically_normal();
  if (fs::is_regular_file(fs::path(root) / beside)) return beside.generic_string();
  return "";
}

std::vector<Include> IncludesOf(const std::string& text) {
  static const std::regex line(R"(^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts.
    if (end == std::string::npos) end = text.size();
    std::smatch match;
    // The match holds iterators into this string, so it must be a named one that lives until the
    // Include has copied its parts.
    const std::string one = text.substr(start, end - start);
    if (std::regex_search(one, match, line)) found.push_back(Include{match[2], match[1] == "<"});
    start = end + 1;
  }
  return found;
}

Graph ReadGraph(const std::string& root, const std::vector<std::string>& folders,
                const std::vector<std::string>& wholeFolders) {
  Graph graph;
  for (const std::string& file : SourcesUnder(root, folders)) {
    const std::string from = ModuleOf(file, wholeFolders);
    // Makes the module a node even when it includes nothing.
    graph.edges[from];
    for (const Include& include : IncludesOf(ReadText(fs::path(root) / file))) {
      if (include.angled) continue;
      const std::string target = ResolveInclude(root, file, include.name);
      if (target.empty()) continue;
      const std::string to = ModuleOf(target, wholeFolders);
      // A source file including its own header, or files within one whole folder, would otherwise
      // make a module point at itself.
      if (to != from) graph.edges[from].insert(to);
    }
  }
  return graph;
}

std::vector<std::vector<std::string>> FindCycles(const Graph& graph) {
  // Tarjan's strongly connected components.
  std::map<std::string, int> index;
  // The smallest index a module is known to reach among those still on the stack. With a -> b -> c
  // -> a the indexes are 0, 1, 2; c sees a on the stack and gets low 0, which passes back to b, so
  // only a keeps low equal to index and closes the component.
  std::map<std::string, int> low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::vector<std::string>> cycles;
  int next = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    onStack.insert(v);
    auto it = graph.edges.find(v);
    // A target outside the folders read has no entry of its own and counts as a module without
    // includes.
    if (it != graph.edges.end()) {
      for (const std::string& w : it->second) {
        if (!index.count(w)) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (onStack.count(w)) {
          low[v] = std::min(low[v], index[w]);
        }
      }
    }
    // Not the root of its component: it stays on the stack until the root, further up the
    // recursion, pops it.
    if (low[v] != index[v]) return;
    std::vector<std::string> component;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      component.push_back(w);
    } while (w != v);
    // A component of one is no cycle, as the graph holds no edges from a module to itself.
    if (component.size() > 1) {
      std::sort(component.begin(), component.end());
      cycles.push_back(component);
    }
  };
  for (const auto& [v, targets] : graph.edges) {
    if (!index.count(v)) visit(v);
  }
  std::sort(cycles.begin(), cycles.end());
  return cycles;
}

std::vector<std::string> FilesIncluding(const std::string& root, const std::vector<std::string>& folders,
                                        const std::string& prefix) {
  std::vector<std::string> files;
  for (const std::string& file : SourcesUnder(root, folders)) {
    for (const Include& include : IncludesOf(ReadText(fs::path(root) / file))) {
      if (include.angled && include.name.rfind(prefix, 0) == 0) {
        files.push_back(file);
        // One match is enough; going on could list the file twice.
        break;
      }
    }
  }
  return files;
}

std::string LayerTable::LayerOf(const std::string& file) const {
  // A module placed by name beats every folder, however long.
  const auto named = modules.find(ModuleOfFile(file));
  if (named != modules.end()) return named->second;
  std::string best;
  size_t bestLength = 0;
  for (const Layer& layer : layers) {
    for (const std::string& folder : layer.folders) {
      // The longest prefix wins: "base/zip" (8 characters) takes base/zip.cpp from "base/" (5). On
      // equal length the earlier layer stays.
      if (folder.size() > bestLength && file.rfind(folder, 0) == 0) {
        best = layer.name;
        bestLength = folder.size();
      }
    }
  }
  return best;
}

// The pointer leads into the table's own vector, so it holds only while the table lives and its
// layers are not changed.
const Layer* LayerTable::Find(const std::string& name) const {
  for (const Layer& layer : layers) {
    if (layer.name == name) return &layer;
  }
  return nullptr;
}

std::string Describe(const Breach& breach) {
  if (breach.from.empty()) return breach.file + " is in no layer of the table";
  if (breach.include.empty()) return breach.file + " is in " + breach.from + ", which the table does not list";
  return breach.file + " includes \"" + breach.include + "\": " + breach.from + " may not include " +
         (breach.to.empty() ? "a file in no layer" : breach.to);
}

std::vector<Breach> BreachesOf(const std::string& root, const std::vector<std::string>& folders,
                               const LayerTable& table) {
  std::vector<Breach> breaches;
  for (const std::string& file : SourcesUnder(root, folders)) {
    const std::string from = table.LayerOf(file);
    const Layer* layer = table.Find(from);
    // Either no layer holds the file, or its module is placed in a layer that has no row. That is
    // one breach for the whole file, as there is no rule to hold its includes against.
    if (layer == nullptr) {
      breaches.push_back(Breach{file, "", from, ""});
      continue;
    }
    for (const Include& include : IncludesOf(ReadText(fs::path(root) / file))) {
      if (include.angled) continue;
      const std::string target = ResolveInclude(root, file, include.name);
      if (target.empty()) continue;
      const std::string to = table.LayerOf(target);
      // A target in no layer is refused even to a layer that may include "*".
      const bool allowed = !to.empty() && (to == from || layer->mayInclude.count(to) || layer->mayInclude.count("*"));
      if (!allowed) breaches.push_back(Breach{file, include.name, from, to});
    }
  }
  return breaches;
}

std::map<std::string, std::string> BuildTargetsOf(const std::string& root, const std::string& folder) {
  // The arguments run to the first closing bracket, which the braces of a CMake variable do not
  // disturb.
  static const std::regex target(R"(add_(?:library|executable)\s*\(\s*([A-Za-z0-9_]+)([^)]*)\))");
  std::map<std::string, std::string> modules;
  const fs::path top = fs::path(root) / folder;
  if (!fs::is_directory(top)) return modules;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (!entry.is_regular_file() || !IsBuildFile(entry.path())) continue;
    const std::string text = ReadText(entry.path());
    const fs::path here = fs::relative(entry.path().parent_path(), root);
    for (std::sregex_iterator it(text.begin(), text.end(), target), end; it != end; ++it) {
      for (const std::string& source : SourcesNamed((*it)[2])) {
        // Source names are relative to the build file's folder: "sub/three.cpp" in kit/kit.cmake
        // gives "kit/sub/three". A module named by two targets keeps the one read last.
        modules[ModuleOfFile((here / source).lexically_normal().generic_string())] = (*it)[1];
      }
    }
  }
  return modules;
}

std::vector<std::string> SourceFolders(const std::string& root) {
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    // CMake writes CMakeCache.txt at the top of a build tree, which marks the folder as output and
    // not source.
    if (!entry.is_directory() || name.front() == '.' || fs::exists(entry.path() / "CMakeCache.txt")) continue;
    folders.push_back(name);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace layers
