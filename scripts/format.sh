#!/usr/bin/env bash
# Formats every C++ source of the tree with the tree's .clang-format.
#   scripts/format.sh          format in place
#   scripts/format.sh --check  change nothing; list what is not formatted and fail
# The tree is formatted with Debian 12's clang-format (14); another version
# may break lines differently, so the check names the one it ran.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cpp.in' 2>/dev/null || find . -name '*.cpp' -o -name '*.h')
if [ "${1:-}" = --check ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted ($(clang-format --version)); run scripts/format.sh:"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "${#files[@]} files formatted"
else
  clang-format -i "${files[@]}"
fi
