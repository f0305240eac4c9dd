"""Stand-in of `demucs.hf`: loads a separation model from a safetensors file whose metadata names it."""

from zorvane_testmodels import calllog, load_separator


def load_safetensors_model(path):
    calllog.record("load_safetensors_model", path=str(path))
    return load_separator(str(path))
