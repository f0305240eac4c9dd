"""The smallest separation model: each source is a gain times the mix plus an offset, so a test can
compute every stem exactly. Its metadata may also name a failure to raise in the forward pass."""

import json

import numpy as np

from . import tensorfile


def write(path, sources, gains, offsets, samplerate, segment=1.0, audio_channels=2, fail=None):
    metadata = {
        "model": "gainoffset",
        "sources": json.dumps(list(sources)),
        "samplerate": str(samplerate),
        "audio_channels": str(audio_channels),
        "segment": repr(float(segment)),
    }
    if fail:
        metadata["fail"] = fail  # "MemoryError", or the text of a RuntimeError
    tensors = {"gain": np.asarray(gains, dtype=np.float32), "offset": np.asarray(offsets, dtype=np.float32)}
    return tensorfile.write(path, tensors, metadata)


def build(tensors, metadata):
    import torch

    from .module import SeparatorBase

    class GainOffset(SeparatorBase):
        def __init__(self):
            super().__init__(metadata)
            self.register_buffer("gain", torch.from_numpy(tensors["gain"]))
            self.register_buffer("offset", torch.from_numpy(tensors["offset"]))
            self.fail = metadata.get("fail")

        def forward(self, mix):
            if self.fail == "MemoryError":
                raise MemoryError()
            if self.fail:
                raise RuntimeError(self.fail)
            return mix[:, None] * self.gain[None, :, None, None] + self.offset[None, :, None, None]

    return GainOffset()
