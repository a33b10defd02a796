// The report's parts: the thumbnails' size, scaling and encoding, the page's text for any
// name, the set's figures and flags, and the writer's files.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <jpeglib.h>

#include "common/errors.h"
#include "common/text.h"
#include "report/report_writer.h"
#include "report/thumbnail.h"

namespace miravel::report {
namespace {

// A picture of 32-bit pixels (blue, green, red, ignored) with rows `padding` bytes longer than
// the pixels need.
struct Test_Picture {
    // bytes_per_line is the step from one row to the next, padding included: 641 pixels with 12
    // bytes of padding make 641 * 4 + 12 = 2576.
    std::int64_t width, height, bytes_per_line;
    std::vector<std::uint8_t> bits;
    // Members are initialised in the order of their declaration, so bytes_per_line is ready when
    // bits takes its size from it. The 0xAB filling stays in the padding, where code that reads
    // past a row's pixels would pick it up.
    Test_Picture(std::int64_t w, std::int64_t h, std::int64_t padding = 0)
        : width(w), height(h), bytes_per_line(w * 4 + padding),
          bits(std::size_t(bytes_per_line * h), 0xAB) {}
    std::uint8_t* Pixel(std::int64_t x, std::int64_t y) {
        return &bits[std::size_t(y * bytes_per_line + x * 4)];
    }
    // The view points into bits and owns nothing, so the picture must outlive it.
    analysis::Pixel_View View() const { return {bits.data(), width, height, bytes_per_line}; }
};

// The same seed gives the same picture on every platform, as the output of mt19937 is fixed by the
// standard. The fourth byte gets noise as well, so a scaler that mixed it into a colour would be
// noticed.
Test_Picture Noise(std::int64_t w, std::int64_t h, unsigned seed, std::int64_t padding = 0) {
    Test_Picture picture(w, h, padding);
    std::mt19937 random(seed);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) picture.Pixel(x, y)[c] = std::uint8_t(random());
    return picture;
}

// Straight from the scaling's definition: each source pixel's thumbnail pixel found by its own
// search, the channels added in 64 bits, the mean rounded half up.
std::vector<std::uint8_t> Oracle_Scaled(const Test_Picture& p, Thumbnail_Size size) {
    const std::int64_t w = size.width, h = size.height;
    std::vector<std::uint64_t> sums(std::size_t(w * h * 3)), counts(std::size_t(w * h));
    // Finds the first box whose end lies beyond the pixel; box k ends at (k + 1) * from / to,
    // rounded down. With 5 pixels in 2 boxes the ends are 2 and 5, so pixels 0 and 1 go to box 0
    // and pixels 2 to 4 to box 1. The search ends for any at below from, because the last box ends
    // at from itself.
    const auto cell = [](std::int64_t at, std::int64_t from, std::int64_t to) {
        for (std::int64_t k = 0;; ++k)
            if (at < (k + 1) * from / to) return k;
    };
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x) {
            const std::int64_t X = cell(x, p.width, w), Y = cell(y, p.height, h);
            const std::uint8_t* px = &p.bits[std::size_t(y * p.bytes_per_line + x * 4)];
            const std::size_t at = std::size_t(Y * w + X);
            // The source holds blue, green, red and the result red, green, blue, so the channels
            // are taken in reverse.
            sums[at * 3] += px[2];
            sums[at * 3 + 1] += px[1];
            sums[at * 3 + 2] += px[0];
            counts[at] += 1;
        }
    std::vector<std::uint8_t> out(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const std::uint64_t n = counts[i / 3];
        // Adding half of the divisor rounds the mean half up: a sum of 5 over 2 pixels gives (10 +
        // 2) / 4 = 3. The count is not zero as long as the size is no larger than the picture,
        // since each box then holds at least one pixel.
        out[i] = std::uint8_t((2 * sums[i] + n) / (2 * n));
    }
    return out;
}

// A picture's size and the thumbnail size expected for it, in a box of 160 by 160.
struct Fit_Case {
    std::int64_t width, height;
    int fitted_width, fitted_height;
};

class Fitted_Size_Test : public testing::TestWithParam<Fit_Case> {};

// For 4000 by 3000 the longer side becomes 160 and the other 3000 * 160 / 4000 = 120.
TEST_P(Fitted_Size_Test, LongerSideBecomesTheBoxTheOtherKeepsTheProportion) {
    const Fit_Case c = GetParam();
    const Thumbnail_Size size = Fitted_Size(c.width, c.height);
    EXPECT_EQ(size.width, c.fitted_width);
    EXPECT_EQ(size.height, c.fitted_height);
}

// The rows cover both orientations, the edge of the box at 160 and 161, rounding both ways, and
// thin pictures whose short side would round to 0 and is kept at 1. A picture with a zero side
// gives 0 by 0, not a side lifted to 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Fitted_Size_Test,
    testing::Values(Fit_Case{4000, 3000, 160, 120}, Fit_Case{3000, 4000, 120, 160},
                    Fit_Case{160, 160, 160, 160}, Fit_Case{100, 50, 100, 50},   // never enlarged
                    Fit_Case{161, 161, 160, 160}, Fit_Case{1, 1000, 1, 160},
                    Fit_Case{1000, 1, 160, 1},                                  // at least one
                    Fit_Case{321, 1, 160, 1}, Fit_Case{2000, 999, 160, 80},      // 79.92 up
                    Fit_Case{2000, 1006, 160, 80},                               // 80.48 down
                    Fit_Case{0, 10, 0, 0}));

struct Scale_Case {
    // Says what the row is meant to catch; it is printed when the row fails.
    const char* fault;
    std::int64_t width, height, padding;
};

class Scaled_Rgb_Test : public testing::TestWithParam<Scale_Case> {};

