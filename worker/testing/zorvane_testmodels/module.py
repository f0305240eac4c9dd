"""What every stand-in separation model shares: the attributes the separator reads (sources, sample
rate, channel count, segment) taken from the weights' metadata."""

import json

import torch


class SeparatorBase(torch.nn.Module):
    def __init__(self, metadata):
        super().__init__()
        self.sources = list(json.loads(metadata["sources"]))
        self.samplerate = int(metadata["samplerate"])
        self.audio_channels = int(metadata.get("audio_channels", "2"))
        self.segment = float(metadata.get("segment", "1.0"))

    def valid_length(self, length):
        """The input length the model wants for `length` output frames (context is cut off afterwards)."""
        return length
