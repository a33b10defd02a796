#!/usr/bin/env bash
# Peak memory against the picture: miravel-measure on files much larger than their pictures
# (a 23 x 11 BMP, GIF, JPEG and PNG followed by 4 GiB of zeros, a hole that takes no disk space), a
# BMP whose header declares 40000 x 27000, three workers under an address-space limit that
# holds one of their pictures at a time, and a 23000 x 23000 PNG named .gif (read by Qt's
# readers). Prints each case's peak resident memory (/usr/bin/time -v), its wall time and its
# result, beside the picture's own size.
#
#   bench/memory.sh [--preset NAME | --measure PATH]

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
preset=dev
measure=
while [ $# -gt 0 ]; do
    case "$1" in
        --preset) preset=$2; shift 2 ;;
        --measure) measure=$2; shift 2 ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        *) echo "memory.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$measure" ] || measure=$root/build/$preset/bin/miravel-measure
if [ ! -x "$measure" ]; then
    echo "memory.sh: $measure not found; build it first (cmake --build --preset $preset)" >&2
    exit 2
fi
py=/usr/bin/python3
[ -x "$py" ] || py=python3

work=$(mktemp -d "${TMPDIR:-/tmp}/miravel-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$py" - "$work" <<'EOF'
import struct, sys, zlib
work = sys.argv[1]
w, h = 23, 11
pixels = bytes((x * 11 + y * 7 + c * 50) & 0xFF for y in range(h) for x in range(w) for c in range(3))
# BMP, 24 bits, bottom-up rows padded to 4 bytes.
stride = (w * 3 + 3) // 4 * 4
rows = b"".join(pixels[y * w * 3:(y + 1) * w * 3] + bytes(stride - w * 3) for y in reversed(range(h)))
def bmp(width, height, data_size):
    return (b"BM" + struct.pack("<IHHI", 54 + data_size, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, data_size, 2835, 2835, 0, 0))
open(f"{work}/tiny.bmp", "wb").write(bmp(w, h, len(rows)) + rows)
# The header alone of 40000 x 27000; the file is made that long by a hole.
open(f"{work}/huge.bmp", "wb").write(bmp(40000, 27000, (40000 * 3 + 3) // 4 * 4 * 27000))
# GIF: a 2-colour 23 x 11 frame, its indices as raw 8-bit LZW codes with a clear code before
# every one (code size 2: 3-bit codes).
def lzw(indices):
    bits, count, out = 0, 0, bytearray()
    for code in [4] + [c for i in indices for c in (i, 4)][:-1] + [5]:
        bits |= code << count; count += 3
        while count >= 8: out.append(bits & 0xFF); bits >>= 8; count -= 8
    if count: out.append(bits)
    return bytes(out)
def gif(sw, sh, fw, fh, indices):
    data = lzw(indices)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HH", sw, sh) + bytes([0x80, 0, 0]) + bytes([200, 10, 10, 0, 0, 0]) +
            b"," + struct.pack("<HHHH", 0, 0, fw, fh) + b"\0\x02" + blocks + b"\0;")
open(f"{work}/tiny.gif", "wb").write(gif(w, h, w, h, [(x + y) & 1 for y in range(h) for x in range(w)]))
# Three GIFs of a few dozen bytes whose 18000 x 18000 screens take 1.3 GB each.
for i in range(3):
    open(f"{work}/screen{i}.gif", "wb").write(gif(18000, 18000, 1, 1, [0]))
# PNG 23000 x 23000 RGB, rows of a simple pattern compressed as they are made.
n = 23000
row = bytes(v for x in range(n) for v in (x & 0xFF, 0, (x >> 3) & 0xFF))
z = zlib.compressobj(1)
idat = b"".join(z.compress(b"\0" + row) for _ in range(n)) + z.flush()
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
tiny_rows = b"".join(b"\0" + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))
open(f"{work}/tiny.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                                    chunk(b"IDAT", zlib.compress(tiny_rows)) + chunk(b"IEND", b""))
open(f"{work}/big-png.gif", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 2, 0, 0, 0)) +
                                         chunk(b"IDAT", idat) + chunk(b"IEND", b""))
EOF
if "$py" -c 'import PIL' 2>/dev/null; then
    "$py" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], quality=90)' \
        "$work/tiny.bmp" "$work/tiny.jpg"
fi
for f in "$work"/tiny.*; do cp "$f" "$work/padded.${f##*.}"; truncate -s 4G "$work/padded.${f##*.}"; done
truncate -s 3240000054 "$work/huge.bmp"

# One case: its name, the picture's bytes, then the command; prints peak RSS, time, outcome.
run() {
    local name=$1 picture=$2
    shift 2
    local log=$work/time.log status=0
    /usr/bin/time -v -o "$log" "$@" >"$work/out.csv" 2>"$work/err.txt" || status=$?
    local peak wall
    peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$log")
    wall=$(awk -F': ' '/Elapsed/ {print $2}' "$log")
    local rows errors
    rows=$(tail -n +2 "$work/out.csv" | grep -cv ',[0-9][0-9]* [^,]*$' || true)
    errors=$(tail -n +2 "$work/out.csv" | grep -c ',[0-9][0-9]* [^,]*$' || true)
    printf '%-52s picture %10s B  peak %9s KB  %8s  exit %d: %s measured, %s refused\n' \
        "$name" "$picture" "$peak" "$wall" "$status" "$rows" "$errors"
}

m=("$measure" --no-progress -f csv)
# The PNG named .gif, as a picture of Qt's formats may be.
mv "$work/padded.png" "$work/padded.png.gif"
for f in bmp gif jpg png.gif; do
    [ -f "$work/padded.$f" ] || continue
    run "23 x 11 $f + 4 GiB of zeros" $((23 * 11 * 4)) "${m[@]}" "$work/padded.$f"
    run "the same under prlimit --as=2000000000" $((23 * 11 * 4)) \
        prlimit --as=2000000000 "${m[@]}" "$work/padded.$f"
done
run "padded bmp and gif, --jobs 2" $((2 * 23 * 11 * 4)) "${m[@]}" --jobs 2 "$work/padded.bmp" "$work/padded.gif"
run "BMP header of 40000 x 27000 (3.24 GB file)" $((40000 * 27000 * 4)) "${m[@]}" "$work/huge.bmp"
for jobs in 1 3; do
    run "3 x 18000 x 18000 GIF, --as=2500000000, --jobs $jobs" $((18000 * 18000 * 4)) \
        prlimit --as=2500000000 "${m[@]}" --jobs "$jobs" "$work"/screen*.gif
done
run "23000 x 23000 PNG named .gif" $((23000 * 23000 * 4)) "${m[@]}" "$work/big-png.gif"