TEST_P(Scaled_Rgb_Test, EveryPixelCountsOnceInTheMeanOfItsBox) {
    const Scale_Case c = GetParam();
    // The seed comes from the size, so each row has its own noise and repeats it exactly in the
    // next run.
    const Test_Picture picture = Noise(c.width, c.height, unsigned(c.width * 31 + c.height), c.padding);
    const Thumbnail_Size size = Fitted_Size(c.width, c.height);
    EXPECT_EQ(Scaled_Rgb(picture.View(), size), Oracle_Scaled(picture, size)) << c.fault;
}

// The sizes are chosen for their boxes. 1003 pixels across 160 make boxes of 6 or 7 pixels. 100000
// across make boxes 625 wide. 90000 rows make boxes of 562 or 563 rows, where one column of bright
// pixels can add up to 562 * 255 = 143310, more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Pictures, Scaled_Rgb_Test,
    testing::Values(Scale_Case{"uneven boxes across", 1003, 517, 0},
                    Scale_Case{"uneven boxes down", 517, 1003, 0},
                    Scale_Case{"padded rows", 641, 479, 12},
                    Scale_Case{"odd boxes of one pixel pair and a half", 483, 3, 0},
                    Scale_Case{"no scaling: the same pixels", 160, 97, 4},
                    Scale_Case{"one column", 1, 700, 0},
                    Scale_Case{"boxes wider than a row of totals holds", 100000, 2, 0},
                    Scale_Case{"boxes taller than 16-bit totals hold", 3, 90000, 0}));

TEST(Thumbnail_Scaler, RowsAsTheyComeGiveTheSamePixelsAsTheWholePicture) {
    const Test_Picture picture = Noise(1003, 517, 7);
    const std::vector<std::uint8_t> whole = Scaled_Rgb(picture.View(), Fitted_Size(1003, 517));
    // The steps include single rows, steps that do not divide 517, and the whole picture at once.
    for (const std::int64_t step : {1, 3, 16, 100, 517}) {
        Thumbnail_Scaler scaler(1003, 517);
        // Add_Rows takes the number of rows ready from the top, not the number of new ones. With a
        // step of 100 it is told 100, 200, up to 500, and then 517, because the last step is cut
        // to the height.
        for (std::int64_t rows = step; scaler.Rows_Added() < 517; rows += step)
            scaler.Add_Rows(picture.View(), std::min<std::int64_t>(rows, 517));
        EXPECT_EQ(scaler.Rgb(), whole) << "rows " << step << " at a time";
    }
}

TEST(Thumbnail_Maker, RowsWatchedOrWholePictureSameThumbnail) {
    loading::Picture picture = loading::New_Picture(700, 300, std::source_location::current());
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 700; ++x) picture.Row(y)[x] = loading::Rgb_Of(x, y, x ^ y);
    // The reference thumbnail, made from the finished picture in one go; each maker below must
    // produce the same bytes.
    const std::string whole = Thumbnail_Jpeg(
        {picture.Bits(), picture.Width(), picture.Height(), picture.Bytes_Per_Line()});
    ASSERT_FALSE(whole.empty());
    Thumbnail_Maker watched;
    watched.Started(picture);
    // Row counts are running totals here too: 16, 32, up to 288, and then 304 cut to 300. The
    // bound of 300 + 16 lets that last, shorter step through.
    for (int rows = 16; rows < 300 + 16; rows += 16) watched.Rows_Written(std::min(rows, 300));
    EXPECT_EQ(watched.Jpeg_Of(picture), whole);
    // Rows that stopped short (a decoding that failed and was loaded again): the whole picture.
    Thumbnail_Maker cut;
    cut.Started(picture);
    // Only 100 of 300 rows are reported, so the totals gathered so far are of no use and Jpeg_Of
    // has to start again from the picture it is given.
    cut.Rows_Written(100);
    EXPECT_EQ(cut.Jpeg_Of(picture), whole);
    // Another picture than the one watched, and none watched at all.
    loading::Picture other = loading::New_Picture(700, 300, std::source_location::current());
    // The same size but another colour, so a maker that compared sizes alone would return the
    // thumbnail of this picture.
    other.Fill(loading::Rgb_Of(1, 2, 3));
    Thumbnail_Maker wrong;
    wrong.Started(other);
    wrong.Rows_Written(300);
    EXPECT_EQ(wrong.Jpeg_Of(picture), whole);
    EXPECT_EQ(Thumbnail_Maker().Jpeg_Of(picture), whole);
}

TEST(Scaled_Rgb, LongWhiteBoxesDoNotOverflowTheirTotals) {
    // 2000 white pixels a box across, and 2000 rows a box down: totals kept too narrow would
    // wrap and darken them.
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{320000, 1}, {1, 320000}}) {
        // 320000 pixels in 160 boxes are 2000 to a box, and 2000 * 255 = 510000 does not fit in 16
        // bits.
        Test_Picture picture(width, height);
        std::fill(picture.bits.begin(), picture.bits.end(), 0xFF);
        const std::vector<std::uint8_t> rgb = Scaled_Rgb(picture.View(), Fitted_Size(width, height));
        // Either shape shrinks to 160 pixels in all, 160 by 1 or 1 by 160, with three bytes each.
        ASSERT_EQ(rgb.size(), 160u * 3);
        for (const std::uint8_t v : rgb) ASSERT_EQ(v, 255) << width << " x " << height;
    }
}

// The decoded pixels of a JPEG file, and its size; empty when it does not decode.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

