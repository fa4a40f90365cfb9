// Scoring throughput: answers per second through the scoring link into the
// scoring process, its engines and the speech library, to the cloud
// stand-in and back as one result per student, next to the ideal rate of the
// same run (engines divided by the stand-in's latency per answer).
//
// The console's end of the link is the test console of the scoring tests;
// each student has one single-answer package (one recording of 1 s). The
// stand-in answers every evaluation after a fixed delay, so the ideal rate
// is what the engines could do if nothing else took time.
//
// Counters: answers_per_s, ideal_per_s, ratio (answers_per_s / ideal_per_s),
// peak_rss_mb (peak resident size of the scoring process over the run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "tests/Davizevo/scoring_peers.h"

namespace {

using namespace scoringtest;

constexpr int kEngines = 8;
constexpr int kLatencyMs = 200;

void WriteSinglePackage(const std::string& root, int uid) {
  static const std::string wav = ToneWav(1.0);
  std::string folder = AnswerFolder(root, kExamNo, uid, 12);
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/answer.txt")
      << "[{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":{\"12\":\"rec12\"}}]";
  std::ofstream(folder + "/rec12.wav") << wav;
}

double PeakRssMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_Scoring(benchmark::State& state) {
  const int students = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TestConsole console;
    WebStandin web;
    CloudStandin cloud("mode=slow\ndelay_ms=" + std::to_string(kLatencyMs) + "\n");
    ScoringProcess scoring("[config]\nShortVoxemEngineNum=" + std::to_string(kEngines) +
                           "\nShortTime=30\nLongVoxemEngineNum=1\nLongTime=60\n");
    for (int uid = 1; uid <= students; ++uid) WriteSinglePackage(scoring.dir().path(), 10000 + uid);
    scoring.Start(console.port(), web, cloud);
    if (!WaitUntil([&] { return console.Connections() == 1; }) || !console.Send(AnswerInfo()) ||
        !scoring.WaitLog("获取标准答案成功") || !scoring.WaitLog("获取口语题型配置信息成功") ||
        !console.Send(ExamInfo()) || !scoring.WaitLog("oldExamNo：")) {
      state.SkipWithError("the scoring process did not take the exam");
      return;
    }
    const auto began = std::chrono::steady_clock::now();
    for (int uid = 1; uid <= students; ++uid) {
      console.Send(Job(EvaluateSpeakJob, 10000 + uid, 12, 3).Encode());
      console.Send(StuFinish(10000 + uid));
    }
    auto done = [&] {
      size_t ok = 0;
      for (const auto& s : console.Statuses()) ok += s.report_type == 1 && s.status == 1;
      return ok == static_cast<size_t>(students);
    };
    if (!WaitUntil(done, std::chrono::minutes(5), std::chrono::milliseconds(5))) {
      state.SkipWithError("not every student's result came back");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double rate = students / seconds;
    const double ideal = kEngines * 1000.0 / kLatencyMs;
    state.SetIterationTime(seconds);
    state.counters["answers_per_s"] = rate;
    state.counters["ideal_per_s"] = ideal;
    state.counters["ratio"] = rate / ideal;
    state.counters["peak_rss_mb"] = PeakRssMb(scoring.child().pid());
  }
}
BENCHMARK(BM_Scoring)->Arg(160)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
