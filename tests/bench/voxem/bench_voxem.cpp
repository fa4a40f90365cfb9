// voxem benchmarks (run by hand, never by the tests):
//   EncodeVsSpeexenc: the library's Speex-in-Ogg path and Debian's speexenc on
//     the same 60-second 16 kHz WAV, with the ratio of the two times.
//   PeakMemory32Engines: 32 engines scoring at once against the cloud stand-in;
//     reports the process's peak resident size.
#include "voxem/src/sdk/voxem.h"
#include "voxem/src/vxn/cloud/vxn_audioenc.h"

#include <benchmark/benchmark.h>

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
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<int16_t> speechlike(int rate, double seconds)
{
    std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); i++) {
        noise = noise * 1103515245u + 12345u;
        double t = static_cast<double>(i) / rate;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double v = envelope * (6000 * std::sin(2 * M_PI * 220 * t) + 2000 * std::sin(2 * M_PI * 880 * t)) +
                   static_cast<int>((noise >> 16) % 600) - 300;
        s[i] = static_cast<int16_t>(v);
    }
    return s;
}

std::string wav_bytes(const std::vector<int16_t> &s, int rate)
{
    auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<char *>(&v), 4); };
    auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<char *>(&v), 2); };
    uint32_t n = static_cast<uint32_t>(s.size() * 2);
    return "RIFF" + le32(36 + n) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(rate * 2) +
           le16(2) + le16(16) + "data" + le32(n) + std::string(reinterpret_cast<const char *>(s.data()), n);
}

struct Fixture {
    std::filesystem::path dir;
    std::string wav;
    std::string wav_path;
    Fixture()
    {
        char tmpl[] = "/tmp/voxem-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        wav = wav_bytes(speechlike(16000, 60.0), 16000);
        wav_path = (dir / "sixty.wav").string();
        FILE *f = fopen(wav_path.c_str(), "wb");
        fwrite(wav.data(), 1, wav.size(), f);
        fclose(f);
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

int count_bytes(void *data, const unsigned char *, long body_len, const unsigned char *, long header_len)
{
    *static_cast<long *>(data) += body_len + header_len;
    return 0;
}

// The library's path as the engine runs it: the WAV fed in 1024-byte pieces.
double encode_with_library(const std::string &wav, long *out_bytes)
{
    auto t0 = clock_type::now();
    vxn_audioenc *enc = vxn_audioenc_new(count_bytes, out_bytes);
    vxn_audioenc_settings s{8, 2, 0};
    vxn_audioenc_start(enc, 16000, 1, 16, &s);
    for (size_t off = 0; off < wav.size(); off += 1024)
        vxn_audioenc_feed(enc, wav.data() + off, static_cast<int>(std::min<size_t>(1024, wav.size() - off)));
    vxn_audioenc_stop(enc);
    vxn_audioenc_free(enc);
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double encode_with_speexenc(const std::string &wav_path, const std::string &out)
{
    auto t0 = clock_type::now();
    std::string cmd = "speexenc -w --quality 8 --comp 2 " + wav_path + " " + out + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

void EncodeVsSpeexenc(benchmark::State &state)
{
    Fixture &f = fixture();
    double ours = 0, theirs = 0;
    long bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        ours += encode_with_library(f.wav, &bytes);
        double t = encode_with_speexenc(f.wav_path, (f.dir / "ref.spx").string());
        if (t < 0) {
            state.SkipWithError("speexenc failed or is not installed");
            return;
        }
        theirs += t;
    }
    double n = static_cast<double>(state.iterations());
    state.counters["library_s"] = ours / n;
    state.counters["speexenc_s"] = theirs / n;
    state.counters["ratio_library_to_speexenc"] = ours / theirs;
    state.counters["realtime_x"] = 60.0 / (ours / n);
    state.counters["ogg_bytes"] = static_cast<double>(bytes);
    state.counters["speexenc_bytes"] =
        static_cast<double>(std::filesystem::file_size(f.dir / "ref.spx"));
}
BENCHMARK(EncodeVsSpeexenc)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Standin {
    pid_t pid = -1;
    int port = 0;
    bool start()
    {
        if (std::string(VOXEM_CLOUD_STANDIN).empty())
            return false;
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(VOXEM_CLOUD_STANDIN, VOXEM_CLOUD_STANDIN, "--port", "0", "--secret-key", "bench-secret",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 5000) == 1 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        size_t colon = line.rfind(':');
        port = colon == std::string::npos ? 0 : atoi(line.c_str() + colon + 1);
        return port > 0;
    }
    ~Standin()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    int finals = 0;
    static int callback(const void *usrdata, const char *, int type, const void *message, int)
    {
        Done *d = static_cast<Done *>(const_cast<void *>(usrdata));
        if (type == 1 && strstr(static_cast<const char *>(message), "\"eof\":1")) {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->finals++;
            d->cv.notify_all();
        }
        return 0;
    }
};

long peak_rss_kb()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void PeakMemory32Engines(benchmark::State &state)
{
    Standin standin;
    if (!standin.start()) {
        state.SkipWithError("the cloud stand-in is not built");
        return;
    }
    setenv("SITE_VOXEM_DEVICE_ID_FILE", (fixture().dir / "device-id").c_str(), 1);
    const int engines = 32;
    std::string wav = wav_bytes(speechlike(16000, 5.0), 16000);
    std::string cfg = "{\"appKey\":\"bench\",\"secretKey\":\"bench-secret\",\"cloud\":{\"serverList\":\"\","
                      "\"serverTimeout\":60,\"server\":\"ws://127.0.0.1:" + std::to_string(standin.port) + "/\"}}";
    const char *request = "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"},"
                          "\"audio\":{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},"
                          "\"request\":{\"coreType\":\"en.sent.score\",\"refText\":\"good morning\",\"attachAudioUrl\":1}}";
    long before = peak_rss_kb();
    for (auto _ : state) {
        std::vector<struct voxem *> handles;
        for (int i = 0; i < engines; i++)
            handles.push_back(voxem_new(cfg.c_str()));
        Done done;
        std::vector<std::thread> feeders;
        for (struct voxem *h : handles)
            feeders.emplace_back([&, h] {
                char id[64];
                voxem_start(h, request, id, Done::callback, &done);
                for (size_t off = 0; off < wav.size(); off += 1024)
                    voxem_feed(h, wav.data() + off, static_cast<int>(std::min<size_t>(1024, wav.size() - off)));
                voxem_stop(h);
            });
        for (auto &t : feeders)
            t.join();
        {
            std::unique_lock<std::mutex> lock(done.mutex);
            done.cv.wait_for(lock, std::chrono::seconds(60), [&] { return done.finals == engines; });
        }
        state.counters["results"] = done.finals;
        for (struct voxem *h : handles)
            voxem_delete(h);
    }
    state.counters["peak_rss_mb"] = peak_rss_kb() / 1024.0;
    state.counters["peak_growth_mb"] = (peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(PeakMemory32Engines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
