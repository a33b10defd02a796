// The decoding floors the command line is measured against: libjpeg-turbo decoding JPEG files
// from memory, with nothing else done, into
//   rows   - a 16-row buffer (the decoder alone),
//   fresh  - a fresh full 32-bit frame per picture (what each picture's own memory costs),
//   reused - one full frame per worker, reused from picture to picture.
// Several workers take the files in turn, each decoding one picture at a time.
//
//   miravel_decode_floor rows|fresh|reused WORKERS FILE...

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Frame { Rows, Fresh, Reused };

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void On_Error(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }

// The memory one worker keeps between pictures.
struct Worker_Frame {
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    ~Worker_Frame() {
        if (bytes != nullptr) ::munmap(bytes, size);
    }
};

unsigned char* Map(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, size, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(p);
}

bool Decode(const std::vector<unsigned char>& data, Frame frame, Worker_Frame& kept) {
    jpeg_decompress_struct info{};
    Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = On_Error;
    jpeg_create_decompress(&info);
    unsigned char* fresh = nullptr;
    std::size_t fresh_size = 0;
    std::vector<unsigned char> rows;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (fresh != nullptr) ::munmap(fresh, fresh_size);
        return false;
    }
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::size_t line = std::size_t(info.output_width) * 4;
    const std::size_t size = line * info.output_height;
    unsigned char* target = nullptr;
    if (frame == Frame::Rows) {
        rows.resize(line * 16);
    } else if (frame == Frame::Fresh) {
        fresh = Map(size);
        fresh_size = size;
        target = fresh;
    } else {
        if (kept.size < size) {
            if (kept.bytes != nullptr) ::munmap(kept.bytes, kept.size);
            kept.bytes = Map(size);
            kept.size = kept.bytes != nullptr ? size : 0;
        }
        target = kept.bytes;
    }
    if (frame != Frame::Rows && target == nullptr) std::longjmp(errors.jump, 1);
    while (info.output_scanline < info.output_height) {
        JSAMPROW pointers[16];
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            pointers[i] = frame == Frame::Rows
                              ? rows.data() + i * line
                              : target + (info.output_scanline + i) * line;
        jpeg_read_scanlines(&info, pointers, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (fresh != nullptr) ::munmap(fresh, fresh_size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s rows|fresh|reused WORKERS FILE...\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const Frame frame = kind == "rows" ? Frame::Rows : kind == "fresh" ? Frame::Fresh : Frame::Reused;
    const int workers = std::max(1, std::atoi(argv[2]));
    const int files = argc - 3;
    std::atomic<int> next{0}, failed{0};
    auto work = [&] {
        Worker_Frame kept;
        for (int k; (k = next.fetch_add(1)) < files;) {
            std::ifstream in(argv[3 + k], std::ios::binary);
            const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            if (data.empty() || !Decode(data, frame, kept)) failed.fetch_add(1);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < workers; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failed.load() > 0) std::fprintf(stderr, "%s: %d files failed\n", argv[0], failed.load());
    return failed.load() > 0 ? 1 : 0;
}
