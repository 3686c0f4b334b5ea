// A picture of a window made ready for the viewer: reduced to fit a box (never enlarged), as a
// JPEG in base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/window_system.hpp"

namespace pendra::preview {

struct FrameRequest {
    std::optional<std::uint32_t> max_width;
    std::optional<std::uint32_t> max_height;
    std::optional<std::uint8_t> quality;
};

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quality = 0;
};

// The size and quality a w x h picture is encoded at for the request.
FrameSize frame_size(std::uint32_t width, std::uint32_t height, const FrameRequest &request);

// Area-averaging reduction; the target is no larger than the source.
platform::RgbImage scale_down(const platform::RgbImage &source, std::uint32_t width,
                              std::uint32_t height);

Result<std::string> encode_jpeg(const platform::RgbImage &image, int quality);

// The PreviewFrame record {mime, width, height, data}, as JSON text fields.
struct PreviewFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string base64_jpeg;
};

Result<PreviewFrame> make_frame(const platform::RgbImage &picture, const FrameRequest &request);

} // namespace pendra::preview
