#!/bin/sh
# Runs a test program on a private X server. The display number search starts
# at a number drawn from the process id, so that test runs started side by
# side rarely race for the same display. The server does not reset when its
# last client leaves, so that a client right after another always finds it.
set -e
start=$((100 + $$ % 800))
exec xvfb-run -a -n "$start" -s "-screen 0 1024x768x24 -nolisten tcp -noreset" "$@"
