#!/usr/bin/env bash
# Builds and runs both benchmarks: bench/corvell_bench (this machine's build
# of the cores beside OpenSSL, Google Benchmark) and corvell_bench_host.exe
# (Corvell.dll's exports and the 32-bit cores, under Wine), the stage
# breakdown of the 16-character calls in both builds (bench_stages.h), and
# the bitsliced DES batches of both builds in turns on one core
# (scripts/bench-batches.sh, CORVELL_BENCH_TURNS turns, default 5). Then
# sets the figures side by side with their goals, which for bulk DES depend
# on whether the processor runs 256-bit operations at full width, and writes
# them as Markdown with the processor, the path each case took and the
# stages.
#
#   scripts/bench.sh                 the full report into docs/speed.md and
#                                    the short table into README.md
#   scripts/bench.sh OUTPUT.md       the full report into OUTPUT.md only
#   scripts/bench.sh --report-only [OUTPUT.md]
#                                    the same from the figures of the last
#                                    run (build/bench), without measuring
#
# Both documents keep the figures between the marker lines
# "<!-- bench.sh: speed report -->" (docs/speed.md) or
# "<!-- bench.sh: speed summary -->" (README.md) and "<!-- bench.sh: end -->";
# the text around them is left alone.
#
# CORVELL_BENCH_REPETITIONS (default 10) sets how often each native case
# runs within a round, in random order with the other cases, so that both
# sides of a ratio meet the same disturbances; CORVELL_BENCH_ROUNDS
# (default 2) sets how many rounds of both benchmarks run. For every figure
# the fastest run counts, on both sides alike. Pin the run to one core with
# taskset, and keep the machine otherwise idle, for steadier figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
measure=1
if [ "${1:-}" = "--report-only" ]; then
  measure=0
  shift
fi
out_md="${1:-}"
reps="${CORVELL_BENCH_REPETITIONS:-10}"
rounds="${CORVELL_BENCH_ROUNDS:-2}"
work="$root/build/bench"
mkdir -p "$work"

if [ "$measure" -eq 1 ]; then
  echo "== building"
  cmake --preset native >/dev/null
  cmake --build --preset native --target corvell_bench
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target corvell_bench_host corvell_stage_host

  # shellcheck source=wine-env.sh
  . "$root/scripts/wine-env.sh"
  # The two benchmarks take turns, so that a change in the machine's load
  # reaches both; every figure is the fastest over the rounds.
  rm -f "$work"/native-*.txt "$work"/dll-*.txt "$work"/native-*.log "$work"/dll-*.log
  for round in $(seq 1 "$rounds"); do
    echo "== round $round of $rounds, native: this library beside OpenSSL"
    "$root/build/native/bench/corvell_bench" \
      --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_enable_random_interleaving=true \
      --corvell_summary="$work/native-$round.txt" | tee "$work/native-$round.log"

    echo "== round $round of $rounds, 32-bit: Corvell.dll under Wine"
    touch "$work/dll-$round.txt"
    wine "$root/build/win32/bin/corvell_bench_host.exe" \
      --summary="$(winepath -w "$work/dll-$round.txt")" 2>&1 | tr -d '\r' |
      tee "$work/dll-$round.log"

    echo "== round $round of $rounds, 32-bit: the stages of the short calls"
    wine "$root/build/win32/bin/corvell_stage_host.exe" 2>&1 | tr -d '\r' |
      tee "$work/dll-stages-$round.log"
  done
  cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  flags="$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'avx2|avx512f|avx512bw|avx512vl|avx512vbmi|gfni|sha_ni|sse4_1|ssse3' | sort | paste -sd, -)"
  {
    printf 'cpu=%s\n' "$cpu"
    printf 'flags=%s\n' "$flags"
    printf 'cores=%s\n' "$(grep -c '^processor' /proc/cpuinfo)"
    printf 'wine=%s\n' "$(wine --version 2>/dev/null || echo wine)"
    printf 'date=%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'rounds=%s\n' "$rounds"
    # The processor, its features and the paths, as the native benchmark
    # identified them.
    sed -n 's/^processor: /processor=/p; s/^features: */features=/p' "$work/native-1.log"
  } > "$work/machine.txt"
