#!/bin/sh
# Runs a test program on a private X server. The display number search starts
# at a number drawn from the process id, so that test runs started side by
# side rarely race for the same display. The server does not reset when its
# last client leaves, so that a client right after another always finds it.
# XVFB_DPI, when set, is the resolution the server tells its clients.
set -e
start=$((100 + $$ % 800))
dpi=${XVFB_DPI:+-dpi $XVFB_DPI}
exec xvfb-run -a -n "$start" -s "-screen 0 1024x768x24 $dpi -nolisten tcp -noreset" "$@"
