#!/usr/bin/env python3
"""Benchmarks of the maximum-likelihood fit (--converge), not tests.

  mle_bench.py accuracy BUILD_DIR [JOBS]   time and accuracy of --converge
                                           against the default run
  mle_bench.py coverage BUILD_DIR [JOBS] [DATASETS]
                                           coverage of the 95% intervals

Data come from bench/ondrel_simulate on pure-birth trees of height 1:
  a: 2 binary characters, liability correlation 0.6
  b: 1 continuous + 1 binary, correlation 0.5
  c: 2 continuous + 3 binary, correlations from -0.3 to 0.5
The accuracy reference is the maximum-likelihood estimate: a long run of
the fit with the tolerance 0.004.  Every run is one process on
one core; JOBS runs go side by side (default 8).
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

DESIGNS = {
    "a": (0, 2, "1,0.6,1"),
    "b": (1, 1, "1,0.5,1"),
    # C1 C2 L1 L2 L3: lower triangle row by row.
    "c": (2, 3, "1,"
                "0.3,1,"
                "0.2,-0.1,1,"
                "0.1,0.4,0.5,1,"
                "-0.3,0.2,-0.2,0.3,1"),
}


def simulate(build, folder, species, design, seed):
    c1, c2, cov = DESIGNS[design]
    subprocess.run([os.path.join(build, "bench", "ondrel_simulate"), str(species), str(c1),
                    str(c2), str(seed), "yule", cov], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def run(build, folder, args):
    """Runs the program in folder; returns (seconds, results document)."""
    start = time.monotonic()
    subprocess.run([os.path.join(build, "ondrel"), "-y", "--seed=12345", "--no-progress",
                    "--replace", "--results=results.json"] + args, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(os.path.join(folder, "results.json")) as f:
        return seconds, json.load(f)


def correlations(doc):
    m = doc["cases"][0]["unconstrained"]["correlation"]
    return {(i, j): m[i][j] for i in range(len(m)) for j in range(i)}


def sweeps(doc, default_run):
    p = doc["cases"][0]["unconstrained"]
    if default_run:
        return p["chains"][-1]["state"]
    return p.get("sweeps", 0)


def accuracy(build, jobs):
    sets = [("a_n100", "a", 100), ("a_n500", "a", 500), ("b_n500", "b", 500),
            ("c_n500", "c", 500)]
    root = tempfile.mkdtemp(prefix="ondrel-mle-bench-")

    def one(item):
        name, design, species = item
        out = {}
        for kind, args in (("reference", ["--converge=0.004", "--max-sweeps=16000000"]),
                           ("converge", ["--converge"]), ("default", [])):
            folder = os.path.join(root, name, kind)
            os.makedirs(folder)
            simulate(build, folder, species, design, 777)
            if design != "a":
                args = args + ["--continuous"]
            seconds, doc = run(build, folder, args)
            out[kind] = (seconds, doc)
        return name, out

    with ThreadPoolExecutor(jobs) as pool:
        rows = list(pool.map(one, sets))
    print("| set | run | wall time (s) | sweeps | largest distance from the ML estimate | "
          "converged | reported distance |")
    print("|---|---|---|---|---|---|---|")
    for name, out in rows:
        ref = correlations(out["reference"][1])
        for kind in ("default", "converge"):
            seconds, doc = out[kind]
            est = correlations(doc)
            worst = max(abs(est[k] - ref[k]) for k in ref)
            p = doc["cases"][0]["unconstrained"]
            print("| %s | %s | %.1f | %d | %.3f | %s | %s |" % (
                name, "--converge" if kind == "converge" else "default", seconds,
                sweeps(doc, kind == "default"), worst, p["converged"],
                "%.3f" % p["distance"] if p["distance"] is not None else "unknown"))
        ref_pass = out["reference"][1]["cases"][0]["unconstrained"]
        print("| %s | reference | %.1f | %d | 0 | %s | %.4f |" % (
            name, out["reference"][0], ref_pass.get("sweeps", 0), ref_pass["converged"],
            ref_pass["distance"] or float("nan")))
    shutil.rmtree(root, ignore_errors=True)


def coverage(build, jobs, count):
    designs = [("1 continuous + 1 binary", "b", 100, 0.5), ("1 continuous + 1 binary", "b", 200, 0.5),
               ("2 binary", "a", 100, 0.6), ("2 binary", "a", 200, 0.6)]
    root = tempfile.mkdtemp(prefix="ondrel-coverage-")

    def one(item):
        label, design, species, truth, seed = item
        folder = os.path.join(root, "%s_%d_%d" % (design, species, seed))
        os.makedirs(folder)
        simulate(build, folder, species, design, seed)
        args = ["--converge=0.02"] + (["--continuous"] if design == "b" else [])
        seconds, doc = run(build, folder, args)
        p = doc["cases"][0]["unconstrained"]
        e = [x for x in p["errors"]["entries"] if x["i"] == 2 and x["j"] == 1][0]
        lo, hi = e["correlation_lower95"], e["correlation_upper95"]
        return (label, species), (lo is not None and lo <= truth <= hi), e["correlation"], \
            e["correlation_se"], seconds, p["converged"]

    items = [(l, d, n, t, 1000 + 2 * k + 1) for (l, d, n, t) in designs for k in range(count)]
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(one, items))
    print("| design | species | data sets | intervals holding the truth | mean estimate | "
          "sd of estimates | mean standard error | converged | mean time (s) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (l, d, n, t) in designs:
        rs = [r for r in results if r[0] == (l, n)]
        held = sum(1 for r in rs if r[1])
        est = [r[2] for r in rs]
        mean = sum(est) / len(est)
        sd = math.sqrt(sum((x - mean) ** 2 for x in est) / (len(est) - 1))
        se = sum(r[3] for r in rs if r[3] is not None) / len(rs)
        print("| %s (r = %.1f) | %d | %d | %.1f%% | %.3f | %.3f | %.3f | %d | %.1f |" % (
            l, t, n, len(rs), 100.0 * held / len(rs), mean, sd, se,
            sum(1 for r in rs if r[5]), sum(r[4] for r in rs) / len(rs)))
    shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("accuracy", "coverage"):
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[2])
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    if sys.argv[1] == "accuracy":
        accuracy(build, jobs)
    else:
        coverage(build, jobs, int(sys.argv[4]) if len(sys.argv) > 4 else 200)
    return 0


if __name__ == "__main__":
    sys.exit(main())
