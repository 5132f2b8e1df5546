#!/usr/bin/env python3
"""Missing measurements: the program's fits against the exact maximum, and
the coverage of their intervals (not tests).

  missing_study.py exact BUILD_DIR [JOBS] [SETS]
      SETS (6) data sets of 3 continuous characters on 40 species, 20% of
      the values missing: --converge and --test (weights 001) against the
      exact flat-root maximum and likelihood ratio found by numerical
      optimisation of the likelihood of the observed values
      (bench/missing_exact.R, generalised least squares on the observed
      cells, no tree recursion).
  missing_study.py coverage BUILD_DIR [JOBS] [SETS]
      SETS (10) data sets of 200 species, 2 continuous characters with 25%
      missing and one binary character: the mean --converge correlation of
      every pair against the truth, and how many 95% intervals hold it.
      Each set is also run with NA written for ?, which must give the same
      results file.

Data come from bench/ondrel_simulate (pure-birth trees of height 1); the
cells to leave out are drawn by Python's generator from the set's seed,
keeping two values of every character and one of every species.  Each run
is one process; JOBS (4) run side by side.
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from mle_bench import run

HERE = os.path.dirname(os.path.abspath(__file__))

# Lower triangles, row by row.
EXACT_COV = "1,0.5,1,-0.3,0.2,1"
COVERAGE_COV = "1,0.6,1,0.5,0.3,1"
COVERAGE_TRUTH = {(2, 1): 0.6, (3, 1): 0.5, (3, 2): 0.3}


def simulate(build, folder, species, c1, c2, seed, cov):
    subprocess.run([os.path.join(build, "bench", "ondrel_simulate"), str(species), str(c1),
                    str(c2), str(seed), "yule", cov], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def blank(folder, c1, share, seed, mark="?"):
    """Leaves out share of the continuous cells of folder/infile, in place;
    returns the cells left out."""
    path = os.path.join(folder, "infile")
    lines = open(path).read().split("\n")
    species = int(lines[0].split()[0])
    rows = [lines[1 + s] for s in range(species)]
    names = [r[:10] for r in rows]
    values = [r[10:].split() for r in rows]
    rng = random.Random(seed)
    cells = [(s, i) for s in range(species) for i in range(c1)]
    rng.shuffle(cells)
    gaps = set()
    left = {i: species for i in range(c1)}
    shown = {s: c1 for s in range(species)}
    for s, i in cells:
        if len(gaps) >= round(share * species * c1):
            break
        if left[i] <= 2 or shown[s] <= 1:
            continue
        gaps.add((s, i))
        left[i] -= 1
        shown[s] -= 1
    for s, i in gaps:
        values[s][i] = mark
    for s in range(species):
        lines[1 + s] = names[s] + " ".join(values[s])
    open(path, "w").write("\n".join(lines))
    return gaps


def remark(folder, target, mark):
    """Copies folder's inputs to target with every ? written as mark."""
    os.makedirs(target)
    for name in ("intree", "weights"):
        if os.path.exists(os.path.join(folder, name)):
            shutil.copy(os.path.join(folder, name), target)
    text = open(os.path.join(folder, "infile")).read()
    open(os.path.join(target, "infile"), "w").write(text.replace(" ?", " " + mark))


def prepare(build, root, k, first_seed, species, c1, c2, cov, share):
    """Set k of a study in its own folder: simulated, then with share of its
    measurements left out; returns the folder and the cells left out."""
    folder = os.path.join(root, "set%d" % k)
    os.makedirs(folder)
    seed = first_seed + 2 * k
    simulate(build, folder, species, c1, c2, seed, cov)
    return folder, blank(folder, c1, share, seed)


