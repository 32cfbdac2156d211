# Fuzz suite, sourced by scripts/test.sh (which defines `record`).
# Every source file named <name>_fuzz.cpp is a libFuzzer target of that name (registered with
# ferrolune_add_fuzzer); its seed corpus is fuzz/corpus/<name>/ beside the source. The targets are
# built with clang in build-fuzz and each runs on a copy of its corpus, so the committed seeds never
# change, for FUZZ_SECONDS (default 30) or its number of runs below, whichever ends first: with the
# fixed seed, a faster machine then replays the same inputs instead of going further than the runs
# this suite was last checked with. FUZZ_RUNS=-1 lifts the cap for longer hunts. A crash, a hang, a leak, or an allocation or resident size
# past the limits fails that target; its reproducer is kept in build-fuzz/fuzz/.

fuzz_suite() {
  local root=$PWD
  local build=$root/build-fuzz
  local seconds=${FUZZ_SECONDS:-30}
  # A fixed seed makes the suite repeatable from run to run; FUZZ_SEED=0 lets libFuzzer pick one.
  local seed=${FUZZ_SEED:-1}
  local -a sources=() targets=()
  local src
  while IFS= read -r src; do
    sources+=("$src")
    targets+=("$(basename "$src" .cpp)")
  done < <(find libs app -name '*_fuzz.cpp' -not -path '*/build*' | sort)
  ((${#targets[@]})) || return 0

  local target
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ is missing" >&2
    for target in "${targets[@]}"; do record "fuzz $target" 0 1; done
    return 0
  fi
  mkdir -p "$build"
  if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFERROLUNE_FUZZ=ON -DFERROLUNE_GUI=OFF -DFERROLUNE_UI=OFF -DFERROLUNE_TESTS=OFF \
        >"$build/configure.log" 2>&1 ||
     ! cmake --build "$build" -j2 --target "${targets[@]}" >"$build/build.log" 2>&1; then
    echo "fuzz: building the fuzz targets failed:" >&2
    tail -n 40 "$build/configure.log" "$build/build.log" >&2 2>/dev/null
    for target in "${targets[@]}"; do record "fuzz $target" 0 1; done
    return 0
  fi

  # About what one core of the 2-core build machine gets through in 30 s.
  runs_for() {
    case $1 in
      dispatch_fuzz) echo 30000 ;;
      snapshot_fuzz) echo 120000 ;;
      ncdu_export_fuzz) echo 200000 ;;
      treemap_fuzz) echo 12000 ;;
      guard_fuzz) echo 450000 ;;
      http_head_fuzz) echo 1200000 ;;
      *) echo -1 ;;
    esac
  }

  local i work log
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    work=$(mktemp -d)
    cp -r "$(dirname "${sources[$i]}")/corpus/${target%_fuzz}/." "$work/" 2>/dev/null || true
    log=$build/fuzz/$target.log
    # malloc limit: a few times the largest body a 4 KiB input can expand to (about 128 MiB).
    if "$build/fuzz/$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:-$(runs_for "$target")}" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
         -malloc_limit_mb=512 -max_len=4096 -artifact_prefix="$build/fuzz/$target-" "$work" >"$log" 2>&1; then
      record "fuzz $target" 1 0
    else
      tail -n 40 "$log" >&2
      record "fuzz $target" 0 1
    fi
    rm -rf "$work"
  done
}

fuzz_suite