// Extends libjpeg's error manager with the place to jump back to when decoding fails.
struct Decoder_Errors {
    // Must stay the first member: the error handler gets only a pointer to the manager and casts
    // it back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Any error libjpeg raises ends in an empty result, so a test sees a size of 0 by 0 and not a
// crash.
Decoded Decode_Jpeg(const std::string& file) {
    Decoded out;
    jpeg_decompress_struct info{};
    Decoder_Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    // The library's own error_exit ends the process, and a replacement must not return to the
    // decoder, hence the jump. The lambda captures nothing, as only then does it convert to a
    // plain function pointer.
    errors.manager.error_exit = [](j_common_ptr i) {
        std::longjmp(reinterpret_cast<Decoder_Errors*>(i->err)->jump, 1);
    };
    // setjmp returns 0 when first called and 1 after a jump from the handler. It stands before the
    // first decoder call that can fail, and info was zeroed above, so destroying it is harmless
    // even if creation did not finish.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    // The decoder reads the string's bytes in place, so file must stay alive until decoding ends.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&info, TRUE);
    // Has to come between reading the header, which sets a default colour space, and starting the
    // decompression, which uses the choice.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = int(info.output_width);
    out.height = int(info.output_height);
    out.rgb.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    while (info.output_scanline < info.output_height) {
        // output_scanline is moved on by jpeg_read_scanlines itself, so it serves as both the
        // loop's counter and the index of the row to fill.
        JSAMPROW row = &out.rgb[std::size_t(info.output_scanline) * std::size_t(out.width) * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

TEST(Thumbnail_Jpeg, DecodesToTheScaledPictureAtItsSize) {
    // A smooth picture, as photos are: the JPEG's losses stay small.
    Test_Picture picture(1200, 900);
    for (std::int64_t y = 0; y < picture.height; ++y)
        for (std::int64_t x = 0; x < picture.width; ++x) {
            std::uint8_t* p = picture.Pixel(x, y);
            // Each divisor is the largest value its numerator's variable reaches: 1199 across, 899
            // down and 2098 for their sum. So every channel runs from 0 to 255 without wrapping.
            p[0] = std::uint8_t(x * 255 / 1199);
            p[1] = std::uint8_t(y * 255 / 899);
            p[2] = std::uint8_t((x + y) * 255 / 2098);
        }
    const std::string jpeg = Thumbnail_Jpeg(picture.View());
    const Decoded decoded = Decode_Jpeg(jpeg);
    // These two stop the test on a mismatch, because the loop below indexes the decoded pixels by
    // the expected size.
    ASSERT_EQ(decoded.width, 160);
    ASSERT_EQ(decoded.height, 120);
    const std::vector<std::uint8_t> expected = Scaled_Rgb(picture.View(), {160, 120});
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(int(expected[i]) - int(decoded.rgb[i])));
    // JPEG does not give back exact values, so the largest difference in any channel may be up to
    // 12. Swapped channels would go far beyond that on these gradients.
    EXPECT_LE(worst, 12);
}

// The view has a null pointer, so the function must notice the zero size before it reads a pixel.
// An empty string stands for no thumbnail.
TEST(Thumbnail_Jpeg, NoPixelsNoThumbnail) {
    EXPECT_TRUE(Thumbnail_Jpeg({nullptr, 0, 0, 0}).empty());
}

// ----- The page's text -----

struct Name_Case {
    const char* fault;
    std::string name;
    // Written in the short form with brackets and braces, which the test expands before comparing.
    std::string html;
    // The same name as plain text: the escapes are there, but no markup and no entities.
    std::string text;
};

class Name_Test : public testing::TestWithParam<Name_Case> {};

// In a case's html, [...] is a byte that is no UTF-8 and {...} a control character, each
// marked as what it is.
TEST_P(Name_Test, ShownAsTextWithEveryByteThatIsNoTextVisible) {
    const Name_Case& c = GetParam();
    std::string html = c.html;
    // The replacement texts contain none of the four marks, so each replacement leaves one mark
    // fewer and the search below ends. It also means that a case's html cannot hold a literal
    // bracket or brace.
    const std::pair<char, std::string> marks[] = {
        {'[', "<span class=\"byte\" title=\"байт вне UTF-8\">"},
        {'{', "<span class=\"byte\" title=\"управляющий символ\">"},
        {']', "</span>"},
        {'}', "</span>"}};
    for (const auto& [mark, markup] : marks)
        for (std::size_t at; (at = html.find(mark)) != std::string::npos;)
            html.replace(at, 1, markup);
    EXPECT_EQ(detail::Name_Html(c.name), html) << c.fault;
    EXPECT_EQ(detail::Name_Text(c.name), c.text) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Names, Name_Test,
    testing::Values(
        Name_Case{"markup in a name", "\"><img src=x onerror=alert(1)>.jpg",
                  "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.jpg",
                  "\"><img src=x onerror=alert(1)>.jpg"},
        Name_Case{"a script in a name", "<script>alert('1')</script>.jpg",
                  "&lt;script&gt;alert(&#39;1&#39;)&lt;/script&gt;.jpg",
                  "<script>alert('1')</script>.jpg"},
        Name_Case{"Cyrillic text", "Фото & снимок.jpg", "Фото &amp; снимок.jpg", "Фото & снимок.jpg"},
        Name_Case{"Latin-1 bytes", "caf\xE9.jpg", "caf[\\xE9].jpg", "caf\\xE9.jpg"},
        Name_Case{"overlong slash", "a\xC0\xAF" "b.jpg", "a[\\xC0][\\xAF]b.jpg", "a\\xC0\\xAFb.jpg"},
        Name_Case{"surrogate", "\xED\xA0\x80.jpg", "[\\xED][\\xA0][\\x80].jpg", "\\xED\\xA0\\x80.jpg"},
        Name_Case{"cut sequence at the end", "x\xD0", "x[\\xD0]", "x\\xD0"},
        Name_Case{"line break", "a\nb.jpg", "a{\\x0A}b.jpg", "a\\x0Ab.jpg"},
        Name_Case{"tab", "a\tb.jpg", "a{\\x09}b.jpg", "a\\x09b.jpg"},
        Name_Case{"delete", "a\x7F" "b.jpg", "a{\\x7F}b.jpg", "a\\x7Fb.jpg"},
        Name_Case{"control beyond ASCII", "a\xC2\x85" "b.jpg", "a{\\u0085}b.jpg", "a\\u0085b.jpg"},
        Name_Case{"last control beyond ASCII", "\xC2\x9F", "{\\u009F}", "\\u009F"},
        Name_Case{"no-break space is text", "a\xC2\xA0" "b", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        Name_Case{"control byte alone is no UTF-8", "a\x85" "b", "a[\\x85]b", "a\\x85b"},
        Name_Case{"four-byte character", "\xF0\x9F\x93\xB7.jpg", "\xF0\x9F\x93\xB7.jpg",
                  "\xF0\x9F\x93\xB7.jpg"}));

struct Url_Case {
    const char* fault;
    // folder is what a relative name is resolved against; an absolute name ignores it.
    std::string name, folder, url;
};

class File_Url_Test : public testing::TestWithParam<Url_Case> {};

TEST_P(File_Url_Test, LeadsToTheFileOfThatName) {
    const Url_Case& c = GetParam();
    EXPECT_EQ(detail::File_Url(c.name, c.folder), c.url) << c.fault;
}

#ifndef _WIN32
// Names are encoded byte by byte without being read as text, so the single byte E9 becomes %E9 and
// the two UTF-8 bytes of "п" become %D0%BF. Slashes stay as they are, and a folder that already
// ends in one does not get a second.
INSTANTIATE_TEST_SUITE_P(
    Names, File_Url_Test,
    testing::Values(
        Url_Case{"absolute name", "/p/a b.jpg", "/w", "file:///p/a%20b.jpg"},
        Url_Case{"relative name", "x/y.jpg", "/w", "file:///w/x/y.jpg"},
        Url_Case{"folder with its slash", "y.jpg", "/", "file:///y.jpg"},
        Url_Case{"bytes that are no text", "/p/caf\xE9.jpg", "/", "file:///p/caf%E9.jpg"},
        Url_Case{"Cyrillic", "/п.jpg", "/", "file:///%D0%BF.jpg"},
        Url_Case{"address punctuation", "/a#b?c%d&e'\"<>.jpg", "/",
                 "file:///a%23b%3Fc%25d%26e%27%22%3C%3E.jpg"}));
#else
// Backslashes become slashes. A drive path follows an empty host, hence three slashes, while the
// server of a share becomes the host itself.
INSTANTIATE_TEST_SUITE_P(
    Names, File_Url_Test,
    testing::Values(
        Url_Case{"drive", "C:\\p\\a b.jpg", "D:\\w", "file:///C:/p/a%20b.jpg"},
        Url_Case{"relative name", "x\\y.jpg", "C:\\w", "file:///C:/w/x/y.jpg"},
        Url_Case{"share", "\\\\srv\\s\\a.jpg", "C:\\", "file://srv/s/a.jpg"},
        Url_Case{"Cyrillic", "C:\\п.jpg", "C:\\", "file:///C:/%D0%BF.jpg"}));
#endif

TEST(Base64, RfcVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) EXPECT_EQ(miravel::Base64(plain), encoded) << plain;
    // The length is given because the string holds a zero byte, at which the constructor would
    // otherwise stop. The bits of FF 00 FE split into 63, 48, 3 and 62, which covers both special
    // characters, "/" and "+".
    EXPECT_EQ(miravel::Base64(std::string("\xFF\x00\xFE", 3)), "/wD+");
}

TEST(Median, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    EXPECT_EQ(detail::Median({5}), 5);
    EXPECT_EQ(detail::Median({9, 1, 5}), 5);
    // Sorted, these are 1, 3, 5, 9, and the mean of the middle two is (3 + 5) / 2 = 4.
    EXPECT_EQ(detail::Median({9, 1, 5, 3}), 4);
    // Adding the two values first would give infinity, so the mean has to be formed another way.
    EXPECT_EQ(detail::Median({1e308, 1e308}), 1e308);  // no overflow on the way
}

// Makes a row that counts as measured, with a 1 by 1 picture and only the three figures the flags
// look at. The path stays empty unless the test sets one.
Row Measured(double sharpness, double brightness, double contrast) {
    Row row;
    row.measured = true;
    row.width = row.height = 1;
    row.measures.Sharpness = sharpness;
    row.measures.Brightness = brightness;
    row.measures.Contrast = contrast;
    return row;
}

// The rows' indices that carry each of the four flags.
std::array<std::vector<std::size_t>, 4> Flagged(const std::vector<Row>& rows) {
    const std::vector<unsigned> flags = detail::Flags(rows);
    // Indexed by bit: 0 for least sharp, 1 for darkest, 2 for brightest, 3 for lowest contrast.
    // The tests unpack the array in this order, so a change of the bits has to be followed there.
    std::array<std::vector<std::size_t>, 4> flagged;
    for (std::size_t i = 0; i < flags.size(); ++i)
        for (unsigned bit = 0; bit < 4; ++bit)
            if (flags[i] & (1u << bit)) flagged[bit].push_back(i);
    return flagged;
}

TEST(Flags, FivePercentOfTheMeasuredByEachMeasure) {
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i) rows.push_back(Measured(50 + i, 50 + (i * 7) % 40, 50 - i));
    rows[10] = Measured(1, 70, 50);   // least sharp
    rows[20] = Measured(2, 70, 50);   // next least sharp
    rows[30] = Measured(3, 70, 50);   // third in line: not among 40 * 5 / 100 = 2
    Row failed;                       // a failure is no picture of the set
    // Put in front, the failed row moves the others up by one, which is why row 10 is expected at
    // index 11. It gets no flag and takes no place among the 40.
    rows.insert(rows.begin(), failed);
    const auto [least_sharp, darkest, brightest, lowest_contrast] = Flagged(rows);
    EXPECT_EQ(least_sharp, (std::vector<std::size_t>{11, 21}));
    // Brightness 50 + (i * 7) % 40: 50 at i = 0, 51 at i = 23.
    EXPECT_EQ(darkest, (std::vector<std::size_t>{1, 24}));
    // 89 at i = 17, 88 at i = 34 (i * 7 % 40 = 39, 38).
    EXPECT_EQ(brightest, (std::vector<std::size_t>{18, 35}));
    // Contrast 50 - i: the last two rows.
    EXPECT_EQ(lowest_contrast, (std::vector<std::size_t>{39, 40}));
}

// Pictures of equal value are flagged all or none, never by their order.
struct Tie_Case {
    const char* fault;
    std::vector<double> values;  // of every measure: rows 0, 1, ... of 40
    // lowest is expected for sharpness, darkness and contrast alike, highest for brightness.
    std::vector<std::size_t> lowest, highest;
};

class Flag_Tie_Test : public testing::TestWithParam<Tie_Case> {};

TEST_P(Flag_Tie_Test, EqualValuesAllOrNone) {
    const Tie_Case& c = GetParam();
    std::vector<Row> rows;
    // One value fills all three measures, so a single list tests each flag's cut-off.
    for (const double v : c.values) rows.push_back(Measured(v, v, v));
    const auto [least_sharp, darkest, brightest, lowest_contrast] = Flagged(rows);
    EXPECT_EQ(least_sharp, c.lowest) << c.fault;
    EXPECT_EQ(darkest, c.lowest) << c.fault;
    EXPECT_EQ(lowest_contrast, c.lowest) << c.fault;
    EXPECT_EQ(brightest, c.highest) << c.fault;
}

// 40 values: `first` at the start, then 10, 11, 12...
std::vector<double> Rising(std::vector<double> first) {
    // After three given values the rest are 10 to 46 at indices 3 to 39, so the two highest are
    // normally rows 38 and 39.
    for (double v = 10; first.size() < 40; ++v) first.push_back(v);
    return first;
}

// Forty rows leave two places for each flag. With 1, 2, 2 the first place goes to row 0, but two
// equal rows compete for the second, so neither gets it. With three rows of 100 for two places, no
// row is flagged as brightest.
INSTANTIATE_TEST_SUITE_P(
    Sets, Flag_Tie_Test,
    testing::Values(
        Tie_Case{"all pictures equal", std::vector<double>(40, 42.5), {}, {}},
        Tie_Case{"all pictures zero", std::vector<double>(40, 0.0), {}, {}},
        Tie_Case{"three equal lowest for two places", Rising({1, 1, 1}), {}, {38, 39}},
        Tie_Case{"two equal lowest for two places", Rising({1, 1}), {0, 1}, {38, 39}},
        Tie_Case{"one lowest, then two equal at the cut-off", Rising({1, 2, 2}), {0}, {38, 39}},
        Tie_Case{"equal highest beyond the places", Rising({1, 2, 100, 100, 100}), {0, 1}, {}},
        Tie_Case{"one highest, then two equal", Rising({1, 2, 100, 99, 99}), {0, 1}, {2}}));

TEST(Flags, NoneBelowTwentyPictures) {
    std::vector<Row> rows;
    // The number of places is rounded down: 19 * 5 / 100 = 0, while 20 pictures would give 1.
    for (int i = 0; i < 19; ++i) rows.push_back(Measured(i, i, i));
    for (const unsigned flag : detail::Flags(rows)) EXPECT_EQ(flag, 0u);
}

// A text and a number: appended, not "text" + std::to_string(n), which GCC 12 at -O3 takes for
// an overlapping copy (-Wrestrict).
std::string Numbered(const char* text, long number, const char* after = "") {
    std::string out(text);
    out.append(std::to_string(number)).append(after);
    return out;
}

std::string Page_Of(const std::vector<Row>& rows, const detail::Thumbnail_Source& source = {}) {
    std::string page;
    // Stands in when the caller gives no source: each row then has an empty thumbnail, so the page
    // holds no image of its own.
    const detail::Thumbnail_Source none = [](std::size_t) { return std::string(); };
    // Write_Page hands its text over in pieces; they are joined here so that the tests can search
    // the whole page.
    detail::Write_Page(rows, Page_Options{}, source ? source : none,
                       [&](std::string_view piece) { page += piece; });
    return page;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Write_Page, HostileNamesAndErrorsStayText) {
    // Two measured rows and a failed one, so that names are tested in both kinds of row, and the
    // error description as well.
    std::vector<Row> rows{Measured(1, 2, 3), Measured(4, 5, 6), Row{}};
    rows[0].path = "\"><img src=x onerror=alert(1)>.jpg";
    rows[1].path = "<script>alert(1)</script>.jpg";
    rows[2].path = "x'><svg onload=alert(1)>.jpg";
    rows[2].error_number = 481;
    rows[2].error_description = "<b>не изображение</b>";
    const std::string page = Page_Of(rows);
    EXPECT_EQ(Count(page, "<script"), 1u) << "only the page's own script";
    // No thumbnails are supplied, so any image tag could only come from a name.
    EXPECT_EQ(Count(page, "<img"), 0u);
    EXPECT_EQ(Count(page, "<svg onload"), 0u);
    EXPECT_EQ(Count(page, "<b>"), 0u);
    EXPECT_NE(page.find("&lt;b&gt;не изображение&lt;/b&gt;"), std::string::npos);
}

TEST(Write_Page, EveryRowInOrderWithTheExactFigures) {
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i) {
        // Values such as 100.0 / 3 have no short exact decimal form, so any rounding in the page
        // would show when they are read back.
        Row row = Measured(0.1 * i, 100.0 / 3 + i, 2.0 / 3);
        row.path = Numbered("p", i, ".jpg");
        rows.push_back(row);
    }
    const std::string page = Page_Of(rows);
    std::size_t at = 0;
    for (int i = 0; i < 30; ++i) {
        const std::string id = Numbered("<tr id=\"r", i + 1, "\" data-index=\"") +
                               Numbered("", i + 1, "\" data-name=\"") + Numbered("p", i, ".jpg\"");
        // The search goes on from the previous row's place, so a row that is present but too early
        // is not found either.
        const std::size_t found = page.find(id, at);
        ASSERT_NE(found, std::string::npos) << "row " << i << " missing or out of order";
        at = found;
        const std::size_t end = page.find('>', found);
        const std::string row_text = page.substr(found, end - found);
        // The shortest form reads back as the same double.
        const std::size_t key = row_text.find(" data-brightness=\"");
        ASSERT_NE(key, std::string::npos);
        // 18 is the length of the searched text, from its leading space to the opening quote; stod
        // then stops at the closing quote. The comparison is exact on purpose.
        const double value = std::stod(row_text.substr(key + 18));
        EXPECT_EQ(value, 100.0 / 3 + i);
    }
}

TEST(Write_Page, ThumbnailAtItsFittedSize) {
    Row row = Measured(1, 2, 3);
    row.width = 4000;
    row.height = 3000;
    // The ampersand in the address must come out escaped inside the attribute. The width and
    // height follow from the row's 4000 by 3000, as the source returns only an address.
    const std::string page = Page_Of({row}, [](std::size_t) { return std::string("t/1.jpg?a&b"); });
    EXPECT_NE(page.find("<img src=\"t/1.jpg?a&amp;b\" width=\"160\" height=\"120\""), std::string::npos);
}

// ----- The writer's files -----

class Writer_Test : public testing::Test {
  protected:
    // A new folder for each test, removed with the fixture, so tests that expect an empty or an
    // exact listing do not disturb one another.
    QTemporaryDir dir;
    std::string Page() const { return (dir.path() + "/report.html").toStdString(); }
    std::string Folder() const { return (dir.path() + "/report_files").toStdString(); }
    static void Write(const std::string& path, const std::string& text) {
        QFile file(QString::fromStdString(path));
        // ASSERT leaves only this helper, which must return void for it; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), qint64(text.size()));
    }
    static std::string Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        // A file that cannot be opened reads as empty, so a test looking for text in it fails at
        // its own check.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll().toStdString();
    }
    // Thumbnail i is stored under key i and row i added without a key, so the two meet by order.
    // The contents are short texts like "JPEG0", which can be searched for because the writer
    // passes them on undecoded.
    void Fill(Report_Writer& writer, int count) {
        for (int i = 0; i < count; ++i) {
            Row row = Measured(i, i, i);
            row.path = Numbered("p", i, ".jpg");
            row.width = row.height = 10;
            writer.Store_Thumbnail(std::size_t(i), Numbered("JPEG", i));
            writer.Add(row);
        }
    }
};