def exact(build, jobs, count):
    root = tempfile.mkdtemp(prefix="ondrel-missing-exact-")

    def one(k):
        folder, gaps = prepare(build, root, k, 4001, 40, 3, 0, EXACT_COV, 0.2)
        open(os.path.join(folder, "weights"), "w").write("001\n")
        seconds, doc = run(build, folder, ["--continuous", "--no-discrete", "--converge",
                                           "--test"])
        ref = json.loads(subprocess.run(
            ["Rscript", os.path.join(HERE, "missing_exact.R"), "infile", "intree", "weights"],
            cwd=folder, check=True, capture_output=True, text=True).stdout)
        case = doc["cases"][0]
        got = case["unconstrained"]["covariance"]
        want = ref["covariance"]
        worst = max(abs(got[i][j] - want[i][j]) / abs(want[i][j])
                    for i in range(3) for j in range(i + 1))
        scaled = max(abs(got[i][j] - want[i][j]) / math.sqrt(want[i][i] * want[j][j])
                     for i in range(3) for j in range(i + 1))
        return (k, len(gaps), worst, scaled, case["test"]["statistic"], ref["statistic"],
                case["test"]["sampled"], seconds)

    with ThreadPoolExecutor(jobs) as pool:
        rows = list(pool.map(one, range(count)))
    print("| set | values missing | largest relative difference of a covariance | "
          "largest difference on the scale sqrt(s_ii s_jj) | 2 log LR (program) | "
          "2 log LR (optimisation) | difference | sampled | time (s) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for k, gaps, worst, scaled, t, tref, sampled, seconds in rows:
        print("| %d | %d of 120 | %.2e | %.2e | %.6f | %.6f | %.1e | %s | %.2f |" % (
            k + 1, gaps, worst, scaled, t, tref, abs(t - tref), sampled, seconds))
    shutil.rmtree(root, ignore_errors=True)


def coverage(build, jobs, count):
    root = tempfile.mkdtemp(prefix="ondrel-missing-coverage-")

    def one(k):
        folder, _ = prepare(build, root, k, 5001, 200, 2, 1, COVERAGE_COV, 0.25)
        seconds, doc = run(build, folder, ["--continuous", "--converge"])
        na = os.path.join(root, "set%d_na" % k)
        remark(folder, na, "NA")
        _, nadoc = run(build, na, ["--continuous", "--converge"])
        p = doc["cases"][0]["unconstrained"]
        out = {}
        for e in p["errors"]["entries"]:
            key = (e["i"], e["j"])
            if key in COVERAGE_TRUTH:
                out[key] = (e["correlation"], e["correlation_se"], e["correlation_lower95"],
                            e["correlation_upper95"])
        same = nadoc["cases"] == doc["cases"]
        return out, p["converged"], p["sweeps"], seconds, same

    with ThreadPoolExecutor(jobs) as pool:
        rows = list(pool.map(one, range(count)))
    print("| pair | truth | mean estimate | sd of estimates | mean standard error | "
          "intervals holding the truth |")
    print("|---|---|---|---|---|---|")
    for key, truth in sorted(COVERAGE_TRUTH.items()):
        est = [r[0][key][0] for r in rows]
        mean = sum(est) / len(est)
        sd = math.sqrt(sum((x - mean) ** 2 for x in est) / (len(est) - 1))
        se = sum(r[0][key][1] for r in rows) / len(rows)
        held = sum(1 for r in rows if r[0][key][2] <= truth <= r[0][key][3])
        print("| %d-%d | %.1f | %.3f | %.3f | %.3f | %d of %d |" % (
            key[1], key[0], truth, mean, sd, se, held, len(rows)))
    print()
    print("converged: %d of %d; mean sweeps %.0f; mean time %.1f s; the same results with NA: "
          "%d of %d" % (sum(1 for r in rows if r[1]), len(rows),
                        sum(r[2] for r in rows) / len(rows), sum(r[3] for r in rows) / len(rows),
                        sum(1 for r in rows if r[4]), len(rows)))
    shutil.rmtree(root, ignore_errors=True)


STUDIES = {"exact": (exact, 6), "coverage": (coverage, 10)}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in STUDIES:
        print(__doc__)
        return 2
    study, sets = STUDIES[sys.argv[1]]
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    study(os.path.abspath(sys.argv[2]), jobs, int(sys.argv[4]) if len(sys.argv) > 4 else sets)
    return 0


if __name__ == "__main__":
    sys.exit(main())
