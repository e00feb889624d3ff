#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (no errors or warnings allowed), installs
# it with dpkg, runs the installed vorin-energy, vorin-analyse and vorin-record and starts the installed demo under Xvfb
# until its window shows; removes the package again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
deb="$(scripts/package.sh | tail -1)"
echo "package: $deb"
report="$(lintian --fail-on error,warning "$deb" 2>&1)" || { echo "$report"; echo "lintian failed" >&2; exit 1; }
[ -z "$report" ] || echo "$report"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO dpkg -i "$deb"
trap '$SUDO dpkg -r vorin-telemetry >/dev/null' EXIT

/usr/bin/vorin-energy --version
/usr/bin/vorin-record --version
test -f /lib/systemd/system/vorin-record.service && echo "the recorder's service is installed"
work="$(mktemp -d)"
printf 'BlockRef00_Timestamp (s),BlockRef00_Temp (C),A1_Timestamp (s),A1_Temp (C)\r\n0,20,0,20\r\n10,20,10,20\r\n20,20,20,20.1\r\n30,20,30,20.1\r\n' \
  > "$work/run.csv"
/usr/bin/vorin-energy "$work/run.csv" --zeroing 0 15 | grep -q "A1: "
echo "vorin-energy analysed a saved file"
/usr/bin/vorin-analyse stats "$work/run.csv" --reference BlockRef00 | grep -q "^A1,A1,4,"
echo "vorin-analyse answered for a saved file"

# The installed demo, until its window is on the (virtual) screen.
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  /usr/bin/vorin-telemetry-demo >/dev/null 2>&1 &
  demo=$!
  for _ in $(seq 1 120); do
    if xwininfo -root -tree | grep -q "VORIN Telemetry"; then echo "the installed demo shows its window"; kill $demo; exit 0; fi
    sleep 0.5
  done
  kill $demo; echo "the installed demo did not show its window" >&2; exit 1'
rm -rf "$work"
