#pragma once
// The OMT runtime shim: opens libvmx and libomt once per process from the
// program's frameworks folder, resolves the three receive entry points, and
// keeps the table of OMT sources learnt from the "_omt._tcp" browse.
//
// The libraries are code the program runs, so they are opened only from an
// absolute folder, and a folder or file that is group- or world-writable, or
// owned by neither root nor this user, is refused.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvek::inputs {

// The media frame of the OMT receive call, read at its byte offsets.
namespace omtframe {
inline constexpr size_t kType = 0;
inline constexpr size_t kTimestamp = 8;
inline constexpr size_t kCodec = 16;
inline constexpr size_t kWidth = 20;
inline constexpr size_t kHeight = 24;
inline constexpr size_t kStride = 28;
inline constexpr size_t kSampleRate = 52;
inline constexpr size_t kChannels = 56;
inline constexpr size_t kSamplesPerChannel = 60;
inline constexpr size_t kData = 64;
inline constexpr size_t kDataLength = 72;
inline constexpr int32_t kTypeVideo = 2;
inline constexpr int32_t kTypeAudio = 4;
}  // namespace omtframe

inline constexpr int kOMTShimTableCapacity = 128;
inline constexpr int kOMTShimNameBytes = 256;

bool omtShimLoad(const char* folder);
const char* omtShimLastError();
int32_t omtShimSourceCount();
bool omtShimCopySourceName(int32_t index, char* buffer, size_t size);
void* omtShimReceiveCreate(const char* address);
const void* omtShimReceive(void* handle, int32_t timeoutMs);
void omtShimReceiveDestroy(void* handle);

// One browse reply: `added` for an ADD, else a REMOVE. A service seen on
// several interfaces or protocols is added once per reply; its name stays in
// the table until as many REMOVEs have come.
void omtShimBrowseReply(bool added, int errorCode, const char* serviceName);

namespace testhooks {
// Forgets the load and the table (the libraries stay open).
void resetOMTShim();
}  // namespace testhooks

}  // namespace tolvek::inputs
