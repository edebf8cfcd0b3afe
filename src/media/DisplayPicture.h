#pragma once
// The window's preview picture, scaled by the thread that made the camera
// frame while the frame is still in that core's caches. The main thread then
// only turns it into RGB: scaling the frame there, a moment later and on
// another core, read all of it back from memory first.
//
// The preview says the size it draws at (PreviewDisplaySize); the camera's
// thread scales each frame to it (DisplayPictureScaler) and hangs the result
// on the frame it hands to the preview (VideoFrame::displayPicture). A
// preview that finds a picture of another size (it was resized meanwhile)
// scales the frame itself.

#include "media/PixelConversion.h"
#include "media/VideoFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvek::media {

// Any thread.
class PreviewDisplaySize {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };
    // 0 × 0: no picture wanted (the preview is hidden or draws the frame as it is).
    void set(int width, int height);
    Size get() const;

private:
    std::atomic<uint64_t> packed_{0};
};

// One thread at a time (the camera's). Keeps the few pictures the preview
// may still hold and reuses each once the preview has let it go.
class DisplayPictureScaler {
public:
    static constexpr int kPictures = 3;
    // The NV12 frame scaled down to width × height; null when the frame is
    // not NV12, the size is empty or not smaller than the frame's, or every
    // picture is still held.
    std::shared_ptr<const Nv12Scaled> scale(const VideoFrame& frame, int width, int height);

private:
    struct Slot {
        Nv12Scaled picture;
        std::atomic<bool> held{false};  // set here, cleared when the preview lets go
    };
    std::vector<std::shared_ptr<Slot>> slots_;
};

}  // namespace tolvek::media