fi
if ! ls "$work"/native-*.txt "$work"/dll-*.txt >/dev/null 2>&1 || [ ! -f "$work/machine.txt" ]; then
  echo "bench: no figures in $work: run scripts/bench.sh without --report-only first" >&2
  exit 1
fi
fact() { sed -n "s/^$1=//p" "$work/machine.txt"; }
report="$work/report.md"
summary="$work/summary.md"
# The goals depend on the processor: AVX-512 (the 512-block batch and its
# three-input gates), else how it runs 256-bit vector operations: at full
# width, or as two 128-bit halves (or not at all).
hex_goal=0.6 hash_goal=0.8 avx2_goal=""
case "$(fact features)" in
  *avx512*) des_goal=40 encrystr_goal=30 hex_goal=0.40 hash_goal=0.35 avx2_goal=1.6 units="AVX-512" ;;
  *"full width"*) des_goal=15 encrystr_goal=8 units="256-bit units" ;;
  *) des_goal=7 encrystr_goal=5 units="128-bit units" ;;
esac
awk -v cpu="$(fact cpu)" -v rounds="$(fact rounds)" -v flags="$(fact flags)" -v date="$(fact date)" \
    -v cores="$(fact cores)" -v winever="$(fact wine)" -v summary="$summary" \
    -v processor="$(fact processor)" -v features="$(fact features)" \
    -v desgoal="$des_goal" -v encrystrgoal="$encrystr_goal" -v units="$units" \
    -v hexgoal="$hex_goal" -v hashgoal="$hash_goal" -v avx2goal="$avx2_goal" '
  function least(a, b) { return a == "" || b + 0 < a + 0 ? b : a }
  function most(a, b) { return a == "" || b + 0 > a + 0 ? b : a }
  # Each process'"'"'s clock by its fastest chain of additions, over the rounds.
  FILENAME ~ /native-/ && $1 == "clock" { nhz = most(nhz, $2); next }
  FILENAME ~ /dll-/ && $1 == "clock" { dhz = most(dhz, $2); next }
  FILENAME ~ /native-/ {
    ours[$1] = least(ours[$1], $2); ossl[$1] = least(ossl[$1], $3); bytes[$1] = $4; next
  }
  FILENAME ~ /dll-/ && $1 ~ /^memory-/ { dll[$1] = $2; core[$1] = $3; dbytes[$1] = $4; next }
  FILENAME ~ /dll-/ {
    dll[$1] = least(dll[$1], $2); core[$1] = least(core[$1], $3); dbytes[$1] = $4; next
  }
  function mbs(seconds, n) { return sprintf("%.0f MB/s", n / seconds / 1e6) }
  function ns(seconds) { return sprintf("%.0f ns", seconds * 1e9) }
  # A row of the goals table and, if `brief`, of the short table too.
  function row(label, ours, theirs, r, goal, met, brief) {
    printf "| %s | %s | %s | %.2fx | %s | %s |\n", label, ours, theirs, r, goal, (met ? "met" : "missed")
    if (brief) printf "| %s | %s | %s | %.2fx |\n", label, ours, theirs, r > summary
  }
  # A throughput row: speed ratio ours / OpenSSL, at least `goal`.
  function speed(label, o, s, n, goal, brief,   r) {
    r = s / o
    row(label, mbs(o, n), mbs(s, n), r, ">= " goal "x", r >= goal, brief)
  }
  # The DLL rows set the 32-bit host'"'"'s figures (o) against the native
  # benchmark'"'"'s (s): two processes, timed at different moments, between
  # which this virtual machine'"'"'s clock moves. Where both timed their
  # clock, the ratio is per cycle: each side'"'"'s time by its own clock.
  function cycles(o, s) { return (dhz != "" && nhz != "") ? (o * dhz) / (s * nhz) : o / s }
  function at(figure, hz) { return hz != "" ? sprintf("%s at %.2f GHz", figure, hz / 1e9) : figure }
  function dllspeed(label, o, s, n, goal, brief,   r) {
    r = 1 / cycles(o, s)
    row(label, at(mbs(o, n), dhz), at(mbs(s, n), nhz), r, ">= " goal "x", r >= goal, brief)
  }
  function dllcall(label, o, s, goal, brief,   r) {
    r = cycles(o, s)
    row(label, at(ns(o), dhz), at(ns(s), nhz), r, "<= " goal "x", r <= goal, brief)
  }
  # The DLL'"'"'s EncryStr beside the native build'"'"'s text encryption of the
  # same size: speed ratio, at least 0.8.
  function beside(label, n,   r) {
    r = 1 / cycles(dll["EncryStr/" n], ours["des_ecb/" n])
    row(label, at(mbs(dll["EncryStr/" n], dbytes["EncryStr/" n]), dhz), \
        at(mbs(ours["des_ecb/" n], bytes["des_ecb/" n]), nhz) " (native)", \
        r, ">= 0.8x", r >= 0.8, 0)
  }
  # A single-call row: time ratio ours / OpenSSL, at most `goal`.
  function call(label, o, s, goal, brief,   r) {
    r = o / s
    row(label, ns(o), ns(s), r, "<= " goal "x", r <= goal, brief)
  }
  END {
    printf "Measured %s on %s (%s cores; %s) in one run of `scripts/bench.sh`\n", date, cpu, cores, flags
    printf "(processor: %s; features: %s; goals for %s)\n", processor, features, units
    printf "(%s rounds, each figure the fastest of its runs, on both sides alike):\n", rounds
    print "Google Benchmark for the native build,"
    printf "QueryPerformanceCounter loops in a 32-bit host under %s for Corvell.dll.\n", winever
    print "OpenSSL (libcrypto 3: DES_set_key_unchecked and DES_ecb_encrypt, SHA1_Init/Update/Final) runs"
    print "natively only, so the DLL rows set the 32-bit export against the native OpenSSL figure."
    if (dhz != "" && nhz != "") {
      print "The two come from different processes at different moments, and this machine'"'"'s clock"
      printf "moved between them (a chain of dependent additions, timed in turns with each side'"'"'s\n"
      printf "figures: %.2f GHz natively, %.2f GHz in the 32-bit host), so the DLL rows'"'"' ratios are\n", nhz / 1e9, dhz / 1e9
      print "per cycle: each side'"'"'s time multiplied by its own clock. The figures are as timed."
    }
    print "MB = 10^6 bytes of text."
    print ""
    print "| case | this library | OpenSSL | ratio | goal | |"
    print "|---|---|---|---|---|---|"
    printf "Measured %s on %s, Corvell.dll under %s; OpenSSL natively.\n", date, cpu, winever > summary
    print "" > summary
    print "| case | Corvell | OpenSSL | ratio |" > summary
    print "|---|---|---|---|" > summary
    speed("DES-ECB encrypt, 64 KiB, native", ours["des_ecb/65536"], ossl["des_ecb/65536"], bytes["des_ecb/65536"], desgoal, 0)
    speed("DES-ECB encrypt, 16 MiB, native", ours["des_ecb/16777216"], ossl["des_ecb/16777216"], bytes["des_ecb/16777216"], desgoal, 1)
    # The same processor'"'"'s AVX2 path in the same run, where AVX-512 is
    # taken: speed of the path taken over that of the AVX2 one.
    if (avx2goal != "" && ("des_ecb_avx2/16777216" in ours)) {
      r = ours["des_ecb_avx2/16777216"] / ours["des_ecb/16777216"]
      row("DES-ECB encrypt, 16 MiB, native, beside its AVX2 path", mbs(ours["des_ecb/16777216"], bytes["des_ecb/16777216"]), \
          mbs(ours["des_ecb_avx2/16777216"], bytes["des_ecb/16777216"]) " (AVX2)", r, ">= " avx2goal "x", r >= avx2goal, 0)
    }
    dllspeed("EncryStr, 64 KiB, DLL", dll["EncryStr/65536"], ossl["des_ecb/65536"], dbytes["EncryStr/65536"], encrystrgoal, 0)
    dllspeed("EncryStr, 16 MiB, DLL", dll["EncryStr/16777216"], ossl["des_ecb/16777216"], dbytes["EncryStr/16777216"], encrystrgoal, 1)
    # The 32-bit DLL beside the native build of the same text encryption.
    beside("EncryStr, 64 KiB, DLL beside the native build", "65536")
    beside("EncryStr, 16 MiB, DLL beside the native build", "16777216")
    call("EncryStrHex call, 16 chars, native", ours["des_hex_call/16"], ossl["des_hex_call/16"], hexgoal, 0)
    dllcall("EncryStrHex call, 16 chars, DLL", dll["EncryStrHex/16"], ossl["des_hex_call/16"], hexgoal, 1)
    speed("SHA-1, 64 KiB, native", ours["sha1/65536"], ossl["sha1/65536"], bytes["sha1/65536"], 0.97, 0)
    speed("SHA-1, 16 MiB, native", ours["sha1/16777216"], ossl["sha1/16777216"], bytes["sha1/16777216"], 0.97, 1)
    dllspeed("HashString, 64 KiB, DLL", dll["HashString/65536"], ossl["sha1/65536"], dbytes["HashString/65536"], 0.97, 0)
    dllspeed("HashString, 16 MiB, DLL", dll["HashString/16777216"], ossl["sha1/16777216"], dbytes["HashString/16777216"], 0.97, 1)
    call("HashString call, 16 chars, native", ours["sha1/16"], ossl["sha1/16"], hashgoal, 0)
    dllcall("HashString call, 16 chars, DLL", dll["HashString/16"], ossl["sha1/16"], hashgoal, 1)
    print ""
    print "Ratios: speed (ours / OpenSSL) for throughput, time (ours / OpenSSL) for single calls, which"
    print "include the key schedule and the hex digits. The native single calls are the core functions"
    print "the exports run (EncryptTextHexWithKey, HashText). The row \"beside the native build\" is the"
    print "speed of the 32-bit DLL over that of the native build of the same function (EncryptTextWithKey)."
    print "" > summary
    print "Ratio: speed (Corvell / OpenSSL) for throughput, time (Corvell / OpenSSL) for single calls." > summary
    if (dhz != "" && nhz != "") {
      print "The DLL rows come from a 32-bit host under Wine and the native benchmark, two processes timed at" > summary
      print "different moments: their ratios are per cycle, each side by its own clock (docs/speed.md)." > summary
    }
    print ""
    print "## The 32-bit build and the export boundary"
    print ""
    print "| call | Corvell.dll export | 32-bit core, called directly | export / core |"
    print "|---|---|---|---|"
    n = split("EncryStr EncryStrHex DeCryStrHex HashString", names, " ")
    m = split("16 64 65536 16777216", sizes, " ")
    for (j = 1; j <= m; j++) for (i = 1; i <= n; i++) {
      key = names[i] "/" sizes[j]
      if (!(key in dll)) continue
      if (sizes[j] + 0 >= 1024) {
        printf "| %s | %s | %s | %.2fx |\n", key, mbs(dll[key], dbytes[key]), mbs(core[key], dbytes[key]), dll[key] / core[key]
      } else {
        printf "| %s | %s | %s | %.2fx |\n", key, ns(dll[key]), ns(core[key]), dll[key] / core[key]
      }
    }
    print ""
    print "## Memory of one export call with a 16 MiB text"
    print ""
    print "Committed private bytes the process gained over a thread'"'"'s first call and over its second."
    print ""
    print "| export | result | first call | second call |"
    print "|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      key = "memory-" names[i]
      if (key in dll) printf "| %s | %d | %d | %d |\n", names[i], dbytes[key], dll[key], core[key]
    }
  }
