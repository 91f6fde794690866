#!/usr/bin/env bash
# Builds the libFuzzer targets of the portable cores (the fuzz preset: clang,
# ASan, UBSan) and runs them, in one of two modes.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#     A short run: every target at once for the given seconds, then how
#     many inputs each executed. Each starts from its seeds in
#     tests/fuzz/corpus/<target>/ and from what earlier short runs found,
#     kept in build/fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh --campaign <minutes> <jobs> [target ...]
#     A campaign: the targets in turn, each with <jobs> processes for its
#     share of <minutes>, on a corpus kept outside the tree
#     ($CORVELL_FUZZ_HOME, default ~/.cache/corvell/fuzz, one folder per
#     target), which is merged (minimised) afterwards. It prints per target
#     the executions (in all and per feature set), the coverage of the
#     merged corpus and the findings, and appends them to
#     docs/fuzz-campaigns.tsv (or $CORVELL_FUZZ_TALLY), so that campaigns
#     add up.
#
#   scripts/fuzz.sh --tally
#     The executions docs/fuzz-campaigns.tsv adds up to, per target and per
#     feature set.
#
#   scripts/fuzz.sh --seeds [target ...]
#     Adds to the seeds in tests/fuzz/corpus/<target>/ the fewest inputs of
#     the campaign corpus that reach every edge it reaches beyond the seeds
#     (a merge by edges alone, without hit counts), named campaign-<hash>.
#
# Without targets, every target the build lists (fuzz-targets.tsv). The
# first byte of each input chooses the processor features the cores may
# use (tests/fuzz/fuzz_entry.cpp); CORVELL_FUZZ_FEATURES fixes them for a
# run. A crash, a failed check, a sanitizer report, a leak or a hang (10 s
# for one input) makes the script fail; the input that caused it is
# written to build/fuzz/artifacts/ (short runs) or to the target's
# findings/ folder (campaigns). CORVELL_NICE (default 0 for short runs, 19
# for campaigns) lowers the fuzzers' priority.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

out="build/fuzz"
tally_file="${CORVELL_FUZZ_TALLY:-docs/fuzz-campaigns.tsv}"

tally() {
  if [ ! -s "$tally_file" ]; then
    echo "fuzz: no campaign recorded in $tally_file" >&2
    return 1
  fi
  local sums
  sums="$(mktemp)"
  # Columns: date commit cpu target feature_set executions seconds jobs
  # cov ft corpus findings. A row with feature set "*" is a target's whole
  # run; the others split its executions by feature set.
  awk -F'\t' '
    NR == 1 { next }
    $5 == "*" { runs[$4] += $6; secs[$4] += $7 * $8; found[$4] += $12; next }
    { per[$4 "\t" $5] += $6 }
    END {
      for (t in runs) printf "T\t%s\t%.0f\t%.0f\t%.0f\n", t, runs[t], secs[t], found[t]
      for (k in per) printf "S\t%s\t%.0f\n", k, per[k]
    }' "$tally_file" | sort >"$sums"
  printf '%-24s %14s %12s %9s\n' target executions cpu-seconds findings
  awk -F'\t' '$1 == "T" { printf "%-24s %14s %12s %9s\n", $2, $3, $4, $5 }' "$sums"
  printf '\n%-24s %-44s %14s\n' target "feature set" executions
  awk -F'\t' '$1 == "S" { printf "%-24s %-44s %14s\n", $2, $3, $4 }' "$sums"
  rm -f "$sums"
}

mode=short
if [ "${1:-}" = "--tally" ]; then
  tally
  exit
elif [ "${1:-}" = "--seeds" ]; then
  mode=seeds
  shift
  nice_level="${CORVELL_NICE:-19}"
elif [ "${1:-}" = "--campaign" ]; then
  mode=campaign
  minutes="${2:?usage: scripts/fuzz.sh --campaign <minutes> <jobs> [target ...]}"
  jobs="${3:?usage: scripts/fuzz.sh --campaign <minutes> <jobs> [target ...]}"
  shift 3
  nice_level="${CORVELL_NICE:-19}"
else
  seconds="${1:-60}"
  shift || true
  nice_level="${CORVELL_NICE:-0}"
fi
targets=("$@")

cmake --preset fuzz >/dev/null
# Quiet when it builds; the whole build log when it does not.
build_log="$(mktemp)"
if ! nice -n "$nice_level" cmake --build --preset fuzz -j "${CORVELL_BUILD_JOBS:-$(nproc)}" \
    >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "fuzz: the fuzz targets did not build" >&2
  exit 1
fi
rm -f "$build_log"

# The targets and their longest inputs, as tests/fuzz/CMakeLists.txt lists
# them.
declare -A max_len=()
listed=()
while IFS=$'\t' read -r name len; do
  [ -n "$name" ] || continue
  max_len[$name]="$len"
  listed+=("$name")
