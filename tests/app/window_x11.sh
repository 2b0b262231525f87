#!/usr/bin/env bash
# The real program under a real X server and window manager (Xvfb with
# openbox), driven with the mouse and the keyboard as a person would:
#   - Help > Always on Top, twice: the window stays up where it was, the
#     window manager's "above" state follows the check mark;
#   - Alt+O opens the Options menu, and Esc closes the menu alone: the
#     program runs on;
#   - a command that fails, its box closed with Enter, then Enter again:
#     the file dialog opens (browse has the focus), never Exit;
#   - Alt+O opens the Options menu and Esc closes it, the program stays;
#     Ctrl+O opens the file dialog;
#   - Esc: the program leaves with status 0;
#   - at QT_SCALE_FACTOR=2 on a 1280 x 900 screen the window, frame and
#     status bar included, lies on the screen.
# Usage: window_x11.sh ZIVU_REDISC_EXECUTABLE
set -euo pipefail

program=$1
source "$(dirname "$0")/x11_session.sh"
start_display 1024x768

# The client area's place and size: "x y width height".
place() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /^  Width/{w=$2} /^  Height/{h=$2} END{print x, y, w, h}'; }
# A click at a point of the main window's client area.
click() {
  local x y
  read -r x y _ < <(place "$main")
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
}
# The program's windows on screen: the main window, and its menus and dialogs.
shown() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l; }
only_main() { [ "$(shown)" -eq 1 ]; }
above() { xprop -id "$main" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
below() { ! above; }

# A file with an image's extension that is no PS2 image: iso2bin refuses it.
head -c 65536 /dev/zero >"$work/game.iso"

installed=$(install_program "$program")
# Starts the program and waits for its main window: sets app and main.
start_program() {
  "$installed" >>"$work/program.log" 2>&1 &
  app=$!
  pids+=($app)
  main=$(wait_window zivu_redisc_v5.30) || fail "the main window did not appear"
  sleep 1  # the splash window fades out
  xdotool windowactivate --sync "$main" 2>/dev/null || true
}
# Esc leaves, after the closing animation, with status 0.
gone() { ! kill -0 "$app" 2>/dev/null; }
leave_with_esc() {
  xdotool key Escape
  local status=0
  until_true 150 gone || fail "Esc did not end the program"
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "the program left with status $status"
}
start_program
start=$(place "$main")

# The menu whose window has this title is open.
menu_open() { xdotool search --all --onlyvisible --pid "$app" --name "^$1\$" >/dev/null 2>&1; }
not_menu_open() { ! menu_open "$1"; }
# Help > Always on Top: a click on the menu bar's first title (Options),
# Right until the Help menu is open (its first item chosen), Down to its
# second item, Enter.
for state in above below; do
  click 20 8
  until_true 150 menu_open Options || fail "the Options menu did not open"
  for _ in 1 2 3 4; do
    menu_open Help && break
    xdotool key Right
    sleep 0.3
  done
  menu_open Help || fail "the Help menu did not open"
  xdotool key Down
  sleep 0.2
  xdotool key Return
  until_true 150 "$state" || fail "Always on Top did not make the window $state others"
  sleep 0.5
  kill -0 "$app" 2>/dev/null || fail "Always on Top ($state) ended the program"
  xwininfo -id "$main" | grep -q IsViewable || fail "Always on Top ($state) hid the window"
  [ "$(place "$main")" = "$start" ] || fail "Always on Top ($state) moved the window: $start -> $(place "$main")"
done

# Alt+O, then Esc: the menu closes and the program runs on, past the time
# the closing animation would take.
xdotool key alt+o
until_true 150 menu_open Options || fail "Alt+O did not open the Options menu"
xdotool key Escape
until_true 150 not_menu_open Options || fail "Esc did not close the Options menu"
sleep 2
kill -0 "$app" 2>/dev/null || fail "Alt+O then Esc ended the program"

# Browse: the file dialog, the image's path typed, Enter.
click 468 128
wait_window Open >/dev/null || fail "browse did not open the file dialog"
sleep 0.3
xdotool type --delay 10 "$work/game.iso"
xdotool key Return
until_true 150 only_main || fail "the file dialog did not close"
# iso2bin refuses the file; its box is closed with Enter, and one more Enter
# opens the file dialog again.
click 199 168
wait_window "zivu redisc $(cat "$(dirname "$0")/../../VERSION")" >/dev/null || fail "iso2bin showed no message"
sleep 0.3
xdotool key Return
until_true 150 only_main || fail "the message did not close"
sleep 0.3
xdotool key Return
wait_window Open >/dev/null || fail "Enter after the command did not browse"
kill -0 "$app" 2>/dev/null || fail "Enter after the command ended the program"
sleep 0.3
xdotool key Escape
wait_window "No File Chosen" >/dev/null || fail "no \"No File Chosen\" box"
sleep 0.3
xdotool key Return
until_true 150 only_main || fail "the box did not close"
sleep 0.3

# The keyboard: Alt+O opens the Options menu; Esc closes it, a second Esc
# leaves the menu bar, and neither ends the program; Ctrl+O browses.
xdotool key alt+o
until_true 150 menu_open Options || fail "Alt+O did not open the Options menu"
sleep 0.3
xdotool key Escape
until_true 150 only_main || fail "Esc did not close the menu"
sleep 0.3
xdotool key Escape
sleep 0.5
kill -0 "$app" 2>/dev/null || fail "Esc in the menu bar ended the program"
xdotool key ctrl+o
wait_window Open >/dev/null || fail "Ctrl+O did not open the file dialog"
sleep 0.3
xdotool key Escape
wait_window "No File Chosen" >/dev/null || fail "no \"No File Chosen\" box"
sleep 0.3
xdotool key Return
until_true 150 only_main || fail "the box did not close"
sleep 0.3
leave_with_esc

# Scale 2 on a 1280 x 900 screen: 640 x 450 for a dialog 476 high. The
# window with its frame lies on the screen, the status bar at its foot.
start_display 1280x900
export QT_SCALE_FACTOR=2
start_program
sleep 1  # the frame's size known, the window fitted to it
read -r x y width height < <(place "$main")
read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS | tr -d ',' | awk '{print $3, $4, $5, $6}')
[ -n "$bottom" ] || fail "no frame extents for the window"
[ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] && [ $((x + width + right)) -le 1280 ] &&
  [ $((y + height + bottom)) -le 900 ] ||
  fail "at scale 2 the window leaves the screen: ${width}x${height} at $x,$y, frame $left $right $top $bottom"
leave_with_esc
echo "window under X11 and openbox: all checks passed"
