/*
 * Wraps the embedded graph so that callers get onset, note and contour by role rather than by
 * output position. Loading fixes the input shape, then assigns the roles from the output shapes
 * and from the dependency between the two key-sized heads. Running checks the window, executes the
 * graph and returns spans picked with the stored indices. Failures in either phase come back as
 * error values.
 */
#include "zorvane-transcribe/src/model/note_model.h"

#include "zorvane-transcribe/src/model/note_model_data.h"

namespace zv::transcribe {
namespace {

// The sigmoid that produces an output, reached through the reshapes and identities after it.
std::string head_of(const Graph& g, const std::string& output) {
  // Only the first input is followed, which for a reshape is the data and not the target shape.
  const NodeDef* n = g.node(output);
  while (n && n->op != "Sigmoid" && !n->inputs.empty()) n = g.node(n->inputs[0]);
  return n && n->op == "Sigmoid" ? n->name : std::string();
}

}  // namespace

GraphResult<NoteModel> NoteModel::load() {
  const std::string_view text(reinterpret_cast<const char*>(kNoteModelJson), kNoteModelJsonSize);
  auto m = load_from(text, std::span<const uint8_t>(kNoteModelWeights, kNoteModelWeightsSize));
  if (!m.ok()) return Err{"chargement du modèle de notes: " + m.error()};
  return m;
}

GraphResult<NoteModel> NoteModel::load_from(std::string_view model_json, std::span<const uint8_t> weights) {
  ZV_TRY_ASSIGN(Graph g, Graph::load(model_json, weights, {1, kWindowSamples, 1}));
  NoteModel m(std::move(g));
  const Graph& graph = m.graph_;
  std::vector<size_t> keys, contour;
  for (size_t k = 0; k < graph.outputs().size(); ++k) {
    const Shape& s = graph.output_shapes()[k];
    if (s.size() == 3 && s[1] == kFrames && s[2] == kKeys) keys.push_back(k);
    if (s.size() == 3 && s[1] == kFrames && s[2] == kContourBins) contour.push_back(k);
  }
  // Must come before the indexing below, which relies on two key-sized outputs and one contour.
  if (keys.size() != 2 || contour.size() != 1 || graph.outputs().size() != 3)
    return Err{std::string("sorties du modèle inattendues")};
  // The onset head reads the note head's probabilities; the note head never reads the onset head's.
  const std::string& a = graph.outputs()[keys[0]];
  const std::string& b = graph.outputs()[keys[1]];
  const std::string head_a = head_of(graph, a), head_b = head_of(graph, b);
  if (head_a.empty() || head_b.empty()) return Err{std::string("têtes du modèle introuvables")};
  const bool a_reads_b = graph.depends_on(head_a, head_b), b_reads_a = graph.depends_on(head_b, head_a);
  // Equal answers mean that neither head reads the other, or that each reads the other; roles
  // cannot be told apart in either case.
  if (a_reads_b == b_reads_a) return Err{std::string("têtes d'attaque et de note indiscernables")};
  // If a reads b, then a is the onset head and b the note head; otherwise the reverse.
  m.onset_ = a_reads_b ? keys[0] : keys[1];
  m.note_ = a_reads_b ? keys[1] : keys[0];
  m.contour_ = contour[0];
  return m;
}

GraphResult<NoteModel::Output> NoteModel::run(std::span<const float> window) {
  // The view built below carries a bare pointer and a fixed shape, so this is where the real
  // sample count gets checked.
  if (static_cast<int64_t>(window.size()) != kWindowSamples)
    return Err{"fenêtre de " + std::to_string(window.size()) + " échantillons"};
  TensorView input;
  input.shape = {1, kWindowSamples, 1};
  input.f = window.data();
  ZV_TRY_ASSIGN(auto outs, graph_.run(input));
  auto take = [&](size_t k, int64_t width) -> GraphResult<std::span<const float>> {
    const TensorView& t = outs[k];
    if (t.dtype != DType::f32 || t.shape != Shape{1, kFrames, width})
      return Err{"sortie " + graph_.outputs()[k] + " de forme " + shape_text(t.shape)};
    // The span points at the values, not at outs, so it stays usable after that local list is
    // gone.
    return t.floats();
  };
  Output o;
  ZV_TRY_ASSIGN(o.onset, take(onset_, kKeys));
  ZV_TRY_ASSIGN(o.note, take(note_, kKeys));
  ZV_TRY_ASSIGN(o.contour, take(contour_, kContourBins));
  return o;
}

std::string_view note_model_license() {
  return {reinterpret_cast<const char*>(kNoteModelLicense), kNoteModelLicenseSize};
}

}  // namespace zv::transcribe
