#pragma once
// The parts of the NDI receive interface this program calls, declared from the
// library's published documentation (version 5 and later records). The
// library is opened at run time; nothing here links against it.

#include <cstdint>

namespace tolvek::inputs::ndi {

struct Source {
    const char* name = nullptr;        // "MACHINE (Camera 1)"
    const char* urlAddress = nullptr;  // may be missing
};

struct FindCreate {
    bool showLocalSources = true;
    const char* groups = nullptr;
    const char* extraIps = nullptr;
};

enum ColorFormat : int32_t { colorFormatBgrxBgra = 0 };
enum Bandwidth : int32_t { bandwidthHighest = 100 };

struct RecvCreateV3 {
    Source sourceToConnectTo;
    int32_t colorFormat = colorFormatBgrxBgra;
    int32_t bandwidth = bandwidthHighest;
    bool allowVideoFields = false;
    const char* receiverName = nullptr;
};

struct VideoFrameV2 {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourCC = 0;
    int32_t frameRateN = 0;
    int32_t frameRateD = 0;
    float pictureAspectRatio = 0;
    int32_t frameFormatType = 0;
    int64_t timecode = 0;
    uint8_t* data = nullptr;
    int32_t lineStrideInBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct AudioFrameV2 {
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
    int32_t samplesPerChannel = 0;
    int64_t timecode = 0;
    float* data = nullptr;
    int32_t channelStrideInBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

// Frame types returned by the capture call.
enum FrameType : int32_t {
    frameTypeNone = 0,
    frameTypeVideo = 1,
    frameTypeAudio = 2,
    frameTypeMetadata = 3,
    frameTypeError = 4,
    frameTypeStatusChange = 100,
};

// The timestamp value that means "none".
inline constexpr int64_t kNoTimestamp = INT64_MAX;

using FindInstance = void*;
using RecvInstance = void*;

extern "C" {
using InitializeFn = bool (*)();
using FindCreateV2Fn = FindInstance (*)(const FindCreate*);
using FindGetCurrentSourcesFn = const Source* (*)(FindInstance, uint32_t* count);
using FindDestroyFn = void (*)(FindInstance);
using RecvCreateV3Fn = RecvInstance (*)(const RecvCreateV3*);
using RecvCaptureV2Fn = int32_t (*)(RecvInstance, VideoFrameV2*, AudioFrameV2*, void* metadata, uint32_t timeoutMs);
using RecvFreeVideoV2Fn = void (*)(RecvInstance, const VideoFrameV2*);
using RecvFreeAudioV2Fn = void (*)(RecvInstance, const AudioFrameV2*);
using RecvDestroyFn = void (*)(RecvInstance);
}

}  // namespace tolvek::inputs::ndi
