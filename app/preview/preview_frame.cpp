#include "preview/preview_frame.hpp"

#include <algorithm>
#include <cmath>
#include <turbojpeg.h>

#include "secrets/base64.hpp"

namespace pendra::preview {
namespace {

std::uint32_t rounded_size(double value) {
    double rounded = std::round(value); // half away from zero
    if (rounded < 1)
        return 1;
    if (rounded > 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(rounded);
}

} // namespace

FrameSize frame_size(std::uint32_t width, std::uint32_t height, const FrameRequest &request) {
    // The box stays between a legible thumbnail and a full HD frame, whose JPEG still fits a
    // relay message several times a second.
    const double box_width = std::clamp<std::uint32_t>(request.max_width.value_or(1280), 320, 1920);
    const double box_height =
        std::clamp<std::uint32_t>(request.max_height.value_or(900), 240, 1200);
    const int quality = std::clamp<int>(request.quality.value_or(68), 35, 88);
    double scale = std::min({box_width / width, box_height / height, 1.0});
    return {rounded_size(width * scale), rounded_size(height * scale), quality};
}

platform::RgbImage scale_down(const platform::RgbImage &source, std::uint32_t width,
                              std::uint32_t height) {
    if (width == source.width && height == source.height)
        return source;
    platform::RgbImage target{width, height,
                              std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::uint32_t ty = 0; ty < height; ++ty) {
        std::uint64_t y0 = std::uint64_t{ty} * source.height / height;
        std::uint64_t y1 =
            std::max<std::uint64_t>(y0 + 1, std::uint64_t{ty + 1} * source.height / height);
        for (std::uint32_t tx = 0; tx < width; ++tx) {
            std::uint64_t x0 = std::uint64_t{tx} * source.width / width;
            std::uint64_t x1 =
                std::max<std::uint64_t>(x0 + 1, std::uint64_t{tx + 1} * source.width / width);
            std::uint64_t sums[3] = {0, 0, 0};
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t *row = source.pixels.data() + (y * source.width + x0) * 3;
                for (std::uint64_t x = x0; x < x1; ++x, row += 3) {
                    sums[0] += row[0];
                    sums[1] += row[1];
                    sums[2] += row[2];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t *out = target.pixels.data() + (std::size_t{ty} * width + tx) * 3;
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>((sums[c] + count / 2) / count);
        }
    }
    return target;
}

Result<std::string> encode_jpeg(const platform::RgbImage &image, int quality) {
    tjhandle encoder = tjInitCompress();
    if (encoder == nullptr)
        return make_error("Failed to encode preview frame: no JPEG encoder");
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    int failed = tjCompress2(encoder, image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGB, &jpeg, &size, TJSAMP_420,
                             quality, TJFLAG_ACCURATEDCT);
    std::string cause = failed ? tjGetErrorStr2(encoder) : "";
    tjDestroy(encoder);
    if (failed) {
        if (jpeg)
            tjFree(jpeg);
        return make_error("Failed to encode preview frame: " + cause);
    }
    std::string bytes(reinterpret_cast<const char *>(jpeg), size);
    tjFree(jpeg);
    return bytes;
}

Result<PreviewFrame> make_frame(const platform::RgbImage &picture, const FrameRequest &request) {
    if (picture.width == 0 || picture.height == 0)
        return make_error("The selected window has no drawable content.");
    FrameSize size = frame_size(picture.width, picture.height, request);
    auto jpeg = encode_jpeg(scale_down(picture, size.width, size.height), size.quality);
    if (!jpeg)
        return std::move(jpeg).take_error();
    return PreviewFrame{size.width, size.height, secrets::base64_encode(*jpeg)};
}

} // namespace pendra::preview
