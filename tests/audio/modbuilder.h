// A small Protracker module builder for the replayer tests (title, 31 sample
// headers, order list, "M.K.", patterns, generated samples), a player that
// owns a module image and its record, readers of the rendered PCM, and
// marker modules whose output tells which pattern row plays in each tick.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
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
    // The image is copied into an allocation of exactly its size, so that
    // the sanitizers see any access past its end.
    explicit Player(const std::vector<uint8_t>& image, int rate = 48000)
        : image_(new uint8_t[image.empty() ? 1 : image.size()]), size_(image.size()) {
        std::copy(image.begin(), image.end(), image_.get());
        const size_t need = InitModulePlayer(nullptr, image_.get(), size_, rate);
        if (need == 0) return;
        storage_.reset(new uint64_t[(need + 7) / 8]);
        module_ = reinterpret_cast<vlModule*>(storage_.get());
        if (InitModulePlayer(module_, image_.get(), size_, rate) != 1) module_ = nullptr;
    }
    vlModule* module() const { return module_; }
    uint8_t* image() const { return image_.get(); }
    size_t size() const { return size_; }

    std::vector<int16_t> Render(size_t frames) {
        std::vector<int16_t> out(frames * 2);
        MixModule(module_, out.data(), out.data() + 1, 4, frames, 16, 2);
        return out;
    }

private:
    std::unique_ptr<uint8_t[]> image_;
    size_t size_;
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

inline constexpr int kValue = 64;  // the byte of the constant samples

// The rendered output, and the record after each tick (tempo 125: ticks
// fall on 960-frame boundaries).
struct Rendered {
    Pcm pcm;
    std::vector<vlModule> snaps;
    const vlModule& AfterTick(size_t tick) const { return snaps.at(tick + 1); }
    int Right(size_t tick, size_t at = kTick / 2) const { return pcm.At(TickFrame(tick) + at, kRight); }
    int Left(size_t tick, size_t at = kTick / 2) const { return pcm.At(TickFrame(tick) + at, kLeft); }
    int RightVolume(size_t tick) const { return VolumeOf(Right(tick), kValue); }
    int Transitions(size_t tick, Side side = kRight) const {
        return pcm.Transitions(TickFrame(tick), TickFrame(tick + 1), side);
    }
};

inline Rendered RenderTicks(const std::vector<uint8_t>& image, size_t ticks) {
    Player player(image);
    Rendered r;
    EXPECT_NE(player.module(), nullptr);
    if (!player.module()) return r;
    for (size_t b = 0; b <= ticks; b++) {
        std::vector<int16_t> block = player.Render(kTick);
        r.pcm.s.insert(r.pcm.s.end(), block.begin(), block.end());
        r.snaps.push_back(*player.module());
    }
    return r;
}

inline void LoopedConstant(ModuleBuilder& b, int n, int volume, int value = kValue) {
    SampleDef& s = b.Sample(n);
    s.data = Constant(2000, value);
    s.volume = volume;
    s.loopStart = 0;
    s.loopLength = 2000;
}

inline void LoopedSquare(ModuleBuilder& b, int n, size_t half) {
    SampleDef& s = b.Sample(n);
    s.data = Square(4000, half, kValue);
    s.loopStart = 0;
    s.loopLength = 4000;
}

// Marker modules: at speed 1 every row is one tick; channel 1 plays the row
// number as its volume (right side), channel 2 a code of the pattern (left
// side). Channels 3 and 4 carry the effects under test and play nothing.
inline int PatternCode(int pattern) { return 20 + 7 * pattern; }

inline ModuleBuilder MarkerModule(int patterns, std::vector<uint8_t> order) {
    ModuleBuilder b;
    LoopedConstant(b, 1, 63);
    b.order = std::move(order);
    for (int p = 0; p < patterns; p++)
        for (int row = 0; row < 64; row++) {
            b.Set(p, row, 0, {428, 1, 0xC, row});
            b.Set(p, row, 1, {428, 1, 0xC, PatternCode(p)});
        }
    b.At(0, 0, 3) = {0, 0, 0xF, 1};
    return b;
}

struct PlayedRow {
    int pattern, row;
    bool operator==(const PlayedRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PlayedRow& r) {
    return os << "(" << r.pattern << "," << r.row << ")";
}

inline PlayedRow RowAt(const Rendered& r, size_t tick) {
    const int row = r.RightVolume(tick);
    const int code = VolumeOf(r.Left(tick), kValue);
    return {(code - 20) / 7, row};
}

inline std::vector<PlayedRow> Rows(const Rendered& r, size_t from, size_t count) {
    std::vector<PlayedRow> out;
    for (size_t t = from; t < from + count; t++) out.push_back(RowAt(r, t));
    return out;
}

inline std::vector<PlayedRow> Seq(int pattern, std::vector<int> rows) {
    std::vector<PlayedRow> out;
    for (int row : rows) out.push_back({pattern, row});
    return out;
}

inline std::vector<PlayedRow> Cat(std::vector<PlayedRow> a, const std::vector<PlayedRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace modtest
