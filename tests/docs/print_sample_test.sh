#!/bin/sh
# README's first command ends in scripts/print-sample.sh: run it on a copy of
# the program folder, with a home of its own, and check that the sample
# listing came out as a PDF of its pages.
set -eu
source_dir=${1:?usage: print_sample_test.sh SOURCE_DIR PROGRAM_FOLDER}
program_folder=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$program_folder" "$work/bin"
rm -f "$work/bin/WIN.INI" "$work/bin/quodex.INI"
out=$(HOME="$work/home" XDG_CACHE_HOME="$work/cache" TMPDIR="$work" bash "$source_dir/scripts/print-sample.sh" "$work/bin")
echo "$out"
case "$out" in
  *"Printed "*"on the PDF printer: $work/home/PDF/JOB1.TXT.pdf"*) ;;
  *) echo "no PDF of the sample in $work/home/PDF" >&2; exit 1 ;;
esac
echo "$out" | grep -q '^Pages: *[1-9]' || { echo "the PDF has no pages" >&2; exit 1; }
