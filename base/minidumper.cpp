/*
 * Registers the process's one instance and hands its message settings to the platform's crash
 * handler.
 */
#include "base/minidumper.h"

#include <cstdio>
#include <cstdlib>

#include "platform/crash/crash.h"

namespace {
CMiniDumper* s_pMiniDumper = nullptr;
}

CMiniDumper::CMiniDumper(bool showMessage, std::string message) : m_bShowMessage(showMessage) {
  if (s_pMiniDumper != nullptr) {
    std::fputs("!s_pMiniDumper\n", stderr);
    std::abort();
  }
  // Taken before the handlers are installed, so a second instance aborts even when installing
  // fails.
  s_pMiniDumper = this;
  CrashHandlerOptions options;
  options.show_message = m_bShowMessage;
  options.message = std::move(message);
  // Whatever the dump and the box, the process ends as a finished one.
  options.exit_code = 0;
  m_installed = InstallCrashHandler(options);
}

CMiniDumper::~CMiniDumper() {
  // Frees the place for a later instance; the handlers are not removed here.
  if (s_pMiniDumper == this) {
    s_pMiniDumper = nullptr;
  }
}

std::string CMiniDumper::DumpPath(long t) { return CrashDumpPath(t); }
