"""miravel.report from Python: the same page as miravel-measure --report for the same pictures,
from pairs of miravel.measure(..., thumbnail=True) results and from miravel.dask's frames."""

import io
import os

import pytest
from PIL import Image

import miravel
from report_support import fitted_size, parse_page, photo, run, write_bmp


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("py")
    paths = []
    for i in range(6):
        path = os.path.join(os.fsencode(folder), b"p%d-\xe9.bmp" % i)
        write_bmp(path, photo(300 + 13 * i, 200, i))
        paths.append(path)
    broken = os.path.join(os.fsencode(folder), b"broken.jpg")
    with open(broken, "wb") as f:
        f.write(b"\xff\xd8 no picture")
    paths.insert(3, broken)
    return paths


def measured_pairs(paths):
    pairs = []
    for path in paths:
        try:
            pairs.append((path, miravel.measure(path, thumbnail=True)))
        except miravel.Error as error:
            pairs.append((path, error))
    return pairs


class TestThumbnail:
    def test_thumbnail_comes_with_the_same_record(self, pictures):
        record, jpeg = miravel.measure(pictures[0], thumbnail=True)
        assert record == miravel.measure(pictures[0])
        image = Image.open(io.BytesIO(jpeg))
        assert image.format == "JPEG"
        assert image.size == fitted_size(record.width, record.height)
        with open(pictures[0], "rb") as f:
            assert miravel.measure_bytes(f.read(), thumbnail=True) == (record, jpeg)

    def test_failure_raises_as_without_thumbnail(self, pictures):
        with pytest.raises(miravel.NotAPictureError):
            miravel.measure(pictures[3], thumbnail=True)


class TestReport:
    def test_pairs_give_the_page_of_the_command_line(self, pictures, tmp_path):
        from_python = tmp_path / "python.html"
        miravel.report(measured_pairs(pictures), from_python, decimal=".")
        from_cli = tmp_path / "cli.html"
        run("-f", "none", "--report", str(from_cli), *pictures, check_status=1)
        assert from_python.read_bytes() == from_cli.read_bytes()

    def test_pandas_frame_of_dask_results(self, pictures, tmp_path):
        pytest.importorskip("dask.dataframe")
        import miravel.dask

        frame = miravel.dask.measure(pictures, lazy=True).compute(scheduler="sync")
        page = tmp_path / "frame.html"
        miravel.report(frame, page, decimal=".")
        rows = parse_page(page).findall(".//table[@id='pictures']/tbody/tr")
        assert len(rows) == len(pictures)
        for row, line in zip(rows, frame.itertuples()):
            if isinstance(line.error, str):
                assert row.get("class") == "failed"
                continue
            assert float(row.get("data-sharpness")) == line.sharpness
            assert row.find(".//img") is None, "no thumbnails asked for"

    def test_dask_frame_with_the_workers_thumbnails_gives_the_page_of_the_command_line(self, pictures, tmp_path):
        pytest.importorskip("dask.dataframe")
        import miravel.dask

        frame = miravel.dask.measure(pictures, lazy=True, partition_size=2, thumbnails=True)
        assert frame.columns[-1] == "thumbnail"
        from_dask = tmp_path / "dask.html"
        with __import__("dask").config.set(scheduler="sync"):
            miravel.report(frame, from_dask, decimal=".")
        from_cli = tmp_path / "cli.html"
        run("-f", "none", "--report", str(from_cli), *pictures, check_status=1)
        assert from_dask.read_bytes() == from_cli.read_bytes()

    def test_bad_rows_and_unwritable_page(self, pictures, tmp_path):
        with pytest.raises(TypeError):
            miravel.report([(pictures[0], 42)], tmp_path / "bad.html")
        with pytest.raises(miravel.NotAFolderError):
            miravel.report(measured_pairs(pictures[:1]), tmp_path / "missing" / "r.html")
        assert not (tmp_path / "bad.html").exists()
        assert not (tmp_path / "bad.html.part").exists()
