# Sourced by the package tests: builds the Debian package with scripts/package from the build
# directory $build of the source tree $top into $work/dist, and sets $deb to it. On a failure
# the packaging output goes to standard error and the test exits 1.
build_package() {
  TAVELMOR_BUILD_DIR="$build" "$top/scripts/package" "$work/dist" >"$work/package.log" 2>&1 || {
    cat "$work/package.log" >&2
    exit 1
  }
  local debs=("$work"/dist/tavelmor_*.deb)
  [ -f "${debs[0]}" ] || { echo "no tavelmor_*.deb in the output" >&2; cat "$work/package.log" >&2; exit 1; }
  deb="${debs[0]}"
}
