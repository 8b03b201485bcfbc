#!/usr/bin/env bash
# Runs one print job as the print server would, with the program folder
# PROGRAM_FOLDER (default build/bin): the sample mainframe listing arrives in
# a spool folder and Quodex is started with its path. With the built-in PDF
# printer as the default printer, the job ends as a PDF in ~/PDF; this
# script says where it went. scripts/run-sample.sh installs and builds first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prog=${1:-$root/build/bin}

# The default printer for this program folder: the built-in PDF printer.
if ! grep -qi '^device=' "$prog/WIN.INI" 2>/dev/null; then
  printf '[windows]\ndevice=PDF Printer,PDFPRINT,PDF:\n' >> "$prog/WIN.INI"
fi

spool=$(mktemp -d "${TMPDIR:-/tmp}/quodex-spool-XXXXXX")
cp "$root/samples/trial-balance.txt" "$spool/JOB1.TXT"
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
