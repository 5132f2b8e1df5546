#!/usr/bin/env python3
"""Studies of the converged fit's claims (--converge), not tests.

  fit_claims.py flat BUILD [JOBS] [SEEDS] [SIM_SEEDS] [CORRELATION] [FIRST_SEED]
      Eight species, two binary characters (liability correlation 0.6, or
      CORRELATION):
      for every data set (simulator seeds, comma-separated) the exact
      flat-root maximum (bench/ondrel_exact_fit), then --converge with SEEDS
      program seeds (FIRST_SEED, FIRST_SEED + 2, ...; default 1001); counts
      the fits that say "converged" farther from the maximum than their
      claimed distance + 3 Monte Carlo errors + 0.01, and more than 0.05
      from it.
  fit_claims.py pairs BUILD [JOBS] [DATASETS] [FIRST_SIM_SEED]
      One continuous + two binary characters on 200 species (correlations
      0.5, 0.4, -0.2): every data set fitted with two program seeds; counts
      the data sets whose two fits both say "converged" and differ by more
      than 0.03 in a correlation.
  fit_claims.py faulty BUILD [JOBS] [SIM_SEEDS] [SEEDS] [FIRST_SEED]
      The same design, given data sets (simulator seeds, comma-separated),
      each fitted with SEEDS program seeds (FIRST_SEED, FIRST_SEED + 102,
      ...; default 101) and once with --converge=0.001:
      counts the converged fits more than 0.03 from that tight fit.
  fit_claims.py large BUILD [JOBS] [SEEDS] [SIM_SEEDS] [SPECIES] [FIRST_SEED]
      500 species (or SPECIES), 2 continuous + 3 binary characters: for every
      data set (simulator seeds, comma-separated) SEEDS fits with --converge
      (program seeds FIRST_SEED, FIRST_SEED + 2, ...; default 101) against
      one with --converge=0.001; per seed the actual and the claimed
      distance, and per correlation the spread between seeds over the mean
      reported Monte Carlo error.
  fit_claims.py spread SAVED
      From the fits `large` kept under $FIT_CLAIMS_SAVE: per correlation the
      spread between seeds over the mean reported Monte Carlo error, and the
      root mean square of each fit's deviation from the seeds' mean in its
      own Monte Carlo errors, over all seeds and over the half with the
      smaller and the larger claimed distance (a spread from where the fits
      stop short of the limit, which the claimed distance covers, sits in the
      second half; one the Monte Carlo errors miss, in both).

Every fit is one process of the program on one core; JOBS run side by side
(default 4).  Run with `nice -n 10`.  BUILD is the build directory (the
program, bench/ondrel_simulate and bench/ondrel_exact_fit).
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

PAIRS = (1, 2, "1,0.5,1,0.4,-0.2,1")
LARGE = (2, 3, "1,0.3,1,0.2,-0.1,1,0.1,0.4,0.5,1,-0.3,0.2,-0.2,0.3,1")


def simulate(build, folder, species, design, seed):
    c1, c2, cov = design
    os.makedirs(folder, exist_ok=True)
    subprocess.run([os.path.join(build, "bench", "ondrel_simulate"), str(species), str(c1),
                    str(c2), str(seed), "yule", cov], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)


def exact_fit(build, folder):
    out = subprocess.run([os.path.join(build, "bench", "ondrel_exact_fit")], cwd=folder,
                         check=True, capture_output=True, text=True, timeout=600).stdout.split()
    corr = out[2:out.index("se")] if "se" in out else out[2:]
    return float(out[0]), out[1] == "boundary", [float(x) for x in corr]


def fit(build, folder, seed, args, tag):
    """Runs --converge in a folder of its own; returns the pass's summary."""
    work = os.path.join(folder, tag)
    os.makedirs(work, exist_ok=True)
    for f in ("infile", "intree"):
        shutil.copy(os.path.join(folder, f), work)
    start = time.monotonic()
    subprocess.run([os.path.join(build, "ondrel"), "-y", "--seed=%d" % seed, "--no-progress",
                    "--replace", "--results=results.json"] + args, cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(os.path.join(work, "results.json")) as f:
        doc = json.load(f)
    p = doc["cases"][0]["unconstrained"]
    m = p["correlation"]
    corr = [m[i][j] for i in range(len(m)) for j in range(i)]
    mc = {}
    for e in (p.get("errors") or {}).get("entries", []):
        if e["i"] != e["j"]:
            mc[(e["i"] - 1, e["j"] - 1)] = e.get("correlation_mc_se")
    mcs = [mc.get((i, j)) for i in range(len(m)) for j in range(i)]
    shutil.rmtree(work, ignore_errors=True)
    return {"corr": corr, "converged": p.get("converged"), "distance": p.get("distance"),
            "mc_error": p.get("mc_error"), "rate": p.get("rate"), "sweeps": p.get("sweeps"),
            "mc": mcs, "seconds": seconds}


def largest(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


def flat(build, jobs, seeds, sim_seeds, rho, first_seed):
    root = tempfile.mkdtemp(prefix="ondrel-flat-")
    sets = []
    for s in sim_seeds:
        folder = os.path.join(root, "set%d" % s)
        simulate(build, folder, 8, (0, 2, "1,%g,1" % rho), s)
        loglik, boundary, corr = exact_fit(build, folder)
        if boundary or not math.isfinite(loglik):
            print("simulator seed %d: maximum at the boundary or undefined, left out" % s)
            continue
        sets.append((s, folder, corr[0]))
    items = [(s, folder, exact, seed) for (s, folder, exact) in sets
             for seed in range(first_seed, first_seed + 2 * seeds, 2)]

    def one(item):
        s, folder, exact, seed = item
        return item, fit(build, folder, seed, ["--converge"], "seed%d" % seed)

    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(one, items))
    print("| data set | exact maximum | fits | converged | beyond claim + 3 MC + 0.01 | "
          "converged > 0.05 off | largest error | mean sweeps | mean time (s) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for (s, folder, exact) in sets:
        rs = [r for (it, r) in results if it[0] == s]
        conv = [r for r in rs if r["converged"]]
        beyond = [r for r in conv if abs(r["corr"][0] - exact) >
                  (r["distance"] or 0) + 3 * (r["mc_error"] or 0) + 0.01]
        far = [r for r in conv if abs(r["corr"][0] - exact) > 0.05]
        print("| %d | %.4f | %d | %d | %d | %d | %.3f | %.0f | %.2f |" % (
            s, exact, len(rs), len(conv), len(beyond), len(far),
            max(abs(r["corr"][0] - exact) for r in rs),
            sum(r["sweeps"] or 0 for r in rs) / len(rs), sum(r["seconds"] for r in rs) / len(rs)))
    shutil.rmtree(root, ignore_errors=True)


def pairs(build, jobs, count, first):
    root = tempfile.mkdtemp(prefix="ondrel-pairs-")
    sims = list(range(first, first + 2 * count, 2))

    def one(s):
        folder = os.path.join(root, "set%d" % s)
        simulate(build, folder, 200, PAIRS, s)
        a = fit(build, folder, 101, ["--converge", "--continuous"], "a")
        b = fit(build, folder, 203, ["--converge", "--continuous"], "b")
        shutil.rmtree(folder, ignore_errors=True)
        if os.environ.get("FIT_CLAIMS_DETAIL"):
            # Every data set as it is done, so that a search for the sets the two
            # seeds disagree on can be stopped as soon as it has enough of them.
            print("  set %d: %s (%s) | %s (%s) differ by %.4f" % (
                s, " ".join("%.3f" % x for x in a["corr"]), a["converged"],
                " ".join("%.3f" % x for x in b["corr"]), b["converged"],
                largest(a["corr"], b["corr"])), flush=True)
        return s, a, b

    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(one, sims))
    both = [(s, a, b) for (s, a, b) in results if a["converged"] and b["converged"]]
    apart = [(s, a, b) for (s, a, b) in both if largest(a["corr"], b["corr"]) > 0.03]
    for (s, a, b) in apart:
        print("simulator seed %d: %s (rate %.3f) against %s (rate %.3f)" % (
            s, " ".join("%.3f" % x for x in a["corr"]), a["rate"] or float("nan"),
            " ".join("%.3f" % x for x in b["corr"]), b["rate"] or float("nan")))
    diffs = sorted(largest(a["corr"], b["corr"]) for (s, a, b) in both)
    secs = [r["seconds"] for (s, a, b) in results for r in (a, b)]
    print("| data sets | both converged | differ by > 0.03 | median difference | "
          "largest difference | mean time (s) |")
    print("|---|---|---|---|---|---|")
    print("| %d | %d | %d | %.4f | %.4f | %.2f |" % (
        len(results), len(both), len(apart), diffs[len(diffs) // 2] if diffs else float("nan"),
        diffs[-1] if diffs else float("nan"), sum(secs) / len(secs)))
    shutil.rmtree(root, ignore_errors=True)


def against_tight(build, jobs, root, species, design, key, sim_seeds, seeds):
    """Every data set (simulator seeds) fitted with each program seed and
    once tightly (seed 0 in the keys of the result)."""
    for s in sim_seeds:
        simulate(build, os.path.join(root, "set%d" % s), species, design, s)
    items = [(s, 0) for s in sim_seeds] + [(s, seed) for s in sim_seeds for seed in seeds]

    def one(item):
        s, seed = item
        folder = os.path.join(root, "set%d" % s)
        if seed == 0:
            return item, tight_fit(build, folder, "%s_%d" % (key, s), ["--continuous"])
        return item, fit(build, folder, seed, ["--converge", "--continuous"], "s%d" % seed)

    with ThreadPoolExecutor(jobs) as pool:
        return dict(pool.map(one, items))


def faulty(build, jobs, sim_seeds, seeds, first_seed):
    root = tempfile.mkdtemp(prefix="ondrel-faulty-")
    program_seeds = range(first_seed, first_seed + 102 * seeds, 102)
    results = against_tight(build, jobs, root, 200, PAIRS, "pairs", sim_seeds, program_seeds)
    print("| data set | tight fit | fits | converged | converged > 0.03 from the tight fit | "
          "largest distance | mean time (s) |")
    print("|---|---|---|---|---|---|---|")
    total = far_total = 0
    for s in sim_seeds:
        tight = results[(s, 0)]
        rs = [results[(s, seed)] for seed in program_seeds]
        conv = [r for r in rs if r["converged"]]
        far = [r for r in conv if largest(r["corr"], tight["corr"]) > 0.03]
        total += len(rs)
        far_total += len(far)
        print("| %d | %s | %d | %d | %d | %.3f | %.2f |" % (
            s, " ".join("%.3f" % x for x in tight["corr"]), len(rs), len(conv), len(far),
            max(largest(r["corr"], tight["corr"]) for r in rs),
            sum(r["seconds"] for r in rs) / len(rs)))
    print("in all: %d of %d converged fits more than 0.03 from the tight fit" % (far_total, total))
    shutil.rmtree(root, ignore_errors=True)


def tight_fit(build, folder, key, args):
    """The reference fit (--converge=0.001, or $FIT_CLAIMS_TIGHT), kept under
    $FIT_CLAIMS_CACHE when that names a folder, so that several studies of
    one data set share it."""
    tol = os.environ.get("FIT_CLAIMS_TIGHT", "0.001")
    cache = os.environ.get("FIT_CLAIMS_CACHE")
    path = os.path.join(cache, "%s_%s.json" % (key, tol)) if cache else None
    if path and os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    r = fit(build, folder, 12345, ["--converge=" + tol, "--max-sweeps=40000000"] + args, "tight")
    if path:
        os.makedirs(cache, exist_ok=True)
        with open(path, "w") as f:
            json.dump(r, f)
    return r


def large(build, jobs, seeds, sim_seeds, species, first_seed):
    root = tempfile.mkdtemp(prefix="ondrel-large-")
    program_seeds = range(first_seed, first_seed + 2 * seeds, 2)
    results = against_tight(build, jobs, root, species, LARGE, "large%d" % species, sim_seeds,
                            program_seeds)
    print("| data set | seeds | converged | actual > claimed distance | actual > claimed + 2 MC | "
          "largest actual | mean time (s) | mean sweeps | spread between seeds / mean MC error |")
    print("|---|---|---|---|---|---|---|---|---|")
    for s in sim_seeds:
        tight = results[(s, 0)]
        rs = [results[(s, seed)] for seed in program_seeds]
        actual = [largest(r["corr"], tight["corr"]) for r in rs]
        over = sum(1 for r, a in zip(rs, actual) if a > r["distance"])
        over2 = sum(1 for r, a in zip(rs, actual) if a > r["distance"] + 2 * r["mc_error"])
        ratios = []
        for k in range(len(tight["corr"])):
            xs = [r["corr"][k] for r in rs]
            mean = sum(xs) / len(xs)
            sd = math.sqrt(sum((x - mean) ** 2 for x in xs) / (len(xs) - 1))
            mc = [r["mc"][k] for r in rs if r["mc"][k] is not None]
            mc_mean = sum(mc) / len(mc) if mc else float("nan")
            ratios.append(sd / mc_mean)
            if os.environ.get("FIT_CLAIMS_DETAIL"):
                print("  correlation %d: mean %.4f (tight %.4f) spread %.5f mean MC error %.5f "
                      "ratio %.2f" % (k + 1, mean, tight["corr"][k], sd, mc_mean, ratios[-1]))
        print("| %d | %d | %d | %d | %d | %.4f | %.2f | %.0f | %.2f-%.2f |" % (
            s, len(rs), sum(1 for r in rs if r["converged"]), over, over2, max(actual),
            sum(r["seconds"] for r in rs) / len(rs), sum(r["sweeps"] for r in rs) / len(rs),
            min(ratios), max(ratios)))
        # The root mean square of the ratios: a spread over n seeds is known to
        # about 1 / sqrt(2 (n - 1)) of itself, the mean over correlations better.
        binary = [x for k, x in enumerate(ratios) if k > 0]
        print("  root mean square of the ratios: %.2f (all), %.2f (with a binary character); "
              "a ratio's own sampling error about %.0f%%" % (
                  math.sqrt(sum(x * x for x in ratios) / len(ratios)),
                  math.sqrt(sum(x * x for x in binary) / len(binary)),
                  100 / math.sqrt(2 * (len(rs) - 1))))
        if os.environ.get("FIT_CLAIMS_SAVE"):
            with open(os.environ["FIT_CLAIMS_SAVE"], "a") as f:
                f.write(json.dumps({"set": s, "species": species, "tight": tight,
                                    "fits": dict(zip(map(str, program_seeds), rs))}) + "\n")
        if os.environ.get("FIT_CLAIMS_DETAIL"):
            for seed, r, a in zip(program_seeds, rs, actual):
                print("  seed %d: actual %.4f claimed %.4f mc %.4f converged %s sweeps %d" % (
                    seed, a, r["distance"], r["mc_error"], r["converged"], r["sweeps"]))
    shutil.rmtree(root, ignore_errors=True)


def spread(saved):
    rms = lambda a: math.sqrt(sum(x * x for x in a) / len(a))
    print("| data set | species | correlation | spread / mean MC error | deviation in MC errors "
          "(rms) | the same, seeds of smaller claimed distance | of larger claimed distance |")
    print("|---|---|---|---|---|---|---|")
    for line in open(saved):
        r = json.loads(line)
        fits = list(r["fits"].values())
        order = sorted(range(len(fits)), key=lambda i: fits[i]["distance"])
        low, high = set(order[:len(fits) // 2]), set(order[len(fits) // 2:])
        for k in range(len(r["tight"]["corr"])):
            xs = [f["corr"][k] for f in fits]
            mean = sum(xs) / len(xs)
            sd = math.sqrt(sum((x - mean) ** 2 for x in xs) / (len(xs) - 1))
            z = [(f["corr"][k] - mean) / f["mc"][k] for f in fits]
            print("| %d | %d | %d | %.2f | %.2f | %.2f | %.2f |" % (
                r["set"], r["species"], k + 1, sd / (sum(f["mc"][k] for f in fits) / len(fits)),
                rms(z) * math.sqrt(len(z) / (len(z) - 1)), rms([z[i] for i in low]),
                rms([z[i] for i in high])))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "spread":
        spread(sys.argv[2])
        return
    if len(sys.argv) < 3 or sys.argv[1] not in ("flat", "pairs", "faulty", "large"):
        print(__doc__)
        sys.exit(2)
    kind, build = sys.argv[1], os.path.abspath(sys.argv[2])
    a = sys.argv[3:]
    jobs = int(a[0]) if len(a) > 0 else 4
    if kind == "flat":
        seeds = int(a[1]) if len(a) > 1 else 20
        sims = [int(x) for x in a[2].split(",")] if len(a) > 2 else [1, 5, 17, 25, 45]
        flat(build, jobs, seeds, sims, float(a[3]) if len(a) > 3 else 0.6,
             int(a[4]) if len(a) > 4 else 1001)
    elif kind == "pairs":
        pairs(build, jobs, int(a[1]) if len(a) > 1 else 40, int(a[2]) if len(a) > 2 else 50001)
    elif kind == "faulty":
        sims = [int(x) for x in a[1].split(",")]
        faulty(build, jobs, sims, int(a[2]) if len(a) > 2 else 4, int(a[3]) if len(a) > 3 else 101)
    else:
        sims = [int(x) for x in a[2].split(",")] if len(a) > 2 else [777]
        large(build, jobs, int(a[1]) if len(a) > 1 else 16, sims, int(a[3]) if len(a) > 3 else 500,
              int(a[4]) if len(a) > 4 else 101)


if __name__ == "__main__":
    main()
