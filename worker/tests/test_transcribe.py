"""Transcription through a real worker process over the tone recogniser: windows, clean zones, word
gluing and ends, both filters, devices and options."""

import numpy as np
import pytest
from conftest import Run, finish_all, write_f32
from zorvane_testmodels import tonewords

RATE = 16000
WORDS = ["j'ai", "vu", "la", "mer", "sol", "do", "Merci", "d'avoir", "regardé.", "Thanks", "for", "watching!"]
FREQUENCIES = [400.0 + 100.0 * i for i in range(len(WORDS))]


def sing(seconds, notes, amplitude=0.3):
    """Mono 16 kHz audio: each (word, start, end) a tone of that word's note."""
    x = np.zeros(int(round(seconds * RATE)), dtype=np.float64)
    for word, start, end in notes:
        a, b = int(round(start * RATE)), int(round(end * RATE))
        x[a:b] = amplitude * np.sin(2 * np.pi * FREQUENCIES[WORDS.index(word)] * np.arange(a, b) / RATE)
    return x.astype(np.float32)


@pytest.fixture
def recogniser(tmp_path):
    folder = tmp_path / "whisper"
    tonewords.write_model(
        folder, "test/tonewords", words=WORDS, frequencies=FREQUENCIES, open_final_word=True
    )
    return folder


def transcribe_request(model, voice, **extra):
    return {"cmd": "transcribe", "modelDir": str(model), "input": str(voice), **extra}


def test_five_minutes_in_three_windows(runtime, tmp_path, recogniser):
    notes = [
        ("j'ai", 10.0, 10.5),  # recognised as " j" + "'ai"
        ("vu", 20.0, 20.4),
        ("la", 30.0, 35.0),  # held over 5 s: ends 3 s after its start
        *[("mer", 40.0 + 0.3 * k, 40.2 + 0.3 * k) for k in range(40)],
        *[
            (w, 60.0 + 0.6 * k + d, 60.2 + 0.6 * k + d)
            for k in range(6)
            for w, d in (("sol", 0.0), ("do", 0.3))
        ],
        # Around the first clean-zone edge (117 s) and across the first window's end (120 s).
        ("vu", 116.0, 116.4),
        ("vu", 117.6, 118.0),
        ("la", 119.0, 121.0),
        ("Thanks", 150.0, 150.3),
        ("for", 150.4, 150.7),
        ("watching!", 150.8, 151.2),
        # Around the second edge (231 s).
        ("vu", 230.5, 230.9),
        ("vu", 231.2, 231.6),
        ("Merci", 250.0, 250.3),
        ("d'avoir", 250.4, 250.8),
        ("regardé.", 250.9, 251.3),
        ("Merci", 270.0, 270.4),
        ("la", 299.5, 300.0),  # still sounding at the end: the recogniser gives it no end
    ]
    voice = write_f32(tmp_path / "voice.f32", sing(300.0, notes))
    run = Run(
        runtime,
        transcribe_request(recogniser, voice, device="cpu", language=None, threads=None),
        log=tmp_path / "calls.log",
    )
    assert run.finish() == 0
    events = run.events()
    assert [e["value"] for e in events if e["event"] == "progress"] == [0.4, 0.78, 1.0]
    assert [e["event"] for e in events] == ["progress"] * 3 + ["result"]
    result = events[-1]
    assert list(result) == ["event", "words", "device"] and result["device"] == "cpu"

    # Frames are 40 ms every 20 ms: a tone from a to b reads as a word from a - 0.02 to b + 0.02.
    expected = [
        ("j'ai", 9.98, 10.52),
        ("vu", 19.98, 20.42),
        ("la", 29.98, 32.98),
        *[("mer", 39.98 + 0.3 * k, 40.22 + 0.3 * k) for k in range(4)],
        *[
            (w, 59.98 + 0.6 * k + d, 60.22 + 0.6 * k + d)
            for k in range(4)
            for w, d in (("sol", 0.0), ("do", 0.3))
        ],
        ("vu", 115.98, 116.42),
        ("vu", 117.58, 118.02),
        ("la", 118.98, 121.02),
        ("vu", 230.48, 230.92),
        ("vu", 231.18, 231.62),
        ("Merci", 269.98, 270.42),
        ("la", 299.48, 299.78),
    ]
    words = result["words"]
    assert [w["w"] for w in words] == [w for w, _, _ in expected]
    for word, (_, s, e) in zip(words, expected):
        assert list(word) == ["w", "s", "e"]
        assert word["s"] == pytest.approx(s, abs=0.021) and word["e"] == pytest.approx(e, abs=0.021), word
        assert word["s"] == round(word["s"], 3) and word["e"] == round(word["e"], 3)
    assert words[2]["e"] - words[2]["s"] == pytest.approx(3.0, abs=1e-9)
    assert words[-1]["e"] - words[-1]["s"] == pytest.approx(0.3, abs=1e-9)

    calls = run.records("pipeline.call")
    assert [c["samples"] for c in calls] == [120 * RATE, 120 * RATE, 72 * RATE]
    for call in calls:
        assert call["peak"] == pytest.approx(1.0, abs=1e-6)
        assert (
            call["sampling_rate"],
            call["return_timestamps"],
            call["chunk_length_s"],
            call["stride_length_s"],
        ) == (RATE, "word", 30, 5)
        assert call["generate_kwargs"] == {"task": "transcribe"}
    (load,) = run.records("model.from_pretrained")
    assert load == {
        "call": "model.from_pretrained",
        "path": str(recogniser),
        "use_safetensors": True,
        "dtype": "torch.float32",
        "local_files_only": True,
    }
    (built,) = run.records("pipeline")
    assert (built["task"], built["device"], built["dtype"]) == (
        "automatic-speech-recognition",
        "cpu",
        "torch.float32",
    )


