#!/usr/bin/env bash
# redisc-cli.exe under Wine as a Windows user runs it: an image made by
# genisoimage goes to CSO and back byte for byte, under a plain name, under a
# Japanese and accented one, from inside a zip and a .tar.xz named in
# Japanese, and into a new folder named by -o; a folder of such names walked
# with -r into --output-dir and with --delete-input; Ctrl-C stops a run,
# leaving no output; a missing input fails in plain words.
# With REDISC_LINUX_CLI set, the CSO must equal the Linux build's byte for byte.
#   cli_under_wine.sh WINE REDISC_CLI_EXE
set -euo pipefail
wine=$1
cli=$(realpath "$2")
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/DATA
head -c 3000000 /dev/urandom > tree/DATA/RANDOM.BIN
{ yes 'SLUS_123.45;1 a line that compresses well' || true; } | head -c 2000000 > tree/DATA/TEXT.TXT
printf 'BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n' > tree/SYSTEM.CNF
# A PSP disc: the application identifier says so.
genisoimage -quiet -A "PSP GAME" -o game.iso tree

fail() { echo "FAIL: $*" >&2; exit 1; }

run() { "$wine" "$cli" "$@"; }

# A plain name, and a title in Japanese with an accent.
for title in game "ゲーム é"; do
  [ "$title" = game ] || cp game.iso "$title.iso"
  run iso2cso "$title.iso" >/dev/null || fail "iso2cso $title.iso"
  [ -s "$title.cso" ] || fail "no $title.cso"
  run cso2iso "$title.cso" -o "$title.back.iso" >/dev/null || fail "cso2iso $title.cso"
  cmp game.iso "$title.back.iso" || fail "$title: the image did not come back byte for byte"
  ls -a | grep -q '\.part$' && fail "an unfinished output was left"
done
cmp game.cso "ゲーム é.cso" || fail "the two names gave different CSOs"
# -o into a folder that does not exist yet, named in Japanese.
run iso2cso game.iso -o "出力 é/ゲーム.cso" >/dev/null || fail "iso2cso -o into a new folder"
cmp game.cso "出力 é/ゲーム.cso" || fail "-o did not write the named file"

# A folder walk under Japanese and accented names: -r into --output-dir, the
# subfolder mirrored there, each output decoding back to its input.
mkdir -p tree2 "ソフト/サブ" && head -c 1000000 /dev/urandom > tree2/OTHER.BIN
genisoimage -quiet -A "PSP GAME" -o other.iso tree2
cp other.iso "ソフト/é.iso" && cp game.iso "ソフト/サブ/ゲーム.iso"
echo "not an image" > "ソフト/メモ.txt"
run convert "ソフト" -r --to cso --output-dir "出力先" >/dev/null || fail "convert of a folder named in Japanese"
[ "$(cd "出力先" && find . -type f | sort | tr '\n' ' ')" = "./é.cso ./サブ/ゲーム.cso " ] ||
  fail "--output-dir holds: $(cd "出力先" && find . -type f)"
run cso2iso "出力先/é.cso" -o "出力先/é.iso" >/dev/null && cmp other.iso "出力先/é.iso" ||
  fail "出力先/é.cso did not come back byte for byte"
run cso2iso "出力先/サブ/ゲーム.cso" -o "出力先/サブ/ゲーム.iso" >/dev/null && cmp game.iso "出力先/サブ/ゲーム.iso" ||
  fail "出力先/サブ/ゲーム.cso did not come back byte for byte"

# --delete-input in that folder: each image goes once its CSO is verified,
# the log naming it; what is no input stays; the CSOs give the images back.
log=$(run convert "ソフト" -r --to cso --delete-input 2>&1) || fail "convert --delete-input: $log"
grep -q "ゲーム.iso" <<<"$log" || fail "the log does not name ゲーム.iso: $log"
[ "$(cd "ソフト" && find . -type f | sort | tr '\n' ' ')" = "./é.cso ./サブ/ゲーム.cso ./メモ.txt " ] ||
  fail "after --delete-input the folder holds: $(cd "ソフト" && find . -type f)"
run cso2iso "ソフト" -r >/dev/null || fail "cso2iso of the folder"
cmp other.iso "ソフト/new-é.iso" || fail "é.iso did not come back byte for byte"
cmp game.iso "ソフト/サブ/new-ゲーム.iso" || fail "ゲーム.iso did not come back byte for byte"

# An image inside a zip, named the Windows way.
mkdir arc && (cd arc && zip -q g.zip ../game.iso -j)
run iso2cso 'arc\g.zip\game.iso' >/dev/null || fail "iso2cso of an image inside a zip"
cmp game.cso arc/game.cso || fail "the zip's image gave another CSO"
# A compressed tar named in Japanese, which libarchive opens by its name.
tar -cJf "アーカイブ é.tar.xz" game.iso
run iso2cso 'アーカイブ é.tar.xz\game.iso' -o "アーカイブ.cso" >/dev/null || fail "iso2cso of an image inside a .tar.xz named in Japanese"
cmp game.cso "アーカイブ.cso" || fail "the .tar.xz's image gave another CSO"

if [ -n "${REDISC_LINUX_CLI:-}" ]; then
  mkdir linux && cp game.iso linux/
  "$REDISC_LINUX_CLI" iso2cso linux/game.iso >/dev/null
  cmp game.cso linux/game.cso || fail "the CSO differs from the Linux build's"
fi

# Ctrl-C (Wine hands SIGINT to the program as CTRL_C_EVENT) stops the run:
# status 130, and no output, whole or unfinished, is left.
# The program waits after its first unit for the stop (a known point).
mkdir stop && cp game.iso stop/
REDISC_TEST_STOP_AT_FIRST_UNIT=1 "$wine" "$cli" iso2chd stop/game.iso >/dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do
  ls -a stop | grep -q '\.part$' && break
  sleep 0.1
done
kill -INT "$pid"
set +e
wait "$pid"
status=$?
set -e
[ "$status" -eq 130 ] || fail "Ctrl-C gave status $status"
[ "$(ls -A stop)" = game.iso ] || fail "Ctrl-C left: $(ls -A stop)"

# A missing input: exit status 1 and the reason in the words of every system.
set +e
err=$(run iso2cso missing.iso 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 1 ] || fail "missing input gave status $status"
grep -q "No such file or directory" <<<"$err" || fail "missing input said: $err"
echo "redisc-cli.exe under Wine: all checks passed"
