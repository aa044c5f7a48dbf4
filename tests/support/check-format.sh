#!/usr/bin/env bash
# Checks that every C and C++ file of the repository is formatted with the
# repository's .clang-format. Lists the files that are not and exits 1; fix
# them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/../.."
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format not found" >&2
  exit 2
fi
bad=()
while IFS= read -r -d '' file; do
  "$format" --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files -z '*.c' '*.cpp' '*.h')
if [ "${#bad[@]}" -gt 0 ]; then
  echo "check-format: ${#bad[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "fix with: $format -i FILE..." >&2
  exit 1
fi
echo "check-format: every file is formatted"
