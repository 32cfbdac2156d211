# Sanitizer suites, sourced by scripts/test.sh (which defines `record` and `run_ctest`).
# build-asan: every C++ test built with clang and AddressSanitizer + UndefinedBehaviorSanitizer
# (leaks included). build-tsan: the tests labelled "concurrency" (the scanner's read-ahead, scan
# worker against commands, live tree publication, cancel, serve mode with concurrent clients) under
# ThreadSanitizer.
# Both build without the window and the web UI, and only the test executables (no benchmarks).
# Any report fails the test it happens in: the first one stops the process with a non-zero status.

sanitizer_suite() {
  local label=$1 dir=$2 sanitize=$3
  shift 3
  local -a ctest_args=() targets=()
  while (($#)) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "$label: clang++ is missing" >&2
    record "$label" 0 1
    return 0
  fi
  mkdir -p "$dir"
  if ! CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFERROLUNE_SANITIZE="$sanitize" -DFERROLUNE_GUI=OFF -DFERROLUNE_UI=OFF >"$dir/configure.log" 2>&1 ||
     ! cmake --build "$dir" -j"$build_jobs" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
    echo "$label: the build failed:" >&2
    tail -n 40 "$dir/configure.log" "$dir/build.log" >&2 2>/dev/null
    record "$label" 0 1
    return 0
  fi
  run_ctest "$label" "$dir" "${ctest_args[@]}"
}

sanitizers_main() {
  local supp=$PWD/scripts/sanitizers
  local started=$SECONDS
  # Every test executable of a build without window and UI; window_no_display runs the program.
  # The packaging tests need the whole product built (manual page, changelog, window) and run no
  # code of ours under the sanitizers, so they are left to the plain build.
  ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    sanitizer_suite "C++ tests (ASan+UBSan)" build-asan address,undefined \
      fl_base_tests fl_core_tests fl_core_scanner_one_thread_tests fl_core_read_ahead_tests fl_safety_tests fl_ipc_tests \
      fl_catalog_tests fl_catalog_postgres_tests \
      backend_tests platform_tests serve_tests serve_files_tests load_tests hostile_fs_tests shell_protocol_tests assets_tests \
      command_line_tests contract_samples ferrolune -- -j"$test_jobs" --timeout 900 -E '^(install_layout|man_page_renders|deb_package|bash_completion)$'
  echo "ASan+UBSan suite: $((SECONDS - started)) s"
  started=$SECONDS
  # ignore_noninstrumented_modules: cpp-httplib is the system's prebuilt library, not built with
  # -fsanitize=thread. Its function-local statics are published through the guard variable's
  # inline fast path, which ThreadSanitizer cannot see there, so a memcmp it makes on one of them
  # from a second pool thread reads as a race. The flag drops only reports from interceptors
  # called by such libraries; every access made by our own (instrumented) code is still checked.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$supp/tsan.supp" \
    sanitizer_suite "C++ concurrency tests (TSan)" build-tsan thread \
      fl_core_read_ahead_tests backend_tests serve_tests load_tests ferrolune -- -L concurrency -j2 --timeout 900
  echo "TSan suite: $((SECONDS - started)) s"
}

sanitizers_main
