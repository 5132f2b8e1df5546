#!/bin/sh
# Installs the Debian packages that the build needs and the machine lacks.
#   tools/install-deps.sh demo    the program (and its example run)
#   tools/install-deps.sh check   everything the test command builds and runs
#                                 (with R present, also what the R package's
#                                 tests need)
#   tools/install-deps.sh r       R and what the R package needs to be built,
#                                 installed, tested and checked
# Nothing is installed when nothing is missing; otherwise as root, or with
# sudo when it is there.
set -eu
mode=${1:-check}
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
[ -f /usr/include/nlohmann/json.hpp ] || need="$need nlohmann-json3-dev"
# The R package: R itself for `make r-install` and `make r-check`; its tests
# run in `make check` only where R is present.
r_need() {
  for p in Rcpp ape testthat phytools; do
    [ "$p" = phytools ] && [ "$1" = check ] && continue
    Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" >/dev/null 2>&1 ||
      rneed="$rneed r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"
  done
}
rneed=""
if [ "$mode" = r ]; then
  if command -v Rscript >/dev/null 2>&1; then r_need r; else
    rneed="r-base-core r-cran-rcpp r-cran-ape r-cran-testthat r-cran-phytools"; fi
elif [ "$mode" = check ] && command -v Rscript >/dev/null 2>&1; then
  r_need check
fi
if [ "$mode" = check ]; then
  [ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
  # The cluster build of the test command runs its tests under mpirun.
  { command -v mpirun >/dev/null 2>&1 && command -v mpicxx >/dev/null 2>&1; } ||
    need="$need openmpi-bin libopenmpi-dev"
  # The plots are checked by rendering them.
  command -v rsvg-convert >/dev/null 2>&1 || need="$need librsvg2-bin"
  probe=$(mktemp -d)
  printf 'int main(){return 0;}\n' > "$probe/p.cpp"
  g++ -m32 "$probe/p.cpp" -o "$probe/p32" >/dev/null 2>&1 || need="$need g++-multilib"
  # The sanitizer build is built with clang and its sanitizer runtimes.
  clang++ -fsanitize=address,undefined "$probe/p.cpp" -o "$probe/psan" >/dev/null 2>&1 ||
    need="$need clang libclang-rt-14-dev"
  rm -rf "$probe"
fi
[ -n "$need$rneed" ] || exit 0
echo "installing:$need$rneed"
if [ "$(id -u)" = 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "these Debian packages are missing:$need$rneed (install them as root)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
[ -z "$need" ] || $sudo apt-get install -y $need
# R's packages without the many packages they recommend.
[ -z "$rneed" ] || $sudo apt-get install -y --no-install-recommends $rneed
