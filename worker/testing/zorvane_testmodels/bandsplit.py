"""The "bandsplit" test separator: each source is one frequency band of the mix, cut by a zero-delay
linear-phase FIR filter (1,023 taps). A band's kernel is the difference of two Blackman-windowed sinc
low-passes and the top band is the unit impulse minus the highest low-pass, so the stems sum to the mix."""

import json

import numpy as np

from . import tensorfile

TAPS = 1023
SAMPLERATE = 44100
SEGMENT = 1.0
# Bands from low to high, each up to its upper edge in Hz; the last one takes everything above.
FOUR_BANDS = (("bass", 250.0), ("vocals", 2000.0), ("other", 6000.0), ("drums", None))
SIX_BANDS = (
    ("bass", 250.0),
    ("guitar", 500.0),
    ("vocals", 2000.0),
    ("piano", 4000.0),
    ("other", 8000.0),
    ("drums", None),
)


def lowpass(cutoff, samplerate=SAMPLERATE, taps=TAPS):
    """A Blackman-windowed sinc low-pass, centred, with unit gain at 0 Hz."""
    n = np.arange(taps) - (taps - 1) / 2
    fc = cutoff / samplerate
    h = 2 * fc * np.sinc(2 * fc * n) * np.blackman(taps)
    return h / h.sum()


def band_kernels(bands, samplerate=SAMPLERATE, taps=TAPS):
    """Source name -> kernel (float64), one band per entry of `bands`."""
    impulse = np.zeros(taps)
    impulse[(taps - 1) // 2] = 1.0
    kernels = {}
    below = np.zeros(taps)
    for name, edge in bands:
        upper = impulse if edge is None else lowpass(edge, samplerate, taps)
        kernels[name] = upper - below
        below = upper
    return kernels


def encode(sources, bands, negate=(), samplerate=SAMPLERATE, segment=SEGMENT, **extra):
    """The weights file of a model whose sources (in model order) are the given bands; the sources in
    `negate` come out with their sign turned, so that only the right bag weights give the right stems.
    `extra` goes into the metadata."""
    kernels = band_kernels(bands, samplerate)
    rows = [(-1.0 if name in negate else 1.0) * kernels[name] for name in sources]
    metadata = {
        "model": "bandsplit",
        "sources": json.dumps(list(sources)),
        "samplerate": str(samplerate),
        "audio_channels": "2",
        "segment": repr(float(segment)),
        "bands": json.dumps([[name, edge] for name, edge in bands]),
        **extra,
    }
    return tensorfile.encode({"kernels": np.asarray(rows, dtype=np.float32)}, metadata)


def write(path, sources, bands, negate=(), **options):
    data = encode(sources, bands, negate, **options)
    with open(path, "wb") as f:
        f.write(data)
    return data


def build(tensors, metadata):
    import torch

    from .module import SeparatorBase

    class BandSplit(SeparatorBase):
        def __init__(self):
            super().__init__(metadata)
            kernels = torch.from_numpy(tensors["kernels"])
            if kernels.dim() != 2 or kernels.shape[0] != len(self.sources) or kernels.shape[1] % 2 != 1:
                raise ValueError("bandsplit: one odd-length kernel per source expected")
            self.register_buffer("kernels", kernels[:, None, :])

        def valid_length(self, length):
            # Half a kernel of real neighbours on each side: a block then filters exactly as the whole
            # signal does, and the separator's overlap-add gives the full-signal result.
            return length + self.kernels.shape[-1] - 1

        def forward(self, mix):
            # Convolution through the FFT: a direct 1,023-tap filter of several stems is slow on a processor.
            batch, channels, length = mix.shape
            taps = self.kernels.shape[-1]
            size = 1 << (length + taps - 2).bit_length()
            spectrum = torch.fft.rfft(mix.reshape(batch * channels, 1, length), size)
            full = torch.fft.irfft(spectrum * torch.fft.rfft(self.kernels[:, 0], size), size)
            out = full[..., taps // 2 : taps // 2 + length]
            return out.reshape(batch, channels, len(self.sources), length).transpose(1, 2)

    return BandSplit()
