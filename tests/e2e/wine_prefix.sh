#!/bin/sh
# Makes the Wine prefix that the Windows build's end-to-end tests share, once.
set -eu
: "${WINEPREFIX:?}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init
  wineserver -w
fi
