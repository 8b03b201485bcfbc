#!/usr/bin/env bash
# Installs what Quodex needs, builds it, and runs one print job as the print
# server would (scripts/print-sample.sh): a mainframe listing arrives in a
# spool folder and Quodex is started with its path. The built-in PDF printer
# is the default printer, so the job ends as a PDF; this says where it went.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
bash scripts/print-sample.sh build/bin
