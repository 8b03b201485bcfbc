#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over the sources of quodex/,
# platform/, drivers/, braxutl/ and backend/ (or the files named), with the
# compile commands of build/ (QUODEX_BUILD_DIR; configured when missing).
#   scripts/tidy.sh [FILE...]
# Every finding fails, except those listed in scripts/tidy-baseline.txt:
# functions over the size limits today, each to be carved into its steps
# (then its line goes). A line there that no longer matches is reported, so
# that the list only shrinks.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUODEX_BUILD_DIR:-build}
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# clang does not know GCC's -fno-gnu-unique (the driver modules use it).
sed 's/ -fno-gnu-unique//g' "$build/compile_commands.json" >"$work/compile_commands.json"
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <(git ls-files 'quodex/*.cpp' 'platform/*.cpp' 'drivers/*.cpp' 'braxutl/*.cpp' 'backend/*.cpp')
fi
run-clang-tidy -quiet -p "$work" -j "$(nproc)" "${files[@]}" >"$work/out" 2>&1 || true

# One line a finding: "<path> <check> <what>", where <what> is "function 'X'"
# for the size checks and the message for the others.
sed 's/\x1b\[[0-9;]*m//g' "$work/out" |
  grep -E '^/[^ ]+:[0-9]+:[0-9]+: (warning|error): .* \[[a-z.-]+(,-warnings-as-errors)?\]$' |
  sed -E "s|^$PWD/||; s/^([^:]+):[0-9]+:[0-9]+: (warning|error): (.*) \[([a-z.-]+)(,-warnings-as-errors)?\]$/\1 \4 \3/" |
  sed -E "s/ (readability-function-[a-z-]+) (function '[^']*').*/ \1 \2/" | sort -u >"$work/found"
{ grep -vE '^(#|$)' scripts/tidy-baseline.txt || true; } | sort -u >"$work/baseline"
new=$(comm -23 "$work/found" "$work/baseline")
gone=$(comm -13 "$work/found" "$work/baseline")
if [ -n "$gone" ] && [ $# -eq 0 ]; then
  echo "No longer found; take these lines out of scripts/tidy-baseline.txt:"
  echo "$gone" | sed 's/^/  /'
fi
if [ -n "$new" ]; then
  echo "clang-tidy findings:"
  echo "$new" | sed 's/^/  /'
  echo "The whole report:"
  sed 's/\x1b\[[0-9;]*m//g' "$work/out" | grep -E '(warning|error):' | sed "s|^$PWD/||" | sort -u
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings beyond the baseline ($(wc -l <"$work/baseline") listed)"
