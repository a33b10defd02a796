// The Python module's native part: the same loading and measuring as miravel-measure, with the
// interpreter lock released while a picture is decoded and measured.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <new>
#include <source_location>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/statistics.h"
#include "common/errors.h"
#include "measure/measure_cli.h"
#include "opening/picture_image.h"

namespace py = pybind11;

namespace {

using namespace miravel;

// width, height, the six measures, error number (0: measured), error description.
using Outcome_Tuple =
    std::tuple<std::int64_t, std::int64_t, double, double, double, double, double, double, int,
               std::string>;

Outcome_Tuple To_Tuple(const measure::Outcome& o) {
    const analysis::Measures& m = o.measures;
    return {o.width,        o.height,     m.Red, m.Green, m.Blue, m.Brightness, m.Contrast,
            m.Sharpness,    o.error_number, o.error_description};
}

// The same limit miravel-measure puts on --jobs; 0 means one thread per processor.
int Thread_Count(int threads) {
    if (threads < 0 || threads > 1024)
        throw py::value_error("threads must be between 1 and 1024 (or None for one per processor)");
    return threads == 0 ? std::max(1, QThread::idealThreadCount()) : threads;
}

// A buffer held for the length of one call and released even when the call throws.
class Buffer {
  public:
    Buffer(py::handle object, int flags) {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    ~Buffer() { PyBuffer_Release(&view_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    const Py_buffer& operator*() const { return view_; }

  private:
    Py_buffer view_{};
};

Outcome_Tuple Measure_Path(const py::bytes& path, int error_number, int threads) {
    const measure::Item item{std::string(std::string_view(path)), error_number};
    const int count = Thread_Count(threads);
    py::gil_scoped_release unlocked;
    return To_Tuple(measure::Measure_File(item, count));
}

Outcome_Tuple Measure_Bytes(py::handle data, int threads) {
    const Buffer buffer(data, PyBUF_SIMPLE);
    const int count = Thread_Count(threads);
    // The caller's bytes are read in place; the buffer stays exported until the end.
    const std::string_view contents(static_cast<const char*>((*buffer).buf),
                                    static_cast<std::size_t>((*buffer).len));
    py::gil_scoped_release unlocked;
    return To_Tuple(
        measure::Measure_Loaded([&] { return loading::Load_From_Memory(contents); }, count));
}

Outcome_Tuple Measure_Pixels(py::handle array, int threads) {
    const Buffer buffer(array, PyBUF_STRIDES | PyBUF_FORMAT);
    const Py_buffer& b = *buffer;
    const std::string format = b.format ? b.format : "B";
    if (b.ndim != 3 || b.shape[2] != 3 || b.itemsize != 1 || (format != "B" && format != "=B"))
        throw py::value_error("pixels must be a height x width x 3 array of uint8 (RGB)");
    const int count = Thread_Count(threads);
    const std::int64_t height = b.shape[0], width = b.shape[1];
    const auto* base = static_cast<const std::uint8_t*>(b.buf);
    const std::int64_t row_step = b.strides[0], column_step = b.strides[1],
                       channel_step = b.strides[2];
    py::gil_scoped_release unlocked;
    return To_Tuple(measure::Measure_Loaded(
        [&] {
            // The same limits as a loaded file: the memory check and the largest picture.
            const loading::Memory_Claim claim(width, height, 0, std::source_location::current());
            // The kernels read 32-bit pixels (blue, green, red, ignored): the caller's array is
            // read in place into one picture of that layout.
            loading::Picture picture = loading::New_Picture(static_cast<int>(width),
                                                            static_cast<int>(height),
                                                            std::source_location::current());
            unsigned char* bits = picture.Bits();
            const std::ptrdiff_t line = picture.Bytes_Per_Line();
            for (std::int64_t y = 0; y < height; ++y) {
                auto* out = reinterpret_cast<std::uint32_t*>(bits + y * line);
                const std::uint8_t* row = base + y * row_step;
                for (std::int64_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = row + x * column_step;
                    out[x] = 0xFF000000u | std::uint32_t{p[0]} << 16 |
                             std::uint32_t{p[channel_step]} << 8 | p[2 * channel_step];
                }
            }
            return picture;
        },
        count));
}

std::vector<std::tuple<py::bytes, int>> Expand(const std::vector<py::bytes>& paths) {
    std::vector<std::string> native;
    native.reserve(paths.size());
    for (const py::bytes& path : paths) {
        const std::string_view bytes(path);
        native.emplace_back(bytes);
    }
    std::vector<measure::Item> items;
    {
        py::gil_scoped_release unlocked;
        items = measure::Expand_Paths(native);
    }
    std::vector<std::tuple<py::bytes, int>> out;
    out.reserve(items.size());
    for (const measure::Item& item : items)
        out.emplace_back(py::bytes(item.path.data(), item.path.size()),
                         item.error_number);
    return out;
}

std::string Result_Text(double red, double green, double blue, double brightness,
                        double contrast, double sharpness, const std::string& decimal) {
    return analysis::Result_Text({red, green, blue, brightness, contrast, sharpness}, decimal);
}

}  // namespace

PYBIND11_MODULE(_miravel, m) {
    m.doc() = "The measuring engine of miravel-measure (use the miravel package instead).";
    // The image readers' own warnings stay quiet, as in miravel-measure; QT_LOGGING_RULES can
    // still bring them back.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    // The module has no program folder to find the readers' module in: they are linked in.
    loading::Use_Linked_Other_Formats();
    m.def("measure_path", &Measure_Path, py::arg("path"), py::arg("error_number"),
          py::arg("threads"));
    m.def("measure_bytes", &Measure_Bytes, py::arg("data"), py::arg("threads"));
    m.def("measure_pixels", &Measure_Pixels, py::arg("array"), py::arg("threads"));
    m.def("expand_paths", &Expand, py::arg("paths"));
    m.def("result_text", &Result_Text);
    m.def("error_description", [](int number) { return Error_Description(number); });
    m.def("processors", [] { return std::max(1, QThread::idealThreadCount()); });
    {
        // "miravel-measure 1.02\n": the last word.
        std::string version = measure::Version_Text();
        while (!version.empty() && (version.back() == '\n' || version.back() == ' ')) version.pop_back();
        m.attr("version") = version.substr(version.rfind(' ') + 1);
    }
}
