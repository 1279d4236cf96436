#!/usr/bin/env python3
"""Converts a folder of page images into JBIG2 files through a Dask cluster.

    python3 examples/dask_batch.py [--scheduler ADDRESS | --local N] [OPTIONS] IN_DIR OUT_DIR

Every PBM and PNG file in IN_DIR (what `jb2 encode` takes) becomes OUT_DIR/NAME.jb2, one
Dask task per page. Each task reads its page, codes it with tavrix_jb2.encode and writes
the file under a temporary name beside its place, renamed when complete, so a failure never
leaves a partial file. A page that fails is reported (`dask_batch: FILE: what went wrong`)
and the others go on; at the end one summary line follows, as `jb2 encode -o` prints it,
and the exit status is 1 when a page failed.

--local N starts a LocalCluster of N worker processes on this machine (the default, with
one per processor); --scheduler ADDRESS uses a running cluster (`dask scheduler` and
`dask worker ADDRESS` on other hosts). The workers read IN_DIR and write OUT_DIR under the
same paths, so with a real cluster both must be on a file system that every worker sees,
and each worker needs the tavrix_jb2 module (`cmake --install`).

convert_page() is the whole task: under Spark the same function runs in mapPartitions
(see the README).
"""

import argparse
import os
import sys
import tempfile
import time

PROGRAM = "dask_batch"
INPUT_EXTENSIONS = (".pbm", ".png")


def convert_page(in_path, out_path, options):
    """Codes one page: the outcome as a dict (ok, error, bytes_in, bytes_out, pixels).
    Runs on a worker; imports there, so that the function travels by name."""
    import tavrix_jb2
    from PIL import Image

    outcome = {"input": in_path, "ok": False, "error": None, "bytes_in": 0, "bytes_out": 0, "pixels": 0}
    try:
        outcome["bytes_in"] = os.path.getsize(in_path)
        with Image.open(in_path) as image:
            image.load()
            data = tavrix_jb2.encode(image, **options)
            width, height = image.size
        directory = os.path.dirname(out_path) or "."
        handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(out_path), dir=directory)
        try:
            with os.fdopen(handle, "wb") as file:
                file.write(data)
            os.replace(temporary, out_path)
        except BaseException:
            os.unlink(temporary)
            raise
        outcome.update(ok=True, bytes_out=len(data), pixels=width * height)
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


def summary(converted, total, bytes_in, bytes_out, pixels, seconds, workers):
    ratio = "%.2f" % (bytes_in / bytes_out) if bytes_out else "-"
    mpx = pixels / 1e6
    rate = "%.1f Mpx/s, %.1f pages/s" % (mpx / seconds, converted / seconds) if seconds > 0 else "-"
    return ("%s: %d of %d files converted on %d workers; %d bytes in, %d bytes out, ratio %s:1; "
            "%.1f Mpx in %.2f s (%s)" % (PROGRAM, converted, total, workers, bytes_in, bytes_out, ratio, mpx,
                                          seconds, rate))


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[1])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--local", metavar="N", type=int, help="a LocalCluster of N worker processes")
    parser.add_argument("--template", type=int, default=0, help="GBTEMPLATE 0 to 3")
    parser.add_argument("--tpgdon", action="store_true", help="typical prediction")
    parser.add_argument("--optimize", action="store_true", help="the smallest of the --optimize choices")
    parser.add_argument("--threshold", type=int, default=128, help="gray and colour: darker than this is black")
    parser.add_argument("in_dir", metavar="IN_DIR")
    parser.add_argument("out_dir", metavar="OUT_DIR")
    args = parser.parse_args(argv)
    options = {"template": args.template, "tpgdon": args.tpgdon, "optimize": args.optimize,
               "threshold": args.threshold}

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
    converted = bytes_in = bytes_out = pixels = 0
    try:
        futures = client.map(convert_page, [i for i, _ in pairs], [o for _, o in pairs], options=options,
                             pure=False)
        for future in as_completed(futures):
            outcome = future.result()
            if outcome["ok"]:
                converted += 1
                bytes_in += outcome["bytes_in"]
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
    print(summary(converted, total, bytes_in, bytes_out, pixels, seconds, workers), file=sys.stderr)
    return 0 if converted == total else 1


if __name__ == "__main__":
    sys.exit(main())
