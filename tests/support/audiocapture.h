// Runs the audio device on the virtual clock with its WAV capture on, and
// reads the capture back as interleaved 16-bit stereo frames.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/timer.h"
#include "support/tempdir.h"

namespace vltest {

class AudioCapture {
public:
    AudioCapture() : dir_("vlaudio"), path_(dir_.path() + "/capture.wav") {
        setenv("VANTALOOM_AUDIO_CAPTURE", path_.c_str(), 1);
        vlhost::VirtualClockOn();
    }
    ~AudioCapture() {
        unsetenv("VANTALOOM_AUDIO_CAPTURE");
        vlhost::VirtualClockOff();
    }
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // The captured frames (left, right, left, ...) after the device closed;
    // checks the WAV header on the way.
    std::vector<int16_t> Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> out;
        EXPECT_GE(bytes.size(), 44u);
        if (bytes.size() < 44) return out;
        EXPECT_EQ(0, std::memcmp(bytes.data(), "RIFF", 4));
        EXPECT_EQ(0, std::memcmp(bytes.data() + 8, "WAVEfmt ", 8));
        EXPECT_EQ(0, std::memcmp(bytes.data() + 36, "data", 4));
        uint32_t size = bytes[40] | (bytes[41] << 8) | (bytes[42] << 16) | (static_cast<uint32_t>(bytes[43]) << 24);
        EXPECT_EQ(size, bytes.size() - 44);
        for (size_t i = 44; i + 1 < bytes.size(); i += 2)
            out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
        return out;
    }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace vltest
