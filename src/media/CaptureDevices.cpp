/*
 * Finds the cameras and audio inputs of a Linux machine and shapes them into device lists. A probe
 * gathers raw facts from V4L2 ioctls, sysfs, /proc/asound and libavdevice's Pulse listing;
 * CaptureDeviceList then filters, names and orders them, and puts in a synthetic camera or tone
 * when a list would be empty. Device lists are not cached: each list call asks the probe again, so
 * two calls in a row may differ. A second probe wraps another one and changes only the size of the
 * synthetic camera.
 */
#include "CaptureDevices.h"

#include "FfmpegSupport.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <linux/videodev2.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace tolvek::media {

QString syntheticCameraName() { return QStringLiteral("Test Pattern Camera"); }
QString syntheticToneName() { return QStringLiteral("Test Tone"); }

namespace {

// Packs the first character into the lowest byte, as V4L2 does: 'B', 'G', 'R', 'A' gives
// 0x41524742. The casts to uint8_t keep a negative char from spreading its sign into the higher
// bytes.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Driver strings sit in fixed arrays, so strnlen stops at the array's size even if no terminator
// is found.
QString fixedText(const uint8_t* text, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text),
                             static_cast<qsizetype>(strnlen(reinterpret_cast<const char*>(text), size)))
        .trimmed();
}

// V4L2 describes frame intervals in seconds per frame, so each fraction is turned over to get
// frames per second: an interval of 1/30 becomes 30. A size for which the driver lists no
// intervals gives an empty vector.
std::vector<FrameRateRange> frameRates(int fd, uint32_t pixelFormat, int width, int height) {
    std::vector<FrameRateRange> rates;
    v4l2_frmivalenum ival{};
    ival.pixel_format = pixelFormat;
    ival.width = static_cast<uint32_t>(width);
    ival.height = static_cast<uint32_t>(height);
    // The index limit ends the loop even if a driver goes on answering for every index.
    for (ival.index = 0; ival.index < 64 && xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A zero numerator would divide by zero below; continue still advances the index to
            // the next interval.
            if (ival.discrete.numerator == 0) continue;
            const double fps = double(ival.discrete.denominator) / ival.discrete.numerator;
            rates.push_back({fps, fps});
        } else {
            const auto& sw = ival.stepwise;
            if (sw.min.numerator == 0 || sw.max.numerator == 0) break;
            // The longest interval is the lowest rate, so max and min change places: intervals
            // from 1/60 to 1/5 become the range 5 to 60.
            rates.push_back(
                {double(sw.max.denominator) / sw.max.numerator, double(sw.min.denominator) / sw.min.numerator});
            // A stepwise or continuous answer covers the whole range in one entry, so there is
            // nothing more to ask for.
            break;
        }
    }
    return rates;
}

// Walks pixel formats, then the frame sizes of each, then the rates of each size, and stores one
// entry per format and size. The index limits bound the walk whatever the driver answers.
std::vector<CameraFormat> cameraFormats(int fd) {
    std::vector<CameraFormat> formats;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; desc.index < 64 && xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; size.index < 256 && xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const int w = static_cast<int>(size.discrete.width), h = static_cast<int>(size.discrete.height);
                formats.push_back({desc.pixelformat, w, h, frameRates(fd, desc.pixelformat, w, h)});
            } else {
                // Continuous or stepwise sizes: the largest and the smallest.
                const int maxW = static_cast<int>(size.stepwise.max_width),
                          maxH = static_cast<int>(size.stepwise.max_height);
                const int minW = static_cast<int>(size.stepwise.min_width),
                          minH = static_cast<int>(size.stepwise.min_height);
                formats.push_back({desc.pixelformat, maxW, maxH, frameRates(fd, desc.pixelformat, maxW, maxH)});
                // A range whose ends are equal would otherwise list the same size twice.
                if (minW != maxW || minH != maxH)
                    formats.push_back({desc.pixelformat, minW, minH, frameRates(fd, desc.pixelformat, minW, minH)});
                break;
            }
        }
    }
    return formats;
}

