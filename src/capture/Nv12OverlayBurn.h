#pragma once
// Burns the overlay into a picture that is NV12 already (a YUV camera's
// frame): only the pairs of rows the overlay shows over are turned into BGRA
// (into `underlay`, a BGRA frame of the picture's size kept by the caller;
// its other pixels are neither written nor read), then composited and
// converted back by OverlayCompositor::compositeToNv12; every other row pair
// is the picture's own bytes. Where the overlay shows, the bytes are those of
// converting the whole picture to BGRA, compositing and converting back.
//
// Threads: a plain function; the caller owns every buffer.

#include "media/VideoFrame.h"
#include "overlay/OverlayCoverage.h"

#include <QImage>

#include <vector>

namespace tolvek {
class OverlayCompositor;
}

namespace tolvek::capture {

// The row pairs of `picture` (NV12) that `coverage` marks as showing, into
// the same place of `bgra` (BGRA, the same size).
void convertShownRowsToBgra(const media::VideoFrame& picture, const OverlayCoverage& coverage, media::VideoFrame& bgra);

// False (the output's bytes unspecified) when a size or format does not fit.
bool burnOverlayIntoNv12(OverlayCompositor& compositor, const media::VideoFrame& picture, const QImage& overlay,
                         const OverlayCoverage& coverage, media::VideoFrame& underlay, media::VideoFrame& output,
                         std::vector<uint8_t>& scratch);

}  // namespace tolvek::capture
