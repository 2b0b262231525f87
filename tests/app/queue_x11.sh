#!/usr/bin/env bash
# The real program started as a file manager starts it with three images
# (a CSO, a ZSO and a DAX), under a real X server and window manager (Xvfb
# with openbox): the queue opens with them, ISO as their target; one Enter
# converts each beside itself, byte for byte what redisc-cli's convert
# makes; Esc closes the queue and then leaves the program, with status 0.
# Usage: queue_x11.sh ZIVU_REDISC_EXECUTABLE REDISC_CLI_EXECUTABLE
set -euo pipefail

program=$1
cli=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_session.sh"

# Three images of a PSP game, made by the command line; the ISO goes.
mkdir -p "$work/games" "$work/reference"
python3 "$here/../../bench/make_image.py" "$work/games/game.iso" 8 psp >/dev/null
for pair in "iso2cso a" "iso2zso b" "iso2dax c"; do
  read -r command name <<<"$pair"
  "$cli" "$command" "$work/games/game.iso" -q -o "$work/games/$name.${command#iso2}" >/dev/null
done
rm "$work/games/game.iso"
for name in a.cso b.zso c.dax; do
  "$cli" convert "$work/games/$name" --to iso --output-dir "$work/reference" -q >/dev/null
done

start_display 1024x768

outputs_whole() {
  for name in a b c; do [ -f "$work/games/$name.iso" ] || return 1; done
  ! ls -A "$work/games" | grep -q '\.part$'
}

installed=$(install_program "$program")
# As the desktop entry's %F hands them over: full paths, from another folder.
(cd / && exec "$installed" "$work/games/a.cso" "$work/games/b.zso" "$work/games/c.dax") \
  >"$work/program.log" 2>&1 &
app=$!
pids+=($app)
wait_window zivu_redisc_v5.30 >/dev/null || fail "the main window did not appear"
queue=$(wait_window "Convert many – zivu redisc") || fail "the queue did not open with the files"
# The queue has the focus once the window manager has placed it (the splash
# window fades out first).
until_true 300 eval '[ "$(xdotool getactivewindow 2>/dev/null)" = "$queue" ]' ||
  fail "the queue does not have the focus"
sleep 0.5

xdotool key Return
until_true 600 outputs_whole || fail "Enter did not convert the three files"
for name in a b c; do
  cmp "$work/games/$name.iso" "$work/reference/$name.iso" || fail "$name.iso differs from the command line's"
done
kill -0 "$app" 2>/dev/null || fail "the program ended"

# Esc closes the queue, the main window stays; Esc again leaves.
sleep 0.5
xdotool key Escape
until_true 150 eval '! xdotool search --onlyvisible --name "^Convert many – zivu redisc\$" >/dev/null 2>&1' ||
  fail "Esc did not close the queue"
kill -0 "$app" 2>/dev/null || fail "closing the queue ended the program"
main=$(wait_window zivu_redisc_v5.30) || fail "the main window went"
xdotool windowactivate --sync "$main" 2>/dev/null || true
sleep 0.3
xdotool key Escape
status=0
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program left with status $status"
echo "queue under X11 and openbox: all checks passed"
