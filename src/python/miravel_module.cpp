// The Python module's native part: the same loading and measuring as miravel-measure, with the
// interpreter lock released while a picture is decoded and measured.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QByteArray>
#include <QString>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <new>
#include <source_location>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/statistics.h"
#include "common/errors.h"
#include "common/version.h"
#include "measure/measure_cli.h"
#include "opening/picture.h"
#include "opening/picture_memory.h"
#include "opening/picture_image.h"
#include "report/report_writer.h"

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

// budget: the most the load may take, in bytes, beside the machine's own limits (0: none); a
// picture that needs more is error 7.
// The outcome as a tuple, with the thumbnail's JPEG bytes after it when one was asked for.
py::object Outcome_Object(const measure::Outcome& outcome, const std::string* thumbnail) {
    py::tuple fields = py::cast(To_Tuple(outcome));
    if (thumbnail == nullptr) return fields;
    return fields + py::make_tuple(py::bytes(*thumbnail));
}

// budget: the most the load may take, in bytes, beside the machine's own limits (0: none); a
// picture that needs more is error 7. thumbnail: the report's thumbnail too, made from the
// picture measured.
py::object Measure_Path(const py::bytes& path, int error_number, int threads, std::int64_t budget,
                        bool thumbnail) {
    const measure::Item item{std::string(std::string_view(path)), error_number};
    const int count = Thread_Count(threads);
    measure::Outcome outcome;
    std::string jpeg;
    {
        py::gil_scoped_release unlocked;
        // On the thread that loads, for as long as the picture lives.
        const loading::Memory_Allowance allowance(budget);
        measure::Thumbnail_Seen seen;
        outcome = measure::Measure_File(item, count, analysis::Thread_Share::All,
                                        thumbnail ? &seen : nullptr);
        jpeg = seen.Take_Jpeg();
    }
    return Outcome_Object(outcome, thumbnail ? &jpeg : nullptr);
}

py::object Measure_Bytes(py::handle data, int threads, std::int64_t budget, bool thumbnail) {
    const Buffer buffer(data, PyBUF_SIMPLE);
    const int count = Thread_Count(threads);
    // The caller's bytes are read in place; the buffer stays exported until the end.
    const std::string_view contents(static_cast<const char*>((*buffer).buf),
                                    static_cast<std::size_t>((*buffer).len));
    measure::Outcome outcome;
    std::string jpeg;
    {
        py::gil_scoped_release unlocked;
        const loading::Memory_Allowance allowance(budget);
        measure::Thumbnail_Seen seen;
        outcome = measure::Measure_Loaded([&] { return loading::Load_From_Memory(contents); }, count,
                                          analysis::Thread_Share::All, thumbnail ? &seen : nullptr);
        jpeg = seen.Take_Jpeg();
    }
    return Outcome_Object(outcome, thumbnail ? &jpeg : nullptr);
}

// The report page, written as its rows come (miravel.report).
class Python_Report {
  public:
    Python_Report(const py::bytes& path, const std::string& decimal) {
        report::Page_Options options;
        options.decimal_separator = decimal;
        try {
            writer_ = std::make_unique<report::Report_Writer>(std::string(std::string_view(path)), options);
        } catch (const Miravel_Error& e) {
            Raise(e, path);
        }
    }

    // One row: the path's bytes, the size and the six measures, the error (0 and "" for a
    // picture measured), and the thumbnail's JPEG bytes (empty for none).
    void Add(const py::bytes& path, std::int64_t width, std::int64_t height, double red, double green,
             double blue, double brightness, double contrast, double sharpness, int error_number,
             const std::string& error_description, const py::bytes& thumbnail) {
        Writer();
        report::Row row;
        row.path = std::string(std::string_view(path));
        row.measured = error_number == 0;
        row.width = width;
        row.height = height;
        row.measures = {red, green, blue, brightness, contrast, sharpness};
        row.error_number = error_number;
        row.error_description = error_description;
        const std::string_view jpeg(thumbnail);
        py::gil_scoped_release unlocked;
        if (row.measured && !jpeg.empty()) writer_->Store_Thumbnail(writer_->Rows(), jpeg);
        writer_->Add(std::move(row));
    }

    void Finish(const py::bytes& path) {
        Writer();
        try {
            py::gil_scoped_release unlocked;
            writer_->Finish();
        } catch (const Miravel_Error& e) {
            writer_.reset();
            Raise(e, path);
        }
        writer_.reset();
    }

  private:
    report::Report_Writer& Writer() {
        if (!writer_) throw py::value_error("the report is already written");
        return *writer_;
    }
    // As the Python side raises the program's errors: (number, description, path).
    [[noreturn]] static void Raise(const Miravel_Error& e, const py::bytes& path) {
        PyErr_SetObject(PyExc_OSError, py::make_tuple(e.number(), e.description(), path).ptr());
        throw py::error_already_set();
    }
    std::unique_ptr<report::Report_Writer> writer_;
};

