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
  EXPECT_TRUE(g->depends_on("y", "x"));
  EXPECT_FALSE(g->depends_on("m", "y"));
  Tensor x = Tensor::zeros({1, 3});
  x.f = {0.0f, 1.0f, -1.0f};
  auto out = g->run(x);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].f[0], 0.5f);
  EXPECT_NEAR((*out)[0].f[1], 1.0 / (1.0 + std::exp(-2.0)), 1e-7);
  EXPECT_FALSE(g->run(Tensor::zeros({1, 4})).ok());  // the shape was fixed at load
}

TEST(Graph, RefusesBrokenDescriptionsWithAReason) {
  const auto w = weight(2.0f);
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
    json m = tiny_model();
    c.damage(m);
    auto g = Graph::load(m.dump(), c.weights, {1, 3});
    ASSERT_FALSE(g.ok()) << c.what;
    EXPECT_NE(g.error().find(c.reason), std::string::npos) << c.what << ": " << g.error();
  }
}

}  // namespace
}  // namespace zv::transcribe
