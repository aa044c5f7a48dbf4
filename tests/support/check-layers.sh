#!/usr/bin/env bash
# Checks the include order of the library's folders: a file in src/LAYER may
# include only its own folder and the folders below it,
#   core -> settings, db, format -> context -> data -> journal -> engine -> component
# (settings, db and format are peers and do not include each other), and
# include/rating/ only itself. Prints every include that breaks the order and
# exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
declare -A rank=([core]=0 [settings]=1 [db]=1 [format]=1 [context]=2 [data]=3 [journal]=4 [engine]=5 [component]=6)
bad=0
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}; rest=${rest#*:}
  target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$rest")
  layer=$(cut -d/ -f2 <<<"${file#"$root"/}")
  folder=${target%%/*}
  if [ "$folder" = "$target" ]; then
    echo "$file: #include \"$target\" is not written from src/"; bad=1; continue
  fi
  if [ -z "${rank[$layer]+x}" ]; then echo "$file: folder src/$layer has no place in the order"; bad=1; continue; fi
  if [ -z "${rank[$folder]+x}" ]; then echo "$file: #include \"$target\" names no folder of src/"; bad=1; continue; fi
  if [ "$folder" != "$layer" ] && [ "${rank[$folder]}" -ge "${rank[$layer]}" ]; then
    echo "$file: #include \"$target\": src/$folder is not below src/$layer"; bad=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/src" || true)
# The public headers include only one another.
while IFS= read -r line; do
  echo "${line%%:*}: a public header includes a private one: ${line#*:*:}"; bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/include" || true)
exit $bad
