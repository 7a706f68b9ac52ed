#!/usr/bin/env bash
# ./dev run without a display: the shell under the private X server that ./dev started, a
# screenshot once the panel is up, then on until ^C (or at once, when not run from a terminal).
set -euo pipefail
app=$1 shot=$2
shift 2
mkdir -p "$(dirname "$shot")"
command -v openbox >/dev/null && { openbox --sm-disable >/dev/null 2>&1 & }
"$app" "$@" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Quorvane$' >/dev/null 2>&1 && break
  kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }
  sleep 0.2
done
sleep "${QV_SHOT_DELAY:-6}"  # the start screen probes the panel, then the panel loads
import -window root "$shot"
echo "screenshot: $shot"
if [ -t 0 ]; then
  echo "the shell runs under Xvfb; ^C to stop"
  wait $pid
fi
