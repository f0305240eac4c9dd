"""The worker's commands and line protocol; `python -I -m zorvane_worker` runs `main`.

The main thread does all the work and writes every event; the daemon thread started by `listen` reads the
control lines. Heavy packages are imported inside the command that needs them, once the request is read,
so that a bad request or a health check never loads a separator or a recogniser.
"""

import json
import os
import platform
import sys
import threading
import traceback

from . import PROTOCOL

_out_lock = threading.Lock()  # one event line at a time, written and flushed whole
_running = threading.Event()  # clear while paused: the work waits at its next pause point
_running.set()
_done = threading.Event()  # set once the command has ended: the end of input is then no abandonment

RATE_ASR = 16000
WINDOW_S = 120
OVERLAP_S = 6

# Lines the recogniser invents over silence and applause, in normal form (see `_normal`).
_OUTROS = frozenset(
    (
        "sous-titrage société radio-canada",
        "société radio-canada",
        "sous-titres réalisés par la communauté d'amara.org",
        "sous-titrage st' 501",
        "merci d'avoir regardé",
        "merci d'avoir regardé cette vidéo",
        "thanks for watching",
        "thank you for watching",
    )
)

# Standard input is read through its descriptor, never through sys.stdin: an interpreter that exits while
# a daemon thread is blocked in sys.stdin's buffered reader aborts at shutdown, and the request line must
# be taken alone so that the control lines behind it stay in the pipe for the listener.
_STDIN = 0
_control_rest = bytearray()  # bytes of a control line not ended yet


def emit(event, **fields):
    """Writes one event line: "event" first, then the fields in the order given."""
    line = json.dumps({"event": event, **fields})
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def _read_request_line():
    data = bytearray()
    while True:
        try:
            byte = os.read(_STDIN, 1)
        except OSError:
            break
        if not byte or byte == b"\n":
            break
        data += byte
    if data.endswith(b"\r"):
        del data[-1:]
    return data.decode("utf-8", errors="replace")


def _act(line):
    word = line.decode("utf-8", errors="replace").strip()
    if word == "pause":
        _running.clear()
    elif word == "resume":
        _running.set()


def _feed(data):
    _control_rest.extend(data)
    while True:
        end = _control_rest.find(b"\n")
        if end < 0:
            return
        line = bytes(_control_rest[:end])
        del _control_rest[: end + 1]
        _act(line)


def _input_ended():
    if _control_rest:
        _act(bytes(_control_rest))
        _control_rest.clear()
    if not _done.is_set():
        os._exit(3)  # the back end went away or gave up: end now, without a line and without clean-up


def _read_control():
    try:
        return os.read(_STDIN, 4096)
    except OSError:
        return b""


def _control():
    while True:
        data = _read_control()
        if not data:
            _input_ended()
            return
        _feed(data)


def _drain_pending():
    # Control lines already waiting are acted on before the work starts, so that a "pause" sent while
    # the model loaded holds at the very first pause point. Where select() takes no pipes (Windows),
    # the listener thread alone reads them.
    try:
        import select
    except ImportError:
        return
    while True:
        try:
            ready, _, _ = select.select([_STDIN], [], [], 0)
        except (OSError, ValueError):
            return
        if not ready:
            return
        data = _read_control()
        if not data:
            _input_ended()
            return
        _feed(data)


def listen():
    """Starts acting on control lines; called only once the heavy imports and the model are loaded."""
    _drain_pending()
    threading.Thread(target=_control, name="control", daemon=True).start()


def _option(request, key, default):
    value = request.get(key)
    return default if value is None else value


def _device(request, torch):
    device = _option(request, "device", "cpu")
    if device == "cuda" and not torch.cuda.is_available():
        emit("log", level="warn", code="ai.cudaUnavailable")
        device = "cpu"
    return device


def _set_threads(request, torch):
    threads = request.get("threads")
    if threads:
        torch.set_num_threads(int(threads))


