// The Protracker module replayer: 4-channel, 31-sample "M.K." modules turned
// into signed PCM, block by block.
//
// The caller loads the whole module image into memory and asks
// InitModulePlayer for the size of the player record (no record given),
// allocates that many bytes (8-byte aligned) and calls InitModulePlayer
// again to fill it. MixModule then renders any number of frames; the song
// never ends by itself (after its last position it plays the first again).
// Mixing runs in integers at twice the output rate, stepping through the
// sample bytes in 18.14 fixed point without interpolation; the optional
// two-stage low-pass filter (E0y) is the only floating-point part.
// Rendering allocates nothing.
//
// Channels 1 and 4 sound on the right output, 2 and 3 on the left.
#pragma once

#include <cstddef>
#include <cstdint>

// One of the 31 samples. Sizes and positions are in 18.14 fixed point
// (bytes × 16384), 64 bits wide so that no sum of them overflows. The loop
// lies inside the sample's bytes; a sample whose loop is 2 bytes or shorter
// does not loop.
struct vlModuleSample {
    char name[23];         // 22 characters and a terminating zero
    int8_t* data;          // inside the module image; absent for an empty sample
    int64_t length;        // the bytes present in the image
    int64_t loopStart;
    int64_t loopLength;
    int64_t loopEnd;       // loopStart + loopLength, at most length
    uint8_t finetune;      // 0..15; 8..15 stand for -8..-1
    uint8_t volume;        // as stored
};

// A pattern note converted once at initialisation: 12 bytes.
struct vlModuleNote {
    int32_t period;
    int32_t sample;
    uint8_t effect;
    uint8_t paramHigh;
    uint8_t paramLow;
    uint8_t param;
};
static_assert(sizeof(vlModuleNote) == 12);

struct vlModuleChannel {
    int32_t sample;          // sample being played, 0 = none
    int32_t instrument;      // last non-zero sample number met in this channel
    int64_t position;        // read position (18.14); -1 = silent
    int32_t period;          // base period
    int32_t step;            // position increment per mixed sample (18.14)
    int64_t sampleOffset;    // the last 9xx offset (18.14)
    int32_t periodSlide;     // period change per tick (1xx, 2xx)
    int32_t volume;          // 0..63
    int32_t mixVolume;       // volume the mixer uses (after tremolo and note cut)
    int32_t volumeSlide;     // volume change per tick
    int32_t pan;             // 0..255: weight of the left output; 255 - pan of the right
    int32_t finetune;        // 0..15
    int32_t effectFlags;     // kSkipPeriodEffects, kTonePortamento
    int32_t portaSpeed;
    int32_t portaTarget;
    int32_t outPeriod;       // period after slides and vibrato
    int32_t retrigInterval;
    int32_t retrigCountdown;
    int32_t cutCountdown;
    int32_t arpeggio;
    int32_t arpeggioBase;
    int32_t vibratoSpeedMemory;
    int32_t vibratoDepth;
    int32_t vibratoSpeed;    // 0 = off
    int32_t vibratoPos;
    int32_t tremoloSpeedMemory;
    int32_t tremoloDepth;    // stored doubled
    int32_t tremoloSpeed;
    int32_t tremoloPos;
    int32_t vibratoWave;     // low 2 bits: 0 sine, 1 and 3 ramp, 2 square
    int32_t tremoloWave;
    int32_t glissFunk;       // E3y / EFy: non-zero = glissando; high nibble = funk speed
    int32_t funkAccumulator;
    int32_t funkPosition;
    int32_t pendingSample;   // sample to switch to at the next loop wrap
    int32_t loopRow;         // E6y pattern loop
    int32_t loopCount;
    int32_t loopState;       // 0 none, 1 start row set, 2 looping
};

// The player record. It is followed in the same allocation by the converted
// patterns (3072 bytes per pattern), which patternData points at.
struct vlModule {
    char title[21];
    uint16_t patterns;
    uint16_t songLength;     // 1..128
    vlModuleSample samples[32];  // 1..31; entry 0 is the empty "no sample"
    vlModuleChannel channels[4];
    vlModuleNote* patternData;
    uint8_t orderList[128];
    int32_t mixRate;         // twice the output rate
    int32_t outputGain;      // 256 = unity
    uint8_t position;
    uint8_t row;
    uint8_t speed;           // ticks per row
    uint8_t tempo;
    int32_t samplesPerTick;  // mixed samples per tick
    int32_t tickCounter;
    uint8_t tickCountdown;   // ticks left in the current row
    uint8_t patternDelay;    // rows still to repeat (EEy)
    uint8_t breakRow;        // row to continue at after a break or jump
    uint8_t filterOn;
    float filterB;
    float filterA;
    float filterMemory[8];   // per side and stage: previous input, previous output
    uint8_t* moduleData;     // the module image, owned by the audio engine
    size_t moduleSize;
    uint8_t jumpPending;     // a position change requested while playing,
    uint8_t jumpPosition;    // applied before the next block is mixed
    uint8_t jumpRow;
    uint8_t rowJump;         // the row just read broke, jumped or looped
    int16_t jumpTarget;      // that row's Bxx position, -1 = the next position
};

inline constexpr int32_t kModuleSkipPeriodEffects = 1;
inline constexpr int32_t kModuleTonePortamento = 2;

// Bytes of converted patterns per pattern: 64 rows × 4 notes × 12 bytes.
inline constexpr size_t kModulePatternBytes = 64 * 4 * sizeof(vlModuleNote);

// With no record: the record size this module needs (sizeof(vlModule) +
// 3072 × patterns). With a record: fills it for playback from the start at
// the given output rate and returns 1; the fill clears moduleData and
// moduleSize, which the caller keeps. Returns 0, touching no record, when
// the image is too short to hold its patterns (or the rate is not one from
// 1 to 1000000 frames per second): such a module cannot be played. Calling
// it again on the same record rewinds the module. The image stays the
// caller's and must outlive the record; the funk effect (EFy) writes into
// its sample bytes.
size_t InitModulePlayer(vlModule* module, uint8_t* image, size_t size, int32_t rate);

// Renders `frames` frames. bits is 16 (signed 16-bit values, native order)
// or 8 (signed bytes); channels is 2 (a value at each output) or 1 (one
// mixed-down value at the left output). Both outputs advance by byteStep
// after every frame. With no left output nothing is stored but the song
// advances. A pending jump (jumpPending) is applied first.
void MixModule(vlModule* module, void* left, void* right, ptrdiff_t byteStep, size_t frames, int bits,
               int channels);
