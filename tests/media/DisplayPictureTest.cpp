// The preview's picture scaled by the frame's producer: the scaler's bytes,
// which frames it takes, and that a picture the preview still holds is never
// written again; the display size any thread reads.
#include "media/DisplayPicture.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace tolvek::media;

namespace {

// Fills both planes from a generator seeded with `seed`, so a picture can be made again byte for
// byte and different seeds give different pictures. Each row is filled over its whole stride,
// padding included, and an odd height rounds the chroma rows up.
VideoFrame noisyNv12(int width, int height, unsigned seed) {
    VideoFrame frame = VideoFrame::allocate(width, height, PixelFormat::nv12);
    std::mt19937 rng(seed);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < (p == 0 ? height : (height + 1) / 2); ++y)
            for (int x = 0; x < frame.stride(p); ++x) frame.plane(p)[y * frame.stride(p) + x] = rng() & 0xFF;
    return frame;
}

// Copies luma and then chroma, whole strides included, so two pictures compare equal only if their
// strides agree too. The result is a snapshot that later writes to the picture cannot change. At
// 187 rows the chroma part has 94.
std::vector<uint8_t> bytesOf(const Nv12Scaled& picture) {
    const Nv12Planes planes = picture.planes();
    std::vector<uint8_t> bytes(planes.luma, planes.luma + static_cast<size_t>(planes.lumaStride) * planes.height);
    bytes.insert(bytes.end(), planes.chroma,
                 planes.chroma + static_cast<size_t>(planes.chromaStride) * ((planes.height + 1) / 2));
    return bytes;
}

}  // namespace

TEST(DisplayPictureScaler, ScalesAsThePreviewWouldAndOnlyFramesItCanTake) {
    DisplayPictureScaler scaler;
    const VideoFrame frame = noisyNv12(640, 360, 7);
    const auto picture = scaler.scale(frame, 333, 187);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 333);
    EXPECT_EQ(picture->height, 187);
    Nv12Scaled own;
    ASSERT_TRUE(scaleNv12(frame, 333, 187, own));
    EXPECT_EQ(bytesOf(*picture), bytesOf(own));

    struct Refused {
        const char* why;
        VideoFrame frame;
        int width, height;
    };
    // Each row breaks one condition. The last shows that one side is enough to refuse: 641 is
    // wider than 640 although 200 rows would fit in 360.
    const Refused refused[] = {
        {"a BGRA frame", VideoFrame::allocate(640, 360, PixelFormat::bgra), 320, 180},
        {"no frame", VideoFrame(), 320, 180},
        {"no size (hidden)", frame, 0, 0},
        {"the frame's own size", frame, 640, 360},
        {"larger than the frame", frame, 1280, 720},
        {"wider than the frame", frame, 641, 200},
    };
    for (const Refused& c : refused) EXPECT_FALSE(scaler.scale(c.frame, c.width, c.height)) << c.why;
}

TEST(DisplayPictureScaler, APictureStillHeldIsNeverWrittenAgain) {
    DisplayPictureScaler scaler;
    std::vector<std::shared_ptr<const Nv12Scaled>> held;
    std::vector<std::vector<uint8_t>> seen;
    for (int i = 0; i < DisplayPictureScaler::kPictures; ++i) {
        held.push_back(scaler.scale(noisyNv12(320, 180, 100 + i), 160, 90));
        ASSERT_TRUE(held.back());
        seen.push_back(bytesOf(*held.back()));
    }
    EXPECT_FALSE(scaler.scale(noisyNv12(320, 180, 200), 160, 90)) << "every picture is held: none is made";
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(bytesOf(*held[i]), seen[i]) << "picture " << i;

    // Let go of one (on another thread, as the preview does): it is used again.
    const Nv12Scaled* released = held[1].get();
    // join() makes the release complete before the next scale() looks for a free picture.
    std::thread([&] { held[1].reset(); }).join();
    const auto next = scaler.scale(noisyNv12(320, 180, 300), 160, 90);
    ASSERT_TRUE(next);
    // Only the address is compared. The scaler must hand out the released picture, while the
    // neighbours 0 and 2 keep their bytes.
    EXPECT_EQ(next.get(), released);
    EXPECT_EQ(bytesOf(*held[0]), seen[0]);
    EXPECT_EQ(bytesOf(*held[2]), seen[2]);
}

TEST(DisplayPictureScaler, APictureOutlivesItsScaler) {
    std::shared_ptr<const Nv12Scaled> picture;
    {
        DisplayPictureScaler scaler;
        picture = scaler.scale(noisyNv12(320, 180, 9), 160, 90);
    }
    ASSERT_TRUE(picture);
    // 160 × 90 × 3 / 2 is 21,600 bytes, which also requires strides without padding at this size.
    EXPECT_EQ(bytesOf(*picture).size(), size_t{160} * 90 * 3 / 2);
}

TEST(PreviewDisplaySize, HoldsTheSizeLastSetAndNoneForAnEmptyOne) {
    PreviewDisplaySize size;
    EXPECT_EQ(size.get().width, 0);
    size.set(1122, 631);
    EXPECT_EQ(size.get().width, 1122);
    EXPECT_EQ(size.get().height, 631);
    // One zero side empties the whole size: the height reads 0 as well, not 631.
    size.set(0, 631);
    EXPECT_EQ(size.get().width, 0);
    EXPECT_EQ(size.get().height, 0);
}