// Where each colour of a pixel is among its bytes; alpha < 0: none (opaque). Premultiplied:
// the colours are already multiplied by the alpha. Inks: cyan, magenta, yellow and black in
// the bytes of red, green, blue and alpha.
struct Pixel_Layout {
    int channels;
    int red, green, blue, alpha;
    bool premultiplied = false;
    bool inks = false;
};

// Names the layouts: "L" grey, "LA" grey and alpha, "RGB"/"BGR", "RGBA"/"BGRA", "RGBX" (the
// fourth byte unused), "RGBa" and "La" (premultiplied alpha), "CMYK" (inks).
Pixel_Layout Layout_Named(const std::string& name) {
    static const std::pair<const char*, Pixel_Layout> known[] = {
        {"L", {1, 0, 0, 0, -1}},      {"LA", {2, 0, 0, 0, 1}},      {"RGB", {3, 0, 1, 2, -1}},
        {"BGR", {3, 2, 1, 0, -1}},    {"RGBA", {4, 0, 1, 2, 3}},    {"BGRA", {4, 2, 1, 0, 3}},
        {"RGBX", {4, 0, 1, 2, -1}},   {"RGBa", {4, 0, 1, 2, 3, true}}, {"La", {2, 0, 0, 0, 1, true}},
        {"CMYK", {4, 0, 1, 2, 3, false, true}},
    };
    for (const auto& [known_name, layout] : known)
        if (name == known_name) return layout;
    throw py::value_error("unknown pixel layout " + name);
}

// A pixel with an alpha drawn over the background, as the loader draws one read from a file.
std::uint32_t Over_Background(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    if (a == 255) return loading::Rgb_Of(r, g, b);
    const auto mix = [a](std::uint32_t c, std::uint32_t under) {
        return (c * a + under * (255 - a) + 127) / 255;
    };
    return loading::Rgb_Of(mix(r, loading::Red_Of(loading::Background)),
                           mix(g, loading::Green_Of(loading::Background)),
                           mix(b, loading::Blue_Of(loading::Background)));
}

// The same for colours premultiplied by the alpha (each c * a / 255 rounded): the background's
// share is added as Over_Background rounds it, which for the white background is exactly 255 - a,
// so a pixel gives what its unmultiplied colour gives.
std::uint32_t Premultiplied_Over_Background(std::uint32_t r, std::uint32_t g, std::uint32_t b,
                                            std::uint32_t a) {
    const auto under = [a](std::uint32_t c, std::uint32_t background) {
        return std::min<std::uint32_t>(255, c + (background * (255 - a) + 127) / 255);
    };
    return loading::Rgb_Of(under(r, loading::Red_Of(loading::Background)),
                           under(g, loading::Green_Of(loading::Background)),
                           under(b, loading::Blue_Of(loading::Background)));
}

// Measures height x width pixels of `layout`, each byte at base + y * row_step + x *
// column_step + channel * channel_step; called with the interpreter lock released.
Outcome_Tuple Measure_Strided(const std::uint8_t* base, std::int64_t height, std::int64_t width,
                              std::int64_t row_step, std::int64_t column_step,
                              std::int64_t channel_step, Pixel_Layout layout, int count) {
    return To_Tuple(measure::Measure_Loaded(
        [&] {
            // The same limits as a loaded file: the memory check and the largest picture.
            const loading::Memory_Claim claim(width, height, 0, std::source_location::current());
            // The kernels read 32-bit pixels (blue, green, red, ignored): the caller's pixels
            // are read in place into one picture of that layout.
            loading::Picture picture = loading::New_Picture(static_cast<int>(width),
                                                            static_cast<int>(height),
                                                            std::source_location::current());
            unsigned char* bits = picture.Bits();
            const std::ptrdiff_t line = picture.Bytes_Per_Line();
            const std::int64_t red = layout.red * channel_step, green = layout.green * channel_step,
                               blue = layout.blue * channel_step;
            for (std::int64_t y = 0; y < height; ++y) {
                auto* out = reinterpret_cast<std::uint32_t*>(bits + y * line);
                const std::uint8_t* row = base + y * row_step;
                if (layout.alpha < 0) {
                    for (std::int64_t x = 0; x < width; ++x) {
                        const std::uint8_t* p = row + x * column_step;
                        out[x] = loading::Rgb_Of(p[red], p[green], p[blue]);
                    }
                } else if (layout.inks) {
                    // As the reader of CMYK JPEG files draws them: each colour is what neither
                    // its ink nor the black covers, rounded down.
                    const std::int64_t black = layout.alpha * channel_step;
                    const auto paper = [](std::uint32_t ink, std::uint32_t k) {
                        return (255 - ink) * (255 - k) / 255;
                    };
                    for (std::int64_t x = 0; x < width; ++x) {
                        const std::uint8_t* p = row + x * column_step;
                        out[x] = loading::Rgb_Of(paper(p[red], p[black]), paper(p[green], p[black]),
                                                 paper(p[blue], p[black]));
                    }
                } else if (layout.premultiplied) {
                    const std::int64_t alpha = layout.alpha * channel_step;
                    for (std::int64_t x = 0; x < width; ++x) {
                        const std::uint8_t* p = row + x * column_step;
                        out[x] = Premultiplied_Over_Background(p[red], p[green], p[blue], p[alpha]);
                    }
                } else {
                    const std::int64_t alpha = layout.alpha * channel_step;
                    for (std::int64_t x = 0; x < width; ++x) {
                        const std::uint8_t* p = row + x * column_step;
                        out[x] = Over_Background(p[red], p[green], p[blue], p[alpha]);
                    }
                }
            }
            return picture;
        },
        count));
}

