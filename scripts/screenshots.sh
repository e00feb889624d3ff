#!/usr/bin/env bash
# Regenerates the user guide's pictures (docs/guide/*.png) from the demo under a virtual
# display. Needs a build with the demo (scripts/build.sh --programs) and xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=build/tools/vorin-telemetry-demo
out=docs/guide
mkdir -p "$out"
shot() {  # name, then demo options
  local name=$1
  shift
  xvfb-run -a -s "-screen 0 1920x1200x24" "$demo" --speed 20 --size 1600x1000 --screenshot "$out/$name.png" "$@" >/dev/null
  echo "$out/$name.png"
}
shot single-view --after 25
shot single-view-minimum --size 1000x600 --after 25
shot array-view --view array --after 25
shot array-view-minimum --view array --size 1000x600 --after 25
shot zoomed-view --zoom 8,14 --after 25
shot readout --readout --after 25
shot energy-analysis --energy --after 40
shot rolling-window-clock-time --time-window 20 --clock-time --after 40
shot legend-hiding --hide A2,B3,C1,D4,D6 --after 25
shot distinct-colours --distinct-colours --after 25
shot tracker --tracker --after 25
shot event-log --event-log --after 20
shot span-statistics --span-statistics table --after 75
shot plate-map --span-statistics plate --after 30
shot derived-traces --derived --after 40
# A high-density screen: the window at 2x display scaling (device pixels in the picture).
QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 2200x1400x24" "$demo" --speed 20 --size 1000x600 \
  --screenshot "$out/single-view-2x.png" --after 25 >/dev/null
echo "$out/single-view-2x.png"
# The recovery offer: a first run ends without saving, the next start offers it.
journals=$(mktemp -d)
trap 'rm -rf "$journals"' EXIT
xvfb-run -a -s "-screen 0 1920x1200x24" "$demo" --speed 20 --recovery "$journals" --screenshot "$journals/run.png" --after 6 >/dev/null
shot recovery-dialog --recovery "$journals" --after 3
# Publishing to a local broker (when Mosquitto is installed): the dialog with its state.
if command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  PATH="$PATH:/usr/sbin" mosquitto -p "$port" >/dev/null 2>&1 &
  broker=$!
  trap 'rm -rf "$journals"; kill $broker 2>/dev/null || true' EXIT
  shot mqtt-dialog --mqtt "mqtt://127.0.0.1:$port/lab" --mqtt-dialog --after 8
fi
# A reader watched from another desk, joining a minute into the run: the first minute drawn
# from the overview on the broker, then its own samples (needs Mosquitto and ImageMagick).
if command -v mosquitto >/dev/null || [ -x /usr/sbin/mosquitto ]; then
  home=$(mktemp -d)
  trap 'rm -rf "$journals" "$home"; kill $broker 2>/dev/null || true' EXIT
  HOME="$home" "$demo" --mqtt "mqtt://127.0.0.1:$port/lab" >/dev/null 2>&1 &
  publisher=$!
  sleep 70  # the publisher sends the run's overview once a minute
  xvfb-run -a -s "-screen 0 1400x860x24" bash -c "
    HOME='$home' build/src/app/vorin-telemetry --watch mqtt://127.0.0.1:$port/lab --reader VORIN-SIM >/dev/null 2>&1 &
    sleep 15; import -window root '$out/remote-view.png'; kill %1" || true
  kill $publisher 2>/dev/null || true
  echo "$out/remote-view.png"
fi
