#!/usr/bin/env python3
"""Converts a folder of page images into JBIG2 files through a Dask cluster.

    python3 examples/dask_batch.py [--scheduler ADDRESS | --local N] [OPTIONS] IN_DIR OUT_DIR

Every PBM, PGM, PPM, PNG and TIFF file in IN_DIR becomes OUT_DIR/NAME.jb2, byte for byte
what `jb2 encode -o OUT_DIR` writes for it: one Dask task per file, which reads the file
with the tool's readers (every image of a netpbm stream, every page of a TIFF, gray and
colour through the tool's threshold) and codes it with tavrix_jb2.encode_file, a file of
several pages one JBIG2 file of as many. The output is written under a temporary name
beside its place and renamed when complete, so a failure never leaves a partial file. A
file that fails is reported (`dask_batch: FILE: what went wrong`) and the others go on; at
the end one summary line follows, as `jb2 encode -o` prints it, and the exit status is 1
when a file failed.

--local N starts a LocalCluster of N worker processes on this machine (the default, with
one per processor); --scheduler ADDRESS uses a running cluster (`dask scheduler` and
`dask worker ADDRESS` on other hosts). The workers read IN_DIR and write OUT_DIR under the
same paths, so with a real cluster both must be on a file system that every worker sees,
and each worker needs the tavrix_jb2 module (`cmake --install`).

convert_file() is the whole task: under Spark the same function runs in mapPartitions
(see the README).
"""

import argparse
import os
import sys
import tempfile
import time

PROGRAM = "dask_batch"
INPUT_EXTENSIONS = (".pbm", ".pgm", ".ppm", ".pnm", ".png", ".tif", ".tiff")


def convert_file(in_path, out_path, options):
    """Codes one image file: the outcome as a dict (ok, error, bytes_in, bytes_out, pages,
    pixels, bitmap_bytes). Runs on a worker; imports there, so that the function travels
    by name."""
    import tavrix_jb2

    outcome = {"input": in_path, "ok": False, "error": None, "bytes_in": 0, "bytes_out": 0, "pages": 0, "pixels": 0,
               "bitmap_bytes": 0}
    try:
        outcome["bytes_in"] = os.path.getsize(in_path)
        data = tavrix_jb2.encode_file(in_path, **options)
        # The pages' sizes from the file's headers, for the summary.
        meta = tavrix_jb2.info(data)
        sizes = [(p["width"], p["height"]) for p in meta.get("page_list", [meta])]
        directory = os.path.dirname(out_path) or "."
        handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(out_path), dir=directory)
        try:
            with os.fdopen(handle, "wb") as file:
                file.write(data)
            os.replace(temporary, out_path)
        except BaseException:
            os.unlink(temporary)
            raise
        outcome.update(ok=True, bytes_out=len(data), pages=len(sizes), pixels=sum(w * h for w, h in sizes),
                       bitmap_bytes=sum((w + 7) // 8 * h for w, h in sizes))
    except Exception as error:  # reported per page; the batch goes on
        outcome["error"] = str(error) or type(error).__name__
    return outcome


def plan(in_dir, out_dir):
    """(input, output) pairs of the pages in in_dir, and the failures found before running."""
    pairs, failures, seen = [], [], {}
    for name in sorted(os.listdir(in_dir)):
        path = os.path.join(in_dir, name)
        if not os.path.isfile(path) or not name.lower().endswith(INPUT_EXTENSIONS):
            continue
        output = os.path.join(out_dir, os.path.splitext(name)[0] + ".jb2")
        if output in seen:
            failures.append((path, "gives the same output name as %s: %s" % (seen[output], output)))
            continue
        seen[output] = path
        pairs.append((path, output))
    return pairs, failures


def summary(converted, total, pages, bitmap_bytes, bytes_out, pixels, seconds, workers):
    """As `jb2 encode -o` sums up a batch: the ratio sets the pages' bitmaps (one bit a pixel)
    against the JBIG2 bytes."""
    ratio = "%.2f" % (bitmap_bytes / bytes_out) if bytes_out else "-"
    mpx = pixels / 1e6
    rate = "%.1f Mpx/s, %.1f pages/s" % (mpx / seconds, pages / seconds) if seconds > 0 else "-"
    return ("%s: %d of %d files converted on %d workers; %d pages, %d bytes of bitmap to %d bytes, ratio %s:1; "
            "%.1f Mpx in %.2f s (%s)" % (PROGRAM, converted, total, workers, pages, bitmap_bytes, bytes_out, ratio,
                                          mpx, seconds, rate))


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[1])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--local", metavar="N", type=int, help="a LocalCluster of N worker processes")
    parser.add_argument("--template", type=int, default=0, help="GBTEMPLATE 0 to 3")
    parser.add_argument("--tpgdon", action="store_true", help="typical prediction")
    parser.add_argument("--optimize", action="store_true", help="the smallest of the --optimize choices")
    parser.add_argument("--symbols", action="store_true", help="symbol coding, as jb2 encode --symbols")
    parser.add_argument("--threshold", default="otsu",
                        help="gray and colour: N (0 to 255), otsu (the default) or sauvola[=WINDOW[,K]]")
    parser.add_argument("in_dir", metavar="IN_DIR")
    parser.add_argument("out_dir", metavar="OUT_DIR")
    args = parser.parse_args(argv)
    # One thread a task for --optimize's tries: the cluster runs the files side by side, as
    # jb2's own batches do.
    options = {"template": args.template, "tpgdon": args.tpgdon, "optimize": args.optimize, "symbols": args.symbols,
               "threshold": args.threshold, "jobs": 1}

    from dask.distributed import Client, LocalCluster, as_completed

    os.makedirs(args.out_dir, exist_ok=True)
    pairs, failures = plan(args.in_dir, args.out_dir)
    for path, why in failures:
        print("%s: %s: %s" % (PROGRAM, path, why), file=sys.stderr)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.local or os.cpu_count(), threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    workers = len(client.scheduler_info()["workers"])
    start = time.monotonic()
    converted = pages = bitmap_bytes = bytes_out = pixels = 0
    try:
        futures = client.map(convert_file, [i for i, _ in pairs], [o for _, o in pairs], options=options,
                             pure=False)
        for future in as_completed(futures):
            outcome = future.result()
            if outcome["ok"]:
                converted += 1
                pages += outcome["pages"]
                bitmap_bytes += outcome["bitmap_bytes"]
                bytes_out += outcome["bytes_out"]
                pixels += outcome["pixels"]
            else:
                print("%s: %s: %s" % (PROGRAM, outcome["input"], outcome["error"]), file=sys.stderr)
    finally:
        seconds = time.monotonic() - start
        client.close()
        if not args.scheduler:
            cluster.close()
    total = len(pairs) + len(failures)
    print(summary(converted, total, pages, bitmap_bytes, bytes_out, pixels, seconds, workers), file=sys.stderr)
    return 0 if converted == total else 1


if __name__ == "__main__":
    sys.exit(main())
