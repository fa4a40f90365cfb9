// voxem benchmarks (run by hand, never by the tests):
//   EncodeVsSpeexenc: the library's encoder and Debian's speexenc, each as a
//     program started the same way that reads the same 60-second 16 kHz WAV
//     file (header skipped) and writes an Ogg Speex file, at the same settings
//     (quality 8, complexity 2); runs alternate. Both outputs are decoded by
//     speexdec and their sample counts reported next to the input's.
//   PeakMemory32Engines: 32 engines scoring at once against the cloud stand-in;
//     reports the process's peak resident size.
#include "voxem/src/sdk/voxem.h"
#include "voxem/src/vxn/cloud/vxn_audioenc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Both sine terms together stay within 8000 and the noise adds -300 to 299, so the cast to 16 bits
// cannot overflow. The generator starts from a fixed seed, so the same rate and length give the
// same samples in every run.
std::vector<int16_t> speechlike(int rate, double seconds) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  uint32_t noise = 1;
  for (size_t i = 0; i < s.size(); i++) {
    noise = noise * 1103515245u + 12345u;
    double t = static_cast<double>(i) / rate;
    double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    // The remainder becomes an int before 300 is subtracted, since an unsigned difference would
    // wrap. At i = 0 both sines are zero and the noise draw is 38, so the first sample is -262.
    double v = envelope * (6000 * std::sin(2 * M_PI * 220 * t) + 2000 * std::sin(2 * M_PI * 880 * t)) +
               static_cast<int>((noise >> 16) % 600) - 300;
    s[i] = static_cast<int16_t>(v);
  }
  return s;
}

// Builds a 44-byte header for mono 16-bit PCM and appends the samples. The helpers copy the
// machine's own byte order, so the result is a valid WAV only on a little-endian machine. Sixty
// seconds at 16 kHz make 1,920,000 data bytes and a RIFF size of 1,920,036, which leaves out the
// first 8 bytes.
std::string wav_bytes(const std::vector<int16_t> &s, int rate) {
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<char *>(&v), 4); };
  auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<char *>(&v), 2); };
  uint32_t n = static_cast<uint32_t>(s.size() * 2);
  return "RIFF" + le32(36 + n) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) +
         le16(16) + "data" + le32(n) + std::string(reinterpret_cast<const char *>(s.data()), n);
}

struct Fixture {
  std::filesystem::path dir;
  std::string wav;
  std::string wav_path;
  size_t samples = 0;
  Fixture() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/voxem-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    auto audio = speechlike(16000, 60.0);
    samples = audio.size();
    wav = wav_bytes(audio, 16000);
    wav_path = (dir / "sixty.wav").string();
    FILE *f = fopen(wav_path.c_str(), "wb");
    fwrite(wav.data(), 1, wav.size(), f);
    fclose(f);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on the first call and kept until exit. The benchmarks call it before their loops, so
// making the audio is not timed.
Fixture &fixture() {
  static Fixture f;
  return f;
}

extern "C" char **environ;

struct Timing {
  double wall = -1;  // seconds from start to end; -1: it could not run or failed
  double cpu = 0;    // seconds of processor time (user and system)
};

// Runs a program with its output and errors thrown away.
Timing run_program(const std::vector<std::string> &args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirections apply in the child only; the benchmark's own output stays where it was.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  // The pointers borrow from args, which outlives the call; the spawn needs the null entry after
  // them to find the end.
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // Taken before the spawn, so the wall time includes starting and loading the program.
  auto t0 = clock_type::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Timing t;
  if (rc != 0) return t;
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would add up all the earlier
  // runs.
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  // A non-zero exit or a death by signal leaves wall at -1, which callers test; cpu is filled in
  // either way.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) t.wall = seconds;
  t.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return t;
}

// Sorts its own copy. Fifteen values give the one at index 7, an even count gives the upper of the
// middle two, and none gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The samples speexdec gives back for an Ogg Speex file; -1 when it fails.
long decoded_samples(const std::string &spx, const std::string &raw) {
  if (run_program({"speexdec", spx, raw}).wall < 0) return -1;
  return static_cast<long>(std::filesystem::file_size(raw) / 2);
}

// An iteration runs both programs, so the time the framework prints is their sum; the comparison
// is in the counters.
void EncodeVsSpeexenc(benchmark::State &state) {
  Fixture &f = fixture();
  const std::string ours_out = (f.dir / "ours.spx").string();
  const std::string ref_out = (f.dir / "ref.spx").string();
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  bool ours_first = true;
  for (auto _ : state) {
    // Each goes first every other time.
    auto run_ours = [&] { return run_program({VOXEM_ENCODE_WAV, f.wav_path, ours_out}); };
    auto run_theirs = [&] {
      return run_program({"speexenc", "-w", "--quality", "8", "--comp", "2", f.wav_path, ref_out});
    };
    Timing a, b;
    if (ours_first) {
      a = run_ours();
      b = run_theirs();
    } else {
      b = run_theirs();
      a = run_ours();
    }
    ours_first = !ours_first;
    // SkipWithError does not leave the function, so the return is what keeps a failed run's -1 out
    // of the medians.
    if (a.wall < 0 || b.wall < 0) {
      state.SkipWithError(a.wall < 0 ? "voxem_encode_wav failed" : "speexenc failed or is not installed");
      return;
    }
    ours.push_back(a.wall);
    theirs.push_back(b.wall);
    ours_cpu.push_back(a.cpu);
    theirs_cpu.push_back(b.cpu);
  }
  // Medians: one run slowed by another program on the machine does not
  // decide the figure.
  state.counters["library_s"] = median(ours);
  state.counters["speexenc_s"] = median(theirs);
  // Above 1 the library is faster: 0.30 s against 0.20 s gives 1.5.
  state.counters["speed_vs_speexenc"] = median(theirs) / median(ours);
  state.counters["cpu_vs_speexenc"] = median(theirs_cpu) / median(ours_cpu);
  // The runs overwrite the same two files, so the sizes and sample counts describe the last
  // iteration's output.
  state.counters["ogg_bytes"] = static_cast<double>(std::filesystem::file_size(ours_out));
  state.counters["speexenc_bytes"] = static_cast<double>(std::filesystem::file_size(ref_out));
  state.counters["input_samples"] = static_cast<double>(f.samples);
  state.counters["decoded_samples"] = static_cast<double>(decoded_samples(ours_out, (f.dir / "ours.raw").string()));
  state.counters["speexenc_decoded_samples"] =
      static_cast<double>(decoded_samples(ref_out, (f.dir / "ref.raw").string()));
}
// The work is done in child processes, so this process's CPU time would show next to nothing;
// hence real time.
BENCHMARK(EncodeVsSpeexenc)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// Owns the server process: start() returns true once a port is known, and the destructor stops and
// reaps the child even when start() failed after the fork.
struct Standin {
  pid_t pid = -1;
  int port = 0;
  bool start() {
    if (std::string(VOXEM_CLOUD_STANDIN).empty()) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      // The arguments are variadic, so the closing null has to be cast to a pointer.
      execl(VOXEM_CLOUD_STANDIN, VOXEM_CLOUD_STANDIN, "--port", "0", "--secret-key", "bench-secret",
            static_cast<char *>(nullptr));
      // exit() would run the parent's cleanup in the child, including the fixture's destructor
      // that deletes the shared directory.
      _exit(127);
    }
    // With the write end still open here, a child that died early would not show as end of file,
    // and the read loop would wait for its timeout.
    close(out[1]);
    std::string line;
    char c;
    // The 5000 ms limit applies to each byte, not to the whole line.
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // The port follows the last colon: "host:41234" gives 41234. No colon gives 0, which counts as
    // a failed start.
    size_t colon = line.rfind(':');
    port = colon == std::string::npos ? 0 : atoi(line.c_str() + colon + 1);
    return port > 0;
  }
  ~Standin() {
    // kill(-1) would signal every process it may reach, so an unset pid must not get there.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// One object shared by all the engines; the mutex guards finals because callbacks may come from
// different threads.
struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  int finals = 0;
  static int callback(const void *usrdata, const char *, int type, const void *message, int) {
    Done *d = static_cast<Done *>(const_cast<void *>(usrdata));
    // The type is checked first, so strstr runs only on messages of type 1.
    if (type == 1 && strstr(static_cast<const char *>(message), "\"eof\":1")) {
      std::lock_guard<std::mutex> lock(d->mutex);
      d->finals++;
      d->cv.notify_all();
    }
    return 0;
  }
};

long peak_rss_kb() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The server is a separate process, so its memory stays out of the RUSAGE_SELF figures.
void PeakMemory32Engines(benchmark::State &state) {
  Standin standin;
  if (!standin.start()) {
    state.SkipWithError("the cloud stand-in is not built");
    return;
  }
  setenv("SITE_VOXEM_DEVICE_ID_FILE", (fixture().dir / "device-id").c_str(), 1);
  const int engines = 32;
  std::string wav = wav_bytes(speechlike(16000, 5.0), 16000);
  std::string cfg =
      "{\"appKey\":\"bench\",\"secretKey\":\"bench-secret\",\"cloud\":{\"serverList\":\"\","
      "\"serverTimeout\":60,\"server\":\"ws://127.0.0.1:" +
      std::to_string(standin.port) + "/\"}}";
  const char *request =
      "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"},"
      "\"audio\":{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},"
      "\"request\":{\"coreType\":\"en.sent.score\",\"refText\":\"good morning\",\"attachAudioUrl\":1}}";
  // The peak never falls, so growth counts only what exceeds earlier peaks: 50 MB before and 70 MB
  // after give 20.
  long before = peak_rss_kb();
  for (auto _ : state) {
    std::vector<struct voxem *> handles;
    for (int i = 0; i < engines; i++) handles.push_back(voxem_new(cfg.c_str()));
    // The engines hold its address, so they are all deleted before it goes out of scope at the end
    // of the iteration.
    Done done;
    std::vector<std::thread> feeders;
    for (struct voxem *h : handles)
      feeders.emplace_back([&, h] {
        char id[64];
        voxem_start(h, request, id, Done::callback, &done);
        // The header is fed too: 160,044 bytes go in 157 pieces, the last of 300 bytes.
        for (size_t off = 0; off < wav.size(); off += 1024)
          voxem_feed(h, wav.data() + off, static_cast<int>(std::min<size_t>(1024, wav.size() - off)));
        voxem_stop(h);
      });
    for (auto &t : feeders) t.join();
    {
      std::unique_lock<std::mutex> lock(done.mutex);
      // The predicate is tested before sleeping, so results that came during the joins count.
      // After 60 s the run goes on and "results" shows fewer than 32.
      done.cv.wait_for(lock, std::chrono::seconds(60), [&] { return done.finals == engines; });
    }
    state.counters["results"] = done.finals;
    for (struct voxem *h : handles) voxem_delete(h);
  }
  state.counters["peak_rss_mb"] = peak_rss_kb() / 1024.0;
  state.counters["peak_growth_mb"] = (peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(PeakMemory32Engines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
