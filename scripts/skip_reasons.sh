# shellcheck shell=sh
# Sourced by scripts/test and scripts/test-windows. CTest's summary names a skipped
# test "(Skipped)" and nothing more; the reason is in the test's own output, which
# ctest --output-junit keeps.

# skip_reasons JUNIT_FILE: one line per skipped test, "  NAME: REASON". The reason
# is the text after "SKIPPED: " (the shell tests), or GoogleTest's message between
# "FILE:LINE: Skipped" and "[  SKIPPED ]".
skip_reasons() {
  [ -f "$1" ] || return 0
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function add(text) {
      sub(/^[ \t]+/, "", text); sub(/[ \t\r]+$/, "", text)
      if (text != "") reason = reason (reason == "" ? "" : " ") text
    }
    function flush() {
      if (name != "" && skipped) {
        shown++
        if (shown == 1) print "Skipped tests and why:"
        print "  " name ": " (reason != "" ? reason : "(the test gave no reason)")
      }
      name = ""; skipped = 0; reason = ""; in_out = 0; in_gtest = 0
    }
    /<testcase / {
      flush()
      name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
      name = unescape(name)
    }
    /<skipped / { skipped = 1 }
    /<system-out>/ { in_out = 1; sub(/.*<system-out>/, "") }
    in_out {
      line = $0
      done = sub(/<\/system-out>.*/, "", line)
      line = unescape(line)
      if (line ~ /SKIPPED: /) { sub(/.*SKIPPED: /, "", line); add(line) }
      else if (line ~ /^\[  SKIPPED \]/) in_gtest = 0
      else if (in_gtest) add(line)
      else if (line ~ /: Skipped$/) in_gtest = 1
      if (done) in_out = 0
    }
    END { flush() }
  ' "$1"
}
