#!/usr/bin/env bash
# Runs every benchmark against the build in build/ (build it first with the
# README's test command). BENCH_MIB sets the image size (default 400).
set -euo pipefail
cd "$(dirname "$0")"
export BENCH_DIR="${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/redisc-bench-XXXXXX")}"
trap 'rm -rf "$BENCH_DIR"' EXIT
for script in bench_*.sh; do
  echo "== $script"
  bash "$script"
done
