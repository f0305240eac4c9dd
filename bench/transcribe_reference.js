// Times the note model on TensorFlow.js, one window at a time, after loading and warming up:
// only model.execute and the read-back of its outputs are inside the clock.
// usage: node transcribe_reference.js <node_modules> <model dir> <cpu|wasm> <warm-up runs> <input.f32>
// The input holds whole windows of 43,844 float32 samples. Prints one JSON line:
// {"backend": ..., "simd": ..., "threads": ..., "seconds": [one per window]}.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, modelDir, backend, warmText, inputPath] = process.argv.slice(2);
const tf = require(path.join(modules, '@tensorflow/tfjs'));
const { loadNoteModel } = require('../zorvane-transcribe/src/model/tests/load_model.js');

async function main() {
  let threads = 1;
  let simd = false;
  if (backend === 'wasm') {
    const wasm = require(path.join(modules, '@tensorflow/tfjs-backend-wasm'));
    // The wasm files ship in the package: nothing is fetched.
    wasm.setWasmPaths(path.join(modules, '@tensorflow/tfjs-backend-wasm/dist') + path.sep);
    wasm.setThreadsCount(1);
    if (!(await tf.setBackend('wasm'))) throw new Error('wasm backend unavailable');
    simd = await tf.env().getAsync('WASM_HAS_SIMD_SUPPORT');
    threads = wasm.getThreadsCount();
  } else if (backend === 'cpu') {
    if (!(await tf.setBackend('cpu'))) throw new Error('cpu backend unavailable');
  } else {
    throw new Error('unknown backend ' + backend);
  }
  await tf.ready();
  const { model, outputs } = await loadNoteModel(tf, modelDir);
  const input = fs.readFileSync(inputPath);
  const samples = new Float32Array(input.buffer, input.byteOffset, input.byteLength / 4);
  const window = 43844;
  if (samples.length === 0 || samples.length % window !== 0) throw new Error('input is not whole windows');
  const count = samples.length / window;
  const run = (w) => {
    const x = tf.tensor3d(samples.subarray(w * window, (w + 1) * window), [1, window, 1]);
    const start = process.hrtime.bigint();
    const results = model.execute(x, outputs);
    for (const r of results) r.dataSync();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    for (const r of results) r.dispose();
    x.dispose();
    return seconds;
  };
  for (let k = 0; k < Number(warmText); ++k) run(k % count);
  const seconds = [];
  for (let w = 0; w < count; ++w) seconds.push(run(w));
  process.stdout.write(JSON.stringify({ backend: tf.getBackend(), simd, threads, seconds }) + '\n');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
