#!/usr/bin/env bash
# Benchmarks of the print job against the usual text-to-page converters.
#
#   bench/run.sh [BUILD_DIR]     (default: build/ beside this folder)
#
# Generates listings of 100,000 and 1,000,000 lines of 132 columns with a form
# feed every 60 lines, runs the whole job of the built program on the PDF
# printer (a program folder of its own, HOME in a temporary folder, no
# post-printing action), and times on the same files: enscript, CUPS's
# texttopdf filter, a2ps and paps. Prints medians of 3 runs, the ratio to
# Quodex, and peak memory (/usr/bin/time %M). Then the input scan
# (GetLongestLine) against `wc -L`, and whether an unattended job loads Qt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin=$build/bin
runs=3

for tool in /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$bin/quodex" ] && [ -f "$bin/PDFPRINT.DRV" ] || { echo "build first: $bin has no quodex or PDFPRINT.DRV" >&2; exit 2; }
[ -x "$build/bench/scan_bench" ] || { echo "build first: no $build/bench/scan_bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quodex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The program folder: WIN.INI names the PDF printer; no post-printing action.
prog=$work/prog
mkdir -p "$prog" "$work/home" "$work/out"
cp -P "$bin"/quodex "$bin"/lib*.so* "$bin"/*.DRV "$prog"/
cp "$bin"/*.HLP "$prog"/ 2>/dev/null || true
cat >"$prog/WIN.INI" <<EOF
[windows]
device=PDF Printer,PDFPRINT,PDF:

[PDF Printer,PDF:]
Paper=A4
Output Folder=$work/out
EOF
cat >"$prog/quodex.INI" <<EOF
[File Processing]
Post-Printing Action=No action
EOF

generate() {  # lines path
  python3 - "$1" "$2" <<'EOF'
import random, sys
n, path = int(sys.argv[1]), sys.argv[2]
random.seed(1)
words = [b"ACCOUNT", b"BALANCE", b"TOTAL", b"CREDIT", b"DEBIT", b"BRANCH", b"0000", b"12.50", b"-", b"*"]
with open(path, "wb", buffering=1 << 20) as f:
    for i in range(1, n + 1):
        line = b"%07d " % i
        while len(line) < 132:
            line += random.choice(words) + b" " * random.randint(1, 4)
        f.write(line[:132])
        f.write(b"\f" if i % 60 == 0 else b"\n")
EOF
}

# Median wall time (s) and peak RSS (KB) of a command over $runs runs.
# Sets REPLY to "seconds kilobytes".
measure() {
  local t=() m=() out _
  for _ in $(seq "$runs"); do
    rm -f "$work"/out/*.pdf
    /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" >/dev/null 2>&1 || true
    out=$(tail -1 "$work/time.txt")
    t+=("$(echo "$out" | awk '{print $1}')")
    m+=("$(echo "$out" | awk '{print $2}')")
  done
  REPLY="$(printf '%s\n' "${t[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p") $(printf '%s\n' "${m[@]}" | sort -g | tail -1)"
}

quodex_job=(env HOME="$work/home" "$prog/quodex")

row() {  # name seconds kb base
  awk -v n="$1" -v s="$2" -v k="$3" -v b="$4" 'BEGIN {
    printf "  %-34s %8.3f s  %6.2fx  %8.1f MB\n", n, s, (b > 0 ? s / b : 0), k / 1024 }'
}

for lines in 100000 1000000; do
  file=$work/listing-$lines.txt
  generate "$lines" "$file"
  echo
  echo "== $lines lines of 132 columns ($(du -h "$file" | cut -f1)), median of $runs runs"
  printf "  %-34s %10s  %7s  %11s\n" "program" "time" "/Quodex" "peak RSS"
  measure "${quodex_job[@]}" "$file"
  read -r qt qm <<<"$REPLY"
  pdf=$(ls "$work"/out/*.pdf 2>/dev/null | head -1 || true)
  info="no PDF"
  if [ -n "$pdf" ]; then
    info="$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ {print $2}') pages, $(du -h "$pdf" | cut -f1),"
    info="$info qpdf --check: $(qpdf --check "$pdf" >/dev/null 2>&1 && echo ok || echo FAILED)"
  fi
  row "quodex (whole job, PDF printer)" "$qt" "$qm" "$qt"
  if command -v enscript >/dev/null; then
    measure enscript -q -r -f Courier7 -B -p "$work/enscript.ps" "$file"
    read -r t m <<<"$REPLY"; row "enscript -r -f Courier7 -B" "$t" "$m" "$qt"
  fi
  if [ -x /usr/lib/cups/filter/texttopdf ]; then
    measure /usr/lib/cups/filter/texttopdf 1 user title 1 "landscape" "$file"
    read -r t m <<<"$REPLY"; row "texttopdf (landscape)" "$t" "$m" "$qt"
  fi
  if command -v a2ps >/dev/null; then
    measure a2ps -q -r -1 -B --chars-per-line=132 -o "$work/a2ps.ps" "$file"
    read -r t m <<<"$REPLY"; row "a2ps -r -1 -B" "$t" "$m" "$qt"
  fi
  if command -v paps >/dev/null && [ "$lines" -le 100000 ]; then
    measure paps --landscape --font="Monospace 7" "$file"
    read -r t m <<<"$REPLY"; row "paps --landscape" "$t" "$m" "$qt"
  fi
  echo "  quodex output: $info"
  eval "rss_$lines=$qm"

  # The input scan against wc -L (file in the page cache, 5 runs each).
  read -r longest scan <<<"$("$build/bench/scan_bench" "$file" 5)"
  wc_times=()
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N); wc -L "$file" >/dev/null; e=$(date +%s.%N)
    wc_times+=("$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.6f", e - s }')")
  done
  wcl=$(printf '%s\n' "${wc_times[@]}" | sort -g | sed -n 3p)
  awk -v s="$scan" -v w="$wcl" -v l="$longest" 'BEGIN {
    printf "  GetLongestLine %.4f s (longest %d), wc -L %.4f s: %.1fx faster\n", s, l, w, w / s }'
done

echo
awk -v a="$rss_100000" -v b="$rss_1000000" 'BEGIN {
  printf "Peak RSS of the job: %.1f MB at 100,000 lines, %.1f MB at 1,000,000 lines (growth %.1f MB)\n",
    a / 1024, b / 1024, (b - a) / 1024 }'

# An unattended job loads no Qt: neither the program nor its core library
# links it, and a job run shows no Qt library among those it loads.
echo
if ldd "$bin/quodex" "$bin/libquodexcore.so" | grep -qi 'libQt'; then
  echo "Qt: LINKED by quodex or libquodexcore.so"
else
  echo "Qt: not linked by quodex or libquodexcore.so"
fi
small=$work/small.txt
printf 'one line\n' >"$small"
if HOME=$work/home LD_DEBUG=libs "$prog/quodex" "$small" 2>&1 | grep -q 'calling init:.*libQt'; then
  echo "Qt: LOADED by an unattended job"
else
  echo "Qt: not loaded by an unattended job (LD_DEBUG=libs)"
fi
