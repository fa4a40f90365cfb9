// The seeded school: schema and rows of the web stand-in's database.
#pragma once

namespace standin {

// SQL that creates the tables and fills them. Times are relative to the
// moment it runs.
const char* SeedSql();

}  // namespace standin
