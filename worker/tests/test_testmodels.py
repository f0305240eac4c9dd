"""The test models and their generator: the safetensors files, the band-splitting kernels, the hub
layout with its table, and the generated models run by the worker as the back end installs them."""

import hashlib
import json
import shutil
import subprocess
import sys

import numpy as np
import pytest
from conftest import TESTING, Run, finish_all, read_f32, write_f32
from zorvane_testmodels import bandsplit, tensorfile, tonewords

GENERATOR = TESTING / "make_test_models.py"
# The model descriptions the back end installs next to the weights.
YAML = {
    "htdemucs": "models: ['955717e8']\n",
    "htdemucs_ft": "models: ['f7e0c4bc', 'd12395a8', '92cfc3b6', '04573f0d']\nweights: [\n  [1., 0., 0., 0.],\n"
    "  [0., 1., 0., 0.],\n  [0., 0., 1., 0.],\n  [0., 0., 0., 1.],\n]\n",
    "htdemucs_6s": "models: ['5c90dfd2']\n",
}
# A tone per band and the stem it belongs to.
TONES4 = {"bass": 100.0, "vocals": 1000.0, "other": 3500.0, "drums": 12000.0}
TONES6 = {
    "bass": 100.0,
    "guitar": 375.0,
    "vocals": 1000.0,
    "piano": 3000.0,
    "other": 6000.0,
    "drums": 12000.0,
}


@pytest.fixture(scope="module")
def hub(tmp_path_factory):
    out = tmp_path_factory.mktemp("models")
    printed = subprocess.run(
        [sys.executable, str(GENERATOR), "--out", str(out), "--publisher", "zv-test"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return out, json.loads((out / "test-models.json").read_text()), printed


def test_tensor_files_round_trip():
    tensors = {
        "b": np.arange(6, dtype=np.float32).reshape(2, 3),
        "a": np.array([1, -2], dtype=np.int64),
        "h": np.array([0.5], dtype=np.float16),
    }
    data = tensorfile.encode(tensors, {"model": "x", "n": 3})
    header = int.from_bytes(data[:8], "little")
    assert header % 8 == 0 and json.loads(data[8 : 8 + header])["__metadata__"] == {"model": "x", "n": "3"}
    got, metadata = tensorfile.decode(data)
    assert metadata == {"model": "x", "n": "3"}
    assert sorted(got) == ["a", "b", "h"]
    for name, array in tensors.items():
        assert got[name].dtype == array.dtype and np.array_equal(got[name], array)


def _file(header, body=b""):
    text = json.dumps(header).encode()
    return len(text).to_bytes(8, "little") + text + body


@pytest.mark.parametrize(
    "data",
    [
        b"\x01\x00",
        (10**9).to_bytes(8, "little") + b"{}",
        _file([1, 2]),
        b"\x04\x00\x00\x00\x00\x00\x00\x00{no}",
        _file({"t": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]}}, b"\0" * 4),
        _file({"t": {"dtype": "F32", "shape": [3], "data_offsets": [0, 8]}}, b"\0" * 8),
        _file({"t": {"dtype": "F32", "shape": [-2], "data_offsets": [0, 8]}}, b"\0" * 8),
        _file({"t": {"dtype": "Q9", "shape": [2], "data_offsets": [0, 8]}}, b"\0" * 8),
        _file({"t": {"dtype": "F32", "shape": [1], "data_offsets": [8, 4]}}, b"\0" * 8),
        _file({"__metadata__": {"n": 3}}),
    ],
)
def test_malformed_tensor_files_are_refused(data):
    with pytest.raises(tensorfile.TensorFileError):
        tensorfile.decode(data)


def band_gain(kernel, frequency, samplerate=bandsplit.SAMPLERATE):
    n = np.arange(len(kernel)) - (len(kernel) - 1) / 2
    return float(np.sum(kernel * np.cos(2 * np.pi * frequency * n / samplerate)))


