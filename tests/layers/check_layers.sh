#!/bin/sh
# The layer rules of docs/ARCHITECTURE.md, checked on the sources:
#   check_layers.sh SOURCE_DIR table    every quoted include of a folder in
#       the layer table is one the table allows it (its own folder's headers
#       always are), and every source folder has its row;
#   check_layers.sh SOURCE_DIR system   quodex/ includes no system header
#       (the program reaches the system only through platform/): no <X.h>
#       other than the compiler's intrinsics, no <sys/...>, <cups/...>.
# Each bad include is listed; the last line counts files as passed/failed.
root=${1:?usage: check_layers.sh SOURCE_DIR table|system}
mode=${2:?usage: check_layers.sh SOURCE_DIR table|system}
cd "$root" || exit 2

sources() { find quodex platform drivers braxutl -name '*.cpp' -o -name '*.h' | sort; }

case $mode in
table)
  # "| `folder` | `a`, `b` (note), `c` |" -> "folder a b c"
  rules=$(sed -n 's/^| `\([^`]*\)` | \(.*\) |$/\1 \2/p' docs/ARCHITECTURE.md |
    sed 's/([^)]*)//g; s/[`,]/ /g; s/  */ /g')
  [ -n "$rules" ] || { echo "no layer table in docs/ARCHITECTURE.md"; echo "0 passed, 1 failed"; exit 1; }
  sources | awk -v rules="$rules" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        k = split(lines[i], w, " ")
        folder[i] = w[1]; allowed[i] = ""
        for (j = 2; j <= k; j++) allowed[i] = allowed[i] " " w[j]
      }
      count = n
    }
    # The row of a path: the longest folder of the table it lies in.
    function row(path,   i, best, len, f) {
      best = 0; len = 0
      for (i = 1; i <= count; i++) {
        f = folder[i]; if (f !~ /\/$/) f = f "/"
        if (index(path, f) == 1 && length(f) > len) { best = i; len = length(f) }
      }
      return best
    }
    function allows(r, header,   list, k, j, a) {
      k = split(folder[r] " " allowed[r], list, " ")
      for (j = 1; j <= k; j++) {
        a = list[j]
        if (a ~ /\.h$/) { if (header == a) return 1; continue }
        if (a !~ /\/$/) a = a "/"
        if (index(header, a) == 1) return 1
      }
      return 0
    }
    {
      file = $0; r = row(file); bad = 0
      if (r == 0) { print file ": its folder has no row in the layer table"; failed++; next }
      while ((getline line < file) > 0) {
        if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
        header = line; sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
        if (!allows(r, header)) { print file ": includes " header ", which `" folder[r] "` may not"; bad = 1 }
      }
      close(file)
      if (bad) failed++; else passed++
    }
    END { printf "%d passed, %d failed\n", passed, failed; exit failed > 0 }'
  ;;
system)
  passed=0 failed=0
  for file in $(find quodex -name '*.cpp' -o -name '*.h' | sort); do
    found=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*\.h|sys/[^>]*|cups/[^>]*)>' "$file" |
      grep -vE '<[a-z0-9]*intrin\.h>')
    if [ -n "$found" ]; then
      echo "$file includes a system header (reach the system through platform/):"
      echo "$found"
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
    fi
  done
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac
