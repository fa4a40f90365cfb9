// The layers of the tree, checked on its sources: no two modules include each
// other, directly or round a circle, and the libraries under the platform
// layers (GTK and GLib, WebKit, GStreamer, APR, libcurl) are named only by
// the files that wrap them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/layers/include_graph.h"
#include "tests/support/tempdir.h"

namespace {

const std::vector<std::string> kFolders = {"base", "platform", "protocol", "teacher",  "voxem",   "Student",
                                           "pcclient", "sentrel",  "Fallwick", "standins"};

// Folders whose files are one module: a toolkit or a program whose parts are
// meant to know each other.
const std::vector<std::string> kWholeFolders = {"platform/win", "platform/ui", "voxem", "sentrel", "standins/harness",
                                                "standins/cloud"};

// Cycles that a change under way removes; none may be added.
const std::vector<std::vector<std::string>> kCyclesBeingRemoved = {};

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " <-> ") + item;
  return text;
}

TEST(IncludeGraph, FindsCirclesOfAnyLengthAndOnlyThose) {
  testsupport::TempDir tree;
  tree.Write("lib/a.h", "#include \"lib/b.h\"\n");
  tree.Write("lib/b.h", "#pragma once\n");
  tree.Write("lib/b.cpp", "#include \"lib/b.h\"\n  #  include \"lib/c.h\"\n#include <vector>\n");
  tree.Write("lib/c.h", "#include \"lib/a.h\"\n");
  tree.Write("lib/d.cpp", "#include \"lib/a.h\"\n// #include \"lib/e.h\" is a comment\n");
  tree.Write("lib/e.h", "#include \"lib/d.h\"\n");
  tree.Write("lib/d.h", "#include \"lib/missing.h\"\n");
  tree.Write("kit/x.h", "#include \"kit/y.h\"\n");
  tree.Write("kit/y.h", "#include \"kit/x.h\"\n");

  const layers::Graph graph = layers::ReadGraph(tree.path(), {"lib", "kit"}, {"kit"});
  EXPECT_EQ(layers::FindCycles(graph), (std::vector<std::vector<std::string>>{{"lib/a", "lib/b", "lib/c"}}));
  EXPECT_EQ(graph.edges.at("lib/d"), (std::set<std::string>{"lib/a"}));
  EXPECT_TRUE(graph.edges.at("kit").empty());
}

TEST(Layers, NoTwoModulesIncludeEachOther) {
  const layers::Graph graph = layers::ReadGraph(VUDAZE_SOURCE_DIR, kFolders, kWholeFolders);
  ASSERT_GT(graph.edges.size(), 100u);  // the tree was read
  for (const auto& cycle : layers::FindCycles(graph)) {
    bool known = false;
    for (const auto& removed : kCyclesBeingRemoved) known = known || removed == cycle;
    EXPECT_TRUE(known) << "modules that include each other: " << Join(cycle);
  }
}

TEST(Layers, OutsideLibrariesAreNamedOnlyWhereTheyAreWrapped) {
  struct Rule {
    const char* prefix;
    std::vector<std::string> allowed;  // folders ("x/") or files
  };
  const std::vector<std::string> gtk = {"platform/ui/", "platform/web/", "platform/power/"};
  const std::vector<std::string> curl = {"platform/oss/",          "standins/installer/",
                                         "base/curlmulti.cpp",  "teacher/curldownload.cpp",
                                         "teacher/curldownloadfile.cpp", "teacher/avatardownload.cpp",
                                         "Fallwick/reportsender.cpp", "Student/httpdownload.cpp"};
  const Rule rules[] = {
      {"gtk/", gtk},          {"gdk/", gtk},          {"glib", gtk},      {"gio/", gtk},
      {"webkit2/", gtk},      {"cairo", gtk},         {"pango", gtk},     {"gst/", {"platform/media/"}},
      {"apr", {"platform/oss/"}}, {"apu", {"platform/oss/"}}, {"curl/", curl},
  };
  for (const Rule& rule : rules) {
    for (const std::string& file : layers::FilesIncluding(VUDAZE_SOURCE_DIR, kFolders, rule.prefix)) {
      bool allowed = false;
      for (const std::string& place : rule.allowed) {
        allowed = allowed || (place.back() == '/' ? file.rfind(place, 0) == 0 : file == place);
      }
      EXPECT_TRUE(allowed) << file << " includes <" << rule.prefix << "...>";
    }
  }
}

TEST(Layers, SharedCodeAndTheScoringProcessIncludeNoProgramAbove) {
  const std::vector<std::string> programs = {"teacher/", "Student/", "Davizevo/", "pcclient/", "sentrel/", "Fallwick/"};
  const std::vector<std::string> folders = {"base",     "platform", "protocol", "teacher", "Student",
                                             "Davizevo", "pcclient", "sentrel",  "Fallwick"};
  const layers::Graph graph = layers::ReadGraph(VUDAZE_SOURCE_DIR, folders, {});
  struct Rule {
    std::string from;
    std::vector<std::string> above;
  };
  const Rule rules[] = {{"base/", programs},
                        {"Davizevo/", {"teacher/", "Student/", "pcclient/", "sentrel/", "Fallwick/"}}};
  for (const Rule& rule : rules) {
    for (const auto& [module, includes] : graph.edges) {
      if (module.rfind(rule.from, 0) != 0) continue;
      for (const std::string& target : includes) {
        for (const std::string& folder : rule.above) {
          EXPECT_NE(target.rfind(folder, 0), 0u) << module << " includes " << target;
        }
      }
    }
  }
}

}  // namespace
