#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each for a
# bounded time: scripts/fuzz.sh [SECONDS]. Corpora live in build/fuzz/corpus,
# seeded from fuzz/seeds with every truncated prefix of each seed file.
# FUZZ_SEED fixes libFuzzer's random seed (CI does, so that its short run
# repeats one search instead of drawing a new one). Exits non-zero when a
# target finds a crash, a hang or a bad read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
seed=()
[ -z "${FUZZ_SEED:-}" ] || seed=(-seed="$FUZZ_SEED")

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_obj fuzz_text_inputs fuzz_cache fuzz_node

corpus=build/fuzz/corpus
seed_prefixes() {  # seed_prefixes DIR FILE...
  local dir=$1; shift
  mkdir -p "$dir"
  for f in "$@"; do
    local n; n=$(wc -c <"$f")
    for ((i = 0; i <= n; i++)); do
      head -c "$i" "$f" >"$dir/$(basename "$f").$i"
    done
  done
}
# Every run, so that a seed added later reaches a corpus that already exists.
seed_prefixes $corpus/obj fuzz/seeds/*.obj
seed_prefixes $corpus/text fuzz/seeds/*.txt
seed_prefixes $corpus/cache fuzz/seeds/*.pc2 fuzz/seeds/*.mdd
mkdir -p $corpus/node build/fuzz/findings

status=0
pids=()
for target in obj:fuzz_obj text:fuzz_text_inputs cache:fuzz_cache node:fuzz_node; do
  dir=${target%%:*}; exe=${target#*:}
  build/fuzz/bin/"$exe" $corpus/"$dir" -max_total_time="$seconds" "${seed[@]}" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=build/fuzz/findings/"$exe"- \
    >build/fuzz/"$exe".log 2>&1 &
  pids+=("$!:$exe")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; exe=${entry#*:}
  if wait "$pid"; then
    echo "$exe: $(grep -E 'stat::number_of_executed_units' build/fuzz/"$exe".log | awk '{print $2}') runs," \
      "$(grep -oE 'cov: [0-9]+' build/fuzz/"$exe".log | tail -1), no finding"
  else
    echo "$exe: FINDING, see build/fuzz/$exe.log and build/fuzz/findings/" >&2
    tail -40 build/fuzz/"$exe".log >&2
    status=1
  fi
done
exit $status
