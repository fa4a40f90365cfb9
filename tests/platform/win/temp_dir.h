#pragma once

#include "tests/support/tempdir.h"

using testsupport::TempDir;
