#!/usr/bin/env bash
# The print job against the usual text-to-page converters, whole process
# against whole process.
#
#   bench/run.sh [BUILD_DIR]     (default: build/ beside this folder)
#
# On generated listings that look like a mainframe's (bench/gen_listing.py:
# page headers, column heads, account numbers, names, dates, amounts, blank
# lines, a form feed every 58 to 64 lines, 132 columns) of one page (58
# lines), 100,000
# and 1,000,000 lines, the whole job of the built program on the PDF printer
# (a program folder of its own, no post-printing action) is paired with each
# other tool, run for run: each round runs Quodex and the other tool once
# each, one right after the other, Quodex first in odd rounds and second in
# even ones (hyperfine, no shell in between). The ratio is the median of the
# ratios of each pair, so load that comes and goes on the machine hits both
# sides of a pair alike. The other tools are set to the same page, A4
# landscape at 17 characters per inch:
#   enscript (PostScript) alone and through ps2pdf (PDF), Courier 7 point;
#   CUPS's texttopdf with a PPD of A4 and cpi=17 lpi=9, in the environment
#   cupsd gives a filter (filter(7): CHARSET=utf-8, CONTENT_TYPE, PPD,
#   PRINTER, DEVICE_URI, FINAL_CONTENT_TYPE and the rest, nothing else);
#   a2ps at 132 characters a line; paps in a 7 point monospace (its --cpi
#   and --lpi overlap the lines of a landscape page).
# Every tool runs once first with its output kept: its exit status, pages and
# peak memory (/usr/bin/time -v) are recorded and Quodex's PDF must pass
# qpdf --check. The system calls of a one-page job are counted (strace -f -c).
# The one-page job is paired with enscript once more from a program folder
# whose PDF printer is already landscape: that job needs no orientation
# switch.
# From 100,000 lines on, Quodex is paired with the floor of such a job as
# well (bench/floor: the file read twice, each page's text deflated with
# libdeflate on every processor the run may use, nothing laid out).
# The input scan (bench/scan_bench, one GetLongestLine in a process of its
# own) is paired with `wc -L` the same way. The peak memory of a job on one
# line of 1 GB and with a WIN.INI of 100 MB shows that memory stays bounded
# whatever a file holds. Any failure stops the run.
#
# The machine's load (/proc/loadavg) is recorded before each size. Pinned to
# two processors, `taskset -c 0,1 bench/run.sh` runs every tool on those
# two; the table says how many it had.
#
# The table goes to BUILD_DIR/bench/results.md (BENCH_RESULTS to change).
# BENCH_SIZES (default "58 100000 1000000"; 58 lines are one page) and
# BENCH_ROUNDS_SMALL/MEDIUM/LARGE (default 20/5/3: one page / up to 100,000
# lines / more) set the work.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
bin=$build/bin
sizes=${BENCH_SIZES:-58 100000 1000000}
results=${BENCH_RESULTS:-$build/bench/results.md}
texttopdf=/usr/lib/cups/filter/texttopdf
# The source the build was made from, as it stands when the run starts.
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)

