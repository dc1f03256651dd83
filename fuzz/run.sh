#!/bin/sh
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 30), seeded from the sample mod. Findings land in
# build-fuzz/findings/. Usage: fuzz/run.sh [SECONDS]
set -eu
seconds=${1:-30}
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DZURUVAR_FUZZ=ON \
    -DZURUVAR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null

# Seeds: whole scripts, their lines, and their six-decimal fields.
corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus/scanner_fuzz" "$corpus/section_line_fuzz" "$corpus/number_format_fuzz" \
    "$corpus/common_field_fuzz" "$corpus/value_list_fuzz" "$build/findings"
n=0
for script in "$top"/examples/mod/*.xml "$top"/tests/fixtures/*.xml; do
    cp "$script" "$corpus/scanner_fuzz/"
    while IFS= read -r line; do
        n=$((n + 1))
        printf '%s\n' "$line" >"$corpus/section_line_fuzz/line$n"
        printf '%s\n' "$line" >"$corpus/value_list_fuzz/line$n"
    done <"$script"
done
for value in 1.500000 -0.250000 0.000010 2000000.000000 999999100.000000 0.123457 \
    999999961690316250000000000000000000.000000 -0.000000; do
    printf '%s' "$value" >"$corpus/number_format_fuzz/$value"
    printf '%s' "$value" >"$corpus/common_field_fuzz/$value"
done
# A run of value lines for the walks to take one after another.
printf 'a = 1.500000, 2, 0.000010\r\nb = -2000000.000000,0.123457\r\nc = 999999.500000\r\n' \
    >"$corpus/value_list_fuzz/run"

for target in scanner_fuzz section_line_fuzz number_format_fuzz common_field_fuzz \
    value_list_fuzz; do
    echo "== $target, $seconds s"
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=1100000 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
        "$corpus/$target" 2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY' || true
    if ls "$build/findings/$target-"* >/dev/null 2>&1; then
        echo "$target: findings in $build/findings" >&2
        exit 1
    fi
done