TEST_F(Writer_Test, SmallSetHasItsThumbnailsInsideAndNoFolderLeft) {
    Page_Options options;
    // Three rows with a limit of 3 still count as a small set; the next test goes one row over its
    // limit.
    options.inline_limit = 3;
    {
        Report_Writer writer(Page(), options);
        Fill(writer, 3);
        writer.Finish();
    }
    const std::string page = Read(Page());
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(page.find("data:image/jpeg;base64," + miravel::Base64(Numbered("JPEG", i))),
                  std::string::npos);
    EXPECT_FALSE(QDir(QString::fromStdString(Folder())).exists());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Page() + ".part")));
}

TEST_F(Writer_Test, LargeSetHasItsThumbnailsInTheFolderBeside) {
    Page_Options options;
    options.inline_limit = 2;
    {
        Report_Writer writer(Page(), options);
        Fill(writer, 3);
        writer.Finish();
    }
    const std::string page = Read(Page());
    // Files are numbered from 1 with six digits, so the thumbnail of key 2 is 000003.jpg.
    EXPECT_NE(page.find("src=\"report_files/000003.jpg\""), std::string::npos);
    EXPECT_EQ(page.find("data:image"), std::string::npos);
    EXPECT_EQ(Read(Folder() + "/000003.jpg"), "JPEG2");
}

