#!/usr/bin/env python3
"""Prints each pixel operation's speed beside its peer's, from bench_pixels.

The machines are shared and noisy, so one figure means little: this runs
the whole program a few times pinned to one core, takes each benchmark's
best repetition in each round, and prints per operation the middle of the
rounds' ratios (peer time / our time: above 1 means ours is faster) with
all of them beside it, so that the spread shows too.

    tools/peer_ratios.py [--core N] [--rounds R] [--repetitions K] [BINARY]
"""

import argparse
import json
import subprocess
import sys

# (what the table calls it, ours, the peer's)
PAIRS = [
    ("linmap", "BM_linmap", "BM_linmap_libyuv_ARGBShade"),
    ("blend", "BM_blend", "BM_blend_libyuv_ARGBInterpolate"),
    ("blur r8", "BM_blur_radius8", "BM_blur_radius8_libyuv_ARGBBlur_x3"),
    ("map", "BM_map", "BM_map_libyuv_ARGBColorTable_and_copy"),
    ("colormatrix", "BM_colormatrix", "BM_colormatrix_libyuv_ARGBColorMatrix"),
    ("bilinear -> 960x540", "BM_bilinear/960/540", "BM_bilinear_libyuv_ARGBScale/960/540"),
    ("bilinear -> 961x540", "BM_bilinear/961/540", "BM_bilinear_libyuv_ARGBScale/961/540"),
    ("bilinear -> 1280x720", "BM_bilinear/1280/720", "BM_bilinear_libyuv_ARGBScale/1280/720"),
    ("bilinear -> 2560x1440", "BM_bilinear/2560/1440", "BM_bilinear_libyuv_ARGBScale/2560/1440"),
    ("transform", "BM_transform_rotate", "BM_transform_rotate_pixman_OVER_bilinear"),
]

# The operations' own benchmarks, not the per-instruction-set runs.
FILTER = "^BM_[A-Za-z0-9_]+(/[0-9]+/[0-9]+)?$"


def one_round(binary, core, repetitions):
    out = subprocess.check_output(
        ["taskset", "-c", str(core), binary, "--benchmark_filter=" + FILTER,
         "--benchmark_repetitions=%d" % repetitions, "--benchmark_format=json"],
        stderr=subprocess.DEVNULL)
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"]
        best[name] = min(best.get(name, float("inf")), b["real_time"] * unit(b["time_unit"]))
    return best


def unit(name):
    return {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[name]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?", default="build/bench/bench_pixels")
    parser.add_argument("--core", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repetitions", type=int, default=9)
    args = parser.parse_args()
    rounds = [one_round(args.binary, args.core, args.repetitions) for _ in range(args.rounds)]

    print("| operation | ours (ms) | peer (ms) | peer / ours | every round |")
    print("|---|---|---|---|---|")
    for label, ours, peer in PAIRS:
        present = [r for r in rounds if ours in r and peer in r]
        if not present:
            print("| %s | - | - | - | not in this program |" % label)
            continue
        def ratio(r, ours=ours, peer=peer):
            return r[peer] / r[ours]

        present.sort(key=ratio)
        middle = present[len(present) // 2]
        print("| %s | %.3f | %.3f | %.2fx | %s |" % (label, middle[ours], middle[peer], ratio(middle),
                                                   ", ".join("%.2f" % ratio(r) for r in present)))
    copies = [r["BM_memcpy"] for r in rounds if "BM_memcpy" in r]
    if copies:
        print("\nmemcpy of the source (ms): " + ", ".join("%.3f" % c for c in copies))
    return 0


if __name__ == "__main__":
    sys.exit(main())
