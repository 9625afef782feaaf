// The demo tune of the examples: a short Protracker module written here, so
// that the demos play music without media from elsewhere. Four channels over
// the chords Am, F, C and G, 64 rows at speed 4 (5.12 seconds): a square-wave
// lead (channel 1), a triangle bass (channel 2), arpeggiated chords
// (channel 3) and a noise hi-hat (channel 4). For the first eight rows only
// the lead and the bass sound, each holding one note.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vltune {

// Periods of the standard period table (finetune 0): C-1 .. B-3.
enum Period : int {
    C1 = 856, D1 = 762, E1 = 678, F1 = 640, G1 = 570, A1 = 508, B1 = 453,
    C2 = 428, D2 = 381, E2 = 339, F2 = 320, G2 = 285, A2 = 254, B2 = 226,
    C3 = 214, D3 = 190, E3 = 170, F3 = 160, G3 = 143, A3 = 127, B3 = 113,
};

enum SampleNumber { kLead = 1, kBass = 2, kChord = 3, kHat = 4 };

struct TuneNote {
    int period = 0;  // 0: no new note
    int sample = 0;
    int effect = 0;
    int param = 0;
};

constexpr int kRows = 64;

// The module's bytes.
inline std::vector<uint8_t> DemoTune() {
    // Samples: one looped cycle each, but the hi-hat, a decaying burst of noise.
    std::vector<int8_t> lead(32), bass(64), chord(32), hat(512);
    for (int i = 0; i < 32; i++) lead[size_t(i)] = int8_t(i < 16 ? 48 : -48);
    for (int i = 0; i < 64; i++) bass[size_t(i)] = int8_t(i < 32 ? -96 + 6 * i : 96 - 6 * (i - 32));
    for (int i = 0; i < 32; i++) chord[size_t(i)] = int8_t(i < 8 ? 45 : -15);
    uint32_t seed = 22222;
    for (int i = 0; i < 512; i++) {
        seed = seed * 1103515245u + 12345u;
        const int noise = int((seed >> 16) & 0xFF) - 128;
        hat[size_t(i)] = int8_t(noise * (512 - i) / 1024);
    }
    const std::vector<int8_t>* samples[4] = {&lead, &bass, &chord, &hat};

    // The pattern: rows of four channels.
    TuneNote rows[kRows][4] = {};
    const int roots[4] = {A1, F1, C2, G1}, octaves[4] = {A2, F2, C3, G2};
    const int chordBase[4] = {A2, F2, C3, G2}, chordSteps[4] = {0x37, 0x47, 0x47, 0x47};
    const int melody[4][5] = {{E3, D3, C3, D3, E3}, {C3, A2, C3, F3, 0}, {E3, G3, E3, C3, 0}, {D3, B2, D3, G3, 0}};
    for (int bar = 0; bar < 4; bar++) {
        const int r = bar * 16;
        // The lead holds its first note for eight rows, then moves by twos.
        rows[r][0] = {melody[bar][0], kLead};
        for (int k = 1; k < 5; k++) {
            if (melody[bar][k] != 0) rows[r + 6 + 2 * k][0] = {melody[bar][k], kLead};
        }
        // The bass holds the root for eight rows, then bounces an octave.
        rows[r][1] = {roots[bar], kBass};
        for (int k = 0; k < 4; k++) rows[r + 8 + 2 * k][1] = {k % 2 == 0 ? roots[bar] : octaves[bar], kBass};
        // Chords from the ninth row: a quiet note that arpeggiates.
        rows[r + 8][2] = {chordBase[bar], kChord, 0xC, 0x20};
        for (int k = 9; k < 16; k++) rows[r + k][2] = {0, 0, 0x0, chordSteps[bar]};
        // The hi-hat on every second row from the ninth.
        for (int k = 8; k < 16; k += 2) rows[r + k][3] = {C3, kHat, 0xC, k % 4 == 0 ? 0x30 : 0x18};
    }
    rows[0][3] = {0, 0, 0xF, 4};  // speed 4: a row lasts 80 ms at 125 BPM

    const size_t header = 1084, patternBytes = 1024;
    size_t total = header + patternBytes;
    for (const auto* s : samples) total += s->size();
    std::vector<uint8_t> m(total, 0);
    const char title[] = "vantaloom demo";
    std::memcpy(m.data(), title, sizeof title - 1);
    for (int i = 0; i < 4; i++) {
        uint8_t* h = m.data() + 20 + 30 * i;
        const char* names[4] = {"lead", "bass", "chord", "hi-hat"};
        std::memcpy(h, names[i], std::strlen(names[i]));
        const size_t words = samples[i]->size() / 2;
        h[22] = uint8_t(words >> 8), h[23] = uint8_t(words);
        h[25] = 64;  // volume
        const bool loops = i != kHat - 1;
        h[28] = uint8_t(loops ? words >> 8 : 0), h[29] = uint8_t(loops ? words : 1);
    }
    m[950] = 1;    // song length: one position
    m[951] = 127;  // restart byte
    m[952] = 0;    // position 0 plays pattern 0
    std::memcpy(m.data() + 1080, "M.K.", 4);
    for (int row = 0; row < kRows; row++) {
        for (int ch = 0; ch < 4; ch++) {
            const TuneNote& n = rows[row][ch];
            uint8_t* p = m.data() + header + size_t(row) * 16 + size_t(ch) * 4;
            p[0] = uint8_t((n.sample & 0xF0) | (n.period >> 8));
            p[1] = uint8_t(n.period);
            p[2] = uint8_t((n.sample & 0x0F) << 4 | n.effect);
            p[3] = uint8_t(n.param);
        }
    }
    size_t at = header + patternBytes;
    for (const auto* s : samples) {
        std::memcpy(m.data() + at, s->data(), s->size());
        at += s->size();
    }
    return m;
}

}  // namespace vltune