TEST_F(Writer_Test, UnfinishedRunLeavesNothing) {
    {
        // The writer goes out of scope without Finish, so its destructor has to remove what it had
        // begun.
        Report_Writer writer(Page());
        Fill(writer, 2);
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Writer_Test, ThumbnailsFromManyThreadsAllArrive) {
    Page_Options options;
    options.inline_limit = 0;
    Report_Writer writer(Page(), options);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Thread t takes keys t, t + 8, t + 16 and so on, 25 each, so the threads share the
            // writer but no key is stored twice.
            for (int i = t; i < 200; i += 8) writer.Store_Thumbnail(std::size_t(i), Numbered("J", i));
        });
    // All threads are joined before the first row is added, so only the storing runs in parallel
    // here.
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < 200; ++i) {
        Row row = Measured(1, 1, 1);
        row.width = row.height = 1;
        writer.Add(row);
    }
    writer.Finish();
    const std::string page = Read(Page());
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "report_files/%06d.jpg", i + 1);
        ASSERT_NE(page.find(name), std::string::npos) << name;
    }
}

TEST_F(Writer_Test, AbandonedPageLeavesNothingAndTakesNothingMore) {
    Report_Writer writer(Page());
    Fill(writer, 2);
    writer.Abandon();
    // A worker still running when the run stopped.
    writer.Store_Thumbnail(5, "late");
    // Neither the late thumbnail nor this call may throw or bring a file back; the listing below
    // must be empty.
    writer.Finish();
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(Writer_Test, RowsFindTheirThumbnailsByKey) {
    // Keys with gaps (rows of the run that are no pictures: a folder without images).
    Page_Options options;
    options.inline_limit = 0;
    Report_Writer writer(Page(), options);
    // Stored in the reverse of the rows' order, so matching by order of arrival would swap the
    // two.
    writer.Store_Thumbnail(7, "seven");
    writer.Store_Thumbnail(2, "two");
    Row first = Measured(1, 1, 1), second = Measured(2, 2, 2);
    first.path = "first.jpg";
    second.path = "second.jpg";
    writer.Add(first, 2);
    writer.Add(second, 7);
    writer.Finish();
    const std::string page = Read(Page());
    const std::size_t one = page.find("id=\"r1\""), two = page.find("id=\"r2\"");
    ASSERT_NE(two, std::string::npos);
    // The row's id comes from its position and the file's name from the key plus one: row 1 has
    // key 2 and so 000003.jpg. The next check makes sure this address stands before row 2 begins.
    EXPECT_NE(page.find("report_files/000003.jpg", one), std::string::npos);
    EXPECT_LT(page.find("report_files/000003.jpg", one), two);
    EXPECT_NE(page.find("report_files/000008.jpg", two), std::string::npos);
    EXPECT_EQ(Read(Folder() + "/000008.jpg"), "seven");
}

TEST_F(Writer_Test, FolderOfThatNameNotOursIsKept) {
    // A browser's saved page makes such folders; this one even holds a file named as ours.
    ASSERT_TRUE(QDir(dir.path()).mkdir("report_files"));
    Write(Folder() + "/000001.jpg", "the user's own");
    Write(Folder() + "/notes.txt", "notes");
    Page_Options options;
    options.inline_limit = 0;
    {
        Report_Writer writer(Page(), options);
        Fill(writer, 2);
        writer.Finish();
    }
    EXPECT_EQ(Read(Folder() + "/000001.jpg"), "the user's own");
    EXPECT_EQ(Read(Folder() + "/notes.txt"), "notes");
    // With its usual name taken by a folder it did not make, the writer adds "-2", and the page's
    // addresses have to follow.
    EXPECT_NE(Read(Page()).find("src=\"report_files-2/000001.jpg\""), std::string::npos);
    EXPECT_EQ(Read(Folder() + "-2/000001.jpg"), "JPEG0");
}

TEST_F(Writer_Test, EarlierReportsFolderIsReplaced) {
    Page_Options options;
    options.inline_limit = 0;
    // The second run has fewer rows than the first, so a third thumbnail left behind would show
    // that the folder was reused and not replaced.
    for (const int count : {3, 2}) {
        Report_Writer writer(Page(), options);
        Fill(writer, count);
        writer.Finish();
    }
    EXPECT_NE(Read(Page()).find("src=\"report_files/000002.jpg\""), std::string::npos);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Folder() + "/000003.jpg"))) << "a stale thumbnail";
    EXPECT_FALSE(QDir(QString::fromStdString(Folder() + "-2")).exists());
    EXPECT_FALSE(QDir(QString::fromStdString(Folder() + ".part")).exists());
}

