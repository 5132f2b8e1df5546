#!/bin/bash
# Recovery of the thresholds and correlations of a character of three
# ordered states by the maximum-likelihood fit (--converge), on data
# simulated under the threshold model.
#
#   bench/multistate_recovery.sh BUILD [SETS] [SPECIES] [JOBS] [FIRST_SEED] [default]
#
# Each set (SETS, default 10, of SPECIES species, default 300, on a
# pure-birth tree of height 1) has one continuous character of variance 2,
# one character of three states with thresholds 0 and 0.8, and one binary
# character; the correlations of the pairs (1,2), (1,3) and (2,3) are 0.5,
# 0.2 and 0.4.  JOBS runs at once (default 4), the sets numbered from FIRST_SEED
# (default 1).  Prints a Markdown table: for the second threshold and each
# correlation, the truth, the mean estimate and its standard error over the
# sets, the mean standard error the fit gave, and how many 95% intervals
# hold the truth; then how many sets gave every threshold a finite
# standard error, and the mean time of a fit.  With `default` each set is
# also analysed by the default passes (no options but the seed), and a
# second table gives their mean second threshold and correlations.
set -u
build=$(cd "$1" && pwd)
sets=${2:-10}
species=${3:-300}
jobs=${4:-4}
first=${5:-1}
passes=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

one() {  # seed
  local d="$work/set$1"
  mkdir -p "$d" && cd "$d" || return
  # The simulator makes its seed odd: set i takes 2i + 1, so that no two
  # sets are the same; the analysis draws from another seed.
  "$build/bench/ondrel_simulate" "$species" 1 2 $((2 * $1 + 1)) yule \
    2,0.70710678,1,0.28284271,0.4,1 "0,0.8;" >/dev/null
  local start=$(date +%s.%N)
  nice -n 10 "$build/ondrel" --yes --seed=$((2 * $1 + 1000001)) --continuous --no-progress \
    --converge --results=r.json >/dev/null 2>&1
  echo "$(date +%s.%N) - $start" | bc > seconds
  if [ "$passes" = default ]; then
    nice -n 10 "$build/ondrel" --yes --seed=$((2 * $1 + 1000001)) --continuous --no-progress \
      --results=d.json --outfile=d.report >/dev/null 2>&1
  fi
}
export -f one
export build species work passes

seq "$first" $((first + sets - 1)) | xargs -P "$jobs" -I{} bash -c 'one {}'

python3 - "$work" <<'EOF'
import glob, json, math, sys
work = sys.argv[1]
truth = {"t2": 0.8, (2, 1): 0.5, (3, 1): 0.2, (3, 2): 0.4}
rows = {k: [] for k in truth}
finite, times = 0, []
for f in sorted(glob.glob(work + "/set*/r.json")):
    u = json.load(open(f))["cases"][0]["unconstrained"]
    t, se = u["thresholds"][0], u["thresholds_se"][0]
    ok = all(s is not None and math.isfinite(s) for s in se[1:])
    finite += ok
    z = 1.959963984540054
    rows["t2"].append((t[1], se[1], t[1] - z * se[1], t[1] + z * se[1]))
    for e in u["errors"]["entries"]:
        k = (e["i"], e["j"])
        if k in truth:
            rows[k].append((e["correlation"], e["correlation_se"],
                            e["correlation_lower95"], e["correlation_upper95"]))
    times.append(float(open(f.replace("r.json", "seconds")).read()))
n = len(times)
print("| quantity | truth | mean estimate | its s.e. | mean fit s.e. | intervals holding the truth |")
print("|---|---|---|---|---|---|")
for k, want in truth.items():
    v = rows[k]
    est = [x[0] for x in v]
    mean = sum(est) / len(est)
    sd = math.sqrt(sum((x - mean) ** 2 for x in est) / max(len(est) - 1, 1))
    held = sum(1 for x in v if x[2] <= want <= x[3])
    name = "second threshold" if k == "t2" else "correlation %d-%d" % (k[1], k[0])
    print("| %s | %.2f | %.4f | %.4f | %.4f | %d of %d |" % (
        name, want, mean, sd / math.sqrt(len(est)), sum(x[1] for x in v) / len(v), held, len(v)))
print()
print("%d of %d sets: every threshold with a finite standard error; mean time of a fit %.1f s"
      % (finite, n, sum(times) / n))

# The default passes: their mean estimates over the sets.
passes = sorted(glob.glob(work + "/set*/d.json"))
if passes:
    print()
    print("| quantity (default passes) | truth | mean estimate | its s.e. |")
    print("|---|---|---|---|")
    got = {k: [] for k in truth}
    for f in passes:
        u = json.load(open(f))["cases"][0]["unconstrained"]
        got["t2"].append(u["thresholds"][0][1])
        v = u["covariance"]
        for k in truth:
            if k != "t2":
                i, j = k[0] - 1, k[1] - 1
                got[k].append(v[i][j] / math.sqrt(v[i][i] * v[j][j]))
    for k, want in truth.items():
        est = got[k]
        mean = sum(est) / len(est)
        sd = math.sqrt(sum((x - mean) ** 2 for x in est) / max(len(est) - 1, 1))
        name = "second threshold" if k == "t2" else "correlation %d-%d" % (k[1], k[0])
        print("| %s | %.2f | %.4f | %.4f |" % (name, want, mean, sd / math.sqrt(len(est))))
EOF
