#!/usr/bin/env bash
# Sets up, builds and starts the application; `./run.sh --help` says how.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
    cat <<'EOF'
Usage: ./run.sh [--demo]
Sets up, builds and starts the application.

  ./run.sh          the application, for real modules (needs the board tool tycmd on PATH)
  ./run.sh --demo   the application with a simulated rack of four modules (kick, snare,
                    hihat, clap) and a folder of demo presets to load, in a temporary home
                    folder; the simulator ends with the application

Without a display (DISPLAY unset) the application runs under Xvfb: a screenshot is
saved after a few seconds, the script says where, closes the window and ends.
Settings from the environment: VESK_BUILD_DIR (build folder, default: build),
VESK_CMAKE_ARGS (passed to setup.sh), VESK_DEMO_KEEP=1 (the demo keeps its home
folder and says where).
EOF
}

demo=0
for arg in "$@"; do
    case "$arg" in
        --demo) demo=1 ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "run.sh: unknown option '$arg'" >&2
            usage >&2
            exit 2
            ;;
    esac
done

# A user who cannot write into the source tree (or into a build folder made by
# someone else) builds in their own cache folder instead.
build_dir="${VESK_BUILD_DIR:-build}"
if { [ -e "$build_dir" ] && [ ! -w "$build_dir" ]; } || { [ ! -e "$build_dir" ] && [ ! -w . ]; }; then
    build_dir="${XDG_CACHE_HOME:-$HOME/.cache}/vesk-drum-quenmar/build"
    mkdir -p "$build_dir"
    echo "Building in $build_dir"
fi

# Only what runs here: the application, the module simulator and the demo presets.
VESK_BUILD_DIR="$build_dir" VESK_BUILD_TARGET="${VESK_BUILD_TARGET:-VeskDrumQuenmar vesk-sim vesk-demo-presets}" ./setup.sh

app="$build_dir/VeskDrumQuenmar_artefacts/RelWithDebInfo/Vesk Drum Quenmar"
simulator="$build_dir/bin/vesk-sim"
presets="$(cd "$build_dir" && pwd)/demo-presets"
window_tool="$PWD/tools/demo/xwindow.py"
# Debian's own Python, which has the X library that setup.sh installs.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
title="Vesk Drum Quenmar"

if [ ! -x "$app" ]; then
    echo "run.sh: the application was not built ($app)" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-run-XXXXXX")"
simulator_pid=""
xvfb_pid=""
app_pid=""

cleanup() {
    local pid
    for pid in "$app_pid" "$simulator_pid" "$xvfb_pid"; do
        if [ -n "$pid" ]; then
            kill -TERM "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to $3 seconds for the file $1, written by the process $2, to hold a
# whole line. The file exists before the process starts, so it is never missed.
wait_for_line() {
    local file="$1" pid="$2" seconds="$3" i
    for ((i = 0; i < seconds * 10; i++)); do
        [ "$(wc -l <"$file")" -ge 1 ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ "$(wc -l <"$file")" -ge 1 ]
}

# Whether a board tool is on PATH: the project's own stand-in, which only hands
# calls on to the next one, does not count (it is told by the text it prints
# when there is none).
board_tool_on_path() {
    local dir tool
    local -a dirs
    IFS=: read -r -a dirs <<<"${PATH:-}"
    for dir in "${dirs[@]}"; do
        tool="${dir:-.}/tycmd"
        if [ -f "$tool" ] && [ -x "$tool" ] && ! grep -qaF "tycmd stand-in: no simulated rack" "$tool"; then
            return 0
        fi
    done
    return 1
}

if [ "$demo" -eq 1 ]; then
    # The demo keeps its logs, data folder and known devices out of the user's home.
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    if [ "${VESK_DEMO_KEEP:-}" = 1 ]; then
        HOME="$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-home-XXXXXX")"
        echo "Demo home (kept): $HOME"
    else
        HOME="$work/home"
        mkdir -p "$HOME"
        echo "Demo home (removed at the end, VESK_DEMO_KEEP=1 keeps it): $HOME"
    fi
    export HOME

    : >"$work/simulator.out"
    "$simulator" --demo >"$work/simulator.out" 2>"$work/simulator.err" &
    simulator_pid=$!
    if ! wait_for_line "$work/simulator.out" "$simulator_pid" 30; then
        echo "run.sh: the module simulator did not start:" >&2
        cat "$work/simulator.err" >&2
        exit 1
    fi
    rack_line="$(head -n 1 "$work/simulator.out")"
    export VESK_SIM_RACK="${rack_line#VESK_SIM_RACK=}"
    echo "Simulated rack: four modules (kick, snare, hihat, clap)."
    echo "Demo presets (for Load Bank): $presets"
fi

# Without the board tool no real module is ever found: said before the window opens.
if [ "$demo" -eq 0 ] && ! board_tool_on_path; then
    echo "No module can be found without the board tool: tycmd is not on PATH."
    echo "To use real modules, see \"Real modules\" in $PWD/README.md"
    echo "The log: $HOME/.config/Vesk/VeskModularLog_<date>_<time>.log"
fi

if [ -n "${DISPLAY:-}" ]; then
    status=0
    "$app" || status=$?
    exit "$status"
fi

# No display: an X server of our own, a screenshot, then the window is closed.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
if ! wait_for_line "$work/display" "$xvfb_pid" 30; then
    echo "run.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.err" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
unset XAUTHORITY

# What a window manager would provide, so that the window can be closed as usual.
"$python" "$window_tool" prepare

"$app" >"$work/app.out" 2>&1 &
app_pid=$!

if ! "$python" "$window_tool" wait "$title" 60 >/dev/null; then
    echo "run.sh: the window did not appear; the application said:" >&2
    cat "$work/app.out" >&2
    kill -TERM "$app_pid" 2>/dev/null || true
    exit 1
fi

# Time for the modules to be found and their cards drawn.
sleep 5

mkdir -p "$build_dir/snapshots"
shot="$(cd "$build_dir/snapshots" && pwd)/run.png"
if [ "$demo" -eq 1 ]; then
    shot="${shot%.png}-demo.png"
fi
# Written beside it and renamed into place: another run may be reading or writing it.
import -window root -crop "$("$python" "$window_tool" wait "$title" 5 | awk '{ print $3 "x" $4 "+" $1 "+" $2 }')" +repage "png:$shot.$$.tmp"
mv -f "$shot.$$.tmp" "$shot"
echo "No display: ran the application under Xvfb; screenshot saved to $shot"

"$python" "$window_tool" close "$title" >/dev/null || true
for ((i = 0; i < 300; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "run.sh: the application did not close; ending it" >&2
    kill -KILL "$app_pid" 2>/dev/null || true
fi
wait "$app_pid" 2>/dev/null || true
app_pid=""
