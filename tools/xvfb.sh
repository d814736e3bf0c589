# Sourced by the scripts that need a virtual display of their own:
#   start_xvfb WORK_DIR SCREEN     starts Xvfb, sets $xvfb (its pid) and exports DISPLAY
# Xvfb picks a free number and tells it on descriptor 3 once it accepts
# connections, so nothing ever draws on, or photographs, anyone else's display.
start_xvfb() {
    local work=$1 screen=$2
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
    xvfb=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
}
