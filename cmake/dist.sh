#!/usr/bin/env bash
# Writes the release archive OUTPUT-FOLDER/rating-VERSION.tar.gz: the committed
# tree of HEAD (git archive), below one folder rating-VERSION/. It holds every
# tracked file and nothing else (no build folder, no local database), which is
# what add_subdirectory and FetchContent build from. VERSION is the project's
# version in CMakeLists.txt. Uncommitted changes are not in the archive: a
# warning says so.
#
# Usage: dist.sh SOURCE-DIR OUTPUT-FOLDER
set -euo pipefail
source_dir=${1:?source folder}
output_dir=${2:?output folder}

git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null ||
  { echo "dist: $source_dir is not a git checkout with a commit" >&2; exit 1; }
version=$(sed -n 's/^project(rating VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "dist: no project version in $source_dir/CMakeLists.txt" >&2; exit 1; }
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "dist: warning: uncommitted changes are not in the archive (it is HEAD)" >&2
fi
mkdir -p "$output_dir"
archive=$output_dir/rating-$version.tar.gz
git -C "$source_dir" archive --format=tar.gz --prefix="rating-$version/" -o "$archive.tmp" HEAD
mv "$archive.tmp" "$archive"
echo "$archive"
