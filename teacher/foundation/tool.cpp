/*
 * Collects the program's helpers for files, INI values, local addresses, times, texts and MD5
 * sums. The larger ones are built from the smaller: copying a folder lists it with ListFiles, maps
 * each path with ReplaceFirst and makes folders with CreateDirs, which itself relies on
 * SplitString. Filesystem calls take an error_code, so trouble on disk comes back as false, -1 or
 * a shorter list and not as an exception. Between calls only the stopwatch's start times and each
 * thread's random generator are kept.
 */
#include "teacher/foundation/tool.h"

#include <glog/logging.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <thread>

#include "platform/win/codepage.h"
#include "platform/win/netinfo.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kIniBufferSize = 1024;

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string IniFileOrDefault(const std::string& file) { return file.empty() ? GetExeDir() + "/version.ini" : file; }

// Pads 0 to 9 only; larger numbers keep all their digits, so 100 hours stays "100".
std::string TwoDigits(int64_t value) {
  return (value >= 0 && value <= 9) ? "0" + std::to_string(value) : std::to_string(value);
}

// A time of 0 stands for now, so the first second of 1970 cannot be asked for.
bool LocalTime(int64_t t, std::tm* out) {
  time_t when = t == 0 ? std::time(nullptr) : static_cast<time_t>(t);
  return localtime_r(&when, out) != nullptr;
}

bool CopyOneFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    LOG(ERROR) << "CopyFileTo " << from << " -> " << to << " failed: " << ec.message();
    return false;
  }
  return true;
}

// Relies on ListFiles naming a folder before what is in it, so that each target folder exists
// before its files are copied. Every listed path begins with source, so ReplaceFirst swaps just
// that prefix: with /a copied to /b, /a/x/f goes to /b/x/f. A link to a folder becomes an empty
// folder, since ListFiles does not walk it.
bool CopyFolderTree(const std::string& source, const std::string& target) {
  bool ok = true;
  for (const std::string& path : ListFiles(source)) {
    const std::string dest = ReplaceFirst(path, source, target);
    if (IsFolder(path)) {
      // The call stands before ok, so the remaining entries are still copied after one has failed.
      ok = CreateDirs(dest) && ok;
    } else {
      ok = CopyOneFile(path, dest) && ok;
    }
  }
  return ok;
}

// Feeds a file to MD5 piece by piece; false when it cannot be read whole.
bool DigestFile(const std::string& path, unsigned char digest[16]) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "fopen %s failed\n", path.c_str());
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
  unsigned char buffer[64 * 1024];
  while (ok) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // Zero bytes mean either the end or a read error, and ferror tells them apart. An empty file
    // passes and gets the MD5 of no data.
    if (n == 0) {
      ok = std::ferror(file) == 0;
      break;
    }
    ok = EVP_DigestUpdate(ctx, buffer, n) == 1;
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 16;
  EVP_MD_CTX_free(ctx);
  std::fclose(file);
  return ok;
}

std::string ToHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

// One generator per thread, so drawing numbers needs no lock. The thread id is mixed into the seed
// to keep threads that start in the same second apart.
std::mt19937& ThreadGenerator() {
  thread_local std::mt19937 generator([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), static_cast<unsigned>(std::time(nullptr)),
                       static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id()))};
    return std::mt19937(seed);
  }());
  return generator;
}

}  // namespace

// ---- Files, folders, INI values, addresses ----------------------------------

std::string GetExeDir() { return GetProgramDir(); }

bool FileExists(std::string path) {
  if (path.empty()) {
    return false;
  }
  std::error_code ec;
  return fs::exists(path, ec);
}

// Creates the missing levels one by one: for "/a//b" first /a, then /a/b, as SplitString drops the
// empty piece. Errors on the way are not looked at; the answer is whether the path exists at the
// end, so a folder that was already there counts as success.
bool CreateDirs(std::string path) {
  if (path.empty()) {
    return false;
  }
  std::string built = path.front() == '/' ? "/" : "";
  bool first = true;
  for (const std::string& piece : SplitString(path, "/")) {
    if (!first) {
      built += "/";
    }
    built += piece;
    first = false;
    std::error_code ec;
    if (!fs::exists(built, ec)) {
      fs::create_directory(built, ec);
    }
  }
  return FileExists(path);
}

