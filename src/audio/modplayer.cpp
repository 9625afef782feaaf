// The Protracker module replayer: record set-up, the row and tick machinery
// with the effect set, and the mixer.

#include "audio/modplayer.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kFixOne = 16384;         // 1.0 in 18.14
constexpr int64_t kLoopThreshold = 32768;  // a loop of 2 bytes or less does not loop
// These limits apply only in TickEffects, to slides and vibrato. A note's own period comes from
// kPeriods and may lie outside them: 907 in the row for finetune 8 sounds as it is, and its first
// slide tick pulls it to 856 or below.
constexpr int32_t kMinPeriod = 113;
constexpr int32_t kMaxPeriod = 856;
constexpr size_t kHeaderBytes = 1084;      // up to and including "M.K."
constexpr size_t kPatternFileBytes = 1024;

// The standard Protracker period table: one row per finetune (0..7, then
// -8..-1), three octaves of twelve notes.
constexpr int16_t kPeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Half a wave only. WaveValue reads it with the position modulo 32 and negates it for positions
// 32..63, so position 16 gives 255 and position 48 gives -255.
constexpr uint8_t kVibratoTable[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212,
                                       224, 235, 244, 250, 253, 255, 253, 250, 244, 235, 224,
                                       212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

constexpr uint8_t kFunkTable[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

inline uint16_t ReadU16BE(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The index of a period among the finetune-0 periods. A period that is not
// in the table takes the nearest entry (the larger one on a tie), so any
// 12-bit pattern period gives an index in 0..35.
int PeriodIndex(int32_t period) {
    int best = 0;
    int32_t bestDiff = period > kPeriods[0][0] ? period - kPeriods[0][0] : kPeriods[0][0] - period;
    for (int i = 1; i < 36; i++) {
        const int32_t d = period > kPeriods[0][i] ? period - kPeriods[0][i] : kPeriods[0][i] - period;
        // The strict comparison is what makes the earlier, larger period win a tie. A period of
        // 300 gives index 18 (302, distance 2), 0 gives index 35 and 4095 gives index 0.
        if (d < bestDiff) {
            best = i;
            bestDiff = d;
        }
    }
    return best;
}

// Moves a finetune-0 period to the same note in another finetune row. 428 has index 12, so it
// becomes 425 with finetune 1 and 431 with finetune 15.
inline int32_t FinetunedPeriod(int32_t period, int32_t finetune) {
    return kPeriods[finetune & 15][PeriodIndex(period)];
}

// Step per mixed sample (18.14) of an Amiga period: both divisions integer.
inline int32_t StepFor(const vlModule* m, int32_t period) {
    // Period 428 at an output rate of 44100 gives a divisor of 428 * 88200 / 50 = 754992 and a
    // step of 1553, about 0.095 bytes per mixed sample. A period of 0 or less, or a divisor that
    // rounds down to 0, gives step 0, which holds the read position still instead of dividing by
    // zero.
    if (period <= 0) return 0;
    const int64_t divisor = int64_t(period) * m->mixRate / 50;
    return divisor <= 0 ? 0 : int32_t(1172874197 / divisor);
}

// With glissando a sliding period sounds as the nearest note at or below
// its pitch: the largest period of the finetune row that does not exceed it.
inline int32_t GlissandoPeriod(const vlModuleChannel& ch, int32_t period) {
    if (ch.glissFunk == 0) return period;
    const int16_t* row = kPeriods[ch.finetune & 15];
    // Each row falls from left to right, so the first entry that is not above the period is the
    // largest such entry: 300 with finetune 0 gives 285. A period below the whole row, such as 113
    // with finetune 8, takes the last entry, 120.
    for (int i = 0; i < 36; i++)
        if (row[i] <= period) return row[i];
    return row[35];
}

// The vibrato and tremolo waveforms at a position 0..63.
inline int32_t WaveValue(int32_t wave, int32_t pos) {
    switch (wave & 3) {
    case 0: {
        const int32_t v = kVibratoTable[pos & 31];
        return pos > 31 ? -v : v;
    }
    case 2:
        return pos > 31 ? -255 : 255;
    default:
        // The ramp climbs from 0 to 248 over positions 0..31, drops to -256 at 32 and climbs back
        // to -8 at 63.
        return pos * 8 - (pos > 31 ? 512 : 0);
    }
}

// Funk (EFy), once per row: inverts the sample bytes of the loop one after
// another in the module image. The byte written always lies inside both the
// loop and the sample; the read position does not move.
void RunFunk(vlModule* m, vlModuleChannel& ch) {
    const int speed = (ch.glissFunk >> 4) & 15;
    if (speed == 0) return;
    ch.funkAccumulator += kFunkTable[speed];
    if ((ch.funkAccumulator & 7) != 0) return;
    ch.funkAccumulator = 0;
    const vlModuleSample& s = m->samples[ch.sample];
    const int64_t loopBytes = s.loopLength / kFixOne;
    if (++ch.funkPosition >= loopBytes) ch.funkPosition = 0;
    const int64_t at = s.loopStart / kFixOne + ch.funkPosition;
    // A loop of 0 bytes resets funkPosition to 0 and then fails the second test. An empty sample
    // has length 0 and fails the third, so its null data pointer is not used.
    if (s.loopStart != 0 && ch.funkPosition < loopBytes && at < s.length / kFixOne)
        s.data[at] = int8_t(~s.data[at]);
}

// Runs the effect of a row's note. newPos is the read position the channel
// takes when its note has been handled.
void RowEffect(vlModule* m, vlModuleChannel& ch, const vlModuleNote& note, int64_t& newPos) {
    const int32_t x = note.paramHigh, y = note.paramLow, param = note.param;
    switch (note.effect) {
    case 0x0:
        if (param != 0) ch.arpeggio = param;
        break;
    case 0x1:
        ch.periodSlide = -param;
        // The flag makes TickEffects pass over the period effects once, on the tick that reads the
        // row. At speed 6 a slide therefore acts on five ticks: 104 takes period 428 to 408.
        ch.effectFlags |= kModuleSkipPeriodEffects;
        break;
    case 0x2:
        ch.periodSlide = param;
        ch.effectFlags |= kModuleSkipPeriodEffects;
        break;
    case 0x5:
        // A high nibble that is not 0 wins over the low one. The fallthrough then keeps the tone
        // portamento going with the remembered speed, since the parameter of 5xy holds the volume
        // slide and must not overwrite portaSpeed.
        ch.volumeSlide = x != 0 ? x : -y;
        [[fallthrough]];
    case 0x3:
        if (note.effect == 0x3 && param != 0) ch.portaSpeed = param;
        // ReadRow has already copied the finetune of a sample named on this row, so the target
        // lies in that sample's period row. Without a note the earlier target stays.
        if (note.period != 0) ch.portaTarget = FinetunedPeriod(note.period, ch.finetune);
        if (ch.portaSpeed != 0) ch.effectFlags |= kModuleSkipPeriodEffects | kModuleTonePortamento;
        newPos = ch.position;  // the sample is not restarted
        break;
    case 0x4:
        // Depth and speed are remembered separately, so a zero nibble keeps the earlier value.
        // ReadRow clears vibratoSpeed on every row, which is why the remembered speed must be put
        // back for the vibrato to go on.
        if (y != 0) ch.vibratoDepth = y;
        if (x != 0) ch.vibratoSpeedMemory = x;
        ch.vibratoSpeed = ch.vibratoSpeedMemory;
        ch.effectFlags |= kModuleSkipPeriodEffects;
        break;
    case 0x6:
        ch.volumeSlide = x != 0 ? x : -y;
        ch.vibratoSpeed = ch.vibratoSpeedMemory;
        ch.effectFlags |= kModuleSkipPeriodEffects;
        break;
    case 0x7:
        if (y != 0) ch.tremoloDepth = 2 * y;
        if (x != 0) ch.tremoloSpeedMemory = x;
        ch.tremoloSpeed = ch.tremoloSpeedMemory;
        break;
    case 0x9:
        if (note.period != 0) {
            // The parameter counts blocks of 256 bytes, so 910 starts at byte 4096; 900 repeats
            // the last offset. An offset past the end is not checked here: MixChannels wraps it
            // into the loop or silences the channel.
            if (param != 0) ch.sampleOffset = int64_t(param) * 256 * kFixOne;
            newPos = ch.sampleOffset;
        }
        break;
    case 0xA:
        ch.volumeSlide = x != 0 ? x : -y;
        break;
    case 0xB:
        // The target may lie beyond the song, as ReadRow checks it after all four channels. A Bxx
        // and a Dxy on the same row combine: one sets the position, the other the row.
        m->jumpTarget = int16_t(param);
        m->rowJump = 1;
        break;
    case 0xC:
        ch.volume = param < 63 ? param : 63;
        break;
    case 0xD: {
        // The two nibbles are read as decimal digits: D16 continues at row 16, not 22. D64 is past
        // the last row and gives row 0.
        const int32_t target = 10 * x + y;
        m->breakRow = uint8_t(target > 63 ? 0 : target);
        m->rowJump = 1;
        break;
    }
    case 0xE:
        switch (x) {
        case 0x0:
            m->filterOn = (y & 1) == 0;
            break;
        case 0x1:
        case 0x2:
            // The slid period is also the one later slides and vibrato start
            // from, so a fine slide is not lost at the next row.
            if (y != 0) {
                ch.period += x == 1 ? -y : y;
                ch.portaTarget = ch.outPeriod = ch.period;
                ch.step = StepFor(m, ch.period);
            }
            break;
        case 0x3:
            ch.glissFunk = y;
            break;
        case 0x4:
            ch.vibratoWave = y;
            break;
        case 0x5:
            // This runs after ReadRow has applied the sample's own finetune, so the period and
            // step must be worked out again with the new one. The finetune changes only when the
            // row has a note.
            if (note.period != 0) {
                ch.finetune = y;
                ch.period = ch.outPeriod = ch.portaTarget = FinetunedPeriod(note.period, y);
                ch.step = StepFor(m, ch.period);
                newPos = 0;
            }
            break;
        case 0x6:
            if (y == 0) {
                // With E60 on row 8 and E62 on row 12, the first E62 sets the count to 2, lowers
                // it to 1 and jumps back. The second lowers it to 0 and jumps, and the third finds
                // 0 and lets the song go on, so rows 8 to 12 play three times. State 2 keeps the
                // E60 met on each pass from starting the loop anew, and keeps E62 from reloading
                // the count.
                if (ch.loopState == 0) {
                    ch.loopRow = m->row;
                    ch.loopState = 1;
                }
            } else {
                if (ch.loopState != 2) ch.loopCount = y;
                ch.loopState = 2;
                if (ch.loopCount > 0) {
                    ch.loopCount--;
                    m->jumpTarget = m->position;
                    m->breakRow = uint8_t(ch.loopRow);
                    m->rowJump = 1;
                } else {
                    ch.loopState = 0;
                }
            }
            break;
        case 0x7:
            ch.tremoloWave = y;
            break;
        case 0x9:
            ch.retrigInterval = y;
            // TickEffects counts this down on the row's own tick too, hence the extra 1. E93
            // starts with 4 and restarts the sample three ticks after the row; the interval of 3
            // then takes over.
            ch.retrigCountdown = y + 1;
            newPos = 0;
            break;
        case 0xA:
            ch.volume = ch.mixVolume = ch.volume + y < 63 ? ch.volume + y : 63;
            break;
        case 0xB:
            ch.volume = ch.mixVolume = ch.volume - y > 0 ? ch.volume - y : 0;
            break;
        case 0xC:
            ch.cutCountdown = y + 1;
            break;
        case 0xD:
            if (note.period != 0) {
                // The interval stays 0, so the sample restarts once, y ticks after the row. The
                // new period and volume are already in force while the old read position plays on.
                ch.retrigCountdown = y + 1;
                newPos = ch.position;  // the restart waits for the countdown
            }
            break;
        case 0xE:
            // The row lasts y + 1 times its normal length. If several channels carry EEy, the last
            // one read decides.
            m->patternDelay = uint8_t(y);
            break;
        case 0xF:
            ch.glissFunk = 16 * y;
            break;
        default:  // E8y
            break;
        }
        break;
    case 0xF:
        if (param >= 32) {
            m->tempo = uint8_t(param);
            // The result is mixRate * 2.5 / tempo. At 88200 mixed samples per second, tempo 125
            // gives 1764 samples per tick.
            m->samplesPerTick = int32_t(int64_t(m->mixRate) * 60 / (param * 24));
        } else if (param != 0) {
            m->speed = uint8_t(param);
        }
        break;
    default:  // 8xx
        break;
    }
}

// Reads the notes of the current row and advances the song.
void ReadRow(vlModule* m) {
    // The position and row may have been set from outside (a jump request).
    if (m->position >= m->songLength) m->position = 0;
    if (m->row > 63) m->row = 0;
    const vlModuleNote* notes = m->patternData + (size_t(m->orderList[m->position]) * 64 + m->row) * 4;
    for (int c = 0; c < 4; c++) {
        vlModuleChannel& ch = m->channels[c];
        const vlModuleNote& note = notes[c];
        int64_t newPos = ch.position;

        if (note.sample != 0) ch.instrument = note.sample;
        int32_t setup = 0;
        bool keepVolume = false;
        if (note.sample != 0) {
            setup = note.sample;
        } else if (note.period != 0 && (note.effect == 0x0 || note.effect == 0xC || note.effect == 0xF)) {
            setup = ch.instrument;
            keepVolume = true;
        }
        const bool vibratoRow = note.effect == 0x4 || note.effect == 0x6;
        // Vibrato leaves outPeriod away from the base period, and later slides start from
        // outPeriod, so it is put back once the vibrato stops. This must come before the reset
        // below, because it tests the speed left by the previous row.
        if (note.period == 0 && !vibratoRow && ch.vibratoSpeed != 0) ch.outPeriod = ch.period;

        ch.vibratoSpeed = ch.tremoloSpeed = 0;
        ch.volumeSlide = ch.periodSlide = 0;
        ch.arpeggio = 0;
        ch.retrigCountdown = ch.retrigInterval = 0;
        ch.effectFlags &= ~kModuleTonePortamento;

        // A note can carry sample numbers up to 255, while samples has 32 entries. Numbers outside
        // 1..31 leave the playing sample as it is.
        if (setup >= 1 && setup <= 31) {
            const vlModuleSample& s = m->samples[setup];
            if (note.period == 0) {
                // A sample number without a note sets the volume at once, but the sample itself
                // changes only when MixChannels next wraps the playing loop.
                ch.pendingSample = setup;
            } else {
                ch.sample = setup;
                ch.pendingSample = 0;
            }
            if (!keepVolume) ch.volume = ch.mixVolume = s.volume < 63 ? s.volume : 63;
            if (note.period != 0) {
                ch.finetune = s.finetune;
                newPos = 0;
            }
        }
        if (note.period != 0) {
            // The period is kept as written in the pattern, without finetune, since PeriodIndex
            // searches the finetune-0 row. TickEffects applies the finetune when it looks up the
            // arpeggio note.
            ch.arpeggioBase = note.period;
            ch.vibratoPos = ch.tremoloPos = 0;
            // A tone portamento must start from the period now sounding, so its note becomes only
            // the target, set in RowEffect.
            if (note.effect != 0x3 && note.effect != 0x5) {
                ch.period = ch.portaTarget = ch.outPeriod = FinetunedPeriod(note.period, ch.finetune);
                ch.step = StepFor(m, ch.period);
            }
        }
        // Running before RowEffect means that an EFy on this row first acts on the next row, while
        // the sample inverted is already the one this row selected.
        RunFunk(m, ch);
        RowEffect(m, ch, note, newPos);
        ch.position = newPos;
    }

    // A jump at or beyond the song length continues at position 0.
    int position = m->position;
    if (m->rowJump) {
        position = m->jumpTarget >= 0 ? m->jumpTarget : position + 1;
        m->row = m->breakRow;
    } else if (++m->row > 63) {
        m->row = 0;
        position++;
    }
    m->position = uint8_t(position >= m->songLength ? 0 : position);
    m->rowJump = 0;
    m->jumpTarget = -1;
    m->breakRow = 0;
}

void TickEffects(vlModule* m) {
    for (vlModuleChannel& ch : m->channels) {
        // At most one branch runs per tick, so a slide takes precedence over tone portamento, that
        // over arpeggio, and arpeggio over vibrato.
        if (ch.effectFlags & kModuleSkipPeriodEffects) {
            ch.effectFlags &= ~kModuleSkipPeriodEffects;
        } else if (ch.periodSlide != 0) {
            const int32_t p = Clamp(ch.outPeriod + ch.periodSlide, kMinPeriod, kMaxPeriod);
            ch.period = ch.outPeriod = p;
            // Only the step is rounded to a note. The exact period is kept, so that small slide
            // steps add up under glissando.
            ch.step = StepFor(m, GlissandoPeriod(ch, p));
        } else if (ch.effectFlags & kModuleTonePortamento) {
            // The last step is cut short so that the slide ends on the target: from 428 to 381 at
            // speed 20 the periods are 408, 388 and 381.
            int32_t p = ch.outPeriod;
            if (p < ch.portaTarget)
                p = p + ch.portaSpeed < ch.portaTarget ? p + ch.portaSpeed : ch.portaTarget;
            else if (p > ch.portaTarget)
                p = p - ch.portaSpeed > ch.portaTarget ? p - ch.portaSpeed : ch.portaTarget;
            p = Clamp(p, kMinPeriod, kMaxPeriod);
            ch.period = ch.outPeriod = p;
            ch.step = StepFor(m, GlissandoPeriod(ch, p));
        } else if (ch.arpeggio != 0) {
            // The countdown already holds speed - 1 on the row's own tick. At speed 6 it runs 5,
            // 4, 3, 2, 1, 0, so 047 sounds 7 semitones up, 4 up and then the base note, twice
            // over.
            const int phase = m->tickCountdown % 3;
            const int semitones = phase == 2 ? (ch.arpeggio & 15) : phase == 1 ? (ch.arpeggio >> 4) & 15 : 0;
            int index = PeriodIndex(ch.arpeggioBase) + semitones;
            if (index > 35) index = 35;
            ch.step = StepFor(m, kPeriods[ch.finetune & 15][index]);
        } else if (ch.vibratoSpeed != 0) {
            const int32_t wave = WaveValue(ch.vibratoWave, ch.vibratoPos);
            ch.vibratoPos = (ch.vibratoPos + ch.vibratoSpeed) & 63;
            // The swing is taken from period, which stays unchanged, so the vibrato cannot drift.
            // The shift rounds down: depth 4 at the sine peaks gives +7 and -8.
            ch.outPeriod = Clamp(ch.period + ((wave * ch.vibratoDepth) >> 7), kMinPeriod, kMaxPeriod);
            ch.step = StepFor(m, ch.outPeriod);
        }

        // The skip flag does not cover volume slides, so they also act on the row's own tick: A02
        // at speed 6 lowers the volume by 12.
        ch.volume = Clamp(ch.volume + ch.volumeSlide, 0, 63);
        int32_t outVolume = ch.volume;
        if (ch.tremoloSpeed != 0) {
            const int32_t wave = WaveValue(ch.tremoloWave, ch.tremoloPos);
            ch.tremoloPos = (ch.tremoloPos + ch.tremoloSpeed) & 63;
            // Tremolo alters only the volume handed to the mixer. A note cut, by contrast, clears
            // ch.volume as well, so the channel stays quiet until something sets a new volume.
            outVolume = Clamp(ch.volume + ((wave * ch.tremoloDepth) >> 8), 0, 63);
        }
        if (ch.cutCountdown != 0 && --ch.cutCountdown == 0) ch.volume = outVolume = 0;
        if (ch.retrigCountdown != 0 && --ch.retrigCountdown == 0) {
            ch.position = 0;
            ch.retrigCountdown = ch.retrigInterval;
        }
        ch.mixVolume = outVolume;
    }
}

void Tick(vlModule* m) {
    if (m->tickCountdown != 0) {
        // A row lasts its own tick plus the countdown. When the countdown is 0 a pending delay
        // repeats that time without reading the row again, so running slides continue but one-time
        // effects such as E1y do not recur.
        m->tickCountdown--;
    } else if (m->patternDelay != 0) {
        m->patternDelay--;
        m->tickCountdown = uint8_t(m->speed - 1);
    } else {
        ReadRow(m);
        m->tickCountdown = uint8_t(m->speed - 1);
    }
    TickEffects(m);
}

inline bool Loops(const vlModuleSample& s) { return s.loopLength > kLoopThreshold; }

// Keeps a read position inside the sample: a looping sample wraps back
// into its loop (by as many loop lengths as it takes), any other sample
// ends at its last byte. Returns false when the channel falls silent.
inline bool WrapPosition(const vlModuleSample& s, int64_t& pos) {
    if (Loops(s)) {
        // With a loop from 100 to 150, position 263 becomes 100 + 163 % 50 = 113.
        if (pos >= s.loopEnd) pos = s.loopStart + (pos - s.loopStart) % s.loopLength;
        return true;
    }
    return pos < s.length;
}

// One mixed sample of the four channels, before the shift.
inline void MixChannels(vlModule* m, int32_t& left, int32_t& right) {
    for (vlModuleChannel& ch : m->channels) {
        if (ch.position < 0) continue;
        const vlModuleSample* s = &m->samples[ch.sample];
        // The position is checked before the byte is read, because the step added last time, or a
        // 9xx offset, may have carried it past the end. As loopEnd is at most length, the index
        // used below lies within the sample.
        if (Loops(*s) && ch.position >= s->loopEnd) {
            ch.position = s->loopStart + (ch.position - s->loopStart) % s->loopLength;
            if (ch.pendingSample != 0) {
                ch.sample = ch.pendingSample;
                ch.pendingSample = 0;
                s = &m->samples[ch.sample];
                // The position carries over from the old sample and may lie beyond the end of the
                // new one, so it must be checked again before the read.
                if (!WrapPosition(*s, ch.position)) {
                    ch.position = -1;
                    continue;
                }
            }
        } else if (!Loops(*s) && ch.position >= s->length) {
            ch.position = -1;
            continue;
        }
        const int32_t v = int32_t(s->data[ch.position / kFixOne]) * ch.mixVolume;
        ch.position += ch.step;
        left += v * ch.pan;
        right += v * (255 - ch.pan);
    }
}

// Two one-pole stages; memory holds each stage's previous input and output.
inline int32_t Filter(const vlModule* m, float* memory, int32_t in) {
    float x = float(in);
    for (int stage = 0; stage < 2; stage++) {
        float* mem = memory + 2 * stage;
        // Each stage keeps its own pair in memory, previous input first, and feeds its output to
        // the next stage. One side uses four floats, which is why the right side starts at
        // filterMemory + 4.
        const float y = (x + mem[0]) * m->filterB + m->filterA * mem[1];
        mem[0] = x;
        mem[1] = y;
        x = y;
    }
    return int32_t(x);
}

inline int32_t MixOne(vlModule* m, int32_t& rightOut) {
    if (m->tickCounter - m->samplesPerTick >= 0) {
        // The old tick length is subtracted before Tick runs, because an Fxx in the row may change
        // samplesPerTick. The counter starts at 0, so the first row is read only after one full
        // tick of silence.
        m->tickCounter -= m->samplesPerTick;
        Tick(m);
    }
    m->tickCounter++;
    int32_t left = 0, right = 0;
    MixChannels(m, left, right);
    // With the pans set by InitModulePlayer two channels share a side, so the sum reaches at most
    // 2 * 128 * 63 * 255 = 4112640, and the shift brings that to 32130, inside 16 bits.
    left >>= 7;
    right >>= 7;
    if (m->filterOn) {
        left = Filter(m, m->filterMemory, left);
        right = Filter(m, m->filterMemory + 4, right);
    }
    rightOut = Clamp(right, -32768, 32767);
    return Clamp(left, -32768, 32767);
}

inline void Store16(uint8_t* at, int32_t v) {
    const int16_t s = int16_t(v);
    // Copying the bytes works at an output address of any alignment.
    std::memcpy(at, &s, 2);
}

}  // namespace

size_t InitModulePlayer(vlModule* module, uint8_t* image, size_t size, int32_t rate) {
    if (image == nullptr || size < kHeaderBytes || rate < 1 || rate > 1000000) return 0;
    int highest = 0;
    // All 128 entries are scanned, not just those within the song length, since patterns beyond it
    // are stored too and the samples begin after the last one. A highest number of 11 means 12
    // patterns and samples from byte 13372.
    for (int i = 0; i < 128; i++)
        if (image[952 + i] > highest) highest = image[952 + i];
    const size_t patterns = size_t(highest) + 1;
    const size_t sampleStart = kHeaderBytes + kPatternFileBytes * patterns;
    if (size < sampleStart) return 0;
    if (module == nullptr) return sizeof(vlModule) + kModulePatternBytes * patterns;

    vlModule* m = module;
    std::memset(m, 0, sizeof(vlModule));
    m->patternData = reinterpret_cast<vlModuleNote*>(m + 1);
    // Position 0 would mean the start of a sample, so silence has to be set explicitly after the
    // clearing.
    for (vlModuleChannel& ch : m->channels) ch.position = -1;
    m->channels[1].pan = m->channels[2].pan = 255;
    m->patterns = uint16_t(patterns);
    m->mixRate = 2 * rate;
    m->outputGain = 256;

    const double t = std::atan(12566.370614359172 / rate);
    m->filterA = float((1 - t) / (1 + t));
    // This choice gives a steady signal a gain of 1 in each stage, since 2 * filterB + filterA is
    // 1. At 44100 frames per second filterA is about 0.565 and filterB about 0.217.
    m->filterB = (1 - m->filterA) / 2;

    std::memcpy(m->title, image, 20);
    const uint8_t* header = image + 20;
    for (int i = 1; i <= 31; i++, header += 30) {
        vlModuleSample& s = m->samples[i];
        std::memcpy(s.name, header, 22);
        // The header stores lengths and loop points as counts of 2-byte words. They stay in bytes
        // until the last loop below has cut them to the image and scales them to 18.14.
        s.length = int64_t(ReadU16BE(header + 22)) * 2;
        s.finetune = header[24] & 15;
        s.volume = header[25];
        s.loopStart = int64_t(ReadU16BE(header + 26)) * 2;
        s.loopLength = int64_t(ReadU16BE(header + 28)) * 2;
    }
    // A song length of 0 plays the first position, one above 128 the whole
    // order list.
    const int songLength = image[950];
    m->songLength = uint16_t(songLength == 0 ? 1 : songLength > 128 ? 128 : songLength);
    std::memcpy(m->orderList, image + 952, 128);

    const uint8_t* src = image + kHeaderBytes;
    for (size_t n = 0; n < patterns * 64 * 4; n++, src += 4) {
        vlModuleNote& note = m->patternData[n];
        // The sample number is split over two bytes. The bytes 11 AC 3C 20 (hex) give period 428,
        // sample 19, effect C and parameter 32.
        note.period = (src[0] & 0x0F) << 8 | src[1];
        note.sample = (src[0] & 0xF0) | src[2] >> 4;
        note.effect = src[2] & 0x0F;
        note.param = src[3];
        note.paramHigh = src[3] >> 4;
        note.paramLow = src[3] & 0x0F;
    }

    // Samples follow the patterns, each after the previous one's length; one
    // that runs past the image keeps the bytes present. The loop is cut to
    // the bytes present too: a loop reaching past the sample ends at its
    // last byte.
    size_t offset = sampleStart;
    for (int i = 1; i <= 31; i++) {
        vlModuleSample& s = m->samples[i];
        const size_t wanted = size_t(s.length);
        const size_t present = offset < size ? (size - offset < wanted ? size - offset : wanted) : 0;
        s.data = present != 0 ? reinterpret_cast<int8_t*>(image + offset) : nullptr;
        // The offset moves by the length in the header even when fewer bytes are present. It may
        // then pass the image size, so the test above must come before the subtraction.
        offset += wanted;
        const int64_t length = int64_t(present);
        const int64_t loopStart = s.loopStart < length ? s.loopStart : length;
        // A loop of 400 bytes starting at 800 in a 1000-byte sample ends at 1000 and becomes 200
        // bytes long. A start past the end leaves a loop of 0 bytes.
        const int64_t loopEnd = s.loopStart + s.loopLength < length ? s.loopStart + s.loopLength : length;
        s.length = length * kFixOne;
        s.loopStart = loopStart * kFixOne;
        s.loopLength = (loopEnd - loopStart) * kFixOne;
        s.loopEnd = loopEnd * kFixOne;
    }

    m->speed = 6;
    m->tempo = 125;
    // This equals the Fxx formula at tempo 125, as 60 / (125 * 24) is 1 / 50.
    m->samplesPerTick = m->mixRate / 50;
    m->jumpTarget = -1;
    return 1;
}

void MixModule(vlModule* module, void* left, void* right, ptrdiff_t byteStep, size_t frames, int bits,
               int channels) {
    vlModule* m = module;
    if (m->jumpPending) {
        // The tick countdown is left alone, so the row now sounding, with any pattern delay,
        // finishes before the new position is read.
        m->position = m->jumpPosition < m->songLength ? m->jumpPosition : 0;
        m->row = m->jumpRow < 64 ? m->jumpRow : 0;
        m->jumpPending = 0;
    }
    uint8_t* outL = static_cast<uint8_t*>(left);
    uint8_t* outR = static_cast<uint8_t*>(right);
    const bool stereo = channels != 1;
    const bool wide = bits != 8;
    const int32_t gain = m->outputGain;
    for (size_t f = 0; f < frames; f++) {
        int32_t r1, r2;
        // Each frame averages two mixed samples. The shift by 9 divides by 2 for the pair and by
        // 256 for the gain; 8-bit output drops 8 more bits, and mono output one more for adding
        // both sides.
        const int32_t l1 = MixOne(m, r1);
        const int32_t l2 = MixOne(m, r2);
        if (outL == nullptr) continue;
        if (stereo) {
            const int32_t l = (l1 + l2) * gain, r = (r1 + r2) * gain;
            if (wide) {
                Store16(outL, l >> 9);
                if (outR) Store16(outR, r >> 9);
            } else {
                *outL = uint8_t(int8_t(l >> 17));
                if (outR) *outR = uint8_t(int8_t(r >> 17));
            }
        } else {
            const int32_t sum = (l1 + l2 + r1 + r2) * gain;
            if (wide)
                Store16(outL, sum >> 10);
            else
                *outL = uint8_t(int8_t(sum >> 18));
        }
        outL += byteStep;
        if (outR) outR += byteStep;
    }
}