' "$work"/native-*.txt "$work"/dll-[0-9]*.txt > "$report"

# Which path each case took, and the stages of the short calls, from the
# last round: the native build beside OpenSSL, then the 32-bit build with
# the exports.
last="$(ls "$work"/native-*.log | sed 's/.*native-\([0-9]*\)\.log/\1/' | sort -n | tail -1)"
{
  echo
  echo "## Paths and the stages of the short calls"
  echo
  echo "From round $last. Native build:"
  echo
  echo '```'
  sed -n '/^processor:/,/^  SHA-1:/p' "$work/native-$last.log"
  sed -n '/^Stages of the short calls/,/^HashString\/16 *time ours/p' "$work/native-$last.log"
  echo '```'
  if [ -f "$work/dll-stages-$last.log" ]; then
    echo
    echo "32-bit build (Corvell.dll and its core, under Wine):"
    echo
    echo '```'
    sed -n '/^processor:/,/^  SHA-1:/p' "$work/dll-stages-$last.log"
    sed -n '/^Stages of the short calls/,$p' "$work/dll-stages-$last.log"
    echo '```'
  fi
} >> "$report"
# The bitsliced batches of both builds in turns on one core: the steadiest
# comparison of the 32-bit DLL's bulk DES with the native build's.
if [ "$measure" -eq 1 ]; then
  core="$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')"
  CORE="$core" TURNS="${CORVELL_BENCH_TURNS:-5}" bash "$root/scripts/bench-batches.sh" > "$work/batches.txt"
