#!/usr/bin/env bash
# The lines changed since a base commit follow the project's layout (.clang-format) and naming
# (.clang-tidy, with the names in scripts/given_names.txt accepted as given). Lines nobody
# touched keep their layout until they are changed.
#   scripts/check-style.sh [BASE]    BASE defaults to the commit in .style-base
# Needs build/compile_commands.json (scripts/build.sh makes it); VORIN_STYLE_BUILD names another build.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-$(cat .style-base)}
if ! git cat-file -e "$base^{commit}" 2>/dev/null; then  # a shallow clone: the newest commit's lines
  echo "style: $base is not in this clone; checking the lines of the newest commit"
  base=HEAD~1
  git cat-file -e "$base^{commit}" 2>/dev/null || { echo "style: no earlier commit to compare with"; exit 0; }
fi
build=${VORIN_STYLE_BUILD:-build}
paths=('src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
mapfile -t files < <(git diff --name-only --diff-filter=AMR "$base" -- "${paths[@]}")
if [ ${#files[@]} -eq 0 ]; then
  echo "style: no C++ file changed since $base"
  exit 0
fi
failed=0

layout=$(git clang-format-14 --binary clang-format-14 --diff "$base" -- "${files[@]}" || true)
case "$layout" in
  ""|*"no modified files to format"*|*"did not modify any files"*) echo "style: layout of the changed lines as .clang-format says" ;;
  *) echo "style: changed lines that .clang-format lays out otherwise (git clang-format $base fixes them):"
     echo "$layout"
     failed=1 ;;
esac

[ -f "$build/compile_commands.json" ] || { echo "style: $build/compile_commands.json is missing (run scripts/build.sh)"; exit 2; }
config=$(mktemp)
trap 'rm -f "$config"' EXIT
scripts/tidy-config.sh > "$config"
mapfile -t changed < <(git diff -U0 "$base" -- "${paths[@]}" | python3 scripts/changed_lines.py)
filter=${changed[0]}
naming=$(printf '%s\n' "${changed[@]:1}" | grep . |
  xargs -r -P "$(nproc)" -I{} clang-tidy-14 -p "$build" --config-file="$config" --quiet --line-filter="$filter" {} 2>/dev/null |
  grep -E "warning: .*\[readability-identifier-naming\]" | sort -u || true)
if [ -n "$naming" ]; then
  echo "style: changed lines whose names the naming rules refuse:"
  echo "$naming"
  failed=1
else
  echo "style: names on the changed lines as .clang-tidy says"
fi
exit $failed
