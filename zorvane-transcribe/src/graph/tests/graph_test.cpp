/*
 * Exercises Graph from JSON text and raw weight bytes through to output values. Small models are
 * written inline, dumped to text and loaded with a fixed input shape, then run on inputs whose
 * results can be worked out by hand. Repeated runs check that buffer reuse does not corrupt
 * values, and damaged copies of the smallest model check that loading fails with a telling
 * message.
 */
#include "zorvane-transcribe/src/graph/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

namespace zv::transcribe {
namespace {

using nlohmann::json;

// y = Sigmoid(x * k) with k a one-value weight, in the graph-model form.
json tiny_model() {
  // The dimensions of -1 are left open and get their size from the shape passed to load. The caret
  // in "^k" marks a control input, which orders execution without feeding a value, so Sigmoid has
  // one operand. Other tests damage this model by position: node 2 is "m".
  return json::parse(R"({
    "format": "graph-model",
    "signature": {
      "inputs": {"x": {"name": "x:0", "tensorShape": {"dim": [{"size": "-1"}, {"size": "3"}]}}},
      "outputs": {"y": {"name": "y:0", "tensorShape": {"dim": [{"size": "-1"}, {"size": "3"}]}}}
    },
    "modelTopology": {"node": [
      {"name": "x", "op": "Placeholder"},
      {"name": "k", "op": "Const"},
      {"name": "m", "op": "Mul", "input": ["x", "k"]},
      {"name": "y", "op": "Sigmoid", "input": ["m", "^k"]}
    ]},
    "weightsManifest": [{"paths": ["w.bin"], "weights": [{"name": "k", "shape": [], "dtype": "float32"}]}]
  })");
}

// Raw bytes of one float in the machine's own byte order, the form in which load receives weights.
std::vector<uint8_t> weight(float k) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &k, 4);
  return bytes;
}

TEST(Graph, LoadsAndRunsFromMemory) {
  const auto w = weight(2.0f);
  auto g = Graph::load(tiny_model().dump(), w, {1, 3});
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g->outputs(), std::vector<std::string>{"y"});
  // Reached indirectly, through "m"; the next check shows that the relation follows inputs only,
  // not consumers.
  EXPECT_TRUE(g->depends_on("y", "x"));
  EXPECT_FALSE(g->depends_on("m", "y"));
  Tensor x = Tensor::zeros({1, 3});
  x.f = {0.0f, 1.0f, -1.0f};
  auto out = g->run(x.view());
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 1u);
  // Exact equality holds because sigmoid(0) is 1/(1+1); the next value, sigmoid(1*2), is about
  // 0.8808 and needs a tolerance.
  EXPECT_EQ((*out)[0].f[0], 0.5f);
  EXPECT_NEAR((*out)[0].f[1], 1.0 / (1.0 + std::exp(-2.0)), 1e-7);
  EXPECT_FALSE(g->run(Tensor::zeros({1, 4}).view()).ok());  // the shape was fixed at load
}

// y = Reshape(x * k) + Neg(x): the reshape relabels the product's buffer, which must stay untouched by
// the negation that runs after the product's last direct reader, in the recording run and the planned ones.
TEST(Graph, RelabelledValuesKeepTheirBufferAlive) {
  const json model = json::parse(R"({
    "format": "graph-model",
    "signature": {
      "inputs": {"x": {"name": "x:0", "tensorShape": {"dim": [{"size": "1"}, {"size": "3"}]}}},
      "outputs": {"y": {"name": "y:0", "tensorShape": {"dim": [{"size": "1"}, {"size": "3"}]}}}
    },
    "modelTopology": {"node": [
      {"name": "x", "op": "Placeholder"},
      {"name": "k", "op": "Const"},
      {"name": "s", "op": "Const"},
      {"name": "m", "op": "Mul", "input": ["x", "k"]},
      {"name": "v", "op": "Reshape", "input": ["m", "s"]},
      {"name": "n", "op": "Neg", "input": ["x"]},
      {"name": "y", "op": "AddV2", "input": ["v", "n"]}
    ]},
    "weightsManifest": [{"paths": ["w.bin"], "weights": [
      {"name": "k", "shape": [], "dtype": "float32"}, {"name": "s", "shape": [2], "dtype": "int32"}]}]
  })");
  std::vector<uint8_t> w = weight(3.0f);
  const int32_t shape[2] = {1, 3};
  // Weights are packed back to back in manifest order: 4 bytes for "k", then 8 for the two int32
  // of "s".
  w.insert(w.end(), reinterpret_cast<const uint8_t*>(shape), reinterpret_cast<const uint8_t*>(shape) + 8);
  auto g = Graph::load(model.dump(), w, {1, 3});
  ASSERT_TRUE(g.ok()) << g.error();
  for (int run = 0; run < 3; ++run) {
    Tensor x = Tensor::zeros({1, 3});
    // The first value changes with each run, so a result left over from an earlier run would be
    // noticed.
    x.f = {1.0f + run, 2.0f, -4.0f};
    auto out = g->run(x.view());
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ((*out)[0].shape, (Shape{1, 3}));
    // 3x + (-x) = 2x, exact for these small whole numbers: in run 1 the first value is 6 - 2 = 4.
    // Had the negation overwritten the product, the sum would be -2x instead.
    for (int k = 0; k < 3; ++k) EXPECT_EQ((*out)[0].f[k], 2.0f * x.f[k]) << "run " << run << ", value " << k;
  }
  EXPECT_GT(g->arena_bytes(), 0u);
}

TEST(Graph, RefusesBrokenDescriptionsWithAReason) {
  const auto w = weight(2.0f);
  // Each case alters the JSON, the weight bytes or neither side's counterpart, and names a
  // fragment the error must contain; the loader's messages are partly in French.
  struct Case {
    const char* what;
    std::function<void(json&)> damage;
    std::vector<uint8_t> weights;
    const char* reason;
  };
  const Case cases[] = {
      {"unknown operation", [](json& m) { m["modelTopology"]["node"][2]["op"] = "Fft"; }, w, "Fft"},
      {"missing producer", [](json& m) { m["modelTopology"]["node"][2]["input"][0] = "nope"; }, w,
       "inconnue"},
      {"cycle", [](json& m) { m["modelTopology"]["node"][2]["input"][0] = "y"; }, w, "cycle"},
      {"extra weight bytes", [](json&) {}, std::vector<uint8_t>(8), "octets"},
      {"quantised weight",
       [](json& m) { m["weightsManifest"][0]["weights"][0]["quantization"] = json::object(); }, w,
       "quantifié"},
      {"wrong format", [](json& m) { m["format"] = "layers-model"; }, w, "format"},
      {"bad input shape",
       [](json& m) { m["signature"]["inputs"]["x"]["tensorShape"]["dim"][1]["size"] = "4"; }, w,
       "incompatible"},
  };
  for (const Case& c : cases) {
    // Damage is applied to a fresh copy, so each case fails for its own fault alone.
    json m = tiny_model();
    c.damage(m);
    auto g = Graph::load(m.dump(), c.weights, {1, 3});
    ASSERT_FALSE(g.ok()) << c.what;
    EXPECT_NE(g.error().find(c.reason), std::string::npos) << c.what << ": " << g.error();
  }
}

}  // namespace
}  // namespace zv::transcribe
