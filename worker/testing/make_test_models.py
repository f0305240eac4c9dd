#!/usr/bin/env python3
"""Writes the test models' files as a model hub lays them out, and the table of their sizes and digests.

    make_test_models.py --out DIR --publisher NAME

DIR/hub/<NAME>/<repository>/resolve/<revision>/<signature>.safetensors  the three separation models
    ("bandsplit": htdemucs, the four files of htdemucs_ft, htdemucs_6s)
DIR/hub/openai/<repository>/resolve/<revision>/<file>                   the ten files of each Whisper
    model ("tonewords")
DIR/test-models.json   the descriptors with the test files' sizes and SHA-256 digests (pretty JSON)

One line per file goes to standard output: digest, size, path. Test builds run it at build time.
"""

import argparse
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zorvane_testmodels import bandsplit, tonewords  # noqa: E402

FOUR = ("drums", "bass", "other", "vocals")
SIX = ("drums", "bass", "other", "vocals", "guitar", "piano")
# id, repository name, revision, weight files, stems.
SEPARATION = (
    ("htdemucs", "HTDemucs", "cbc8a9b1a87023b7fd74e7b3412e6321c0eab003", ("955717e8",), FOUR),
    (
        "htdemucs_ft",
        "HTDemucs-ft",
        "d74ac89c3a1e874fc78f152555cf4d8533f06cd4",
        ("f7e0c4bc", "d12395a8", "92cfc3b6", "04573f0d"),
        FOUR,
    ),
    ("htdemucs_6s", "HTDemucs-6s", "3c5ee475be622df764938de97e4281a7b07ffa58", ("5c90dfd2",), SIX),
)
# id, repository, revision.
WHISPER = (
    ("whisper-small", "openai/whisper-small", "973afd24965f72e36ca33b3055d56a652f456b4d"),
    ("whisper-large-v3-turbo", "openai/whisper-large-v3-turbo", "41f01f3fe87f28c78e2fbf8b568835947dd65ed9"),
)


def separation_files(model_id, signatures, stems):
    """Signature -> bytes. In a bag of several files, file k supplies stem k and gives the other stems
    negated: only the bag's weights (one-hot rows) give right stems."""
    bands = bandsplit.SIX_BANDS if len(stems) == 6 else bandsplit.FOUR_BANDS
    files = {}
    for k, signature in enumerate(signatures):
        negate = [s for j, s in enumerate(stems) if j != k] if len(signatures) > 1 else []
        files[signature] = bandsplit.encode(stems, bands, negate, signature=signature, bag=model_id)
    return files


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
    os.replace(part, path)


def _entry(out, relative, name, data, lines):
    _write(os.path.join(out, relative), data)
    digest = hashlib.sha256(data).hexdigest()
    lines.append(f"{digest}  {len(data)}  {relative}")
    return {"name": name, "sha256": digest, "size": len(data), "path": relative}


def generate(out, publisher):
    """Writes every file under `out`; returns the table."""
    lines = []
    table = {"publisher": publisher, "hub": "hub", "separation": [], "whisper": []}
    for model_id, repository, revision, signatures, stems in SEPARATION:
        repo = f"{publisher}/{repository}"
        files = separation_files(model_id, signatures, stems)
        entries = [
            _entry(out, f"hub/{repo}/resolve/{revision}/{sig}.safetensors", sig, files[sig], lines)
            for sig in signatures
        ]
        table["separation"].append(
            {"id": model_id, "repository": repo, "revision": revision, "stems": list(stems), "files": entries}
        )
    for model_id, repo, revision in WHISPER:
        files = tonewords.model_files(repo)
        entries = [
            _entry(out, f"hub/{repo}/resolve/{revision}/{name}", name, data, lines)
            for name, data in files.items()
        ]
        table["whisper"].append({"id": model_id, "repo": repo, "revision": revision, "files": entries})
    _write(os.path.join(out, "test-models.json"), (json.dumps(table, indent=2) + "\n").encode("utf-8"))
    return table, lines


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the test models' hub files and their table.")
    parser.add_argument("--out", required=True, help="folder for hub/ and test-models.json")
    parser.add_argument("--publisher", required=True, help="hub account of the separation repositories")
    args = parser.parse_args(argv)
    if not args.publisher or "/" in args.publisher or args.publisher in (".", ".."):
        parser.error("--publisher must be one path component")
    _, lines = generate(os.path.abspath(args.out), args.publisher)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
