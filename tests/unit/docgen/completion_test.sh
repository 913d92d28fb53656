#!/usr/bin/env bash
# Sources the generated bash completion and asks it as bash does (COMP_WORDS,
# COMP_CWORD), and runs every generated page through groff with all warnings.
# Usage: completion_test.sh path/to/tarvex-docgen
docgen=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/docgen-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$docgen" "$work/out" 2026-12-16 1.1.2 || { echo "tarvex-docgen failed"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for f in "$work"/out/completions/*; do
  # shellcheck disable=SC1090
  source "$f" || fail "sourcing $f"
done

# The words offered for the last word of the line, sorted, one blank after each.
offered() {
  local program=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local fn
  fn=$(complete -p "$program" | sed -E 's/.*-F ([^ ]+) .*/\1/')
  "$fn" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '; fi
}

mkdir -p "$work/files/sub"
touch "$work/files/sem.txt" "$work/files/plan.toml" "$work/files/notes.txt"
cd "$work/files" || exit 1

# expected | program and words (the last one is being completed)
while IFS='|' read -r expected line; do
  [ -z "$line" ] && continue
  read -r -a words <<<"$line"
  # A line ending in a blank completes an empty word.
  [[ "$line" == *" " ]] && words+=("")
  got=$(offered "${words[@]}")
  [ "$got" = "$expected" ] || fail "'$line': expected '$expected', got '$got'"
done <<'CASES'
All Receptacle Router TxFrequencyVariation |TarvexToolCLI -D 
All Receptacle Router |tarvex-margin -D 
RXBER RXBURST RXFREQVAR RXRL |TarvexToolCLI --Test RX
1 10 11 12 13 14 15 |TarvexToolCLI -L 0 -Pr 1
|TarvexToolCLI -Nf 
sem.txt |TarvexToolCLI -Sp se
sem.txt |tarvex-margin --json se
RXBER RXBURST |TarvexTool -cli -Tt RXB
-debug |TarvexTool -de
--help --hw |tarvex-margin --h
both high-right low-left |tarvex-margin -s 
plan.toml sub |tarvex-plan 
sub |tarvex-plan --resume 
--dry-run |tarvex-plan plan.toml --d
compare |tarvex-results --store x.sqlite co
compare export import list show sync trend |tarvex-results --store x.sqlite 
notes.txt plan.toml sem.txt sub |tarvex-results import 
sub |tarvex-results compare su
fail pass |tarvex-results list --verdict 
--plans |tarvex-results list --pl
CASES

# Every option is offered once something starting with a dash is typed.
all=$(offered TarvexToolCLI -L0 -)
for form in -Nf --ftdiName -Sp -Tt --Test -O -Me --errorCounter -h --help; do
  [[ " $all" == *" $form "* ]] || fail "TarvexToolCLI: $form not offered"
done

if command -v groff >/dev/null; then
  for page in "$work"/out/man/*.1; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "completion and pages: all cases passed"
