"""The package's type stubs: mypy's stubtest finds them true to the built module (and finds a
stub that is not), and mypy --strict passes a program using every public name while it fails on
each wrong name and each wrong type in the programs of typing/."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from conftest import PACKAGE_DIR

pytest.importorskip("mypy")
TYPING = pathlib.Path(__file__).parent / "typing"


def run_mypy_tool(arguments, packages, cache):
    """stubtest or mypy with the package found as an installed one (PEP 561: by its py.typed)."""
    environment = dict(os.environ, PYTHONPATH=str(packages), MYPY_CACHE_DIR=str(cache))
    return subprocess.run([sys.executable, "-m", *arguments], capture_output=True, text=True,
                          timeout=300, env=environment, cwd=cache.parent)


def test_the_package_says_it_is_typed():
    for name in ("py.typed", "__init__.pyi", "dask.pyi"):
        assert (PACKAGE_DIR / "miravel" / name).is_file(), name


def test_stubs_are_true_to_the_built_module(tmp_path):
    pytest.importorskip("dask.dataframe")
    done = run_mypy_tool(["mypy.stubtest", "--concise", "miravel"], PACKAGE_DIR, tmp_path / "cache")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "miravel.dask" not in done.stdout


# A stub edited away from the module, and the name stubtest must then report.
WRONG_STUBS = {
    "a keyword the function lacks": ("def measure(path: _Path | _Binary_File, *,",
                                     "def measure(path: _Path | _Binary_File, *, jobs: int = 1,",
                                     "miravel.measure"),
    "a field the record lacks": ("    sharpness: float\n", "    sharpness: float\n    noise: float\n",
                                 "miravel.Record"),
    "a function the module lacks": ("def result_text(", "def result_lines(", "miravel.result_"),
}


@pytest.mark.parametrize("case", WRONG_STUBS)
def test_stubtest_reports_a_stub_that_is_not_the_module(tmp_path, case):
    before, after, name = WRONG_STUBS[case]
    packages = tmp_path / "packages"
    shutil.copytree(PACKAGE_DIR / "miravel", packages / "miravel",
                    ignore=shutil.ignore_patterns("__pycache__", "dask.py*"))
    stub = packages / "miravel" / "__init__.pyi"
    text = stub.read_text()
    assert before in text
    stub.write_text(text.replace(before, after, 1))
    done = run_mypy_tool(["mypy.stubtest", "--concise", "miravel"], packages, tmp_path / "cache")
    assert done.returncode != 0, done.stdout
    assert name in done.stdout, done.stdout


def marked_errors(script):
    """(line, code) of each line the script marks "# error: CODE"."""
    return {(number, match.group(1)) for number, line in enumerate(script.read_text().splitlines(), 1)
            if (match := re.search(r"# error: ([\w-]+)$", line))}


@pytest.mark.parametrize("script", ["every_public_name.py", "wrong_field.py", "wrong_type.py"])
def test_mypy_strict_finds_exactly_the_marked_errors(tmp_path, script):
    pytest.importorskip("dask.dataframe")
    path = TYPING / script
    done = run_mypy_tool(["mypy", "--strict", "--no-error-summary", "--show-error-codes", str(path)],
                         PACKAGE_DIR, tmp_path / "cache")
    found = {(int(match.group(1)), match.group(2))
             for match in re.finditer(r"^[^:\n]+:(\d+): error: .*\[([\w-]+)\]$", done.stdout, re.M)}
    assert found == marked_errors(path), done.stdout
    assert done.returncode == (1 if found else 0), done.stdout + done.stderr