// Walks the tree with its own stack instead of recursion. The result begins with the folder
// itself, each folder comes before its contents, and names that start with a dot are left out
// together with all below them.
std::vector<std::string> ListFiles(std::string folder) {
  std::vector<std::string> result;
  std::vector<std::string> stack{folder};
  while (!stack.empty()) {
    const std::string current = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) {
      return result;  // the walk ends at the first folder that cannot be read
    }
    result.push_back(current);
    // A failed increment turns the iterator into the end iterator, so the loop ends here too.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.') {
        continue;
      }
      const std::string path = current + "/" + name;
      // A link to a folder is listed as an entry, not walked: a link back
      // up the tree would never end.
      std::error_code typeError;
      if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
        stack.push_back(path);
      } else {
        result.push_back(path);
      }
    }
  }
  return result;
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned type matters: as a signed char, the bytes of a non-ASCII UTF-8 name would be
  // negative and fail the test for control characters.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The target is a folder in both cases. A source folder's contents go straight into it, without a
// level for the source's own name; a single file goes in under its own name, replacing one already
// there.
bool CopyFileTo(std::string source, std::string target) {
  if (source.empty() || target.empty()) {
    return false;
  }
  if (!FileExists(source)) {
    LOG(ERROR) << "CopyFileTo source missing: " << source;
    return false;
  }
  if (IsFolder(source)) {
    return CopyFolderTree(source, target);
  }
  if (!FileExists(target) && !CreateDirs(target)) {
    LOG(ERROR) << "CopyFileTo cannot create " << target;
    return false;
  }
  // GetLastPart keeps the slash, so /a/b.txt gives "/b.txt", ready to append to target. A source
  // without a slash gives "", and the slash is added by hand.
  std::string name = GetLastPart(source, "/");
  if (name.empty()) {
    name = "/" + source;
  }
  return CopyOneFile(source, target + name);
}

// Empties the files out of the whole tree but leaves the folders standing. A link is removed
// itself and never followed, so files outside the tree stay. One failure does not stop the work;
// it only turns the result from 0 to -1.
int DeleteFolderFiles(std::string folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    return -1;
  }
  int result = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string path = folder + "/" + it->path().filename().string();
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
      if (DeleteFolderFiles(path) != 0) {
        result = -1;
      }
    } else {
      std::error_code removeError;
      if (!fs::remove(path, removeError)) {
        result = -1;
      }
    }
  }
  return ec ? -1 : result;
}

std::string GetIniValue(std::string section, std::string key, std::string def, std::string file) {
  char buffer[kIniBufferSize] = {};
  GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, kIniBufferSize, IniFileOrDefault(file).c_str());
  // The lookup is made with an empty default, so a key that is there but has no value gives def as
  // well.
  return buffer[0] == '\0' ? def : std::string(buffer);
}

int SetIniValue(std::string section, std::string key, std::string value, std::string file) {
  return WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), IniFileOrDefault(file).c_str());
}

// The adapters' addresses are a fallback, not an addition: they are used only when no resolved
// address is left after the loopback ones are dropped.
std::vector<std::string> ChooseLocalIps(const std::vector<std::string>& resolved,
                                        const std::vector<std::string>& adapters) {
  // A Debian machine's name resolves to 127.0.1.1, which no student reaches.
  std::vector<std::string> ips;
  for (const std::string& ip : resolved) {
    if (!ip.empty() && ip.rfind("127.", 0) != 0) ips.push_back(ip);
  }
  return ips.empty() ? adapters : ips;
}

std::vector<std::string> GetLocalIps() {
  std::vector<std::string> ips = ChooseLocalIps(ResolveHostIpv4Addresses(), GetLocalIpv4Addresses());
  for (const std::string& ip : ips) {
    LOG(INFO) << "本机所有IP:" << ip;
  }
  return ips;
}

// ---- Times and texts ----------------------------------------------------------

int64_t GetNowTime() { return static_cast<int64_t>(std::time(nullptr)); }

std::string FormatTime(int64_t t, std::string format) {
  std::tm local{};
  if (!LocalTime(t, &local)) {
    return "";
  }
  char buffer[100];
  // strftime returns 0 when the text does not fit into the buffer, and the result is then empty.
  size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return std::string(buffer, n);
}

std::string GetTimeStamp(int64_t t) { return FormatTime(t, "%Y%m%d%H%M%S"); }

// Hours do not wrap at 24, while minutes and seconds wrap at 60: 90061 seconds give "25", "01" and
// "01" from the three functions.
std::string GetHourStr(int64_t seconds) { return TwoDigits(seconds / 3600); }

std::string GetMinuteStr(int64_t seconds) { return TwoDigits((seconds / 60) % 60); }

