#!/usr/bin/env bash
# Sets up, builds, and runs the whole test suite; `./test.sh --help` says how.
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
    -h | --help)
        cat <<'EOF'
Usage: ./test.sh [CTEST OPTIONS...]
Sets up and builds everything, then runs the whole test suite with CTest.
Options after the script's name go to CTest, for example:

  ./test.sh -R DeviceList   only the tests whose names match
  ./test.sh -LE e2e         all but the end-to-end tests (which run under Xvfb)

Settings from the environment: VESK_BUILD_DIR (build folder, default: build),
VESK_CMAKE_ARGS (passed to setup.sh).
EOF
        exit 0
        ;;
esac

./setup.sh
build_dir="${VESK_BUILD_DIR:-build}"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
