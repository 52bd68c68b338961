#!/usr/bin/env bash
# Times reading password-protected documents beside reading their plain twins, and beside
# msoffcrypto-tool decrypting the same Office files.
#
#   bench/crypt.sh PLAIN_DIR ENC_DIR [NAME...]
#
# PLAIN_DIR holds big.docx, big.odt, big.xlsx (../shared/bench/gen.sh makes them); ENC_DIR
# holds big-pw.docx, big-pw.odt, big-pw.xlsx: the same files saved with the password in
# $PASSWORD (default benchpw): the Office files by build/bench/make_encrypted (Agile
# encryption as Office writes it: SHA-512, 100,000 spins, AES-256, HMAC; msoffcrypto-tool
# decrypts them to the original bytes), the OpenDocument file by LibreOffice
# (bench/lo_encrypt.py 'big.odt|big-pw.odt|writer8|benchpw'). NAME... picks
# some of docx, odt, xlsx. For each: hyperfine of vextrel on the plain file, on the encrypted
# one with the password, and (Office files) msoffcrypto-tool -p decrypting it; then
# /usr/bin/time for the peak memory of each. Needs: hyperfine, msoffcrypto-tool (Debian
# python3-msoffcrypto-tool) and a release build in build/.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
PLAIN=${1:?usage: bench/crypt.sh PLAIN_DIR ENC_DIR [NAME...]}
ENC=${2:?usage: bench/crypt.sh PLAIN_DIR ENC_DIR [NAME...]}
shift 2
VEXTREL=${VEXTREL:-$ROOT/build/vextrel}
RUNS=${RUNS:-5}
PASSWORD=${PASSWORD:-benchpw}
[ -x "$VEXTREL" ] || { echo "crypt.sh: build vextrel first" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "crypt.sh: hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(docx odt xlsx)
for n in "${names[@]}"; do
  plain=$PLAIN/big.$n
  enc=$ENC/big-pw.$n
  [ -s "$plain" ] && [ -s "$enc" ] || { echo "crypt.sh: no $plain or $enc" >&2; continue; }
  echo "== big.$n: plain $(stat -c %s "$plain") bytes, encrypted $(stat -c %s "$enc") bytes"
  cmds=("'$VEXTREL' '$plain' > /dev/null" "'$VEXTREL' -p '$PASSWORD' '$enc' > /dev/null")
  if [ "$n" != odt ] && command -v msoffcrypto-tool >/dev/null; then
    cmds+=("msoffcrypto-tool -p '$PASSWORD' '$enc' /dev/null")
  fi
  hyperfine --warmup 1 --runs "$RUNS" --shell bash "${cmds[@]}"
  # Decryption alone, beside msoffcrypto-tool's (which decrypts and writes the package).
  if [ "$n" != odt ] && [ -x "${BENCH_CRYPT:-$ROOT/build/bench/bench_crypt}" ]; then
    "${BENCH_CRYPT:-$ROOT/build/bench/bench_crypt}" "$enc" "$PASSWORD" "$RUNS"
  fi
  for c in "${cmds[@]}"; do
    /usr/bin/time -f "%e s, peak RSS %M KB: $c" bash -c "$c" 2>&1 | tail -1
  done
  cmp <("$VEXTREL" "$plain") <("$VEXTREL" -p "$PASSWORD" "$enc") >/dev/null &&
    echo "text: identical" || echo "text: differs from the plain file's"
done
