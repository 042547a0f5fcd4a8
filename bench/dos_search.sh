#!/bin/sh
# Directory search and name lookup over one directory of 100,000 files (COUNT to change).
# Usage: bench/dos_search.sh [build-dir]   (the dos_search_bench target must be built)
set -eu
build=${1:-build}
count=${COUNT:-100000}
bench="$build/bench/dos_search_bench"
[ -x "$bench" ] || { echo "build the dos_search_bench target in $build first" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/vnl-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
# Empty files a0.zip .. a<count-1>.zip, made without a process per file.
python3 - "$dir" "$count" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    os.close(os.open(os.path.join(d, "a%d.zip" % i), os.O_CREAT | os.O_WRONLY, 0o644))
PY
echo "$count files in one directory"
"$bench" "$dir"
