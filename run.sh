#!/usr/bin/env bash
# Sets up, builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
app="build/VeskDrumQuenmar_artefacts/RelWithDebInfo/Vesk Drum Quenmar"
if [ ! -x "$app" ]; then
    echo "Built the system's library, tools and tests; the application window is not built yet."
    exit 0
fi
exec "$app"
