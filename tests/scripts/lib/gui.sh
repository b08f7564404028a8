# Sourced by the GUI script tests, after "set -uo pipefail":
#   source "$(dirname "${BASH_SOURCE[0]}")/lib/gui.sh"
# Starts programs under the test display (scripts/test provides one; without one the
# script is skipped), drives them with velmo-drive and stops what it started at exit.
# Artefacts (screenshots) go to $VELMO_BIN/gui-artefacts.
if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: GUI tests need the display that scripts/test starts"
  exit 0
fi
drive_exe=$VELMO_BIN/velmo-drive.exe
program_exe=$VELMO_BIN/VelmoP64.exe
# The 32-bit build has VelmoP.exe only (scripts/test32).
[ -f "$program_exe" ] || program_exe=$VELMO_BIN/VelmoP.exe
artefacts=$VELMO_BIN/gui-artefacts
mkdir -p "$artefacts"
work=$(mktemp -d)
gui_pids=()
gui_cleanup() {
  local pid
  for pid in "${gui_pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap gui_cleanup EXIT
failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
ok() { echo "ok   $1"; }
has() {  # name needle haystack
  case "$3" in *"$2"*) ok "$1" ;; *) fail "$1: [$2] not in [$3]" ;; esac
}
lacks() {  # name needle haystack
  case "$3" in *"$2"*) fail "$1: [$2] in [$3]" ;; *) ok "$1" ;; esac
}
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
  echo "all passed"
}

# velmo-drive with its output on stdout; its messages go to $work/drive.err. It works on
# the program that gui_start started (by its executable's path, so that other tests'
# windows on the same display are left alone), inside its Wine desktop if it has one.
gui_exe=""
gui_desktop=""
drive() {
  "$VELMO_WINE_RUN" "$drive_exe" ${gui_exe:+--exe "$gui_exe"} ${gui_desktop:+--desktop "$gui_desktop"} \
    "$@" 2>"$work/drive.err"
}
drive_error() { cat "$work/drive.err"; }

# A program folder: a fresh folder with a copy of the executable (the program folder is
# the executable's own folder).
gui_home() {  # dir [exe]
  mkdir -p "$1"
  cp "${2:-$program_exe}" "$1/"
}

# Starts a program in the background; its output goes to files, not pipes (Wine helpers
# would inherit a pipe and keep it open). Sets gui_pid.
gui_start() {  # exe [args...]
  local exe=$1
  shift
  gui_exe=$(winpath "$exe")
  gui_desktop=""
  "$VELMO_WINE_RUN" "$exe" "$@" >"$work/program.out" 2>&1 &
  gui_pid=$!
  gui_pids+=("$gui_pid")
}

# The same inside a Wine desktop of its own, which draws window frames on a bare Xvfb (for
# pictures); gui_pid is then explorer's, and so is the exit code.
gui_start_in_desktop() {  # name exe [args...]
  local name=$1 exe=$2
  shift 2
  gui_exe=$(winpath "$exe")
  gui_desktop=$name
  "$VELMO_WINE_RUN" explorer.exe "/desktop=$name,1024x720" "$gui_exe" "$@" >"$work/program.out" 2>&1 &
  gui_pid=$!
  gui_pids+=("$gui_pid")
}

# The display scale of the test prefix (96 = 100 %, 192 = 200 %); a script that changes it
# puts 96 back, also in its exit trap.
gui_set_dpi() {  # dpi
  "$VELMO_WINE_RUN" reg.exe add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1
}

# Waits for the main window; prints its JSON line.
gui_wait_main() {  # [timeout-seconds]
  drive wait-window VelmoCustomMainWndClass --timeout "${1:-30}"
}

# Waits up to the timeout for the started program to end; sets gui_exit (124 on time-out,
# after which the program is killed).
gui_wait_exit() {  # [timeout-seconds]
  local limit=$((${1:-20} * 10)) i
  for ((i = 0; i < limit; i++)); do
    if ! kill -0 "$gui_pid" 2>/dev/null; then
      wait "$gui_pid"
      gui_exit=$?
      return 0
    fi
    sleep 0.1
  done
  kill -9 "$gui_pid" 2>/dev/null
  wait "$gui_pid" 2>/dev/null
  gui_exit=124
  return 1
}

# Screenshot of the program's windows into the artefact folder; prints the file's path.
gui_screenshot() {  # name
  local file=$artefacts/$1.png
  rm -f "$file"
  drive screenshot "$(winpath "$file")" >/dev/null && echo "$file"
}
