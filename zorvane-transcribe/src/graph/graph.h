// A graph model (the JSON topology and weights manifest of a converted TensorFlow graph) loaded from
// memory and planned once for a fixed input shape, then run as often as needed, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-transcribe/src/graph/arena.h"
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

  // The outputs, in the order of outputs(), are views of the graph's own buffers: valid until the next
  // run. The input's values are read in place.
  GraphResult<std::vector<TensorView>> run(const TensorView& input);

  // Bytes of the block that holds a run's values once the first run has planned it (0 before).
  size_t arena_bytes() const { return arena_.block_bytes(); }

 private:
  struct Step {
    int node = 0;  // index into nodes_
    std::vector<int> inputs;
    Kernel kernel;
  };
  std::vector<NodeDef> nodes_;
  std::vector<std::unique_ptr<Tensor>> consts_;  // by node index; null for computed nodes
  std::vector<Step> steps_;
  std::vector<int> last_read_;  // by node index: the last step that reads its value
  std::vector<TensorView> values_;
  std::vector<int> storage_;  // by node index, while the arena records: the buffer holding its value
  Arena arena_;
  int input_node_ = -1;
  Shape input_shape_;
  std::vector<std::string> outputs_;
  std::vector<Shape> output_shapes_;
  std::vector<int> output_nodes_;
};

}  // namespace zv::transcribe
