#!/usr/bin/env bash
# Checks the C++ sources' layout, then builds everything and runs every
# test: the release build's tests with
# warnings as errors, its installed desktop entry and AppStream metadata
# through their validators, the .deb through lintian, the AddressSanitizer+UBSan build,
# ThreadSanitizer over the controller, the live index service, the scanner, the query pass and a
# real scan by the CLI, the Windows build's tests under Wine, and the
# fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh test
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*"; }

# Before any build, so a layout slip fails in seconds. tools/format.sh
# (without --check) lays out every tracked C++ source by .clang-format.
step "layout of the C++ sources (clang-format 14)"
tools/format.sh --check

step "release build + tests"
cmake --preset default -DSKIMDEX_WERROR=ON >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default

step "install: desktop entry, icon, AppStream metadata, man pages, completions; the .deb"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install build --prefix "$root/usr" >/dev/null
test -x "$root/usr/bin/skimdex" && test -x "$root/usr/bin/skimdex-cli"
desktop-file-validate "$root"/usr/share/applications/*.desktop
# Validates the metadata and that the desktop entry it launches is installed.
appstreamcli validate-tree --no-net "$root"
# Menus and docks show the icon the entry names; neither validator looks for it.
icon=$(sed -n 's/^Icon=//p' "$root"/usr/share/applications/*.desktop)
test -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" || { echo "icon $icon is not installed" >&2; exit 1; }
for f in man/man1/skimdex.1.gz man/man1/skimdex-cli.1.gz bash-completion/completions/skimdex-cli \
         zsh/vendor-completions/_skimdex-cli fish/vendor_completions.d/skimdex-cli.fish; do
  test -s "$root/usr/share/$f" || { echo "$f is not installed" >&2; exit 1; }
done
# The .deb from the same build (cmake --workflow --preset package makes the
# release one): its Depends must hold what dpkg-shlibdeps found.
cpack --config build/CPackConfig.cmake -B "$root/deb" >/dev/null
depends=$(dpkg-deb -f "$root"/deb/skimdex_*.deb Depends)
echo "Depends: $depends"
case $depends in
  *libqt6widgets6*) ;;
  *) echo "the .deb does not depend on the Qt libraries" >&2; exit 1 ;;
esac
# Debian's checks of a package; a tag that is wrong for this one is
# overridden, with its reason, in packaging/linux/debian/lintian-overrides.
lintian --fail-on error,warning "$root"/deb/skimdex_*.deb

step "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan -DSKIMDEX_WERROR=ON >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

if [ -d src/ui/app ] && ls src/ui/app/*.cpp >/dev/null 2>&1; then
  step "ThreadSanitizer (controller, live index service, scanner, the query pass and its helpers, the query server, the CLI's scan)"
  cmake --preset tsan -DSKIMDEX_WERROR=ON >/dev/null
  cmake --build --preset tsan -j"$jobs" --target test_app test_live test_index test_search test_serve skimdex-cli
  # Only these programs are built here, so run them directly.
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_app
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_live
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_index --gtest_filter='Scanner*'
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_search \
    --gtest_filter='HelperPool.*:Search.*:SearchRandom.*:SearchBlocks.*:SearchSorted.*:SearchSortedExhaustive.*:SearchFoldRandom.*'
  TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/test_serve --gtest_filter='ServerTest.*'
  # The scanner's listing helper thread end to end, over a real tree of a few
  # thousand files and folders.
  tsan_tmp=$(mktemp -d)
  trap 'rm -rf "$tsan_tmp"' EXIT
  for d in $(seq 1 40); do
    mkdir -p "$tsan_tmp/tree/d$d/sub"
    for f in $(seq 1 50); do : >"$tsan_tmp/tree/d$d/f$f.txt"; : >"$tsan_tmp/tree/d$d/sub/g$f"; done
  done
  TSAN_OPTIONS=halt_on_error=1 build-tsan/skimdex-cli scan --index "$tsan_tmp/index.gob" "$tsan_tmp/tree"
  rm -rf "$tsan_tmp"
  trap - EXIT
fi

step "Windows cross-build (MinGW-w64) + tests under Wine"
cmake --preset windows -DSKIMDEX_WERROR=ON >/dev/null
cmake --build --preset windows -j"$jobs"
# Wine now and then fails to start a test process at all (no output, exit
# status non-zero in a few milliseconds); such a test is run again, and a
# test that fails on its own merits fails every time.
tools/wine-env.sh ctest --preset windows --repeat until-pass:3

if [ -x tests/fuzz/run.sh ]; then
  step "fuzzers"
  tests/fuzz/run.sh "${SKIMDEX_FUZZ_SECONDS:-30}"
fi
step "all tests passed"
