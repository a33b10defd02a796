"""The package as pip makes it from a copy of the checkout, offline: installed into a venv it
imports from there (no PYTHONPATH) and measures the corpus as miravel-measure does; its wheel
installs into another venv once the checkout and its build are gone; and its version is the
one of its metadata, of miravel-measure --version and of the project, under PEP 440."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import CORPUS, MEASURE, csv_rows, row_mismatch

ROOT = pathlib.Path(__file__).resolve().parents[2]
pytest.importorskip("setuptools")
pytest.importorskip("wheel")
Version = pytest.importorskip("packaging.version").Version

# Prints, for each path, the record's fields or the error's number, description and classes.
MEASURE_SCRIPT = r"""
import importlib.metadata, json, sys
import miravel
out = {"file": miravel.__file__, "native": miravel._miravel.__file__,
       "version": miravel.__version__, "metadata": importlib.metadata.version("miravel"), "rows": []}
for path in sys.argv[1:]:
    try:
        out["rows"].append(list(miravel.measure(path, threads=2)))
    except miravel.Error as error:
        out["rows"].append([error.number, error.description, type(error).__name__])
print(json.dumps(out))
"""


def clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "PYTHONHOME", "PIP_FIND_LINKS", "PIP_INDEX_URL")}
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(min(5, os.cpu_count() or 1)))
    return dict(environment, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)


def run(command, cwd, timeout=900):
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                          cwd=cwd, timeout=timeout, env=clean_environment())
    assert done.returncode == 0, f"{command}:\n{done.stdout[-4000:]}\n{done.stderr[-4000:]}"
    return done.stdout


def make_venv(folder):
    # Debian's own packages (numpy, setuptools...) seen from the venv; the package is not there.
    run([sys.executable, "-m", "venv", "--system-site-packages", folder], cwd=folder.parent)
    return folder / "bin" / "python"


def checkout_copy(folder):
    """The project's files as a clone has them: no build folders, nothing made by a build."""
    shutil.copytree(ROOT, folder, ignore=shutil.ignore_patterns(
        ".git", "build", "build-*", "*.egg-info", "__pycache__"))
    return folder


def measured_in(python, cwd, paths):
    return json.loads(run([python, "-c", MEASURE_SCRIPT, *paths], cwd=cwd))


def compare_with_miravel_measure(report, rows):
    mismatches = []
    for row, got in zip(rows, report["rows"], strict=True):
        if row["error"]:
            number, description = row["error"].split(" ", 1)
            if got[:2] != [int(number), description]:
                mismatches.append(f"{row['path']}: {got} != {row['error']!r}")
        elif len(got) != 8 or (why := row_mismatch(row, type("Record", (), dict(zip(
                ["width", "height", "red", "green", "blue", "brightness", "contrast", "sharpness"], got))))):
            mismatches.append(f"{row['path']}: {got}" if len(got) != 8 else why)
    return mismatches


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    """A venv the checkout's copy was installed into by pip, and the wheel pip made of it."""
    work = tmp_path_factory.mktemp("package")
    source = checkout_copy(work / "checkout")
    python = make_venv(work / "venv")
    run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation", source], cwd=work)
    run([python, "-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps",
         "--wheel-dir", work / "wheels", source], cwd=work)
    wheels = sorted((work / "wheels").glob("miravel-*.whl"))
    assert len(wheels) == 1, wheels
    caches = sorted(source.glob("build/temp.*/cmake/CMakeCache.txt"))
    assert len(caches) == 1, caches
    return {"work": work, "source": source, "python": python, "wheel": wheels[0],
            "cmake cache": caches[0].read_text(), "cmake programs": sorted(
                path.name for path in (caches[0].parent / "bin").glob("*") if path.is_file())}


def corpus_files():
    if not CORPUS.is_dir():
        pytest.skip("no image corpus")
    return [str(path) for path in sorted((CORPUS / "good").iterdir()) if path.is_file()]


def test_pip_installs_the_checkout_into_a_venv_that_measures_as_miravel_measure(built):
    files = corpus_files()
    elsewhere = built["work"]
    report = measured_in(built["python"], elsewhere, files)
    site = built["work"] / "venv" / "lib"
    assert pathlib.Path(report["file"]).is_relative_to(site), report["file"]
    assert pathlib.Path(report["native"]).is_relative_to(site), report["native"]
    mismatches = compare_with_miravel_measure(report, csv_rows(files))
    assert not mismatches, "\n".join(mismatches)


def test_the_wheel_installs_and_measures_once_the_checkout_and_its_build_are_gone(built, tmp_path):
    wheel = shutil.copy(built["wheel"], tmp_path)
    shutil.rmtree(built["source"])
    python = make_venv(tmp_path / "venv")
    run([python, "-m", "pip", "install", "--no-index", wheel], cwd=tmp_path)
    files = corpus_files()[:6]
    report = measured_in(python, tmp_path, files)
    assert not compare_with_miravel_measure(report, csv_rows(files))
    # The native module needs no file of the build: every library it links is found, and it
    # names no folder to look in.
    native = pathlib.Path(report["native"])
    libraries = run(["ldd", native], cwd=tmp_path)
    assert "not found" not in libraries, libraries
    dynamic = run(["readelf", "-d", native], cwd=tmp_path)
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic, dynamic
    # The stubs and the marker of a typed package come with it.
    for name in ("py.typed", "__init__.pyi", "dask.pyi"):
        assert (native.parent / name).is_file(), name


def test_the_build_is_the_module_alone_for_the_interpreter_running_pip(built):
    cache = built["cmake cache"]
    assert "MIRAVEL_PYTHON_ONLY:BOOL=ON" in cache
    assert f"Python_EXECUTABLE:FILEPATH={built['python']}" in cache or \
        f"Python_EXECUTABLE:UNINITIALIZED={built['python']}" in cache, \
        [line for line in cache.splitlines() if line.startswith("Python_EXECUTABLE")]
    # Nothing of the window, the tests or the packages is looked for or built.
    for needless in ("Qt6Widgets_DIR", "Qt6PrintSupport_DIR", "CUPS_INCLUDE_DIR", "GTest_DIR"):
        assert needless not in cache, needless
    assert built["cmake programs"] == [], built["cmake programs"]


def test_one_version_everywhere(built):
    report = measured_in(built["python"], built["work"], [])
    shown = subprocess.run([MEASURE, "--version"], capture_output=True, text=True, timeout=60).stdout.split()[-1]
    cmake = next(line for line in (ROOT / "CMakeLists.txt").read_text().splitlines()
                 if line.startswith("project(")).split("VERSION")[1].split()[0]
    versions = {"metadata": report["metadata"], "__version__": report["version"],
                "miravel-measure --version": shown, "wheel": built["wheel"].name.split("-")[1],
                "project": cmake}
    assert len({Version(version) for version in versions.values()}) == 1, versions
    assert report["metadata"] == report["version"] == cmake, versions