TEST_F(Writer_Test, FileNamedAsTheUnfinishedPageIsKept) {
    // The writer uses this name for its unfinished page when it is free; here it belongs to
    // someone else, and the report must still be completed.
    Write(Page() + ".part", "mine");
    {
        Report_Writer writer(Page());
        Fill(writer, 1);
        writer.Finish();
    }
    EXPECT_EQ(Read(Page() + ".part"), "mine");
    EXPECT_NE(Read(Page()).find("<!DOCTYPE html>"), std::string::npos);
}

TEST_F(Writer_Test, PageNeverTakesThePlaceOfOneOfItsPictures) {
    Write(Page(), "a picture named like a page");
    // The writer is made and the row added outside the try, so the refusal is expected from
    // Finish, by which time the rows' paths are known.
    Report_Writer writer(Page());
    Row row = Measured(1, 1, 1);
    row.path = Page();
    writer.Add(row);
    try {
        writer.Finish();
        FAIL() << "the page replaced its own picture";
    } catch (const Miravel_Error& e) {
        EXPECT_EQ(e.number(), Err_Path_File_Access);
    }
    EXPECT_EQ(Read(Page()), "a picture named like a page");
}

#ifndef _WIN32
TEST_F(Writer_Test, NoFolderFifoOrDeviceIsReplaced) {
    const std::string fifo = (dir.path() + "/fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {fifo, dir.path().toStdString(), std::string("/dev/null")}) {
        try {
            // The constructor itself must refuse, before any row is added. If it returned, FAIL
            // would end the test here.
            Report_Writer writer(target);
            FAIL() << "would replace " << target;
        } catch (const Miravel_Error& e) {
            EXPECT_EQ(e.number(), Err_Path_File_Access) << target;
        }
    }
    struct stat info {};
    // lstat looks at the entry itself and does not open it, so the pipe cannot block the test.
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(fifo + ".part")));
}

