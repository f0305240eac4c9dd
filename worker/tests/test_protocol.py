"""The worker's process contract: exit codes 0 to 3, the exact event lines, and what each failure writes."""

import importlib.metadata
import json
import platform

import numpy as np
import pytest
from conftest import Run, finish_all, gainoffset_model, write_f32

HEAVY = {"torch", "numpy", "yaml", "demucs", "transformers", "zorvane_testmodels"}


def imported_modules(stderr):
    """Top-level names of the modules listed by -X importtime."""
    names = set()
    for line in stderr.splitlines():
        if line.startswith("import time:") and "|" in line:
            names.add(line.rsplit("|", 1)[1].strip().split(".")[0])
    return names


@pytest.mark.parametrize(
    "sent, line",
    [
        (None, '{"event": "error", "code": "ai.badRequest", "detail": ""}'),
        ("not json", '{"event": "error", "code": "ai.badRequest", "detail": "not json"}'),
        ("[1, 2]", '{"event": "error", "code": "ai.badRequest", "detail": "[1, 2]"}'),
        ('{"cmd": 3}', '{"event": "error", "code": "ai.badRequest", "detail": "{\\"cmd\\": 3}"}'),
        (
            '{"model": "htdemucs"}',
            '{"event": "error", "code": "ai.badRequest", "detail": "{\\"model\\": \\"htdemucs\\"}"}',
        ),
        (
            '{"cmd": "Health"}\r',
            '{"event": "error", "code": "ai.badRequest", "detail": "{\\"cmd\\": \\"Health\\"}"}',
        ),
        (
            '{"cmd": "d\u00e9tail"}',
            '{"event": "error", "code": "ai.badRequest", "detail": "{\\"cmd\\": \\"d\\u00e9tail\\"}"}',
        ),
        ("x" * 250, '{"event": "error", "code": "ai.badRequest", "detail": "' + "x" * 200 + '"}'),
    ],
)
def test_bad_request_exits_2_with_one_line_and_loads_nothing_heavy(runtime, sent, line):
    run = Run(runtime, sent, interpreter_args=("-I", "-X", "importtime", "-m", "zorvane_worker"))
    run.close_input()
    assert run.wait() == 2
    while run.next_line() is not None:
        pass
    assert run.lines == [line]
    assert not imported_modules(run.stderr) & HEAVY


def test_health_answers_with_its_input_closed_and_exits_0(runtime):
    run = Run(runtime, {"cmd": "health"}, interpreter_args=("-I", "-X", "importtime", "-m", "zorvane_worker"))
    run.close_input()  # health never listens: a closed input does not end it
    assert run.wait() == 0
    while run.next_line() is not None:
        pass
    assert len(run.lines) == 1
    torch_version = json.loads(run.lines[0])["torch"]
    assert torch_version == importlib.metadata.version("torch").split("+")[0]
    assert run.lines[0] == (
        '{"event": "result", "protocol": 1, "python": "%s", "torch": "%s", "cudaBuild": null, "cuda": false, '
        '"device": null, "cudaError": null}' % (platform.python_version(), torch_version)
    )
    assert "torch" in imported_modules(run.stderr)
    assert "demucs" not in imported_modules(run.stderr)


# A tensor library whose graphics processor is scripted by FAKE_CUDA: "ok", "sum:<value>", or
# "fail:<step>" where the step is "ones" or "name".
FAKE_TORCH = """
import os
__version__ = "2.15.0+cu132"
class version:
    cuda = "13.2"
_mode = os.environ.get("FAKE_CUDA", "ok")
def _step(name):
    if _mode == "fail:" + name:
        raise RuntimeError("CUDA error: no kernel image is available for execution on the device. " + "x" * 600)
class _Tensor:
    def __init__(self, v): self.v = v
    def __mul__(self, k): return _Tensor(self.v * k)
    def sum(self): return _Tensor(float(_mode[4:]) if _mode.startswith("sum:") else 4 * self.v)
    def item(self): return self.v
def ones(n, device=None):
    assert (n, device) == (4, "cuda:0")
    _step("ones")
    return _Tensor(1.0)
class cuda:
    is_available = staticmethod(lambda: True)
    synchronize = staticmethod(lambda: None)
    @staticmethod
    def get_device_name(i):
        _step("name")
        return "Test GPU %d" % i
"""


@pytest.fixture(scope="module")
def fake_cuda_runtime(tmp_path_factory):
    from conftest import _make_venv

    python = _make_venv(tmp_path_factory.mktemp("fakecuda") / "venv", system_packages=False, standins=False)
    site = next(python.parent.parent.glob("lib/python3*/site-packages"))
    (site / "torch").mkdir()
    (site / "torch" / "__init__.py").write_text(FAKE_TORCH)
    return python


