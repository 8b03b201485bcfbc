#!/usr/bin/env bash
# Installs what Quodex needs, builds it, and runs one print job as the print
# server would: a mainframe listing arrives in a spool folder and Quodex is
# started with its path. The built-in PDF printer is the default printer, so
# the job ends as a PDF; this script says where it went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

prog=build/bin
# The default printer for this program folder: the built-in PDF printer.
if ! grep -qi '^device=' "$prog/WIN.INI" 2>/dev/null; then
  printf '[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n' >> "$prog/WIN.INI"
fi

spool=$(mktemp -d /tmp/quodex-spool-XXXXXX)
cp samples/trial-balance.txt "$spool/JOB1.TXT"
outdir="${HOME:-/root}/PDF"
before=$(date +%s.%N)
"$prog/quodex" "$spool/JOB1.TXT"

pdf=$(find "$outdir" -maxdepth 1 -name '*.pdf' -newermt "@$before" 2>/dev/null | sort | tail -n 1 || true)
if [ -n "$pdf" ]; then
  echo "Printed $spool/JOB1.TXT on the PDF printer: $pdf"
  pdfinfo "$pdf" | grep -E '^(Pages|Page size)' || true
  ls "$spool"
else
  echo "No PDF arrived in $outdir; see the report above." >&2
  exit 1
fi
