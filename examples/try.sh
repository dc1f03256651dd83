#!/bin/sh
# Runs the built tool on a scratch copy of the sample mod and shows what it
# changed. The sample itself stays as it is.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
scratch="$top/scratch"
rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$top/examples/mod" "$scratch/mod"
"$top/build/zuruvar" "$scratch"/mod/*.xml
cd "$scratch/mod"
ls -1
for script in *.xml; do
    if [ -e "$script.sdk" ]; then
        echo "== $script (original kept as $script.sdk)"
        diff "$script.sdk" "$script" | tr -d '\r' || true
    else
        echo "== $script: no rule applies, left as it was"
    fi
done
