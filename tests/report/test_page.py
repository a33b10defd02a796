"""miravel-measure --report: the page's rows against the CSV of the same run, the thumbnails
against the pictures scaled as documented, the thumbnails' two places, any file name, and the
page's HTML (html5lib's strict parse)."""

import base64
import hashlib
import io
import os
import re
import urllib.parse

import numpy
import pytest
from PIL import Image

from report_support import (KEYS, TESTDATA, box_scaled, csv_rows, fitted_size, name_pieces,
                            page_rows, parse_page, photo, run, shown_name, write_bmp)


def thumbnail_bytes(page_path, img):
    source = img.get("src")
    if source.startswith("data:image/jpeg;base64,"):
        return base64.b64decode(source.split(",", 1)[1])
    assert not urllib.parse.urlsplit(source).scheme, source
    with open(os.path.join(os.path.dirname(page_path), urllib.parse.unquote(source)), "rb") as f:
        return f.read()


def check_rows_against_csv(page_path, csv_output):
    """Every row of the page in the CSV's order, with its exact figures, size and error."""
    expected = csv_rows(csv_output)
    rows = page_rows(parse_page(page_path))
    assert len(rows) == len(expected)
    for number, (row, line) in enumerate(zip(rows, expected), 1):
        assert row.get("id") == f"r{number}"
        assert row.get("data-name") == shown_name(os.fsencode(line["path"]))
        if line["error"]:
            assert row.get("data-sharpness") is None
            error = row.find("td[@class='error']")
            assert "".join(error.itertext()) == line["error"]
            assert row.find(".//img") is None
            continue
        for key in KEYS:
            assert row.get("data-" + key) == line[key], (line["path"], key)
        assert row.get("data-size") == str(int(line["width"]) * int(line["height"]))
        size = row.find("td[@class='size']")
        assert "".join(size.itertext()) == f"{line['width']} × {line['height']}"
    return rows


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    """A folder of 200 generated photos of several sizes, as BMP files (pixels known exactly)."""
    folder = tmp_path_factory.mktemp("photos")
    pictures = {}
    for i in range(200):
        width, height = [(320, 240), (240, 320), (170, 90), (100, 60), (333, 161)][i % 5]
        rgb = photo(width, height, i)
        name = f"photo-{i:03d}.bmp"
        write_bmp(folder / name, rgb)
        pictures[name] = rgb
    return folder, pictures


class TestRowsAndThumbnails:
    def test_two_hundred_photos_rows_equal_the_csv_and_thumbnails_the_scaled_pictures(self, photos, tmp_path):
        folder, pictures = photos
        page = str(tmp_path / "photos.html")
        done = run("-f", "csv", "--report", page, str(folder), check_status=0)
        rows = check_rows_against_csv(page, done.stdout)
        # A large set: thumbnails in the folder beside the page, loaded lazily.
        # (With the mark that tells a later run this folder is a report's, to be replaced.)
        assert sorted(os.listdir(tmp_path / "photos_files")) == \
            [".miravel-report", *(f"{i:06d}.jpg" for i in range(1, 201))]
        assert sorted(os.listdir(tmp_path)) == ["photos.html", "photos_files"]
        for row in rows:
            name = os.path.basename(row.get("data-name"))
            rgb = pictures[name]
            img = row.find(".//img")
            assert img.get("loading") == "lazy"
            assert img.get("src").startswith("photos_files/")
            thumbnail = Image.open(io.BytesIO(thumbnail_bytes(page, img)))
            assert thumbnail.format == "JPEG"
            size = fitted_size(rgb.shape[1], rgb.shape[0])
            assert thumbnail.size == size
            assert (int(img.get("width")), int(img.get("height"))) == size
            got = numpy.asarray(thumbnail.convert("RGB"), numpy.int64)
            # The scaled picture through the same JPEG encoder at the same settings (libjpeg-turbo,
            # quality 85, 4:2:0): the pixels then agree exactly, so a wrong box, a shifted row or
            # a rounding off by one shows.
            same = io.BytesIO()
            Image.fromarray(box_scaled(rgb, size)).save(same, "JPEG", quality=85)
            expected = numpy.asarray(Image.open(same).convert("RGB"), numpy.int64)
            assert numpy.abs(got - expected).max() <= 1, name

    def test_shared_corpus_rows_equal_the_csv(self, tmp_path):
        if not os.path.isdir(TESTDATA):
            pytest.skip("no image corpus")
        page = str(tmp_path / "corpus.html")
        folders = [os.path.join(TESTDATA, part) for part in ("good", "bad", "questionable")]
        done = run("-f", "csv", "-j", "3", "--report", page, *folders)
        assert done.returncode in (0, 1)
        rows = check_rows_against_csv(page, done.stdout)
        measured = [row for row in rows if row.get("data-sharpness") is not None]
        for row in measured:
            img = row.find(".//img")
            assert img is not None
            thumbnail = Image.open(io.BytesIO(thumbnail_bytes(page, img)))
            assert thumbnail.size == (int(img.get("width")), int(img.get("height")))
            thumbnail.verify()

    def test_summary_counts_and_medians(self, photos, tmp_path):
        folder, _ = photos
        page = str(tmp_path / "p.html")
        done = run("-f", "csv", "--report", page, str(folder / "photo-000.bmp"),
                   str(folder / "photo-001.bmp"), str(folder / "photo-002.bmp"),
                   str(tmp_path / "missing.jpg"), check_status=1)
        tree = parse_page(page)
        counts = "".join(tree.find(".//p[@id='counts']").itertext())
        assert counts == "Изображений: 4; измерено: 3; с ошибкой: 1."
        lines = [line for line in csv_rows(done.stdout) if not line["error"]]
        for row in tree.findall(".//table[@class='figures']/tbody/tr"):
            values = sorted(float(line[row.get("data-key")]) for line in lines)
            cells = ["".join(cell.itertext()) for cell in row.findall("td")]
            assert cells == [f"{values[0]:.2f}", f"{values[1]:.2f}", f"{values[2]:.2f}"]


