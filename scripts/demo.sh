#!/usr/bin/env bash
# Fresh machine to pictures: installs what the project needs, builds, and renders
# the built-in scene through the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
build/bin/dovedadi demo --out out/demo "$@"
