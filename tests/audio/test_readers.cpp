// The sound readers: IFF 8SVX and 16SV, RIFF WAVE, MPEG audio through
// libmpg123, whole samples through libsndfile, sound-loader plug-ins, and
// the module test of the music opener. Fixtures are built byte by byte or
// made by sox and lame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/modbuilder.h"
#include "audio/modplayer.h"
#include "audio/soundfiles.h"
#include "audio/stream.h"
#include "platform/file.h"
#include "plugins/plugin.h"
#include "support/audiocapture.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace {

using soundtest::Bytes;

// Fixture for tests that open sound files directly. SetUp starts the audio tasks, which the MPEG
// reader needs, and Open hands successful streams to the streams vector, so a test must not close
// those itself. A test that calls IdentifySoundFile directly has to push the stream or close it.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, StartAudioTasks()); }
    void TearDown() override {
        // The streams go before the tasks, because a stream may still depend on the streaming
        // process. Some tests have called StopAudioTasks already by this point, so the call has to
        // bear being made twice.
        for (vlMusicStream* s : streams) CloseMusicStream(s);
        StopAudioTasks();
    }
    // Writing a name again replaces the file. The table-driven tests reuse one name while streams
    // of earlier cases are still in the vector, so a case must finish its reads before the next
    // one writes.
    std::string Write(const std::string& name, const Bytes& b) {
        std::string path = dir.path() + "/" + name;
        soundtest::WriteFile(path, b);
        return path;
    }
    // 0 and the stream, or the error.
    int Open(const std::string& path, uint32_t mode, vlMusicStream** out) {
        int err = IdentifySoundFile(path.c_str(), 0, mode, out);
        // Only a successful open is recorded, so after an error *out is not closed by TearDown.
        if (err == 0) streams.push_back(*out);
        return err;
    }
    // For 16-bit streams only, since the buffer is counted in int16_t values. The result is cut to
    // what was delivered: 1000 stereo frames asked with 300 left give 600 values. The end flag is
    // dropped, so callers see the end by the short size.
    std::vector<int16_t> Read16(vlMusicStream* s, int32_t frames) {
        std::vector<int16_t> v(static_cast<size_t>(frames) * s->channels);
        int end = 0;
        v.resize(static_cast<size_t>(ReadMusicPCM(s, v.data(), frames, &end)) * s->channels);
        return v;
    }

    vltest::TempDir dir{"vlreaders"};
    std::vector<vlMusicStream*> streams;
};

