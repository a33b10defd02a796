"""The module inside a host application: importing it and measuring (the program's own formats
and those Qt's readers read) leaves the host's Qt logging rules, message handler and library
paths, its signal dispositions, umask, locale, environment and folder as they were."""

import json
import os
import subprocess
import sys

import pytest

from conftest import PACKAGE_DIR

HOST = r"""
import json, locale, os, sys
from PyQt6 import QtCore

app = QtCore.QCoreApplication(sys.argv)
# The host's own rules: the opposite of Qt's defaults for its category and for the image readers'.
QtCore.QLoggingCategory.setFilterRules("host.category.debug=false\nqt.gui.imageio.warning=false\nqt.gui.imageio.info=true")
heard = []
QtCore.qInstallMessageHandler(lambda kind, context, message: heard.append(message))
CATEGORIES = ("host.category", "qt.gui.imageio", "qt.gui.imageio.jpeg", "default")


def state():
    status = dict(line.split(":", 1) for line in open("/proc/self/status") if ":" in line)
    mask = os.umask(0o077)
    os.umask(mask)
    return {
        "signals": {name: status[name].strip() for name in ("SigBlk", "SigIgn", "SigCgt")},
        "umask": mask,
        "locale": locale.setlocale(locale.LC_ALL),
        "environment": dict(os.environ),
        "folder": os.getcwd(),
        "library paths": QtCore.QCoreApplication.libraryPaths(),
        "logging": {name: [QtCore.QLoggingCategory(name).isDebugEnabled(),
                           QtCore.QLoggingCategory(name).isInfoEnabled(),
                           QtCore.QLoggingCategory(name).isWarningEnabled()] for name in CATEGORIES},
    }


before = state()
import miravel
for picture in sys.argv[1:]:
    try:
        miravel.measure(picture)
    except miravel.Error:
        pass
after = state()
QtCore.qWarning("the host's own warning")
print(json.dumps({"before": before, "after": after, "heard": heard}))
"""


def test_importing_and_measuring_change_nothing_of_a_qt_host(tmp_path):
    pytest.importorskip("PyQt6.QtCore")
    Image = pytest.importorskip("PIL.Image")
    pictures = [tmp_path / name for name in ("grey.png", "damaged.png", "colour.bmp", "damaged.jpg")]
    Image.new("L", (5, 3), 90).save(pictures[0])
    pictures[1].write_bytes(pictures[0].read_bytes()[:-20])
    Image.new("RGB", (4, 4), (1, 2, 3)).save(pictures[2])
    pictures[3].write_bytes(b"\xff\xd8\xff\xe0 damaged")
    environment = {key: value for key, value in os.environ.items() if not key.startswith("QT_")}
    done = subprocess.run([sys.executable, "-c", HOST, *map(str, pictures)], capture_output=True, text=True,
                          timeout=120, env=dict(environment, PYTHONPATH=str(PACKAGE_DIR)))
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["after"] == report["before"]
    assert report["before"]["logging"]["host.category"][0] is False
    assert report["before"]["logging"]["qt.gui.imageio"][1:] == [True, False]
    assert "the host's own warning" in report["heard"]
