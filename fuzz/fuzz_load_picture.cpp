// Fuzz target: any bytes through the loader's whole in-memory path (format sniffing, the JPEG
// fast path, our BMP and GIF decoders, Qt's readers and the flattening). A load either gives an
// opaque RGB32 picture, the same one every time, or a Miravel_Error; anything else is a finding.
// Our BMP and GIF decoders, handed the bytes in small pieces as a file's reads give them, must
// give the same picture or the same error.

#include <QCoreApplication>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/errors.h"
#include "opening/bmp_decoder.h"
#include "opening/gif_decoder.h"
#include "opening/picture_image.h"
#include "opening/picture_input.h"

namespace {

// The bytes in pieces of one size, as a file's reads hand them out.
class Pieces final : public miravel::loading::Picture_Input {
public:
    Pieces(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::string_view Next() override {
        const std::string_view next = bytes_.substr(0, piece_);
        bytes_.remove_prefix(next.size());
        return next;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

// Our BMP and GIF decoders read from pieces of the file: the same picture as from the whole of
// it, or the same error (0: a picture; -1: another format). (libjpeg's Huffman decoder takes
// another path near the end of a piece, which can tell corrupt data apart differently.)
int Decode_In_Pieces(std::string_view bytes, std::size_t piece, miravel::loading::Picture* out) {
    using namespace miravel::loading;
    Pieces input(bytes, piece);
    const auto where = std::source_location::current();
    try {
        if (Looks_Like_Bmp(bytes)) {
            *out = Decode_Bmp(input, std::int64_t(bytes.size()), Background, where);
        } else if (Looks_Like_Gif(bytes)) {
            *out = Decode_Gif(input, Background, where);
        } else {
            return -1;
        }
    } catch (const miravel::Miravel_Error& error) {
        return error.number();
    }
    return 0;
}

// A picture's size and a hash of its pixels.
struct Look {
    int width = 0;
    int height = 0;
    std::uint64_t hash = 0;
    bool operator==(const Look&) const = default;
};

Look Look_At(const miravel::loading::Picture& picture) {
    Look look{picture.Width(), picture.Height(), 1469598103934665603ull};
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint32_t* row = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x) look.hash = (look.hash ^ row[x]) * 1099511628211ull;
    }
    return look;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Like miravel-measure: a core application only, no display.
    static QCoreApplication app(*argc, *argv);
    // Within the fuzzer's memory limit (2 GB, with the sanitizer's share), but large enough that
    // the loader's own checks of size and memory, not this ceiling, refuse the hostile files.
    miravel::loading::Limit_Picture_Memory(std::int64_t(512) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QImage picture = miravel::Load_Picture_From_Memory(bytes);
        if (picture.isNull() || picture.format() != QImage::Format_RGB32) std::abort();
        for (int y = 0; y < picture.height(); ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(row[x]) != 255) std::abort();
        }
        // Pixels left undefined would differ from one load to the next.
        if (miravel::Load_Picture_From_Memory(bytes) != picture) std::abort();
    } catch (const miravel::Miravel_Error&) {
    }
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    int whole_error = 0;
    Look whole;
    try {
        whole = Look_At(miravel::loading::Load_From_Memory(view));
    } catch (const miravel::Miravel_Error& error) {
        whole_error = error.number();
    }
    // The first picture is gone by now: both would not always fit in the memory allowed.
    miravel::loading::Picture pieces;
    const std::size_t piece = 1 + (size > 0 ? data[size / 2] % 61 : 0);
    const int pieces_error = Decode_In_Pieces(view, piece, &pieces);
    if (pieces_error == -1) return 0;
    if (pieces_error != whole_error) std::abort();
    if (pieces_error == 0 && Look_At(pieces) != whole) std::abort();
    return 0;
}
