"""Test models behind the stand-ins of the separator and recogniser packages, and the writers of their
weights. A separation model's weights name its architecture in their metadata ("model")."""

from . import tensorfile


def load_separator(path):
    from . import bandsplit, gainoffset

    tensors, metadata = tensorfile.read(path)
    builders = {"gainoffset": gainoffset.build, "bandsplit": bandsplit.build}
    name = metadata.get("model")
    if name not in builders:
        raise ValueError(f"{path}: no separation model named {name!r}")
    return builders[name](tensors, metadata)
