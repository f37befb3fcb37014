#include "zeph/image/render_image.hpp"

#include <atomic>

namespace zeph::image {

namespace {
std::atomic<std::uint64_t> next_image_id{0};
}

RenderImage::RenderImage(std::vector<ImageFrame> frames, float scale_factor)
    : id_(next_image_id.fetch_add(1, std::memory_order_relaxed)), frames_(std::move(frames)), scale_factor_(scale_factor) {}

}  // namespace zeph::image