// USB vendor:product and the port's "fixed"/"removable" flag of a video node, from sysfs.
void usbFacts(const QString& nodeName, QString* modelUID, bool* fixed) {
    // The sysfs link is resolved to its real directory first, so that going to the parent climbs
    // the device tree. A missing link gives an empty path, the loop does not run, and the outputs
    // keep the caller's defaults.
    QString dir = QFileInfo(QStringLiteral("/sys/class/video4linux/%1/device").arg(nodeName)).canonicalFilePath();
    // The node's device link usually leads to a USB interface, while the id files belong to the
    // USB device above it. The climb checks at most five directories and stops at the first one
    // that has both files.
    for (int depth = 0; depth < 5 && !dir.isEmpty() && dir != QLatin1String("/"); ++depth) {
        QFile vendor(dir + QStringLiteral("/idVendor")), product(dir + QStringLiteral("/idProduct"));
        if (vendor.open(QIODevice::ReadOnly) && product.open(QIODevice::ReadOnly)) {
            *modelUID = QString::fromLatin1(vendor.readAll().trimmed()) + u':' +
                        QString::fromLatin1(product.readAll().trimmed());
            QFile removable(dir + QStringLiteral("/removable"));
            // Without a readable flag, *fixed stays as it was, and the camera later counts as
            // external.
            if (removable.open(QIODevice::ReadOnly)) *fixed = removable.readAll().trimmed() == "fixed";
            return;
        }
        dir = QFileInfo(dir).path();
    }
}

class SystemProbe final : public CaptureDeviceProbe {
public:
    // Collects one V4l2Node per /dev/video* entry that can be opened. A node whose capability
    // query fails is still returned, with canCapture false, and CaptureDeviceList::cameras() drops
    // it.
    std::vector<V4l2Node> videoNodes() const override {
        std::vector<V4l2Node> nodes;
        QDir dev(QStringLiteral("/dev"));
        QStringList names = dev.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
        // Sorts by the number after "video", so video2 comes before video10, which a plain text
        // sort would turn round.
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.mid(5).toInt() < b.mid(5).toInt(); });
        // by-id links, resolved once.
        QHash<QString, QString> byId;
        const QDir links(QStringLiteral("/dev/v4l/by-id"));
        // Keyed by the resolved target, so a node's own canonical path finds the name of the link
        // that points to it.
        for (const QFileInfo& link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            byId.insert(link.canonicalFilePath(), link.fileName());
        for (const QString& name : names) {
            V4l2Node node;
            node.devicePath = QStringLiteral("/dev/") + name;
            // O_NONBLOCK keeps the open and later calls from waiting on the device. A node that
            // cannot be opened is left out.
            const int fd = ::open(node.devicePath.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            v4l2_capability cap{};
            if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole physical
                // device and device_caps just this node. Using the former would make a webcam's
                // metadata node look like a capture node.
                const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                node.canCapture = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
                node.card = fixedText(cap.card, sizeof cap.card);
                node.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
                if (node.canCapture) node.formats = cameraFormats(fd);
            }
            ::close(fd);
            node.byIdName = byId.value(QFileInfo(node.devicePath).canonicalFilePath());
            usbFacts(name, &node.modelUID, &node.fixed);
            nodes.push_back(std::move(node));
        }
        return nodes;
    }

    std::vector<AlsaCapturePcm> alsaCapturePcms() const override {
        QFile cards(QStringLiteral("/proc/asound/cards")), pcm(QStringLiteral("/proc/asound/pcm"));
        if (!cards.open(QIODevice::ReadOnly) || !pcm.open(QIODevice::ReadOnly)) return {};
        // At most 1 MiB of each text is parsed.
        return parseAlsaCapturePcms(cards.read(1 << 20), pcm.read(1 << 20));
    }

    std::vector<std::pair<QString, QString>> pulseSources() const override {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Looks for a configured server or its usual socket before libavdevice is used at all;
        // without either sign the result is empty and callers turn to ALSA.
        const bool serverThere = !qgetenv("PULSE_SERVER").isEmpty() ||
                                 (!runtime.isEmpty() &&
                                  QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/pulse/native")));
        if (!serverThere) return {};
        static std::once_flag registered;
        // Devices must be registered before av_find_input_format can find "pulse"; the once_flag
        // keeps simultaneous callers from registering twice.
        std::call_once(registered, [] { avdevice_register_all(); });
        quietFfmpegLog();
        const AVInputFormat* pulse = av_find_input_format("pulse");
        // FFmpeg may be built without Pulse support, which counts here as having no sources.
        if (!pulse) return {};
        AVDeviceInfoList* list = nullptr;
        std::vector<std::pair<QString, QString>> sources;
        if (avdevice_list_input_sources(pulse, nullptr, nullptr, &list) >= 0 && list) {
            for (int i = 0; i < list->nb_devices; ++i) {
                const QString name = QString::fromUtf8(list->devices[i]->device_name);
                if (name.endsWith(QLatin1String(".monitor"))) continue;  // the monitor of an output
                const std::pair<QString, QString> source(name, QString::fromUtf8(list->devices[i]->device_description));
                // default_device indexes FFmpeg's full list, so it is compared with i and not with
                // a position in sources, which has no monitors. If the default is itself a
                // monitor, it was skipped above and the order stays as listed. Putting the default
                // first matters to defaultInputDeviceUID(), which takes the front.
                if (i == list->default_device) {
                    sources.insert(sources.begin(), source);  // the server's default source first
                } else {
                    sources.push_back(source);
                }
            }
        }
        avdevice_free_list_devices(&list);
        return sources;
    }
};

