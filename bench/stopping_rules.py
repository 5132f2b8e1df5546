#!/usr/bin/env python3
"""Stopping rules of the converged fit side by side (a study, not a test).

  stopping_rules.py flat NEW OLD [JOBS] [SEEDS] [SIM_SEEDS] [FIRST_SEED]
      Eight species, two binary characters (liability correlation 0.6):
      every data set (simulator seeds, comma-separated) against its exact
      flat-root maximum (NEW/bench/ondrel_exact_fit).
  stopping_rules.py large NEW OLD [JOBS] [SEEDS] [SIM_SEED] [FIRST_SEED]
      500 species, 2 continuous + 3 binary characters, against one fit at
      --converge=$FIT_CLAIMS_TIGHT (default 0.001; kept under
      $FIT_CLAIMS_CACHE when that names a folder, as fit_claims.py does).

NEW and OLD are two builds of the program whose --converge stop by two
rules (OLD for instance a build of an earlier commit); every data set is
fitted with SEEDS program seeds (FIRST_SEED, FIRST_SEED + 2, ...) by each.
The rules compared:
  * each build's own rule, every fit on its own;
  * two fits must agree: the fits of seeds 1 and 2, 3 and 4, ... taken in
    pairs, the pair saying converged only when both fits do and their
    correlations differ by at most the tolerance (0.01); its estimate is the
    mean of the two, its claimed distance and Monte Carlo error the larger
    of the two fits', its cost the sweeps of both.
A claim is false when the estimate lies farther from the reference than
the claimed distance + 3 Monte Carlo errors + 0.01 (flat) or + 2 Monte
Carlo errors (large), and "far off" when it lies more than 0.05 (flat) or the
tolerance 0.01 (large) from it.  With $STOPPING_RULES_SAVE every fit is
kept there, one JSON line per data set; the fits of NEW on the large data
set are taken from $FIT_CLAIMS_SAVE when `fit_claims.py large` kept them
there.
"""
import json
import math
import os
import sys
import tempfile
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_claims  # noqa: E402

TOLERANCE = 0.01


def paired(fits):
    """The two-fits-agree rule over consecutive pairs of the fits."""
    out = []
    for a, b in zip(fits[0::2], fits[1::2]):
        agree = (a["converged"] and b["converged"] and
                 fit_claims.largest(a["corr"], b["corr"]) <= TOLERANCE)
        out.append({"corr": [(x + y) / 2 for x, y in zip(a["corr"], b["corr"])],
                    "converged": agree,
                    "distance": max(a["distance"] or 0, b["distance"] or 0),
                    "mc_error": max(a["mc_error"] or 0, b["mc_error"] or 0),
                    "sweeps": (a["sweeps"] or 0) + (b["sweeps"] or 0)})
    return out


def row(name, runs, reference, sigmas, far_at):
    claims = [r for r in runs if r["converged"]]
    err = [fit_claims.largest(r["corr"], reference) for r in claims]
    false = sum(1 for r, e in zip(claims, err) if e > (r["distance"] or 0) +
                sigmas * (r["mc_error"] or 0) + (0.01 if sigmas == 3 else 0.0))
    far = sum(1 for e in err if e > far_at)
    sweeps = sum(r["sweeps"] or 0 for r in runs) / len(runs)
    per_claim = sum(r["sweeps"] or 0 for r in runs) / len(claims) if claims else float("nan")
    print("| %s | %d | %d | %d | %d | %s | %.0f | %.0f |" % (
        name, len(runs), len(claims), false, far, "%.3f" % max(err) if err else "-", sweeps,
        per_claim))


def table(title, new, old, reference, sigmas, far_at):
    print("%s (reference %s)" % (title, " ".join("%.4f" % x for x in reference)))
    print("| rule | runs | say converged | beyond their claim | far off | largest error of a "
          "claim | mean sweeps of a run | sweeps per claim |")
    print("|---|---|---|---|---|---|---|---|")
    row("earlier rule, one fit", old, reference, sigmas, far_at)
    row("today's rule, one fit", new, reference, sigmas, far_at)
    row("earlier rule, two fits agree", paired(old), reference, sigmas, far_at)
    row("today's rule, two fits agree", paired(new), reference, sigmas, far_at)
    sys.stdout.flush()


