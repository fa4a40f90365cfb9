#pragma once

#include "tests/support/tempdir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
