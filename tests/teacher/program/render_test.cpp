// The login window drawn to a PNG: with a real window under a display (the
// test run gives one through Xvfb), headless otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/teacher/program/console_harness.h"

namespace {

uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

TEST(ConsoleRender, LoginWindowAsPng) {
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  console_test::ConsoleFolder folder(web, console_test::FreePortRange());
  std::vector<std::string> env;
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    env = {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  console_test::Console console;
  ASSERT_TRUE(console.Start(folder, "ui.sock", env));
  ASSERT_TRUE(console.WaitWindow("监考机"));
  ASSERT_TRUE(console_test::WaitIni(folder, "history.ini", "config", "port"));
  const std::string png = folder.File("login.png");
  ASSERT_TRUE(console.Png("监考机", png));

  std::ifstream in(png, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_EQ(in.gcount(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header + 1), 3), "PNG");
  EXPECT_EQ(BigEndian(header + 16), 860u);
  EXPECT_EQ(BigEndian(header + 20), 540u);
  // Kept for a look when asked for.
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    std::ifstream from(png, std::ios::binary);
    std::ofstream to(keep, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_TRUE(console.Click("监考机", "closeBtn"));
  EXPECT_EQ(console.Wait(), 0);
}

}  // namespace
