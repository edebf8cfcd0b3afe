#pragma once
// Control of the fake NDI and OMT libraries (libndi.so, libomt.so built in
// tests/support): tests find "tolvek_fake_ndi_control" or
// "tolvek_fake_omt_control" with dlsym and script through the table it gives.
//
// Each receiver plays the steps queued for its source name or address in
// order, one per receive call; with no step queued a call waits out its
// timeout and gives nothing, as the libraries do when a source is idle.

#include <cstdint>

extern "C" {

struct FakeVideoStep {
    // NDI: 0 none, 1 video, 2 audio, 4 error, 100 status change.
    // OMT: 2 video, 4 audio, 0 nothing (a null frame).
    int32_t type;
    int64_t timestamp;
    int32_t width, height, stride;          // video; stride in bytes
    int32_t sampleRate, channels, samples;  // audio, per channel
    int32_t channelStride;                  // NDI audio: bytes per plane
    int32_t dataLength;                     // OMT: claimed data length; -1: the true size
    uint32_t codec;                         // OMT: four-character code, 0 = "BGRA"
    int32_t delayMs;                        // the call returns after this long (-1: at once)
    int32_t repeat;                         // played this many times (0 = 1)
    // 1 paints moving bars (64-pixel red and blue stripes, 8 pixels
    // further right each frame) and a 1 kHz sine at half scale, continuous
    // across calls, stamped with the sender's clock as a real source does
    // (the timestamp field is then ignored); 0 fills with counting bytes.
    int32_t pattern;
    int32_t toneHz;  // the pattern's tone (0 = 1 kHz)
};

struct FakeNDIControl {
    void (*setInitializeResult)(bool ok);
    void (*setSources)(const char* const* names, const char* const* urls, int32_t count);
    void (*setRefuseReceivers)(bool refuse);
    void (*push)(const char* source, const FakeVideoStep* step);
    void (*clear)();
    int32_t (*receiversAlive)();
    int64_t (*framesOutstanding)();     // captured but not yet freed
    const char* (*lastReceiverName)();  // the name the program gave its receiver
    void (*setRefuseFinders)(bool refuse);
    int32_t (*findersAlive)();
};

struct FakeOMTControl {
    void (*setRefuseReceivers)(bool refuse);
    void (*push)(const char* address, const FakeVideoStep* step);
    void (*clear)();
    int32_t (*receiversAlive)();
    int32_t (*lastCreateArguments)(int32_t index);  // frame types, format, flags of the last create
    int32_t (*createCount)(const char* address);    // receivers made for the address so far
};
}
