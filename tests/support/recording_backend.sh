#!/bin/sh
# A CUPS backend standing in for an office printer: for each job it records
# what a backend receives, into the folder of its device URI
# (record:/folder): <job>.options holds argv[5] (the job's options as the
# filters passed them on), <job>.pdf the document.
if [ $# -eq 0 ]; then
  echo 'direct record "Unknown" "Recording backend for tests"'
  exit 0
fi
folder=${DEVICE_URI#record:}
printf '%s\n' "$5" >"$folder/$1.options.part" && mv "$folder/$1.options.part" "$folder/$1.options"
if [ -n "$6" ]; then cat "$6"; else cat; fi >"$folder/$1.pdf.part" && mv "$folder/$1.pdf.part" "$folder/$1.pdf"
exit 0