def health(request):
    import torch

    result = {
        "protocol": PROTOCOL,
        "python": platform.python_version(),
        "torch": str(torch.__version__),
        "cudaBuild": torch.version.cuda,
        "cuda": False,
        "device": None,
        "cudaError": None,
    }
    if torch.cuda.is_available():
        # A real computation: an old card that this CUDA build no longer supports fails here, not before.
        try:
            total = (torch.ones(4, device="cuda:0") * 2).sum().item()
            torch.cuda.synchronize()
            result["cuda"] = total == 8.0
            result["device"] = torch.cuda.get_device_name(0)
        except Exception as exc:
            result["cudaError"] = str(exc)[:500]
    return result


def separate(request):
    from pathlib import Path

    import numpy as np
    import torch
    import yaml
    from demucs.apply import BagOfModels, apply_model
    from demucs.hf import load_safetensors_model

    model_dir = Path(request["modelDir"])
    with open(model_dir / (request["model"] + ".yaml"), encoding="utf-8") as f:
        description = yaml.safe_load(f)
    # Safetensors weights only: nothing else is read and nothing is fetched.
    models = [
        load_safetensors_model(str(model_dir / (str(sig) + ".safetensors"))) for sig in description["models"]
    ]
    bag = BagOfModels(models, weights=description.get("weights"), segment=description.get("segment"))
    bag.eval()

    listen()
    device = _device(request, torch)
    _set_threads(request, torch)

    channels = int(request["channels"])
    samples = np.fromfile(request["input"], dtype="<f4")
    frames = samples.size // channels
    wav = torch.from_numpy(samples[: frames * channels].reshape(frames, channels).T.copy())
    if channels == 1:
        wav = wav.repeat(2, 1)

    mono = wav.mean(0)
    mean = mono.mean()
    scale = mono.std() + 1e-8
    wav = (wav - mean) / scale

    shifts = int(_option(request, "shifts", 1))
    overlap = min(0.9, max(0.0, float(_option(request, "overlap", 0.25))))
    segment = request.get("segment")
    if segment is None:
        segment = description.get("segment")
    if segment is None:
        segment = min(float(m.segment) for m in models)
    stride = int((1 - overlap) * bag.samplerate * float(segment))
    passes = max(1, shifts)

    def on_chunk(info):
        if info.get("state") != "end":
            return
        chunk = min(1.0, (info["segment_offset"] + stride) / max(1, frames))
        done = info["model_idx_in_bag"] + (info.get("shift_idx", 0) + chunk) / passes
        emit("progress", value=round(done / max(1, info.get("models", 1)), 4))
        _running.wait()

    with torch.no_grad():
        sources = apply_model(
            bag,
            wav[None],
            device=device,
            shifts=shifts,
            split=True,
            overlap=overlap,
            segment=request.get("segment"),
            callback=on_chunk,
        )[0]
    sources = sources.cpu() * scale + mean

    out_dir = Path(request["outputDir"])
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, source in zip(bag.sources, sources):
        source.transpose(0, 1).contiguous().numpy().astype("<f4").tofile(str(out_dir / (name + ".f32")))
    return {"stems": list(bag.sources), "sampleRate": int(bag.samplerate), "device": device}


def _window_words(chunks):
    # Pieces of one window into words: a piece that does not begin with a space continues the open word
    # ("j" and "'ai" give "j'ai").
    words = []
    for chunk in chunks:
        text = chunk.get("text") or ""
        stamp = chunk.get("timestamp") or (None, None)
        start = stamp[0] if len(stamp) > 0 else None
        end = stamp[1] if len(stamp) > 1 else None
        if not text.strip() or start is None:
            continue
        start = float(start)
        end = start + 0.3 if end is None else float(end)
        if words and not text.startswith(" "):
            words[-1]["w"] += text
            words[-1]["e"] = end
        else:
            words.append({"w": text.strip(), "s": start, "e": end})
    return words