@pytest.mark.parametrize("bands, tones", [(bandsplit.FOUR_BANDS, TONES4), (bandsplit.SIX_BANDS, TONES6)])
def test_band_kernels_split_the_spectrum_and_sum_to_the_input(bands, tones):
    kernels = bandsplit.band_kernels(bands)
    impulse = np.zeros(bandsplit.TAPS)
    impulse[bandsplit.TAPS // 2] = 1.0
    assert np.allclose(sum(kernels.values()), impulse, atol=1e-12)
    for name, kernel in kernels.items():
        assert len(kernel) == 1023 and np.allclose(kernel, kernel[::-1])  # linear phase, no delay
        for owner, frequency in tones.items():
            gain = band_gain(kernel, frequency)
            assert (gain >= 0.9) if owner == name else (abs(gain) <= 0.05), (name, owner, gain)


def test_generator_lays_out_the_hub_and_its_table(hub, tmp_path):
    out, table, printed = hub
    assert [m["id"] for m in table["separation"]] == ["htdemucs", "htdemucs_ft", "htdemucs_6s"]
    assert [m["repository"] for m in table["separation"]] == [
        "zv-test/HTDemucs",
        "zv-test/HTDemucs-ft",
        "zv-test/HTDemucs-6s",
    ]
    assert [[f["name"] for f in m["files"]] for m in table["separation"]] == [
        ["955717e8"],
        ["f7e0c4bc", "d12395a8", "92cfc3b6", "04573f0d"],
        ["5c90dfd2"],
    ]
    assert [(m["id"], m["repo"]) for m in table["whisper"]] == [
        ("whisper-small", "openai/whisper-small"),
        ("whisper-large-v3-turbo", "openai/whisper-large-v3-turbo"),
    ]
    assert all([f["name"] for f in m["files"]] == list(tonewords.FILES) for m in table["whisper"])
    listed = []
    for model in table["separation"] + table["whisper"]:
        repo = model.get("repository", model.get("repo"))
        for f in model["files"]:
            suffix = ".safetensors" if "repository" in model else ""
            path = f"hub/{repo}/resolve/{model['revision']}/{f['name']}{suffix}"
            data = (out / path).read_bytes()
            assert (
                f["path"] == path
                and f["size"] == len(data)
                and f["sha256"] == hashlib.sha256(data).hexdigest()
            )
            listed.append(f"{f['sha256']}  {f['size']}  {path}")
    assert printed.splitlines() == listed
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == sorted(
        [line.split("  ")[2] for line in listed] + ["test-models.json"]
    )
    # The same files every run, so a build that runs it again changes no digest.
    again = tmp_path / "again"
    subprocess.run(
        [sys.executable, str(GENERATOR), "--out", str(again), "--publisher", "zv-test"],
        check=True,
        capture_output=True,
    )
    assert (again / "test-models.json").read_bytes() == (out / "test-models.json").read_bytes()
    config = json.loads((out / table["whisper"][0]["files"][1]["path"]).read_text())
    assert config["architectures"] == ["tonewords"] and "open_final_word" not in config
    assert json.loads((out / table["whisper"][0]["files"][8]["path"]).read_text(encoding="utf-8")) == {
        w: i for i, w in enumerate(tonewords.WORDS)
    }


@pytest.mark.parametrize("publisher", ["", "a/b", ".."])
def test_generator_refuses_a_publisher_that_is_no_folder_name(tmp_path, publisher):
    done = subprocess.run(
        [sys.executable, str(GENERATOR), "--out", str(tmp_path), "--publisher", publisher],
        capture_output=True,
    )
    assert done.returncode == 2 and not any(tmp_path.iterdir())


def installed(out, table, model_id, folder, yaml=None):
    """A model folder as the model installation leaves it: the weights, then the description."""
    (model,) = [m for m in table["separation"] if m["id"] == model_id]
    folder.mkdir(parents=True)
    for f in model["files"]:
        shutil.copyfile(out / f["path"], folder / f"{f['name']}.safetensors")
    (folder / f"{model_id}.yaml").write_text(YAML[model_id] if yaml is None else yaml)
    return folder


def tones(frequencies, seconds=1.5, rate=bandsplit.SAMPLERATE):
    t = np.arange(int(seconds * rate)) / rate
    parts = {
        name: 0.2 * np.sin(2 * np.pi * f * t + 0.3 * i) for i, (name, f) in enumerate(frequencies.items())
    }
    return parts, np.stack([sum(parts.values()), 0.5 * sum(parts.values())], axis=1)


def fit(signal, part):
    """Amplitude of `part` in `signal` relative to `part` itself, on the middle of the signal."""
    mid = slice(len(part) // 6, len(part) - len(part) // 6)
    return float(np.dot(signal[mid], part[mid]) / np.dot(part[mid], part[mid]))


def test_generated_models_run_in_the_worker(runtime, hub, tmp_path):
    out, table, _ = hub
    parts4, mix4 = tones(TONES4)
    parts6, mix6 = tones(TONES6)
    write_f32(tmp_path / "mix4.f32", mix4)
    write_f32(tmp_path / "mix6.f32", mix6)
    cases = [
        ("htdemucs_ft", None, "mix4", parts4),
        ("htdemucs_ft", "models: ['f7e0c4bc', 'd12395a8', '92cfc3b6', '04573f0d']\n", "mix4", parts4),
        ("htdemucs_6s", None, "mix6", parts6),
    ]
    runs = []
    for i, (model_id, yaml, mix, _) in enumerate(cases):
        folder = installed(out, table, model_id, tmp_path / f"model{i}", yaml)
        runs.append(
            Run(
                runtime,
                {
                    "cmd": "separate",
                    "model": model_id,
                    "modelDir": str(folder),
                    "input": str(tmp_path / f"{mix}.f32"),
                    "channels": 2,
                    "outputDir": str(tmp_path / f"out{i}"),
                    "device": "cpu",
                    "shifts": 1,
                    "overlap": 0.25,
                    "threads": None,
                },
            )
        )
    # The sung test song: E5, D5, C5, then six short A5.
    rate = tonewords.RATE
    song = np.zeros(6 * rate)
    for midi, start, end in [(76, 0.5, 1.0), (74, 1.2, 1.7), (72, 1.9, 2.4)] + [
        (81, 3.0 + 0.4 * k, 3.25 + 0.4 * k) for k in range(6)
    ]:
        a, b = int(start * rate), int(end * rate)
        song[a:b] = 0.4 * np.sin(2 * np.pi * tonewords.note_frequency(midi) * np.arange(b - a) / rate)
    whisper = out / table["whisper"][0]["files"][0]["path"].rsplit("/", 1)[0]
    runs.append(
        Run(
            runtime,
            {
                "cmd": "transcribe",
                "modelDir": str(whisper),
                "input": str(write_f32(tmp_path / "voice.f32", song)),
                "device": "cpu",
                "language": None,
            },
        )
    )
    assert finish_all(runs) == [0] * len(runs)

    for i, (model_id, yaml, mix, parts) in enumerate(cases):
        result = runs[i].events()[-1]
        (model,) = [m for m in table["separation"] if m["id"] == model_id]
        assert result["stems"] == model["stems"] and result["sampleRate"] == 44100
        stems = {name: read_f32(tmp_path / f"out{i}" / f"{name}.f32", 2)[:, 0] for name in result["stems"]}
        total = sum(stems.values())
        mono = ({"mix4": mix4, "mix6": mix6}[mix]).mean(axis=1)
        # Each stem carries the normalisation's mean once; the mix carries it once.
        if yaml is None:
            np.testing.assert_allclose(total - (len(stems) - 1) * mono.mean(), sum(parts.values()), atol=2e-4)
        for name, stem in stems.items():
            for owner, part in parts.items():
                gain = fit(stem, part)
                if yaml is not None:
                    # Without the bag's weights each stem is the average of one right and three negated bands.
                    assert gain == pytest.approx(-0.5 if owner == name else 0.0, abs=0.05), (
                        model_id,
                        name,
                        owner,
                    )
                elif owner == name:
                    assert gain >= 0.9, (model_id, name, gain)
                    assert np.corrcoef(stem[5000:-5000], part[5000:-5000])[0, 1] > 0.99  # in phase: no delay
                else:
                    assert abs(gain) <= 0.05, (model_id, name, owner, gain)

    words = runs[-1].events()[-1]["words"]
    assert [w["w"] for w in words] == ["mi", "ré", "do", "la", "la", "la", "la"]
    for word, (start, end) in zip(
        words, [(0.5, 1.0), (1.2, 1.7), (1.9, 2.4), (3.0, 3.25), (3.4, 3.65), (3.8, 4.05), (4.2, 4.45)]
    ):
        assert word["s"] == pytest.approx(start, abs=0.06) and word["e"] == pytest.approx(end, abs=0.06)
