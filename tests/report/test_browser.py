"""The report page in a real browser (headless chromium): every row after load, the order an
address asks for, sorting by a click, the name filter, a scatter point leading to its row, the
thumbnails on the screen, the plain table with scripts off, and nothing run, fetched or
complained about but the page's own script, whatever the files are called."""

import io
import json
import os
import pathlib
import urllib.parse

import html5lib
import numpy
import pytest
from PIL import Image

import devtools
from report_support import KEYS, csv_rows, photo, run, shown_name, write_bmp

pytestmark = pytest.mark.skipif(devtools.chromium() is None, reason="no chromium")

HOSTILE = [b'"><img src=x onerror=alert(1)>.jpg', b"caf\xe9.bmp", "Снимок заката.bmp".encode(),
           b"<svg onload=alert(2)>.gif", b"javascript:alert(3).bmp"]


def order_of(lines, key, descending):
    """The rows' numbers in the order a sort by `key` gives: failed rows last, equal values in
    the run's order."""
    measured = [(float(line[key]), number) for number, line in enumerate(lines, 1) if not line["error"]]
    measured.sort(key=lambda pair: (-pair[0] if descending else pair[0], pair[1]))
    return [number for _, number in measured] + \
        [number for number, line in enumerate(lines, 1) if line["error"]]


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """A small set (thumbnails inside the page): 24 photos, hostile and non-UTF-8 names, a
    file in a folder named so that the path reads <script>alert(1)</script>.jpg, and a damaged
    file."""
    root = tmp_path_factory.mktemp("mixed")
    folder = os.path.join(os.fsencode(root), b"pictures")
    os.mkdir(folder)
    for i in range(24):
        write_bmp(os.path.join(folder, b"photo-%02d.bmp" % i), photo(200 + 7 * i, 150, i))
    for i, name in enumerate(HOSTILE):
        write_bmp(os.path.join(folder, name), photo(64, 48, 100 + i))
    os.mkdir(os.path.join(folder, b"<script>alert(1)<"))
    write_bmp(os.path.join(folder, b"<script>alert(1)<", b"script>.jpg"), photo(64, 48, 200))
    with open(os.path.join(folder, b"damaged.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 not a picture")
    page = root / "report.html"
    done = run("-r", "-f", "csv", "--report", str(page), folder)
    assert done.returncode == 1  # the damaged file
    return page, csv_rows(done.stdout)


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    """A large set: the thumbnails in the folder beside the page, loaded as they come into view."""
    root = tmp_path_factory.mktemp("large")
    folder = root / "pictures"
    folder.mkdir()
    for i in range(120):
        write_bmp(folder / f"p{i:03d}.bmp", photo(96, 72, 300 + i))
    page = root / "large.html"
    run("-f", "none", "--report", str(page), str(folder), check_status=0)
    assert (root / "large_files").is_dir()
    return page


@pytest.fixture(scope="module")
def browser():
    opened = devtools.Browser()
    yield opened
    opened.close()


def url_of(page, fragment=""):
    return pathlib.Path(page).as_uri() + fragment


def shown_order(tab):
    return tab.evaluate("[...document.querySelectorAll('#pictures tbody tr')]"
                        ".filter(r => !r.hidden).map(r => Number(r.dataset.index))")


def open_ready(browser, address):
    tab = browser.new_page()
    tab.open(address)
    tab.wait_until("document.documentElement.hasAttribute('data-ready')")
    return tab


def check_quiet(tab):
    """No console message, script error, policy complaint or dialog, and no request but the
    page's own file and its thumbnails."""
    events = tab.events()
    complaints = [e for e in events if e["method"] in ("Runtime.exceptionThrown",
                                                       "Page.javascriptDialogOpening")]
    complaints += [e for e in events if e["method"] == "Runtime.consoleAPICalled"]
    complaints += [e for e in events if e["method"] == "Log.entryAdded"
                   and e["params"]["entry"]["level"] in ("error", "warning")]
    assert complaints == []
    requests = [e["params"]["request"]["url"] for e in events
                if e["method"] == "Network.requestWillBeSent"]
    assert requests, "the page itself is a request"
    assert all(urllib.parse.urlsplit(url).scheme in ("file", "data") for url in requests), requests


class TestRows:
    def test_dom_after_load_has_every_row(self, mixed):
        page, lines = mixed
        tree = html5lib.parse(devtools.dump_dom(url_of(page)), namespaceHTMLElements=False)
        rows = tree.findall(".//table[@id='pictures']/tbody/tr")
        assert [row.get("data-name") for row in rows] == \
            [shown_name(os.fsencode(line["path"])) for line in lines]
        assert tree.find(".//p[@id='tools']").get("hidden") is None, "the script ran"

    @pytest.mark.parametrize("fragment, key, descending", [
        ("#sort=sharpness", "sharpness", False), ("#sort=-brightness", "brightness", True),
        ("#sort=contrast", "contrast", False), ("#sort=-red", "red", True)])
    def test_address_gives_the_order(self, browser, mixed, fragment, key, descending):
        page, lines = mixed
        tab = open_ready(browser, url_of(page, fragment))
        assert shown_order(tab) == order_of(lines, key, descending)
        heading = tab.evaluate("document.querySelector('th[data-key=%s]').getAttribute('aria-sort')" % key)
        assert heading == ("descending" if descending else "ascending")
        check_quiet(tab)

    def test_header_clicks_sort_one_way_then_the_other(self, browser, mixed):
        page, lines = mixed
        tab = open_ready(browser, url_of(page))
        assert shown_order(tab) == list(range(1, len(lines) + 1))
        tab.click_element("th[data-key=contrast] button")
        assert shown_order(tab) == order_of(lines, "contrast", False)
        assert tab.evaluate("location.hash") == "#sort=contrast"
        tab.click_element("th[data-key=contrast] button")
        assert shown_order(tab) == order_of(lines, "contrast", True)
        assert tab.evaluate("location.hash") == "#sort=-contrast"
        tab.click_element("th[data-key=index] button")
        assert shown_order(tab) == list(range(1, len(lines) + 1))
        check_quiet(tab)

    @pytest.mark.parametrize("typed", ["photo-1", "СНИМОК", "\\xE9", "<script>", "nothing-like-it"])
    def test_filter_hides_the_rows_whose_names_do_not_hold_it(self, browser, mixed, typed):
        page, lines = mixed
        tab = open_ready(browser, url_of(page))
        tab.type_text("#filter", typed)
        expected = [number for number, line in enumerate(lines, 1)
                    if typed.lower() in shown_name(os.fsencode(line["path"])).lower()]
        assert shown_order(tab) == expected
        assert tab.evaluate("document.getElementById('shown').textContent") == \
            f"Показано {len(expected)} из {len(lines)}"
        check_quiet(tab)

    def test_scatter_point_leads_to_its_row_and_keeps_the_order(self, browser, mixed):
        page, lines = mixed
        tab = open_ready(browser, url_of(page, "#sort=sharpness"))
        tab.type_text("#filter", "nothing-like-it")
        tab.click_element("#scatter a[href='#r5'] circle")
        assert tab.evaluate("document.querySelector('tr.chosen').id") == "r5"
        assert tab.evaluate("document.getElementById('r5').hidden") is False
        assert tab.evaluate("location.hash") == "#sort=sharpness"
        top = tab.evaluate("document.getElementById('r5').getBoundingClientRect().top")
        assert 0 <= top <= tab.evaluate("innerHeight")
        check_quiet(tab)


class TestPhone:
    def test_page_fits_a_phone_screen_the_table_scrolling_inside_it(self, browser, mixed):
        page, lines = mixed
        tab = browser.new_page()
        tab.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=1,
                 mobile=True)
        tab.open(url_of(page))
        tab.wait_until("document.documentElement.hasAttribute('data-ready')")
        assert tab.evaluate("innerWidth") == 390
        # Nothing wider than the screen but the table, which scrolls in its own box.
        assert tab.evaluate("document.documentElement.scrollWidth") <= 390
        assert tab.evaluate("document.querySelector('#list .wide').scrollWidth") > 390
        widths = tab.evaluate("[...document.querySelectorAll('#pictures img')].map(i => i.getBoundingClientRect().width)")
        assert widths and max(widths) <= 80
        plots = tab.evaluate("[...document.querySelectorAll('.plots svg')].map(s => s.getBoundingClientRect().right)")
        assert plots and max(plots) <= 390
        check_quiet(tab)


