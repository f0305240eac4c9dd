// A graph model (the JSON topology and weights manifest of a converted TensorFlow graph) loaded from
// memory and planned once for a fixed input shape, then run on the calling thread as often as needed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-transcribe/src/graph/kernels.h"
#include "zorvane-transcribe/src/graph/node.h"
#include "zorvane-transcribe/src/graph/tensor.h"

namespace zv::transcribe {

class Graph {
 public:
  // model_json: the model's JSON text; weights: its weight files, concatenated in manifest order.
  // input_shape fixes the signature's input (its unknown dimensions included) for every run.
  static GraphResult<Graph> load(std::string_view model_json, std::span<const uint8_t> weights,
                                 const Shape& input_shape);

  // The signature's output node names, in the order run() returns them (sorted by node name).
  const std::vector<std::string>& outputs() const { return outputs_; }
  // The outputs' shapes as the signature declares them (-1 for an unknown dimension).
  const std::vector<Shape>& output_shapes() const { return output_shapes_; }
  const Shape& input_shape() const { return input_shape_; }

  // Node lookup and dependencies, for telling apart outputs of the same shape.
  const NodeDef* node(std::string_view name) const;
  bool depends_on(std::string_view node_name, std::string_view ancestor) const;

  GraphResult<std::vector<Tensor>> run(const Tensor& input) const;

 private:
  struct Step {
    int node = 0;  // index into nodes_
    std::vector<int> inputs;
    std::vector<int> release;  // values no later step reads
    Kernel kernel;
  };
  std::vector<NodeDef> nodes_;
  std::vector<std::unique_ptr<Tensor>> consts_;  // by node index; null for computed nodes
  std::vector<Step> steps_;
  int input_node_ = -1;
  Shape input_shape_;
  std::vector<std::string> outputs_;
  std::vector<Shape> output_shapes_;
  std::vector<int> output_nodes_;
};

}  // namespace zv::transcribe
