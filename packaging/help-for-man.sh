#!/bin/sh
# Runs the program named by LUMATRAK_MAN_PROGRAM with the arguments given (help2man's --help) and
# gives its usage lines in the form help2man takes for the synopsis: each alternative on one line,
# the first after "Usage:", the others after "or:". The program's own text wraps an alternative
# over lines, which help2man would make into paragraphs of their own.
set -e
program=$(basename "$LUMATRAK_MAN_PROGRAM")
"$LUMATRAK_MAN_PROGRAM" "$@" >"${TMPDIR:-/tmp}/help-for-man.$$"
awk -v program="$program" '
    function flush() { if (alternative != "") print (count++ == 0 ? "Usage: " : "  or:  ") alternative; alternative = "" }
    NR == 1 && sub(/^usage: +/, "") { inusage = 1; alternative = $0; next }
    inusage && /^ / {
        line = $0
        sub(/^ +/, "", line)
        if (index(line, program " ") == 1 || line == program) { flush(); alternative = line }
        else alternative = alternative " " line
        next
    }
    inusage { flush(); inusage = 0 }
    { print }
    END { flush() }' "${TMPDIR:-/tmp}/help-for-man.$$"
rm -f "${TMPDIR:-/tmp}/help-for-man.$$"
