#pragma once
// A file of raw YUYV 4:2:2 pictures (BT.709, limited range, no header, the
// pictures one after another), read in a loop: what the synthetic camera
// films instead of its own pattern when it is given such a file, so a
// detailed, moving picture can be recorded without a camera (the peer
// benchmark feeds the same file to every encoder it compares).
//
// The file is mapped, not read: a picture costs its one conversion only.
// A trailing part of the file shorter than one picture is ignored. Render
// from one thread at a time.

#include "media/VideoFrame.h"
#include "platform/Result.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tolvek::media {

class YuyvPictureFile {
public:
    // Fails (with a sentence naming the file) when the file cannot be opened
    // or holds no whole picture of that size, or the size is unusable.
    static Result<std::unique_ptr<YuyvPictureFile>, QString> open(const QString& path, int width, int height);
    ~YuyvPictureFile();
    YuyvPictureFile(const YuyvPictureFile&) = delete;
    YuyvPictureFile& operator=(const YuyvPictureFile&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int64_t pictureCount() const { return count_; }
    // Converts picture `index` modulo the count into a BGRA or NV12 frame of
    // the file's size; false (and the frame untouched) for any other frame.
    bool render(int64_t index, VideoFrame& frame) const;

private:
    YuyvPictureFile(const uint8_t* data, size_t length, int width, int height, int64_t count)
        : data_(data), length_(length), width_(width), height_(height), count_(count) {}

    const uint8_t* data_;
    size_t length_;
    int width_;
    int height_;
    int64_t count_;
};

}  // namespace tolvek::media
