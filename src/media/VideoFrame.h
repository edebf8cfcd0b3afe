#pragma once
// A video frame: pixel planes in BGRA (premultiplied, one plane) or NV12 (luma
// plane + interleaved chroma plane), with its presentation time and duration.
//
// Frames are reference counted: copying a VideoFrame shares the pixels. Frames
// come from a VideoFramePool so the frame path allocates nothing per frame;
// the storage returns to its pool when the last copy goes away. A frame is
// written by its producer before it is handed on and is read-only afterwards.

#include "platform/MediaTime.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvek::media {

enum class PixelFormat : uint8_t { bgra, nv12 };

class VideoFramePool;
struct Nv12Scaled;

class VideoFrame {
public:
    VideoFrame() = default;

    bool isNull() const { return !storage_; }
    int width() const;
    int height() const;
    PixelFormat format() const;
    int planeCount() const;
    uint8_t* plane(int index) const;
    int stride(int index) const;  // bytes per row of the plane

    MediaTime pts;
    MediaTime duration;
    // The picture scaled for the window's preview by the frame's producer
    // (DisplayPicture.h); null on most frames.
    std::shared_ptr<const Nv12Scaled> displayPicture;

    // A BGRA frame as a premultiplied ARGB32 image over the same bytes (no copy);
    // a null image for NV12. The image is valid while this frame lives.
    QImage asImage() const;

    // A frame of its own (from the shared default pool), not pooled by the caller;
    // a null frame when there is no memory for it.
    static VideoFrame allocate(int width, int height, PixelFormat format);

    struct Storage;

private:
    friend class VideoFramePool;
    std::shared_ptr<Storage> storage_;
};

// Hands out frames of one geometry, reusing the storage of frames that were
// released (the whole storage, so an acquire after warm-up allocates
// nothing). Thread-safe. At most `capacity` free buffers are kept, and a free
// buffer not handed out over the last `kIdleAcquires` acquires is let go: a
// burst (a consumer that fell behind for a moment) leaves no extra buffers
// behind once it is over.
class VideoFramePool : public std::enable_shared_from_this<VideoFramePool> {
public:
    static std::shared_ptr<VideoFramePool> create(int width, int height, PixelFormat format, int capacity = 8);

    VideoFrame acquire();  // a null frame when there is no memory for another
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    // Storages made over the pool's life: flat once warm, when every user
    // gives its frames back.
    int64_t allocationCount() const;
    // Storages held now, in use or free.
    int storageCount() const;

    // Three seconds of a 30 fps path.
    static constexpr uint64_t kIdleAcquires = 90;

private:
    VideoFramePool(int width, int height, PixelFormat format, int capacity);

    int width_, height_;
    PixelFormat format_;
    int capacity_;
    mutable std::mutex mutex_;
    int64_t allocations_ = 0;
    uint64_t acquires_ = 0;
    // Every storage the pool made; one only the pool holds is free.
    std::vector<std::shared_ptr<VideoFrame::Storage>> storages_;
};

}  // namespace tolvek::media
