// Two videos driven by the commands at random moments on the real clock,
// while their processes run: play, pause, resume, seek (often just before
// the end), resize, move, stop, close. Every command must answer as the
// state it met allows, and nothing may crash or draw a sanitizer report
// (freed tasks signalled, freed frame slots written, data races).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "media/videolib_fixture.h"

namespace {

// The answers a command may give a video in state s (kVideo*).
std::vector<int> RandomCtlAnswers(const std::string& command, int32_t s, bool valid) {
    if (command == "PlayVideo") {
        if (s == kVideoPlaying || s == kVideoSuspended) return {ERR_VIDPLAYING};
        if (s == kVideoPaused) return {ERR_VIDPAUSED};
        return {0};
    }
    if (command == "PauseVideo") return {s == kVideoPlaying ? 0 : ERR_VIDNOTPLAYING};
    if (command == "ResumeVideo") return {s == kVideoPaused ? 0 : ERR_VIDNOTPAUSED};
    if (command == "SeekVideo") return {valid ? 0 : ERR_SEEKRANGE};
    if (command == "SetVideoSize") return {valid ? 0 : ERR_BADDIMENSIONS};
    return {0};
}

class VideoRandomCtlTest : public VideoLibTest {
protected:
    // Runs rounds of random commands seeded with seed.
    void RunSeed(uint32_t seed, int rounds) {
        std::mt19937 rng(seed);
        const auto pick = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
        const auto pause = [&](int32_t upTo) {
            if (const int32_t ms = pick(static_cast<uint32_t>(upTo) + 1); ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        // Sends the command to video i; its answer must be one the state it
        // met allows. A video that plays or is paused may end meanwhile.
        const auto send = [&](int i, const std::string& command, std::vector<vltest::Value> more, bool valid) {
            vlVideo* v = nullptr;
            ASSERT_EQ(FindVideo({videos[i].number, nullptr}, &v), 0);
            const int32_t before = VideoState(v);
            std::vector<int> allowed = RandomCtlAnswers(command, before, valid);
            if (before == kVideoPlaying || before == kVideoPaused)
                for (int code : RandomCtlAnswers(command, kVideoEnded, valid)) allowed.push_back(code);
            std::vector<vltest::Value> args{videos[i].number};
            args.insert(args.end(), more.begin(), more.end());
            const vltest::Result r = h->Call(command, args);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.code), allowed.end())
                << command << " of video " << videos[i].number << " in state " << before << ": " << r.code << " "
                << r.message << " (seed " << seed << ")";
            if (command == "StopVideo") {
                EXPECT_EQ(VideoState(v), kVideoStopped);
            }
            if (command == "CloseVideo") {
                EXPECT_EQ(FindVideo({videos[i].number, nullptr}, &v), ERR_FINDVIDEO);
            }
            if (command == "PlayVideo" && r.code == 0) {
                const int32_t now = VideoState(v);
                EXPECT_TRUE(now == kVideoPlaying || now == kVideoEnded) << now;
            }
        };
        const int32_t sizes[][2] = {{16, 8}, {32, 16}, {8, 4}, {48, 24}, {20, 30}, {1, 1}, {64, 48}, {0, 10}};
        for (int round = 0; round < rounds && !HasFailure(); ++round) {
            const int i = pick(2);
            const int32_t duration = videos[i].duration;
            switch (pick(10)) {
                case 0:
                case 1:
                case 2:
                case 3: {
                    // Both play and seek, then stop or close at once or a
                    // little later, as the seeks' flushes go through the
                    // processes.
                    for (int j = 0; j < 2; ++j) send(j, "PlayVideo", {pick(40) - 8, pick(30) - 4}, true);
                    pause(10);
                    for (int j = 0; j < 2; ++j) send(j, "SeekVideo", {pick(videos[j].duration)}, true);
                    // At a random moment, or just as the reader has made
                    // the first one's seek and the decoder takes its flush.
                    if (pick(2) == 0) {
                        vlVideo* v = nullptr;
                        ASSERT_EQ(FindVideo({videos[0].number, nullptr}, &v), 0);
                        const vlVideoEngine* e = VideoEngineOf(v->engine);
                        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                        while (e->seekRequest != 0 && std::chrono::steady_clock::now() < until)
                            std::this_thread::yield();
                    } else {
                        pause(20);
                    }
                    for (int j = 0; j < 2; ++j) {
                        if (j == 1) pause(5);
                        if (pick(3) == 0) {
                            send(j, "CloseVideo", {}, true);
                            Ok("OpenVideo", {videos[j].number, videos[j].file});
                        } else {
                            send(j, "StopVideo", {}, true);
                        }
                    }
                    break;
                }
                case 4:
                case 5:
                case 6: {
                    // Just before the end: a seek, then new sizes and seeks
                    // one after another as the video ends (or not) and the
                    // decoder stores the pictures the seek brings.
                    send(i, "PlayVideo", {}, true);
                    send(i, "SeekVideo", {videos[i].end - 30 - pick(40)}, true);
                    vlVideo* v = nullptr;
                    ASSERT_EQ(FindVideo({videos[i].number, nullptr}, &v), 0);
                    const uint32_t near = static_cast<uint32_t>(videos[i].end - pick(20));
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    while (VideoState(v) == kVideoPlaying && VideoGetPosition(v->engine) < near &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    send(i, "SeekVideo", {pick(duration)}, true);
                    for (int k = 0, n = 6 + pick(10); k < n; ++k) {
                        if (pick(4) == 0) {
                            send(i, "SeekVideo", {pick(duration)}, true);
                        } else {
                            const auto* s = sizes[pick(7)];
                            send(i, "SetVideoSize", {s[0], s[1]}, true);
                        }
                        pause(2);
                    }
                    break;
                }
                default: {
                    // One command of any kind.
                    switch (pick(11)) {
                        case 0: send(i, "PlayVideo", {pick(40) - 8, pick(30) - 4}, true); break;
                        case 1: send(i, "PauseVideo", {}, true); break;
                        case 2: send(i, "ResumeVideo", {}, true); break;
                        case 3: {
                            const bool in = pick(8) != 0;
                            send(i, "SeekVideo", {in ? pick(duration) : duration + pick(50)}, in);
                            break;
                        }
                        case 4:
                        case 5: {
                            const auto* s = sizes[pick(8)];
                            send(i, "SetVideoSize", {s[0], s[1]}, s[0] > 0 && s[1] > 0);
                            break;
                        }
                        case 6: send(i, "SetVideoPosition", {pick(60) - 20, pick(40) - 10}, true); break;
                        case 7: send(i, "StopVideo", {}, true); break;
                        case 8:
                            send(i, "CloseVideo", {}, true);
                            Ok("OpenVideo", {videos[i].number, videos[i].file});
                            break;
                        default: send(i, "SetVideoVolume", {pick(65)}, true); break;
                    }
                    pause(30);
                    break;
                }
            }
        }
    }

    struct Entry {
        int32_t number;
        std::string file;
        int32_t duration;
        // When it ends: with sound when the sound has played, without when
        // its last picture shows.
        int32_t end;
    };
    std::vector<Entry> videos;
};

// 10 pictures at 12.8 a second (0.78 s): video 1 with sound, video 2
// without. Fixed seeds, so every run plays the same commands; the moments
// are the machine's.
TEST_F(VideoRandomCtlTest, PlayPauseSeekResizeStopAndCloseAtRandomMoments) {
    vlhost::VirtualClockOff();
    setenv("VANTALOOM_HEADLESS", "1", 1);
    const vltest::CdxlSpec specs[2] = {Clip(10, 800), Clip(10, 0)};
    for (int32_t n = 1; n <= 2; ++n) {
        vlVideo* v = OpenVideo(n, specs[n - 1], "random" + std::to_string(n) + ".cdxl");
        ASSERT_NE(v, nullptr);
        videos.push_back({n, capture->dir() + "/random" + std::to_string(n) + ".cdxl", v->duration,
                          n == 1 ? v->duration : v->duration * 9 / 10});
    }
    for (uint32_t seed : {1u, 2026u, 7u}) RunSeed(seed, 24);
    Ok("CloseVideo", {1});
    Ok("CloseVideo", {2});
    StopAudioTasks();
    unsetenv("VANTALOOM_HEADLESS");
}

}  // namespace
