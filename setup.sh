#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then
# configures and builds. Settings come from the environment:
#   VESK_BUILD_DIR    build folder (default: build)
#   VESK_CMAKE_ARGS   extra arguments for CMake's configure step
#   VESK_BUILD_TARGET build only this target (default: everything)
set -euo pipefail
cd "$(dirname "$0")"

packages=(
    g++ make cmake pkg-config ccache
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    libcurl4-gnutls-dev
    fonts-lato fontconfig-config
    xvfb xauth xdotool imagemagick
    python3 python3-xlib
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup.sh: missing packages: ${missing[*]}; sudo is not installed, so they cannot be installed from here." >&2
            echo "Run as root:" >&2
            echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
            echo "then run this again." >&2
            exit 1
        fi
        sudo_cmd=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir="${VESK_BUILD_DIR:-build}"
# shellcheck disable=SC2206
extra_args=(${VESK_CMAKE_ARGS:-})

# One configure and build at a time in a build folder (two terminals, or tests
# running the scripts side by side): the second waits for the first to end.
mkdir -p "$build_dir"
exec 9>"$build_dir/.setup.lock"
flock 9

# Configured again only for other settings: the build itself configures again
# whenever the project's CMake files change.
settings="RelWithDebInfo ${extra_args[*]:-}"
if [ ! -f "$build_dir/CMakeCache.txt" ] || [ "$(cat "$build_dir/.setup-settings" 2>/dev/null)" != "$settings" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra_args[@]}"
    printf '%s\n' "$settings" >"$build_dir/.setup-settings"
fi

if [ -n "${VESK_BUILD_TARGET:-}" ]; then
    cmake --build "$build_dir" -j"$(nproc)" --target ${VESK_BUILD_TARGET}
else
    cmake --build "$build_dir" -j"$(nproc)"
fi