// An array of uint8: height x width (grey), or height x width x 1, 3 or 4 channels (grey,
// colour, colour and alpha), the colours in `order` ("RGB" or "BGR").
Outcome_Tuple Measure_Pixels(py::handle array, const std::string& order, int threads,
                             std::int64_t budget) {
    const Buffer buffer(array, PyBUF_STRIDES | PyBUF_FORMAT);
    const Py_buffer& b = *buffer;
    const std::string format = b.format ? b.format : "B";
    const bool bytes = b.itemsize == 1 && (format == "B" || format == "=B" || format == "<B" ||
                                           format == ">B" || format == "|B");
    const std::int64_t channels = b.ndim == 3 ? b.shape[2] : 1;
    if (!bytes || (b.ndim != 2 && b.ndim != 3) || (channels != 1 && channels != 3 && channels != 4))
        throw py::value_error(
            "pixels must be an array of uint8: height x width (grey), height x width x 3 "
            "(colour) or height x width x 4 (colour and alpha)");
    const Pixel_Layout layout =
        channels == 1 ? Layout_Named("L") : Layout_Named(channels == 4 ? order + "A" : order);
    const int count = Thread_Count(threads);
    const auto* base = static_cast<const std::uint8_t*>(b.buf);
    const std::int64_t channel_step = b.ndim == 3 ? b.strides[2] : 0;
    py::gil_scoped_release unlocked;
    const loading::Memory_Allowance allowance(budget);
    return Measure_Strided(base, b.shape[0], b.shape[1], b.strides[0], b.strides[1], channel_step,
                           layout, count);
}

// Rows of packed pixels, as a PIL image's bytes come.
Outcome_Tuple Measure_Packed(py::handle data, std::int64_t width, std::int64_t height,
                             const std::string& layout_name, int threads, std::int64_t budget) {
    const Pixel_Layout layout = Layout_Named(layout_name);
    const Buffer buffer(data, PyBUF_SIMPLE);
    if (width < 0 || height < 0 || (*buffer).len != width * height * layout.channels)
        throw py::value_error("the pixels' bytes do not match their size");
    const int count = Thread_Count(threads);
    const auto* base = static_cast<const std::uint8_t*>((*buffer).buf);
    py::gil_scoped_release unlocked;
    const loading::Memory_Allowance allowance(budget);
    return Measure_Strided(base, height, width, width * layout.channels, layout.channels, 1,
                           layout, count);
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
    // Nothing of Qt's global state is set here (logging rules, message handler, library paths):
    // they belong to the host, which may be a Qt application of its own.
    // The module has no program folder to find the readers' module in: they are linked in.
    loading::Use_Linked_Other_Formats();
    m.def("measure_path", &Measure_Path, py::arg("path"), py::arg("error_number"),
          py::arg("threads"), py::arg("budget") = 0, py::arg("thumbnail") = false);
    m.def("measure_bytes", &Measure_Bytes, py::arg("data"), py::arg("threads"),
          py::arg("budget") = 0, py::arg("thumbnail") = false);
    py::class_<Python_Report>(m, "Report")
        .def(py::init<const py::bytes&, const std::string&>(), py::arg("path"), py::arg("decimal"))
        .def("add", &Python_Report::Add)
        .def("finish", &Python_Report::Finish, py::arg("path"));
    m.def("measure_pixels", &Measure_Pixels, py::arg("array"), py::arg("order"), py::arg("threads"),
          py::arg("budget") = 0);
    m.def("measure_packed", &Measure_Packed, py::arg("data"), py::arg("width"), py::arg("height"),
          py::arg("layout"), py::arg("threads"), py::arg("budget") = 0);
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
    // The four-part version ("1.2.0.0"): the package's, the same release as the one shown.
    m.attr("package_version") = MIRAVEL_FILE_VERSION;
}
