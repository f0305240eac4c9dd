"""Fixtures of the worker tests: runtimes laid out as the back end lays them (a venv over Debian's python3
with the two package files written into its site-packages, plus the test stand-ins), a runner that speaks
the line protocol to a real worker process, and signal and file helpers."""

import json
import os
import queue
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

WORKER = Path(__file__).resolve().parents[1]
PACKAGE = WORKER / "zorvane_worker"
TESTING = WORKER / "testing"
sys.path.insert(0, str(TESTING))
sys.path.insert(0, str(WORKER))

WAIT = 180.0  # bound on any wait for the worker; never an expectation of speed


def _make_venv(folder, system_packages, standins):
    args = [sys.executable, "-m", "venv", "--without-pip"]
    if system_packages:
        args.append("--system-site-packages")
    subprocess.run(args + [str(folder)], check=True)
    site = folder / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages"
    # Only the two files the back end embeds: the package must stand on its own.
    (site / "zorvane_worker").mkdir()
    for name in ("__init__.py", "__main__.py"):
        shutil.copyfile(PACKAGE / name, site / "zorvane_worker" / name)
    if standins:
        for name in ("demucs", "transformers", "zorvane_testmodels"):
            shutil.copytree(TESTING / name, site / name, ignore=shutil.ignore_patterns("__pycache__"))
    return folder / "bin" / "python"


@pytest.fixture(scope="session")
def runtime(tmp_path_factory):
    """The interpreter of a venv with Debian's torch, numpy and PyYAML, the worker and the stand-ins."""
    return _make_venv(tmp_path_factory.mktemp("runtime") / "venv", system_packages=True, standins=True)


@pytest.fixture(scope="session")
def bare_runtime(tmp_path_factory):
    """A venv without the system's packages: the worker alone, no torch."""
    return _make_venv(tmp_path_factory.mktemp("bare") / "venv", system_packages=False, standins=False)


class Run:
    """One worker process: the request line is written at once; events are read as they come."""

    def __init__(self, python, request, log=None, extra="", interpreter_args=("-I", "-m", "zorvane_worker")):
        env = dict(os.environ)
        env.pop("ZORVANE_STANDIN_LOG", None)
        env.setdefault("OMP_NUM_THREADS", "1")  # several workers run side by side on a shared machine
        if log is not None:
            env["ZORVANE_STANDIN_LOG"] = str(log)
        self.log = log
        self.proc = subprocess.Popen(
            [str(python), *interpreter_args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
        )
        self.lines = []  # every stdout line, as text without its ending
        self._queue = queue.Queue()
        self._stderr = bytearray()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()
        if request is not None:
            text = request if isinstance(request, str) else json.dumps(request, separators=(",", ":"))
            self.send(text + "\n" + extra)

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self._queue.put(raw.decode("utf-8").rstrip("\n"))
        self._queue.put(None)

    def _read_stderr(self):
        self._stderr.extend(self.proc.stderr.read())

    def send(self, text):
        try:
            self.proc.stdin.write(text.encode("utf-8"))
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def next_line(self, timeout=WAIT):
        """The next stdout line, or None at the end of the output."""
        line = self._queue.get(timeout=timeout)
        if line is not None:
            self.lines.append(line)
        return line

    def quiet_for(self, seconds):
        """True when no line came within `seconds` (used only to show that nothing happens)."""
        try:
            line = self._queue.get(timeout=seconds)
        except queue.Empty:
            return True
        self._queue.put(line)
        return False

    def events(self):
        return [json.loads(line) for line in self.lines]

    def finish(self, close_early=False):
        """Reads to the closing event, then closes standard input; returns the exit code."""
        if close_early:
            self.close_input()
        while True:
            line = self.next_line()
            if line is None or json.loads(line).get("event") in ("result", "error"):
                break
        self.close_input()
        while self.next_line() is not None:
            pass
        return self.wait()

    def wait(self):
        code = self.proc.wait(timeout=WAIT)
        self._stderr_reader.join(timeout=WAIT)
        return code

    @property
    def stderr(self):
        return self._stderr.decode("utf-8", errors="replace")

    def records(self, call=None):
        from zorvane_testmodels import calllog

        return [r for r in calllog.read(self.log) if call is None or r["call"] == call]


def finish_all(runs, **options):
    """Exit codes of runs started together (they work side by side)."""
    return [run.finish(**options) for run in runs]


def write_f32(path, frames):
    """frames: (n,) mono or (n, channels); written interleaved, little-endian float32."""
    np.ascontiguousarray(frames, dtype="<f4").tofile(str(path))
    return path


def read_f32(path, channels):
    return np.fromfile(str(path), dtype="<f4").reshape(-1, channels)


def separation_model(folder, name, signatures, writer, weights=None, segment=None):
    """A model folder as the back end installs it: `<name>.yaml` naming the signatures (with the bag's
    weights and segment when given) and one weights file per signature, made by writer(path, index)."""
    folder.mkdir(parents=True, exist_ok=True)
    lines = ["models: [" + ", ".join(f"'{s}'" for s in signatures) + "]"]
    if weights is not None:
        lines.append("weights: " + json.dumps(weights))
    if segment is not None:
        lines.append(f"segment: {segment}")
    (folder / f"{name}.yaml").write_text("\n".join(lines) + "\n", encoding="utf-8")
    for index, signature in enumerate(signatures):
        writer(folder / f"{signature}.safetensors", index)
    return folder


FOUR = ["drums", "bass", "other", "vocals"]


def gainoffset_model(folder, gains, offsets, samplerate=1000, segment=1.0, fail=None, name="test"):
    from zorvane_testmodels import gainoffset

    return separation_model(
        folder,
        name,
        ["0a1b2c3d"],
        lambda path, _: gainoffset.write(path, FOUR, gains, offsets, samplerate, segment, fail=fail),
    )
