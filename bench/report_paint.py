"""How soon a report of many pictures shows in a browser: a page of N pictures (10 000 by
default; links to a few small photos under N names) written by miravel-measure --report, then
opened in headless chromium several times; prints the median time to the first paint with
content, to the page's script being done, and to the load event, from the browser's own
performance entries.

    bench/report_paint.py MIRAVEL_MEASURE [N] [ROUNDS]
"""

import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "report"))
import devtools  # noqa: E402
from report_support import photo, write_bmp  # noqa: E402


def main():
    measure = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if devtools.chromium() is None:
        print("report_paint: no chromium, first paint not measured")
        return
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "pictures")
        os.mkdir(folder)
        sources = []
        for i in range(8):
            source = os.path.join(work, f"source-{i}.bmp")
            write_bmp(source, photo(320, 240, i))
            sources.append(source)
        for i in range(count):
            os.link(sources[i % len(sources)], os.path.join(folder, f"p{i:05d}.bmp"))
        page = os.path.join(work, "many.html")
        subprocess.run([measure, "--no-progress", "-f", "none", "--report", page, folder],
                       check=True)
        size = os.path.getsize(page)
        browser = devtools.Browser()
        try:
            paints, ready, loads = [], [], []
            for _ in range(rounds):
                tab = browser.new_page()
                tab.open(pathlib.Path(page).as_uri())
                tab.wait_until("document.documentElement.hasAttribute('data-ready')", 60)
                tab.wait_until("performance.getEntriesByName('first-contentful-paint').length > 0", 60)
                paints.append(tab.evaluate(
                    "performance.getEntriesByName('first-contentful-paint')[0].startTime"))
                loads.append(tab.evaluate("performance.timing.loadEventEnd - performance.timing.navigationStart"))
                ready.append(tab.evaluate(
                    "performance.timing.domContentLoadedEventEnd - performance.timing.navigationStart"))
                tab.call("Page.close")
        finally:
            browser.close()
    print(f"report page of {count} pictures ({size / 1e6:.1f} MB, thumbnails in a folder), "
          f"{rounds} openings in headless chromium:")
    print(f"  first contentful paint median {statistics.median(paints):.0f} ms "
          f"(min {min(paints):.0f}, max {max(paints):.0f}); DOM and script done "
          f"{statistics.median(ready):.0f} ms; load event {statistics.median(loads):.0f} ms")


if __name__ == "__main__":
    main()
