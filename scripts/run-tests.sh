#!/usr/bin/env bash
# Installs what Quodex needs, builds it and runs the whole test suite:
#   1. the suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/: the program, its libraries, the driver modules and the
#      tests, so whatever a test starts or loads is checked too);
#   2. the fuzz harnesses (build-fuzz/, clang and libFuzzer), each for
#      QUODEX_FUZZ_SECONDS (default 20) from its seed corpus; a finding fails;
#   3. the plain build (build/), clang-tidy over the sources with the tree's
#      .clang-tidy (scripts/tidy.sh: a finding its baseline does not list
#      fails), and the plain suite, whose summary closes the run.
# Every build treats a compiler warning as an error
# (QUODEX_WERROR).
# QUODEX_SANITIZE=0 or QUODEX_FUZZ_SECONDS=0 leave out step 1 or 2,
# QUODEX_TIDY=0 the clang-tidy run.
# QUODEX_INSTALL_TEST=1 (.ci/run sets it) lets install_test install the
# package on this machine, upgrade and purge it; without it that test skips.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${QUODEX_FUZZ_SECONDS:-20}

bash scripts/install-deps.sh

# The sanitized programs carry their settings (tests/sanitize): every finding
# stops the process with a failing status, and leaks are reported except
# those of the system libraries named in scripts/lsan-suppressions.txt.

if [ "${QUODEX_SANITIZE:-1}" != 0 ]; then
  echo "== sanitized build and suite (build-asan/)"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUODEX_SANITIZE=ON -DQUODEX_WERROR=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  # The tests labelled `unsanitized` hold what the sanitized build cannot
  # keep and run in the plain suite only; each folder's CMakeLists.txt says
  # why (quodex_unsanitized_tests, tests/CMakeLists.txt).
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE unsanitized
fi

if [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz harnesses, ${fuzz_seconds} s each (build-fuzz/)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUODEX_FUZZ=ON -DQUODEX_WERROR=ON >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  for name in profile input_scan pdf_writer lock_record font_cache; do
    # New inputs go to a working corpus in the build folder; the committed
    # seeds are only read. A finding is written to build-fuzz/findings/.
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus" build-fuzz/findings
    echo "-- fuzz_$name"
    if ! build-fuzz/tests/fuzz/fuzz_"$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- \
        "$corpus" tests/fuzz/corpus/"$name" >build-fuzz/fuzz_"$name".log 2>&1; then
      tail -n 60 build-fuzz/fuzz_"$name".log
      echo "fuzz_$name found a fault; the input is in build-fuzz/findings/" >&2
      exit 1
    fi
    awk '/^Done /' build-fuzz/fuzz_"$name".log
  done
fi

echo "== plain build and suite (build/)"
bash scripts/build.sh -DQUODEX_WERROR=ON
if [ "${QUODEX_TIDY:-1}" != 0 ]; then
  echo "== clang-tidy"
  bash scripts/tidy.sh
fi
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
