/*
 * Turns a JSON graph-model description and a flat weight buffer into an ordered list of kernel
 * steps, then executes them. Loading decodes nodes and weights, sorts the nodes the outputs need
 * so that producers come first, builds a kernel for each one that computes, and works out the last
 * step that reads each value. Running walks the steps and passes views through values_, which is
 * indexed by node position, as are consts_, last_read_ and storage_. When the arena is recording,
 * each run also tells it how long every non-empty result's buffer is read.
 */
#include "zorvane-transcribe/src/graph/graph.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "zorvane-base/src/codec/base64.h"

namespace zv::transcribe {
namespace {

using nlohmann::json;

// A text attribute, stored base64-encoded in the graph's JSON.
bool decode_text(std::string_view encoded, std::string& out) {
  const auto bytes = base64_decode(encoded);
  if (!bytes) return false;
  out.assign(bytes->begin(), bytes->end());
  return true;
}

// Drops the output suffix: "conv:0" gives "conv". Without a colon, find returns npos and substr
// keeps the whole name.
std::string node_of(std::string_view tensor_name) {
  const auto colon = tensor_name.find(':');
  return std::string(tensor_name.substr(0, colon));
}

// The first key that matches decides the kind. A value that is no object, or has none of these
// keys, comes back as a default AttrValue rather than an error.
GraphResult<AttrValue> decode_attr(const json& v) {
  AttrValue a;
  if (!v.is_object()) return a;
  if (v.contains("i")) {
    a.kind = AttrValue::Kind::i;
    const json& i = v["i"];
    // Integers may arrive as JSON strings, since the protobuf JSON mapping writes 64-bit values
    // that way. stoll throws on bad text, and load's handlers turn that into an Err.
    a.i = i.is_string() ? std::stoll(i.get<std::string>()) : i.get<int64_t>();
  } else if (v.contains("f")) {
    a.kind = AttrValue::Kind::f;
    a.f = v["f"].get<double>();
  } else if (v.contains("b")) {
    a.kind = AttrValue::Kind::b;
    a.b = v["b"].get<bool>();
  } else if (v.contains("s")) {
    a.kind = AttrValue::Kind::s;
    if (!decode_text(v["s"].get<std::string>(), a.s)) return Err{std::string("texte d'attribut mal encodé")};
  } else if (v.contains("type")) {
    a.kind = AttrValue::Kind::type;
    a.s = v["type"].get<std::string>();
  } else if (v.contains("list")) {
    a.kind = AttrValue::Kind::list;
    const json& l = v["list"];
    // Both element kinds are tested independently, so an empty list, or one of another kind,
    // leaves ints and strings empty without failing.
    if (l.contains("i"))
      for (const json& i : l["i"])
        a.ints.push_back(i.is_string() ? std::stoll(i.get<std::string>()) : i.get<int64_t>());
    if (l.contains("s"))
      for (const json& s : l["s"]) {
        std::string text;
        if (!decode_text(s.get<std::string>(), text)) return Err{std::string("texte d'attribut mal encodé")};
        a.strings.push_back(std::move(text));
      }
  }
  return a;
}

// Weights follow one another in manifest order, little-endian, 4 bytes an element.
GraphResult<std::map<std::string, Tensor>> read_weights(const json& manifest,
                                                        std::span<const uint8_t> bytes) {
  std::map<std::string, Tensor> out;
  size_t offset = 0;
  for (const json& group : manifest)
    for (const json& w : group.at("weights")) {
      const std::string name = w.at("name").get<std::string>();
      if (w.contains("quantization")) return Err{"poids quantifié non pris en charge: " + name};
      Shape shape;
      for (const json& d : w.at("shape")) {
        const int64_t v = d.get<int64_t>();
        if (v < 0 || v > (int64_t(1) << 31)) return Err{"dimension invalide du poids " + name};
        shape.push_back(v);
      }
      const std::string dtype = w.at("dtype").get<std::string>();
      if (dtype != "float32" && dtype != "int32") return Err{"type de poids non pris en charge: " + dtype};
      const auto count = static_cast<size_t>(shape_size(shape));
      // Dividing the remaining bytes avoids overflow in count * 4, and offset never exceeds the
      // buffer size, so the subtraction can't wrap. With 20 bytes and offset 12, two elements fit
      // and a count of 3 is refused.
      if (count > (bytes.size() - offset) / 4) return Err{"données de poids tronquées au poids " + name};
      Tensor t;
      t.shape = std::move(shape);
      if (dtype == "float32") {
        t.dtype = DType::f32;
        t.f.resize(count);
        // The bytes are copied without swapping, so the host must be little-endian too. memcpy
        // also puts no alignment demand on the source.
        std::memcpy(t.f.data(), bytes.data() + offset, count * 4);
      } else {
        t.dtype = DType::i32;
        t.i.resize(count);
        std::memcpy(t.i.data(), bytes.data() + offset, count * 4);
      }
      offset += count * 4;
      out[name] = std::move(t);
    }
  // Leftover bytes mean that manifest and data disagree, so they are refused just like missing
  // ones.
  if (offset != bytes.size())
    return Err{"données de poids de " + std::to_string(bytes.size()) + " octets au lieu de " +
               std::to_string(offset)};
  return out;
}

}  // namespace

// Linear search. The pointer refers into nodes_ and holds only while that vector is left
// unchanged.
const NodeDef* Graph::node(std::string_view name) const {
  for (const NodeDef& n : nodes_)
    if (n.name == name) return &n;
  return nullptr;
}

// Walks upwards through data inputs only, as load drops control dependencies. A node does not
// count as its own ancestor, and an unknown node_name gives false.
bool Graph::depends_on(std::string_view node_name, std::string_view ancestor) const {
  const NodeDef* start = node(node_name);
  if (!start) return false;
  std::vector<const NodeDef*> stack{start};
  std::vector<std::string_view> seen;
  while (!stack.empty()) {
    const NodeDef* n = stack.back();
    stack.pop_back();
    for (const std::string& in : n->inputs) {
      if (in == ancestor) return true;
      // Each input name is expanded once, which keeps shared subgraphs from being walked again and
      // ends the search even on a cycle.
      if (std::find(seen.begin(), seen.end(), in) != seen.end()) continue;
      seen.push_back(in);
      if (const NodeDef* p = node(in)) stack.push_back(p);
    }
  }
  return false;
}

GraphResult<Graph> Graph::load(std::string_view model_json, std::span<const uint8_t> weights,
                               const Shape& input_shape) {
  Graph g;
  try {
    // With exceptions turned off, a syntax error yields a discarded value, tested on the next
    // line. Later type or key errors do throw and are caught at the end.
    const json doc = json::parse(model_json.begin(), model_json.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Err{std::string("description du modèle illisible")};
    if (doc.value("format", std::string()) != "graph-model")
      return Err{std::string("format de modèle inattendu")};
    ZV_TRY_ASSIGN(auto weight_map, read_weights(doc.at("weightsManifest"), weights));

    std::map<std::string, int> index;
    for (const json& n : doc.at("modelTopology").at("node")) {
      NodeDef def;
      def.name = n.at("name").get<std::string>();
      def.op = n.at("op").get<std::string>();
      if (n.contains("input"))
        for (const json& in : n["input"]) {
          const std::string text = in.get<std::string>();
          if (text.empty() || text[0] == '^') continue;  // control dependency: order only
          const auto colon = text.find(':');
          // Only a node's first output can be referenced: "split" and "split:0" both become
          // "split", while "split:1" is refused.
          if (colon != std::string::npos && text.substr(colon + 1) != "0")
            return Err{"sortie multiple non prise en charge: " + text};
          def.inputs.push_back(node_of(text));
        }
      if (n.contains("attr"))
        for (const auto& [key, value] : n["attr"].items()) {
          ZV_TRY_ASSIGN(AttrValue a, decode_attr(value));
          def.attr.emplace(key, std::move(a));
        }
      // The position is taken before the push_back, so it is the index def is about to get. A
      // repeated name makes emplace fail, as edges are resolved by name alone.
      if (!index.emplace(def.name, static_cast<int>(g.nodes_.size())).second)
        return Err{"nœud en double: " + def.name};
      g.nodes_.push_back(std::move(def));
    }

    const json& sig = doc.at("signature");
    const json& inputs = sig.at("inputs");
    if (inputs.size() != 1) return Err{std::string("le modèle doit avoir une seule entrée")};
    const json& in_sig = inputs.begin().value();
    const auto in_it = index.find(node_of(in_sig.at("name").get<std::string>()));
    if (in_it == index.end()) return Err{std::string("entrée du modèle introuvable")};
    g.input_node_ = in_it->second;
    const json& dims = in_sig.at("tensorShape").at("dim");
    if (dims.size() != input_shape.size())
      return Err{"rang d'entrée différent de " + shape_text(input_shape)};
    for (size_t d = 0; d < dims.size(); ++d) {
      // A missing or negative size accepts any positive length. A declared [-1, 128] takes [1,
      // 128] but refuses [1, 64].
      const int64_t size = std::stoll(dims[d].value("size", std::string("-1")));
      if (input_shape[d] <= 0 || (size >= 0 && size != input_shape[d]))
        return Err{"forme d'entrée " + shape_text(input_shape) + " incompatible avec le modèle"};
    }
    g.input_shape_ = input_shape;

    // Being a map, this sorts the outputs by node name and merges signature entries that name the
    // same node. Results of run follow this order, not the signature's.
    std::map<std::string, Shape> declared;
    for (const auto& [key, out] : sig.at("outputs").items()) {
      (void)key;
      const std::string name = node_of(out.at("name").get<std::string>());
      if (!index.count(name)) return Err{"sortie du modèle introuvable: " + name};
      Shape shape;
      if (out.contains("tensorShape") && out["tensorShape"].contains("dim"))
        for (const json& d : out["tensorShape"]["dim"])
          shape.push_back(std::stoll(d.value("size", std::string("-1"))));
      declared[name] = std::move(shape);
    }
    for (auto& [name, shape] : declared) {
      g.outputs_.push_back(name);
      g.output_shapes_.push_back(std::move(shape));
      g.output_nodes_.push_back(index[name]);
    }

    // Depth-first order from the outputs: only what they need is planned.
    std::vector<int> order, state(g.nodes_.size(), 0);  // 0 new, 1 on the path, 2 done
    // Each entry holds a node and the position of its next input to visit. The explicit stack
    // keeps a deep graph from exhausting the call stack.
    std::vector<std::pair<int, size_t>> stack;
    for (int root : g.output_nodes_) {
      if (state[root] == 2) continue;
      stack.push_back({root, 0});
      state[root] = 1;
      while (!stack.empty()) {
        // These are references into the stack, so next must be advanced before the push_back
        // below, which may reallocate and leave both dangling.
        auto& [v, next] = stack.back();
        const NodeDef& def = g.nodes_[v];
        if (next < def.inputs.size()) {
          const auto it = index.find(def.inputs[next++]);
          if (it == index.end()) return Err{"entrée inconnue du nœud " + def.name};
          // State 1 means the input is still being expanded further down the stack, so the path
          // has come back to itself.
          if (state[it->second] == 1) return Err{"cycle dans le graphe au nœud " + def.name};
          if (state[it->second] == 0) {
            state[it->second] = 1;
            stack.push_back({it->second, 0});
          }
        } else {
          state[v] = 2;
          // A node is appended once all its inputs are. If c reads b and b reads a, the order is
          // a, b, c.
          order.push_back(v);
          stack.pop_back();
        }
      }
    }

    g.consts_.resize(g.nodes_.size());
    for (int v : order) {
      NodeDef& def = g.nodes_[v];
      if (def.op == "Const") {
        auto it = weight_map.find(def.name);
        if (it == weight_map.end()) return Err{"valeur de la constante absente: " + def.name};
        // Moving out of the map is fine because order holds each node once. The unique_ptr keeps
        // the tensor's address fixed when the Graph itself is moved, so pointers handed to
        // make_kernel stay valid.
        g.consts_[v] = std::make_unique<Tensor>(std::move(it->second));
        continue;
      }
      // The input gets no step; run fills its value directly.
      if (v == g.input_node_) continue;
      if (def.op == "Placeholder") return Err{"seconde entrée non prise en charge: " + def.name};
      Step step;
      step.node = v;
      std::vector<const Tensor*> consts;
      for (const std::string& in : def.inputs) {
        const int p = index[in];
        step.inputs.push_back(p);
        // Null for an input that isn't constant. Constants are already in place, as producers come
        // earlier in order.
        consts.push_back(g.consts_[p].get());
      }
      ZV_TRY_ASSIGN(step.kernel, make_kernel(def, consts));
      g.steps_.push_back(std::move(step));
    }
    g.last_read_.assign(g.nodes_.size(), 0);
    for (size_t s = 0; s < g.steps_.size(); ++s) {
      g.last_read_[g.steps_[s].node] = std::max(g.last_read_[g.steps_[s].node], static_cast<int>(s));
      // Steps ascend, so plain assignment leaves the latest reader: a value read by steps 3 and 7
      // ends with 7.
      for (int p : g.steps_[s].inputs) g.last_read_[p] = static_cast<int>(s);
    }
    // Must follow the loop above, which would otherwise overwrite the mark on an output that other
    // steps also read.
    for (int o : g.output_nodes_) g.last_read_[o] = Arena::kForever;
    g.values_.resize(g.nodes_.size());
    // Constant views are set once here. They have no step, so run never replaces them.
    for (size_t v = 0; v < g.nodes_.size(); ++v)
      if (g.consts_[v]) g.values_[v] = g.consts_[v]->view();
  } catch (const json::exception& e) {
    return Err{std::string("description du modèle invalide: ") + e.what()};
  } catch (const std::exception& e) {
    return Err{std::string("description du modèle invalide: ") + e.what()};
  }
  return g;
}

GraphResult<std::vector<TensorView>> Graph::run(const TensorView& input) {
  if (input.dtype != DType::f32 || input.shape != input_shape_ || !input.f)
    return Err{"entrée de forme " + shape_text(input.shape) + " au lieu de " + shape_text(input_shape_)};
  arena_.begin_run();
  const bool recording = arena_.recording();
  // -1 stands for a value outside the arena's buffers, which is how the input and the constants
  // stay.
  if (recording) storage_.assign(nodes_.size(), -1);
  values_[input_node_] = input;
  std::vector<const TensorView*> args;
  for (size_t s = 0; s < steps_.size(); ++s) {
    const Step& step = steps_[s];
    args.clear();
    // The pointers stay valid through the kernel call because values_ is not resized during a run.
    for (int p : step.inputs) args.push_back(&values_[p]);
    arena_.begin_step(static_cast<int>(s));
    auto r = step.kernel(args, arena_);
    if (!r.ok()) return Err{nodes_[step.node].name + ": " + r.error()};
    TensorView& out = values_[step.node] = std::move(r).value();
    if (!recording || out.size() == 0) continue;
    // The value lives in a buffer of this step, or relabels one of its inputs' values.
    int buffer = arena_.buffer_at(out.data());
    bool found = buffer >= 0;
    for (size_t k = 0; !found && k < step.inputs.size(); ++k)
      if (args[k]->data() == out.data()) {
        // A relabelled value inherits its input's buffer number, so its own readers count towards
        // that buffer. If step 4 fills a buffer, step 5 reshapes it in place and step 9 reads the
        // result, the buffer is reported as read until 9. The number is -1 when the data belongs
        // to the input or a constant.
        buffer = storage_[step.inputs[k]];
        found = true;
      }
    // With no known buffer, the value's lifetime could not be reported to the arena, so the run
    // stops.
    if (!found) return Err{nodes_[step.node].name + ": valeurs hors des tampons de l'exécution"};
    storage_[step.node] = buffer;
    arena_.read_until(buffer, last_read_[step.node]);
  }
  std::vector<TensorView> out;
  for (int o : output_nodes_) out.push_back(values_[o]);
  return out;
}

}  // namespace zv::transcribe
