// Fuzz target: any bytes through the loader's whole in-memory path (format sniffing, the JPEG
// fast path, our BMP and GIF decoders, Qt's readers and the flattening). A load either gives an
// opaque RGB32 picture, the same one every time, or a Miravel_Error; anything else is a finding.

#include <QCoreApplication>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/errors.h"
#include "opening/picture_image.h"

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
    return 0;
}
