#pragma once
// Memory for pictures and the look at how much of it the system has left.

#include <cstddef>
#include <cstdint>

namespace miravel::platform {

/// The memory a new picture may take now as the system sees it: the machine's available memory
/// within the limits set for this process. -1 when the system does not say.
std::int64_t Available_Memory();

/// A block of fresh, writable memory for one picture.
struct Picture_Memory {
    unsigned char* start = nullptr;  ///< nullptr when the memory cannot be had
    void* token = nullptr;           ///< what Free_Picture_Memory needs
};

/// At least `bytes` bytes starting on a boundary that lets the system back them with large
/// pages (page faults on a fresh photo-sized buffer cost more than its decoding).
Picture_Memory Allocate_Picture_Memory(std::size_t bytes);

/// Has the system back `bytes` bytes from `start` of a block with memory now (their page faults
/// taken here, so that the thread writing them later does not wait for them), leaving their
/// contents as they are. Safe while another thread writes them. Where the system cannot, nothing.
void Prepare_Picture_Memory(const unsigned char* start, std::size_t bytes);

/// Gives a block back; takes the block's token, so it serves as QImage's cleanup function.
void Free_Picture_Memory(void* token);

}  // namespace miravel::platform
