# Sourced by the scripts that drive the real program under a real X server
# and window manager (Xvfb with openbox): a work folder removed at exit with
# every process started (the program before its display), a display of our
# own, and waits for windows and conditions. Source it after
# `set -euo pipefail`; add each process started to `pids`.

work=$(mktemp -d)
pids=()
x11_cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap x11_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/program.log" ] && sed 's/^/  program: /' "$work/program.log" >&2
  exit 1
}

# A display of our own with a screen of this size (WIDTHxHEIGHT) and the
# window manager on it; Xvfb names a free one once it is up.
start_display() {
  rm -f "$work/display"
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 number <"$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$number"
  openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
  done
}

# Waits until a window of this title is mapped; prints its id.
wait_window() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits up to LIMIT tenths of a second for a command to succeed.
until_true() {
  local limit=$1
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A copy of the program with its fonts, and settings of its own under the
# work folder, so no run sees another's: prints the copy's path.
install_program() {
  mkdir -p "$work/program"
  cp "$1" "$work/program/"
  [ -d "$(dirname "$1")/fonts" ] && cp -r "$(dirname "$1")/fonts" "$work/program/"
  echo "$work/program/$(basename "$1")"
}
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=xcb
