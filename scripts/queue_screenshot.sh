#!/usr/bin/env bash
# The README's picture of the queue at work: the program started under Xvfb
# with openbox on four images of several kinds, the pcsx2 preset chosen,
# Enter pressed, and the queue's window taken with its frame once the first
# file is done and the second is under way.
# Usage: scripts/queue_screenshot.sh [BUILD_DIR] [OUT_PNG]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(realpath -m "${2:-$root/docs/queue-running.png}")
work=$(mktemp -d)
pids=()
# The program goes before its display.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

games="$work/games"
mkdir -p "$games"
image() { python3 "$root/bench/make_image.py" "$1" "$2" "$3" game >/dev/null; }
image "$work/racer.iso" 24 ps2
"$build/redisc-cli" iso2bin "$work/racer.iso" -q -o "$games/Arcade Racer.bin" >/dev/null
image "$games/Big Adventure.iso" 400 ps2
image "$work/puzzle.iso" 24 psp
"$build/redisc-cli" iso2cso "$work/puzzle.iso" -q -o "$games/City Puzzle.cso" >/dev/null
image "$games/Dungeon Quest.iso" 48 ps2

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <"$work/display"
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The preset is the queue's remembered target.
export XDG_CONFIG_HOME="$work/config"
settings="$XDG_CONFIG_HOME/Veza Zariruvu Zodozezodudav"
mkdir -p "$settings"
printf '[Queue]\nTarget=for:pcsx2\n' >"$settings/zivu redisc $(cat "$root/VERSION").conf"

export QT_QPA_PLATFORM=xcb
"$build/zivu-redisc" "$games/Arcade Racer.cue" "$games/Big Adventure.iso" "$games/City Puzzle.cso" \
  "$games/Dungeon Quest.iso" >/dev/null 2>&1 &
pids+=($!)
queue=""
for _ in $(seq 150); do
  queue=$(xdotool search --onlyvisible --name "^Convert many – zivu redisc\$" 2>/dev/null | head -n 1 || true)
  [ -n "$queue" ] && break
  sleep 0.1
done
[ -n "$queue" ] || { echo "the queue did not open" >&2; exit 1; }
sleep 2
xdotool windowactivate --sync "$queue" 2>/dev/null || true
xdotool key Return
# The first file done, the second under way.
for _ in $(seq 600); do
  [ -f "$games/Arcade Racer.chd" ] && break
  sleep 0.1
done
sleep 6
import -frame -window "$queue" "$out"
echo "$out"