Bytes Ramp(size_t n) {
    Bytes b(n);
    // The product is cut to a byte. As 7 is odd, the pattern repeats only after 256 bytes, so a
    // read from a wrong offset gives other values. Byte 10 is 70 and byte 510 is 3570 mod 256,
    // which is 242.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

// Each header variant is either read by the IFF reader with the same result as the plain file, or
// refused by it. A refusal is checked twice, as a sample and as a music, because the two fall
// through to different readers.
TEST_F(ReaderTest, IffHeadersAndChunks) {
    soundtest::IffOptions mono;
    soundtest::IffOptions wrongVhdr;
    wrongVhdr.vhdrLength = 24;
    soundtest::IffOptions fibonacci;
    fibonacci.compression = 1;
    soundtest::IffOptions named;
    // A chunk of odd length is followed by a pad byte in IFF. A reader that steps by the bare
    // length would look for BODY one byte too early.
    named.nameChunk = true;
    soundtest::IffOptions noRate;
    noRate.rate = 0;
    struct Case {
        const char* name;
        const char* type;
        soundtest::IffOptions options;
        bool read;  // read as IFF
    } cases[] = {
        {"8SVX", "8SVX", mono, true},
        {"VHDR length 24", "8SVX", wrongVhdr, false},
        {"sCompression 1", "8SVX", fibonacci, false},
        {"5-byte NAME", "8SVX", named, true},
        {"samplesPerSec 0", "8SVX", noRate, false},
        {"16SV samplesPerSec 0", "16SV", noRate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("x.iff", soundtest::Iff(c.type, Ramp(100), c.options));
        vlMusicStream* s = nullptr;
        if (c.read) {
            ASSERT_EQ(0, Open(path, 0, &s));
            EXPECT_EQ(kReader8SVX, s->kind);
            EXPECT_EQ(100u, s->frames);
            EXPECT_EQ(8000u, s->rate);
            // The reader's format codes are twice the bytes per value, plus 1 for stereo: 2 is
            // 8-bit mono, 3 is 8-bit stereo, 4 is 16-bit mono and 5 is 16-bit stereo.
            EXPECT_EQ(2, s->format);
            Bytes out(100);
            int end = 0;
            EXPECT_EQ(100, ReadMusicPCM(s, out.data(), 100, &end));
            // 8SVX bytes are signed already and come out unchanged, unlike those of an 8-bit WAVE.
            EXPECT_EQ(Ramp(100), out);
        } else {
            // Refused: a sample falls through to libsndfile (which may read
            // the file its own way), a music to MPEG, which fails.
            int err = IdentifySoundFile(path.c_str(), 0, 0, &s);
            if (err == 0) {
                streams.push_back(s);
                // The stream that libsndfile opens for a sample carries this kind too, so the
                // check proves only that the IFF reader did not take the file.
                EXPECT_EQ(kReaderMPEG, s->kind);
            } else {
                EXPECT_EQ(ERR_OPENSOUND2, err);
            }
            int32_t kind = 0;
            void* engine = nullptr;
            EXPECT_EQ(ERR_UNKNOWNMUSFMT, OpenMusicFile(path.c_str(), 0, &kind, &engine, nullptr, nullptr));
        }
    }
}

// IFF stores the whole left channel and then the whole right one, while ReadMusicPCM delivers
// frames with left and right side by side. The test covers that reordering for both sample widths,
// and the seek limits on the way.
TEST_F(ReaderTest, StereoBodiesAreDeinterleaved) {
    soundtest::IffOptions stereo;
    stereo.stereo = true;
    vlMusicStream* s = nullptr;
    ASSERT_EQ(0, Open(Write("s.8svx", soundtest::Iff("8SVX", Ramp(1000), stereo)), 0, &s));
    // 1000 bytes in two channels are 500 frames, with the left block at bytes 0 to 499 and the
    // right at 500 to 999.
    EXPECT_EQ(500u, s->frames);
    EXPECT_EQ(3, s->format);
    SeekStreamReader(s, 10);
    uint8_t frame[2];
    int end = 0;
    EXPECT_EQ(1, ReadMusicPCM(s, frame, 1, &end));
    Bytes body = Ramp(1000);
    // Frame 10 takes its left value from byte 10 (70) and its right value from byte 500 + 10
    // (242).
    EXPECT_EQ(body[10], frame[0]);
    EXPECT_EQ(body[510], frame[1]);
    // A seek to the frame count changes nothing; reading past the end ends.
    SeekStreamReader(s, 500);
    // The seek to 10 and the read of one frame left the position at 11, and the refused seek must
    // keep it there.
    EXPECT_EQ(11u, s->position);
    // 499 is the last frame a seek may reach. Two frames are then asked but only one is left, so
    // the read returns 1 and sets the end flag.
    SeekStreamReader(s, 499);
    uint8_t two[4];
    EXPECT_EQ(1, ReadMusicPCM(s, two, 2, &end));
    EXPECT_EQ(1, end);

    // 16SV: big-endian samples, left block then right block.
    Bytes body16;
    // In the file the left block is 0x1234, -2 and the right block 0x0102, 0x7FFF. -2 is written
    // as the bytes FF FE, which also checks that the sign survives the byte swap.
    for (int v : {0x1234, -2, 0x0102, 0x7FFF}) {
        body16.push_back(uint8_t(v >> 8));
        body16.push_back(uint8_t(v));
    }
    ASSERT_EQ(0, Open(Write("s.16sv", soundtest::Iff("16SV", body16, stereo)), 0, &s));
    EXPECT_EQ(kReader16SV, s->kind);
    EXPECT_EQ(2u, s->frames);
    EXPECT_EQ(5, s->format);
    EXPECT_EQ((std::vector<int16_t>{0x1234, 0x0102, -2, 0x7FFF}), Read16(s, 2));
}

// The built-in WAVE reader takes plain PCM of 8 or 16 bits in one or two channels with a 16-byte
// fmt chunk. The remaining rows change one of these at a time and must be turned away.
TEST_F(ReaderTest, WaveFormats) {
    struct Case {
        const char* name;
        Bytes file;
        bool read;
    } cases[] = {
        {"8-bit", soundtest::Wave(1, 22050, 8, {0x80, 0x00, 0xFF}), true},
        {"16-bit", soundtest::Wave(2, 44100, 16, {0x34, 0x12, 0xFE, 0xFF}), true},
        {"18-byte fmt", soundtest::Wave(1, 22050, 16, {0, 0}, 18), false},
        {"24-bit", soundtest::Wave(1, 22050, 24, {0, 0, 0}), false},
        {"3 channels", soundtest::Wave(3, 22050, 16, Bytes(12)), false},
        {"not PCM", soundtest::Wave(1, 22050, 16, Bytes(4), 16, UINT32_MAX, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Write("w.wav", c.file);
        vlMusicStream* s = nullptr;
        if (!c.read) {
            // Not the built-in reader's: libsndfile's, or nobody's.
            if (IdentifySoundFile(path.c_str(), 0, 0, &s) == 0) {
                streams.push_back(s);
                // libsndfile may accept what the built-in reader refuses, so success is allowed
                // here as long as the kind is not kReaderWAVE.
                EXPECT_EQ(kReaderMPEG, s->kind);
            }
            int32_t kind = 0;
            void* engine = nullptr;
            // Music has no libsndfile behind it, so the same file must fail as an unknown format.
            EXPECT_EQ(ERR_UNKNOWNMUSFMT, OpenMusicFile(path.c_str(), 0, &kind, &engine, nullptr, nullptr));
            continue;
        }
        ASSERT_EQ(0, Open(path, 0, &s));
        EXPECT_EQ(kReaderWAVE, s->kind);
        // 8-bit WAVE values are unsigned around 0x80 and the reader hands them out signed: 0x80
        // becomes 0, 0x00 becomes -128 and 0xFF becomes 127.
        if (s->bits == 8) {
            int8_t out[3];
            int end = 0;
            EXPECT_EQ(3, ReadMusicPCM(s, out, 3, &end));
            EXPECT_EQ(0, out[0]);
            EXPECT_EQ(-128, out[1]);
            EXPECT_EQ(127, out[2]);
        } else {
            // The bytes 34 12 and FE FF are little-endian, so the single stereo frame is 0x1234 on
            // the left and -2 on the right.
            EXPECT_EQ((std::vector<int16_t>{0x1234, -2}), Read16(s, 1));
        }
    }
}

// A length field in the file is a claim, not a size. The readers must cut it to the bytes present,
// or the frame count and the allocation for a sample would follow the claim.
TEST_F(ReaderTest, DeclaredLengthsAreLimitedToTheFile) {
    vlMusicStream* s = nullptr;
    soundtest::IffOptions huge;
    // Nearly 2 GB are declared over a body of 100 bytes, and the mono 8-bit stream must still
    // report 100 frames.
    huge.bodyLength = 0x7FFFFFF0;
    ASSERT_EQ(0, Open(Write("h.8svx", soundtest::Iff("8SVX", Ramp(100), huge)), 0, &s));
    EXPECT_EQ(100u, s->frames);
    // 0xFFFFFFF0 is negative when taken as a signed 32-bit number, so this also covers a
    // comparison made with the wrong sign. The 40 bytes present are 10 frames of 4 bytes.
    Bytes wave = soundtest::Wave(2, 44100, 16, Bytes(40, 1), 16, 0xFFFFFFF0);
    ASSERT_EQ(0, Open(Write("h.wav", wave), 0, &s));
    EXPECT_EQ(10u, s->frames);
    vlSampleData* d = nullptr;
    uint32_t bytes = 0, rate = 0, code = 0;
    // Loading the whole sample must apply the same limit as the stream did: 40 bytes, with code 5
    // for 16-bit stereo.
    ASSERT_EQ(0, LoadSampleFile((dir.path() + "/h.wav").c_str(), &d, &bytes, &rate, &code));
    EXPECT_EQ(40u, bytes);
    EXPECT_EQ(5u, code);
    FreeSampleData(d);
    // A sound with no frames is no sample.
    EXPECT_EQ(ERR_STREAMASSAMPLE, LoadSampleFile(Write("e.wav", soundtest::Wave(1, 8000, 8, {})).c_str(), &d,
                                                 &bytes, &rate, &code));
    // A file that is not there gives its own error, apart from that for a file without frames.
    EXPECT_EQ(ERR_READFILE, LoadSampleFile((dir.path() + "/none.wav").c_str(), &d, &bytes, &rate, &code));
}

// A chunk inserted before the body ("BODY", "data") of an IFF or RIFF file,
// the outer length set again (big-endian for IFF, little for RIFF).
Bytes WithChunkBeforeBody(Bytes file, const char* id, const Bytes& data, bool riff) {
    // The first chunk starts after the outer id, its length and the form type, 4 bytes each.
    size_t at = 12;
    const char* body = riff ? "data" : "BODY";
    // The walk ends only at the body chunk, so the file passed in must hold one.
    while (std::memcmp(file.data() + at, body, 4) != 0) {
        const uint32_t n = riff ? uint32_t(file[at + 4]) | uint32_t(file[at + 5]) << 8 |
                                      uint32_t(file[at + 6]) << 16 | uint32_t(file[at + 7]) << 24
                                : uint32_t(file[at + 4]) << 24 | uint32_t(file[at + 5]) << 16 |
                                      uint32_t(file[at + 6]) << 8 | file[at + 7];
        // A step is the 8-byte chunk header, the data and a pad byte after odd data. A 20-byte
        // VHDR moves on by 28, a 5-byte NAME by 14.
        at += 8 + n + (n & 1);
    }
    Bytes chunk;
    soundtest::Put(chunk, id);
    if (riff) {
        soundtest::PutLE32(chunk, uint32_t(data.size()));
    } else {
        soundtest::PutBE32(chunk, uint32_t(data.size()));
    }
    // No pad byte is added here, so the data must have an even length, or the body would no longer
    // start on an even offset.
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The chunk goes directly in front of the body and so behind the header chunks already there.
    // That is what makes it the later one in the cases with a chunk given twice.
    file.insert(file.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
    // The outer length leaves out the 8 bytes of the outer id and of the length itself. Without
    // this correction the added chunk would push the end of the body outside the declared form.
    const uint32_t outer = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + size_t(i)] = uint8_t(outer >> (riff ? 8 * i : 8 * (3 - i)));
    return file;
}

// Finds the id by stepping one byte at a time, not chunk by chunk, so it also matches the letters
// inside data. The id must occur in the file. The length field starts 4 bytes after the returned
// offset.
size_t ChunkAt(const Bytes& file, const char* id) {
    size_t at = 12;
    while (std::memcmp(file.data() + at, id, 4) != 0) at++;
    return at;
}

// Chunks given twice take one value, the one the table of chunk readers
// gives; a chunk before the body that runs past the end of the file refuses
// it, before anything is read.
TEST_F(ReaderTest, ChunksGivenTwiceAndChunksPastTheEnd) {
    // A CHAN chunk is one big-endian 32-bit word. The cases use 2 for a single channel and 6 for
    // stereo.
    auto be32 = [](uint32_t v) {
        Bytes b;
        soundtest::PutBE32(b, v);
        return b;
    };
    // A VHDR of 11025 samples a second after the first one of 8000.
    Bytes vhdr(20, 0);
    // Bytes 12 and 13 of a VHDR hold the rate, big-endian: 11025 is 0x2B11. Byte 14 is the octave
    // count, and byte 15 stays 0 for no compression, so the chunk would be acceptable if it stood
    // alone.
    vhdr[12] = 11025 >> 8;
    vhdr[13] = 11025 & 0xFF;
    vhdr[14] = 1;
    soundtest::IffOptions stereo;
    stereo.stereo = true;
    const Bytes mono8svx = soundtest::Iff("8SVX", Ramp(100));
    // The later fmt: stereo, 16 bits, 22050 after mono, 8 bits, 8000.
    Bytes fmt;
    // Four little-endian words make the 16-byte fmt chunk: tag 1 (PCM) with 2 channels, the rate,
    // 88200 bytes a second, then 4 bytes a frame with 16 bits a value.
    for (uint32_t v : {1u | 2u << 16, 22050u, 22050u * 4, 4u | 16u << 16}) soundtest::PutLE32(fmt, v);
    struct Case {
        const char* name;
        Bytes file;
        int kind;  // 0: refused
        uint32_t rate, channels, bits;
    } cases[] = {
        {"8SVX, a second VHDR: the first", WithChunkBeforeBody(mono8svx, "VHDR", vhdr, false), kReader8SVX, 8000, 1,
         8},
        {"8SVX, CHAN stereo, then mono: the later",
         WithChunkBeforeBody(soundtest::Iff("8SVX", Ramp(100), stereo), "CHAN", be32(2), false), kReader8SVX, 8000,
         1, 8},
        {"8SVX, CHAN mono, then stereo: the later",
         WithChunkBeforeBody(WithChunkBeforeBody(mono8svx, "CHAN", be32(2), false), "CHAN", be32(6), false),
         kReader8SVX, 8000, 2, 8},
        {"WAVE, a second fmt: the later",
         WithChunkBeforeBody(soundtest::Wave(1, 8000, 8, Bytes(8, 0x80)), "fmt ", fmt, true), kReaderWAVE, 22050, 2,
         16},
        {"8SVX, a chunk past the end before BODY", [&] {
             Bytes b = WithChunkBeforeBody(mono8svx, "NAME", Bytes(4, 'n'), false);
             // The length is big-endian here, so its first byte is the highest one.
             b[ChunkAt(b, "NAME") + 4] = 0x70;  // its length: 0x70000004
             return b;
         }(), 0, 0, 0, 0},
        {"WAVE, a chunk past the end before data", [&] {
             Bytes b = WithChunkBeforeBody(soundtest::Wave(1, 8000, 8, Bytes(8, 0x80)), "LIST", Bytes(4, 'l'), true);
             // In RIFF the highest byte of the length is the fourth, hence 7 instead of 4. The
             // changed length stays positive even as a signed number, so the refusal has to come
             // from comparing it with the file size.
             b[ChunkAt(b, "LIST") + 7] = 0x70;  // its length: 0x70000004
             return b;
         }(), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("twice.snd", c.file);
        vlMusicStream* s = nullptr;
        if (c.kind == 0) {
            // Not the built-in readers': libsndfile's, or nobody's.
            if (IdentifySoundFile(path.c_str(), 0, 0, &s) == 0) {
                streams.push_back(s);
                EXPECT_EQ(kReaderMPEG, s->kind);
            }
            // There is no stream of a built-in reader whose values could be compared.
            continue;
        }
        ASSERT_EQ(0, Open(path, 0, &s));
        EXPECT_EQ(c.kind, s->kind);
        EXPECT_EQ(c.rate, s->rate);
        EXPECT_EQ(c.channels, s->channels);
        // Together with the channels this tells which of the two header chunks counted. The WAVE
        // case changes rate, channels and bits at once, so a mix of both fmt chunks would show.
        EXPECT_EQ(c.bits, s->bits);
    }
}

// A file can look like a WAVE and a module at once. The music opener must go by the module's tag,
// which lies far behind the first bytes.
TEST_F(ReaderTest, ModuleTagBeatsRiff) {
    modtest::ModuleBuilder b;
    b.Sample(1).data = modtest::Constant(100, 10);
    b.Set(0, 0, 0, {428, 1, 0, 0});
    Bytes image = b.Build();
    // These 12 bytes fall into the song title, the first 20 bytes of a Protracker module, so the
    // module itself stays whole.
    std::memcpy(image.data(), "RIFF\0\0\0\0WAVE", 12);
    std::string path = Write("riff.mod", image);
    int32_t kind = 0;
    void* engine = nullptr;
    ASSERT_EQ(0, OpenMusicFile(path.c_str(), 0, &kind, &engine, nullptr, nullptr));
    EXPECT_EQ(kMusicModule, kind);
    const char* name = nullptr;
    GetMusicInfo(2, kind, engine, &name);
    EXPECT_STREQ("Protracker", name);
    // The engine is a module and not a vlMusicStream, so it is released by its kind here instead
    // of going into streams.
    FreeMusicEngine(kind, engine);
    // Too short for its patterns: no module.
    image.resize(1084);
    EXPECT_EQ(ERR_UNKNOWNMUSFMT, OpenMusicFile(Write("short.mod", image).c_str(), 0, &kind, &engine, nullptr, nullptr));
}

// sox makes the fixtures; sox's own decoding gives the expected values.
class SoxTest : public ReaderTest {
protected:
    void SetUp() override {
        // Googletest does not chain SetUp, and without this call the audio tasks would not be
        // running.
        ReaderTest::SetUp();
        source = dir.path() + "/source.wav";
        // A quarter of a second at 22050 Hz. The channels carry different tones, so swapped
        // channels would not go unnoticed.
        ASSERT_TRUE(soundtest::Run("sox -n -r 22050 -c 2 -b 16 " + source + " synth 0.25 sine 440 sine 660 vol 0.7"));
    }
    // Returns the values of a file as interleaved signed 16-bit numbers, decoded by sox. 8-bit
    // files come out scaled by 256. Each call overwrites the same raw file, which is read before
    // the function returns.
    std::vector<int16_t> SoxValues(const std::string& path) {
        std::string raw = dir.path() + "/values.raw";
        EXPECT_TRUE(soundtest::Run("sox " + path + " -t raw -e signed -b 16 -L " + raw));
        Bytes b = soundtest::ReadFile(raw);
        std::vector<int16_t> v(b.size() / 2);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        return v;
    }
    std::string source;
};

// One source is converted to four formats, and each is read both as a stream and as a whole
// sample. The two built-in formats must be taken by their own readers, and AIFF and FLAC must fall
// through.
TEST_F(SoxTest, SamplesLoadWithSoxValues) {
    struct Case {
        const char* file;
        uint32_t kind;
        uint32_t bits;
    } cases[] = {
        {"a.wav", kReaderWAVE, 16},
        {"a.8svx", kReader8SVX, 8},
        {"a.aiff", kReaderMPEG, 16},
        {"a.flac", kReaderMPEG, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = dir.path() + "/" + c.file;
        ASSERT_TRUE(soundtest::Run("sox " + source + " " + path));
        std::vector<int16_t> expected = SoxValues(path);
        vlMusicStream* s = nullptr;
        ASSERT_EQ(0, Open(path, 0, &s));
        EXPECT_EQ(c.kind, s->kind);
        EXPECT_EQ(22050u, s->rate);
        EXPECT_EQ(2u, s->channels);
        // Two values make a frame. This is an ASSERT because the loop below indexes the loaded
        // data by the size of expected.
        ASSERT_EQ(expected.size() / 2, s->frames);
        vlSampleData* d = nullptr;
        uint32_t bytes = 0, rate = 0, code = 0;
        ASSERT_EQ(0, LoadSampleFile(path.c_str(), &d, &bytes, &rate, &code));
        EXPECT_EQ(c.bits == 8 ? 3u : 5u, code);
        for (size_t i = 0; i < expected.size(); ++i) {
            // 8-bit data is multiplied by 256 to meet sox's widened values, so a byte of -100 has
            // to match -25600.
            int v = c.bits == 8 ? static_cast<const int8_t*>(d->data)[i] * 256 : static_cast<const int16_t*>(d->data)[i];
            ASSERT_EQ(expected[i], v) << "value " << i;
        }
        FreeSampleData(d);
    }
    // Formats libsndfile reads are no musics here.
    int32_t kind = 0;
    void* engine = nullptr;
    EXPECT_EQ(ERR_UNKNOWNMUSFMT, OpenMusicFile((dir.path() + "/a.flac").c_str(), 0, &kind, &engine, nullptr, nullptr));
}

// A FLAC held in a memory block reaches the fallback by its ":::memory"
// name and gives the same PCM as its file.
TEST_F(SoxTest, AFlacInAMemoryBlockLoadsAsFromItsFile) {
    const std::string path = dir.path() + "/m.flac";
    ASSERT_TRUE(soundtest::Run("sox " + source + " " + path));
    const Bytes bytes = soundtest::ReadFile(path);
    // The window is registered by pointer and size, so bytes must stay alive and unmoved until the
    // token is given back.
    const uint64_t token = RegisterMemoryWindow(bytes.data(), bytes.size());
    char name[64];
    ASSERT_EQ(MakeMemoryName(token, name, sizeof(name)), 1);
    vlSampleData* fromFile = nullptr;
    vlSampleData* fromMemory = nullptr;
    uint32_t fileBytes = 0, memoryBytes = 0, rate = 0, code = 0;
    ASSERT_EQ(0, LoadSampleFile(path.c_str(), &fromFile, &fileBytes, &rate, &code));
    ASSERT_EQ(0, LoadSampleFile(name, &fromMemory, &memoryBytes, &rate, &code));
    UnregisterMemoryWindow(token);
    // The sizes have to agree first, as memcmp below reads fileBytes from both blocks.
    ASSERT_EQ(fileBytes, memoryBytes);
    EXPECT_EQ(std::memcmp(fromFile->data, fromMemory->data, fileBytes), 0);
    // The second load overwrote rate, so this is the rate found through the memory name.
    EXPECT_EQ(rate, 22050u);
    FreeSampleData(fromFile);
    FreeSampleData(fromMemory);
}

// The reader must give the same values as the mpg123 program for a file of its own and for one
// embedded in another, both when read straight through and after a seek.
TEST_F(SoxTest, MpegMatchesMpg123AndSeeks) {
    std::string mp3 = dir.path() + "/a.mp3";
    ASSERT_TRUE(soundtest::Run("lame --quiet -b 128 " + source + " " + mp3));
    std::string raw = dir.path() + "/mpg123.raw";
    // Without gapless trimming the program keeps the encoder's delay and padding. The comparison
    // starts at the very first value, so the reader has to keep them as well.
    ASSERT_TRUE(soundtest::Run("mpg123 -q --no-gapless -O " + raw + " " + mp3));
    Bytes rb = soundtest::ReadFile(raw);
    std::vector<int16_t> expected(rb.size() / 2);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int16_t>(rb[2 * i] | (rb[2 * i + 1] << 8));

    // A linked file: the MP3 inside a larger container.
    Bytes container(777, 0x55);
    Bytes bytes = soundtest::ReadFile(mp3);
    container.insert(container.end(), bytes.begin(), bytes.end());
    container.insert(container.end(), 300, 0xAA);
    std::string box = Write("box.bin", container);
    // The name carries the offset, the length and then the path of the container. Here the MP3
    // starts at byte 777, and the 300 bytes after it must not be decoded.
    std::string linked = ":::chunk777:" + std::to_string(bytes.size()) + "x/" + box;

    for (const std::string& name : {mp3, linked}) {
        SCOPED_TRACE(name);
        int32_t kind = 0;
        void* engine = nullptr;
        ASSERT_EQ(0, OpenMusicFile(name.c_str(), 0, &kind, &engine, nullptr, nullptr));
        auto* s = static_cast<vlMusicStream*>(engine);
        // A music of this kind is a vlMusicStream, so TearDown can close it like the others and no
        // FreeMusicEngine call follows.
        streams.push_back(s);
        EXPECT_EQ(kReaderMPEG, s->kind);
        EXPECT_EQ(22050u, s->rate);
        EXPECT_EQ(2u, s->channels);
        EXPECT_EQ(576u, s->blockFrames);  // MPEG-2 layer 3
        ASSERT_GT(s->frames, 5000u);
        // The program may write more than the stream counts, so the comparison runs over the
        // stream's length only.
        ASSERT_LE(s->frames * 2, expected.size());
        const char* format = nullptr;
        GetMusicInfo(2, kind, engine, &format);
        EXPECT_STREQ("MPEG Audio", format);
        EXPECT_EQ(128, GetMusicInfo(5, kind, engine, nullptr));
        std::vector<int16_t> got;
        for (;;) {
            std::vector<int16_t> part = Read16(s, 1000);
            got.insert(got.end(), part.begin(), part.end());
            // A full read is 1000 stereo frames, or 2000 values. Anything shorter, including
            // nothing at all, is the end.
            if (part.size() < 2000) break;
        }
        ASSERT_EQ(s->frames * 2, got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
        // Frame 2205 at 22050 Hz is 100 ms, the position question 1 must report. The values read
        // next have to equal those of the uninterrupted decoding from value 4410 on.
        SeekStreamReader(s, 2205);
        EXPECT_EQ(100, GetMusicInfo(1, kind, engine, nullptr));
        std::vector<int16_t> after = Read16(s, 100);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), expected.begin() + 2 * 2205));
    }
}

// A sound-loader plug-in that claims every file: 10 frames of 16-bit mono
// at gPluginRate; gPluginOpen counts its open streams.
uint32_t gPluginRate = 11025;
int gPluginOpen = 0;
void* PluginOpen(const char*, vlSoundStreamInfo* info) {
    info->frames = 10;
    info->channels = 1;
    info->bits = 16;
    info->rate = gPluginRate;
    info->flags = 1 | 2 | 4;
    // All opens share one handle, so streams cannot be told apart by it. Only the counter shows
    // whether each open was matched by a close.
    static int handle;
    gPluginOpen++;
    return &handle;
}
// Keeps no position: every read starts again at value 0. Asked for 3 frames it delivers 3 and no
// end; asked for more than 10 it delivers 10 and sets the end.
void PluginRead(void*, vlSoundReadRecord* r) {
    auto* out = static_cast<int16_t*>(r->buffer);
    for (int i = 0; i < r->frames && i < 10; ++i) out[i] = static_cast<int16_t>(i * 100);
    r->delivered = std::min(r->frames, 10);
    r->end = r->frames > 10;
}
const char* PluginName(void*, void*) { return "Test sound"; }
void PluginClose(void*) { gPluginOpen--; }

// The plug-in above, first in the list of loaded plug-ins while it lives.
class LoadedSoundPlugin {
public:
    LoadedSoundPlugin() {
        info.architecture = VL_PLUGIN_ARCH;
        info.self.capabilities = VL_PLUGCAP_SOUND;
        info.OpenStream = reinterpret_cast<vlPluginFunc>(PluginOpen);
        info.StreamSamples = reinterpret_cast<vlPluginFunc>(PluginRead);
        info.GetFormatName = reinterpret_cast<vlPluginFunc>(PluginName);
        info.CloseStream = reinterpret_cast<vlPluginFunc>(PluginClose);
        node.handle = &handle;
        node.capabilities = VL_PLUGCAP_SOUND;
        node.next = saved;
        // At the head of the list it is asked before plug-ins that were loaded earlier. Those stay
        // reachable through node.next.
        PluginList = &node;
    }
    ~LoadedSoundPlugin() {
        // Puts the old head back, so objects of this class must go in the reverse order of their
        // making. The rate is a global and is reset for the tests that follow.
        PluginList = saved;
        gPluginRate = 11025;
    }
    vlPluginInfo info{};

private:
    vlPluginHandle handle{VL_PLUGCAP_SOUND, &info, nullptr};
    vlPluginNode node{};
    // Set by its initializer, before the constructor body changes PluginList.
    vlPluginNode* saved = PluginList;
};

TEST_F(ReaderTest, SoundLoaderPluginBeatsBuiltInReaders) {
    std::string path = Write("p.wav", soundtest::Wave(1, 8000, 8, Bytes(50, 0x80)));
    LoadedSoundPlugin plugin;
    vlMusicStream* s = nullptr;
    ASSERT_EQ(0, IdentifySoundFile(path.c_str(), 0, 0, &s));
    // A plug-in of another architecture is never called.
    plugin.info.architecture = VL_PLUGIN_ARCH_OLD;
    vlMusicStream* builtIn = nullptr;
    // The result is kept and checked only at the end, so a failing ASSERT cannot leave the test
    // while the plug-in's stream is open.
    const int err2 = IdentifySoundFile(path.c_str(), 0, 0, &builtIn);
    // The architecture is put back before the open stream is used again, as its reads and its
    // close still go through this plug-in.
    plugin.info.architecture = VL_PLUGIN_ARCH;
    EXPECT_EQ(kReaderPlugin, s->kind);
    EXPECT_EQ(10u, s->frames);
    EXPECT_EQ(4, s->format);
    EXPECT_STREQ("Test sound", GetMusicStreamName(s, nullptr));
    EXPECT_EQ((std::vector<int16_t>{0, 100, 200}), Read16(s, 3));
    // Closed here and not by TearDown: the plug-in is a local object and is gone before TearDown
    // runs.
    CloseMusicStream(s);
    EXPECT_EQ(0, gPluginOpen);
    ASSERT_EQ(0, err2);
    streams.push_back(builtIn);
    EXPECT_EQ(kReaderWAVE, builtIn->kind);
}

// A rate no sample may have (below 256 Hz, or beyond the 32-bit signed
// numbers rates are kept in) refuses the file in every reader: as a sample
// it then falls through to libsndfile, as a music to MPEG audio, and both
// refuse it too. A plug-in's stream with such a rate is closed again and
// the file goes on to the built-in readers.
TEST_F(ReaderTest, RatesNoSampleMayHaveAreRefused) {
    soundtest::IffOptions low;
    low.rate = 255;
    ASSERT_TRUE(soundtest::Run("sox -n -r 100 -c 1 -b 16 " + dir.path() + "/low.aiff synth 0.5 sine 10"));
    // As signed 32-bit numbers 0xFFFFFFFF is -1 and 0x80000000 is the lowest value there is, while
    // 255 lies just under the lower limit.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"WAVE at 0xFFFFFFFF", Write("minus.wav", soundtest::Wave(1, 0xFFFFFFFF, 16, Bytes(40, 1)))},
        {"WAVE at 2^31", Write("big.wav", soundtest::Wave(2, 0x80000000, 8, Bytes(40, 1)))},
        {"WAVE at 255", Write("low.wav", soundtest::Wave(1, 255, 8, Bytes(40, 1)))},
        {"8SVX at 255", Write("low.8svx", soundtest::Iff("8SVX", Ramp(100), low))},
        {"16SV at 255", Write("low.16sv", soundtest::Iff("16SV", Ramp(100), low))},
        {"AIFF at 100", dir.path() + "/low.aiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlSampleData* d = nullptr;
        uint32_t bytes = 0, rate = 0, code = 0;
        EXPECT_EQ(ERR_OPENSOUND2, LoadSampleFile(c.path.c_str(), &d, &bytes, &rate, &code));
        // The test for a sample must agree with the load that has just failed.
        EXPECT_EQ(0, IsSampleFile(c.path.c_str()));
        int32_t kind = 0;
        void* engine = nullptr;
        EXPECT_EQ(ERR_UNKNOWNMUSFMT, OpenMusicFile(c.path.c_str(), 0, &kind, &engine, nullptr, nullptr));
    }
    // The lowest rate a sample may have is read.
    vlMusicStream* s = nullptr;
    ASSERT_EQ(0, Open(Write("256.wav", soundtest::Wave(1, 256, 8, Bytes(40, 1))), 0, &s));
    EXPECT_EQ(kReaderWAVE, s->kind);
    EXPECT_EQ(256u, s->rate);

    const std::string wav = Write("p.wav", soundtest::Wave(1, 8000, 8, Bytes(50, 0x80)));
    LoadedSoundPlugin plugin;
    // With each of these rates the plug-in opens its stream first, and the stream must then be
    // given up in favour of the WAVE reader.
    for (uint32_t rate : {0u, 255u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        gPluginRate = rate;
        ASSERT_EQ(0, IdentifySoundFile(wav.c_str(), 0, 0, &s));
        // The values are copied out so that the stream can be closed before the checks, as s may
        // not be read after the close.
        const uint32_t kind = s->kind, read = s->rate;
        CloseMusicStream(s);
        EXPECT_EQ(kReaderWAVE, kind);
        EXPECT_EQ(8000u, read);
        EXPECT_EQ(0, gPluginOpen);
    }
}

}  // namespace

namespace {

TEST_F(SoxTest, MpegPlaysAsAMusicTwiceAndEnds) {
    std::string mp3 = dir.path() + "/a.mp3";
    ASSERT_TRUE(soundtest::Run("lame --quiet -b 64 " + source + " " + mp3));
    vltest::AudioCapture capture;  // before the device opens: the virtual clock
    ASSERT_EQ(0, EnsureAudioOpen(64));
    SetSoundEventHandler("onmusicend", 1);
    int32_t kind = 0;
    void* engine = nullptr;
    ASSERT_EQ(0, OpenMusicFile(mp3.c_str(), 0, &kind, &engine, nullptr, nullptr));
    auto* s = static_cast<vlMusicStream*>(engine);
    // The length of one pass, and below it that of one decoder block, in milliseconds. A block of
    // 576 frames at 22050 Hz is about 26 ms.
    const double ms = s->frames * 1000.0 / s->rate;
    const double half = s->blockFrames * 1000.0 / s->rate;
    ASSERT_EQ(0, StartMusicChannel(kind, engine, vlObjectId{2, nullptr}, 2, 1, 64));
    int32_t endedAt = -1;
    // The virtual clock moves 1 ms a step, so t is the time in milliseconds. The limit of 1000
    // ends the loop if no event ever comes.
    for (int t = 1; t <= 1000 && endedAt < 0; ++t) {
        AdvanceAudioForTesting(1);
        int32_t k = 0, time = 0, starts = 0;
        vlObjectId id{};
        if (TakeSoundEvent(&k, &id, &time, &starts)) endedAt = t;
    }
    SetSoundEventHandler("onmusicend", 0);
    // Two passes, the padded half and the silent one after it.
    EXPECT_GE(endedAt, static_cast<int32_t>(2 * ms));
    EXPECT_LE(endedAt, static_cast<int32_t>(2 * ms + 2 * half) + 1);
    // Playing is over before the capture is read, so the recording no longer grows. The engine is
    // freed after that, when no task can be using it.
    StopAudioTasks();
    std::vector<int16_t> pcm = capture.Read();
    size_t last = 0;
    // Finds the last frame whose left value is not zero, which is where the sound ended, whatever
    // silence was recorded after it.
    for (size_t i = 0; i < pcm.size() / 2; ++i)
        if (pcm[2 * i] != 0) last = i;
    // The capture holds 48 frames a millisecond. The last sound must lie within 96 frames, or 2
    // ms, of the end of the second pass, so padding may not be heard as a gap between the passes.
    EXPECT_NEAR(2 * ms * 48, static_cast<double>(last), 48 * 2);
    FreeMusicEngine(kind, engine);
}

TEST_F(ReaderTest, FileTestsAndMpegNeedsTheStreamingProcess) {
    std::string wav = Write("t.wav", soundtest::Wave(1, 8000, 8, Bytes(10, 0x80)));
    std::string junk = Write("t.bin", Bytes(300, 0x11));
    EXPECT_EQ(1, IsSampleFile(wav.c_str()));
    EXPECT_EQ(0, IsSampleFile(junk.c_str()));
    const char* name = nullptr;
    EXPECT_EQ(1, IdentifyMusicFile(wav.c_str(), &name));
    EXPECT_STREQ("RIFF WAVE", name);
    EXPECT_EQ(0, IdentifyMusicFile(junk.c_str(), &name));
    StopAudioTasks();
    vlMusicStream* s = nullptr;
    // The junk matches no built-in reader and so gets as far as MPEG audio, which cannot start
    // without the streaming process. The error must name that cause and not the file's format.
    EXPECT_EQ(ERR_TASKSETUP, IdentifySoundFile(junk.c_str(), 0, 1, &s));
}

}  // namespace
