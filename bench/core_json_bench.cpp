// The order-keeping reader and the shortest-float writer against nlohmann's own DOM on the same text: a
// note-chart-like document of 20,000 small records.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/src/core/json_parse.h"
#include "app/src/core/json_write.h"

namespace {

zv::JsonValue make_document() {
  zv::JsonValue notes = zv::JsonValue::array();
  for (int i = 0; i < 20000; ++i) {
    zv::JsonValue n = zv::JsonValue::object();
    n.set("start", i * 0.0123f).set("end", i * 0.0123f + 0.25f).set("pitch", 40 + i % 48);
    n.set("velocity", (i % 127) / 127.0).set("name", "C#4");
    notes.push(std::move(n));
  }
  return zv::JsonValue::object().set("version", 1).set("notes", std::move(notes));
}

const std::string& document_text() {
  static const std::string text = zv::json_write(make_document());
  return text;
}

void BM_ZvParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto v = zv::json_parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ZvParse);

void BM_NlohmannOrderedParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannOrderedParse);

void BM_ZvWrite(benchmark::State& state) {
  const zv::JsonValue doc = make_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = zv::json_write(doc);
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ZvWrite);

void BM_NlohmannOrderedDump(benchmark::State& state) {
  const auto doc = nlohmann::ordered_json::parse(document_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = doc.dump();
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_NlohmannOrderedDump);

}  // namespace
