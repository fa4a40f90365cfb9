#include "Student/ziputil.h"

#include <openssl/evp.h>
#include <zip.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>

#include "Student/daylog.h"

namespace fs = std::filesystem;

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AddFolder(zip_t* zip, const std::string& entry, const std::string& path,
               std::deque<std::pair<std::string, std::string>>& work) {
  zip_dir_add(zip, entry.c_str(), 0);
  LogInfo("添加压缩包目录 zip_dir_add->" + entry);
  std::error_code ec;
  for (const auto& child : fs::directory_iterator(path, ec)) work.emplace_back(entry + "/", child.path().string());
  return true;
}

bool AddFile(zip_t* zip, const std::string& entry, const std::string& path) {
  if (!fs::is_regular_file(path)) {
    LogError("创建压缩包失败 CheckExist path->" + path);
    return false;
  }
  zip_source_t* source = zip_source_file(zip, path.c_str(), 0, -1);
  if (!source || zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    if (source) zip_source_free(source);
    LogError("创建压缩包失败 zip_file_add path->" + path);
    return false;
  }
  LogInfo("添加压缩包文件 zip_file_add->" + entry + " path->" + path);
  return true;
}

bool ExtractEntry(zip_t* zip, zip_uint64_t index, const zip_stat_t& st, const fs::path& target) {
  const std::string name = st.name;
  if (!name.empty() && name.back() == '/') {
    std::error_code ec;
    fs::create_directories(target / name, ec);
    return !ec;
  }
  zip_file_t* in = zip_fopen_index(zip, index, 0);
  if (!in) {
    LogError("func[zip_fopen_index] return error!");
    return false;
  }
  std::error_code ec;
  fs::create_directories((target / name).parent_path(), ec);
  FILE* out = std::fopen((target / name).c_str(), "wb+");
  bool ok = out != nullptr;
  zip_uint64_t done = 0;
  char buf[1024];
  while (ok && done < st.size) {
    zip_int64_t n = zip_fread(in, buf, sizeof buf);
    if (n <= 0) {
      LogError("func[zip_fread] return len error!");
      ok = false;
      break;
    }
    ok = std::fwrite(buf, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    done += static_cast<zip_uint64_t>(n);
  }
  if (out) std::fclose(out);
  zip_fclose(in);
  return ok;
}

}  // namespace

bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() > 1 && name[1] == ':') return false;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool ZipDir(const std::string& zipPath, const std::vector<std::string>& sources) {
  int err = 0;
  zip_t* zip = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) {
    LogError("创建压缩包失败 zipPath->" + zipPath + " error code: " + std::to_string(err));
    return false;
  }
  std::deque<std::pair<std::string, std::string>> work;
  for (std::string s : sources) {
    for (char& c : s)
      if (c == '\\') c = '/';
    work.emplace_back("", s);
  }
  while (!work.empty()) {
    auto [prefix, path] = work.front();
    work.pop_front();
    const std::string name = BaseName(path);
    bool ok = name.find('.') == std::string::npos ? AddFolder(zip, prefix + name, path, work)
                                                  : AddFile(zip, prefix + name, path);
    if (!ok) {
      zip_discard(zip);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    LogError(std::string("创建压缩包失败 zip_close err->") + zip_strerror(zip));
    zip_discard(zip);
    return false;
  }
  return true;
}

bool UnzipFile(const std::string& zipPath, const std::string& target) {
  int err = 0;
  zip_t* zip = zip_open(zipPath.c_str(), 0, &err);
  if (!zip) {
    char text[64] = {0};
    zip_error_to_str(text, sizeof text, err, errno);
    LogError("func[zip_open] return error! inZipPath: " + zipPath + " error code int: " + std::to_string(err) +
             " error code string: " + text);
    return false;
  }
  LogInfo("zip_open success");
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  // Every name is checked before anything is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (!name || !IsSafeEntryName(name)) {
      LogError(std::string("unzip refused an entry outside its folder: ") + (name ? name : "(none)"));
      zip_discard(zip);
      return false;
    }
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  LogInfo("create dir finish!");
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      LogError("func[zip_stat_index] return error!");
      zip_discard(zip);
      return false;
    }
    if (!ExtractEntry(zip, static_cast<zip_uint64_t>(i), st, target)) {
      zip_discard(zip);
      return false;
    }
  }
  LogInfo("zip_close");
  zip_discard(zip);  // opened read-only: nothing to write back
  LogInfo("unzip finish");
  return true;
}

std::string FileMd5Hex(const std::string& path, int length) {
  if (length != 32 && length != 16) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fopen %s failed\n", path.c_str());
    return "";
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  char buf[1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
  unsigned char digest[16];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (int i = (length == 16 ? 4 : 0); i < (length == 16 ? 12 : 16); ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}
