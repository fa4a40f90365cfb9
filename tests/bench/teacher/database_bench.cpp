// Storing the student list of one exam: 1,000 students in one batch, into
// an empty file and again when every student is stored already.
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "teacher/database.h"

namespace {

std::vector<StudentData> StudentList(int count)
{
    std::vector<StudentData> list;
    for (int uid = 1; uid <= count; ++uid) {
        StudentData s;
        s.uidStr = std::to_string(100000 + uid);
        s.unameStr = "stu" + std::to_string(uid);
        s.realNameStr = "Student " + std::to_string(uid);
        s.classNameStr = "Class " + std::to_string(uid % 20);
        s.paperStr = "Paper A";
        s.ipStr = "-";
        s.progressStr = "-";
        list.push_back(s);
    }
    return list;
}

std::string MakeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vudaze-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void BM_InsertStudentListIntoEmptyFile(benchmark::State& state)
{
    const std::vector<StudentData> list = StudentList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string folder = MakeTempFolder();
        CDatabase db;
        if (!db.Open(folder))
            state.SkipWithError("cannot open the database");
        state.ResumeTiming();

        benchmark::DoNotOptimize(db.InsertStudentRecords("7", 1, list));

        state.PauseTiming();
        db.Close();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertStudentListIntoEmptyFile)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_InsertStudentListAlreadyStored(benchmark::State& state)
{
    const std::vector<StudentData> list = StudentList(static_cast<int>(state.range(0)));
    const std::string folder = MakeTempFolder();
    CDatabase db;
    if (!db.Open(folder) || !db.InsertStudentRecords("7", 1, list))
        state.SkipWithError("cannot prepare the database");
    for (auto _ : state)
        benchmark::DoNotOptimize(db.InsertStudentRecords("7", 1, list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    db.Close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_InsertStudentListAlreadyStored)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The database logs a line per batch; keep the figures readable.
    FLAGS_minloglevel = google::GLOG_WARNING;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