def test_short_inputs_options_and_a_missing_model(runtime, tmp_path, recogniser):
    empty = write_f32(tmp_path / "empty.f32", np.zeros(0))
    silent = write_f32(tmp_path / "silent.f32", 5e-5 * np.sin(np.arange(2 * RATE) / 3.0))
    sung = write_f32(tmp_path / "sung.f32", sing(2.0, [("vu", 0.5, 1.0)], amplitude=0.01))
    cases = [
        (transcribe_request(recogniser, empty), []),
        (transcribe_request(recogniser, silent, language="fr"), [1.0]),
        (transcribe_request(recogniser, sung, language="fr", device="cuda", threads=3), [1.0]),
    ]
    runs = [Run(runtime, request, log=tmp_path / f"{i}.log") for i, (request, _) in enumerate(cases)]
    # A model folder that is not there fails; it is never taken for a hub repository to fetch.
    missing = Run(runtime, transcribe_request(tmp_path / "nowhere", sung), log=tmp_path / "missing.log")
    assert finish_all(runs + [missing]) == [0] * len(runs) + [1]
    (event,) = missing.events()
    assert event["code"] == "ai.workerFailed"
    assert missing.records("model.from_pretrained")[0]["local_files_only"] is True
    for run, (_, progress) in zip(runs, cases):
        assert [e["value"] for e in run.events() if e["event"] == "progress"] == progress
    assert runs[0].lines == ['{"event": "result", "words": [], "device": "cpu"}']
    # A window whose loudest sample is under 1e-4 is not recognised at all.
    assert runs[1].events()[-1]["words"] == [] and runs[1].records("pipeline.call") == []
    cuda = runs[2]
    assert cuda.lines[0] == '{"event": "log", "level": "warn", "code": "ai.cudaUnavailable"}'
    assert [e["event"] for e in cuda.events()].count("log") == 1
    assert cuda.events()[-1]["device"] == "cpu"
    assert cuda.records("model.from_pretrained")[0]["dtype"] == "torch.float32"
    (call,) = cuda.records("pipeline.call")
    assert call["generate_kwargs"] == {"task": "transcribe", "language": "fr"} and call["threads"] == 3
    assert call["peak"] == pytest.approx(1.0, abs=1e-6)
    ((word,),) = [e["words"] for e in cuda.events() if e["event"] == "result"]
    assert word["w"] == "vu" and word["s"] == pytest.approx(0.48) and word["e"] == pytest.approx(1.02)
