#!/usr/bin/env bash
# The suite's Debian package from install to purge, in a root of the test's own (dpkg --root with
# the package database inside it; nothing of the machine's own installation is touched):
#   install_test.sh <release build folder>       (the folder scripts/package.sh packed)
#
# 1. the package installs; every file the build staged in the program folder is in
#    /usr/lib/qorsuite (the development helpers are not), with root's ownership and no write right
#    for others; the commands, menu and autostart entries, icons and manual pages are there;
# 2. QorVersion reads the version stamp of every installed program and library;
# 3. under Xvfb, each menu and autostart entry starts its tool from the installed root as a desktop
#    launcher would (gio launch); the first start makes the user's data folder, readable by its owner
#    only; the signing tool from its menu entry shows its window and writes its log, and its autostart
#    entry runs it under watchQor, which starts it again when it ends;
# 4. the installed QorPrint, started from its menu entry, logs in at the office server simulator and
#    prints the demo job on a private cupsd;
# 5. an upgrade to a higher version leaves the profile, logs, remembered PINs and save folders as they
#    were, and keeps an autostart entry the administrator removed removed;
# 6. removal and purge take away only what the package brought; the users' data stays.
set -euo pipefail
release=$(cd "$1" && pwd)
deb=$(ls "$release"/packages/*.deb)
bin=$release/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/qor-package.XXXXXX")
root=$work/root
export HOME=$work/home
unset QOR_PUBLIC_DIR XDG_DATA_HOME XDG_CONFIG_HOME QT_QPA_PLATFORM
export QOR_WINDOWS_DIR=$work/windows
data=$HOME/.local/share/qor/qorsuite  # named after the program folder
mkdir -p "$HOME" "$work/launch"

fail() {
  echo "FAIL: $*" >&2
  # What the launcher and the programs it started said.
  [ ! -s "$work/launched.log" ] || tail -n 40 "$work/launched.log" >&2
  exit 1
}
step() { echo "== $*"; }
# A command that fails outside a check still says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

pids=()
folder=$root/none  # set once the package is in
# Processes run from the installed program folder; a desktop launcher leaves them no parent here.
installed_pids() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in "$folder"/*) echo "${p#/proc/}" ;; esac
  done
}
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for ((n = 0; n < 100; n++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}
stop_installed() {
  local p
  # Watchdogs first, or they start their tool again.
  for p in $(installed_pids); do
    case $(readlink "/proc/$p/exe" 2>/dev/null) in */watchQor*) stop_pid "$p" ;; esac
  done
  for p in $(installed_pids); do stop_pid "$p"; done
}
cleanup() {
  stop_installed
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local seconds=$1
  shift
  for ((n = 0; n < seconds * 10; n++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "gave up waiting for: $*"
}

in_root() { dpkg --root="$root" --admindir="$root/var/lib/dpkg" --log="$work/dpkg.log" "$@"; }
# Names, rights, sizes and contents of everything under the given folders.
snapshot() {
  local f
  find "$@" -printf '%p %M %s %T@\n' | sort
  find "$@" -type f -print0 | sort -z | xargs -0 sha256sum
}

step "the package installs on this machine (dependencies resolved by apt, nothing changed)"
apt-get -s install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install $deb"; }
grep -q '^Inst qorsuite' "$work/apt.log" || { cat "$work/apt.log"; fail "apt would not install qorsuite"; }

step "installing into $root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root holds the package alone: the libraries it depends on are the machine's.
in_root --force-depends -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
version=$(in_root -s qorsuite | sed -n 's/^Version: //p')
folder=$(echo "$root"/usr/lib/*/qorsuite)
[ -n "$version" ] || fail "qorsuite not installed"

step "files and rights"
[ -d "$folder" ] || fail "no program folder"
(cd "$bin" && find . \( -name QorOfficeSim -o -name QorVirtualCard \) -prune -o -type f -print) | while read -r f; do
  [ -f "$folder/$f" ] || fail "staged file $f is not in the package"
done
for f in QorOfficeSim QorVirtualCard; do [ ! -e "$folder/$f" ] || fail "development helper $f was packaged"; done
for f in QorPrint QorPrint.ini QorSignTSR QorSignTSR.ini Cardsmith Wirebox Tracepane watchQor watchQorPrint libpgx32u.so \
  QorImage libPixkit2.so; do
  [ -e "$folder/$f" ] || fail "$f missing"
done
bad=$(find "$root" -path "$root/var" -prune -o \( ! -user root -o ! -group root -o \( ! -type l -perm /022 \) \) -print)
[ -z "$bad" ] || fail "owned by others or writable by others: $bad"
for f in QorPrint QorSignTSR Cardsmith Wirebox Tracepane watchQor watchQorPrint; do
  [ "$(stat -c %a "$folder/$f")" = 755 ] || fail "$f is not 0755"
done
for f in QorPrint.ini QorSignTSR.ini; do
  [ "$(stat -c %a "$folder/$f")" = 644 ] || fail "the profile template $f is not 0644"
done
for f in QorPrint QorSignTSR; do
  file "$folder/$f" | grep -q 'not stripped' && fail "$f is not stripped"
done
# Commands on the PATH, each leading into the program folder.
for c in qorprint:QorPrint qorsigntsr:QorSignTSR qorimage:QorImage; do
  [ "$(readlink -f "$root/usr/bin/${c%%:*}")" = "$folder/${c#*:}" ] || fail "${c%%:*} does not lead to ${c#*:}"
  [ -f "$root/usr/share/man/man1/${c%%:*}.1.gz" ] || fail "no manual page for ${c%%:*}"
done
# Menu and autostart entries valid, their icons in every size.
entries=$(ls "$root"/usr/share/applications/*.desktop "$root"/etc/xdg/autostart/*.desktop)
for e in applications/qorprint autostart/qorprint applications/qorsigntsr autostart/qorsigntsr; do
  echo "$entries" | grep -q "$e.desktop" || fail "no entry $e.desktop"
done
# The signing tool starts with the session through its watchdog, from the program folder.
grep -qx "Exec=${folder#"$root"}/watchQor" "$root/etc/xdg/autostart/qorsigntsr.desktop" ||
  fail "the signing tool's autostart entry does not start watchQor"
grep -qx "Path=${folder#"$root"}" "$root/etc/xdg/autostart/qorsigntsr.desktop" ||
  fail "the signing tool's autostart entry does not start in the program folder"
for e in $entries; do
  desktop-file-validate "$e" || fail "$e is not a valid desktop entry"
  icon=$(sed -n 's/^Icon=//p' "$e")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
  for size in 16 22 24 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    file "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png is not a ${size}x$size PNG"
  done
done
for e in qorprint qorsigntsr; do
  in_root -s qorsuite | grep -q "/etc/xdg/autostart/$e.desktop" || fail "the autostart entry $e is no conffile"
done

step "QorVersion on the installed programs and libraries"
stamped=()
for f in "$folder"/*; do
  [ -f "$f" ] && [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  out=$("$folder/QorVersion" "$f") || fail "no version stamp in $f"
  echo "$out" | grep -qP '\t\d+\.\d+\.\d+\.\d+$' || fail "odd version of $f: $out"
  stamped+=("$(basename "$f")")
done
[ "${#stamped[@]}" -ge 10 ] || fail "only ${#stamped[@]} stamped files: ${stamped[*]}"
for f in QorPrint QorSignTSR Cardsmith watchQor watchQorPrint QorImage libPixkit2.so; do
  [[ " ${stamped[*]} " == *" $f "* ]] || fail "$f has no version stamp"
done
echo "   ${#stamped[@]} files stamped"

step "Xvfb"
# A display number of our own choice, from 100 up: servers started together with -displayfd take one
# number and remove each other's socket. The server's lock file says whether the number is ours.
xvfb_is_up() { [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$2" ] && DISPLAY=:$1 xdotool getdisplaygeometry; }
for ((attempt = 0; attempt < 20; attempt++)); do
  n=$((100 + RANDOM % 800))
  [ ! -e "/tmp/.X$n-lock" ] || continue
  Xvfb ":$n" -nolisten tcp -nolisten local -screen 0 1024x768x24 >>"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for ((t = 0; t < 200; t++)); do
    kill -0 "$xvfb" 2>/dev/null || break
    if xvfb_is_up "$n" "$xvfb" >/dev/null 2>&1; then break 2; fi
    sleep 0.1
  done
  stop_pid "$xvfb"
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
[ -n "${xvfb:-}" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
pids+=("$xvfb")
export DISPLAY=:$n

# Starts a desktop entry as a launcher would. Absolute program paths and working folders of the entry are taken inside
# the root; commands are found through the root's /usr/bin first.
launch() {
  local copy=$work/launch/$(basename "$(dirname "$1")")-$(basename "$1")
  sed "s#^Exec=/#Exec=$root/#; s#^Path=/#Path=$root/#" "$1" >"$copy"
  PATH="$root/usr/bin:$PATH" gio launch "$copy" >>"$work/launched.log" 2>&1 || fail "gio launch $1"
}
# The process id of the installed program running (the first found).
pid_of() {
  local p
  for p in $(installed_pids); do [ "$(readlink "/proc/$p/exe")" = "$folder/$1" ] && echo "$p" && return 0; done
  return 1
}
program_runs() { pid_of "$1" >/dev/null; }

step "every menu and autostart entry starts its tool"
for e in $entries; do
  name=$(sed -n 's/^Name=//p' "$e")
  launch "$e"
  # Through a watchdog the start waits for its first cycle; a loaded machine takes longer.
  wait_for 60 program_runs "$name"
  sleep 2
  program_runs "$name" || fail "$name ended right after it was started from $e"
  echo "   $e: $name runs"
  stop_installed
done
# The first start made the user's data folder: the owner's alone, the profile from the template.
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder $data is $(stat -c %a "$data"), not 700"
[ -f "$data/QorPrint.ini" ] || fail "no profile in the data folder"
[ -f "$data/QorSignTSR.ini" ] || fail "no profile of the signing tool in the data folder"

step "the signing tool: its window and log from the menu entry, kept running by watchQor from the autostart entry"
# Without the start-up wait of a fresh profile (a minute after the session began).
LC_ALL=C sed -i 's/^DELAY_START=.*/DELAY_START=0/; s/^DELAY_SLEEP=.*/DELAY_SLEEP=0/' "$data/QorSignTSR.ini"
sign_log_written() {
  local log
  log=$(LC_ALL=C sed -n 's/^LAST_LOGFILE=//p' "$data/QorSignTSR.ini" | tr -d '\r')
  [ -n "$log" ] && [ -s "$log" ] && [ "$log" -nt "$work/sign.start" ]
}
touch "$work/sign.start"
sleep 1  # the log's time stamp must be later
launch "$root/usr/share/applications/qorsigntsr.desktop"
wait_for 30 program_runs QorSignTSR
sign=$(pid_of QorSignTSR) || fail "QorSignTSR ended right after its start"
# No card reader here: the tool shows its card login window.
wait_for 60 xdotool search --onlyvisible --pid "$sign"
wait_for 30 sign_log_written
stop_installed
# The watchdog's cycle is shortened through the launcher's environment.
QOR_WATCHDOG_CYCLE_MS=500 launch "$root/etc/xdg/autostart/qorsigntsr.desktop"
# A cycle that comes before the tool took its single-instance mutex starts a second copy, and the
# next cycle ends both (the watchdog's rule): the copy to end is the one that stays.
stable_sign() {
  local first
  first=$(pid_of QorSignTSR) || return 1
  sleep 3
  [ "$(pid_of QorSignTSR)" = "$first" ] && echo "$first" >"$work/sign.pid"
}
wait_for 90 stable_sign
program_runs watchQor || fail "no watchQor beside the signing tool started by its autostart entry"
sign=$(cat "$work/sign.pid")
another_sign_runs() {
  local p
  p=$(pid_of QorSignTSR) && [ "$p" != "$sign" ]
}
stop_pid "$sign"
wait_for 60 another_sign_runs
echo "   watchQor started QorSignTSR again after it ended"
stop_installed

step "the simulator and a private cupsd"
"$bin/QorOfficeSim" --https-port off --quiet --state-dir "$work/sim" --port-file "$work/sim.json" >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/sim.json"
sim=http://127.0.0.1:$(grep -o '"http" *: *[0-9]*' "$work/sim.json" | grep -o '[0-9]*$')
control() { curl -sf -H 'Content-Type: application/json' "$@"; }
control -d '{"uid":"A1","password":"demo"}' "$sim/_sim/accounts" >/dev/null
"$release/demo/QorDemoHost" cupsd "$work/printed" "$work/cupsd.ready" >"$work/cupsd.log" 2>&1 &
pids+=($!)
wait_for 60 test -s "$work/cupsd.ready"
export CUPS_SERVER=$(sed -n 1p "$work/cupsd.ready")
printer=$(sed -n 2p "$work/cupsd.ready")

step "the installed QorPrint, from its menu entry, prints the demo job"
"$release/demo/QorDemoHost" profile "$data/QorPrint.ini" "$sim/zq/maintain/asp/check_certification.aspx" A1 demo "$work/printtemp/"
mkdir -p "$work/printtemp"
launch "$root/usr/share/applications/qorprint.desktop"
wait_for 180 sh -c "curl -sf '$sim/_sim/held' | grep -q '\"waitprint.aspx\" *: *[1-9]'"
"$folder/dddtool" sample "$work/公文.ddd" 2 --stamp >/dev/null
printf '{"uid":"A1","docNo":"北市府字第1150001號","settings":{"NAME":"%s"},"files":[{"name":"公文","ext":"ddd","contentBase64":"%s"}]}' \
  "$printer" "$(base64 -w0 "$work/公文.ddd")" >"$work/job.json"
sid=$(control -d @"$work/job.json" "$sim/_sim/jobs" | grep -o '"sid" *: *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')
[ -n "$sid" ] || fail "the simulator took no job"
wait_for 240 sh -c "curl -sf '$sim/_sim/ledger/reports' | grep -q '\"SID\" *: *\"$sid\"'"
wait_for 60 test -s "$work/printed/printed-01.pdf"
curl -sf "$sim/_sim/ledger/reports" | grep -q '"RESULT" *: *"OK"' || fail "the job was not reported OK"
stop_installed
ls "$data"/log/* >/dev/null 2>&1 || fail "QorPrint wrote no log"

step "the installed qorimage prints a photo named with a blank on the same printer"
# Typed as a user would, in the photo's folder: the command finds the library in the program folder. A
# failure would wait in its message box on the display, which the time limit turns into a failure.
cp "$(dirname "$0")/../../fuzz/corpus/fuzz_pixkit_image/exif6.jpg" "$work/photo 1.jpg"
printed_before=$(ls "$work/printed" | wc -l)
(cd "$work" && PATH="$root/usr/bin:$PATH" timeout 120 qorimage /pt "photo 1.jpg" "$printer") ||
  fail "qorimage did not print"
photo_pdf=$work/printed/$(printf 'printed-%02d.pdf' $((printed_before + 1)))
wait_for 60 test -s "$photo_pdf"
[ "$(pdfinfo "$photo_pdf" | sed -n 's/^Pages: *//p')" = 1 ] || fail "the photo did not print as one page"

step "upgrade to a higher version"
# What users keep: the profile (with the remembered password and a card PIN), logs, a save folder.
printf '[PIN]\nA1=remembered\n' >>"$data/QorPrint.ini"
printf '[PINCODE]\nCARD1=remembered\n' >>"$data/QorSignTSR.ini"
mkdir -p "$HOME/Documents/公文存檔" && echo saved >"$HOME/Documents/公文存檔/文件.txt"
before=$(snapshot "$HOME")
# The administrator turned the print tool's autostart off.
rm "$root/etc/xdg/autostart/qorprint.desktop"
higher=${version%.*}.$((${version##*.} + 1))
mkdir -p "$work/upgrade"
(cd "$release" && QOR_PACKAGE_VERSION=$higher cpack --config CPackConfig.cmake -B "$work/upgrade" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack for $higher"; }
in_root --force-depends -i "$work/upgrade"/qorsuite_${higher}_*.deb >>"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "upgrade"; }
[ "$(in_root -s qorsuite | sed -n 's/^Version: //p')" = "$higher" ] || fail "not upgraded to $higher"
[ "$(snapshot "$HOME")" = "$before" ] || fail "the upgrade changed the users' data"
[ ! -e "$root/etc/xdg/autostart/qorprint.desktop" ] || fail "the upgrade brought back a removed autostart entry"
[ -x "$folder/QorPrint" ] || fail "no QorPrint after the upgrade"

step "remove and purge"
in_root -r qorsuite >>"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -r"; }
[ ! -e "$folder" ] || fail "the program folder outlived the removal"
[ ! -e "$root/usr/bin/qorprint" ] || fail "qorprint outlived the removal"
[ "$(snapshot "$HOME")" = "$before" ] || fail "the removal changed the users' data"
in_root -P qorsuite >>"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -P"; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "the purge left: $left"
[ "$(snapshot "$HOME")" = "$before" ] || fail "the purge changed the users' data"
echo "package install, upgrade and removal: all checks passed"
