"""Records what the stand-ins were called with, one JSON line per call, in the file named by the
environment variable ZORVANE_STANDIN_LOG (nothing is recorded without it). Tests read it back to see the
arguments the worker passed."""

import json
import os


def record(call, **fields):
    path = os.environ.get("ZORVANE_STANDIN_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps({"call": call, **fields}, default=str) + "\n")


def read(path):
    """The records of a log file, in call order; a missing file is an empty log."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
