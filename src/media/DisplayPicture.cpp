/*
 * Carries a wanted picture size between threads in one atomic word and scales NV12 frames into a
 * small set of reused slots. Scaling claims a slot; the deleter of the returned pointer frees it,
 * so no lock is needed.
 */
#include "media/DisplayPicture.h"

namespace tolvek::media {

void PreviewDisplaySize::set(int width, int height) {
    const bool empty = width < 1 || height < 1;
    const uint64_t packed =
        empty ? 0 : (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
    packed_.store(packed, std::memory_order_relaxed);
}

PreviewDisplaySize::Size PreviewDisplaySize::get() const {
    const uint64_t packed = packed_.load(std::memory_order_relaxed);
    return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFFu)};
}

std::shared_ptr<const Nv12Scaled> DisplayPictureScaler::scale(const VideoFrame& frame, int width, int height) {
    if (frame.isNull() || frame.format() != PixelFormat::nv12 || width < 1 || height < 1 || width > frame.width() ||
        height > frame.height() || (width == frame.width() && height == frame.height()))
        return {};
    std::shared_ptr<Slot> slot;
    // The acquire pairs with the deleter's release, so the holder's last reads of a picture come
    // before it is overwritten.
    for (const auto& candidate : slots_)
        if (!candidate->held.load(std::memory_order_acquire)) {
            slot = candidate;
            break;
        }
    if (!slot) {
        if (static_cast<int>(slots_.size()) >= kPictures) return {};
        slot = slots_.emplace_back(std::make_shared<Slot>());
    }
    if (!scaleNv12(frame, width, height, slot->picture)) return {};
    // Marked only after scaling succeeded, so a failed attempt leaves the slot free for the next
    // frame.
    slot->held.store(true, std::memory_order_relaxed);
    // The slot outlives this scaler while the preview holds its picture.
    return std::shared_ptr<const Nv12Scaled>(&slot->picture, [slot](const Nv12Scaled*) {
        slot->held.store(false, std::memory_order_release);
    });
}

}  // namespace tolvek::media
