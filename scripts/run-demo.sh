#!/usr/bin/env bash
# The main job: builds the suite, then lets the print tool print a job as it would at a desk.
#
#   scripts/run-demo.sh     QOR_BUILD=<folder> builds elsewhere than ./build;
#                           QOR_DEMO_NO_BUILD=1 runs what is built already;
#                           QOR_DEMO_XVFB=1 gives QorPrint a desktop of its own (Xvfb with the trayer
#                           tray host) and leaves a picture of its tray menu in demo-out/
#
# Only what the demo runs is built (no tests, benchmarks or fuzz targets), and each step says how long
# it took.
#
# 1. the office server simulator stands in for the servers, with the account A1;
# 2. a private cupsd (nothing of the machine's own printing is touched) has a PDF printer;
# 3. QorPrint starts logged in as A1 (offscreen when there is no display), its data folder in
#    demo-out/ rather than in the user's home;
# 4. the simulator is given a print job: a Chinese .ddd document and a PDF attachment;
# 5. once QorPrint has reported the job, the script says where the printed PDFs lie and what the
#    simulator received in Printed.aspx;
# 6. QorPrint is killed (SIGKILL): its watchdog watchQorPrint starts it again, and it logs in by
#    itself and waits for work once more; the script says how long that took, then stops everything
#    it started (QorPrint ends normally and closes its watchdog).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_BUILD:-$root/build}
out=$root/demo-out

bin=$build/bin
host=$build/demo/QorDemoHost

# The time each step took, in milliseconds, said after the step and summed up at the end.
now_ms() { date +%s%3N; }
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }
started=$(now_ms)
step_start=$started
timings=()
step_done() {
  local t
  t=$(now_ms)
  timings+=("$(printf '%-26s %8s s' "$1" "$(seconds $((t - step_start)))")")
  echo "   ($1: $(seconds $((t - step_start))) s)"
  step_start=$t
}

if [ -z "${QOR_DEMO_NO_BUILD:-}" ]; then
  echo "== set-up: Debian packages"
  "$root/scripts/setup.sh" --packages-only
  step_done "set-up (packages)"
  echo "== configuring (no tests, no benchmarks)"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
  step_done "configure"
  echo "== building QorPrint and what the demo runs beside it"
  # The print tool with its watchdog, relay, message window and document library; the simulator, dddtool for the
  # job's documents and the demo's helper. The profile template and the ext folder are staged by the
  # configure step.
  cmake --build "$build" -j "$(nproc)" --target QorPrint watchQorPrint Wirebox Tracepane pgx32u dddtool QorOfficeSim QorDemoHost
  step_done "build"
fi

rm -rf "$out"
mkdir -p "$out/printed" "$out/tmp" "$out/job" "$out/public"

source "$root/scripts/demo-lib.sh"
trap stop_started EXIT

start_simulator
control -d '{"uid":"A1","password":"demo"}' "$sim/_sim/accounts" >/dev/null

echo "== starting a private cupsd with a PDF printer"
"$host" cupsd "$out/printed" "$out/cupsd.ready" >"$out/cupsd.log" 2>&1 &
pids+=($!)
wait_for 60 test -s "$out/cupsd.ready"
export CUPS_SERVER=$(sed -n 1p "$out/cupsd.ready")
printer=$(sed -n 2p "$out/cupsd.ready")
step_done "simulator and cupsd start"

echo "== starting QorPrint, logged in as A1"
export QOR_PUBLIC_DIR=$out/public QOR_WINDOWS_DIR=$out/windows
data=$QOR_PUBLIC_DIR/$(basename "$bin")  # the data folder is named after the program folder
mkdir -p "$data"
cp "$bin/QorPrint.ini" "$data/QorPrint.ini"
"$host" profile "$data/QorPrint.ini" "$sim/zq/maintain/asp/check_certification.aspx" A1 demo "$out/tmp/"
if [ -n "${QOR_DEMO_XVFB:-}" ]; then
  # A display of its own with a tray host, so that the tray icon and its menu are real.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$out/xvfb.display" >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$out/xvfb.display"
  export DISPLAY=:$(head -1 "$out/xvfb.display") QT_QPA_PLATFORM=xcb
  wait_for 20 xdotool getdisplaygeometry
  trayer --edge top --align right --widthtype request --height 24 >"$out/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 20 xdotool search --class trayer
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}; fi
"$bin/QorPrint" >"$out/QorPrint.log" 2>&1 &
qorprint=$!
pids+=($qorprint)
# Logged in and waiting for work: the simulator holds its WaitPrint.
wait_for 60 sh -c "curl -sf '$sim/_sim/held' | grep -q '\"waitprint.aspx\" *: *[1-9]'"
step_done "QorPrint start and login"
if [ -n "${QOR_DEMO_XVFB:-}" ]; then
  # The icon sits at the right end of the tray host; a right click opens its menu.
  sleep 1
  xdotool mousemove 790 12 click 3
  sleep 1
  import -window root "$out/tray-menu.png"
  xdotool key Escape
  echo "   the tray menu on the demo's display: $out/tray-menu.png"
