// A training room whose console runs the scoring stand-in as its scoring
// process: the test drives the stand-in over its control socket and hands
// the console packages of one spoken item.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/zip.h"
#include "standins/scoring/control_client.h"
#include "tests/teacher/program/training_harness.h"

namespace examroom_test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScoringRoom : public TrainingRoom {
 protected:
  void TearDown() override {
    if (scoring_) scoring_->Command("quit");
    TrainingRoom::TearDown();
  }

  // The console's scoring process is the stand-in, reachable on its control
  // socket once the console started it.
  void UseScoringStandin() {
    namespace fs = std::filesystem;
    fs::copy_file(SCORING_STANDIN_PATH, folder_->File("Davizevo"), fs::copy_options::overwrite_existing);
    fs::permissions(folder_->File("Davizevo"), fs::perms::owner_all);
    control_ = folder_->File("scoring.sock");
  }
  std::vector<std::string> ScoringEnv() { return {"SCORING_STANDIN_CONTROL=" + control_}; }

  bool ConnectScoring() {
    scoring_ = std::make_unique<scoring::ControlClient>();
    return scoring_->Connect(control_, kWaitMs);
  }
  std::string Scoring(const std::string& line) { return scoring_->Command(line); }

  // A package of one spoken item (model 12) of content 8802; answers of
  // the item told apart by their model type make packages of other bytes.
  std::string Package(int uid, int modelType = 3) {
    const std::string item = sql_.path() + "/12.txt";
    std::ofstream(item) << R"([{"first_type":1,"model_type":")" << modelType << R"("}])";
    const std::string archive = sql_.path() + "/pkg" + std::to_string(uid) + ".zip";
    EXPECT_TRUE(ZipFolder(archive, {item}));
    return ReadAll(archive);
  }
  std::string PackageName(int uid) { return "9002_" + examNo_ + "_8802_" + std::to_string(uid) + "_12.zip"; }

  std::string control_;
  std::unique_ptr<scoring::ControlClient> scoring_;
};

}  // namespace examroom_test
