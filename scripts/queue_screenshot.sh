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
source "$root/tests/app/x11_session.sh"

games="$work/games"
mkdir -p "$games"
image() { python3 "$root/bench/make_image.py" "$1" "$2" "$3" game >/dev/null; }
image "$work/racer.iso" 24 ps2
"$build/redisc-cli" iso2bin "$work/racer.iso" -q -o "$games/Arcade Racer.bin" >/dev/null
image "$games/Big Adventure.iso" 400 ps2
image "$work/puzzle.iso" 24 psp
"$build/redisc-cli" iso2cso "$work/puzzle.iso" -q -o "$games/City Puzzle.cso" >/dev/null
image "$games/Dungeon Quest.iso" 48 ps2

start_display 1024x768

# The preset is the queue's remembered target.
settings="$XDG_CONFIG_HOME/Veza Zariruvu Zodozezodudav"
mkdir -p "$settings"
printf '[Queue]\nTarget=for:pcsx2\n' >"$settings/zivu redisc $(cat "$root/VERSION").conf"

"$build/zivu-redisc" "$games/Arcade Racer.cue" "$games/Big Adventure.iso" "$games/City Puzzle.cso" \
  "$games/Dungeon Quest.iso" >/dev/null 2>&1 &
pids+=($!)
queue=$(wait_window "Convert many – zivu redisc") || fail "the queue did not open"
sleep 2
xdotool windowactivate --sync "$queue" 2>/dev/null || true
xdotool key Return
# The first file done, the second under way.
until_true 600 test -f "$games/Arcade Racer.chd" || fail "the first file was not converted"
sleep 6
import -frame -window "$queue" "$out"
echo "$out"
