#!/usr/bin/env python3
"""The size of the test of independence on small samples (a study, not a test).

  size_study.py run BUILD OUT [--designs D,..] [--species "50 100 200"]
                [--sets N] [--first K] [--base B] [--jobs J] [-- PROGRAM OPTIONS...]
      runs the program's --test on N null data sets per design and size and
      appends one JSON line per data set to OUT (the test's results, the
      wall time); data sets already in OUT are not run again
  size_study.py effort BUILD OUT --efforts TOL:NODES:SWEEPS,... [...]
      the same data sets through bench/ondrel_lrt_study at each effort (the
      fits' tolerance, the path's points and sweeps), for the Monte Carlo
      error of the statistic
  size_study.py table OUT [--key p_value]   (OUT may be several files, comma-separated)
      rejection rates at 5% with binomial standard errors, mean statistics,
      and the per-data-set differences between efforts

Data sets come from bench/ondrel_calibrate_sim on pure-birth trees of height
1, the sets independent (within a set the correlation is 0.3); every binary
character shows both states.  Designs (sets separated by '|'):
  b|b       one binary against one binary (df 1)
  cb|b      one continuous + one binary against one binary (df 2)
  b|bb      one binary against two binary (df 2)
  cc|bb     two continuous against two binary (df 4)
  rare      one binary against one binary, state 1 in 15-25% of species
  unknown   as cb|b with 20% of the binary states unknown
The data set k (from 1) of a design and size has the simulator's seed
2 (B 10^8 + d 10^6 + species 10^3 + k) + 1, d the design's index, so that
studies of other bases B never share a data set.
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor, as_completed

# name: (index, continuous, discrete, sets, df, simulator choices)
DESIGNS = {
    "b|b": (0, 0, 2, "01", 1, []),
    "cb|b": (1, 1, 2, "001", 2, []),
    "b|bb": (2, 0, 3, "011", 2, []),
    "cc|bb": (3, 2, 2, "0011", 4, []),
    "rare": (4, 0, 2, "01", 1, ["rare"]),
    "unknown": (5, 1, 2, "001", 2, ["missing=0.2"]),
}


def seed_of(base, design, species, k):
    return 2 * (base * 10**8 + DESIGNS[design][0] * 10**6 + species * 10**3 + k) + 1


def simulate(build, folder, design, species, seed):
    _, c1, c2, sets, _, choices = DESIGNS[design]
    subprocess.run([os.path.join(build, "bench", "ondrel_calibrate_sim"), str(species), str(c1),
                    str(c2), sets, str(seed), "0", "yule"] + choices, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def run_program(build, folder, design, seed, extra):
    c1 = DESIGNS[design][1]
    args = [os.path.join(build, "ondrel"), "--yes", "--seed=%d" % seed, "--test",
            "--no-progress", "--results=r.json"] + (["--continuous"] if c1 else []) + extra
    start = time.monotonic()
    p = subprocess.run(args, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    seconds = time.monotonic() - start
    if p.returncode != 0:
        return {"error": p.returncode, "seconds": seconds}
    with open(os.path.join(folder, "r.json")) as f:
        test = json.load(f)["cases"][0]["test"]
    test["seconds"] = seconds
    test["stderr_p"] = [l for l in p.stderr.splitlines() if "Test of independence" in l]
    return test


def run_efforts(build, folder, design, seed, efforts):
    c1 = DESIGNS[design][1]
    out = []
    for e in efforts:
        tol, nodes, sweeps = e.split(":")
        p = subprocess.run([os.path.join(build, "bench", "ondrel_lrt_study"), "1" if c1 else "0",
                            tol, nodes, sweeps, str(seed)], cwd=folder, check=True,
                           stdout=subprocess.PIPE, text=True)
        v = p.stdout.split()
        out.append({"effort": e, "statistic": float(v[0]), "mc_error": float(v[1]),
                    "converged": [int(v[2]), int(v[3])], "sweeps": [int(v[4]), int(v[5]),
                                                                    int(v[6])],
                    "seconds": float(v[7]), "correlations": [float(x) for x in v[8:]]})
    return out


def study(args, extra):
    build = os.path.abspath(args.build)
    done = set()
    if os.path.exists(args.out):
        for line in open(args.out):
            r = json.loads(line)
            done.add((r["design"], r["species"], r["k"]))
    # Data set k of every design and size before data set k + 1 of any, so that a study
    # stopped early leaves the designs with as many data sets each.
    items = [(d, int(n), k) for k in range(args.first, args.sets + 1) for n in args.species.split()
             for d in args.designs.split(",") if (d, int(n), k) not in done]
    root = tempfile.mkdtemp(prefix="ondrel-size-")

    def one(item):
        design, species, k = item
        seed = seed_of(args.base, design, species, k)
        folder = os.path.join(root, "%s_%d_%d" % (design.replace("|", "-"), species, k))
        os.makedirs(folder)
        simulate(build, folder, design, species, seed)
        row = {"design": design, "species": species, "k": k, "seed": seed,
               "df": DESIGNS[design][4]}
        if args.mode == "run":
            row["test"] = run_program(build, folder, design, seed, extra)
        else:
            row["efforts"] = run_efforts(build, folder, design, seed, args.efforts.split(","))
        shutil.rmtree(folder, ignore_errors=True)
        return row

    with open(args.out, "a") as out, ThreadPoolExecutor(args.jobs) as pool:
        for f in as_completed([pool.submit(one, i) for i in items]):
            out.write(json.dumps(f.result()) + "\n")
            out.flush()
    shutil.rmtree(root, ignore_errors=True)


def summary(label, n, items, key):
    """One row of the table: the rejection rates at 5% with binomial standard
    errors and the mean statistics in their degrees of freedom (with their
    standard errors), over (df, test) pairs."""
    items = [(df, t) for (df, t) in items if t.get("statistic") is not None]
    calibrated = [(df, t) for (df, t) in items if t.get("p_value_used") == "calibrated"]
    chi = rate([t["p_value"] < 0.05 for (df, t) in items])
    # The p-value the program gives: the calibrated one when it was made.
    cal = rate([(t[key] if t.get("p_value_used") == "calibrated" else t["p_value"]) < 0.05
                for (df, t) in items])
    # The statistic over its calibration's factor, which the calibrated p-value
    # refers to F(df, replicates used).
    raw = mean_se([t["statistic"] / df for (df, t) in items])
    scaled = mean_se([t["statistic"] / t["calibration"]["factor"] / df for (df, t) in calibrated])
    factor = mean_se([t["calibration"]["factor"] for (df, t) in calibrated])
    reps = mean_se([t["calibration"]["used"] for (df, t) in calibrated])
    dfs = sorted(set(df for (df, t) in items))
    print("| %s | %d | %s | %d | %d (%.1f%% ± %.1f%%) | %d (%.1f%% ± %.1f%%) | %.2f ± %.2f | "
          "%.2f ± %.2f | %.2f | %.0f | %d | %.1f |" % (
              label, n, ",".join(map(str, dfs)), len(items), round(chi[0] * len(items)),
              100 * chi[0], 100 * chi[1], round(cal[0] * len(items)), 100 * cal[0], 100 * cal[1],
              raw[0], raw[1], scaled[0], scaled[1], factor[0], reps[0],
              sum(1 for (df, t) in items if t["warnings"]),
              sum(t["seconds"] for (df, t) in items) / len(items)))


def mean_se(xs):
    if not xs:
        return float("nan"), float("nan")
    m = sum(xs) / len(xs)
    if len(xs) < 2:
        return m, float("nan")
    return m, math.sqrt(sum((x - m) ** 2 for x in xs) / (len(xs) - 1) / len(xs))


def rate(flags):
    k = len(flags)
    r = sum(flags) / k if k else float("nan")
    return r, math.sqrt(r * (1 - r) / k) if k else float("nan")


def table(args):
    rows = [json.loads(l) for name in args.out.split(",") for l in open(name)]
    cells = {}
    for r in rows:
        cells.setdefault((r["design"], r["species"]), []).append(r)
    order = list(DESIGNS)
    if rows and "test" in rows[0]:
        print("| design | species | df | data sets | chi-square p < 0.05 | calibrated p < 0.05 | "
              "mean statistic / df | mean calibrated statistic / df | mean factor | "
              "replicates used | with a warning | mean time (s) |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for (d, n) in sorted(cells, key=lambda c: (order.index(c[0]), c[1])):
            summary(d, n, [(DESIGNS[d][4], r["test"]) for r in cells[(d, n)]], args.key)
        # Every design of a size together (the statistics in their degrees of freedom).
        for n in sorted(set(n for (d, n) in cells)):
            designs = [d for d in order if (d, n) in cells]
            if len(designs) > 1:
                summary("all", n, [(DESIGNS[d][4], r["test"]) for d in designs
                                   for r in cells[(d, n)]], args.key)
        return
    efforts = [e["effort"] for e in rows[0]["efforts"]]
    print("| design | species | data sets | effort | p < 0.05 | mean statistic | mean MC error | "
          "mean difference from the last effort | sd of the difference | mean time (s) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    from statistics import mean, stdev
    for (d, n) in sorted(cells, key=lambda c: (order.index(c[0]), c[1])):
        rs = cells[(d, n)]
        df = DESIGNS[d][4]
        ref = [r["efforts"][-1]["statistic"] for r in rs]
        for i, e in enumerate(efforts):
            st = [r["efforts"][i]["statistic"] for r in rs]
            diff = [a - b for a, b in zip(st, ref)]
            rj = rate([chisq_p(s, df) < 0.05 for s in st])
            print("| %s | %d | %d | %s | %.1f%% ± %.1f%% | %.3f | %.4f | %+.4f | %.4f | %.2f |" % (
                d, n, len(rs), e, 100 * rj[0], 100 * rj[1], mean(st),
                mean(r["efforts"][i]["mc_error"] for r in rs), mean(diff),
                stdev(diff) if len(diff) > 1 else 0.0,
                mean(r["efforts"][i]["seconds"] for r in rs)))


def chisq_p(x, df):
    """Upper tail of the chi-square distribution (df 1, 2 and 4 in closed form)."""
    if x <= 0:
        return 1.0
    if df == 1:
        return math.erfc(math.sqrt(x / 2))
    if df == 2:
        return math.exp(-x / 2)
    if df == 4:
        return math.exp(-x / 2) * (1 + x / 2)
    raise ValueError(df)


def main():
    argv = sys.argv[1:]
    extra = []
    if "--" in argv:
        extra = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["run", "effort", "table"])
    ap.add_argument("build", nargs="?")
    ap.add_argument("out")
    ap.add_argument("--designs", default="b|b,cb|b")
    ap.add_argument("--species", default="50")
    ap.add_argument("--sets", type=int, default=80)
    ap.add_argument("--base", type=int, default=1)
    # Data sets from k = FIRST: a second process of a study writes a file of its own
    # on data sets the first will not reach (the table reads the files together).
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--efforts", default="0.01:8:100000,0.002:16:100000")
    ap.add_argument("--key", default="calibrated_p_value")
    args = ap.parse_args(argv)
    if args.mode == "table":
        if args.out is None:
            args.out = args.build
        table(args)
    else:
        study(args, extra)
    return 0


if __name__ == "__main__":
    sys.exit(main())
