#!/usr/bin/env bash
# The whole chain a print server runs for each file, queue to output, in a
# private cupsd of its own:
#   (a) quodex: a raw queue on the quodex backend, Quodex on its PDF printer;
#   (b) copy:   a raw queue on a backend that only copies its input to a file
#               (bench/copy_backend): what cupsd itself costs per job, the floor;
#   (c) text:   a queue whose PPD runs CUPS's texttopdf (with the environment
#               cupsd gives a filter, CHARSET=utf-8 among it) into that copying
#               backend: what a user gets without Quodex.
# For each queue, CHAIN_FILES one-page listings (default 300, 132 columns,
# bench/gen_listing.py) are submitted while the queue is disabled, then the
# queue is enabled and timed until the last file's output is there (each
# output appears whole, by a rename, as its job ends); then every job must
# be completed, and each output is checked (one PDF per file for (a), one
# copy for (b), one PDF for (c)). The outputs are watched in their folders,
# not by asking cupsd: lpstat's requests every 50 ms held cupsd up between
# jobs, 10 to 50 ms each time, and took a third of the copying queue's time
# and a quarter of the others'.
#
#   bench/chain.sh [BUILD_DIR]       (default: build/ beside this folder)
#
# CHAIN_ROUNDS (default 9) rounds run each queue once, in turned order
# (single rounds of one run have differed by 1.5x on a virtual machine, and
# the medians of five-round runs by a tenth; nine rounds take about eight
# minutes here).
# CHAIN_BACKEND names another quodex backend to time (default
# BUILD_DIR/backend/quodex); CHAIN_RESULTS the table's file (default
# BUILD_DIR/bench/chain.md). Run as root: cupsd starts backends as root, and
# the quodex backend becomes lp, only when cupsd itself was started by root.
# Not part of the test suite; any failure stops it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
files=${CHAIN_FILES:-300}
rounds=${CHAIN_ROUNDS:-9}
backend=${CHAIN_BACKEND:-$build/backend/quodex}
results=${CHAIN_RESULTS:-$build/bench/chain.md}
texttopdf=/usr/lib/cups/filter/texttopdf
commit=$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo unknown)

[ "$(id -u)" = 0 ] || { echo "run as root: cupsd runs the quodex backend as root only when root started it" >&2; exit 2; }
for tool in /usr/sbin/cupsd lp lpadmin lpstat cupsenable cupsdisable python3 pdfinfo "$texttopdf"; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -x "$backend" ] || { echo "no backend $backend (build first)" >&2; exit 2; }
[ -x "$build/bench/copy_backend" ] && [ -x "$build/bin/quodex" ] || { echo "build first" >&2; exit 2; }
getent passwd lp >/dev/null || { echo "needs the user lp" >&2; exit 2; }

work=$(mktemp -d /tmp/quodex-chain-XXXXXX)
chmod 755 "$work"
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then kill "$cupsd_pid" 2>/dev/null || true; wait "$cupsd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The scheduler: its own folders, a unix socket, no history limit.
sock=$work/cups.sock
mkdir -p "$work"/{conf/ppd,spool/tmp,cache,state,log,serverbin/backend}
chown lp:lp "$work/spool" "$work/spool/tmp" "$work/cache"
for sub in filter daemon cgi-bin driver notifier monitor; do ln -s "/usr/lib/cups/$sub" "$work/serverbin/$sub"; done
# Copies, root's alone as installed: a build while it runs changes nothing.
install -m 0700 "$backend" "$work/serverbin/backend/quodex"
install -m 0755 "$build/bench/copy_backend" "$work/serverbin/backend/copy"
cat >"$work/conf/cupsd.conf" <<EOF
Listen $sock
LogLevel warn
MaxLogSize 0
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxJobs 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$work/conf/cups-files.conf" <<EOF
User lp
Group lp
ServerBin $work/serverbin
ServerRoot $work/conf
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
ErrorLog $work/log/error_log
AccessLog $work/log/access_log
PageLog $work/log/page_log
EOF
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/spool/tmp" TMPDIR="$work/spool/tmp" \
  /usr/sbin/cupsd -f -c "$work/conf/cupsd.conf" -s "$work/conf/cups-files.conf" </dev/null >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 300); do [ -S "$sock" ] && break; sleep 0.02; done