fi
if [ -f "$work/batches.txt" ]; then
  {
    echo
    echo "## The bitsliced batches, native and 32-bit in turns"
    echo
    echo 'One core, the two builds'"'"' batches alternated (`scripts/bench-batches.sh`), each path its'
    echo "fastest turn; the 32-bit build's speed over the native one's. The goal, >= 0.8x, is that"
    echo "of the path this processor takes for bulk DES."
    echo
    echo "| path | native | 32-bit | 32-bit / native | goal | |"
    echo "|---|---|---|---|---|---|"
    taken="$(sed -n 's/^  DES-ECB 64 KiB and 16 MiB: \(.*\), [0-9]* blocks a batch.*/\1/p' "$work/native-1.log")"
    awk -v taken="$taken" 'NR > 2 && NF >= 4 {
      ratio = $(NF) + 0; nat = $(NF - 2); b32 = $(NF - 1)
      name = $1; for (i = 2; i <= NF - 3; i++) name = name " " $i
      if (name == taken) printf "| %s | %s MB/s | %s MB/s | %.2fx | >= 0.8x | %s |\n", name, nat, b32, ratio, (ratio >= 0.8 ? "met" : "missed")
      else printf "| %s | %s MB/s | %s MB/s | %.2fx | – | |\n", name, nat, b32, ratio
    }' "$work/batches.txt"
  } >> "$report"
