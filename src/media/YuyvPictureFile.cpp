/*
 * Maps a file of raw YUYV pictures read-only and converts one picture at a time into a frame the
 * caller supplies. The factory checks the size and the file before mapping, so an object exists
 * only with a live mapping and at least one picture. Rendering relies on both, and the destructor
 * ends the mapping.
 */
#include "YuyvPictureFile.h"

#include "media/PixelConversion.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek::media {

Result<std::unique_ptr<YuyvPictureFile>, QString> YuyvPictureFile::open(const QString& path, int width,
                                                                         int height) {
    using Opened = Result<std::unique_ptr<YuyvPictureFile>, QString>;
    // YUYV shares one chroma pair between two pixels, so the width must be even; NV12 also halves
    // the chroma rows.
    if (width < 2 || height < 2 || width > 8192 || height > 8192 || width % 2 || height % 2)
        return Failure(QStringLiteral("Unsupported picture size %1x%2 for %3").arg(width).arg(height).arg(path));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failure(QStringLiteral("Cannot open the picture file %1: %2").arg(path, qt_error_string(errno)));
    struct stat info {};
    const size_t pictureBytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
    // At least one whole picture keeps the count above zero, which render() divides by.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) < pictureBytes) {
        ::close(fd);
        return Failure(QStringLiteral("The picture file %1 holds no whole %2x%3 YUYV picture")
                           .arg(path)
                           .arg(width)
                           .arg(height));
    }
    const auto length = static_cast<size_t>(info.st_size);
    // The mapping outlives the descriptor, which can be closed at once.
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return Failure(QStringLiteral("Cannot map the picture file %1: %2").arg(path, qt_error_string(errno)));
    // The pictures are read in order, again and again.
    madvise(mapped, length, MADV_SEQUENTIAL);
    // Division drops a trailing part: 40 bytes of 4x2 pictures (16 bytes each) give 2.
    return Opened::success(std::unique_ptr<YuyvPictureFile>(new YuyvPictureFile(
        static_cast<const uint8_t*>(mapped), length, width, height, static_cast<int64_t>(length / pictureBytes))));
}

YuyvPictureFile::~YuyvPictureFile() { munmap(const_cast<uint8_t*>(data_), length_); }

bool YuyvPictureFile::render(int64_t index, VideoFrame& frame) const {
    if (frame.isNull() || frame.width() != width_ || frame.height() != height_) return false;
    // Wraps negative indexes too: with 5 pictures, -1 gives -1 + 5 = 4, the last.
    const int64_t n = ((index % count_) + count_) % count_;
    const int stride = width_ * 2;
    const uint8_t* picture = data_ + static_cast<size_t>(n) * static_cast<size_t>(stride) * static_cast<size_t>(height_);
    if (frame.format() == PixelFormat::nv12) return yuyvToNv12(picture, stride, frame);
    return yuyvToBgra(picture, stride, frame.plane(0), frame.stride(0), width_, height_, YuvMatrix::bt709, false);
}

}  // namespace tolvek::media
