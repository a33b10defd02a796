#!/usr/bin/env bash
# Runs a Windows test program under wine's X11 driver with Qt's "windows" platform, as a user's
# wine runs the program: on a private X server (Xvfb) with a window manager (openbox), and with
# a print server of its own (cupsd with two PDF queues, the first the default) that wine takes
# its printers from. DESKTOP is "root" (every window an X window of its own, managed by openbox)
# or "shell" (wine's own desktop of 1366 x 768 in one X window, with wine's taskbar at its foot).
#   with_wine_desktop.sh DESKTOP PREFIX PROGRAM.exe EMULATOR...
# PREFIX is the wine prefix to use (one for each DESKTOP: wine keeps the desktop in it). Exit
# status 77 (skipped) when Xvfb or openbox is missing. Without root, cupsd or cups-pdf the
# printing cases skip themselves.
set -uo pipefail
desktop=$1 prefix=$2 program=$3
shift 3
emulator=("$@")
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
case $desktop in root|shell) ;; *) echo "unknown desktop $desktop"; exit 2 ;; esac

work=$(mktemp -d)
chmod 755 "$work"
xvfb_pid= openbox_pid= cupsd_pid=
queues=("Miravel-Wine-${desktop^}-Office" "Miravel-Wine-${desktop^}-Hall")
logs_made=()
pdf_folder_made=
cleanup() {
    # Wine's own processes (its desktop, the print spooler) end with its server.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null
    [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null
    [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    for log in "${logs_made[@]}"; do rm -f "$log"; done
    # cups-pdf's folder, when it made it for these cases (the cases remove their files).
    [ -n "$pdf_folder_made" ] && rmdir "$pdf_folder_made" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# One run at a time in a prefix: wine's desktop there belongs to one X server.
mkdir -p "$(dirname "$prefix")"
exec 7>"$prefix.desktop-lock"
flock 7

# The server picks a free display itself and writes its number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { cat "$work/openbox.log"; exit 1; }

# The print server: every CUPS client of wine's (its spooler, its PostScript driver) asks it
# only; the machine's own print system is never touched. cups-pdf writes each job into the
# printing user's ~/PDF, named after the job's title.
Start_Cups() {
    local cupsd=/usr/sbin/cupsd lpadmin=/usr/sbin/lpadmin
    local backend=/usr/lib/cups/backend/cups-pdf ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
    for needed in "$cupsd" "$lpadmin" "$backend" "$ppd"; do
        [ -e "$needed" ] || { echo "no printing cases: $needed is not installed"; return 1; }
    done
    [ "$(id -u)" -eq 0 ] || { echo "no printing cases: a cupsd with cups-pdf needs root"; return 1; }
    getent passwd lp >/dev/null || { echo "no printing cases: no lp user"; return 1; }
    local root=$work/cups
    mkdir -p "$root"/{etc,spool,cache,state,log,tmp}
    chown root:lp "$root/tmp" && chmod 770 "$root/tmp"
    cat >"$root/etc/cupsd.conf" <<EOF_CONF
Listen $root/cups.sock
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
EOF_CONF
    cat >"$root/etc/cups-files.conf" <<EOF_CONF
User lp
Group lp
SystemGroup root
ServerRoot $root/etc
RequestRoot $root/spool
TempDir $root/tmp
CacheDir $root/cache
StateDir $root/state
Printcap $root/printcap
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $root/log/access_log
ErrorLog $root/log/error_log
PageLog $root/log/page_log
EOF_CONF
    export CUPS_SERVER=$root/cups.sock CUPS_SERVERROOT=$root/client
    mkdir -p "$CUPS_SERVERROOT"
    unset LPDEST PRINTER
    "$cupsd" -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
    cupsd_pid=$!
    for _ in $(seq 200); do
        LC_ALL=C lpstat -r 2>/dev/null | grep -q "scheduler is running" && break
        kill -0 "$cupsd_pid" 2>/dev/null || break
        sleep 0.1
    done
    LC_ALL=C lpstat -r 2>/dev/null | grep -q "scheduler is running" || { echo "cupsd did not start"; cat "$root/log/"* 2>/dev/null | tail -20; return 2; }
    for queue in "${queues[@]}"; do
        [ -e "/var/log/cups/cups-pdf-${queue}_log" ] || logs_made+=("/var/log/cups/cups-pdf-${queue}_log")
        "$lpadmin" -p "$queue" -v cups-pdf:/ -E -P "$ppd" || return 2
    done
    "$lpadmin" -d "${queues[0]}" || return 2
    export MIRAVEL_TEST_PRINTERS="${queues[0]},${queues[1]}"
    MIRAVEL_TEST_PDF_FOLDER=$(getent passwd "$(id -un)" | cut -d: -f6)/PDF
    export MIRAVEL_TEST_PDF_FOLDER
    [ -d "$MIRAVEL_TEST_PDF_FOLDER" ] || pdf_folder_made=$MIRAVEL_TEST_PDF_FOLDER
}
Start_Cups
[ $? -eq 2 ] && exit 1

# Wine's desktop: its own with a taskbar ("shell"), or none (every window on the X server's
# root window). The prefix is made by the first program run in it.
explorer='HKCU\Software\Wine\Explorer'
if [ "$desktop" = shell ]; then
    "${emulator[@]}" reg add "$explorer" /v Desktop /d shell /f >/dev/null &&
        "${emulator[@]}" reg add "$explorer\\Desktops" /v shell /d 1366x768 /f >/dev/null ||
        { echo "wine's desktop cannot be set"; exit 1; }
else
    "${emulator[@]}" reg delete "$explorer" /v Desktop /f >/dev/null 2>&1
fi

export QT_QPA_PLATFORM=windows MIRAVEL_WINE_DESKTOP=$desktop
status=0
"${emulator[@]}" "$program" || status=1
if [ $status -ne 0 ]; then
    echo "== openbox said:"
    cat "$work/openbox.log"
    [ -f "$work/cups/log/error_log" ] && { echo "== cupsd said:"; tail -30 "$work/cups/log/error_log"; }
fi
exit $status
