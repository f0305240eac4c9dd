"""The safetensors file format, written and read with numpy: an 8-byte little-endian header length, a
JSON header (tensor name -> dtype, shape, data offsets; "__metadata__" -> text pairs), then the raw
little-endian data. No Debian package provides it."""

import json
import os
import struct

import numpy as np

_DTYPES = {
    "F64": "<f8",
    "F32": "<f4",
    "F16": "<f2",
    "I64": "<i8",
    "I32": "<i4",
    "I16": "<i2",
    "I8": "i1",
    "U8": "u1",
}
_NAMES = {np.dtype(v): k for k, v in _DTYPES.items()}
_MAX_HEADER = 100 * 1024 * 1024


class TensorFileError(ValueError):
    pass


def encode(tensors, metadata=None):
    """The bytes of a file holding `tensors` (name -> numpy array), sorted by name, and `metadata`."""
    header = {}
    if metadata:
        header["__metadata__"] = {str(k): str(v) for k, v in metadata.items()}
    blobs = []
    offset = 0
    for name in sorted(tensors):
        array = np.asarray(tensors[name])
        dtype = array.dtype.newbyteorder("<") if array.dtype.byteorder == ">" else array.dtype
        if dtype not in _NAMES:
            raise TensorFileError(f"unsupported dtype {array.dtype} for {name}")
        blob = np.ascontiguousarray(array, dtype=dtype).tobytes()
        header[name] = {
            "dtype": _NAMES[dtype],
            "shape": list(array.shape),
            "data_offsets": [offset, offset + len(blob)],
        }
        blobs.append(blob)
        offset += len(blob)
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    text += b" " * (-len(text) % 8)  # the data starts 8-byte aligned
    return struct.pack("<Q", len(text)) + text + b"".join(blobs)


def write(path, tensors, metadata=None):
    data = encode(tensors, metadata)
    part = str(path) + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, path)
    return data


def decode(data):
    """(tensors, metadata) of a file's bytes; every length and offset is checked against the data."""
    if len(data) < 8:
        raise TensorFileError("file shorter than its header length")
    (size,) = struct.unpack("<Q", data[:8])
    if size > _MAX_HEADER or 8 + size > len(data):
        raise TensorFileError("header length past the end of the file")
    try:
        header = json.loads(data[8 : 8 + size].decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as exc:
        raise TensorFileError(f"header is not JSON: {exc}") from None
    if not isinstance(header, dict):
        raise TensorFileError("header is not an object")
    metadata = header.pop("__metadata__", None) or {}
    if not isinstance(metadata, dict) or not all(isinstance(v, str) for v in metadata.values()):
        raise TensorFileError("metadata must map names to texts")
    body = memoryview(data)[8 + size :]
    tensors = {}
    for name, info in header.items():
        try:
            dtype = np.dtype(_DTYPES[info["dtype"]])
            shape = [int(d) for d in info["shape"]]
            begin, end = (int(v) for v in info["data_offsets"])
        except (KeyError, TypeError, ValueError):
            raise TensorFileError(f"bad entry for {name}") from None
        count = int(np.prod(shape)) if shape else 1
        if (
            min(shape, default=0) < 0
            or not 0 <= begin <= end <= len(body)
            or end - begin != count * dtype.itemsize
        ):
            raise TensorFileError(f"data of {name} does not fit its shape")
        tensors[name] = np.frombuffer(body[begin:end], dtype=dtype).reshape(shape).copy()
    return tensors, metadata


def read(path):
    with open(path, "rb") as f:
        return decode(f.read())
