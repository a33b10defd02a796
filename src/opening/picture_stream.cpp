// Pictures from a stream (a pipe, standard input): decoded as their bytes come, judged as the
// same bytes in a file are.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "opening/bmp_decoder.h"
#include "opening/gif_decoder.h"
#include "opening/jpeg_decoder.h"
#include "opening/picture_loader.h"
#include "platform/readable_input.h"

namespace miravel::loading {

namespace {

// How much of a file is read at a time, as the loader reads files.
constexpr std::size_t Piece = 64 << 10;

// What the JPEG decoder is told of the size of bytes that come from a pipe while it is not
// known: more than any file holds, and small enough that no sum with it overflows.
constexpr std::int64_t Unknown_Size = std::int64_t(1) << 56;

// The most of a JPEG's headers kept to find its frame's: beyond, it is left to our decoder.
constexpr std::size_t Most_Headers = 16 << 20;

// An input whose first bytes are looked at before a decoder reads it: they are kept as they
// come, then handed out again, in one piece, before the rest.
class Looked_At_Input final : public Picture_Input {
public:
    explicit Looked_At_Input(Picture_Input& input) : input_(input) {}
    /// Takes in pieces until at least `bytes` are kept; false when the input ends first.
    bool Look_At(std::size_t bytes) {
        while (kept_.size() < bytes && !ended_) {
            const std::string_view next = input_.Next();
            if (next.empty()) ended_ = true;
            kept_.append(next);
        }
        return kept_.size() >= bytes;
    }
    std::string_view Kept() const { return kept_; }
    std::string_view Next() override {
        if (!handed_out_) {
            handed_out_ = true;
            if (!kept_.empty()) return kept_;
        }
        return ended_ ? std::string_view() : input_.Next();
    }

private:
    Picture_Input& input_;
    std::string kept_;
    bool ended_ = false;
    bool handed_out_ = false;
};

// A JPEG's frame header: its size and components.
struct Jpeg_Frame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 0;
    /// Whether our decoder reads it (one or three components: grey, YCbCr or RGB), or Qt's.
    bool Ours() const { return components == 1 || components == 3; }
};

// The frame header of a JPEG that starts with `head`: nothing while the head ends before it;
// no components when there is none before the scans.
std::optional<Jpeg_Frame> Jpeg_Frame_Of(std::string_view head) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(head[at]); };
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > head.size()) return std::nullopt;
        if (byte(at) != 0xFF) return Jpeg_Frame{};
        const unsigned char marker = byte(at + 1);
        // Fill bytes before a marker; markers that stand alone, without a length.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            if (at + 10 > head.size()) return std::nullopt;
            return Jpeg_Frame{std::int64_t(byte(at + 7)) << 8 | byte(at + 8),
                              std::int64_t(byte(at + 5)) << 8 | byte(at + 6), int(byte(at + 9))};
        }
        // Scan data before any frame header: not a JPEG we read.
        if (marker == 0xDA || marker == 0xD9) return Jpeg_Frame{};
        at += 2 + (std::size_t(byte(at + 2)) << 8 | byte(at + 3));
    }
}

// Pieces as a file's reads give them (its first three bytes, then 64 KB each), whatever sizes
// the input's own come in: libjpeg tells some damage apart differently near the end of a
// piece, so a JPEG from a pipe is judged as the same bytes in a file are.
class Regular_Pieces final : public Picture_Input {
public:
    explicit Regular_Pieces(Picture_Input& input) : input_(input), buffer_(new char[Piece]) {}
    std::string_view Next() override {
        const std::size_t want = first_ ? 3 : Piece;
        first_ = false;
        std::size_t have = 0;
        while (have < want && !ended_) {
            if (pending_.empty()) {
                pending_ = input_.Next();
                if (pending_.empty()) {
                    ended_ = true;
                    break;
                }
            }
            const std::size_t take = std::min(want - have, pending_.size());
            std::memcpy(buffer_.get() + have, pending_.data(), take);
            pending_.remove_prefix(take);
            have += take;
        }
        return {buffer_.get(), have};
    }

private:
    Picture_Input& input_;
    std::unique_ptr<char[]> buffer_;
    std::string_view pending_;
    bool first_ = true;
    bool ended_ = false;
};