std::string GetSecondStr(int64_t seconds) { return TwoDigits(seconds % 60); }

// Counts digits without padding: 360000 seconds are 100 hours and give 3, and less than one hour
// gives 0.
int GetHourDigits(int64_t seconds) {
  int digits = 0;
  for (int64_t hours = seconds / 3600; hours != 0; hours /= 10) {
    ++digits;
  }
  return digits;
}

CStopwatch& CStopwatch::Instance() {
  static CStopwatch* instance = new CStopwatch();  // lives until the process ends
  return *instance;
}

// Starting a name again replaces its earlier start. The times are whole seconds of the wall clock,
// so setting the system clock in between shifts what Elapsed returns.
void CStopwatch::Start(std::string name) {
  if (!name.empty()) {
    starts_[name] = GetNowTime();
  }
}

int64_t CStopwatch::Elapsed(std::string name) {
  if (name.empty()) {
    return 0;
  }
  return GetNowTime() - starts_[name];
}

std::string IntToString(int32_t value) { return std::to_string(value); }

// Reads leading digits and ignores the rest, without reporting an error: " 12ab" gives 12 and
// "abc" gives 0. Numbers out of range stop at the nearest int32_t limit.
int32_t StringToInt(std::string text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) {
      // Held at 2147483648, one above INT32_MAX, so that long input cannot overflow and the
      // smallest int32_t can still be reached with a minus sign.
      value = static_cast<int64_t>(INT32_MAX) + 1;
    }
  }
  if (negative) {
    value = -value;
  }
  if (value > INT32_MAX) {
    value = INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// The upper bound is left out: 1 and 4 give "1", "2" or "3". An empty range gives low.
std::string RandomNumberStr(int low, int high) {
  if (high <= low) {
    return IntToString(low);
  }
  std::uniform_int_distribution<int> distribution(low, high - 1);
  return IntToString(distribution(ThreadGenerator()));
}

// Each character of delimiters separates on its own, and no empty pieces come back: ",a;;b" split
// at ",;" gives "a" and "b".
std::vector<std::string> SplitString(std::string text, std::string delimiters) {
  std::vector<std::string> pieces;
  size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    size_t end = text.find_first_of(delimiters, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

std::string JoinStrings(std::string separator, const std::vector<std::string>& list) {
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    joined += list[i];
    if (i + 1 < list.size()) {
      joined += separator;
    }
  }
  return joined;
}

std::string ReplaceFirst(std::string text, std::string pattern, std::string replacement) {
  // find would match an empty pattern at position 0, and the replacement would be put in front of
  // the text.
  if (pattern.empty()) {
    return text;
  }
  size_t at = text.find(pattern);
  if (at != std::string::npos) {
    text.replace(at, pattern.size(), replacement);
  }
  return text;
}

std::string ReplaceAll(std::string text, std::string pattern, std::string replacement) {
  if (text.empty()) {
    return text;
  }
  std::vector<std::string> pieces = SplitString(text, pattern);
  if (pieces.empty()) {
    return text;
  }
  return JoinStrings(replacement, pieces);
}

bool StringContains(std::string text, std::string part) { return text.find(part) != std::string::npos; }

// The separator found stays at the front of the result, which CopyFileTo depends on; without one
// the result is empty.
std::string GetLastPart(std::string text, std::string separators) {
  size_t at = text.find_last_of(separators);
  return at == std::string::npos ? std::string() : text.substr(at);
}

std::u16string AnsiToWide(std::string text) { return Utf8ToUtf16(text); }

// ---- MD5 ----------------------------------------------------------------------

std::string MD5HexOfString(std::string text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return "";
  }
  return ToHex(digest, length);
}

std::string GetStringMD5(std::string text) { return MD5HexOfString(std::move(text)); }

std::string GetFileMD5(std::string path, int length) {
  if (length != 32 && length != 16) {
    return "";
  }
  unsigned char digest[16];
  if (!DigestFile(path, digest)) {
    return "";
  }
  const std::string hex = ToHex(digest, 16);
  // The short form is the middle of the long one: hex digits 8 to 23, which are digest bytes 4 to
  // 11.
  return length == 32 ? hex : hex.substr(8, 16);
}

// Returns the 16 raw digest bytes, not text and without a terminator, or null when the file cannot
// be read whole.
std::unique_ptr<unsigned char[]> GetFileMD5Raw(std::string path) {
  auto digest = std::make_unique<unsigned char[]>(16);
  if (!DigestFile(path, digest.get())) {
    return nullptr;
  }
  return digest;
}
