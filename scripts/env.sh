# Shared by the scripts: build folders and the Wine session of a run.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build64=$repo/build/x86_64
build32=$repo/build/i686
export VELMO_WINEPREFIX=${VELMO_WINEPREFIX:-$repo/build/wineprefix}

configure_and_build() {  # arch folder [target...]
  local arch=$1 dir=$2
  shift 2
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-$arch.cmake" >/dev/null
  fi
  if [ $# -gt 0 ]; then
    cmake --build "$dir" --target "$@"
  else
    cmake --build "$dir"
  fi
}

# A display for programs that open windows: the caller's, or a private Xvfb.
xvfb_pid=""
start_display() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${VELMO_FORCE_XVFB:-}" ]; then return; fi
  local n
  for n in $(seq 91 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
}

# One persistent wineserver for the whole run keeps each program start short.
start_wine() {
  mkdir -p "$VELMO_WINEPREFIX"
  # One that already serves this prefix (an earlier run's) is used as it is.
  WINEPREFIX=$VELMO_WINEPREFIX wineserver -p 2>/dev/null || true
  # The first start creates the prefix; do it once here rather than inside a test.
  "$repo/scripts/wine-run" cmd.exe /c exit >/dev/null 2>&1 || true
  # Title-bar buttons are drawn with Marlett (fonts-wine); a prefix made before that
  # package was installed lacks it.
  local fonts=$VELMO_WINEPREFIX/drive_c/windows/Fonts
  if [ ! -f "$fonts/marlett.ttf" ] && [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/" || true
  fi
  # The Windows Japanese font names the program asks for are served by the IPA fonts.
  if [ ! -f "$VELMO_WINEPREFIX/.velmo-fonts" ]; then
    local reg=$VELMO_WINEPREFIX/velmo-fonts.reg name
    {
      printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
      for name in "MS UI Gothic" "MS PGothic" "Meiryo" "Meiryo UI" "Yu Gothic UI"; do
        printf '"%s"="IPAPGothic"\r\n' "$name"
      done
      for name in "MS Gothic" "MS Mincho"; do
        printf '"%s"="IPAGothic"\r\n' "$name"
      done
    } >"$reg"
    "$repo/scripts/wine-run" regedit.exe /S "Z:${reg//\//\\}" >/dev/null 2>&1 && touch "$VELMO_WINEPREFIX/.velmo-fonts"
  fi
}

stop_session() {
  WINEPREFIX=$VELMO_WINEPREFIX wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