// The rest of an input after its kept first bytes, all in memory, counted in `claim` as it
// grows.
std::string Rest_Of(Looked_At_Input& input, std::optional<Memory_Claim>& claim,
                    std::source_location where) {
    std::string bytes;
    std::size_t claimed = 0;
    for (std::string_view next = input.Next(); !next.empty(); next = input.Next()) {
        if (bytes.size() + next.size() > claimed) {
            claimed = std::max(2 * claimed, std::size_t(1) << 20);
            claimed = std::max(claimed, bytes.size() + next.size());
            claim.reset();
            claim.emplace(1, 1, std::int64_t(claimed), where);
            bytes.reserve(claimed);
        }
        bytes.append(next);
    }
    return bytes;
}

// Standard input, piece by piece.
class Standard_Input final : public Picture_Input {
public:
    explicit Standard_Input(std::source_location where)
        : input_("-", platform::Readable_Input::Mode::As_Bytes, where), where_(where) {}
    std::string_view Next() override {
        piece_ = input_.Read_Some(where_);
        return piece_;
    }

private:
    platform::Readable_Input input_;
    std::source_location where_;
    std::string piece_;
};

}  // namespace

Picture Load_Input(Picture_Input& input, Rgb background, std::source_location where) {
    try {
        Looked_At_Input looked(input);
        // Enough to tell the formats apart: "GIF89a".
        looked.Look_At(6);
        const std::string_view head = looked.Kept();
        if (head.empty()) throw Miravel_Error(Err_Invalid_Picture, where);
        // A stream's length is unknown to the decoders (-1): they judge it by reading on.
        if (Looks_Like_Bmp(head)) return Decode_Bmp(looked, -1, background, where);
        if (Looks_Like_Gif(head)) return Decode_Gif(looked, background, where);
        if (Looks_Like_Jpeg(head)) {
            // Its headers before the frame's (EXIF and the like) are kept until that one shows
            // whether our decoder reads it.
            std::optional<Jpeg_Frame> frame;
            bool ended = false;
            for (std::size_t want = 4096;; want *= 2) {
                frame = Jpeg_Frame_Of(looked.Kept());
                if (frame || ended || want > Most_Headers) break;
                ended = !looked.Look_At(want);
            }
            if (!frame || frame->Ours()) {
                // The decoder refuses a file too short for its blocks before decoding it: as
                // many bytes as that takes at most are kept, and a stream that ends first is
                // as long as what came.
                std::int64_t size = Unknown_Size;
                if (frame && frame->width * frame->height <= Max_Picture_Pixels) {
                    const std::int64_t most_blocks =
                        frame->components * ((frame->width + 7) / 8) * ((frame->height + 7) / 8);
                    if (!looked.Look_At(std::size_t(most_blocks * 2 / 8 + 16)))
                        size = std::int64_t(looked.Kept().size());
                } else if (!frame && ended) {
                    size = std::int64_t(looked.Kept().size());
                }
                Regular_Pieces pieces(looked);
                Picture picture = Decode_Jpeg(pieces, size, where);
                if (picture.Is_Null()) throw Miravel_Error(Err_Invalid_Picture, where);
                return picture;
            }
        }
        std::optional<Memory_Claim> claim;
        const std::string bytes = Rest_Of(looked, claim, where);
        return Load_From_Memory(bytes, background, where);
    } catch (const std::bad_alloc&) {
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
}

Picture Load_Standard_Input(Rgb background, std::source_location where) {
    Standard_Input input(where);
    return Load_Input(input, background, where);
}

}  // namespace miravel::loading
