#pragma once

#include "tests/support/tempdir.h"

using testsupport::TempDir;

inline std::string ReadFileBytes(const std::string& path) { return testsupport::ReadFile(path); }
