"""Separation through a real worker process over the gain-and-offset model: stems, progress, devices,
bag weights, pause and resume."""

import json

import numpy as np
from conftest import FOUR, Run, finish_all, gainoffset_model, read_f32, separation_model, write_f32
from zorvane_testmodels import gainoffset


def signal(frames, channels, seed):
    """A signal with a clear mean and unequal channels, so that every step of the normalisation shows."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    x = np.stack(
        [0.8 + 1.5 * np.sin(t / (5.0 + c)) + 0.3 * rng.standard_normal(frames) for c in range(channels)], 1
    )
    return x.astype(np.float32)


def expected_stems(x, gains, offsets, weights=None):
    """Stems of a bag of gain-and-offset models: the mono mix's mean m and deviation s (divisor n - 1)
    normalise the input, the bag's weighted average of the models' outputs is computed, then scaled back."""
    x = x.astype(np.float64)
    if x.shape[1] == 1:
        x = np.repeat(x, 2, axis=1)
    mono = x.mean(axis=1)
    m, s = mono.mean(), mono.std(ddof=1) + 1e-8
    z = (x - m) / s
    gains, offsets = np.atleast_2d(gains), np.atleast_2d(offsets)
    w = np.ones_like(gains) if weights is None else np.asarray(weights, dtype=np.float64)
    stems = [
        sum(w[k, j] * (gains[k, j] * z + offsets[k, j]) for k in range(len(gains))) / w[:, j].sum()
        for j in range(4)
    ]
    return [y * s + m for y in stems]


def expected_progress(records, frames, stride, passes):
    """The worker's progress for the callback records the separator sent, from the records themselves."""
    values = []
    for r in records:
        if r["state"] == "end":
            chunk = min(1.0, (r["segment_offset"] + stride) / frames)
            done = r["model_idx_in_bag"] + (r.get("shift_idx", 0) + chunk) / passes
            values.append(round(done / r["models"], 4))
    return values


def progress_of(run):
    return [e["value"] for e in run.events() if e["event"] == "progress"]