fi

echo "== queueing the demo job (a .ddd document and a PDF attachment) for printer $printer"
"$bin/dddtool" sample "$out/job/公文.ddd" 2 --stamp >/dev/null
"$bin/dddtool" sample "$out/job/attachment-source.ddd" 1 >/dev/null
"$bin/dddtool" pdf "$out/job/attachment-source.ddd" "$out/job/附件.pdf" >/dev/null
printf '{"uid":"A1","docNo":"北市府字第1150001號","settings":{"NAME":"%s"},"files":[
  {"name":"公文","ext":"ddd","contentBase64":"%s"},{"name":"附件","ext":"pdf","contentBase64":"%s"}]}' \
  "$printer" "$(base64 -w0 "$out/job/公文.ddd")" "$(base64 -w0 "$out/job/附件.pdf")" >"$out/job/job.json"
sid=$(control -d @"$out/job/job.json" "$sim/_sim/jobs" | grep -o '"sid" *: *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
echo "   job $sid queued"

wait_for 120 sh -c "curl -sf '$sim/_sim/ledger/reports' | grep -q '\"SID\" *: *\"$sid\"'"
# The printer may still be writing the last file.
wait_for 30 sh -c "[ \$(ls '$out/printed' | wc -l) -ge 2 ]" || true
step_done "job to PDF"

echo
echo "== the printed PDFs (from the PDF printer of the private cupsd):"
for f in "$out/printed"/*.pdf; do
  [ -f "$f" ] || continue
  pages=$(pdfinfo "$f" 2>/dev/null | sed -n 's/^Pages: *//p' || true)
  echo "   $f (${pages:-?} pages)"
done
echo
echo "== what the simulator received in Printed.aspx:"
control "$sim/_sim/ledger/reports"
echo

echo "== killing QorPrint (SIGKILL): its watchdog starts it again, logged in"
# The watchdog QorPrint started beside it (its child), ended at the end like the rest.
wait_for 20 sh -c "ps -o comm= --ppid $qorprint | grep -qx watchQorPrint"
watchdog=$(ps -o pid=,comm= --ppid "$qorprint" | awk '$2 == "watchQorPrint" {print $1; exit}')
pids+=("$watchdog")
last_wait=$(curl -sf "$sim/_sim/requests?page=waitprint.aspx" | grep -o '"seq" *: *[0-9]*' | grep -o '[0-9]*$' | tail -1)
killed_at=$(now_ms)
kill -9 "$qorprint"
wait "$qorprint" 2>/dev/null || true
# Back when the copy the watchdog started asks WaitPrint.aspx for the account's work again.
wait_for 60 sh -c "ps -o comm= --ppid $watchdog | grep -qx QorPrint"
successor=$(ps -o pid=,comm= --ppid "$watchdog" | awk '$2 == "QorPrint" {print $1; exit}')
pids+=("$successor")
wait_for 60 sh -c "curl -sf '$sim/_sim/requests?page=waitprint.aspx&since=${last_wait:-0}' | grep -q A1"
echo "   QorPrint (process $successor) is back, logged in as A1 and waiting for work," \
  "$(seconds $(($(now_ms) - killed_at))) s after the kill"
step_done "restart by the watchdog"

echo
echo "QorPrint's log: $out/QorPrint.log; its profile: $data/QorPrint.ini"
echo
echo "== time taken:"
for t in "${timings[@]}"; do echo "   $t"; done
printf '   %-26s %8s s\n' total "$(seconds $(($(now_ms) - started)))"
