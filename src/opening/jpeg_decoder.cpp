#include "opening/jpeg_decoder.h"

#include <bit>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "common/errors.h"
#include "opening/picture_loader.h"

namespace miravel::loading {

using uchar = unsigned char;
namespace {

// More scans than any encoder's progression uses: each scan walks the whole picture again, so a
// file of thousands of empty scans would take minutes.
constexpr int Max_Scans = 100;

// libjpeg reports errors and progress by calling back; ours jump out instead of ending the
// process.
struct Jpeg_Errors {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool reading_rows;         // past jpeg_start_decompress, which takes in every scan but the last
    unsigned components_seen;  // one bit for each component some scan has held
    bool out_of_memory;
};

[[noreturn]] void On_Error(j_common_ptr info) {
    auto* errors = reinterpret_cast<Jpeg_Errors*>(info->err);
    // Without a backing store, going past the memory allowed is the same as running out.
    const int code = errors->manager.msg_code;
    errors->out_of_memory = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE;
    std::longjmp(errors->jump, 1);
}

// Warnings that mean entropy-coded data is missing or corrupt: the decoder would fill the lost
// blocks with grey and go on, so the file is refused instead.
bool Loses_Pixels(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:         // a scan's data ends before its last block
        case JWRN_HUFF_BAD_CODE:      // a code no table has
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:        // a restart marker missing or out of order
        case JWRN_BOGUS_PROGRESSION:  // a scan refines coefficients no scan has started
            return true;
        default:
            return false;
    }
}

void On_Message(j_common_ptr info, int level) {
    auto* errors = reinterpret_cast<Jpeg_Errors*>(info->err);
    if (level >= 0) return;
    // The end of the data is fatal while scans are still taken in; while rows are read, it only
    // means the end marker is missing, unless the rows then lack bits (the warning above). Other
    // warnings (stray bytes between markers, odd header fields) leave the pixels as they are.
    const int code = errors->manager.msg_code;
    if (Loses_Pixels(code) || (code == JWRN_JPEG_EOF && !errors->reading_rows))
        std::longjmp(errors->jump, 1);
}

// Called at every scan that is taken in, among other times.
void On_Progress(j_common_ptr common) {
    auto* errors = reinterpret_cast<Jpeg_Errors*>(common->err);
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > Max_Scans) std::longjmp(errors->jump, 1);
    for (int i = 0; i < info->comps_in_scan; ++i)
        errors->components_seen |= 1u << info->cur_comp_info[i]->component_index;
}

void No_Output(j_common_ptr) {}

// Output pixels laid out as Format_RGB32 words: 0xFFRRGGBB in native byte order.
constexpr J_COLOR_SPACE Rgb32_Space =
    std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// The decoder's source of bytes: the input's pieces as libjpeg asks for them, and at the end of
// the data a made-up end marker, as libjpeg's own memory source gives (so that a file read piece
// by piece decodes exactly as the same bytes in memory do). Plain data, as it lives in the frame
// the errors jump back to.
struct Jpeg_Source {
    jpeg_source_mgr manager;  // first, as libjpeg sees only it
    Picture_Input* input;
    std::exception_ptr* failure;  // what the input threw
};

void No_Source_Step(j_decompress_ptr) {}

// The input's next piece; false when the input threw (kept in the source). Apart from
// Fill_Input, so that the function libjpeg's errors jump out of has no exception handler in it:
// on Windows a jump unwinds the frames it leaves, which a handler's frame does not survive.
[[gnu::noinline]] bool Next_Piece(Jpeg_Source* source, std::string_view* next) noexcept {
    try {
        *next = source->input->Next();
        return true;
    } catch (...) {
        *source->failure = std::current_exception();
        return false;
    }
}

boolean Fill_Input(j_decompress_ptr info) {
    auto* source = reinterpret_cast<Jpeg_Source*>(info->src);
    std::string_view next;
    if (!Next_Piece(source, &next)) ERREXIT(info, JERR_FILE_READ);
    if (next.empty()) {
        static const JOCTET end[2] = {0xFF, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        info->src->next_input_byte = end;
        info->src->bytes_in_buffer = 2;
        return TRUE;
    }
    info->src->next_input_byte = reinterpret_cast<const JOCTET*>(next.data());
    info->src->bytes_in_buffer = next.size();
    return TRUE;
}

void Skip_Input(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) return;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        source->fill_input_buffer(info);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<std::size_t>(count);
}

struct Header {
    int width = 0;
    int height = 0;
    bool ours = false;
    bool cut_short = false;
    std::int64_t decoder_bytes = 0;
};