HOSTILE = [b'"><img src=x onerror=alert(1)>.jpg', b"caf\xe9.jpg", "снимок & «кадр».jpg".encode(),
           b"a\nb.bmp", b"it's.gif", b"tab\tname.jpg", "next\u0085line.gif".encode()]


class TestNames:
    @pytest.fixture
    def named(self, tmp_path):
        folder = tmp_path / "names"
        folder.mkdir()
        for i, name in enumerate(HOSTILE):
            write_bmp(os.path.join(os.fsencode(folder), name), photo(40, 30, i))
        # "<script>alert(1)</script>.jpg": the slash makes it a folder and a file in it.
        script_folder = os.path.join(os.fsencode(folder), b"<script>alert(1)<")
        os.mkdir(script_folder)
        write_bmp(os.path.join(script_folder, b"script>.jpg"), photo(40, 30, 9))
        return folder

    def test_any_name_is_text_and_links_to_its_own_file(self, named, tmp_path):
        page = str(tmp_path / "names.html")
        done = run("-r", "-f", "csv", "--report", page, str(named), check_status=0)
        rows = check_rows_against_csv(page, done.stdout)
        assert len(rows) == len(HOSTILE) + 1
        # A small set: the thumbnails inside the page, no folder beside it.
        for row in rows:
            assert row.find(".//img").get("src").startswith("data:image/jpeg;base64,")
        assert not os.path.exists(tmp_path / "names_files")
        text = open(page, "rb").read()
        # The page's own script is the only one; no name became markup.
        assert text.count(b"<script") == 1
        assert b"<img src=x" not in text
        for row, line in zip(rows, csv_rows(done.stdout)):
            native = os.fsencode(line["path"])
            link = row.find("td[@class='name']/a")
            assert "".join(link.itertext()) == shown_name(native)
            # Control characters and bytes that are no UTF-8 each marked as what they are.
            marked = [(span.text, span.get("title")) for span in link.iter("span")]
            assert marked == [piece for piece in name_pieces(native) if piece[1]]
            address = urllib.parse.urlsplit(link.get("href"))
            assert address.scheme == "file"
            assert urllib.parse.unquote_to_bytes(address.path) == os.path.abspath(native)

    def test_page_is_valid_html(self, named, tmp_path):
        page = str(tmp_path / "valid.html")
        run("-r", "-f", "none", "--report", page, str(named), str(tmp_path / "missing.gif"),
            check_status=1)
        tree = parse_page(page, strict=True)
        assert tree.get("lang") == "ru"
        assert tree.find(".//meta[@charset]").get("charset") == "utf-8"


