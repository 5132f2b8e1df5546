#!/bin/sh
# Stages the R package for R CMD build, INSTALL and check: the package's own
# files (r/) and, under its src/engine/, the engine's sources from this
# repository as they are now, laid out as in the repository.  The package
# compiles them as they stand: they are copied for the build, never kept.
#   tools/r-stage.sh DIR    makes DIR/ondrel afresh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/r-stage.sh DIR}
pkg="$out/ondrel"
rm -rf "$pkg"
mkdir -p "$out"
cp -R "$root/r" "$pkg"
engine="$pkg/src/engine"
mkdir -p "$engine/ondrel"
cp -R "$root/vornix" "$root/cont" "$engine/"
for layer in math model engine out; do
  cp -R "$root/ondrel/$layer" "$engine/ondrel/"
done
# Left out: what only the program itself does -- the terminal and its
# dialogue, the file dialogue, the progress table, the copy of the
# terminal, the crash handler, the seed prompt and the start-up.  The package reads and
# writes nothing of its own, and never ends R.
for f in vornix/console.cpp vornix/files.cpp vornix/terminal_log.cpp vornix/crash.cpp \
         vornix/seed_prompt.cpp vornix/startup.cpp ondrel/out/progress.cpp; do
  rm "$engine/$f"
done
# Of the program's own layer only the entry point for other programs and
# what it uses; the headers, for what they declare.
mkdir -p "$engine/ondrel/app"
cp "$root"/ondrel/app/*.h "$root"/ondrel/app/embedded.cpp "$root"/ondrel/app/case_job.cpp \
  "$root"/ondrel/app/case_pool.cpp "$engine/ondrel/app/"
# The worked example's data, for the package's tests.
mkdir -p "$pkg/inst/extdata"
cp "$root/examples/sunfish/infile" "$root/examples/sunfish/intree" "$pkg/inst/extdata/"
