#!/bin/sh
# The run report in a browser: the page of a fixed sample run (report_sample)
# loaded by Debian's headless Chromium. The file names nothing outside itself, the
# browser asks the network for nothing while it loads it, the DOM holds one bar per
# try with the right <title>, and a screenshot shows the bars in their outcomes'
# colours. A second sample, of a run that shows why things went wrong, fits a
# narrow window and a wide one. Skipped (status 77) when Chromium cannot be installed or does not run.
#
#   sh report_test.sh REPORT_SAMPLE SOURCE_DIR
set -eu
sample=${1:?usage: sh report_test.sh REPORT_SAMPLE SOURCE_DIR}
top=$(cd "${2:?usage: sh report_test.sh REPORT_SAMPLE SOURCE_DIR}" && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=../../scripts/packages.sh
. "$top/scripts/packages.sh"
# Another apt-get on this machine may hold dpkg's lock for a while.
APT_INSTALL_OPTIONS="${APT_INSTALL_OPTIONS:-} -o DPkg::Lock::Timeout=120"
# shellcheck disable=SC2086 # one word per package
need_packages "for the report's browser test" $browser_packages ||
  skip "chromium could not be installed (apt-get's messages above)"
command -v chromium >/dev/null ||
  skip "chromium is not installed; as root this test installs it (browser_packages in scripts/packages.sh)"
# Debian's Python, whatever else stands first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || skip "$python is not installed (browser_packages in scripts/packages.sh)"

scratch=$(mktemp -d /tmp/tvb.XXXXXX)
trap 'rm -rf -- "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
# The browser's own files (profile, caches, the NSS database in ~/.pki) stay in here.
mkdir "$scratch/home" "$scratch/tmp"
HOME=$scratch/home TMPDIR=$scratch/tmp XDG_CONFIG_HOME=$scratch/home/.config
XDG_CACHE_HOME=$scratch/home/.cache
export HOME TMPDIR XDG_CONFIG_HOME XDG_CACHE_HOME

# Chromium's sandbox refuses root. As root it runs in a network namespace of its
# own with no interface up: whatever it asks for cannot leave this machine. Either
# way no name resolves, and the net log records every request made.
sandbox=""
offline=""
if [ "$(id -u)" -eq 0 ]; then
  sandbox=--no-sandbox
  if unshare -n true 2>/dev/null; then offline="unshare -n"; fi
fi
# browse NAME ARGUMENT...: Chromium headless with its own profile, net log
# $scratch/NAME.net.json and messages $scratch/NAME.err.
browse() {
  name=$1
  shift
  # shellcheck disable=SC2086 # empty or one option; empty or a command and its option
  timeout 120 $offline chromium --headless --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-dev-shm-usage --no-proxy-server --host-resolver-rules="MAP * ~NOTFOUND" \
    $sandbox --user-data-dir="$scratch/$name.profile" --log-net-log="$scratch/$name.net.json" \
    "$@" </dev/null 2>"$scratch/$name.err"
}
# page_requests NAME: the URLs the page asked for in that run, one a line. The
# browser's own background requests have no page as their initiator.
page_requests() {
  "$python" - "$scratch/$1.net.json" <<'EOF'
import json, sys
log = json.load(open(sys.argv[1]))
start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
for event in log["events"]:
    params = event.get("params", {})
    if event["type"] == start and "url" in params and params.get("initiator") != "not an origin":
        print(params.get("url"))
EOF
}

page=$scratch/report.html
"$sample" "$page" "$scratch/titles" || fail "report_sample did not write the sample"
bars=$(wc -l <"$scratch/titles")
[ "$bars" -eq 21 ] || fail "the sample has $bars tries, not 21"

# The file itself: no script, nothing fetched from outside (every src or href
# names one of its own parts or a data: URL).
if grep -qi '<script' "$page"; then fail "the page holds a script"; fi
if grep -Eqi 'https?:|@import|url\( *[^#)]' "$page"; then
  fail "the page names something outside it: $(grep -Eoi '.{20}(https?:|@import|url\().{20}' "$page" | head -n 3)"
fi
if grep -Eoi '(src|href) *= *["'\'']?[^"'\'' >]*' "$page" | grep -Eiv '= *["'\'']?(#|data:)'; then
  fail "the page refers to something outside it (above)"
fi

# A page that asks for three things outside: Chromium runs here, and the net log
# shows what a page asks for.
control=$scratch/control.html
cat >"$control" <<'EOF'
<!DOCTYPE html><html><head><link rel="stylesheet" href="http://outside.invalid/a.css"></head>
<body><img src="https://outside.invalid/b.png" alt="">
<svg><image href="http://outside.invalid/c.svg"/></svg></body></html>
EOF
if ! browse control --dump-dom "file://$control" >"$scratch/control.dom" ||
  ! grep -q '</html>' "$scratch/control.dom"; then
  grep -v dbus "$scratch/control.err" | tail -n 5
  skip "chromium does not run here (its last messages above)"
fi
asked=$(page_requests control | grep -c 'outside\.invalid' || true)
[ "$asked" -eq 3 ] || fail "the net log shows $asked of the control page's 3 requests: it cannot tell the report's"

# The report: its DOM as the browser built it, and what it asked for.
browse dom --dump-dom "file://$page" >"$scratch/report.dom" ||
  fail "chromium failed on the report: $(grep -v dbus "$scratch/dom.err" | tail -n 3)"
requests=$(page_requests dom)
[ -z "$requests" ] || fail "loading the report asked for: $requests"
grep -o '<rect class="bar [a-z-]*"[^>]*><title>[^<]*</title>' "$scratch/report.dom" |
  sed 's/.*<title>\(.*\)<\/title>$/\1/' | sort >"$scratch/dom-titles" || true
sort "$scratch/titles" >"$scratch/want-titles"
if ! cmp -s "$scratch/want-titles" "$scratch/dom-titles"; then
  diff "$scratch/want-titles" "$scratch/dom-titles" || true
  fail "the DOM's bars and their titles differ from the sample's tries (< sample, > DOM)"
fi
grep -q '>dropped at 95.500 s</text>' "$scratch/report.dom" || fail "the dropped place's lane has no note"
grep -q '<text class="clock"[^>]*>16:13:58</text>' "$scratch/report.dom" || fail "the time axis has no clock time"
grep -q '<td>job05.out</td><td>delta</td><td class="n">137</td>' "$scratch/report.dom" ||
  fail "the table of the jobs that did not complete has no row of job05.out"
grep -q '<td>job17.out</td><td>Executable file prog17 could not be found.</td>' "$scratch/report.dom" ||
  fail "the table of the jobs set-up did not run has no row of job17.out"
for word in completed failed timed-out refused lost stopped running; do
  grep -q "<span class=\"swatch $word\"></span>" "$scratch/report.dom" ||
    fail "the legend has no $word"
done

# A screenshot: not blank, and each outcome's colour painted (the bars and the
# legend), so the page's style sheet took effect.
browse shot --hide-scrollbars --window-size=1280,1000 --screenshot="$scratch/report.png" \
  "file://$page" >/dev/null ||
  fail "chromium made no screenshot: $(grep -v dbus "$scratch/shot.err" | tail -n 3)"
requests=$(page_requests shot)
[ -z "$requests" ] || fail "loading the report for the screenshot asked for: $requests"
"$python" - "$scratch/report.png" <<'EOF' || fail "the screenshot is not the report (above)"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
chunks, at = {}, 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunks.setdefault(kind, b"")
    chunks[kind] += data[at + 8:at + 8 + length]
    at += 12 + length
width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
if depth != 8 or colour_type not in (2, 6):
    sys.exit("a PNG of depth %d, colour type %d" % (depth, colour_type))
step = 3 if colour_type == 2 else 4
raw = zlib.decompress(chunks[b"IDAT"])
row_bytes = width * step
rows, previous, at = [], bytearray(row_bytes), 0
for _ in range(height):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + row_bytes])
    at += 1 + row_bytes
    for i in range(row_bytes):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(bytes(line))
    previous = line
