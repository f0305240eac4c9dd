// Loads the note model's graph-model files into TensorFlow.js from memory, for the reference runs of the
// tests and the benchmark. Answers the model and its output names in ascending order.
'use strict';
const fs = require('fs');
const path = require('path');

async function loadNoteModel(tf, modelDir) {
  const description = JSON.parse(fs.readFileSync(path.join(modelDir, 'model.json'), 'utf8'));
  const weights = fs.readFileSync(path.join(modelDir, 'group1-shard1of1.bin'));
  const model = await tf.loadGraphModel(tf.io.fromMemory({
    modelTopology: description.modelTopology,
    weightSpecs: description.weightsManifest[0].weights,
    weightData: weights.buffer.slice(weights.byteOffset, weights.byteOffset + weights.byteLength),
  }));
  const outputs = Object.values(description.signature.outputs).map((o) => o.name).sort();
  return { model, outputs };
}

module.exports = { loadNoteModel };