// Another probe's machine, with a synthetic camera of another size.
class SyntheticSizeProbe final : public CaptureDeviceProbe {
public:
    // Shares ownership of the wrapped probe, which therefore lives at least as long as this one.
    SyntheticSizeProbe(std::shared_ptr<const CaptureDeviceProbe> inner, int width, int height)
        : inner_(std::move(inner)), width_(width), height_(height) {}
    std::vector<V4l2Node> videoNodes() const override { return inner_->videoNodes(); }
    std::vector<AlsaCapturePcm> alsaCapturePcms() const override { return inner_->alsaCapturePcms(); }
    std::vector<std::pair<QString, QString>> pulseSources() const override { return inner_->pulseSources(); }
    // Pixel format and frame rates still come from the wrapped probe; only the size is replaced.
    CameraFormat syntheticCameraFormat() const override {
        CameraFormat format = inner_->syntheticCameraFormat();
        format.width = width_;
        format.height = height_;
        return format;
    }

private:
    std::shared_ptr<const CaptureDeviceProbe> inner_;
    int width_;
    int height_;
};

}  // namespace

CameraFormat CaptureDeviceProbe::syntheticCameraFormat() const {
    return {fourcc('B', 'G', 'R', 'A'), 1920, 1080, {{30, 30}}};
}

std::shared_ptr<const CaptureDeviceProbe> systemCaptureDeviceProbe() {
    // Built on first use and then shared by later callers; the static initialisation is
    // thread-safe.
    static const auto probe = std::make_shared<const SystemProbe>();
    return probe;
}

std::shared_ptr<const CaptureDeviceProbe> withSyntheticCameraSize(std::shared_ptr<const CaptureDeviceProbe> probe,
                                                                  int width, int height) {
    return std::make_shared<const SyntheticSizeProbe>(std::move(probe), width, height);
}

// Joins the two texts by card number: the first gives each card's id and name, the second its
// PCMs. The result keeps the order of the PCM text.
std::vector<AlsaCapturePcm> parseAlsaCapturePcms(const QByteArray& procAsoundCards, const QByteArray& procAsoundPcm) {
    struct Card {
        QString id, name;
    };
    QHash<int, Card> cards;
    // A line such as " 0 [PCH            ]: HDA-Intel - HDA Intel PCH" gives card 0, id "PCH" and
    // name "HDA Intel PCH". The indented second line of a card's entry does not match and is
    // passed over.
    static const QRegularExpression cardLine(QStringLiteral("^\\s*(\\d{1,3}) \\[([^\\]\\s]+)\\s*\\]: .*? - (.*)$"));
    for (const QByteArray& raw : procAsoundCards.split('\n')) {
        const auto m = cardLine.match(QString::fromUtf8(raw));
        if (m.hasMatch()) cards.insert(m.captured(1).toInt(), {m.captured(2), m.captured(3).trimmed()});
    }
    std::vector<AlsaCapturePcm> pcms;
    // "00-03: HDMI 0 : HDMI 0 : playback 1" gives card 0, device 3 and the name "HDMI 0", trimmed
    // later; it is then dropped because it has no capture part.
    static const QRegularExpression pcmLine(QStringLiteral("^(\\d{2,3})-(\\d{2,3}): ([^:]*):"));
    for (const QByteArray& raw : procAsoundPcm.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const auto m = pcmLine.match(line);
        if (!m.hasMatch()) continue;
        static const QRegularExpression capture(QStringLiteral(": capture (\\d+)"));
        const auto c = capture.match(line);
        // Playback-only PCMs lack the capture part, and a count of 0 offers no substream to record
        // from.
        if (!c.hasMatch() || c.captured(1).toInt() < 1) continue;
        const int card = m.captured(1).toInt();
        // Without the card's entry there is no id from which alsaUID() could build a device name.
        if (!cards.contains(card)) continue;
        pcms.push_back({card, m.captured(2).toInt(), cards[card].id, cards[card].name, m.captured(3).trimmed()});
    }
    return pcms;
}

