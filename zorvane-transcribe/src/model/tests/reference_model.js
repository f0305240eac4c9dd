// Reference outputs of the note model, computed by TensorFlow.js on its pure JavaScript CPU backend
// from the same model files the program embeds.
// usage: node reference_model.js <node_modules> <model dir> <input.f32> <output.f32>
// The input holds whole windows of 43,844 float32 samples; the output holds, for each window, every
// output of the model as float32 values, outputs in ascending order of their node names.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, modelDir, inputPath, outputPath] = process.argv.slice(2);
const tf = require(path.join(modules, '@tensorflow/tfjs'));
const { loadNoteModel } = require('./load_model.js');

async function main() {
  await tf.setBackend('cpu');
  const { model, outputs } = await loadNoteModel(tf, modelDir);
  const input = fs.readFileSync(inputPath);
  const samples = new Float32Array(input.buffer, input.byteOffset, input.byteLength / 4);
  const window = 43844;
  if (samples.length % window !== 0) throw new Error('input is not whole windows');
  const out = fs.openSync(outputPath, 'w');
  for (let w = 0; w < samples.length / window; ++w) {
    const x = tf.tensor3d(samples.slice(w * window, (w + 1) * window), [1, window, 1]);
    const results = model.execute(x, outputs);
    for (const r of results) {
      const values = r.dataSync();
      fs.writeSync(out, Buffer.from(values.buffer, values.byteOffset, values.byteLength));
      r.dispose();
    }
    x.dispose();
  }
  fs.closeSync(out);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