class TestSafety:
    def test_hostile_names_run_nothing_and_show_as_text(self, browser, mixed):
        page, lines = mixed
        tab = open_ready(browser, url_of(page))
        shown = tab.evaluate("[...document.querySelectorAll('#pictures tbody td.name a')]"
                             ".map(a => [a.textContent, a.href])")
        for (text, href), line in zip(shown, lines):
            native = os.fsencode(line["path"])
            assert text == shown_name(native)
            address = urllib.parse.urlsplit(href)
            assert address.scheme == "file"
            assert urllib.parse.unquote_to_bytes(address.path) == os.path.abspath(native)
        # Nothing but the page's own script and its elements: no element a name would make.
        assert tab.evaluate("document.scripts.length") == 1
        assert tab.evaluate("document.querySelectorAll('#pictures img:not([src^=\"data:\"])').length") == 0
        assert tab.evaluate("document.querySelectorAll('#pictures svg, [onerror], [onload]').length") == 0
        check_quiet(tab)

    def test_scripts_off_show_the_plain_table_in_the_run_order(self, browser, mixed):
        page, lines = mixed
        tab = browser.new_page(scripts=False)
        tab.open(url_of(page, "#sort=sharpness"))
        assert shown_order(tab) == list(range(1, len(lines) + 1))
        assert tab.evaluate("document.getElementById('tools').hidden") is True
        assert tab.evaluate("document.documentElement.hasAttribute('data-ready')") is False