TEST_F(Writer_Test, LinkToThePageIsWrittenThrough) {
    const std::string real = (dir.path() + "/real.html").toStdString();
    Write(real, "old");
    ASSERT_EQ(::symlink(real.c_str(), Page().c_str()), 0);
    {
        Report_Writer writer(Page());
        Fill(writer, 1);
        writer.Finish();
    }
    struct stat info {};
    // lstat describes the link, where stat would follow it and report the file behind.
    ASSERT_EQ(::lstat(Page().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
    EXPECT_NE(Read(real).find("<!DOCTYPE html>"), std::string::npos);
}

// A link whose file is not there yet: the page is made where it leads, never in its place.
struct Link_Case {
    const char* fault;
    std::vector<std::pair<std::string, std::string>> links;  // in the folder: name, target
    std::string folder;   // made in the folder first ("" none)
    std::string written;  // where the page is then, in the folder ("" nowhere)
    int error;            // or the run's error
};

class Link_Test : public Writer_Test, public testing::WithParamInterface<Link_Case> {};

TEST_P(Link_Test, PageWrittenWhereTheLinkLeadsAndTheLinkKept) {
    const Link_Case& c = GetParam();
    const std::string root = dir.path().toStdString() + '/';
    // The folder is made before the links, because one of the links lies inside it.
    if (!c.folder.empty()) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + c.folder)));
    }
    for (const auto& [name, target] : c.links) {
        // The temporary folder's path is not known when the table is written, so a target with a
        // leading slash is completed with it here. Other targets stay relative and are resolved by
        // the system from the folder the link lies in.
        const std::string leads_to = target.starts_with('/') ? root + target.substr(1) : target;
        ASSERT_EQ(::symlink(leads_to.c_str(), (root + name).c_str()), 0) << name;
    }
    try {
        Report_Writer writer(Page());
        Fill(writer, 1);
        writer.Finish();
        // Reached only when nothing was thrown, so a row that expects an error fails here.
        EXPECT_EQ(c.error, 0) << c.fault << ": no error";
    } catch (const Miravel_Error& e) {
        EXPECT_EQ(e.number(), c.error) << c.fault;
    }
    for (const auto& [name, target] : c.links) {
        struct stat info {};
        ASSERT_EQ(::lstat((root + name).c_str(), &info), 0) << c.fault;
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.fault << ": " << name << " replaced";
    }
    if (!c.written.empty()) {
        EXPECT_NE(Read(root + c.written).find("<!DOCTYPE html>"), std::string::npos) << c.fault;
    }
    // Nothing left anywhere but the links and what was wanted.
    QStringList left;
    // Qt leaves links that lead nowhere out of a listing unless QDir::System is set, and names
    // with a leading dot unless QDir::Hidden is. Both are needed to see everything that was left.
    QDirIterator all(dir.path(),
                     QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                     QDirIterator::Subdirectories);
    while (all.hasNext()) left << QDir(dir.path()).relativeFilePath(all.next());
    // The iterator promises no order, so both lists are sorted before they are compared.
    left.sort();
    QStringList wanted;
    for (const auto& link : c.links) wanted << QString::fromStdString(link.first);
    if (!c.folder.empty()) wanted << QString::fromStdString(c.folder);
    if (!c.written.empty()) wanted << QString::fromStdString(c.written);
    wanted.sort();
    EXPECT_EQ(left, wanted) << c.fault;
}

