#!/usr/bin/env python3
"""How honest the fixed chains' claimed distance from their limit is (not a test).

  plain_distance.py BUILD_DIR [JOBS]

For each simulated data set (bench/ondrel_simulate, pure-birth trees of
height 1) and each of three seeds, one long run of the fixed chains (with
--trace) gives the limit of the iteration: the limit of an AR(1) fit, per
correlation, to the last chains of the three runs together (the iteration
passes each chain's noise on, x_{k+1} - x* = lambda (x_k - x*) + e), held
within [-1, 1].  The run's first m chains are those of a run of m chains
with the same seed (one stream), so runs of m chains (--no-ml) give the
distance the program claims after m chains, set against the actual
distance of their last estimate from the limit.  Prints, per set, the runs,
how many claims fell short of the actual distance, the median ratio of
claim to actual distance, the largest claim, and the claims after 20
chains.  JOBS runs go side by side (default 4); every run is nice'd.
"""
import csv
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# name: species, continuous, discrete, covariance (lower triangle),
# simulator seed, sweeps per chain, chains of the long run, first chain of
# the limit's fit, the program's seeds
C = "1,0.3,1,0.2,-0.1,1,0.1,0.4,0.5,1,-0.3,0.2,-0.2,0.3,1"
SETS = {
    "c_n500": (500, 2, 3, C, 777, 100000, 110, 40, (101, 203, 305)),
    "a_n100": (100, 0, 2, "1,0.6,1", 901, 10000, 300, 100, (11, 13, 15)),
    "b_n100": (100, 1, 1, "1,0.5,1", 902, 10000, 300, 100, (11, 13, 15)),
    "c_n100": (100, 2, 3, C, 903, 10000, 300, 100, (11, 13, 15)),
}
PREFIXES = (10, 15, 20, 30, 40, 60, 80, 120, 160, 200, 250)


def correlations(path):
    """The correlations after every chain of the unconstrained pass."""
    rows = [r for r in csv.DictReader(open(path), delimiter="\t") if r["pass"] == "1"]
    keys = [k for k in rows[0] if k.startswith("cov_")]
    n = max(int(k.split("_")[1]) for k in keys)
    out = []
    for r in rows:
        m = [[0.0] * n for _ in range(n)]
        for k in keys:
            _, i, j = k.split("_")
            m[int(i) - 1][int(j) - 1] = m[int(j) - 1][int(i) - 1] = float(r[k])
        out.append([m[i][j] / math.sqrt(m[i][i] * m[j][j]) for i in range(1, n) for j in range(i)])
    return out


def limit(runs, start):
    """Per correlation, the limit of the AR(1) fit to the chains from `start` on."""
    out = []
    for j in range(len(runs[0][0])):
        best = None
        for step in range(499):
            lam = 0.5 + 0.001 * step
            w = []
            for r in runs:
                x = [it[j] for it in r[start:]]
                w += [x[k + 1] - lam * x[k] for k in range(len(x) - 1)]
            mean = sum(w) / len(w)
            rss = sum((v - mean) ** 2 for v in w)
            if best is None or rss < best[0]:
                best = (rss, mean / (1 - lam))
        out.append(max(-1.0, min(1.0, best[1])))
    return out


def run(build, folder, args):
    subprocess.run(["nice", "-n", "10", os.path.join(build, "ondrel"), "-y", "--no-progress",
                    "--replace", "--no-ml"] + args, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def one_set(build, root, name, jobs):
    species, c1, c2, cov, simseed, steps, chains, start, seeds = SETS[name]
    common = ["--steps=%d" % steps] + (["--continuous"] if c1 > 0 else [])
    folder = os.path.join(root, name)
    os.makedirs(folder)
    subprocess.run([os.path.join(build, "bench", "ondrel_simulate"), str(species), str(c1),
                    str(c2), str(simseed), "yule", cov], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    work = []
    for seed in seeds:
        d = os.path.join(folder, "long%d" % seed)
        os.makedirs(d)
        for f in ("infile", "intree"):
            shutil.copy(os.path.join(folder, f), d)
        work.append((d, common + ["--seed=%d" % seed, "--chains=%d" % chains,
                                  "--trace=t.tsv"]))
        for m in PREFIXES:
            if m > chains:
                continue
            d = os.path.join(folder, "s%d_m%d" % (seed, m))
            os.makedirs(d)
            for f in ("infile", "intree"):
                shutil.copy(os.path.join(folder, f), d)
            work.append((d, common + ["--seed=%d" % seed, "--chains=%d" % m,
                                      "--results=r.json"]))
    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda w: run(build, w[0], w[1]), work))
    runs = [correlations(os.path.join(folder, "long%d" % s, "t.tsv")) for s in seeds]
    lim = limit(runs, start)
    rows = []
    for si, seed in enumerate(seeds):
        for m in PREFIXES:
            if m > chains:
                continue
            p = json.load(open(os.path.join(folder, "s%d_m%d" % (seed, m), "r.json")))
            claim = p["cases"][0]["unconstrained"]["distance"]
            last = runs[si][m - 1]
            actual = max(abs(last[j] - lim[j]) for j in range(len(lim)))
            rows.append((m, actual, claim))
    return rows


def main():
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    root = tempfile.mkdtemp(prefix="ondrel-plain-distance-")
    print("| set | sweeps per chain | runs | claims short of the actual distance | "
          "median claim / actual | largest claim | after 20 chains: actual, claimed |")
    print("|---|---|---|---|---|---|---|")
    for name in SETS:
        rows = one_set(build, root, name, jobs)
        short = sum(1 for m, a, c in rows if c < a)
        ratios = sorted(c / a for m, a, c in rows if a > 0)
        at20 = ", ".join("%.3f, %.3f" % (a, c) for m, a, c in rows if m == 20)
        print("| %s | %d | %d | %d | %.1f | %.3f | %s |" % (
            name, SETS[name][5], len(rows), short, ratios[len(ratios) // 2],
            max(c for m, a, c in rows), at20))
        sys.stdout.flush()
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