class TestPolicy:
    def test_script_and_style_allowed_by_their_hashes_only(self, tmp_path):
        folder = tmp_path / "one"
        folder.mkdir()
        write_bmp(folder / "a.bmp", photo(20, 10, 1))
        page = str(tmp_path / "policy.html")
        run("-f", "none", "--report", page, str(folder), check_status=0)
        tree = parse_page(page)
        policy = tree.find(".//meta[@http-equiv='Content-Security-Policy']").get("content")
        directives = dict(part.strip().split(" ", 1) for part in policy.split(";"))
        assert directives["default-src"] == "'none'"
        assert "unsafe" not in policy
        for tag, directive in (("script", "script-src"), ("style", "style-src")):
            elements = tree.findall(".//" + tag)
            assert len(elements) == 1
            digest = hashlib.sha256(elements[0].text.encode()).digest()
            assert directives[directive] == "'sha256-%s'" % base64.b64encode(digest).decode()
        assert tree.find(".//*[@style]") is None, "a style attribute the policy would refuse"
        assert not re.search(rb"\son[a-z]+=", open(page, "rb").read()), "an event attribute"


class TestCommandLine:
    def test_format_none_writes_only_the_page(self, tmp_path):
        folder = tmp_path / "one"
        folder.mkdir()
        write_bmp(folder / "a.bmp", photo(20, 10, 1))
        done = run("-f", "none", "--report", str(tmp_path / "r.html"), str(folder), check_status=0)
        assert done.stdout == b""
        assert os.path.getsize(tmp_path / "r.html") > 0
        assert sorted(os.listdir(tmp_path)) == ["one", "r.html"]

    @pytest.mark.parametrize("args", [["-f", "none", "x.bmp"], ["--report", "", "x.bmp"],
                                      ["--report"], ["--report", "-", "x.bmp"],
                                      ["--report", "x.bmp", "x.bmp"], ["--report", "photos/A.JPG"]])
    def test_wrong_calls(self, args):
        assert run(*args).returncode == 2

    def test_page_never_replaces_what_is_no_page(self, tmp_path):
        folder = tmp_path / "one"
        folder.mkdir()
        write_bmp(folder / "a.bmp", photo(20, 10, 1))
        notes = tmp_path / "notes.txt"
        notes.write_text("mine")
        # An input that is no picture given as the page too: measured (and failed), kept.
        done = run("-f", "none", "--report", str(notes), str(folder), str(notes), check_status=1)
        assert notes.read_text() == "mine"
        assert "notes.txt" in done.stderr.decode()
        # A FIFO where the page should go: refused before anything is measured.
        fifo = tmp_path / "fifo"
        os.mkfifo(fifo)
        done = run("--report", str(fifo), str(folder), check_status=1)
        assert done.stdout == b""
        assert os.path.exists(fifo) and not os.path.isfile(fifo)
        assert sorted(os.listdir(tmp_path)) == ["fifo", "notes.txt", "one"]

    def test_page_that_cannot_be_written_stops_before_measuring(self, tmp_path):
        folder = tmp_path / "one"
        folder.mkdir()
        write_bmp(folder / "a.bmp", photo(20, 10, 1))
        done = run("--report", str(tmp_path / "no" / "r.html"), str(folder), check_status=1)
        assert done.stdout == b""
        assert done.stderr.decode().startswith("miravel-measure: " + str(tmp_path / "no" / "r.html"))

    def test_interrupted_run_leaves_no_page_and_no_thumbnails(self, photos, tmp_path):
        import signal
        import subprocess
        import time

        from report_support import MEASURE

        folder, _ = photos
        page = tmp_path / "stopped.html"
        # The list never ends while its pipe stays open: the run waits for more names.
        run_ = subprocess.Popen([MEASURE, "--no-progress", "-f", "none", "--report", str(page),
                                 "--files-from", "-"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            run_.stdin.write(b"".join(os.fsencode(p) + b"\n" for p in sorted(folder.iterdir())[:150]))
            run_.stdin.flush()
            deadline = time.monotonic() + 60
            # The run's own folder, put in place of stopped_files only when the page is.
            thumbnails = tmp_path / "stopped_files.part"
            while time.monotonic() < deadline and not (thumbnails.is_dir() and len(os.listdir(thumbnails)) >= 150):
                time.sleep(0.05)
            assert thumbnails.is_dir(), "no thumbnail written"
            run_.send_signal(signal.SIGINT)
            # It ends by the signal, as an interrupted program does.
            assert run_.wait(timeout=60) == -signal.SIGINT
        finally:
            run_.kill()
            run_.wait()
        assert sorted(os.listdir(tmp_path)) == [], os.listdir(tmp_path)
