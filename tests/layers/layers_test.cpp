// The layers of the tree, checked on its sources: every include runs along an
// edge of the table below (down the layers), no two modules include each
// other, directly or round a circle, and the libraries under the platform
// layers (GTK and GLib, WebKit, GStreamer, APR, libcurl) are named only by
// the files that wrap them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/layers/include_graph.h"
#include "tests/support/tempdir.h"

namespace {

// The folders the check of outside libraries reads.
const std::vector<std::string> kFolders = {"base",     "platform", "protocol", "teacher",  "voxem",   "Student",
                                           "pcclient", "sentrel",  "Fallwick", "standins", "Davizevo"};

// Folders whose files are one module: a toolkit or a program whose parts are
// meant to know each other.
const std::vector<std::string> kWholeFolders = {"platform/win", "platform/ui", "sentrel", "standins/harness",
                                                "standins/cloud"};

// Cycles that a change under way removes; none may be added.
const std::vector<std::vector<std::string>> kCyclesBeingRemoved = {};

// What every program and every console library stands on: the platform's
// base layer, the pieces the programs share and the wire formats.
const std::set<std::string> kShared = {"platform/win", "base", "protocol", "base_zip"};

std::set<std::string> With(std::set<std::string> layers, const std::set<std::string>& more) {
  layers.insert(more.begin(), more.end());
  return layers;
}

// The layers, from the bottom up; a layer may include only the layers it
// names (and itself). The console's files are placed by the libraries that
// teacher's build files make, not by folder.
layers::LayerTable TreeLayers() {
  const std::set<std::string> voxemOs = {"voxem/os"};
  const std::set<std::string> voxemCore = With(voxemOs, {"voxem/core"});
  const std::set<std::string> voxemNk = With(voxemCore, {"voxem/msg", "voxem/nk"});
  const std::set<std::string> voxemEngine = With(voxemNk, {"voxem/engine"});
  const std::set<std::string> voxemCloud = With(voxemEngine, {"voxem/cloud"});
  const std::set<std::string> platformKits = {"platform/win", "platform/crash", "platform/media",
                                              "platform/net", "platform/oss",   "platform/power",
                                              "platform/ui",  "platform/web",   "platform/xlsx"};
  layers::LayerTable table;
  table.layers = {
      // --- The platform: the only code that talks to Linux, GTK, WebKit and
      // GStreamer. Its base layer (handles, queues, timers, processes,
      // profiles, code pages, locks) stands on nothing of ours; each kit
      // stands on the base layer alone.
      {"platform/win", {"platform/win/"}, {}},
      {"platform/crash", {"platform/crash/"}, {"platform/win"}},  // crash dumps
      {"platform/media", {"platform/media/"}, {"platform/win"}},  // playback, recording, volume
      {"platform/net", {"platform/net/"}, {"platform/win"}},      // sockets
      {"platform/oss", {"platform/oss/"}, {"platform/win"}},      // object-storage upload
      {"platform/power", {"platform/power/"}, {"platform/win"}},  // shutdown and sessions
      {"platform/ui", {"platform/ui/"}, {"platform/win"}},        // the window toolkit
      {"platform/web", {"platform/web/"}, {"platform/win"}},      // browser views
      {"platform/xlsx", {"platform/xlsx/"}, {"platform/win"}},    // spreadsheets

      // --- What the programs share, once, below all of them.
      {"base", {"base/"}, platformKits},
      // The base of the programs' windows: over the window toolkit alone.
      {"base_window", {}, {"platform/ui", "platform/win"}},
      // Zip archives, over libzip and the code pages of the platform.
      {"base_zip", {"base/zip"}, {"platform/win"}},
      // The wire formats of the classroom network and the scoring link.
      {"protocol", {"protocol/"}, {"platform/win", "base"}},

      // --- The speech library: a shared library of its own that includes
      // nothing else of the tree. A strict stack from the exported functions
      // down to the system calls.
      {"voxem/os", {"voxem/src/vxn/os/"}, {}},                 // sockets, digests, device id, settings
      {"voxem/core", {"voxem/src/vxn/core/"}, voxemOs},        // buffers, JSON helpers, the log
      {"voxem/msg", {"voxem/src/vxn/msg/"}, voxemCore},        // the engines' message queue
      {"voxem/nk", {"voxem/src/vxn/nk/"}, voxemCore},          // the network thread and connections
      {"voxem/engine", {"voxem/src/vxn/engine/"}, voxemNk},    // engine thread, states, configuration
      {"voxem/cloud", {"voxem/src/vxn/cloud/"}, voxemEngine},  // the cloud client and the encoder
      {"voxem/sdk", {"voxem/src/sdk/"}, voxemCloud},           // the exports and the Java binding

      // --- The console, library by library, from the bottom up.
      // Vocabulary, helpers, ping, thread pool, logging, crash dumps.
      {"teacher_foundation", {}, With(kShared, {"platform/crash", "platform/net"})},
      // The local database over SQLite.
      {"teacher_database", {}, With(kShared, {"teacher_foundation"})},
      // Readers of the web service's replies and item files (no windows, no sockets).
      {"teacher_replies", {}, With(kShared, {"teacher_foundation"})},
      // The web client and the catalogue of web calls (no windows).
      {"httpclient", {}, With(kShared, {"teacher_foundation"})},
      // What makes a window the console's, message boxes, menus and small dialogs.
      {"teacher_windows", {}, With(kShared, {"teacher_foundation", "platform/ui", "base_window"})},
      // Audio prompts and analytics events.
      {"teacher_services",
       {},
       With(kShared, {"teacher_replies", "httpclient", "teacher_foundation", "platform/media"})},
      // Object-storage uploads.
      {"teacher_remote", {}, With(kShared, {"httpclient", "teacher_database", "teacher_foundation", "platform/oss"})},
      // The classroom network: discovery, command and file channels, relays, the scoring link.
      {"teacher_network",
       {},
       With(kShared, {"teacher_services", "teacher_replies", "httpclient", "teacher_database", "teacher_foundation",
                      "platform/net"})},
      // The exam room's pure rules, tested without a window.
      {"teacher_examroom_rules",
       {},
       With(kShared, {"teacher_network", "teacher_replies", "httpclient", "teacher_database", "teacher_foundation"})},
      // The upload-records window and the uploader kit.
      {"teacher_uploadwnds",
       {},
       With(kShared, {"teacher_windows", "teacher_remote", "teacher_database", "teacher_foundation", "platform/ui"})},
      // The exam room's dialogs; they show its exam list and its seats.
      {"teacher_dialogs",
       {},
       With(kShared, {"teacher_examroom_rules", "teacher_network", "teacher_windows", "teacher_database",
                      "teacher_foundation", "platform/ui", "platform/xlsx"})},
      // The browser windows and the page bridge.
      {"teacher_browser",
       {},
       With(kShared, {"teacher_windows", "teacher_network", "teacher_services", "teacher_replies", "httpclient",
                      "teacher_database", "teacher_foundation", "platform/ui", "platform/web", "platform/net"})},
      // The exam-room window and what it drives.
      {"teacher_examroom",
       {},
       With(kShared, {"teacher_examroom_rules", "teacher_browser", "teacher_uploadwnds", "teacher_dialogs",
                      "teacher_windows", "teacher_network", "teacher_replies", "teacher_services", "teacher_remote",
                      "httpclient", "teacher_database", "teacher_foundation", "platform/ui", "platform/xlsx"})},
      // Start-up, the login window, the place picker, the account list.
      {"teacher_login",
       {},
       With(kShared, {"teacher_examroom", "teacher_browser", "teacher_windows", "teacher_network", "teacher_replies",
                      "teacher_services", "teacher_remote", "httpclient", "teacher_database", "teacher_foundation",
                      "platform/ui", "platform/power", "platform/web"})},
      // The console's main.
      {"Vureziva",
       {},
       With(kShared, {"teacher_login", "teacher_services", "teacher_windows", "teacher_foundation", "platform/ui"})},

      // --- The other programs: each stands on the shared layers and the
      // platform kits it needs, and includes nothing of another program.
      // The student client.
      {"Student",
       {"Student/"},
       With(kShared, {"platform/ui", "platform/web", "platform/media", "platform/net", "platform/power",
                      "platform/crash", "base_window"})},
      // The scoring process: the speech library through its public header only.
      {"Davizevo", {"Davizevo/"}, With(kShared, {"platform/net", "platform/crash", "voxem/sdk"})},
      // The student-side helpers the updater and the agent share.
      {"pcclient/common", {"pcclient/common/"}, kShared},
      // The console updater.
      {"pcclient/Update", {"pcclient/Update/"}, With(kShared, {"pcclient/common", "platform/ui"})},
      // The auto-start agent.
      {"pcclient/Wakerly", {"pcclient/Wakerly/"}, With(kShared, {"pcclient/common", "platform/net"})},
      // The keep-alive service.
      {"sentrel", {"sentrel/"}, kShared},
      // The crash and information reporter.
      {"Fallwick", {"Fallwick/"}, With(kShared, {"platform/crash"})},

      // --- The stand-ins for the outside peers. They share no code with the
      // programs they stand in for, so that a shared mistake cannot hide: of
      // the tree they see the platform's base layer only.
      {"standins/common", {"standins/common/"}, {"platform/win"}},
      // The scripted students and console peer, which the scoring stand-in drives.
      {"standins/harness", {"standins/harness/"}, {"standins/common", "platform/win"}},
      {"standins", {"standins/"}, {"standins/harness", "standins/common", "platform/win"}},

      // --- The tests: their support stands on the platform; the tests sit
      // on top of everything.
      {"tests/support", {"tests/support/"}, platformKits},
      {"tests", {"tests/"}, {"*"}},
  };
  table.modules = layers::BuildTargetsOf(VUDAZE_SOURCE_DIR, "teacher");
  // Headers with no source file of their own.
  table.modules["teacher/foundation/sharedvalue"] = "teacher_foundation";
  table.modules["teacher/foundation/dbrecords"] = "teacher_foundation";
  table.modules["teacher/dialogs/studentflagresult"] = "teacher_dialogs";
  // The one library of base/ that stands on the window toolkit.
  table.modules["base/basewnd"] = "base_window";
  return table;
}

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

TEST(IncludeGraph, IncludesBesideTheFileCountAsEdges) {
  testsupport::TempDir tree;
  tree.Write("lib/a.h", "#include \"b.h\"\n");
  tree.Write("lib/sub/c.h", "#include \"../a.h\"\n");
  tree.Write("lib/b.h", "#include \"sub/c.h\"\n");

  const layers::Graph graph = layers::ReadGraph(tree.path(), {"lib"}, {});
  EXPECT_EQ(layers::FindCycles(graph), (std::vector<std::vector<std::string>>{{"lib/a", "lib/b", "lib/sub/c"}}));
}

// A small tree with a table of its own: the breaches name the file, the
// include and the two layers, and a file that no layer holds is one too.
TEST(LayerTable, ReportsEveryIncludeOffTheTableAndEveryFileOutsideIt) {
  testsupport::TempDir tree;
  tree.Write("low/base.h", "#pragma once\n");
  tree.Write("low/sub/deep.h", "#include \"low/base.h\"\n");
  tree.Write("low/up.cpp", "#include \"low/up.h\"\n#include \"high/app.h\"\n");
  tree.Write("low/up.h", "#pragma once\n");
  tree.Write("high/app.h", "#include \"low/base.h\"\n#include \"kit/one.h\"\n#include <vector>\n");
  tree.Write("high/other.cpp", "#include \"../stray/loose.h\"\n#include \"generated.h\"\n");
  tree.Write("kit/kit.cmake",
             "add_library(kit_one STATIC\n  ${CMAKE_CURRENT_LIST_DIR}/one.cpp\n)\n"
             "add_library(kit_two STATIC two.cpp sub/three.cpp)\n"
             "target_link_libraries(kit_two PUBLIC kit_one)\n");
  tree.Write("kit/one.h", "#pragma once\n");
  tree.Write("kit/one.cpp", "#include \"kit/one.h\"\n#include \"kit/two.h\"\n");
  tree.Write("kit/two.h", "#include \"kit/one.h\"\n#include \"low/base.h\"\n");
  tree.Write("kit/sub/three.cpp", "#include \"kit/two.h\"\n");
  tree.Write("stray/loose.h", "#pragma once\n");

  const std::map<std::string, std::string> targets = layers::BuildTargetsOf(tree.path(), "kit");
  EXPECT_EQ(targets, (std::map<std::string, std::string>{
                         {"kit/one", "kit_one"}, {"kit/two", "kit_two"}, {"kit/sub/three", "kit_two"}}));

  layers::LayerTable table;
  table.layers = {{"low", {"low/"}, {}},
                  {"kit_one", {}, {"low"}},
                  {"kit_two", {}, {"kit_one", "low"}},
                  {"high", {"high/"}, {"low", "kit_one"}}};
  table.modules = targets;
  std::vector<std::string> found;
  for (const layers::Breach& breach : layers::BreachesOf(tree.path(), {"high", "kit", "low", "stray"}, table)) {
    found.push_back(layers::Describe(breach));
  }
  EXPECT_EQ(found, (std::vector<std::string>{
                       "high/other.cpp includes \"../stray/loose.h\": high may not include a file in no layer",
                       "kit/one.cpp includes \"kit/two.h\": kit_one may not include kit_two",
                       "low/up.cpp includes \"high/app.h\": low may not include high",
                       "stray/loose.h is in no layer of the table",
                   }));
}

TEST(LayerTable, EveryLayerItAllowsExists) {
  const layers::LayerTable table = TreeLayers();
  for (const layers::Layer& layer : table.layers) {
    for (const std::string& lower : layer.mayInclude) {
      EXPECT_TRUE(lower == "*" || table.Find(lower) != nullptr) << layer.name << " names " << lower;
    }
  }
  // Every library the console's build files make has its row.
  for (const auto& [module, library] : table.modules) {
    EXPECT_NE(table.Find(library), nullptr) << module << " is in " << library;
  }
}

TEST(Layers, EveryIncludeRunsAlongAnEdgeOfTheTable) {
  const std::vector<std::string> folders = layers::SourceFolders(VUDAZE_SOURCE_DIR);
  ASSERT_TRUE(std::find(folders.begin(), folders.end(), "teacher") != folders.end());  // the tree was found
  const layers::LayerTable table = TreeLayers();
  ASSERT_GT(table.modules.size(), 90u);  // the console's build files were read
  for (const layers::Breach& breach : layers::BreachesOf(VUDAZE_SOURCE_DIR, folders, table)) {
    ADD_FAILURE() << layers::Describe(breach);
  }
}

TEST(Layers, NoTwoModulesIncludeEachOther) {
  const layers::Graph graph =
      layers::ReadGraph(VUDAZE_SOURCE_DIR, layers::SourceFolders(VUDAZE_SOURCE_DIR), kWholeFolders);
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
  // The web client's own files; the object-storage kit's signed upload; the
  // installer stand-in, which shares no code with the programs.
  const std::vector<std::string> curl = {"platform/oss/",    "standins/installer/", "base/curlmulti.cpp",
                                         "base/curlsetup.h", "base/curlsetup.cpp",  "base/httptransfer.cpp"};
  const Rule rules[] = {
      {"gtk/", gtk},
      {"gdk/", gtk},
      {"glib", gtk},
      {"gio/", gtk},
      {"webkit2/", gtk},
      {"cairo", gtk},
      {"pango", gtk},
      {"gst/", {"platform/media/"}},
      {"apr", {"platform/oss/"}},
      {"apu", {"platform/oss/"}},
      {"curl/", curl},
      {"zip.h", {"base/zip.cpp", "standins/"}},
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
