#pragma once
// Inputs for the decoders that hand a picture's bytes out as a file read does: in pieces of a
// chosen size, or followed by padding without end (a picture with gigabytes of zeros after it),
// counting what the decoder took.

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "opening/picture_input.h"

namespace miravel::test {

/// The bytes in pieces of `piece` bytes (the last one shorter).
class Chopped_Input final : public loading::Picture_Input {
public:
    Chopped_Input(const QByteArray& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    std::string_view Next() override {
        const std::size_t at = std::min(at_, std::size_t(bytes_.size()));
        const std::size_t length = std::min(piece_, std::size_t(bytes_.size()) - at);
        at_ = at + length;
        return {bytes_.constData() + at, length};
    }

private:
    QByteArray bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

/// The bytes, then zeros in pieces of 64 KB without end; a read of more than `most_padding`
/// bytes of zeros fails (57), so that a decoder reading on cannot run for ever.
class Padded_Input final : public loading::Picture_Input {
public:
    static constexpr std::size_t Piece = 64 << 10;
    /// As large as a file the zeros make: the picture and 4 GiB after it.
    static constexpr std::int64_t Padded_Size = std::int64_t(4) << 30;

    explicit Padded_Input(const QByteArray& bytes, std::uint64_t most_padding = 64 << 20)
        : bytes_(bytes), most_padding_(most_padding) {}
    std::string_view Next() override {
        if (!started_) {
            started_ = true;
            taken_ += std::uint64_t(bytes_.size());
            return {bytes_.constData(), std::size_t(bytes_.size())};
        }
        if (padding_taken_ >= most_padding_) throw Miravel_Error(Err_Device_IO);
        padding_taken_ += Piece;
        taken_ += Piece;
        static const char zeros[Piece] = {};
        return {zeros, Piece};
    }
    /// Every byte handed out so far.
    std::uint64_t Taken() const { return taken_; }
    /// The bytes of padding handed out so far.
    std::uint64_t Padding_Taken() const { return padding_taken_; }
    std::int64_t Size() const { return std::int64_t(bytes_.size()) + Padded_Size; }

private:
    QByteArray bytes_;
    std::uint64_t most_padding_;
    bool started_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t padding_taken_ = 0;
};

}  // namespace miravel::test
