# Shell functions shared by the Windows stages (scripts/windows-tests,
# scripts/windows-updater-tests); source it after defining step, fail, jobs, wine64,
# wineserver, wine_env (a command prefix, may be empty: (env)) and summary (an array).

# GoogleTest cross-built from Debian's sources, once per tree.
build_googletest() { # <tree> <toolchain>
  local tree=$1 toolchain=$2
  [ -f "$tree/googletest/install/lib/cmake/GTest/GTestConfig.cmake" ] && return
  step "GoogleTest for $(basename "$toolchain" .cmake)"
  cmake -S /usr/src/googletest -B "$tree/googletest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
    -DCMAKE_INSTALL_PREFIX="$tree/googletest/install" >/dev/null
  cmake --build "$tree/googletest/build" -j"$jobs" >/dev/null
  cmake --install "$tree/googletest/build" >/dev/null
}

# Runs a test program under Wine; passes when GoogleTest's summary counts every test it ran as
# passed or skipped, and at least one ran.
run_windows_test() { # <wine> <program>
  local wine=$1 program=$2 log status=0 ran passed skipped
  log=$program.$(basename "$wine").log
  step "$(basename "$program") ($(basename "$wine"))"
  (cd "$(dirname "$program")" && "${wine_env[@]}" "$wine" "$program" 9>&-) 2>&1 | tr -d '\r' >"$log" || status=$?
  grep -E '^\[  (FAILED|SKIPPED) |^\[==========\] .* ran|^\[  PASSED  \]|Failure$' "$log" | grep -v '^\[  SKIPPED \] .*, listed below' || true
  ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\{0,1\} from .* ran\..*/\1/p' "$log")
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$log")
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$log")
  if [ "$status" -ne 0 ] || [ -z "$ran" ] || [ "$ran" -eq 0 ] || [ -z "$passed" ] ||
     [ $((passed + ${skipped:-0})) -ne "$ran" ] || grep -q '^\[  FAILED  \]' "$log"; then
    tail -n 40 "$log"
    fail "$(basename "$program") did not pass under $(basename "$wine") (exit status $status; full output in $log)"
  fi
  summary+=("$(printf '%-26s %-8s %4d passed, %d skipped' "$(basename "$program")" "$(basename "$wine")" \
    "$passed" "${skipped:-0}")")
}

# A prefix made by an older Wine, or before the 32-bit Wine was installed, fails 32-bit programs
# ("could not load kernel32.dll"): the prefix is keyed by the installed Wine packages.
fresh_prefix() {
  local key
  key=$(dpkg-query -W -f='${Package}:${Architecture}=${Version} ${Status}\n' \
    wine64 'wine32:i386' 'libwine:amd64' 'libwine:i386' 2>/dev/null | sort)
  if [ ! -f "$WINEPREFIX/.korvel-wine" ] || [ "$(cat "$WINEPREFIX/.korvel-wine")" != "$key" ]; then
    step "new Wine prefix for: $(echo "$key" | cut -d' ' -f1 | tr '\n' ' ')"
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "${wine_env[@]}" "$wine64" wineboot --init >/dev/null 2>&1 9>&- || fail "wineboot failed"
    "$wineserver" -w
    [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || fail "the new Wine prefix has no 32-bit side"
    echo "$key" >"$WINEPREFIX/.korvel-wine"
  fi
}
