#!/usr/bin/env bash
# The signing tool with a card, without card hardware: builds what it needs, then lets QorSignTSR log
# a card in as it would at a desk.
#
#   scripts/run-sign-demo.sh    QOR_BUILD=<folder> builds elsewhere than ./build;
#                               QOR_DEMO_NO_BUILD=1 runs what is built already
#
# 1. the office server simulator stands in for the servers, with the card registered for account A1;
# 2. a private pcscd with the virtual reader driver (vsmartcard-vpcd) and a SoftHSM2 token that stands
#    for the card (its serial number is the card number), both in a folder of their own;
# 3. QorSignTSR starts (offscreen when there is no display), its profile remembering the reader, the
#    card and its PIN with automatic login, its data folder in sign-demo-out/ rather than in the home;
# 4. QorVirtualCard puts the card in the reader: the tool finds it, logs in through Cardsmith with the
#    PIN, signs the server's challenge with the token, and the simulator checks the signature;
# 5. the card is pulled out (the tool logs it and shows its message), then everything is stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_BUILD:-$root/build}
out=$root/sign-demo-out
bin=$build/bin
host=$build/demo/QorDemoHost

if [ -z "${QOR_DEMO_NO_BUILD:-}" ]; then
  echo "== set-up: Debian packages"
  "$root/scripts/setup.sh" --packages-only
  echo "== configuring (no tests, no benchmarks)"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
  echo "== building QorSignTSR and what the demo runs beside it"
  cmake --build "$build" -j "$(nproc)" --target QorSignTSR Cardsmith Tracepane QorVirtualCard QorOfficeSim QorDemoHost
fi

rm -rf "$out"
mkdir -p "$out/public"

source "$root/scripts/demo-lib.sh"
# The virtual card's input (fd 4) is closed first: the card program ends with it.
trap 'exec 4>&- 2>/dev/null || true; stop_started' EXIT

start_simulator

echo "== starting a private pcscd with the virtual reader, and a SoftHSM2 token for the card"
"$host" card "$out/card.ready" >"$out/card.log" 2>&1 &
pids+=($!)
wait_for 60 test -s "$out/card.ready"
{
  read -r pcsc_socket
  read -r reader_port
  read -r softhsm_conf
  read -r card_number
  read -r cert_serial
  read -r pin
  read -r module
} <"$out/card.ready"
# The tool and every Cardsmith it starts talk to this pcscd and see this token.
export PCSCLITE_CSOCK_NAME=$pcsc_socket SOFTHSM2_CONF=$softhsm_conf
echo "   card number $card_number (certificate serial $cert_serial), PIN $pin"
printf '{"sn":"%s","cardNo":"%s","users":[{"empNo":"A1","dn":"CN=A1"}]}' "$cert_serial" "$card_number" |
  control -d @- "$sim/_sim/cards" >/dev/null

echo "== starting QorSignTSR"
export QOR_PUBLIC_DIR=$out/public QOR_WINDOWS_DIR=$out/windows
data=$QOR_PUBLIC_DIR/$(basename "$bin")  # the data folder is named after the program folder
mkdir -p "$data"
cp "$bin/QorSignTSR.ini" "$data/QorSignTSR.ini"
"$host" signprofile "$data/QorSignTSR.ini" "$sim/zq/maintain/asp/check_certification.aspx" \
  "Virtual PCD 00 00" "$card_number" "$pin"
printf '[CARDSMITH]\r\nPKCS11_MODULE=%s\r\n' "$module" >"$data/Cardsmith.ini"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}; fi
"$bin/QorSignTSR" >"$out/QorSignTSR.log" 2>&1 &
pids+=($!)
wait_for 60 grep -q "設定檔紀錄的裝置名稱" "$out/QorSignTSR.log"

echo "== putting the card in the reader"
mkfifo "$out/card.in"
"$bin/QorVirtualCard" "$card_number" "$reader_port" <"$out/card.in" >"$out/QorVirtualCard.log" 2>&1 &
pids+=($!)
exec 4>"$out/card.in"  # QorVirtualCard's keyboard: "r" pulls the card out
wait_for 90 sh -c "curl -sf '$sim/_sim/ledger/challenges' | grep -q '\"uid\" *: *\"A1\"'"
wait_for 20 grep -q "已登入憑證" "$out/QorSignTSR.log"
echo "   logged in: the simulator checked the challenge the card signed"

echo "== pulling the card out"
echo r >&4
wait_for 20 grep -q "憑證卡或讀卡裝置被移除" "$out/QorSignTSR.log"
echo "   the tool saw it: 憑證卡或讀卡裝置被移除"

echo
echo "== what the simulator checked (check_signstr):"
control "$sim/_sim/ledger/challenges"
echo
echo "QorSignTSR's output: $out/QorSignTSR.log; its profile: $data/QorSignTSR.ini"
