// The library list over 20,000 files with 5,000 tags and edits, and the play history over 100,000 plays,
// each beside the same query stepped through the bare SQLite API (no row mapping) as the reference: the
// same statement and rows without our mapping, so the gap is the mapping's cost; goals: the list <= 100 ms,
// the history <= 20 ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/src/store/library_content.h"
#include "app/src/store/library_files.h"
#include "app/src/store/store.h"

namespace {

struct Fixture {
  std::filesystem::path dir;
  zv::StoreHandle store;

  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    store = zv::open_database(dir / "zorvane.db").value();
    auto lock = store->lock();
    auto& c = lock.conn();
    if (!c.exec("BEGIN").ok()) std::abort();
    for (int i = 0; i < 20'000; ++i) {
      // One content in ten is shared by two files, so the duplicate count has work to do.
      const std::string sha = "sha" + std::to_string(i % 10 == 0 ? i + 1 : i);
      if (!c.execute(
                "INSERT INTO library_files (path, sha256, size, format, duration_ms, sample_rate, channels, "
                "title, added_at, analyzed_at) VALUES (?1, ?2, 1000, 'flac', 180000, 44100, 2, ?3, ?4, ?4)",
                {std::string_view("/musique/album/" + std::to_string(i) + ".flac"), std::string_view(sha),
                 std::string_view("Titre " + std::to_string(i)), std::int64_t{i}})
               .ok()) {
        std::abort();
      }
    }
    for (int i = 0; i < 5'000; ++i) {
      const std::string sha = "sha" + std::to_string(i * 4);
      (void)c.execute("INSERT INTO library_tags VALUES (?1, ?2)",
                      {std::string_view(sha), std::string_view("tag" + std::to_string(i % 50))});
      (void)c.execute("INSERT INTO library_edits VALUES (?1, 'rating', ?2)",
                      {std::string_view(sha), std::string_view(std::to_string(i % 5 + 1))});
    }
    for (int i = 0; i < 100'000; ++i) {
      (void)c.execute("INSERT INTO library_plays VALUES (?1, ?2)",
                      {std::string_view("sha" + std::to_string((i * 7) % 20'000)), std::int64_t{i}});
    }
    if (!c.exec("COMMIT").ok()) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void bare_query(benchmark::State& state, const char* sql, std::int64_t limit) {
  auto lock = fixture().store->lock();
  sqlite3* db = lock.conn().raw();
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (limit > 0) sqlite3_bind_int64(st, 1, limit);
    std::int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++rows;
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_db_library_list(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zv::db_library_list(*fixture().store);
    if (!r.ok() || r.value().files.size() != 20'000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_db_library_list)->Unit(benchmark::kMillisecond);

void BM_sqlite_library_list_rows_only(benchmark::State& state) {
  bare_query(state, zv::kLibraryListSql, 0);
}
BENCHMARK(BM_sqlite_library_list_rows_only)->Unit(benchmark::kMillisecond);

void BM_library_recent_plays_1000(benchmark::State& state) {
  for (auto _ : state) {
    auto r = zv::library_recent_plays(*fixture().store, 1000);
    if (!r.ok() || r.value().size() != 1000) state.SkipWithError("history failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_library_recent_plays_1000)->Unit(benchmark::kMillisecond);

void BM_sqlite_recent_plays_rows_only(benchmark::State& state) {
  bare_query(state, zv::kRecentPlaysSql, 1000);
}
BENCHMARK(BM_sqlite_recent_plays_rows_only)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fixture();  // built before any timing starts
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