def transcribe(request):
    import numpy as np
    import torch
    from transformers import WhisperForConditionalGeneration, WhisperProcessor, pipeline

    device = _device(request, torch)
    dtype = torch.float16 if device == "cuda" else torch.float32
    model_dir = request["modelDir"]
    # local_files_only: a missing folder must fail, not be taken for a hub repository to download.
    model = WhisperForConditionalGeneration.from_pretrained(
        model_dir, use_safetensors=True, dtype=dtype, local_files_only=True
    )
    processor = WhisperProcessor.from_pretrained(model_dir, local_files_only=True)
    recognise = pipeline(
        "automatic-speech-recognition",
        model=model.to(device).eval(),
        tokenizer=processor.tokenizer,
        feature_extractor=processor.feature_extractor,
        device=device,
        dtype=dtype,
    )

    listen()
    _set_threads(request, torch)

    samples = np.fromfile(request["input"], dtype="<f4")
    total = samples.size
    window = WINDOW_S * RATE_ASR
    step = (WINDOW_S - OVERLAP_S) * RATE_ASR
    options = {"task": "transcribe"}
    if request.get("language"):
        options["language"] = request["language"]

    words = []
    start = 0
    while start < total:
        end = min(total, start + window)
        piece = samples[start:end]
        peak = float(np.max(np.abs(piece)))
        merged = []
        if peak > 1e-4:
            out = recognise(
                {"raw": piece / peak, "sampling_rate": RATE_ASR},
                return_timestamps="word",
                chunk_length_s=30,
                stride_length_s=5,
                generate_kwargs=options,
            )
            merged = _window_words(out.get("chunks") or [])
        # Clean zone: the middle of the overlap on each inner side, so consecutive zones meet exactly.
        length_s = (end - start) / RATE_ASR
        lo = 0.0 if start == 0 else OVERLAP_S / 2
        hi = length_s + 1.0 if end == total else length_s - OVERLAP_S / 2
        base = start / RATE_ASR
        for word in merged:
            word_end = min(word["e"], word["s"] + 3.0)
            if lo <= (word["s"] + word_end) / 2 < hi:
                words.append(
                    {"w": word["w"], "s": round(base + word["s"], 3), "e": round(base + word_end, 3)}
                )
        emit("progress", value=round(end / total, 4))
        _running.wait()
        if end == total:
            break
        start += step
    return {"words": _drop_outros(_drop_loops(words)), "device": device}


def _drop_loops(words, keep=4):
    """At most `keep` consecutive repetitions of a group of 1 to 8 words remain."""
    keys = [w["w"].strip().lower() for w in words]
    drop = [False] * len(keys)
    for n in range(1, 9):
        i = 0
        while i + n <= len(keys):
            group = keys[i : i + n]
            reps = 1
            while keys[i + reps * n : i + (reps + 1) * n] == group:
                reps += 1
            if reps > keep:
                for j in range(i + keep * n, i + reps * n):
                    drop[j] = True
                i += reps * n
            else:
                i += 1
    return [w for w, dropped in zip(words, drop) if not dropped]


def _normal(text):
    return text.strip().lower().strip(".,!?…")


def _drop_outros(words):
    """Removes the closing phrases of `_OUTROS` wherever they occur."""
    norms = [_normal(w["w"]) for w in words]
    drop = [False] * len(words)
    for i in range(len(words)):
        for n in range(1, 9):
            if " ".join(norms[i : i + n]) in _OUTROS:
                for j in range(i, min(i + n, len(words))):
                    drop[j] = True
    return [w for w, dropped in zip(words, drop) if not dropped]


COMMANDS = {"health": health, "separate": separate, "transcribe": transcribe}


def main():
    line = _read_request_line()
    try:
        request = json.loads(line)
    except (ValueError, RecursionError):
        request = None
    command = None
    if isinstance(request, dict) and isinstance(request.get("cmd"), str):
        command = COMMANDS.get(request["cmd"])
    if command is None:
        emit("error", code="ai.badRequest", detail=line[:200])
        return 2
    # Once the command has ended, either way, the end of input is no abandonment: a failure that the
    # back end answers by closing the input still exits with 1.
    try:
        result = command(request)
    except MemoryError:
        _done.set()
        emit("error", code="ai.outOfMemory", detail="")
        return 1
    except Exception as exc:
        _done.set()
        text = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
        code = "ai.outOfMemory" if "out of memory" in str(exc).lower() else "ai.workerFailed"
        emit("error", code=code, detail=text[-2000:])
        return 1
    _done.set()
    emit("result", **result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