// In the row with out/hop.html, the second link's target x.html counts from out and not from the
// page's folder, so the page lands in out/x.html. A missing folder and a circle of links are told
// apart by their error numbers.
INSTANTIATE_TEST_SUITE_P(
    Links, Link_Test,
    testing::Values(
        Link_Case{"link to a new file", {{"report.html", "out/x.html"}}, "out", "out/x.html", 0},
        Link_Case{"absolute link to a new file", {{"report.html", "/out/x.html"}}, "out",
                  "out/x.html", 0},
        Link_Case{"links in a row to a new file",
                  {{"report.html", "hop.html"}, {"hop.html", "out/x.html"}}, "out", "out/x.html",
                  0},
        Link_Case{"link on from a folder of its own",
                  {{"report.html", "out/hop.html"}, {"out/hop.html", "x.html"}}, "out",
                  "out/x.html", 0},
        Link_Case{"link into a missing folder", {{"report.html", "nowhere/x.html"}}, "", "",
                  Err_Path_Not_Found},
        Link_Case{"link to itself", {{"report.html", "report.html"}}, "", "",
                  Err_Path_File_Access},
        Link_Case{"two links to each other",
                  {{"report.html", "b.html"}, {"b.html", "report.html"}}, "", "",
                  Err_Path_File_Access}));
#endif

TEST_F(Writer_Test, PageThatCannotBeWrittenIsToldAtOnce) {
    try {
        // The constructor has to fail on its own, so that a long run is not measured first and
        // lost at the end.
        Report_Writer writer((dir.path() + "/no such folder/report.html").toStdString());
        FAIL() << "made a page in a missing folder";
    } catch (const Miravel_Error& e) {
        EXPECT_EQ(e.number(), Err_Path_Not_Found);
    }
}

// Only an ending of the file's own name is cut. The dot in "a.b/report" belongs to the folder, and
// ".html" begins with its dot, so it counts as a name without an ending.
TEST(Thumbnail_Folder, BesideThePageWithoutItsEnding) {
    EXPECT_EQ(Thumbnail_Folder("a/report.html"), "a/report_files");
    EXPECT_EQ(Thumbnail_Folder("a.b/report"), "a.b/report_files");
    EXPECT_EQ(Thumbnail_Folder(".html"), ".html_files");
}

}  // namespace
}  // namespace miravel::report
