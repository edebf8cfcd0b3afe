/*
 * Lays an overlay over an NV12 picture while converting as few rows as possible. The coverage map
 * drives both steps: it selects the row pairs turned into BGRA in `underlay`, and the compositor
 * gets the same map, so it finds BGRA pixels where the overlay shows.
 */
#include "capture/Nv12OverlayBurn.h"

#include "media/PixelConversion.h"
#include "overlay/OverlayCompositor.h"

namespace tolvek::capture {

void convertShownRowsToBgra(const media::VideoFrame& picture, const OverlayCoverage& coverage,
                            media::VideoFrame& bgra) {
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    for (int row = 0; row < coverage.rows; ++row) {
        // Rows go in pairs because NV12 stores one row of colour samples for every two rows of
        // brightness.
        for (int pair = 0; pair < th / 2; ++pair) {
            const int y = row * th + pair * 2;
            // The last row of tiles can reach below the picture; its remaining pairs have no
            // pixels.
            if (y >= picture.height()) break;
            // Runs of neighbouring tiles that show in this row pair, one conversion each.
            for (int column = 0; column < coverage.columns;) {
                if (!coverage.isCovered(column, row) || !coverage.rowPairShows(column, row, pair)) {
                    ++column;
                    continue;
                }
                // With columns 2, 3 and 4 showing and 5 not, `end` stops at 5: one call converts 3
                // * tw pixels from x = 2 * tw.
                int end = column + 1;
                while (end < coverage.columns && coverage.isCovered(end, row) && coverage.rowPairShows(end, row, pair))
                    ++end;
                media::nv12ToBgra(picture, bgra, column * tw, y, (end - column) * tw, 2);
                column = end;
            }
        }
    }
}

bool burnOverlayIntoNv12(OverlayCompositor& compositor, const media::VideoFrame& picture, const QImage& overlay,
                         const OverlayCoverage& coverage, media::VideoFrame& underlay, media::VideoFrame& output,
                         std::vector<uint8_t>& scratch) {
    // Checked before anything is written, so a mismatch leaves `underlay` and `output` untouched.
    if (picture.isNull() || picture.format() != media::PixelFormat::nv12 || underlay.isNull() ||
        underlay.format() != media::PixelFormat::bgra || underlay.width() != picture.width() ||
        underlay.height() != picture.height() || !coverage.fits(picture.width(), picture.height()))
        return false;
    convertShownRowsToBgra(picture, coverage, underlay);
    return compositor.compositeToNv12(BgraPixels::of(underlay), BgraPixels::of(overlay), coverage, &picture, output,
                                      scratch);
}

}  // namespace tolvek::capture
