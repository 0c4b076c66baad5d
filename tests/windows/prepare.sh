#!/usr/bin/env bash
# The Windows tests' set-up: the Windows build in DIR (scripts/windows) and
# Wine prefixes of their own in DIR/wine-prefix (and -window), made once.
#
#   tests/windows/prepare.sh DIR
set -euo pipefail
build_dir=$(realpath -m "$1")
"$(dirname "$0")/../../scripts/windows" --build-dir "$build_dir" --zip
export WINEPREFIX=$build_dir/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  rm -rf "$WINEPREFIX" "$WINEPREFIX-window"
  # No display: Wine sets the prefix up without windows.
  env -u DISPLAY -u WAYLAND_DISPLAY wineboot --init
  wineserver --wait
  # The window tests' own, whose Wine processes end with each test's X server.
  cp -a "$WINEPREFIX" "$WINEPREFIX-window"
fi
