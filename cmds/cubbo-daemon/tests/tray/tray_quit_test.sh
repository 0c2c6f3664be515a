#!/usr/bin/env bash
# "Quit" in the tray menu ends the daemon within 2 s, with its window shown and with it hidden.
# Everything is real: an X server (Xvfb), a tray host from Debian (trayer) that embeds the
# daemon's QSystemTrayIcon as an X11 window, a private session bus, and xdotool pressing the
# mouse on the icon and on the menu's last entry.
#
#   tray_quit_test.sh CUBBO_DAEMON CLOSE_WINDOW
set -euo pipefail
daemon=${1:?usage: tray_quit_test.sh CUBBO_DAEMON CLOSE_WINDOW}
close_window=${2:?usage: tray_quit_test.sh CUBBO_DAEMON CLOSE_WINDOW}
for tool in Xvfb trayer xdotool dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)"; exit 1; }
done

work=$(mktemp -d)
pids=()
bus_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  local log
  for log in xvfb trayer daemon; do
    echo "--- $log output"; cat "$work/$log.log" 2>/dev/null || true
  done
  exit 1
}

# Polls `$@` every 0.1 s for up to $1 seconds.
wait_for() {
  local seconds=$1; shift
  local tries=$((seconds * 10))
  for ((i = 0; i < tries; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A home with a token (so that start-up does not sign in) and no working copies (so that the
# watcher talks to no server), and a runtime folder of its own for the single-instance lock.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME/.ferrovale" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
echo '{"access_token":"tray-test","token_type":"Bearer","expiry":"2099-01-01T00:00:00Z"}' \
  >"$HOME/.ferrovale/token"

# The X server, on a display number it picks itself.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# A session bus of the test's own, without a StatusNotifier host on it: the icon goes to the
# X11 tray.
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --print-address=1 \
  --print-pid=1 | paste -s -d ' ')
export DBUS_SESSION_BUS_ADDRESS

trayer --edge top --align right --widthtype request --height 32 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 10 xdotool search --class trayer || fail "trayer did not start"

# The visible window of the daemon named exactly $1.
visible_window() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }

# The daemon's icon: its window inside trayer's panel (22x30 or so, at the top right).
tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --classname cubbo-daemon); do
    local geometry
    geometry=$(xdotool getwindowgeometry "$w")
    if grep -q 'Position: 7[0-9][0-9],' <<<"$geometry"; then echo "$w"; return 0; fi
  done
  return 1
}

run_case() {
  local mode=$1
  echo "--- Quit from the tray with the window $mode"
  QT_QPA_PLATFORM=xcb "$daemon" >"$work/daemon.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for 15 tray_icon || fail "the tray icon did not appear in trayer"
  wait_for 10 visible_window "Ferrovale Cubbo" || fail "the window is not shown"
  local window icon
  window=$(visible_window "Ferrovale Cubbo")
  icon=$(tray_icon)

  if [[ $mode == hidden ]]; then
    # The close button hides the window; the daemon goes on in the tray.
    "$close_window" "$window"
    for _ in $(seq 50); do [[ -z $(visible_window "Ferrovale Cubbo") ]] && break; sleep 0.1; done
    [[ -z $(visible_window "Ferrovale Cubbo") ]] || fail "closing the window did not hide it"
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "closing the window ended the daemon"
  fi

  # The tray menu, as a right click on the icon opens it.
  local before after menu=""
  before=$(xdotool search --onlyvisible --classname cubbo-daemon | sort)
  xdotool mousemove --window "$icon" 10 12 click 3
  for _ in $(seq 50); do
    after=$(xdotool search --onlyvisible --classname cubbo-daemon | sort)
    menu=$(comm -13 <(echo "$before") <(echo "$after") | head -n 1)
    [[ -n $menu ]] && break
    sleep 0.1
  done
  [[ -n $menu ]] || fail "right-clicking the tray icon opened no menu"
  sleep 0.3  # the menu's opening animation, if any

  # "Quit" is the menu's last entry: a click on its middle, near the bottom edge.
  local width height
  eval "$(xdotool getwindowgeometry --shell "$menu" | grep -E '^(WIDTH|HEIGHT)=')"
  width=$WIDTH height=$HEIGHT
  local start=$(date +%s%N)
  xdotool mousemove --window "$menu" $((width / 2)) $((height - 12)) click 1
  local ended=""
  for _ in $(seq 20); do
    if ! kill -0 "$pid" 2>/dev/null; then ended=yes; break; fi
    sleep 0.1
  done
  local ms=$((($(date +%s%N) - start) / 1000000))
  [[ -n $ended ]] || fail "the daemon still runs 2 s after Quit (window $mode)"
  local status=0
  wait "$pid" || status=$?
  [[ $status == 0 ]] || fail "the daemon ended with status $status after Quit"
  echo "ok: ended ${ms} ms after Quit, status 0"
}

run_case shown
run_case hidden
