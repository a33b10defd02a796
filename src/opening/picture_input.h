#pragma once
// A picture file's bytes as the decoders read them: piece by piece, front to back, and only as
// far as the picture needs, so whatever follows it in the file is never read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace miravel::loading {

/// Where a picture's bytes come from, piece by piece as the decoder asks for them.
class Picture_Input {
public:
    virtual ~Picture_Input() = default;
    /// The next bytes, valid until the next call; empty at the end of the data. May throw the
    /// program's errors (a read error), which the decoding then throws.
    virtual std::string_view Next() = 0;
};

/// The whole of the data in one piece.
class Memory_Input final : public Picture_Input {
public:
    explicit Memory_Input(std::string_view data) : data_(data) {}
    std::string_view Next() override {
        const std::string_view next = data_;
        data_ = {};
        return next;
    }

private:
    std::string_view data_;
};

/// Reads an input front to back with a look-ahead of a few bytes: a piece is used where it
/// lies, and only bytes that a look-ahead needs across the end of a piece are copied (so the
/// window holds at most the look-ahead asked for and a piece).
class Input_Window {
public:
    explicit Input_Window(Picture_Input& input) : input_(input) {}
    Input_Window(const Input_Window&) = delete;
    Input_Window& operator=(const Input_Window&) = delete;

    /// Makes `bytes` bytes from the current place readable at Data(); returns how many are,
    /// fewer only where the input ends first.
    std::size_t Need(std::size_t bytes);
    /// The bytes from the current place, as many as the last Need said.
    const unsigned char* Data() const {
        return carry_used_ > carry_at_ ? carry_.get() + carry_at_
                                       : reinterpret_cast<const unsigned char*>(piece_.data());
    }
    /// Goes `bytes` further, reading through what is not needed; returns how many it went,
    /// fewer only where the input ends first.
    std::uint64_t Skip(std::uint64_t bytes);
    /// How far from the start the current place is.
    std::uint64_t Position() const { return position_; }

private:
    bool Pull();

    Picture_Input& input_;
    std::string_view piece_;
    std::unique_ptr<unsigned char[]> carry_;
    std::size_t carry_size_ = 0;
    std::size_t carry_at_ = 0;
    std::size_t carry_used_ = 0;
    std::uint64_t position_ = 0;
    bool ended_ = false;
};

}  // namespace miravel::loading
