#!/usr/bin/env bash
# Makes the bundled example archives with Info-ZIP zip and Python's zipfile.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/docs"
printf 'Release notes for the spring edition.\r\n' >"$work/docs/NOTES.TXT"
printf 'Readme: unpack into any directory.\r\n' >"$work/README.TXT"
seq 1 2000 >"$work/NUMBERS.DAT"
touch -t 199403070205 "$work/README.TXT"
touch -t 199501151025 "$work/docs/NOTES.TXT"
touch -t 199612311159 "$work/NUMBERS.DAT"
touch -t 199501151025 "$work/docs"  # the directory entry dates the archive too

rm -f ./*.ZIP ./*.zip
(cd "$work" && zip -q -X "$OLDPWD/TOOLS.ZIP" README.TXT NUMBERS.DAT)
(cd "$work" && zip -q -X -r "$OLDPWD/DOCS.ZIP" docs README.TXT)
(cd "$work" && printf 'An old comment from a BBS\r\n' | zip -q -X -z "$OLDPWD/OLDBBS.ZIP" README.TXT)
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("GAMES.ZIP", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("GAME.EXE", (1997, 5, 4, 13, 30, 0)), b"MZ" + bytes(1000))
    z.writestr(zipfile.ZipInfo("GAME.DOC", (1997, 5, 4, 13, 31, 10)), "How to play.\r\n" * 40)
with zipfile.ZipFile("empty.zip", "w") as z:
    pass
PY
touch -t 202001010000 ./*.ZIP ./*.zip
