"""Makes docs/report.png: a folder of generated photos (some dark, bright, flat or blurred)
measured by miravel-measure --report, the page shown in headless chromium.

    /usr/bin/python3 docs/make_report_screenshot.py build/release/bin/miravel-measure
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageEnhance, ImageFilter

root = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "bench"))
sys.path.insert(0, str(root / "tests" / "report"))
import devtools  # noqa: E402
from make_photo import photo_like  # noqa: E402


def main():
    measure = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work) / "Отпуск 2026"
        folder.mkdir()
        for i in range(24):
            picture = photo_like(640, 480 if i % 3 else 360, i)
            # Light and contrast as varied as a holiday's shots; a few blurred.
            picture = ImageEnhance.Brightness(picture).enhance(0.35 + (i * 37 % 24) / 18)
            picture = ImageEnhance.Contrast(picture).enhance(0.4 + (i * 11 % 24) / 10)
            if i % 5 == 4:
                picture = picture.filter(ImageFilter.GaussianBlur(4 + i % 3))
            name = f"IMG_{4301 + i}.jpg" if i != 2 else "закат на озере.jpg"
            picture.save(folder / name, "JPEG", quality=90)
        (folder / "повреждён.jpg").write_bytes(b"\xff\xd8\xff\xe0 not a picture")
        page = pathlib.Path(work) / "report.html"
        # Named as typed in the folder above it, as a user would.
        subprocess.run([measure, "--no-progress", "-f", "none", "--report", "report.html", folder.name],
                       cwd=work)
        browser = devtools.Browser(1280, 1500)
        try:
            tab = browser.new_page()
            tab.open(page.as_uri() + "#sort=sharpness")
            tab.wait_until("document.documentElement.hasAttribute('data-ready')")
            tab.wait_until("[...document.images].filter(i => i.getBoundingClientRect().top < innerHeight)"
                           ".every(i => i.complete)")
            time.sleep(0.3)
            (root / "docs" / "report.png").write_bytes(tab.screenshot_png())
        finally:
            browser.close()


if __name__ == "__main__":
    main()
