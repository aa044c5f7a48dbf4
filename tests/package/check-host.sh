#!/usr/bin/env bash
# The package as a host project meets it. One way per run:
#   install       cmake --install of the build tree into PREFIX, and the files it must hold
#   find-package  examples/host built with find_package(rating CONFIG REQUIRED) against PREFIX
#   manpages      the installed man pages (one per command that rater --help lists, each rendered
#                 by man -l) and the bash completion (commands, a command's options)
#   pkg-config    the hosts compiled with the README's pkg-config line against PREFIX's rating.pc:
#                 host.c and tests/consumer/host.cpp with `pkg-config --cflags --libs rating`,
#                 examples/host/host.cpp (it includes <rating/Formatters.h>) with `... rating fmt`
#   c-only        tests/package/c-only: a CMake project in C alone (no C++ enabled) links the
#                 installed static librating for examples/host/host.c, with fmt hidden
#   subdirectory  tests/package/subdirectory: rating by add_subdirectory as a shared library
#                 (BUILD_SHARED_LIBS), with the packages of its tests, command and benchmarks
#                 hidden, and libpq as well; the library exports the public API only
#                 (check-exports.py)
#   fetchcontent  cmake/dist.sh writes the release archive of HEAD, which must hold exactly the
#                 committed files; tests/package/fetchcontent gets rating from it by FetchContent
#                 (file:// URL and SHA-256), as a shared library with libpq, with fmt and the
#                 packages of rating's tests hidden, and builds host.c and tests/consumer/host.cpp;
#                 the library exports the public API only
#                 (exit code 77, skipped, when SOURCE_DIR is not a git checkout)
# Every host built is run on a fresh demo database and must print exactly the
# records `rater run --format records` prints for examples/host/calls.csv.
#
# Usage: check-host.sh WAY WORK-FOLDER
# Environment: SOURCE_DIR, BUILD_DIR, PREFIX, LIBDIR (below PREFIX), VERSION, RATER (the build's
# rater), CMAKE, GENERATOR, CC, CXX, SANITIZE_FLAGS (compile and link flags of a sanitizer build, else
# empty).
set -euo pipefail
way=${1:?way}
work=${2:?work folder}
: "${SOURCE_DIR:?}" "${BUILD_DIR:?}" "${PREFIX:?}" "${LIBDIR:?}" "${VERSION:?}" "${RATER:?}" "${CMAKE:?}"
: "${GENERATOR:?}" "${CC:?}" "${CXX:?}"
flags=${SANITIZE_FLAGS:-}
jobs=${JOBS:-4}
settings=$SOURCE_DIR/examples/demo/rating.ini
calls=$SOURCE_DIR/examples/host/calls.csv

rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "check-host ($way): $*" >&2
  exit 1
}

# Runs a command with its output kept in a log, shown when it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "failed: $*"; }
}

# Runs a host on a fresh demo database and compares its output with rater's.
check_host() {
  local host=$1 name
  name=$(basename "$host")
  "$RATER" init --db "sqlite:$work/$name.db" --demo --force >/dev/null
  "$host" "sqlite:$work/$name.db" "$settings" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; fail "$name exited with $?"; }
  if ! cmp -s "$work/expected.out" "$work/$name.out"; then
    diff -u "$work/expected.out" "$work/$name.out" >&2 || true
    fail "$name printed another journal than rater"
  fi
  echo "$name: the same $(wc -l <"$work/$name.out") records as rater"
}

# Runs tests/consumer/host.cpp's host, which rates the fibre plan's monthly charge.
check_consumer_host() {
  local host=$1
  "$RATER" init --db "sqlite:$work/consumer.db" --demo --force >/dev/null
  "$host" "sqlite:$work/consumer.db" "$settings" >"$work/consumer.out" 2>&1 ||
    { cat "$work/consumer.out" >&2; fail "$(basename "$host") exited with $?"; }
  grep -qF "Fibre 100 plan \$49.95" "$work/consumer.out" ||
    { cat "$work/consumer.out" >&2; fail "$(basename "$host") did not print the fibre plan's charge"; }
  echo "$(basename "$host"): rated the fibre plan"
}