def run_fits(builds, jobs, folder, seeds, args):
    items = [(b, seed) for b in builds for seed in seeds]

    def one(item):
        b, seed = item
        return item, fit_claims.fit(b, folder, seed, args, "%s_%d" % (os.path.basename(
            os.path.dirname(b)), seed))

    with ThreadPoolExecutor(jobs) as pool:
        done = dict(pool.map(one, items))
    return [[done[(b, s)] for s in seeds] for b in builds]


def kept_fits(s, seeds):
    """The fits of NEW kept by `fit_claims.py large` under $FIT_CLAIMS_SAVE (the
    same data set and seeds give the same fits), or None."""
    path = os.environ.get("FIT_CLAIMS_SAVE")
    if not path or not os.path.exists(path):
        return None
    for line in open(path):
        r = json.loads(line)
        if r["set"] == s and r["species"] == 500 and all(str(k) in r["fits"] for k in seeds):
            return [r["fits"][str(k)] for k in seeds]
    return None


def exact_maximum(build, folder, s):
    """The exact flat-root maximum, kept under $FIT_CLAIMS_CACHE as
    flat_SEED.json when that names a folder (on a loaded machine it can take
    longer than the fits)."""
    cache = os.environ.get("FIT_CLAIMS_CACHE")
    path = os.path.join(cache, "flat_%d.json" % s) if cache else None
    if path and os.path.exists(path):
        with open(path) as f:
            return tuple(json.load(f))
    r = fit_claims.exact_fit(build, folder)
    if path:
        os.makedirs(cache, exist_ok=True)
        with open(path, "w") as f:
            json.dump(list(r), f)
    return r


def save(kind, s, reference, new, old):
    path = os.environ.get("STOPPING_RULES_SAVE")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps({"kind": kind, "set": s, "reference": reference, "new": new,
                                "old": old}) + "\n")


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("flat", "large"):
        print(__doc__)
        sys.exit(2)
    kind, new_b, old_b = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    a = sys.argv[4:]
    jobs = int(a[0]) if len(a) > 0 else 4
    count = int(a[1]) if len(a) > 1 else 20
    first = int(a[3]) if len(a) > 3 else 1001
    seeds = list(range(first, first + 2 * count, 2))
    root = tempfile.mkdtemp(prefix="ondrel-rules-")
    if kind == "flat":
        for s in [int(x) for x in (a[2] if len(a) > 2 else "27,29").split(",")]:
            folder = os.path.join(root, "set%d" % s)
            fit_claims.simulate(new_b, folder, 8, (0, 2, "1,0.6,1"), s)
            try:
                loglik, boundary, corr = exact_maximum(new_b, folder, s)
            except subprocess.CalledProcessError:
                # A character that shows one state: its flat-root likelihood is infinite.
                print("simulator seed %d: no exact maximum, left out" % s)
                continue
            if boundary or not math.isfinite(loglik):
                print("simulator seed %d: maximum at the boundary or undefined, left out" % s)
                continue
            new, old = run_fits([new_b, old_b], jobs, folder, seeds, ["--converge"])
            save(kind, s, corr, new, old)
            table("data set %d" % s, new, old, corr, 3, 0.05)
    else:
        s = int(a[2]) if len(a) > 2 else 813
        folder = os.path.join(root, "set%d" % s)
        fit_claims.simulate(new_b, folder, 500, fit_claims.LARGE, s)
        tight = fit_claims.tight_fit(new_b, folder, "large500_%d" % s, ["--continuous"])
        new = kept_fits(s, seeds)
        if new is None:
            new, old = run_fits([new_b, old_b], jobs, folder, seeds,
                                ["--converge", "--continuous"])
        else:
            old = run_fits([old_b], jobs, folder, seeds, ["--converge", "--continuous"])[0]
        save(kind, s, tight["corr"], new, old)
        table("data set %d" % s, new, old, tight["corr"], 2, TOLERANCE)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