def test_separation_runs_the_bag_and_undoes_the_normalisation(runtime, tmp_path):
    mono = signal(2500, 1, seed=1)
    stereo = signal(3000, 2, seed=2)
    bag_input = signal(1000, 2, seed=3)
    g, o = [0.5, -1.0, 2.0, 0.25], [4.0, -3.0, 0.0, 1.5]
    g2, o2 = [1.5, 0.5, -0.5, 3.0], [-1.0, 2.0, 1.0, -2.0]
    weights = [[1.0, 0.0, 0.5, 0.0], [0.0, 1.0, 0.5, 1.0]]

    def single(name, segment=None):
        return separation_model(
            tmp_path / name,
            "test",
            ["0a1b2c3d"],
            lambda p, _: gainoffset.write(p, FOUR, g, o, 1000),
            segment=segment,
        )

    bag = separation_model(
        tmp_path / "bag",
        "test",
        ["11111111", "22222222"],
        lambda p, k: gainoffset.write(p, FOUR, [g, g2][k], [o, o2][k], 1000),
        weights=weights,
    )

    def request(model, name, channels, out, **extra):
        path = write_f32(tmp_path / f"{name}.f32", {"mono": mono, "stereo": stereo, "bag": bag_input}[name])
        # The frame count is the file size over 4 times the channel count: a partial last frame is left out.
        with open(path, "ab") as f:
            f.write(b"\0\0\0\0" * (channels - 1) + b"\1\2")
        return {
            "cmd": "separate",
            "model": "test",
            "modelDir": str(model),
            "input": str(path),
            "channels": channels,
            "outputDir": str(tmp_path / out),
            **extra,
        }

    runs = [
        # The request as the system sends it, on mono input: defaults everywhere, threads set.
        Run(runtime, request(single("one"), "mono", 1, "out/one", threads=2), log=tmp_path / "one.log"),
        # Two shifts, half overlap, the description's segment, "cuda" on a machine without it.
        Run(
            runtime,
            request(
                single("two", segment=0.5),
                "stereo",
                2,
                "out/two",
                shifts=2,
                overlap=0.5,
                device="cuda",
                threads=None,
            ),
            log=tmp_path / "two.log",
        ),
        # A bag of two with weights; the overlap clamped to 0.9; no shifted pass; a request segment.
        Run(
            runtime,
            request(bag, "bag", 2, "out/bag", shifts=0, overlap=2.0, segment=0.8),
            log=tmp_path / "bag.log",
        ),
    ]
    assert finish_all(runs) == [0, 0, 0], [run.lines[-1] for run in runs]
    one, two, three = runs

    assert (
        one.lines[-1]
        == '{"event": "result", "stems": ["drums", "bass", "other", "vocals"], "sampleRate": 1000, "device": "cpu"}'
    )
    assert two.lines[0] == '{"event": "log", "level": "warn", "code": "ai.cudaUnavailable"}'
    assert [e["event"] for e in two.events()].count("log") == 1
    assert two.events()[-1]["device"] == "cpu"

    for run, x, out, gains, offsets, w in [
        (one, mono, "out/one", g, o, None),
        (two, stereo, "out/two", g, o, None),
        (three, bag_input, "out/bag", [g, g2], [o, o2], weights),
    ]:
        for name, stem in zip(FOUR, expected_stems(x, gains, offsets, w)):
            got = read_f32(tmp_path / out / f"{name}.f32", 2)
            assert got.shape == (len(x), 2)
            np.testing.assert_allclose(got, stem, atol=2e-5, err_msg=f"{out}/{name}")
        assert sorted(p.name for p in (tmp_path / out).iterdir()) == sorted(f"{n}.f32" for n in FOUR)

    (call,) = one.records("apply_model")
    assert call == {
        "call": "apply_model",
        "shape": [1, 2, 2500],
        "shifts": 1,
        "split": True,
        "overlap": 0.25,
        "segment": None,
        "device": "cpu",
        "grad": False,
        "threads": 2,
        "callback": True,
    }
    assert one.records("BagOfModels") == [
        {"call": "BagOfModels", "models": 1, "weights": None, "segment": None}
    ]
    assert [r["path"] for r in one.records("load_safetensors_model")] == [
        str(tmp_path / "one" / "0a1b2c3d.safetensors")
    ]
    (call,) = two.records("apply_model")
    assert (call["shifts"], call["overlap"], call["segment"], call["device"]) == (2, 0.5, None, "cpu")
    assert two.records("BagOfModels")[0]["segment"] == 0.5
    (call,) = three.records("apply_model")
    assert (call["shifts"], call["overlap"], call["segment"]) == (0, 0.9, 0.8)
    assert three.records("BagOfModels")[0]["weights"] == weights

    # Progress follows every finished block: the stride comes from the overlap and the segment in force
    # (the model's, the description's or the request's), shifted passes and bag members share the range.
    for run, frames, overlap, segment, passes in [
        (one, 2500, 0.25, 1.0, 1),
        (two, 3000, 0.5, 0.5, 2),
        (three, 1000, 0.9, 0.8, 1),
    ]:
        stride = int((1 - overlap) * 1000 * segment)
        records = run.records("callback")
        values = progress_of(run)
        assert values == expected_progress(records, frames, stride, passes)
        assert values == sorted(values) and values[-1] == 1.0
    assert {r["shift_idx"] for r in two.records("callback")} == {0, 1}
    ends = [r for r in two.records("callback") if r["state"] == "end"]
    assert [v for r, v in zip(ends, progress_of(two)) if r["shift_idx"] == 0][-1] == 0.5
    assert all("shift_idx" not in r for r in three.records("callback"))
    assert len(progress_of(three)) == 2 * 13


def test_pause_holds_after_the_current_blocks_line_until_resume(runtime, tmp_path):
    x = signal(6000, 2, seed=4)
    model = gainoffset_model(tmp_path / "model", [1.0] * 4, [0.0] * 4)
    request = {
        "cmd": "separate",
        "model": "test",
        "modelDir": str(model),
        "input": str(write_f32(tmp_path / "x.f32", x)),
        "channels": 2,
        "outputDir": str(tmp_path / "out"),
        "shifts": 1,
    }
    # Sent with the request, while the model loads: honoured at the first pause point. Other lines are
    # ignored and white space around a word does not matter.
    run = Run(runtime, request, log=tmp_path / "calls.log", extra="hello\n  pause \r\n")
    first = json.loads(run.next_line())
    assert first["event"] == "progress"
    assert run.quiet_for(1.0)
    # The worker waits inside the separator's callback for the first block: the second never starts.
    assert [(r["state"], r["segment_offset"]) for r in run.records("callback")] == [("start", 0), ("end", 0)]
    run.send("pause\nresume\n")
    assert run.finish() == 0
    events = run.events()
    assert events[-1]["event"] == "result"
    assert len([e for e in events if e["event"] == "progress"]) == len(run.records("callback")) // 2 > 5
