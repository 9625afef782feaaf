// A small Protracker module builder for the replayer tests (title, 31 sample
// headers, order list, "M.K.", patterns, generated samples), a player that
// owns a module image and its record, and readers of the rendered PCM.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/modplayer.h"

namespace modtest {

struct Note {
    int period = 0;
    int sample = 0;
    int effect = 0;
    int param = 0;
};

struct SampleDef {
    std::vector<int8_t> data;  // padded to an even length when built
    int finetune = 0;
    int volume = 64;
    int loopStart = 0;   // bytes (even)
    int loopLength = 0;  // bytes (even); 0 or 2 = no loop
    int headerWords = -1;  // the length written in the header; -1 = the data's
};

class ModuleBuilder {
public:
    std::string title = "vantaloom test";
    std::array<SampleDef, 31> samples;
    std::vector<uint8_t> order{0};
    int songLength = -1;  // -1: the order list's length
    std::vector<std::array<Note, 256>> patterns;

    SampleDef& Sample(int n) { return samples[size_t(n - 1)]; }

    Note& At(int pattern, int row, int channel) {
        if (size_t(pattern) >= patterns.size()) patterns.resize(size_t(pattern) + 1);
        return patterns[size_t(pattern)][size_t(row * 4 + channel)];
    }
    ModuleBuilder& Set(int pattern, int row, int channel, Note note) {
        At(pattern, row, channel) = note;
        return *this;
    }

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out(1084, 0);
        std::memcpy(out.data(), title.data(), title.size() < 20 ? title.size() : 20);
        for (int i = 0; i < 31; i++) {
            const SampleDef& s = samples[size_t(i)];
            uint8_t* h = out.data() + 20 + 30 * i;
            std::snprintf(reinterpret_cast<char*>(h), 22, "sample %d", i + 1);
            const int words = s.headerWords >= 0 ? s.headerWords : int((s.data.size() + 1) / 2);
            Put16(h + 22, words);
            h[24] = uint8_t(s.finetune & 15);
            h[25] = uint8_t(s.volume);
            Put16(h + 26, s.loopStart / 2);
            Put16(h + 28, s.loopLength / 2);
        }
        out[950] = uint8_t(songLength >= 0 ? songLength : int(order.size()));
        out[951] = 127;
        int highest = 0;
        for (size_t i = 0; i < 128 && i < order.size(); i++) {
            out[952 + i] = order[i];
            if (order[i] > highest) highest = order[i];
        }
        std::memcpy(out.data() + 1080, "M.K.", 4);
        for (int p = 0; p <= highest; p++) {
            for (int n = 0; n < 256; n++) {
                Note note = size_t(p) < patterns.size() ? patterns[size_t(p)][size_t(n)] : Note{};
                out.push_back(uint8_t((note.sample & 0xF0) | ((note.period >> 8) & 0x0F)));
                out.push_back(uint8_t(note.period & 0xFF));
                out.push_back(uint8_t(((note.sample & 0x0F) << 4) | (note.effect & 0x0F)));
                out.push_back(uint8_t(note.param));
            }
        }
        for (const SampleDef& s : samples) {
            for (int8_t b : s.data) out.push_back(uint8_t(b));
            if (s.data.size() % 2) out.push_back(0);
        }
        return out;
    }

private:
    static void Put16(uint8_t* p, int v) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
};

inline std::vector<int8_t> Constant(size_t bytes, int value) { return std::vector<int8_t>(bytes, int8_t(value)); }

// A square wave: `half` bytes of +amplitude, then `half` of -amplitude.
inline std::vector<int8_t> Square(size_t bytes, size_t half, int amplitude) {
    std::vector<int8_t> v(bytes);
    for (size_t i = 0; i < bytes; i++) v[i] = int8_t((i / half) % 2 == 0 ? amplitude : -amplitude);
    return v;
}

// A module image and its player record, rendered to interleaved 16-bit
// stereo.
class Player {
public:
    explicit Player(std::vector<uint8_t> image, int rate = 48000) : image_(std::move(image)) {
        const size_t need = InitModulePlayer(nullptr, image_.data(), image_.size(), rate);
        if (need == 0) return;
        storage_.reset(new uint64_t[(need + 7) / 8]);
        module_ = reinterpret_cast<vlModule*>(storage_.get());
        if (InitModulePlayer(module_, image_.data(), image_.size(), rate) != 1) module_ = nullptr;
    }
    vlModule* module() const { return module_; }
    std::vector<uint8_t>& image() { return image_; }

    std::vector<int16_t> Render(size_t frames) {
        std::vector<int16_t> out(frames * 2);
        MixModule(module_, out.data(), out.data() + 1, 4, frames, 16, 2);
        return out;
    }

private:
    std::vector<uint8_t> image_;
    std::unique_ptr<uint64_t[]> storage_;
    vlModule* module_ = nullptr;
};

// At 48000 Hz and tempo 125 a tick is 960 frames; the first row is read
// one tick after the start.
constexpr size_t kTick = 960;
inline size_t TickFrame(size_t tick) { return kTick * (tick + 1); }

// The stored level of one channel playing a constant sample byte at a
// volume (either side: the channel's weight there is 255).
inline int Level(int value, int volume) { return (value * volume * 255) >> 7; }

// The volume whose level for `value` is `level`, or -1.
inline int VolumeOf(int level, int value) {
    for (int v = 0; v < 64; v++)
        if (Level(value, v) == level) return v;
    return -1;
}

enum Side { kLeft = 0, kRight = 1 };

struct Pcm {
    std::vector<int16_t> s;
    size_t frames() const { return s.size() / 2; }
    int At(size_t frame, Side side) const { return s[frame * 2 + size_t(side)]; }
    // Sign changes (zeros skipped) on one side over [from, to).
    int Transitions(size_t from, size_t to, Side side) const {
        int count = 0, last = 0;
        for (size_t f = from; f < to; f++) {
            const int v = At(f, side);
            const int sign = v > 0 ? 1 : v < 0 ? -1 : 0;
            if (sign == 0) continue;
            if (last != 0 && sign != last) count++;
            last = sign;
        }
        return count;
    }
    int Max(size_t from, size_t to, Side side) const {
        int m = 0;
        for (size_t f = from; f < to; f++) m = std::max(m, At(f, side));
        return m;
    }
    int MaxAbs(size_t from, size_t to, Side side) const {
        int m = 0;
        for (size_t f = from; f < to; f++) m = std::max(m, std::abs(At(f, side)));
        return m;
    }
};

// The sign changes a square wave of `half`-byte halves makes in one tick
// (1920 mixed samples) at a period, at 48000 Hz.
inline double TransitionsPerTick(int period, int half) {
    const int step = int(1172874197 / (int64_t(period) * 96000 / 50));
    return 1920.0 * step / 16384.0 / half;
}

}  // namespace modtest