# A shared librating exports the public API only.
check_exports() {
  /usr/bin/python3 "$SOURCE_DIR/tests/package/check-exports.py" "$1" "$SOURCE_DIR/include" ||
    fail "$1 exports more than the public API"
}

expected() {
  "$RATER" init --db "sqlite:$work/rater.db" --demo --force >/dev/null
  "$RATER" run --db "sqlite:$work/rater.db" --settings "$settings" --format records "$calls" \
    >"$work/expected.out" 2>"$work/rater.err" || { cat "$work/rater.err" >&2; fail "rater run failed"; }
  [ -s "$work/expected.out" ] || fail "rater printed no records"
}

case $way in
  install)
    rm -rf "$PREFIX"
    logged "$work/install.log" "$CMAKE" --install "$BUILD_DIR" --prefix "$PREFIX"
    for f in include/rating/Main.h include/rating/Request.h include/rating/rating.h include/rating/Version.h \
      $LIBDIR/cmake/rating/ratingConfig.cmake $LIBDIR/cmake/rating/ratingConfigVersion.cmake \
      $LIBDIR/cmake/rating/ratingTargets.cmake $LIBDIR/pkgconfig/rating.pc share/rating/schema/sqlite.sql \
      share/rating/schema/postgresql.sql share/doc/rating/LICENSE bin/rater; do
      [ -f "$PREFIX/$f" ] || fail "$f was not installed"
    done
    ls "$PREFIX/$LIBDIR"/librating.* >/dev/null 2>&1 || fail "the library was not installed"
    # fmt is a dependency of <rating/Formatters.h>'s hosts only, not of the package.
    if grep -E 'fmt::|dependency\(fmt|^Requires.*fmt' "$PREFIX/$LIBDIR"/cmake/rating/*.cmake \
      "$PREFIX/$LIBDIR/pkgconfig/rating.pc" >&2; then
      fail "the package files require fmt"
    fi
    # The public headers and nothing else: no header of src/.
    (cd "$SOURCE_DIR/include" && ls rating; echo Version.h) | sort >"$work/headers.expected"
    ls "$PREFIX/include/rating" | sort >"$work/headers.installed"
    diff -u "$work/headers.expected" "$work/headers.installed" >&2 || fail "other headers were installed"
    # The installed rater runs from its place.
    "$PREFIX/bin/rater" --version | grep -qF "$VERSION" || fail "the installed rater does not give version $VERSION"
    echo "installed into $PREFIX"
    ;;
  find-package)
    expected
    logged "$work/configure.log" "$CMAKE" -S "$SOURCE_DIR/examples/host" -B "$work/build" -G "$GENERATOR" \
      -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
    grep -q "$PREFIX/$LIBDIR/cmake/rating" "$work/build/CMakeCache.txt" || fail "rating was not found in $PREFIX"
    logged "$work/build.log" "$CMAKE" --build "$work/build" -j "$jobs"
    check_host "$work/build/host"
    check_host "$work/build/host_c"
    ;;
  manpages)
    man1=$PREFIX/share/man/man1
    "$PREFIX/bin/rater" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' >"$work/commands"
    [ "$(wc -l <"$work/commands")" -ge 5 ] || fail "rater --help lists only $(wc -l <"$work/commands") commands"
    { echo rater.1; sed 's/.*/rater-&.1/' "$work/commands"; } | sort >"$work/pages.expected"
    ls "$man1" 2>/dev/null | sort >"$work/pages.installed"
    diff -u "$work/pages.expected" "$work/pages.installed" >&2 || fail "the man pages are not one per command"
    # Each page renders, under its own name, with the options of its command's --help.
    while read -r page; do
      name=${page%.1}
      command=${name#rater}
      command=${command#-}
      MANWIDTH=100 man -P cat -l "$man1/$page" >"$work/$name.txt" 2>"$work/$name.err" ||
        { cat "$work/$name.err" >&2; fail "man -l $page failed"; }
      upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
      grep -q "^$upper(1)" "$work/$name.txt" || fail "$page is not titled $upper(1)"
      grep -qF "rater $command" "$work/$name.txt" || fail "$page has no synopsis of rater $command"
      # shellcheck disable=SC2086
      options=$("$PREFIX/bin/rater" $command --help | grep -oE -- '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]+' | sed 's/.*--/--/')
      for option in $options; do
        grep -qF -- "$option" "$work/$name.txt" || fail "$page does not show $option"
      done
    done <"$work/pages.expected"
    echo "$(wc -l <"$work/pages.expected") man pages render"
    completion=$PREFIX/share/bash-completion/completions/rater
    [ -f "$completion" ] || fail "the bash completion was not installed"
    rater_bin=$PREFIX/bin/rater
    # name | the words typed (the last is completed) | a word that must be offered | one that must not
    cases=(
      "commands|rater_bin |run|--db"
      "a command by its start|rater_bin ru|run|init"
      "a command's options|rater_bin run --|--jobs|--demo"
      "an option by its start|rater_bin init --d|--demo|--db-url"
      "options after an option|rater_bin run --db x.db --s|--settings|--jobs"
      "rater's own options|rater_bin --|--version|run"
    )
    for row in "${cases[@]}"; do
      IFS='|' read -r name typed offered absent <<<"$row"
      typed=${typed/rater_bin/$rater_bin}
      got=$(bash -c 'source "$1"; read -r -a COMP_WORDS <<<"$2"; [[ $2 == *" " ]] && COMP_WORDS+=("");
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rater; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$typed")
      echo "$got" | grep -qx -- "$offered" || fail "completion, $name: $offered not offered (offered: ${got//$'\n'/ })"
      if echo "$got" | grep -qx -- "$absent"; then fail "completion, $name: $absent offered"; fi
    done
    bash -c 'source "$1"; complete -p rater' _ "$completion" | grep -q -- "-F _rater" ||
      fail "the completion does not register _rater for rater"
    echo "the bash completion offers commands and options (${#cases[@]} cases)"
    ;;
  pkg-config)
    expected
    export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
    # The README's lines, with the sanitizer flags of this build and an -rpath for a shared librating.
    # shellcheck disable=SC2046,SC2086
    logged "$work/host_c.log" "$CC" $flags -o "$work/host_c" "$SOURCE_DIR/examples/host/host.c" \
      $(pkg-config --cflags --libs rating) -Wl,-rpath,"$PREFIX/$LIBDIR"
    # shellcheck disable=SC2046,SC2086
    logged "$work/consumer.log" "$CXX" -std=c++20 $flags -o "$work/consumer_host" \
      "$SOURCE_DIR/tests/consumer/host.cpp" $(pkg-config --cflags --libs rating) -Wl,-rpath,"$PREFIX/$LIBDIR"
    # shellcheck disable=SC2046,SC2086
    logged "$work/host.log" "$CXX" -std=c++20 $flags -o "$work/host" "$SOURCE_DIR/examples/host/host.cpp" \
      $(pkg-config --cflags --libs rating fmt) -Wl,-rpath,"$PREFIX/$LIBDIR"
    check_host "$work/host"
    check_host "$work/host_c"
    check_consumer_host "$work/consumer_host"
    ;;
  c-only)
    expected
    logged "$work/configure.log" "$CMAKE" -S "$SOURCE_DIR/tests/package/c-only" -B "$work/build" \
      -G "$GENERATOR" -DRATING_SOURCE_DIR="$SOURCE_DIR" -DCMAKE_PREFIX_PATH="$PREFIX" \
      -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$SOURCE_DIR/tests/package/HideTestPackages.cmake" -DRATING_HIDE_ALSO=fmt \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
      -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
    grep -q "$PREFIX/$LIBDIR/cmake/rating" "$work/build/CMakeCache.txt" || fail "rating was not found in $PREFIX"
    if grep -q "^CMAKE_CXX_COMPILER:" "$work/build/CMakeCache.txt"; then fail "the C project enabled C++"; fi
    logged "$work/build.log" "$CMAKE" --build "$work/build" -j "$jobs"
    check_host "$work/build/host_c"
    ;;
  subdirectory)
    expected
    logged "$work/configure.log" "$CMAKE" -S "$SOURCE_DIR/tests/package/subdirectory" -B "$work/build" \
      -G "$GENERATOR" -DRATING_SOURCE_DIR="$SOURCE_DIR" \
      -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$SOURCE_DIR/tests/package/HideTestPackages.cmake" \
      -DCMAKE_DISABLE_FIND_PACKAGE_PostgreSQL=ON -DBUILD_SHARED_LIBS=ON \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
    # Without libpq the adapter is left out, with a message.
    grep -q "rating: libpq was not found; building without the PostgreSQL adapter" "$work/configure.log" ||
      { cat "$work/configure.log" >&2; fail "no message about the missing libpq"; }
    logged "$work/build.log" "$CMAKE" --build "$work/build" -j "$jobs"
    ls "$work/build/rating/librating.so" >/dev/null 2>&1 || fail "no shared librating was built"
    check_exports "$work/build/rating/librating.so"
    check_host "$work/build/host"
    check_host "$work/build/host_c"
    ;;
  fetchcontent)
    git -C "$SOURCE_DIR" rev-parse --verify -q HEAD >/dev/null || { echo "not a git checkout: skipped"; exit 77; }
    expected
    archive=$("$SOURCE_DIR/cmake/dist.sh" "$SOURCE_DIR" "$work/dist" 2>"$work/dist.err") ||
      { cat "$work/dist.err" >&2; fail "dist.sh failed"; }
    [ "$archive" = "$work/dist/rating-$VERSION.tar.gz" ] || fail "dist.sh wrote $archive"
    # Exactly the committed files, below rating-VERSION/.
    git -C "$SOURCE_DIR" ls-tree -r --name-only HEAD | sort >"$work/archive.expected"
    tar -tzf "$archive" | grep -v '/$' | sed "s|^rating-$VERSION/||" | sort >"$work/archive.listed"
    diff -u "$work/archive.expected" "$work/archive.listed" >&2 || fail "the archive holds other files than HEAD"
    if tar -tzf "$archive" | grep -v "^rating-$VERSION/" >&2; then fail "entries outside rating-$VERSION/"; fi
    sha256=$(sha256sum "$archive" | cut -d' ' -f1)
    logged "$work/configure.log" "$CMAKE" -S "$SOURCE_DIR/tests/package/fetchcontent" -B "$work/build" \
      -G "$GENERATOR" -DRATING_ARCHIVE="$archive" -DRATING_ARCHIVE_SHA256="$sha256" -DBUILD_SHARED_LIBS=ON \
      -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES="$SOURCE_DIR/tests/package/HideTestPackages.cmake" -DRATING_HIDE_ALSO=fmt \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
    [ -f "$work/build/_deps/rating-src/CMakeLists.txt" ] || fail "rating was not fetched from the archive"
    logged "$work/build.log" "$CMAKE" --build "$work/build" -j "$jobs"
    ls "$work/build/_deps/rating-build/librating.so" >/dev/null 2>&1 || fail "no shared librating was built"
    check_exports "$work/build/_deps/rating-build/librating.so"
    check_host "$work/build/host_c"
    check_consumer_host "$work/build/consumer_host"
    ;;
  *)
    fail "unknown way (install, manpages, find-package, pkg-config, c-only, subdirectory, fetchcontent)"
    ;;
esac
