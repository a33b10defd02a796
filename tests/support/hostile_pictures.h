#pragma once
// Damaged and hostile picture files, made byte by byte, for the loader's tests, the front ends'
// tests and the fuzzers' seeds. Each holds exactly one fault and is a few hundred bytes where
// the fault allows it.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <vector>

namespace miravel::test {

/// A photo-like picture: smooth gradients and some detail, so JPEG has real work to do.
QImage Photo_Like(int width, int height);

struct Jpeg_Options {
    bool progressive = false;
    bool grey = false;
    int restart_rows = 0;     ///< a restart marker every this many MCU rows
    bool separate_scans = false;  ///< sequential, one scan for each component
    bool two_scans = false;       ///< greyscale, progressive: all DC, then all AC at full precision
};

/// The picture as a JPEG written by libjpeg.
QByteArray Encode_Jpeg(const QImage& image, const Jpeg_Options& options = {});

/// The offset of the first entropy-coded byte after the `n`th scan header (0 the first).
qsizetype Scan_Data(const QByteArray& jpeg, int n);

/// A progressive greyscale JPEG of a DC scan and an AC scan, the AC scan repeated `repeats` more
/// times (each repeat rewrites the same coefficients: a valid file that takes long).
QByteArray Jpeg_With_Repeated_Scans(const QImage& image, int repeats);

/// A JPEG frame of width x height whose data ends after a few bytes of its scan, closed by an
/// end marker.
QByteArray Jpeg_Declaring(int width, int height);

/// A PNG that declares width x height and whose data ends at once.
QByteArray Png_Declaring(int width, int height);

/// An icon file (.ico) holding one image, given as its bytes (a PNG or a bitmap).
QByteArray Icon_Holding(const QByteArray& image);

/// A BMP whose pixel rows stop halfway.
QByteArray Bmp_Cut_Short();

/// The hostile files the front ends must refuse, by name, with the error each must give.
struct Hostile_File {
    QString name;
    QByteArray bytes;
    int error;
};
std::vector<Hostile_File> Hostile_Files();

}  // namespace miravel::test