for tool in hyperfine strace /usr/bin/time python3 enscript ps2pdf a2ps paps "$texttopdf" pdfinfo qpdf wc; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -x "$bin/quodex" ] && [ -f "$bin/PDFPRINT.DRV" ] || { echo "build first: $bin has no quodex or PDFPRINT.DRV" >&2; exit 2; }
[ -x "$build/bench/scan_bench" ] && [ -x "$build/bench/floor" ] || { echo "build first: no $build/bench/scan_bench or floor" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quodex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/json" "$work/meta" "$(dirname "$results")"

# The program folder: WIN.INI names the PDF printer; no post-printing action.
prog=$work/prog
out=$work/out
mkdir -p "$prog" "$work/home" "$out"
cp -P "$bin"/quodex "$bin"/lib*.so* "$bin"/*.DRV "$prog"/
cat >"$prog/WIN.INI" <<EOF
[windows]
device=PDF Printer,PDFPRINT,PDF:

[PDF Printer,PDF:]
Paper=A4
Output Folder=$out
EOF
cat >"$prog/quodex.INI" <<EOF
[File Processing]
Post-Printing Action=No action
EOF
# The same program folder with the PDF printer already landscape: a one-page
# job of 132 columns then needs no orientation switch.
flat=$work/prog-flat
cp -a "$prog" "$flat"
sed -i 's/^Paper=A4$/Paper=A4\nOrientation=2/' "$flat/WIN.INI"
# Every tool runs with this HOME; texttopdf takes its page from the PPD.
export HOME=$work/home
export PPD=$work/a4.ppd
cat >"$PPD" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCHA4.PPD"
*Manufacturer: "Generic"
*Product: "(Bench A4)"
*ModelName: "Bench A4"
*ShortNickName: "Bench A4"
*NickName: "Bench A4"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 18 577 824"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
EOF

# What cupsd puts in a filter's environment (and nothing else).
filter_env="CHARSET=utf-8 CONTENT_TYPE=text/plain FINAL_CONTENT_TYPE=application/pdf PPD=$PPD PRINTER=bench"
filter_env+=" PRINTER_INFO=bench PRINTER_LOCATION=bench PRINTER_STATE_REASONS=none DEVICE_URI=file:///dev/null"
filter_env+=" CUPS_SERVERROOT=/etc/cups CUPS_DATADIR=/usr/share/cups CUPS_SERVERBIN=/usr/lib/cups"
filter_env+=" CUPS_STATEDIR=/run/cups CUPS_CACHEDIR=/var/cache/cups CUPS_FONTPATH=/usr/share/cups/fonts"
filter_env+=" CUPS_FILETYPE=document CUPS_MAX_MESSAGE=2047 RIP_MAX_CACHE=128m SOFTWARE=CUPS/2.4"
filter_env+=" LANG=C.UTF-8 TZ=UTC USER=lp HOME=$HOME TMPDIR=${TMPDIR:-/tmp}"
filter_env+=" PATH=/usr/lib/cups/filter:/usr/bin:/usr/sbin:/bin:/usr/sbin"

# The tools, as hyperfine runs them (no shell; @FILE@ and @OUT@ are replaced).
tools=(quodex enscript enscript+ps2pdf texttopdf a2ps paps)
declare -A cmd=(
  [quodex]="$prog/quodex @FILE@"
  [enscript]="enscript -q -r -B -M A4 -f Courier7 -p @OUT@.ps @FILE@"
  [enscript+ps2pdf]="bash -o pipefail -c 'enscript -q -r -B -M A4 -f Courier7 -p - @FILE@ | ps2pdf -sPAPERSIZE=a4 - @OUT@.pdf'"
  [texttopdf]="env -i $filter_env $texttopdf 1 bench listing 1 'landscape cpi=17 lpi=9' @FILE@"
  [a2ps]="a2ps -q -r -1 -B -M A4 --borders=no --chars-per-line=132 -o @OUT@.ps @FILE@"
  [paps]="paps --landscape --paper=a4 --font='Monospace 7' @FILE@"
)
# Tools that write their document to standard output.
declare -A to_stdout=([texttopdf]=pdf [paps]=ps)

command_for() {  # tool file
  local c=${cmd[$1]//@FILE@/$2}
  echo "${c//@OUT@/$out/$1}"
}

# Pages of a document: PDF through pdfinfo, PostScript by its page comments.
pages_of() {
  case "$1" in
    *.pdf) pdfinfo "$1" | awk '/^Pages:/ {print $2}' ;;
    *.ps) grep -c '^%%Page: ' "$1" ;;
  esac
}

# One run of each tool with its output kept: exit status, peak memory, pages.
check_run() {  # tool file label
  local tool=$1 file=$2 label=$3 doc
  find "$out" -mindepth 1 -delete
  eval "set -- $(command_for "$tool" "$file")"
  if [ -n "${to_stdout[$tool]:-}" ]; then
    doc=$out/$tool.${to_stdout[$tool]}
    /usr/bin/time -v -o "$work/time.txt" "$@" >"$doc"
  else
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
    doc=$(find "$out" -maxdepth 1 -type f \( -name '*.pdf' -o -name '*.ps' \) | head -n 1)
  fi
  [ -s "$doc" ] || { echo "$tool wrote no document for $file" >&2; exit 1; }
  if [ "$tool" = quodex ]; then
    qpdf --check "$doc" >/dev/null || { echo "quodex's PDF fails qpdf --check" >&2; exit 1; }
  fi
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >"$work/meta/$label.$tool.rss"
  pages_of "$doc" >"$work/meta/$label.$tool.pages"
}

# Rounds of pairs: Quodex (or the scan) against one other tool.
pair_rounds() {  # label rounds nameA commandA nameB commandB
  local label=$1 rounds=$2 r
  for r in $(seq "$rounds"); do
    local first=("$3" "$4") second=("$5" "$6")
    if [ $((r % 2)) -eq 0 ]; then first=("$5" "$6"); second=("$3" "$4"); fi
    hyperfine -N --style none --runs 1 --prepare "find $out -mindepth 1 -delete" \
      --export-json "$work/json/$label.$3.$5.$r.json" \
      -n "${first[0]}" "${first[1]}" -n "${second[0]}" "${second[1]}" >/dev/null
  done
}

rounds_for() {
  if [ "$1" -le 100 ]; then echo "${BENCH_ROUNDS_SMALL:-20}"
  elif [ "$1" -le 100000 ]; then echo "${BENCH_ROUNDS_MEDIUM:-5}"
  else echo "${BENCH_ROUNDS_LARGE:-3}"; fi
}

for lines in $sizes; do
  file=$work/LISTING-$lines.TXT
  python3 "$here/gen_listing.py" "$lines" "$file"
  label=L$lines
  rounds=$(rounds_for "$lines")
  stat -c %s "$file" >"$work/meta/$label.bytes"
  cut -d' ' -f1-3 /proc/loadavg >"$work/meta/$label.load"
  echo "$rounds" >"$work/meta/$label.rounds"
  echo "== $lines lines ($(du -h "$file" | cut -f1)), $rounds rounds" >&2
  for tool in "${tools[@]}"; do check_run "$tool" "$file" "$label"; done
  for tool in "${tools[@]:1}"; do
    echo "   quodex against $tool" >&2
    pair_rounds "$label" "$rounds" quodex "$(command_for quodex "$file")" "$tool" "$(command_for "$tool" "$file")"
  done
  if [ "$lines" -gt 100 ]; then
    # The input scan, whole process against whole process.
    longest=$("$build/bench/scan_bench" "$file" 1 | awk '{print $1}')
    wcl=$(wc -L <"$file")
    [ "$longest" = "$wcl" ] || { echo "GetLongestLine says $longest, wc -L says $wcl" >&2; exit 1; }
    echo "   scan_bench against wc -L" >&2
    pair_rounds "$label" "$rounds" scan "$build/bench/scan_bench $file 1" wc "wc -L $file"
  fi
  if [ "$lines" -ge 100000 ]; then
    echo "   quodex against the floor" >&2
    pair_rounds "$label" "$rounds" quodex "$(command_for quodex "$file")" floor "$build/bench/floor $file"
  fi
  if [ "$lines" -le 100 ]; then
    echo "   quodex without a switch against enscript" >&2
    pair_rounds "$label" "$rounds" quodex-flat "$flat/quodex $file" enscript "$(command_for enscript "$file")"
    # System calls of a one-page job, every process of it counted.
    for tool in "${tools[@]}"; do
      find "$out" -mindepth 1 -delete
      eval "set -- $(command_for "$tool" "$file")"
      strace -f -c -U calls,errors -o "$work/strace.txt" -- "$@" >/dev/null
      awk '$NF == "total" {print $1}' "$work/strace.txt" >"$work/meta/$label.$tool.syscalls"
    done
  fi
done

# An unattended job loads no Qt.
small=$work/SMALL.TXT
printf 'one line\n' >"$small"
find "$out" -mindepth 1 -delete
LD_DEBUG=libs "$prog/quodex" "$small" 2>"$work/ld.txt"
if grep -q 'calling init:.*libQt' "$work/ld.txt"; then echo yes; else echo no; fi >"$work/meta/qt"
# The shared objects a one-page job maps (its font seen before), and whether
# the font engine is among them.
find "$out" -mindepth 1 -delete
LD_DEBUG=files "$prog/quodex" "$work/LISTING-${sizes%% *}.TXT" 2>"$work/ld.txt"
grep -o 'file=[^ ]*' "$work/ld.txt" | sort -u | wc -l >"$work/meta/objects"
if grep -q 'file=.*libquodexfont' "$work/ld.txt"; then echo yes; else echo no; fi >"$work/meta/engine"

# Memory stays bounded by the line limit whatever a file holds: peak memory
# of a job whose one line is 1 GB of UTF-8 (measured, then declined at the
# wide-file question: no terminal) and of one whose WIN.INI is 100 MB (not
# read: the job ends at the orientation report). BENCH_HOSTILE=0 leaves
# them out.
hostile_rss() {  # label file settings-file its-content-in-a-file
  find "$out" -mindepth 1 -delete
  cp "$prog/$3" "$work/$3.kept"
  cp "$4" "$prog/$3"
  /usr/bin/time -v -o "$work/time.txt" "$prog/quodex" "$2" >/dev/null 2>&1 || true
  mv "$work/$3.kept" "$prog/$3"
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt" >"$work/meta/hostile.$1.rss"
}
if [ "${BENCH_HOSTILE:-1}" != 0 ]; then
  echo "== hostile sizes" >&2
  python3 -c 'import sys; f = open(sys.argv[1], "wb"); [f.write("\u00e9".encode() * 500000) for _ in range(1000)]' \
    "$work/ONE-LINE.TXT"
  printf '[File Processing]\nPost-Printing Action=No action\nCode Page=UTF-8\n' >"$work/utf8.ini"
  hostile_rss utf8line "$work/ONE-LINE.TXT" quodex.INI "$work/utf8.ini"
  rm -f "$work/ONE-LINE.TXT"
  { cat "$prog/WIN.INI"; head -c 100000000 /dev/zero | tr '\0' ';'; } >"$work/big.ini"
  hostile_rss winini "$small" WIN.INI "$work/big.ini"
  rm -f "$work/big.ini"
fi

python3 - "$work" "$results" "$commit" "$sizes" "${tools[@]}" <<'EOF'
import glob, json, os, platform, statistics, sys, time
work, results, commit, sizes, tools = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].split(), sys.argv[5:]
meta = lambda name: open(os.path.join(work, "meta", name)).read().strip()
has = lambda name: os.path.exists(os.path.join(work, "meta", name))

def pairs(label, a, b):
    """Times of a and b, pair by pair."""
    out = []
    for path in sorted(glob.glob(os.path.join(work, "json", f"{label}.{a}.{b}.*.json"))):
        t = {r["command"]: r["times"][0] for r in json.load(open(path))["results"]}
        out.append((t[a], t[b]))
    return out

def fmt_s(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"

cpu = "unknown"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass
labels = sorted({os.path.basename(p).split(".")[0] for p in glob.glob(os.path.join(work, "meta", "L*.bytes"))},
                key=lambda l: int(l[1:]))
md = [f"# Quodex against other text-to-page converters",
      "",
      f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit {commit}, {cpu}, {len(os.sched_getaffinity(0))} of {os.cpu_count()} CPUs available, "
      f"{platform.system()} {platform.release()}.",
      "Whole processes, paired run for run (hyperfine -N, one run of each per pair, order alternating).",
      "Ratio: median over the pairs of (tool's time / Quodex's time in the same pair); above 1 means Quodex is faster.",
      "Page: A4 landscape, 17 characters per inch, for every tool; Quodex on its PDF printer (whole job).", ""]
for label in labels:
    lines = int(label[1:])
    size = int(meta(f"{label}.bytes"))
    shown = f"{size / 1e6:.1f} MB" if size >= 1e6 else f"{size / 1e3:.1f} kB"
    md += [f"## {lines:,} lines ({shown}), {meta(label + '.rounds')} pairs per tool", "",
           f"Load before this size (1, 5, 15 minutes): {meta(label + '.load')}.", "",
           "| program | median time | ratio to Quodex | ratio range | peak RSS | pages | system calls |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    quodex_times = []
    rows = []
    for tool in tools[1:]:
        p = pairs(label, "quodex", tool)
        quodex_times += [q for q, _ in p]
        ratios = [t / q for q, t in p]
        rows.append((tool, statistics.median(t for _, t in p), statistics.median(ratios), min(ratios), max(ratios)))
    def extra(tool):
        rss = int(meta(f"{label}.{tool}.rss")) / 1024
        calls = meta(f"{label}.{tool}.syscalls") if has(f"{label}.{tool}.syscalls") else ""
        return f"{rss:.1f} MB | {meta(f'{label}.{tool}.pages')} | {calls}"
    md.append(f"| quodex | {fmt_s(statistics.median(quodex_times))} | 1 | | {extra('quodex')} |")
    for tool, med, ratio, lo, hi in rows:
        md.append(f"| {tool} | {fmt_s(med)} | {ratio:.2f} | {lo:.2f}-{hi:.2f} | {extra(tool)} |")
    for name, what in (("quodex", "with its orientation switch"),
                       ("quodex-flat", "without a switch (the PDF printer already landscape)")):
        p = pairs(label, name, "enscript") if lines <= 100 else []
        if p:
            ratios = [q / e for q, e in p]
            md += ["", f"Quodex {what} against enscript: {fmt_s(statistics.median(q for q, _ in p))} and "
                   f"{fmt_s(statistics.median(e for _, e in p))}, Quodex/enscript {statistics.median(ratios):.2f} "
                   f"({min(ratios):.2f}-{max(ratios):.2f})."]
    p = pairs(label, "quodex", "floor")
    if p:
        ratios = [q / f for q, f in p]
        md += ["", f"Against the floor (bench/floor: read twice, pages deflated on every processor): Quodex "
               f"{fmt_s(statistics.median(q for q, _ in p))}, floor {fmt_s(statistics.median(f for _, f in p))}, "
               f"Quodex/floor {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})."]
    p = pairs(label, "scan", "wc")
    if p:
        ratios = [w / s for s, w in p]
        md += ["", f"Input scan, whole process (bench/scan_bench, one GetLongestLine) against `wc -L`: "
               f"{fmt_s(statistics.median(s for s, _ in p))} against {fmt_s(statistics.median(w for _, w in p))}, "
               f"ratio wc/scan {statistics.median(ratios):.2f} ({min(ratios):.2f}-{max(ratios):.2f})."]
    md.append("")
md.append(f"An unattended job loads Qt: {meta('qt')}.")
md.append(f"Shared objects a job of {sizes[0]} lines maps, its font seen before: {meta('objects')} "
          f"(the font engine among them: {meta('engine')}).")
if has("hostile.utf8line.rss"):
    md.append(f"Peak memory of a job on one 1 GB line of UTF-8: {int(meta('hostile.utf8line.rss')) // 1024} MiB; "
              f"with a WIN.INI of 100 MB: {int(meta('hostile.winini.rss')) // 1024} MiB.")
open(results, "w").write("\n".join(md) + "\n")
print("\n".join(md))
print(f"(written to {results})", file=sys.stderr)
EOF

# The whole chain a print server runs per file, through a private cupsd
# (bench/chain.sh, its table in BUILD_DIR/bench/chain.md). It needs root;
# BENCH_CHAIN=0 leaves it out.
if [ "${BENCH_CHAIN:-1}" != 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    bash "$here/chain.sh" "$build"
  else
    echo "(the chain through cupsd needs root: left out)" >&2
  fi
fi
