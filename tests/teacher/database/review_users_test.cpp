#include "tests/teacher/database/db_fixture.h"
