// The layout of zorvane.db: six numbered migrations, applied in order, each in its own transaction with
// the user_version that names it.
#pragma once

#include <cstdint>
#include <span>

#include "app/src/store/sqlite.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr std::int64_t kSchemaVersion = 6;

// Brings the connection's database to kSchemaVersion. A version above it, or a negative one (a file this
// program never wrote), is refused with "store.newerSchema" {version} and nothing is written.
AppResult<void> migrate_schema(sql::Connection& conn);

// The migration texts in order (migration N is element N - 1); tests build older files from them.
std::span<const char* const> schema_migrations();

// Reads PRAGMA user_version.
sql::SqlResult<std::int64_t> schema_version(sql::Connection& conn);

}  // namespace zv