done <"$out/tests/fuzz/fuzz-targets.tsv"
if [ "${#targets[@]}" -eq 0 ]; then
  targets=("${listed[@]}")
fi
for t in "${targets[@]}"; do
  if [ -z "${max_len[$t]:-}" ]; then
    echo "fuzz: no fuzz target $t (the build has: ${listed[*]})" >&2
    exit 1
  fi
done

# The first lines of a failed target's report, or the end of its log.
show_failure() {
  local log="$1"
  echo "== $log" >&2
  local first
  first="$(grep -n -m1 -E 'ERROR: |check failed|runtime error|deadly signal' "$log" |
    cut -d: -f1 || true)"
  if [ -n "$first" ]; then
    sed -n "${first},$((first + 30))p" "$log" >&2
  else
    tail -n 30 "$log" >&2
  fi
}

# What the targets say once about features this processor lacks.
show_skipped() {
  local line
  line="$(grep -h -m1 '^fuzz: skipped, ' "$@" 2>/dev/null | head -n 1 || true)"
  if [ -n "$line" ]; then echo "$line"; fi
}

if [ "$mode" = short ]; then
  mkdir -p "$out/artifacts" "$out/logs"
  pids=()
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t"
    nice -n "$nice_level" "$out/tests/fuzz/$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$t]}" -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t-" \
      "$out/corpus/$t" "tests/fuzz/corpus/$t" \
      >"$out/logs/$t.log" 2>&1 &
    pids+=($!)
  done

  failed=0
  printf '%-24s %12s %8s %8s %9s %s\n' target executions seconds corpus "feat.sets" result
  for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    log="$out/logs/$t.log"
    status=0
    wait "${pids[$i]}" || status=$?
    if [ "$status" -eq 0 ]; then
      result=ok
    elif [ "$status" -eq 77 ] && grep -q '^fuzz: feature set .* skipped' "$log"; then
      # CORVELL_FUZZ_FEATURES named a feature this processor lacks. (77 is
      # also libFuzzer's status for a finding, hence the log's word.)
      printf '%-24s %s\n' "$t" "$(sed -n 's/^fuzz: //p' "$log" | tail -n 1)"
      continue
    else
      result=FAILED
      failed=1
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
    corpus="$(find "$out/corpus/$t" -type f | wc -l)"
    # Every feature set the target offers must have run some inputs: a
    # target that never chose one fuzzes the fastest paths only.
    sets="$(grep -c '^fuzz: feature set .*: [0-9]* inputs$' "$log" || true)"
    offered="$(sed -n 's/^fuzz: \([0-9]*\) feature sets, .*/\1/p' "$log" | head -n 1)"
    if grep -q '^fuzz: every input runs with feature set ' "$log"; then offered=1; fi
    if [ "$result" = ok ] && [ "$sets" != "${offered:-none}" ]; then
      result="FAILED (inputs ran under $sets of ${offered:-no} feature sets)"
      failed=1
    fi
    printf '%-24s %12s %8s %8s %9s %s\n' "$t" "${runs:-?}" "${took:-?}" "$corpus" "$sets" "$result"
  done
  show_skipped "$out"/logs/*.log

  if [ "$failed" -ne 0 ]; then
    for t in "${targets[@]}"; do
      if ! grep -q -E '^Done [0-9]* runs|^fuzz: feature set .* skipped' "$out/logs/$t.log"; then
        show_failure "$out/logs/$t.log"
      fi
    done
    ls "$out"/artifacts/ >&2 || true
    exit 1
  fi
  exit 0
fi

home="${CORVELL_FUZZ_HOME:-$HOME/.cache/corvell/fuzz}"

if [ "$mode" = seeds ]; then
  mkdir -p "$out/logs"
  for t in "${targets[@]}"; do
    seeds="tests/fuzz/corpus/$t"
    if [ ! -d "$home/$t/corpus" ]; then
      echo "$t: no campaign corpus in $home/$t/corpus"
      continue
    fi
    mkdir -p "$seeds"
    before="$(mktemp)"
    ls "$seeds" >"$before"
    nice -n "$nice_level" "$out/tests/fuzz/$t" -merge=1 -use_counters=0 -timeout=10 \
      -rss_limit_mb=2048 -max_len="${max_len[$t]}" "$seeds" "$home/$t/corpus" \
      >"$out/logs/$t-seeds.log" 2>&1
    added=0
    for f in "$seeds"/*; do
      name="$(basename "$f")"
      if ! grep -qxF "$name" "$before"; then
        mv "$f" "$seeds/campaign-${name:0:12}"
        added=$((added + 1))
      fi
    done
    rm -f "$before"
    echo "$t: $added inputs added to $seeds"
  done
  exit 0
fi

# A campaign.
share=$((minutes * 60 / ${#targets[@]}))
if [ "$share" -lt 10 ]; then
  echo "fuzz: $minutes minutes for ${#targets[@]} targets leaves under 10 s each" >&2
  exit 1
fi
commit="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ ! -s "$tally_file" ]; then
  printf 'date\tcommit\tcpu\ttarget\tfeature_set\texecutions\tseconds\tjobs\tcov\tft\tcorpus\tfindings\n' \
    >"$tally_file"
fi
echo "fuzz: campaign of ${#targets[@]} targets, $share s each with $jobs jobs, corpora in $home"

failed=0
for t in "${targets[@]}"; do
  dir="$home/$t"
  rm -rf "$dir/logs" "$dir/merged"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/logs" "$dir/merged"
  # A copy, so that a build of the tree during the campaign leaves it be.
  mkdir -p "$dir/bin"
  cp "$out/tests/fuzz/$t" "$dir/bin/$t"
  bin="$dir/bin/$t"
  before="$(find "$dir/findings" -type f | wc -l)"
  started="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  # libFuzzer's jobs write fuzz-<n>.log in the folder they start in.
  (cd "$dir/logs" &&
    nice -n "$nice_level" "$bin" -jobs="$jobs" -workers="$jobs" \
      -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 \
      -max_len="${max_len[$t]}" -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" \
      "$dir/corpus" "$root/tests/fuzz/corpus/$t" >"$dir/logs/jobs.log" 2>&1) || true
  # Merge what the jobs found with the seeds into the smallest corpus that
  # keeps all they reached, and measure its coverage.
  nice -n "$nice_level" "$bin" -merge=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" "$dir/merged" "$dir/corpus" "$root/tests/fuzz/corpus/$t" \
    >"$dir/logs/merge.log" 2>&1 || true
  if [ -n "$(find "$dir/merged" -type f | head -n 1)" ]; then
    rm -rf "$dir/corpus"
    mv "$dir/merged" "$dir/corpus"
  fi
  nice -n "$nice_level" "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" "$dir/corpus" >"$dir/logs/coverage.log" 2>&1 || true
  cov="$(sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1/p' "$dir/logs/coverage.log" | tail -n 1)"
  ft="$(sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\2/p' "$dir/logs/coverage.log" | tail -n 1)"
  corpus="$(find "$dir/corpus" -type f | wc -l)"
  findings=$(($(find "$dir/findings" -type f | wc -l) - before))
  job_logs=("$dir"/logs/fuzz-*.log)
  # The processor as the target names it at start-up.
  cpu="$(sed -n 's/^fuzz: processor \(.*\), features .*/\1/p' "${job_logs[@]}" 2>/dev/null |
    head -n 1)"
  cpu="${cpu:-unknown}"
  runs="$(cat "${job_logs[@]}" 2>/dev/null |
    awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')"
  if [ "$findings" -ne 0 ] || grep -l -q -E 'ERROR: |check failed|runtime error|deadly signal' \
      "${job_logs[@]}" 2>/dev/null; then
    result=FOUND
    failed=1
  else
    result=nothing
  fi
  echo
  printf '%s: %s executions in %s s x %s jobs, cov %s ft %s, corpus %s, findings %s (%s)\n' \
    "$t" "$runs" "$share" "$jobs" "${cov:-?}" "${ft:-?}" "$corpus" "$findings" "$result"
  printf '%s\t%s\t%s\t%s\t*\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$started" "$commit" "$cpu" "$t" \
    "$runs" "$share" "$jobs" "${cov:--}" "${ft:--}" "$corpus" "$findings" >>"$tally_file"
  # Executions per feature set, summed over the jobs.
  cat "${job_logs[@]}" 2>/dev/null |
    sed -n 's/^fuzz: feature set \(.*\): \([0-9]*\) inputs$/\1\t\2/p' |
    awk -F'\t' '{ n[$1] += $2 } END { for (s in n) print s "\t" n[s] }' | sort |
    while IFS=$'\t' read -r set n; do
      printf '  %-44s %14s\n' "$set" "$n"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t-\t-\t-\t-\n' "$started" "$commit" "$cpu" "$t" \
        "$set" "$n" "$share" "$jobs" >>"$tally_file"
    done
  show_skipped "${job_logs[@]}"
  if [ "$result" = FOUND ]; then
    for log in "${job_logs[@]}"; do
      if grep -q -E 'ERROR: |check failed|runtime error|deadly signal' "$log"; then
        show_failure "$log"
      fi
    done
    ls "$dir/findings" >&2
  fi
done
exit "$failed"
