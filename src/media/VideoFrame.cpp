#include "VideoFrame.h"

#include <sys/mman.h>

#include <atomic>
#include <utility>

namespace tolvek::media {

namespace {

// Pixels in pages of their own, mapped for the frame and unmapped when it
// goes: a released frame's memory goes back to the system at once. From the
// allocator, a few-megabyte buffer freed once raises malloc's threshold for
// mapping blocks of their own, and later ones come from its arenas, which
// keep what a burst of frames made them grow to. Zero-filled, page-aligned.
class PixelPages {
public:
    PixelPages() = default;
    PixelPages(const PixelPages&) = delete;
    PixelPages& operator=(const PixelPages&) = delete;
    ~PixelPages() {
        if (data_) munmap(data_, size_);
    }
    // False when the system has no memory for them.
    bool map(size_t size) {
        void* pages = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
        if (pages == MAP_FAILED || !pages) return false;
        data_ = static_cast<uint8_t*>(pages);
        size_ = size;
        return true;
    }
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace

struct VideoFrame::Storage {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    int strides[2] = {0, 0};
    size_t offsets[2] = {0, 0};
    PixelPages bytes;
    uint64_t lastAcquire = 0;  // the pool's acquire count when last handed out
};

namespace {

// Rows aligned to 64 bytes so SIMD kernels and encoders read whole lines.
int alignedStride(int bytesPerRow) { return (bytesPerRow + 63) & ~63; }

size_t layout(VideoFrame::Storage& s) {
    if (s.format == PixelFormat::bgra) {
        s.strides[0] = alignedStride(s.width * 4);
        s.offsets[0] = 0;
        return static_cast<size_t>(s.strides[0]) * s.height;
    }
    s.strides[0] = alignedStride(s.width);
    s.strides[1] = alignedStride((s.width + 1) / 2 * 2);
    s.offsets[0] = 0;
    s.offsets[1] = static_cast<size_t>(s.strides[0]) * s.height;
    return s.offsets[1] + static_cast<size_t>(s.strides[1]) * ((s.height + 1) / 2);
}

}  // namespace

int VideoFrame::width() const { return storage_ ? storage_->width : 0; }
int VideoFrame::height() const { return storage_ ? storage_->height : 0; }
PixelFormat VideoFrame::format() const { return storage_ ? storage_->format : PixelFormat::bgra; }
int VideoFrame::planeCount() const { return storage_ ? (storage_->format == PixelFormat::bgra ? 1 : 2) : 0; }

uint8_t* VideoFrame::plane(int index) const {
    if (!storage_ || index < 0 || index >= planeCount()) return nullptr;
    return storage_->bytes.data() + storage_->offsets[index];
}

int VideoFrame::stride(int index) const {
    if (!storage_ || index < 0 || index >= planeCount()) return 0;
    return storage_->strides[index];
}

QImage VideoFrame::asImage() const {
    if (!storage_ || storage_->format != PixelFormat::bgra) return QImage();
    return QImage(plane(0), width(), height(), stride(0), QImage::Format_ARGB32_Premultiplied);
}

VideoFrame VideoFrame::allocate(int width, int height, PixelFormat format) {
    VideoFrame frame;
    if (width <= 0 || height <= 0) return frame;
    auto storage = std::make_shared<Storage>();
    storage->width = width;
    storage->height = height;
    storage->format = format;
    if (!storage->bytes.map(layout(*storage))) return frame;
    frame.storage_ = std::move(storage);
    return frame;
}

std::shared_ptr<VideoFramePool> VideoFramePool::create(int width, int height, PixelFormat format, int capacity) {
    return std::shared_ptr<VideoFramePool>(new VideoFramePool(width, height, format, capacity));
}

VideoFramePool::VideoFramePool(int width, int height, PixelFormat format, int capacity)
    : width_(width), height_(height), format_(format), capacity_(capacity) {}

int64_t VideoFramePool::allocationCount() const {
    std::lock_guard lock(mutex_);
    return allocations_;
}

VideoFrame VideoFramePool::acquire() {
    VideoFrame frame;
    if (width_ <= 0 || height_ <= 0) return frame;
    std::lock_guard lock(mutex_);
    ++acquires_;
    // A storage that only the pool holds has no frame left: no other thread
    // can take a new reference to it, so it is free to hand out again. The
    // first free one is taken, so steady use goes round the same storages
    // and those a burst added stay idle.
    auto chosen = storages_.end();
    auto idle = storages_.end();
    int freeCount = 0;
    for (auto it = storages_.begin(); it != storages_.end(); ++it) {
        if (it->use_count() != 1) continue;
        ++freeCount;
        if (chosen == storages_.end())
            chosen = it;
        else if (acquires_ - (*it)->lastAcquire > kIdleAcquires && idle == storages_.end())
            idle = it;
    }
    if (chosen != storages_.end()) {
        // Pairs with the release of the last frame's reference: its writes
        // to the bytes are done before they are handed out again.
        std::atomic_thread_fence(std::memory_order_acquire);
        frame.storage_ = *chosen;
        frame.storage_->lastAcquire = acquires_;
        // More free buffers than kept, or one that steady use no longer
        // needs (the burst that made it is over): let one go.
        if (idle == storages_.end() && freeCount - 1 > capacity_)
            for (auto it = storages_.begin(); it != storages_.end(); ++it)
                if (it != chosen && it->use_count() == 1) {
                    idle = it;
                    break;
                }
        if (idle != storages_.end()) storages_.erase(idle);
        return frame;
    }
    auto storage = std::make_shared<VideoFrame::Storage>();
    storage->width = width_;
    storage->height = height_;
    storage->format = format_;
    if (!storage->bytes.map(layout(*storage))) return frame;
    storage->lastAcquire = acquires_;
    storages_.push_back(storage);
    ++allocations_;
    frame.storage_ = std::move(storage);
    return frame;
}

int VideoFramePool::storageCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(storages_.size());
}

}  // namespace tolvek::media
