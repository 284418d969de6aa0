#!/usr/bin/env python3
"""Writes a release-like archive for the extraction benchmark.

usage: make_archive.py OUTPUT.tar.gz TOTAL_MB FILE_COUNT

The bundle "Pendrel.app" holds FILE_COUNT files of mixed sizes (many small text-like files,
machine-code-like binaries, incompressible media and a few large libraries) in a few hundred
nested folders, about TOTAL_MB megabytes in all, packed by tar and gzip at its default level.
The content is seeded, so the same arguments always give the same archive.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

POOL = 8 * 1024 * 1024


def pools(rng):
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(2000)]
    text = " ".join(rng.choices(words, k=POOL // 5)).encode()[:POOL]
    # Machine code: a few thousand instruction words with a skewed frequency, and runs of zeros.
    instructions = [rng.randbytes(4) for _ in range(3000)]
    weights = [1.0 / (i + 1) for i in range(len(instructions))]
    parts, length = [], 0
    while length < POOL:
        if rng.random() < 0.02:
            part = bytes(rng.randint(8, 256))
        else:
            part = b"".join(rng.choices(instructions, weights=weights, k=256))
        parts.append(part)
        length += len(part)
    binary = b"".join(parts)[:POOL]
    media = rng.randbytes(POOL)
    return {"text": text, "binary": binary, "media": media}


def content(rng, pool, size, label):
    out = bytearray(label.encode())
    while len(out) < size:
        start = rng.randrange(POOL)
        out += pool[start:start + min(size - len(out), POOL - start)]
    return bytes(out[:size])


def main():
    output, total_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(20261212)
    data = pools(rng)

    folders = ["Contents/MacOS", "Contents/Frameworks"]
    for i in range(max(count // 25, 1)):
        parent = rng.choice(folders[:1] + folders[1:] if i else folders)
        root = rng.choice(["Contents/Resources", "Contents/Frameworks", parent])
        folders.append(f"{root}/d{i:04d}")

    plan = []
    for i in range(count):
        draw = rng.random()
        if i < 10:
            kind, size = "binary", rng.randint(8, 24) * 1024 * 1024
        elif draw < 0.6:
            kind, size = "text", int(rng.lognormvariate(8.5, 1.2))
        elif draw < 0.9:
            kind, size = "binary", int(rng.lognormvariate(10, 1.3))
        else:
            kind, size = "media", int(rng.lognormvariate(11, 1.0))
        plan.append((kind, max(size, 1)))
    scale = total_mb * 1024 * 1024 / sum(size for _, size in plan)

    staging = tempfile.mkdtemp(dir=os.path.dirname(os.path.abspath(output)))
    try:
        bundle = os.path.join(staging, "Pendrel.app")
        for folder in folders:
            os.makedirs(os.path.join(bundle, folder), exist_ok=True)
        for i, (kind, size) in enumerate(plan):
            path = os.path.join(bundle, rng.choice(folders), f"f{i:05d}.{kind}")
            with open(path, "wb") as out:
                out.write(content(rng, data[kind], max(int(size * scale), 1), path))
            if kind == "binary":
                os.chmod(path, 0o755)
        os.symlink("MacOS", os.path.join(bundle, "Contents/Current"))
        partial = output + ".partial"
        subprocess.run(["tar", "-C", staging, "-czf", partial, "Pendrel.app"], check=True)
        os.replace(partial, output)
    finally:
        shutil.rmtree(staging)


if __name__ == "__main__":
    main()
