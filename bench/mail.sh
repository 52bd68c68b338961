#!/usr/bin/env bash
# Times the e-mail readers on the shared generator's big.eml (the book as text and HTML parts
# plus attachments) and big.mbox (20,000 messages) beside Python's email package parsing the
# same files the common way (email.message_from_binary_file / mailbox.mbox with
# policy.default, every part decoded, the text parts as text), ripmime and munpack (which
# decode every part into files), all in one hyperfine run.
#
# Usage: bench/mail.sh [DIR]
#   DIR (default /work/bench-corpus) holds big.eml and big.mbox made by ../shared/bench/gen.sh.
#   Needs hyperfine, /usr/bin/time and python3; ripmime and munpack (Debian packages ripmime,
#   mpack) are timed when installed. VEXTREL (default build/vextrel) is the tool under test.
#   RUNS (default 3) runs per command. Peers that write files write them below $OUT.
# Prints peak RSS and output size per command, hyperfine's table, the messages per second of
# the mailbox run, and the word-level agreement of the message's own text with the book.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
SHARED="$ROOT/../shared"
VEXTREL="${VEXTREL:-$ROOT/build/vextrel}"
DIR="${1:-/work/bench-corpus}"
OUT="${BENCH_OUT:-/tmp/vextrel-bench-mail}"
RUNS="${RUNS:-3}"
mkdir -p "$OUT"
[[ -x "$VEXTREL" ]] || { echo "no $VEXTREL: build first" >&2; exit 1; }
for f in big.eml big.mbox; do
  [[ -s "$DIR/$f" ]] || { echo "no $DIR/$f (make it with ../shared/bench/gen.sh)" >&2; exit 1; }
done
export LC_ALL=C.UTF-8

cat > "$OUT/py_eml.py" <<'EOF'
import sys
from email import message_from_binary_file, policy

def text(m, out):
    for k in ("From", "To", "Cc", "Date", "Subject"):
        if m[k]:
            out.append(f"{k}: {m[k]}")
    out.append("")
    for part in m.walk():
        if part.is_multipart():
            continue
        if part.get_content_maintype() == "text":
            out.append(part.get_content())
        else:
            part.get_payload(decode=True)

if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        m = message_from_binary_file(f, policy=policy.default)
    out = []
    text(m, out)
    sys.stdout.write("\n".join(out))
EOF
cat > "$OUT/py_mbox.py" <<'EOF'
import mailbox, sys
from email import policy
from email.parser import BytesParser
sys.path.insert(0, sys.argv[2])
from py_eml import text

parser = BytesParser(policy=policy.default)
out = []
for m in mailbox.mbox(sys.argv[1], factory=parser.parse, create=False):
    text(m, out)
sys.stdout.write("\n".join(out))
EOF

names=() cmds=()
add() { names+=("$1"); cmds+=("$2"); }
add vextrel-eml "'$VEXTREL' '$DIR/big.eml'"
add vextrel-mbox "'$VEXTREL' '$DIR/big.mbox'"
add python-eml "python3 '$OUT/py_eml.py' '$DIR/big.eml'"
add python-mbox "python3 '$OUT/py_mbox.py' '$DIR/big.mbox' '$OUT'"
if command -v ripmime >/dev/null; then
  add ripmime-eml "rm -rf '$OUT/rip' && mkdir '$OUT/rip' && ripmime -i '$DIR/big.eml' -d '$OUT/rip'"
  add ripmime-mbox "rm -rf '$OUT/ripm' && mkdir '$OUT/ripm' && ripmime --mailbox -i '$DIR/big.mbox' -d '$OUT/ripm'"
fi
if command -v munpack >/dev/null; then
  add munpack-eml "rm -rf '$OUT/mun' && mkdir '$OUT/mun' && munpack -q -t -C '$OUT/mun' '$DIR/big.eml'"
fi

printf '%-14s %12s %12s\n' command peak_rss_MB out_bytes
for i in "${!names[@]}"; do
  rss=$( { /usr/bin/time -f '%M' bash -c "${cmds[$i]} > '$OUT/${names[$i]}.txt'"; } 2>&1 | tail -n1)
  printf '%-14s %12s %12s\n' "${names[$i]}" "$(awk -v k="$rss" 'BEGIN{printf "%.1f", k/1024}')" \
    "$(stat -c %s "$OUT/${names[$i]}.txt")"
done

args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]} > /dev/null"); done
hyperfine --warmup 0 --runs "$RUNS" --export-markdown "$OUT/hyperfine.md" --export-json "$OUT/hyperfine.json" \
  "${args[@]}" >/dev/null
cat "$OUT/hyperfine.md"

python3 - "$OUT/hyperfine.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m = r["vextrel-mbox"]["mean"]
print(f"vextrel-mbox: {20000 / m:,.0f} messages per second (20,000 messages, mean of {len(r['vextrel-mbox']['times'])} runs)")
for kind in ("eml", "mbox"):
    print(f"python-{kind} / vextrel-{kind}: {r['python-' + kind]['mean'] / r['vextrel-' + kind]['mean']:.1f} times")
EOF

# The message's body is the book: its plain part against the book's source text.
if [[ -x "$SHARED/tools/textsim" && -s "$DIR/src/text.txt" ]]; then
  printf 'vextrel-eml (the message itself) vs source text: '
  "$VEXTREL" --no-embedded "$DIR/big.eml" > "$OUT/vextrel-eml.body.txt"
  "$SHARED/tools/textsim" "$OUT/vextrel-eml.body.txt" "$DIR/src/text.txt" | tail -n1
fi
