"""Stand-in of `demucs.apply`: a bag of models and `apply_model` with the separator's own loop: shifted
passes (a random offset of up to half a second each) averaged, then blocks of one segment cut with the
overlap and overlap-added with triangular weights, each block padded with its real neighbours to the
model's valid length. The callback gets the separator's records ("state" "start" and "end", "segment_offset",
"audio_length", "model_idx_in_bag", "shift_idx" inside shifted passes, "models"). Every call, shift and
callback record is logged (zorvane_testmodels.calllog)."""

import random

import torch

from zorvane_testmodels import calllog


class BagOfModels(torch.nn.Module):
    def __init__(self, models, weights=None, segment=None):
        super().__init__()
        if not models:
            raise ValueError("a bag needs at least one model")
        first = models[0]
        for other in models[1:]:
            if (other.sources, other.samplerate, other.audio_channels) != (
                first.sources,
                first.samplerate,
                first.audio_channels,
            ):
                raise ValueError("the models of a bag must share sources, sample rate and channels")
        calllog.record("BagOfModels", models=len(models), weights=weights, segment=segment)
        if segment is not None:
            for model in models:
                model.segment = float(segment)
        if weights is None:
            weights = [[1.0] * len(first.sources) for _ in models]
        if len(weights) != len(models) or any(len(row) != len(first.sources) for row in weights):
            raise ValueError("bag weights: one row per model, one column per source")
        self.models = torch.nn.ModuleList(models)
        self.weights = [[float(w) for w in row] for row in weights]
        self.sources = list(first.sources)
        self.samplerate = first.samplerate
        self.audio_channels = first.audio_channels
        self.segment = min(model.segment for model in models)


class _Chunk:
    """The frames [offset, offset + length) of a tensor; reads past the tensor's ends give zeros."""

    def __init__(self, tensor, offset=0, length=None):
        # A chunk of a chunk ends where its parent ends, but pads from the whole tensor.
        available = (tensor.length if isinstance(tensor, _Chunk) else tensor.shape[-1]) - offset
        if isinstance(tensor, _Chunk):
            offset += tensor.offset
            tensor = tensor.tensor
        self.tensor = tensor
        self.offset = offset
        self.length = available if length is None else min(available, length)

    def padded(self, target):
        """`target` frames centred on the chunk, taken from the tensor where it has them."""
        start = self.offset - (target - self.length) // 2
        end = start + target
        lo = max(0, start)
        hi = min(self.tensor.shape[-1], end)
        return torch.nn.functional.pad(self.tensor[..., lo:hi], (lo - start, end - hi))


def _notify(callback, arg, state):
    record = dict(arg, state=state)
    calllog.record("callback", **record)
    if callback is not None:
        callback(record)


def _triangle(length, power):
    half = length // 2
    weight = torch.cat([torch.arange(1, half + 1), torch.arange(length - half, 0, -1)]).float()
    return (weight / weight.max()) ** power


def _apply(model, mix, shifts, split, overlap, power, device, segment, callback, arg):
    chunk = mix if isinstance(mix, _Chunk) else _Chunk(mix)
    batch, channels = chunk.tensor.shape[0], chunk.tensor.shape[1]
    length = chunk.length
    if isinstance(model, BagOfModels):
        arg["models"] = len(model.models)
        estimates = 0
        totals = [0.0] * len(model.sources)
        for index, (sub, weights) in enumerate(zip(model.models, model.weights)):
            arg["model_idx_in_bag"] = index
            out = _apply(sub, chunk, shifts, split, overlap, power, device, segment, callback, arg)
            for k, w in enumerate(weights):
                out[:, k] *= w
                totals[k] += w
            estimates = estimates + out
        for k, total in enumerate(totals):
            estimates[:, k] /= total
        return estimates

    model.to(device)
    if shifts:
        max_shift = int(0.5 * model.samplerate)
        padded = chunk.padded(length + 2 * max_shift)
        out = 0
        for shift_idx in range(shifts):
            offset = random.randint(0, max_shift)
            calllog.record(
                "shift", shift_idx=shift_idx, offset=offset, model_idx_in_bag=arg["model_idx_in_bag"]
            )
            arg["shift_idx"] = shift_idx
            shifted = _Chunk(padded, offset, length + max_shift - offset)
            res = _apply(model, shifted, 0, split, overlap, power, device, segment, callback, arg)
            out = out + res[..., max_shift - offset :]
        return out / shifts
    if split:
        segment_length = int(model.samplerate * (segment if segment is not None else model.segment))
        stride = int((1 - overlap) * segment_length)
        out = torch.zeros(batch, len(model.sources), channels, length)
        sum_weight = torch.zeros(length)
        weight = _triangle(segment_length, power)
        arg["audio_length"] = length
        for offset in range(0, length, stride):
            arg["segment_offset"] = offset
            _notify(callback, arg, "start")
            block = _apply(
                model,
                _Chunk(chunk, offset, segment_length),
                0,
                False,
                overlap,
                power,
                device,
                segment,
                None,
                arg,
            )
            _notify(callback, arg, "end")
            n = block.shape[-1]
            out[..., offset : offset + n] += weight[:n] * block.cpu()
            sum_weight[offset : offset + n] += weight[:n]
        return out / sum_weight
    valid = model.valid_length(length)
    result = model(chunk.padded(valid).to(device))
    trim = (result.shape[-1] - length) // 2
    return result[..., trim : trim + length]


def apply_model(
    model,
    mix,
    shifts=1,
    split=True,
    overlap=0.25,
    transition_power=1.0,
    progress=False,
    device=None,
    num_workers=0,
    segment=None,
    pool=None,
    lock=None,
    callback=None,
    callback_arg=None,
):
    calllog.record(
        "apply_model",
        shape=list(mix.shape),
        shifts=shifts,
        split=split,
        overlap=overlap,
        segment=segment,
        device=str(device),
        grad=torch.is_grad_enabled(),
        threads=torch.get_num_threads(),
        callback=callback is not None,
    )
    device = mix.device if device is None else torch.device(device)
    arg = {"model_idx_in_bag": 0, "models": 1} if callback_arg is None else dict(callback_arg)
    return _apply(model, mix, shifts, split, overlap, transition_power, device, segment, callback, arg)