[ -S "$sock" ] || { cat "$work/log/cupsd.out" >&2; exit 1; }
export CUPS_SERVER=$sock

# (a): a program folder as the package lays it out (root's, its settings
# linked from a folder lp writes), the PDF printer, the shipped action.
prog=$work/prog settings=$work/settings
mkdir -p "$prog" "$settings" "$work/quodex-spool" "$work/pdf" "$work/copy" "$work/text"
cp -P "$build"/bin/quodex "$build"/bin/lib*.so* "$build"/bin/*.DRV "$prog"/
chmod 755 "$prog"
ln -s "$settings/quodex.INI" "$prog/quodex.INI"
ln -s "$settings/WIN.INI" "$prog/WIN.INI"
printf '[File Processing]\nPost-Printing Action=Rename\n' >"$settings/quodex.INI"
printf '[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n\n[PDF Printer,PDF:]\nPaper=A4\nOutput Folder=%s\n' \
  "$work/pdf" >"$settings/WIN.INI"
chown -R lp:lp "$settings" "$work/quodex-spool" "$work/pdf" "$work/copy" "$work/text"

# (c): texttopdf straight to the printer, A4.
cat >"$work/text.ppd" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "CHAINTXT.PPD"
*Manufacturer: "Generic"
*Product: "(Chain Text)"
*ModelName: "Chain Text"
*ShortNickName: "Chain Text"
*NickName: "Chain Text"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter: "text/plain 0 texttopdf"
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
admin() { lpadmin "$@" 2>&1 | grep -v 'deprecated' >&2 || true; }
admin -p quodex -E -v "quodex:$work/quodex-spool?program=$prog/quodex" -m raw
admin -p copy -E -v "copy:$work/copy" -m raw
admin -p text -E -v "copy:$work/text" -P "$work/text.ppd"

listing=$work/LISTING.TXT
python3 "$here/gen_listing.py" 58 "$listing"

declare -A opts=([quodex]="" [copy]="" [text]="-o document-format=text/plain -o landscape -o cpi=17 -o lpi=9")
declare -A outputs=([quodex]="$work/pdf" [copy]="$work/copy" [text]="$work/text")
completed() { lpstat -W completed -o "$1" 2>/dev/null | wc -l; }
waiting() { lpstat -o "$1" 2>/dev/null | wc -l; }
stopped() {
  lpstat -p "$1" | grep -q enabled && return 1
  echo "$1 stopped" >&2
  tail "$work/log/error_log" >&2
}
# The outputs there (no hidden ones: what is being written), without a
# process of its own or a word to cupsd.
outputs_there() {
  local there=("$1"/*)
  echo "${#there[@]}"
}
shopt -s nullglob

# One job first on each queue (the font cache, the filter's first run).
for q in quodex copy text; do
  # shellcheck disable=SC2086
  lp -d "$q" -t WARMUP.TXT ${opts[$q]} "$listing" >/dev/null
  for _ in $(seq 600); do [ "$(completed "$q")" -ge 1 ] && break; sleep 0.05; done
  [ "$(completed "$q")" -ge 1 ] || { echo "the first job on $q did not complete" >&2; tail "$work/log/error_log" >&2; exit 1; }
done
rm -f "$work"/pdf/* "$work"/copy/* "$work"/text/*

# Rounds: each queue once per round, the order turned round by round, so
# that load coming and going on the machine falls on all three alike.
order=(quodex copy text)
times=$work/times
: >"$times"
for r in $(seq "$rounds"); do
  for q in "${order[@]}"; do
    cupsdisable "$q"
    for i in $(seq -f '%04g' "$files"); do
      # shellcheck disable=SC2086
      lp -d "$q" -t "R${r}L$i.TXT" ${opts[$q]} "$listing" >/dev/null
    done
    echo "== round $r, $q: $files jobs waiting" >&2
    start=$(date +%s.%N)
    cupsenable "$q"
    polls=0
    while [ "$(outputs_there "${outputs[$q]}")" -lt "$files" ]; do
      if [ $((++polls % 200)) -eq 0 ] && stopped "$q"; then exit 1; fi
      sleep 0.01
    done
    end=$(date +%s.%N)
    while [ "$(waiting "$q")" -gt 0 ]; do
      if stopped "$q"; then exit 1; fi
      sleep 0.05
    done
    echo "$r $q $start $end" >>"$times"
  done
  order=("${order[@]:1}" "${order[0]}")

  # Every file came out once.
  n=$(find "$work/pdf" -name "R${r}L*.TXT.pdf" | wc -l)
  [ "$n" -eq "$files" ] || { echo "quodex wrote $n PDFs for $files files" >&2; exit 1; }
  pdfinfo "$(find "$work/pdf" -name '*.pdf' | head -n 1)" | grep -q '^Pages: *1$' || { echo "not one page" >&2; exit 1; }
  n=$(find "$work/copy" -type f | wc -l)
  [ "$n" -eq "$files" ] || { echo "copy wrote $n files for $files" >&2; exit 1; }
  n=0
  for f in "$work"/text/*; do head -c 4 "$f" | grep -q '%PDF' && n=$((n + 1)); done
  [ "$n" -eq "$files" ] || { echo "texttopdf wrote $n PDFs for $files files" >&2; exit 1; }
  rm -f "$work"/pdf/* "$work"/copy/* "$work"/text/*
done

python3 - "$results" "$commit" "$files" "$backend" "$times" <<'EOF'
import os, platform, statistics, sys, time
results, commit, files, backend, times = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
rounds = {}
for line in open(times):
    r, q, start, end = line.split()
    rounds.setdefault(int(r), {})[q] = float(end) - float(start)
t = {q: statistics.median(rr[q] for rr in rounds.values()) for q in ["quodex", "copy", "text"]}
rate = {q: files / s for q, s in t.items()}
# (a) against (c) and (b), round by round.
ac = [rr["text"] / rr["quodex"] for rr in rounds.values()]
ab = [rr["copy"] / rr["quodex"] for rr in rounds.values()]
kind = "compiled" if open(backend, "rb").read(4) == b"\x7fELF" else "shell script"
md = ["# The whole chain: cupsd, backend, output", "",
      f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit {commit}, {os.cpu_count()} CPUs "
      f"(load average {os.getloadavg()[0]:.1f}), "
      f"{platform.system()} {platform.release()}; quodex backend: {kind} ({backend}).",
      f"{files} one-page listings (58 lines, 132 columns) waiting on each queue, timed from enabling the queue "
      f"until the last output is there; {len(rounds)} rounds, the queues' order turned each round; medians.", "",
      "| queue | what runs per file | seconds | files per second | ms per file |",
      "|---|---|---:|---:|---:|"]
what = {"quodex": "(a) the quodex backend, Quodex on its PDF printer",
        "copy": "(b) a backend that copies its input to a file",
        "text": "(c) texttopdf into that copying backend"}
for q in ["quodex", "copy", "text"]:
    md.append(f"| {q} | {what[q]} | {t[q]:.2f} | {rate[q]:.1f} | {1000 * t[q] / files:.1f} |")
md += ["", f"(a) against (c): {statistics.median(ac):.2f} times the files per second "
       f"(rounds {', '.join(f'{x:.2f}' for x in ac)}; goal: at least 2).",
       f"(a) against (b): {statistics.median(ab):.2f} of the floor's files per second "
       f"(rounds {', '.join(f'{x:.2f}' for x in ab)})."]
os.makedirs(os.path.dirname(results), exist_ok=True)
open(results, "w").write("\n".join(md) + "\n")
print("\n".join(md))
print(f"(written to {results})", file=sys.stderr)
EOF