counts = {}
for line in rows:
    for i in range(0, row_bytes, step):
        colour = line[i:i + 3]
        counts[colour] = counts.get(colour, 0) + 1
print("screenshot: %dx%d, %d colours" % (width, height, len(counts)))
if len(counts) < 20:
    sys.exit("only %d colours: a blank page" % len(counts))
outcomes = {"completed": "2b9348", "failed": "d62828", "timed out": "f77f00",
            "host refused": "e9c000", "lost": "7b2cbf", "stopped": "6c757d",
            "running": "4ea8de"}
for word, hex_colour in outcomes.items():
    want = bytes.fromhex(hex_colour)
    if counts.get(want, 0) < 100:
        sys.exit("%s's colour #%s on %d pixels only" % (word, hex_colour, counts.get(want, 0)))
EOF
# A run that shows why: a refused host, a job moved from it, a failing program.
# Screenshots of a narrow and a wide window show the whole time axis (its grey
# line ends inside the window and spans most of it), and the program's message is
# in the page.
why=$scratch/why.html
"$sample" --why "$why" || fail "report_sample did not write the sample of why"
browse why --dump-dom "file://$why" >"$scratch/why.dom" ||
  fail "chromium failed on the report of why: $(grep -v dbus "$scratch/why.err" | tail -n 3)"
grep -q 'bad: cannot parse input' "$scratch/why.dom" || fail "the failing program's message is not in the page"
grep -q 'rcp: node3: Connection refused</text>' "$scratch/why.dom" ||
  fail "the refused host's lane does not say why"
for width in 420 1600; do
  browse "why$width" --hide-scrollbars --window-size="$width,900" \
    --screenshot="$scratch/why$width.png" "file://$why" >/dev/null ||
    fail "chromium made no screenshot at $width px: $(grep -v dbus "$scratch/why$width.err" | tail -n 3)"
  "$python" - "$scratch/why$width.png" <<'EOF' || fail "at $width px the time axis is not all in the window (above)"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
chunks, at = {}, 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunks.setdefault(kind, b"")
    chunks[kind] += data[at + 8:at + 8 + length]
    at += 12 + length
width, height, depth, colour_type = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
step = 3 if colour_type == 2 else 4
raw = zlib.decompress(chunks[b"IDAT"])
row_bytes = width * step
previous, at, longest = bytearray(row_bytes), 0, (0, 0)
for _ in range(height):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + row_bytes])
    at += 1 + row_bytes
    for i in range(row_bytes):
        a = line[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    previous = line
    run = 0
    for x in range(width):
        r, g, b = line[x * step:x * step + 3]
        if r == g == b and 0x80 <= r <= 0xa8:  # the axis' grey, blended where it is thin
            run += 1
            if run > longest[0]:
                longest = (run, x)
        else:
            run = 0
length, end = longest
print("at %d px the axis is %d px long and ends at %d" % (width, length, end))
if length < 0.6 * width or end > width - 8:
    sys.exit("the axis is %d px long and ends at %d of %d px" % (length, end, width))
EOF
done

echo "PASS: the report of $bars tries in chromium $(dpkg-query -W -f='${Version}' chromium 2>/dev/null)"
