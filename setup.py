"""The Python package's build step: the project's CMake, configured for the Python module alone
(MIRAVEL_PYTHON_ONLY), builds the native module for the interpreter that runs this build, and
setuptools puts it in the package beside the Python files. The version is the project's own,
read from CMakeLists.txt, so the package, the program and the Debian packages never differ."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent

# setuptools before 70 takes its wheel command from the wheel package; without it pip's offline
# build fails with "invalid command 'bdist_wheel'", which tells a user nothing.
try:
    import wheel  # noqa: F401
except ImportError:
    import importlib.util
    if importlib.util.find_spec("setuptools.command.bdist_wheel") is None:
        sys.exit(f"The build needs the wheel package in {sys.executable}'s environment "
                 "(Debian's python3-wheel, or a venv made with /usr/bin/python3 -m venv "
                 "--system-site-packages).")


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9.]+)", text, re.M)
    if not match:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMake_Build(build_ext):
    """Builds miravel._miravel with CMake instead of setuptools' compiler."""

    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DMIRAVEL_PYTHON_ONLY=ON",
            # The interpreter running this build, a venv's or pyenv's as well as Debian's.
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        command = ["cmake", "--build", str(build), "--target", "miravel_python"]
        if self.parallel:
            command += ["--parallel", str(self.parallel)]
        subprocess.run(command, check=True)
        suffix = subprocess.run(
            [sys.executable, "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
            check=True, capture_output=True, text=True).stdout.strip()
        built = build / "python" / "miravel" / f"_miravel{suffix}"
        if not built.is_file():
            raise RuntimeError(f"CMake made no {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("miravel._miravel", sources=[])],
    cmdclass={"build_ext": CMake_Build},
)
