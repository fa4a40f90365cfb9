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
    if (!fs::is_directory(top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      if (entry.is_regular_file() && IsSource(entry.path())) {
        files.push_back(fs::relative(entry.path(), root).generic_string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ModuleOf(const std::string& file, const std::vector<std::string>& wholeFolders) {
  for (const std::string& folder : wholeFolders) {
    if (file.rfind(folder + "/", 0) == 0) return folder;
  }
  return fs::path(file).replace_extension().generic_string();
}

}  // namespace

std::vector<Include> IncludesOf(const std::string& text) {
  static const std::regex line(R"(^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::smatch match;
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
    graph.edges[from];
    for (const Include& include : IncludesOf(ReadText(fs::path(root) / file))) {
      if (include.angled || !fs::exists(fs::path(root) / include.name)) continue;
      const std::string to = ModuleOf(include.name, wholeFolders);
      if (to != from) graph.edges[from].insert(to);
    }
  }
  return graph;
}

std::vector<std::vector<std::string>> FindCycles(const Graph& graph) {
  // Tarjan's strongly connected components.
  std::map<std::string, int> index;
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
    if (low[v] != index[v]) return;
    std::vector<std::string> component;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      component.push_back(w);
    } while (w != v);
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
        break;
      }
    }
  }
  return files;
}

}  // namespace layers
