# Fuzz suite, sourced by scripts/test.sh (which defines `record`).
# Every source file named <name>_fuzz.cpp is a libFuzzer target of that name (registered with
# ferrolune_add_fuzzer); its seed corpus is fuzz/corpus/<name>/ beside the source. The targets are
# built with clang in build-fuzz and each runs on a copy of its corpus, so the committed seeds never
# change, for FUZZ_SECONDS (default 30) or its number of runs below, whichever ends first.
# FUZZ_RUNS=-1 lifts the cap for longer hunts. A crash, a hang, a leak, or an allocation or resident
# size past the limits fails that target; its reproducer is kept in build-fuzz/fuzz/.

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
     ! cmake --build "$build" -j"$build_jobs" --target "${targets[@]}" >"$build/build.log" 2>&1; then
    echo "fuzz: building the fuzz targets failed:" >&2
    tail -n 40 "$build/configure.log" "$build/build.log" >&2 2>/dev/null
    for target in "${targets[@]}"; do record "fuzz $target" 0 1; done
    return 0
  fi

  # The runs each target is held to: what a slow core gets through in about 30 s. A faster machine
  # then replays the same inputs sooner instead of going further than the suite was checked with.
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

  # One fuzzer per processor at a time; each writes its verdict to a file, read in order afterwards.
  local i work log verdicts
  verdicts=$(mktemp -d)
  for i in "${!targets[@]}"; do
    while (($(jobs -rp | wc -l) >= test_jobs)); do wait -n; done
    target=${targets[$i]}
    (
      work=$(mktemp -d)
      cp -r "$(dirname "${sources[$i]}")/corpus/${target%_fuzz}/." "$work/" 2>/dev/null || true
      log=$build/fuzz/$target.log
      # malloc limit: a few times the largest body a 4 KiB input can expand to (about 128 MiB).
      if "$build/fuzz/$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:-$(runs_for "$target")}" -seed="$seed" \
           -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=4096 \
           -artifact_prefix="$build/fuzz/$target-" "$work" >"$log" 2>&1; then
        echo pass >"$verdicts/$target"
      else
        echo fail >"$verdicts/$target"
      fi
      rm -rf "$work"
    ) &
  done
  wait
  for target in "${targets[@]}"; do
    if [[ $(cat "$verdicts/$target" 2>/dev/null) == pass ]]; then
      record "fuzz $target" 1 0
    else
      tail -n 40 "$build/fuzz/$target.log" >&2
      record "fuzz $target" 0 1
    fi
  done
  rm -rf "$verdicts"
}

fuzz_suite
