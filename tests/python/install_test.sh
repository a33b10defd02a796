#!/bin/bash
# install_test.sh CASE BUILD_DIR PYTHON CORPUS: the Python module as cmake --install lays it out
# (install) and as python3-miravel ships it (deb), imported from there by a fresh interpreter and
# measuring like the built miravel-measure. Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
case_name=$1
build=$2
python=$3
corpus=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

# Imports the package found under $1 (and nothing from the build tree) and measures a file
# against miravel-measure.
check_import() {
    local packages=$1
    local picture
    picture=$(ls "$corpus"/good/*.jpg 2>/dev/null | head -n 1)
    (cd "$work" && env -u PYTHONPATH PYTHONPATH="$packages" PYTHONDONTWRITEBYTECODE=1 "$python" - \
        "$packages" "$build/bin/miravel-measure" "$picture" <<'PY'
import csv, io, subprocess, sys
import miravel, miravel.dask
packages, measure, picture = sys.argv[1:]
assert miravel.__file__.startswith(packages), miravel.__file__
assert miravel._miravel.__file__.startswith(packages), miravel._miravel.__file__
if picture:
    row = next(csv.DictReader(io.StringIO(subprocess.run(
        [measure, "--format", "csv", picture], capture_output=True, text=True, timeout=60).stdout)))
    record = miravel.measure(picture)
    assert [str(record.width), str(record.height)] == [row["width"], row["height"]], (record, row)
    assert all(getattr(record, k) == float(row[k]) for k in
               ("red", "green", "blue", "brightness", "contrast", "sharpness")), (record, row)
assert "libQt6Widgets" not in open("/proc/self/maps").read()
PY
    ) || fail "the package under $packages does not import or measure"
}

case "$case_name" in
install)
    cmake --install "$build" --component python --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
        { cat "$work/install.log" >&2; fail "cmake --install --component python failed"; }
    packages="$work/prefix/lib/python3/dist-packages"
    for file in __init__.py dask.py __init__.pyi dask.pyi py.typed; do
        [ -f "$packages/miravel/$file" ] || fail "$packages/miravel/$file is missing"
    done
    ls "$packages"/miravel/_miravel.cpython-*.so >/dev/null 2>&1 || fail "no native module installed"
    check_import "$packages"
    ;;
deb)
    command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-deb or dpkg-shlibdeps"
    (cd "$build" && cpack -G DEB -B "$work/packages") >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    ls "$work"/packages/miravel_*.deb >/dev/null 2>&1 || fail "the program's package is no longer made"
    deb=$(ls "$work"/packages/python3-miravel_*.deb 2>/dev/null) || fail "no python3-miravel package made"
    dpkg-deb --contents "$deb" >"$work/contents.txt" || fail "dpkg-deb --contents failed"
    for entry in ./usr/lib/python3/dist-packages/miravel/__init__.py \
                 ./usr/lib/python3/dist-packages/miravel/dask.py \
                 ./usr/lib/python3/dist-packages/miravel/__init__.pyi \
                 ./usr/lib/python3/dist-packages/miravel/py.typed \
                 ./usr/lib/python3/dist-packages/miravel/_miravel.cpython- \
                 ./usr/share/doc/python3-miravel/copyright \
                 ./usr/share/doc/python3-miravel/changelog.gz; do
        grep -qF -- " $entry" "$work/contents.txt" || { cat "$work/contents.txt" >&2; fail "python3-miravel lacks $entry"; }
    done
    # The module only: the program's files stay in the program's package.
    if grep -F ' ./usr/lib/miravel' "$work/contents.txt" >&2; then fail "python3-miravel holds the program's files"; fi
    depends=$(dpkg-deb --field "$deb" Depends)
    for package in python3 libqt6gui6 libqt6core6 libjpeg62-turbo; do
        [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
            fail "Depends lacks $package: $depends"
    done
    [[ "$depends" != *libqt6widgets6* ]] || fail "python3-miravel depends on the widgets: $depends"
    dpkg-deb --info "$deb" postrm >/dev/null 2>&1 && fail "python3-miravel carries the program's postrm"
    if command -v lintian >/dev/null; then
        lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
            { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings on python3-miravel"; }
    fi
    # Any release of the interpreter version the module is built for, and no other.
    minor=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
    next=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1] + 1}")')
    [[ ", $depends," == *", python3 (>= $minor~), python3 (<< $next),"* ]] ||
        fail "Depends does not name the interpreter's version range $minor~ to $next: $depends"
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
    check_import "$work/root/usr/lib/python3/dist-packages"
    # One version: the package's, the module's and miravel-measure's, equal under PEP 440.
    (cd "$work" && env -u PYTHONPATH PYTHONPATH="$work/root/usr/lib/python3/dist-packages" "$python" - \
        "$(dpkg-deb --field "$deb" Version)" "$("$build/bin/miravel-measure" --version)" <<'PY'
import sys
from packaging.version import Version
import miravel
package, shown = sys.argv[1], sys.argv[2].split()[-1]
assert Version(package) == Version(miravel.__version__) == Version(shown), (package, miravel.__version__, shown)
assert package == miravel.__version__, (package, miravel.__version__)
PY
    ) || fail "python3-miravel, its module and miravel-measure give different versions"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
exit 0