def test_health_reports_what_the_cuda_computation_gave(fake_cuda_runtime, monkeypatch):
    error = "CUDA error: no kernel image is available for execution on the device. " + "x" * 600
    cases = [
        ("ok", True, "Test GPU 0", None),
        ("sum:7.0", False, "Test GPU 0", None),
        ("fail:ones", False, None, error[:500]),
        ("fail:name", True, None, error[:500]),  # what was set before the failure stays
    ]
    runs = []
    for mode, _, _, _ in cases:
        monkeypatch.setenv("FAKE_CUDA", mode)
        runs.append(Run(fake_cuda_runtime, {"cmd": "health"}))
    assert finish_all(runs) == [0] * len(cases)
    for run, (_, cuda, device, cuda_error) in zip(runs, cases):
        (event,) = run.events()
        assert event == {
            "event": "result",
            "protocol": 1,
            "python": platform.python_version(),
            "torch": "2.15.0+cu132",
            "cudaBuild": "13.2",
            "cuda": cuda,
            "device": device,
            "cudaError": cuda_error,
        }


def test_health_without_torch_exits_1_with_the_traceback(bare_runtime):
    run = Run(bare_runtime, {"cmd": "health"})
    assert run.finish() == 1
    (event,) = run.events()
    assert list(event) == ["event", "code", "detail"]
    assert event["code"] == "ai.workerFailed"
    assert event["detail"].startswith("Traceback (most recent call last):\n")
    assert event["detail"].rstrip("\n").splitlines()[-1] == "ModuleNotFoundError: No module named 'torch'"


def test_failures_of_a_command_exit_1_with_their_code(runtime, tmp_path):
    mix = write_f32(tmp_path / "mix.f32", np.zeros((3000, 2)))
    cases = [
        ("MemoryError", "ai.outOfMemory", None),
        (
            "CUDA out of memory. Tried to allocate 20.00 MiB",
            "ai.outOfMemory",
            "RuntimeError: CUDA out of memory. Tried to allocate 20.00 MiB",
        ),
    ]
    runs = []
    for i, (fail, _, _) in enumerate(cases):
        model = gainoffset_model(tmp_path / f"m{i}", [1] * 4, [0] * 4, fail=fail)
        request = {
            "cmd": "separate",
            "model": "test",
            "modelDir": str(model),
            "input": str(mix),
            "channels": 2,
            "outputDir": str(tmp_path / f"out{i}"),
        }
        runs.append(Run(runtime, request))
    # A traceback longer than 2000 characters keeps its end, where the exception is named.
    long_input = str(tmp_path.joinpath(*[c * 250 for c in "nopqrs"]) / "mix.f32")
    model = gainoffset_model(tmp_path / "long", [1] * 4, [0] * 4)
    runs.append(
        Run(
            runtime,
            {
                "cmd": "separate",
                "model": "test",
                "modelDir": str(model),
                "input": long_input,
                "channels": 2,
                "outputDir": str(tmp_path / "outlong"),
            },
        )
    )
    assert finish_all(runs) == [1] * 3
    for run, (_, code, last) in zip(runs, cases):
        (event,) = [e for e in run.events()]
        assert (event["event"], event["code"]) == ("error", code)
        if last is None:
            assert event["detail"] == ""
        else:
            assert event["detail"].rstrip("\n").splitlines()[-1] == last
    (event,) = runs[-1].events()
    assert event["code"] == "ai.workerFailed"
    assert len(event["detail"]) == 2000
    assert event["detail"].rstrip("\n").splitlines()[-1].startswith("FileNotFoundError:")
    assert event["detail"].endswith("mix.f32'\n")


def test_input_closed_before_the_result_exits_3_without_a_line(runtime, tmp_path):
    mix = write_f32(tmp_path / "mix.f32", np.sin(np.arange(5000) / 7.0)[:, None].repeat(2, 1))
    model = gainoffset_model(tmp_path / "model", [1] * 4, [0] * 4)
    voice = write_f32(tmp_path / "voice.f32", 0.5 * np.sin(2 * np.pi * 880 * np.arange(32000) / 16000))
    whisper = tmp_path / "whisper"
    from zorvane_testmodels import tonewords

    tonewords.write_model(whisper, "test/tonewords")

    def separate(out):
        return {
            "cmd": "separate",
            "model": "test",
            "modelDir": str(model),
            "input": str(mix),
            "channels": 2,
            "outputDir": str(tmp_path / out),
        }

    transcribe = {"cmd": "transcribe", "modelDir": str(whisper), "input": str(voice)}
    # Closed right after the request: the listener finds the end as soon as it starts.
    at_once = Run(runtime, separate("at-once"))
    at_once.close_input()
    # Paused at the first block or window, then abandoned.
    paused = [Run(runtime, separate("paused"), extra="pause\n"), Run(runtime, transcribe, extra="pause\n")]
    for run in paused:
        assert json.loads(run.next_line())["event"] == "progress"
        run.close_input()
    assert [at_once.wait()] + [run.wait() for run in paused] == [3, 3, 3]
    for run in [at_once] + paused:
        while run.next_line() is not None:
            pass
    assert at_once.lines == []
    assert [len(run.lines) for run in paused] == [1, 1]
    assert not (tmp_path / "at-once").exists() and not (tmp_path / "paused").exists()
    assert at_once.stderr == "" and paused[0].stderr == ""
