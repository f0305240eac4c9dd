"""Test-only stand-in of the recogniser package (Transformers is not packaged for Debian): the Whisper
classes and the speech-recognition pipeline, over the "tonewords" recogniser of `zorvane_testmodels`
that a folder's config.json names. Every call is logged (zorvane_testmodels.calllog). Release builds never
carry it."""

import json
import os

import numpy as np

from zorvane_testmodels import calllog, tonewords


def _read_json(folder, name):
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        raise OSError(f"{folder} has no file {name}")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class WhisperForConditionalGeneration:
    @classmethod
    def from_pretrained(cls, path, **kwargs):
        calllog.record("model.from_pretrained", path=str(path), **kwargs)
        folder = str(path)
        config = _read_json(folder, "config.json")
        if "tonewords" not in (config.get("architectures") or []):
            raise ValueError(f"{folder}: config.json names no architecture this stand-in knows")
        if kwargs.get("use_safetensors") is False:
            raise ValueError("tonewords weights exist only as safetensors")
        model = tonewords.build(folder, config)
        dtype = kwargs.get("dtype", kwargs.get("torch_dtype"))
        return model.to(dtype) if dtype is not None else model


class _Tokenizer:
    def __init__(self, words):
        self.words = words


class _FeatureExtractor:
    def __init__(self, sampling_rate):
        self.sampling_rate = sampling_rate


class WhisperProcessor:
    def __init__(self, tokenizer, feature_extractor):
        self.tokenizer = tokenizer
        self.feature_extractor = feature_extractor

    @classmethod
    def from_pretrained(cls, path, **kwargs):
        calllog.record("processor.from_pretrained", path=str(path), **kwargs)
        folder = str(path)
        rate = _read_json(folder, "preprocessor_config.json").get("sampling_rate")
        return cls(_Tokenizer(tonewords.read_words(folder)), _FeatureExtractor(rate))


class _SpeechRecognition:
    def __init__(self, model, tokenizer, feature_extractor):
        self.model = model
        self.tokenizer = tokenizer
        self.feature_extractor = feature_extractor

    def __call__(
        self,
        inputs,
        return_timestamps=None,
        chunk_length_s=None,
        stride_length_s=None,
        generate_kwargs=None,
        **kwargs,
    ):
        import torch

        if isinstance(inputs, dict):
            raw, rate = inputs["raw"], inputs.get("sampling_rate")
        else:
            raw, rate = inputs, self.feature_extractor.sampling_rate
        raw = np.asarray(raw)
        calllog.record(
            "pipeline.call",
            samples=int(raw.size),
            peak=float(np.max(np.abs(raw))) if raw.size else 0.0,
            sampling_rate=rate,
            return_timestamps=return_timestamps,
            chunk_length_s=chunk_length_s,
            stride_length_s=stride_length_s,
            generate_kwargs=generate_kwargs,
            threads=torch.get_num_threads(),
            **kwargs,
        )
        if rate != self.feature_extractor.sampling_rate:
            raise ValueError(f"the recogniser takes {self.feature_extractor.sampling_rate} Hz, not {rate}")
        if return_timestamps != "word":
            raise ValueError("tonewords answers word time stamps only")
        chunks = tonewords.chunks(self.model, self.tokenizer.words, raw)
        return {"text": "".join(c["text"] for c in chunks), "chunks": chunks}


def pipeline(
    task=None, model=None, tokenizer=None, feature_extractor=None, device=None, dtype=None, **kwargs
):
    calllog.record("pipeline", task=task, device=str(device), dtype=dtype, **kwargs)
    if task != "automatic-speech-recognition":
        raise ValueError(f"no pipeline for {task!r}")
    if tokenizer is None or feature_extractor is None:
        raise ValueError("the pipeline needs the processor's tokenizer and feature extractor")
    return _SpeechRecognition(model, tokenizer, feature_extractor)
