"""The "tonewords" test recogniser: sung notes become words. On each input it takes 40 ms Hann frames
every 20 ms and measures each note with a cosine and a sine kernel; a frame is voiced when its strongest
note reaches a quarter of the strongest note value of the input, and a run of voiced frames on one note is
one word. Like the real recogniser, it splits a word at an inner apostrophe into two pieces, the second
without a leading space (" j" and "'ai"); with "open_final_word" in its config, a word still sounding at
the end of its input has no end time."""

import json
import os

import numpy as np

from . import tensorfile

RATE = 16000
FRAME = 640  # 40 ms
HOP = 320  # 20 ms
VOICED = 0.25
NOTES = (("C5", 72), ("D5", 74), ("E5", 76), ("F5", 77), ("G5", 79), ("A5", 81), ("B5", 83))
WORDS = ("do", "ré", "mi", "fa", "sol", "la", "si")
# The ten files of a Whisper model folder, in the order the descriptors list them.
FILES = (
    "added_tokens.json",
    "config.json",
    "generation_config.json",
    "merges.txt",
    "preprocessor_config.json",
    "special_tokens_map.json",
    "tokenizer.json",
    "tokenizer_config.json",
    "vocab.json",
    "model.safetensors",
)


def note_frequency(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12)


def kernels(frequencies):
    """(cosine, sine) kernels, one row per frequency, windowed by the frame's Hann window."""
    n = np.arange(FRAME)
    window = np.hanning(FRAME)
    phase = 2 * np.pi * np.outer(np.asarray(frequencies, dtype=np.float64), n) / RATE
    return (window * np.cos(phase)).astype(np.float32), (window * np.sin(phase)).astype(np.float32)


def _json(value):
    return (json.dumps(value, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


def model_files(name, words=WORDS, frequencies=None, open_final_word=False):
    """File name -> bytes of a model folder; `frequencies` default to the notes C5 to B5."""
    if frequencies is None:
        frequencies = [note_frequency(midi) for _, midi in NOTES]
    if len(frequencies) != len(words):
        raise ValueError("one frequency per word")
    cos, sin = kernels(frequencies)
    config = {
        "_name_or_path": name,
        "architectures": ["tonewords"],
        "model_type": "tonewords",
        "sampling_rate": RATE,
    }
    if open_final_word:
        config["open_final_word"] = True
    files = {
        "added_tokens.json": _json({"<|endoftext|>": len(words)}),
        "config.json": _json(config),
        "generation_config.json": _json({"task": "transcribe"}),
        "merges.txt": b"#version: 0.2\n",
        "preprocessor_config.json": _json(
            {"feature_extractor_type": "ToneWordsFeatureExtractor", "sampling_rate": RATE}
        ),
        "special_tokens_map.json": _json({"eos_token": "<|endoftext|>"}),
        "tokenizer.json": _json(
            {"version": "1.0", "model": {"type": "tonewords", "vocab": dict(zip(words, range(len(words))))}}
        ),
        "tokenizer_config.json": _json({"tokenizer_class": "ToneWordsTokenizer"}),
        "vocab.json": _json(dict(zip(words, range(len(words))))),
        "model.safetensors": tensorfile.encode(
            {"cos": cos, "sin": sin},
            {"model": "tonewords", "frequencies": json.dumps(list(map(float, frequencies)))},
        ),
    }
    return {file: files[file] for file in FILES}


def write_model(folder, name, **options):
    """Writes a model folder; returns file name -> bytes."""
    os.makedirs(folder, exist_ok=True)
    files = model_files(name, **options)
    for file, data in files.items():
        with open(os.path.join(folder, file), "wb") as f:
            f.write(data)
    return files


def read_words(folder):
    """Word by note index, from the folder's vocab.json (word -> index)."""
    with open(os.path.join(folder, "vocab.json"), encoding="utf-8") as f:
        vocab = json.load(f)
    words = [None] * len(vocab)
    for word, index in vocab.items():
        if not isinstance(index, int) or not 0 <= index < len(words) or words[index] is not None:
            raise ValueError("vocab.json: indices must be 0 to n - 1, each once")
        words[index] = word
    return words


def build(folder, config):
    import torch

    tensors, metadata = tensorfile.read(os.path.join(folder, "model.safetensors"))
    if metadata.get("model") != "tonewords" or tensors["cos"].shape != tensors["sin"].shape:
        raise ValueError("model.safetensors holds no tonewords kernels")

    class ToneWords(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.register_buffer("cos", torch.from_numpy(tensors["cos"]))
            self.register_buffer("sin", torch.from_numpy(tensors["sin"]))
            self.open_final_word = bool(config.get("open_final_word", False))

        def note_runs(self, samples):
            """([note index, first frame, last frame] of each run of voiced frames on one note, frame count)."""
            x = torch.as_tensor(np.ascontiguousarray(samples, dtype=np.float32)).to(
                self.cos.device, self.cos.dtype
            )
            if x.numel() < FRAME:
                return [], 0
            frames = x.unfold(0, FRAME, HOP)
            value = torch.sqrt((frames @ self.cos.T) ** 2 + (frames @ self.sin.T) ** 2).float()
            strongest, note = value.max(dim=1)
            top = float(strongest.max())
            voiced = (strongest >= VOICED * top).tolist() if top > 0 else [False] * len(strongest)
            note = note.tolist()
            runs = []
            for i, v in enumerate(voiced):
                if not v:
                    continue
                if runs and runs[-1][2] == i - 1 and runs[-1][0] == note[i]:
                    runs[-1][2] = i
                else:
                    runs.append([note[i], i, i])
            return runs, len(voiced)

    return ToneWords()


def chunks(model, words, samples):
    """The pipeline's word pieces for one input: {"text", "timestamp": (start, end or None)}."""
    runs, count = model.note_runs(samples)
    out = []
    for note, first, last in runs:
        start = round(first * HOP / RATE, 2)
        stop = (last * HOP + FRAME) / RATE
        end = None if model.open_final_word and last == count - 1 else round(stop, 2)
        word = words[note]
        cut = word.find("'", 1)
        if cut > 0:
            middle = round((start + stop) / 2, 2)
            out.append({"text": " " + word[:cut], "timestamp": (start, middle)})
            out.append({"text": word[cut:], "timestamp": (middle, end)})
        else:
            out.append({"text": " " + word, "timestamp": (start, end)})
    return out
