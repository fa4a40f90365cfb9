// The shared library as a caller loads it: its exported names, and its Java
// binding driven from a real virtual machine.
#include "voxem_test_util.h"

#include <set>
#include <sstream>

namespace {

// Collects what the command writes to stdout until end of file. The exit status is dropped and a
// failed popen gives an empty string, so callers judge by the text alone; stderr arrives only if
// the command redirects it.
std::string run(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(VoxemLibrary, ExportsExactlyTheInterface) {
  std::string out = run(std::string("nm -D --defined-only ") + VOXEM_SHARED_LIB);
  std::set<std::string> exported;
  std::istringstream in(out);
  std::string addr, kind, name;
  // Each nm line splits into three words, such as an address, "T" and "voxem_new". Undefined
  // symbols have no address and would shift the triples, which --defined-only prevents.
  while (in >> addr >> kind >> name)
    if (kind != "A")  // version nodes
      exported.insert(name);
  std::set<std::string> expected = {"voxem_new",    "voxem_start",  "voxem_feed", "voxem_stop",
                                    "voxem_cancel", "voxem_delete", "voxem_opt",  "voxem_get_device_id"};
  // A Java_... export would make the sets differ, so the native methods of the Java class have to
  // be registered from JNI_OnLoad rather than found by name.
  if (VOXEM_HAS_JNI) expected.insert("JNI_OnLoad");
  EXPECT_EQ(exported, expected) << out;
}

// Prints one line per native call for the test to search; args[0] is the library's path. main
// waits up to 5 seconds on the latch, so the callback line can appear before the handle is
// deleted.
const char *kJava = R"(package com.vudaze.voxem;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

public class VoxEm {
    public interface voxem_callback {
        int run(byte[] id, int type, byte[] message, int size);
    }
    public static native int voxem_get_device_id(byte[] id, Object unused);
    public static native long voxem_new(String cfg, Object unused);
    public static native int voxem_delete(long handle);
    public static native int voxem_start(long handle, String param, byte[] id, voxem_callback cb, Object unused);
    public static native int voxem_feed(long handle, byte[] data, int size);
    public static native int voxem_cancel(long handle);
    public static native int voxem_opt(long handle, int opt, byte[] data, int size);
    public static native int voxem_stop(long handle);

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        byte[] buf = new byte[64];
        int n = voxem_opt(0, 2, buf, 64);
        System.out.println("opt " + n + " " + new String(buf, 0, n));
        byte[] dev = new byte[64];
        System.out.println("device " + voxem_get_device_id(dev, null) + " " + new String(dev).trim());
        long h = voxem_new("{\"appKey\":\"ak\"}", null);
        System.out.println("new " + (h != 0));
        CountDownLatch latch = new CountDownLatch(1);
        byte[] id = new byte[64];
        int r = voxem_start(h, "{\"request\":{\"coreType\":\"x\",\"tokenId\":\"jtok\"}}", id,
            (i, type, msg, size) -> {
                System.out.println("callback " + new String(i) + " " + type + " " + new String(msg, 0, size));
                latch.countDown();
                return 0;
            }, null);
        System.out.println("start " + r + " " + new String(id).trim());
        System.out.println("feed " + voxem_feed(h, new byte[0], 0));
        latch.await(5, TimeUnit.SECONDS);
        System.out.println("delete " + voxem_delete(h));
    }
}
)";

TEST(VoxemLibrary, JavaBindingRegistersAndCallsBack) {
  if (!VOXEM_HAS_JNI) GTEST_SKIP() << "built without the Java binding";
  if (system("command -v javac >/dev/null 2>&1 && command -v java >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no JDK to run the binding";
  vt::TempDir dir;
  std::filesystem::create_directories(dir.path / "com/vudaze/voxem");
  std::string src = (dir.path / "com/vudaze/voxem/VoxEm.java").string();
  FILE *f = fopen(src.c_str(), "w");
  fputs(kJava, f);
  fclose(f);
  ASSERT_EQ(system(("javac -d " + dir.path.string() + " " + src + " 2>&1").c_str()), 0);
  // The variable keeps the device id inside the temporary directory, and 2>&1 puts a Java stack
  // trace into the text shown on failure. javac -d laid the class out by package, so the directory
  // itself serves as class path.
  std::string out = run("SITE_VOXEM_DEVICE_ID_FILE=" + dir.file("devid") + " java -cp " + dir.path.string() +
                        " com.vudaze.voxem.VoxEm " + VOXEM_SHARED_LIB + " 2>&1");
  // The return value is the length of the text: {"modules":[]} has 14 characters, and Java builds
  // its string from just that many bytes.
  EXPECT_NE(out.find("opt 14 {\"modules\":[]}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("device 0 "), std::string::npos) << out;
  EXPECT_NE(out.find("new true\n"), std::string::npos) << out;
  EXPECT_NE(out.find("start 0 jtok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("feed 0\n"), std::string::npos) << out;
  // The configuration has no cloud section, yet start returns 0 and the error comes through the
  // callback. The id is printed untrimmed there, so its array must hold "jtok" without padding,
  // unlike the 64-byte buffer that start fills.
  EXPECT_NE(out.find("callback jtok 1 {\"errId\": 20012, \"error\": \"no cloud configure!\", \"appKey\": \"ak\", "
                     "\"tokenId\": \"jtok\" }\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("delete 0\n"), std::string::npos) << out;
}

}  // namespace