fi
bash "$root/scripts/bench-capi.sh" "$report"  # the C library and the Python package

# The corvell tool's streaming figures, a section of the report.
bash "$root/scripts/bench-cli.sh" "$work/cli.md"
{ echo; cat "$work/cli.md"; } >> "$report"

# Writes FILE.new: FILE with the lines between "<!-- bench.sh: NAME -->" and
# the next "<!-- bench.sh: end -->" replaced by those of CONTENT. Fails if
# either marker line is missing.
splice() {
  local file="$1" name="$2" content="$3"
  awk -v begin="<!-- bench.sh: $name -->" -v content="$content" '
    $0 == begin && !done { print; while ((getline line < content) > 0) print line; skip = 1; done = 1; next }
    skip && $0 == "<!-- bench.sh: end -->" { skip = 0 }
    !skip { print }
    END { exit (done && !skip) ? 0 : 1 }
  ' "$file" > "$file.new" || {
    rm -f "$file.new"
    echo "bench: $file needs the lines <!-- bench.sh: $name --> and <!-- bench.sh: end -->" >&2
    return 1
  }
}

if [ -n "$out_md" ]; then
  cp "$report" "$out_md"
  echo "== report ($out_md)"
else
  # Both documents or neither.
  splice "$root/docs/speed.md" "speed report" "$report" || exit 1
  splice "$root/README.md" "speed summary" "$summary" || { rm -f "$root/docs/speed.md.new"; exit 1; }
  mv "$root/docs/speed.md.new" "$root/docs/speed.md"
  mv "$root/README.md.new" "$root/README.md"
  echo "== report (docs/speed.md; its short table in README.md)"
fi
cat "$report"
