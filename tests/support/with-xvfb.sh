#!/usr/bin/env bash
# Runs a GUI test on a real X server of its own (xvfb-run, one 1280x1280 screen)
# with Qt's xcb platform, for screenshots the way a desktop draws them.
set -euo pipefail
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1280x24" "$@"