// Reads the headers; false when libjpeg refused the data. Only plain data lives in this frame,
// so jumping back into it skips no destructor.
bool Read_Header(jpeg_decompress_struct* info, Jpeg_Errors* errors, std::int64_t size,
                 Header* header) {
    if (setjmp(errors->jump)) return false;
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    // The header ends at the first scan, which the progress monitor does not see.
    On_Progress(reinterpret_cast<j_common_ptr>(info));
    const J_COLOR_SPACE space = info->jpeg_color_space;
    header->ours = (space == JCS_GRAYSCALE && info->num_components == 1) ||
                   ((space == JCS_YCbCr || space == JCS_RGB) && info->num_components == 3);
    if (!header->ours) return true;
    info->out_color_space = Rgb32_Space;
    jpeg_calc_output_dimensions(info);
    header->width = static_cast<int>(info->output_width);
    header->height = static_cast<int>(info->output_height);
    // Files of several scans keep every coefficient until the last scan.
    const bool multi_scan = info->progressive_mode || info->comps_in_scan < info->num_components;
    std::int64_t blocks = 0;
    for (int c = 0; c < info->num_components; ++c)
        blocks += std::int64_t(info->comp_info[c].width_in_blocks) *
                  info->comp_info[c].height_in_blocks;
    // Huffman data spends at least one bit on every block's DC code and, in sequential files,
    // one more on its AC codes: a file shorter than that is cut short, however it ends.
    const std::int64_t least_bits = info->arith_code ? 0 : blocks * (info->progressive_mode ? 1 : 2);
    header->cut_short = size * 8 < least_bits;
    const std::int64_t row_buffers = std::int64_t(info->output_width) * 16 * 4 * 4;
    header->decoder_bytes =
        (multi_scan ? blocks * DCTSIZE2 * std::int64_t(sizeof(JCOEF)) : 0) + row_buffers;
    return true;
}

bool Read_Rows(jpeg_decompress_struct* info, Jpeg_Errors* errors, uchar* first_row,
               std::ptrdiff_t bytes_per_line, Row_Watcher* watcher) {
    if (setjmp(errors->jump)) return false;
    if (!jpeg_start_decompress(info)) return false;
    // A component no scan held would be measured as flat grey.
    if (errors->components_seen != (1u << info->num_components) - 1) return false;
    errors->reading_rows = true;
    const JDIMENSION height = info->output_height;
    while (info->output_scanline < height) {
        constexpr JDIMENSION Batch = 16;
        JSAMPROW rows[Batch];
        const JDIMENSION count = std::min(Batch, height - info->output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = first_row + std::ptrdiff_t(info->output_scanline + i) * bytes_per_line;
        if (jpeg_read_scanlines(info, rows, count) == 0) return false;
        if (watcher != nullptr) watcher->Rows_Written(int(info->output_scanline));
    }
    return true;
}

// Destroys the decoder however the decoding ends.
struct Decoder_Guard {
    jpeg_decompress_struct* info;
    ~Decoder_Guard() { jpeg_destroy_decompress(info); }
};

}  // namespace

bool Looks_Like_Jpeg(std::string_view data) {
    return data.size() >= 3 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 &&
           uchar(data[2]) == 0xFF;
}

Picture Decode_Jpeg(std::string_view data, std::source_location where) {
    Memory_Input input(data);
    return Decode_Jpeg(input, static_cast<std::int64_t>(data.size()), where);
}

Picture Decode_Jpeg(Picture_Input& input, std::int64_t size, std::source_location where) {
    jpeg_decompress_struct info{};
    Jpeg_Errors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = On_Error;
    errors.manager.emit_message = On_Message;
    errors.manager.output_message = No_Output;
    errors.progress.progress_monitor = On_Progress;
    jpeg_create_decompress(&info);
    info.progress = &errors.progress;
    const Decoder_Guard guard{&info};
    std::exception_ptr failure;
    Jpeg_Source source{};
    source.manager.init_source = No_Source_Step;
    source.manager.fill_input_buffer = Fill_Input;
    source.manager.skip_input_data = Skip_Input;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = No_Source_Step;
    source.input = &input;
    source.failure = &failure;
    info.src = &source.manager;

    Header header;
    const auto refuse = [&errors, &failure, where] {
        if (failure) std::rethrow_exception(failure);
        throw Miravel_Error(errors.out_of_memory ? Err_Out_Of_Memory : Err_Invalid_Picture, where);
    };
    if (!Read_Header(&info, &errors, size, &header)) refuse();
    if (!header.ours) return Picture();
    if (header.width <= 0 || header.height <= 0) throw Miravel_Error(Err_Invalid_Picture, where);

    // Too many pixels is refused as too large, even when the file could not hold them.
    if (std::int64_t(header.width) * header.height <= Max_Picture_Pixels && header.cut_short)
        throw Miravel_Error(Err_Invalid_Picture, where);
    const Memory_Claim claim(header.width, header.height, header.decoder_bytes, where);
    // libjpeg has no backing store: past this it fails instead of taking more than was claimed.
    info.mem->max_memory_to_use = static_cast<long>(header.decoder_bytes + (64 << 20));
    Picture picture = New_Picture(header.width, header.height, where);
    Row_Watcher* const watcher = Current_Row_Watcher();
    if (watcher != nullptr) watcher->Started(picture);
    if (!Read_Rows(&info, &errors, picture.Bits(), picture.Bytes_Per_Line(), watcher)) refuse();
    return picture;
}

}  // namespace miravel::loading
