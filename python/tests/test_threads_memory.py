"""Threads at once give the results of one thread; a 600 dpi page coded a thousand times
leaves the process's resident size where it was."""

import concurrent.futures
import ctypes
import gc
import os

import numpy as np

import tavrix_jb2
from conftest import page

JOBS = [dict(), dict(tpgdon=True), dict(template=1), dict(template=2, at=[(-2, -1)]), dict(template=3, tpgdon=True),
        dict(embedded=True), dict(optimize=True, jobs=3), dict(sltp="native", tpgdon=True)]


def job(index):
    image = page(300 + index, 500 + 3 * index, seed=index)
    options = JOBS[index % len(JOBS)]
    data = tavrix_jb2.encode(image, **options)
    pixels = tavrix_jb2.decode(data, embedded=options.get("embedded", False))
    described = tavrix_jb2.info(data, embedded=options.get("embedded", False))
    return data, pixels, described


def test_eight_threads_at_once_give_the_same_results():
    alone = [job(index) for index in range(32)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(2):
            together = list(pool.map(job, range(32)))
            for (data, pixels, described), (data1, pixels1, described1) in zip(together, alone):
                assert data == data1 and described == described1
                assert np.array_equal(pixels, pixels1)


def resident_bytes():
    """The resident size once the allocator has given its free pages back (glibc's malloc_trim),
    so that what the allocator keeps for reuse does not count as a leak."""
    gc.collect()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (AttributeError, OSError):
        pass
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_calls_on_a_600_dpi_page_do_not_grow_memory():
    # 8.5 x 11 inches at 600 dpi: lines of glyph-sized marks inside the margins.
    rng = np.random.default_rng(600)
    image = np.zeros((6600, 5100), bool)
    for y in range(300, 6300, 80):
        for x in rng.integers(300, 4700, 30):
            image[y:y + 40, x:x + rng.integers(10, 60)] = rng.random((40, 1)) < 0.7
    data = tavrix_jb2.encode(image, tpgdon=True)

    def calls(count):
        for _ in range(count):
            assert len(tavrix_jb2.encode(image, tpgdon=True)) == len(data)
            assert tavrix_jb2.decode(data).shape == image.shape

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(calls, [3] * 4))  # warm up: each thread's allocator pool, numpy's caches
        before = resident_bytes()
        list(pool.map(calls, [125] * 4))  # 500 encodes and 500 decodes
    grown = resident_bytes() - before
    # One page is 4.2 MB packed and 33.7 MB as a bool array: a leak of either per call
    # would be gigabytes, and one of the decoder's 64 KiB context table per call, 62 MiB.
    print("resident size grew by %.1f MiB over 1000 calls" % (grown / 2**20))
    assert grown < 16 << 20, "resident size grew by %d MiB" % (grown >> 20)
