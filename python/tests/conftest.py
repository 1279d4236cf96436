"""Fixtures of the module's tests: the jb2 tool they compare with, the shared test files,
and images written as the tool reads them.

Run from the repository root after a build with -DTAVRIX_PYTHON=ON:
    PYTHONPATH=build/python /usr/bin/python3 -m pytest python/tests
TAVRIX_JB2 names the tool (default build/jb2), TAVRIX_SHARED_DIR the shared files
(default ../shared beside the repository)."""

import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
try:
    import tavrix_jb2  # noqa: F401
except ImportError:  # not on PYTHONPATH: the default build tree
    sys.path.insert(0, str(ROOT / "build" / "python"))


@pytest.fixture(scope="session")
def jb2():
    """Runs the jb2 tool: jb2("encode", ...) -> CompletedProcess (bytes stdout, text stderr)."""
    path = pathlib.Path(os.environ.get("TAVRIX_JB2", ROOT / "build" / "jb2"))
    if not path.exists():
        pytest.skip("the jb2 tool is not built at %s (set TAVRIX_JB2)" % path)

    def run(*args, check=True):
        result = subprocess.run([str(path)] + [str(a) for a in args], capture_output=True)
        result.stderr = result.stderr.decode()
        if check and result.returncode != 0:
            raise AssertionError("jb2 %s: exit %d: %s" % (" ".join(map(str, args)), result.returncode, result.stderr))
        return result

    return run


@pytest.fixture(scope="session")
def shared():
    base = pathlib.Path(os.environ.get("TAVRIX_SHARED_DIR", ROOT.parent / "shared"))
    files = base / "testfiles"
    if not files.is_dir():
        pytest.skip("the shared test files are not at %s (set TAVRIX_SHARED_DIR)" % files)
    return files


def page(height, width, seed=1, density=0.5, noise=0.01):
    """A text-like page: rows of short black runs on white, with some noise."""
    rng = np.random.default_rng(seed)
    image = np.zeros((height, width), bool)
    for y in range(2, max(3, height - 10), 9):
        for x in rng.integers(0, max(1, width - 4), max(1, width // 12)):
            image[y:y + 7, x:x + int(rng.integers(1, 9))] = rng.random((min(7, height - y), 1)) < density
    if noise:
        image ^= rng.random(image.shape) < noise
    return image


def write_pbm(path, image):
    """A raw P4 PBM, 1 = black."""
    height, width = image.shape
    with open(path, "wb") as file:
        file.write(b"P4\n%d %d\n" % (width, height))
        file.write(np.packbits(np.ascontiguousarray(image, dtype=bool), axis=1).tobytes())
    return path


def read_pbm(data):
    """A raw P4 PBM's pixels as a bool array."""
    header = re.match(rb"P4\s+(\d+)\s+(\d+)\s", data)
    assert header, data[:20]
    width, height = int(header.group(1)), int(header.group(2))
    rows = np.frombuffer(data[header.end():], np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)
