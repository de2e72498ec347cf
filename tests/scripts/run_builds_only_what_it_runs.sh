#!/usr/bin/env bash
# scripts/run, with cmake, dpkg-query and the installed program replaced by
# recorders: it must configure a build folder of its own with the tests and
# benchmarks off, build only what it installs, install into MEROVAN_PREFIX
# and start the installed program. scripts/test's build/ stays untouched.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin" "$work/prefix/bin"
cp "$source_dir/scripts/run" "$source_dir/scripts/build" "$source_dir/scripts/setup" "$work/tree/scripts/"
log="$work/calls"
cat >"$work/bin/cmake" <<STUB
#!/usr/bin/env bash
printf 'cmake %s\n' "\$*" >>"$log"
# A configure run makes its build folder, as cmake does.
while [ \$# -gt 0 ]; do
  if [ "\$1" = -B ]; then mkdir -p "\$2" && touch "\$2/build.ninja"; fi
  shift
done
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
printf 'install ok installed'
STUB
cat >"$work/prefix/bin/Merovan" <<STUB
#!/usr/bin/env bash
echo started >>"$log"
STUB
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query" "$work/prefix/bin/Merovan"

fail() {
  echo "FAIL: $1" >&2
  echo "--- calls:" >&2
  cat "$log" >&2 || true
  exit 1
}

(cd "$work/tree" && PATH="$work/bin:$PATH" HOME="$work/home" MEROVAN_PREFIX="$work/prefix" \
  MEROVAN_JOBS=2 scripts/run) || fail "scripts/run failed"

configure=$(grep -- ' -S \. -B ' "$log" | head -n1) || fail "no configure run"
[[ $configure == *"-B build-run "* ]] || fail "the run does not configure a build folder of its own: $configure"
[[ $configure == *"-DMEROVAN_BUILD_TESTS=OFF"* ]] || fail "the run builds the tests"
[[ $configure == *"-DMEROVAN_BUILD_BENCH=OFF"* ]] || fail "the run builds the benchmarks"
build=$(grep -- '^cmake --build ' "$log") || fail "no build"
[[ $build == "cmake --build build-run "* ]] || fail "the run builds another folder: $build"
for target in Merovan tessarin updater; do
  [[ $build == *"--target $target"* ]] || fail "the run does not build $target: $build"
done
[ "$(grep -o -- '--target' <<<"$build" | wc -l)" -eq 3 ] || fail "the run builds more than it installs: $build"
grep -q -- "^cmake --install build-run --prefix $work/prefix\$" "$log" || fail "no install of build-run into the prefix"
[ "$(tail -n1 "$log")" = started ] || fail "the installed program was not started last"
[ ! -e "$work/tree/build" ] || fail "the run touched build/"
echo "scripts/run builds, installs and starts only the program"