class TestThumbnails:
    def check_screen(self, tab, page_folder):
        """Each thumbnail on the screen shows its picture: the pixels where it is drawn have
        its colours, not the page's background."""
        tab.evaluate("document.getElementById('pictures').scrollIntoView()")
        tab.wait_until("[...document.querySelectorAll('#pictures img')].filter(i => {"
                       " const r = i.getBoundingClientRect(); return r.bottom > 0 && r.top < innerHeight; })"
                       ".every(i => i.complete && i.naturalWidth > 0)")
        boxes = tab.evaluate(
            "[...document.querySelectorAll('#pictures img')].map(i => {"
            " const r = i.getBoundingClientRect(); return [i.src, r.x, r.y, r.width, r.height]; })"
            ".filter(b => b[2] >= 0 && b[2] + b[4] <= innerHeight)")
        assert len(boxes) >= 3
        screen = numpy.asarray(Image.open(io.BytesIO(tab.screenshot_png())).convert("RGB"), float)
        background = screen[5, 5]
        for source, x, y, width, height in boxes:
            if source.startswith("data:"):
                import base64
                data = base64.b64decode(source.split(",", 1)[1])
            else:
                data = open(urllib.parse.unquote(urllib.parse.urlsplit(source).path), "rb").read()
            expected = numpy.asarray(Image.open(io.BytesIO(data)).convert("RGB"), float)
            drawn = screen[int(y) + 1:int(y + height) - 1, int(x) + 1:int(x + width) - 1]
            assert drawn.size > 0
            assert numpy.abs(drawn.mean(axis=(0, 1)) - expected.mean(axis=(0, 1))).max() < 8, source
            if numpy.abs(expected.mean(axis=(0, 1)) - background).max() > 30:
                assert numpy.abs(drawn.mean(axis=(0, 1)) - background).max() > 20, "blank"

    def test_thumbnails_inside_the_page_are_on_the_screen(self, browser, mixed):
        page, _ = mixed
        tab = open_ready(browser, url_of(page))
        self.check_screen(tab, os.path.dirname(page))
        check_quiet(tab)

    def test_thumbnails_in_the_folder_load_as_they_come_into_view(self, browser, large):
        tab = open_ready(browser, url_of(large))
        self.check_screen(tab, os.path.dirname(large))
        # The last rows' thumbnails are far below: not loaded yet.
        assert tab.evaluate("document.querySelector('#r120 img').complete && "
                            "document.querySelector('#r120 img').naturalWidth > 0") is False
        tab.evaluate("document.getElementById('r120').scrollIntoView()")
        tab.wait_until("document.querySelector('#r120 img').naturalWidth > 0")
        check_quiet(tab)
