// How long a test waits for a web page. Whatever a page does starts with its
// page process, and starting one is what a busy machine slows most: beside
// a load of seven times the cores one took over a minute, past any fixed
// guess. So the wait for a page is measured on the machine: the time
// page_start_probe takes to set a browser up and show a page, times a
// margin, never under kPatience and never over kMostPagePatience (which keeps
// a wait under the ctest bound of a test that waits for pages). The product's
// own bounds on pages are the product's, and stay as they are.
//
// ctest runs the test programs in parallel: the figure is measured once and
// kept in a file of the build folder that they all read; one older than
// ten minutes is measured again, so that a long run follows the machine's
// load as it changes.
#pragma once

#include <chrono>

#include "tests/support/wait.h"

namespace testsupport {

inline constexpr std::chrono::milliseconds kMostPagePatience = std::chrono::seconds(240);

// The bound of a wait for something a web page does; measured (or read) on
// the first call of the process.
std::chrono::milliseconds PagePatience();

// WaitUntil with that bound.
inline bool WaitForPage(const std::function<bool()>& done) { return WaitUntil(done, PagePatience()); }

}  // namespace testsupport
