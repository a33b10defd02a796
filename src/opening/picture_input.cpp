/*
 * Serves look-aheads from the current piece where it lies, or from a carry buffer when they cross
 * its end. Unread carry bytes always come before what is left of piece_, so both Need and Skip use
 * them up first.
 */
#include "opening/picture_input.h"

#include <algorithm>
#include <cstring>

namespace miravel::loading {

// Called only once piece_ is used up, as Next() ends the old piece's validity; ended_ keeps an
// ended input from being asked again.
bool Input_Window::Pull() {
    if (ended_) return false;
    piece_ = input_.Next();
    if (piece_.empty()) ended_ = true;
    return !ended_;
}

std::size_t Input_Window::Need(std::size_t bytes) {
    std::size_t have = carry_used_ - carry_at_;
    if (have == 0) {
        carry_at_ = carry_used_ = 0;
        if (piece_.size() >= bytes) return bytes;
    }
    if (have >= bytes) return bytes;
    // Bytes across the end of a piece: gathered, with what is left of the carry, in one place.
    if (carry_size_ - carry_at_ < bytes) {
        const std::size_t size = std::max<std::size_t>(bytes, 4096);
        std::unique_ptr<unsigned char[]> larger(new unsigned char[size]);
        if (have > 0) std::memcpy(larger.get(), carry_.get() + carry_at_, have);
        carry_ = std::move(larger);
        carry_size_ = size;
        carry_at_ = 0;
        carry_used_ = have;
    }
    // With 2 bytes left in the piece, Need(6) copies those 2, pulls, then copies 4 and shortens
    // the new piece by 4.
    while (have < bytes) {
        if (piece_.empty() && !Pull()) break;
        const std::size_t take = std::min(bytes - have, piece_.size());
        std::memcpy(carry_.get() + carry_used_, piece_.data(), take);
        piece_.remove_prefix(take);
        carry_used_ += take;
        have += take;
    }
    return have;
}

std::uint64_t Input_Window::Skip(std::uint64_t bytes) {
    const std::size_t from_carry =
        std::size_t(std::min<std::uint64_t>(bytes, carry_used_ - carry_at_));
    carry_at_ += from_carry;
    std::uint64_t went = from_carry;
    while (went < bytes) {
        if (piece_.empty() && !Pull()) break;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(bytes - went, piece_.size()));
        piece_.remove_prefix(take);
        went += take;
    }
    // Only Skip moves the position; bytes Need copied into the carry count once skipped.
    position_ += went;
    return went;
}

}  // namespace miravel::loading
