#!/usr/bin/env bash
# ./dev bench: start-up time, memory and bridge latency of the shell, beside a Chromium app window
# on the same demo panel. Runs under a private X server and session bus.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QV_BUILD_DIR=${1:-$ROOT/build}
exec "$ROOT/dev" with-desktop node "$ROOT/tools/bench.mjs"