CaptureDeviceList::CaptureDeviceList(std::shared_ptr<const CaptureDeviceProbe> probe) : probe_(std::move(probe)) {}

// Turns raw nodes into cameras and keeps the probe's order.
std::vector<CameraDevice> CaptureDeviceList::cameras() const {
    std::vector<CameraDevice> list;
    for (const V4l2Node& node : probe_->videoNodes()) {
        // Metadata and output nodes, and nodes without a name or a usable format, are not offered
        // as cameras.
        if (!node.canCapture || node.card.isEmpty() || node.formats.empty()) continue;
        CameraDevice camera;
        // Prefers the by-id link name over the node number, which can change between boots.
        // Without a link, the bus position and card name together tell apart two cameras of one
        // model on different ports.
        camera.id =
            QStringLiteral("v4l2:") + (node.byIdName.isEmpty() ? node.busInfo + u':' + node.card : node.byIdName);
        camera.name = node.card;
        camera.modelUID = node.modelUID;
        camera.devicePath = node.devicePath;
        camera.type = node.fixed ? CameraDeviceType::builtIn : CameraDeviceType::external;
        camera.formats = node.formats;
        // Two nodes of one device with the same stable name: the first is the capture node.
        if (std::any_of(list.begin(), list.end(), [&](const CameraDevice& c) { return c.id == camera.id; })) continue;
        list.push_back(std::move(camera));
    }
    if (list.empty()) {
        CameraDevice synthetic;
        synthetic.id = QString::fromLatin1(kSyntheticCameraId);
        synthetic.name = syntheticCameraName();
        synthetic.type = CameraDeviceType::synthetic;
        synthetic.formats = {probe_->syntheticCameraFormat()};
        list.push_back(std::move(synthetic));
    }
    return list;
}

// Uses the card's id rather than its number, as in "hw:CARD=PCH,DEV=0", so the name does not
// depend on the order in which cards were found.
QString CaptureDeviceList::alsaUID(const AlsaCapturePcm& pcm) {
    return QStringLiteral("hw:CARD=%1,DEV=%2").arg(pcm.cardId).arg(pcm.device);
}

// Pulse sources and ALSA PCMs are not mixed: ALSA is asked only when Pulse gives nothing. The
// prefix or "hw:" form of the id tells which of the two a device came from.
std::vector<AudioInputDevice> CaptureDeviceList::inputDevices() const {
    std::vector<AudioInputDevice> list;
    const auto pulse = probe_->pulseSources();
    if (!pulse.empty()) {
        for (const auto& [name, description] : pulse)
            list.push_back({QStringLiteral("pulse:") + name, description.isEmpty() ? name : description});
    } else {
        for (const AlsaCapturePcm& pcm : probe_->alsaCapturePcms())
            list.push_back({alsaUID(pcm), pcm.cardName + QStringLiteral(": ") + pcm.pcmName});
    }
    if (list.empty()) return {{QString::fromLatin1(kSyntheticToneId), syntheticToneName()}};
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so inputs with equal names keep the probe's order. It loses the
    // default-first order of the Pulse sources, which is why defaultInputDeviceUID() asks the
    // probe again and does not use this list.
    std::stable_sort(list.begin(), list.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return list;
}

// Checks against a fresh enumeration, so an unplugged device is no longer found. The synthetic
// tone's id is contained only while there is no real input.
bool CaptureDeviceList::containsInputDevice(const QString& uid) const {
    const auto list = inputDevices();
    return std::any_of(list.begin(), list.end(), [&](const AudioInputDevice& d) { return d.id == uid; });
}

// Unlike inputDevices(), this gives nullopt and not the synthetic tone when no input exists.
std::optional<QString> CaptureDeviceList::defaultInputDeviceUID() const {
    const auto pulse = probe_->pulseSources();
    if (!pulse.empty()) return QStringLiteral("pulse:") + pulse.front().first;
    auto pcms = probe_->alsaCapturePcms();
    if (pcms.empty()) return std::nullopt;
    // Pairs compare by card first and then by device, so card 0 device 3 wins over card 1 device
    // 0.
    const auto first = std::min_element(pcms.begin(), pcms.end(), [](const AlsaCapturePcm& a, const AlsaCapturePcm& b) {
        return std::pair(a.card, a.device) < std::pair(b.card, b.device);
    });
    return alsaUID(*first);
}

}  // namespace tolvek::media
