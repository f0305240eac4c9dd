// The order-keeping reader and the shortest-float writer on two documents: a note-chart-like report of
// 20,000 small records, and one command request line as the headless transport and the dispatcher read
// it. Reference: nlohmann's own DOM parse and dump of the same text (its plain std::map form and its
// order-keeping form), the library our reader is built on, doing the same job of text to tree and back;
// goals: reading <= 1.5x the faster of the two, writing <= 1.0x their dump. Then a 64-track project
// document read (parse, decode, validate) and written pretty, against nlohmann's parse and dump(2) of
// the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/src/project/document_json.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace {

// Builds the report from the loop index alone, so its text is identical in every run. Pitch cycles
// through 40 to 87 and velocity through 0 to 126/127: record 130 gets pitch 40 + 34 = 74 and
// velocity 3/127.
zv::JsonValue make_report() {
  zv::JsonValue notes = zv::JsonValue::array();
  for (int i = 0; i < 20000; ++i) {
    zv::JsonValue n = zv::JsonValue::object();
    // The times are computed in float while velocity is a double, so the writer meets both kinds
    // of number.
    n.set("start", i * 0.0123f).set("end", i * 0.0123f + 0.25f).set("pitch", 40 + i % 48);
    n.set("velocity", (i % 127) / 127.0).set("name", "C#4");
    notes.push(std::move(n));
  }
  return zv::JsonValue::object().set("version", 1).set("notes", std::move(notes));
}

// In these raw literals the backslashes around "live" stay in the text, so a parser has an escape
// to undo, besides a non-ASCII letter, a null and nested containers. The two pieces join into one
// line without a break.
const std::string kRequest =
    R"({"id":1742,"cmd":"library_edit","args":{"id":318,"edit":{"title":"Nuit d'été \"live\"",)"
    R"("artist":"Les Ondes","bpm":121.5,"key":14,"tags":["voix","piano","prise 3"],"rating":null}}})";

// Returns a reference that stays valid for the whole run, so callers can hold it across their
// loops. Any argument but 0 selects the request.
const std::string& text_of(int which) {
  // Built on the first call, whichever text is asked for. Callers fetch the text before their
  // timed loop, which keeps this work out of the measurement.
  static const std::string report = zv::json_write(make_report());
  return which == 0 ? report : kRequest;
}

// The parsed result dies at the end of each pass, so the time covers freeing the tree as well as
// building it; the nlohmann parse cases do the same.
void BM_ZvParse(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = zv::json_parse(text);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// This form keeps an object's members in a vector in order of insertion and finds a key by linear
// search, where the plain form sorts them by key.
void BM_NlohmannOrderedParse(benchmark::State& state) {
  const std::string& text = text_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The tree is parsed once before the loop, so only writing and freeing the string are timed.
void BM_ZvWrite(benchmark::State& state) {
  const zv::JsonValue doc = zv::json_parse(text_of(static_cast<int>(state.range(0)))).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = zv::json_write(doc);
    // Throughput counts the bytes produced, not the length of the source text, because a writer
    // may render the same values differently.
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// One body serves both nlohmann forms, so their dumps differ only in the tree type that Json
// names.
template <typename Json>
void nlohmann_dump(benchmark::State& state) {
  const auto doc = Json::parse(text_of(static_cast<int>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = doc.dump();
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_NlohmannDump(benchmark::State& state) {
  nlohmann_dump<nlohmann::json>(state);
}
void BM_NlohmannOrderedDump(benchmark::State& state) {
  nlohmann_dump<nlohmann::ordered_json>(state);
}

// Argument 0: the report; 1: the request line.
BENCHMARK(BM_ZvParse)->Arg(0)->Arg(1);
BENCHMARK(BM_NlohmannParse)->Arg(0)->Arg(1);
BENCHMARK(BM_NlohmannOrderedParse)->Arg(0)->Arg(1);
BENCHMARK(BM_ZvWrite)->Arg(0)->Arg(1);
BENCHMARK(BM_NlohmannDump)->Arg(0)->Arg(1);
BENCHMARK(BM_NlohmannOrderedDump)->Arg(0)->Arg(1);

// ---- project document

zv::Document make_project() {
  zv::Document d;
  d.id = "0123456789abcdef";
  d.name = "Session du samedi";
  d.createdAt = 1700000000000;
  d.modifiedAt = 1700000999999;
  d.masterDb = -1.5f;
  d.playhead = 42.125;
  d.looped = std::pair{8.0, 24.5};
  d.speed = 0.95;
  d.semitones = -2.0;
  d.origin = "loops:1234";
  d.mastering.on = true;
  d.mastering.eq[2].gainDb = 2.5f;
  d.mastering.compressor.on = true;
  for (int i = 0; i < 64; ++i) {
    zv::Track t;
    // Counting from 10 to 73 keeps the number at two digits, so the ids are distinct and equally
    // long.
    t.id = "00000000000000" + std::to_string(10 + i);
    t.name = "Piste " + std::to_string(i + 1) + " (prise " + std::to_string(i % 4 + 1) + ")";
    t.source.path =
        "/home/ana/Musique/ZORVANE/Projets/Session.zorvane/media/take-" + std::to_string(i) + ".wav";
    // Only the shape of a digest: 64 copies of one hex letter, a to f, repeating every six tracks.
    t.source.sha256 = std::string(64, static_cast<char>('a' + i % 6));
    t.source.durationMs = 183000 + i;
    t.source.sampleRate = 48000;
    t.source.channels = 2;
    t.gainDb = -0.1f * static_cast<float>(i);
    // Steps from -1 to 1 in quarters: track 0 is at -1, track 4 at 0, track 8 at 1, and track 9
    // starts over.
    t.pan = static_cast<float>(i % 9 - 4) / 4.0f;
    t.mute = i % 7 == 0;
    t.solo = i % 11 == 0;
    d.tracks.push_back(std::move(t));
  }
  return d;
}

const std::string& project_text() {
  static const std::string text = zv::document_serialize_pretty(make_project());
  return text;
}

// Each pass goes from text to tree to Document, and both results are freed within the timed loop.
void BM_ProjectDocumentRead64(benchmark::State& state) {
  const std::string& text = project_text();
  for (auto _ : state) {
    auto v = zv::json_parse(text);
    auto doc = zv::document_from_json(v.value());
    benchmark::DoNotOptimize(doc.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ProjectDocumentRead64);

// Stops at the generic tree, with no decoding into a Document, so it does less than the read it
// stands beside.
void BM_NlohmannParseProject64(benchmark::State& state) {
  const std::string& text = project_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseProject64);

// Starts from the Document struct, so any conversion on the way to text is timed too, whereas the
// nlohmann case starts from a finished tree.
void BM_ProjectDocumentWritePretty64(benchmark::State& state) {
  const zv::Document doc = make_project();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = zv::document_serialize_pretty(doc);
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ProjectDocumentWritePretty64);

void BM_NlohmannDump2Project64(benchmark::State& state) {
  const auto doc = nlohmann::json::parse(project_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = doc.dump(2);
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_NlohmannDump2Project64);

}  // namespace
