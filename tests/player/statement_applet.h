// Applets written as the composition campaign's statements (one a line,
// errors printed with their statement and the applet going on), run in
// the built player headless; each saves the display's and the window's
// picture at its end. The end-to-end tables compare a row's pictures with
// those of a reference applet.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "applet_script.h"
#include "campaign/applet_gen.h"

namespace statementapplet {

struct Outcome {
    int status = -1;
    // The printed lines, each error as "<statement>: error <code>".
    std::string output;
    std::vector<uint32_t> display, window;
    int width = 0, height = 0, windowWidth = 0, windowHeight = 0;
};

// An applet of statements (errors printed, the applet going on) that saves
// the display's and the window's picture at the end, started in the
// player; Finish waits for it. A row and its reference run side by side.
class StatementApplet {
public:
    StatementApplet(const std::string& dir, const std::string& name, const std::string& statements)
        : dir_(dir), name_(name) {
        const std::string text = "ExitOnError(0)\n" + statements + "\nSaveSnapshot(\"" + name +
                                 "-display.bmp\", 1)\nSaveSnapshot(\"" + name + "-window.bmp\", 0)\n";
        campaign::Applet applet;
        std::string error;
        EXPECT_TRUE(campaign::ReadScript(text, &applet, &error)) << error;
        const std::string vlasm = campaign::RenderVlasm(applet);
        const std::vector<uint8_t> bytes = campaign::Pack(applet, vlasm, &error);
        EXPECT_FALSE(bytes.empty()) << error;
        std::ofstream(dir + "/" + name + ".vla", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Each statement's comment line comes before its ".line N": the
        // error lines name N.
        std::string comment;
        for (size_t p = 0; p < vlasm.size();) {
            size_t end = vlasm.find('\n', p);
            if (end == std::string::npos) end = vlasm.size();
            const std::string line = vlasm.substr(p, end - p);
            if (line.rfind("; ", 0) == 0) comment = line.substr(2);
            if (line.rfind(".line ", 0) == 0) statementAt_["L" + line.substr(6)] = comment;
            p = end + 1;
        }
        // Effects that choose at random (none of the rows' should) repeat.
        const std::string command = "cd '" + dir + "' && VANTALOOM_RANDOM_SEED=101 VANTALOOM_HEADLESS=1 '" +
                                    VL_PLAYER_PATH + "' -QUIET -DEBUGDEVICE @stdout " + name +
                                    ".vla 2>&1 </dev/null";
        player_ = popen(command.c_str(), "r");
    }
    ~StatementApplet() {
        if (player_ != nullptr) pclose(player_);
    }
    StatementApplet(const StatementApplet&) = delete;
    StatementApplet& operator=(const StatementApplet&) = delete;

    Outcome Finish() {
        Outcome run;
        if (player_ == nullptr) return run;
        std::string raw;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player_)) > 0;) raw.append(buffer, got);
        run.status = pclose(player_);
        player_ = nullptr;
        for (size_t p = 0; p < raw.size();) {
            size_t end = raw.find('\n', p);
            if (end == std::string::npos) end = raw.size();
            std::string line = raw.substr(p, end - p);
            p = end + 1;
            const size_t space = line.find(' ');
            if (auto it = statementAt_.find(line.substr(0, space));
                space != std::string::npos && it != statementAt_.end())
                line = it->second + ":" + line.substr(space);
            run.output += (run.output.empty() ? "" : "\n") + line;
        }
        ReadBmp(dir_ + "/" + name_ + "-display.bmp", &run.width, &run.height, &run.display);
        ReadBmp(dir_ + "/" + name_ + "-window.bmp", &run.windowWidth, &run.windowHeight, &run.window);
        return run;
    }

private:
    std::string dir_, name_;
    std::map<std::string, std::string> statementAt_;
    FILE* player_ = nullptr;
};

// How two pictures differ: "" when they do not.
inline std::string Difference(const std::vector<uint32_t>& a, int aw, int ah, const std::vector<uint32_t>& b, int bw,
                       int bh) {
    if (aw != bw || ah != bh) {
        return "size " + std::to_string(aw) + " x " + std::to_string(ah) + " against " + std::to_string(bw) + " x " +
               std::to_string(bh);
    }
    int count = 0, x1 = aw, y1 = ah, x2 = -1, y2 = -1;
    for (int y = 0; y < ah; y++) {
        for (int x = 0; x < aw; x++) {
            if (a[size_t(y * aw + x)] == b[size_t(y * aw + x)]) continue;
            count++;
            x1 = std::min(x1, x);
            y1 = std::min(y1, y);
            x2 = std::max(x2, x);
            y2 = std::max(y2, y);
        }
    }
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ in (" + std::to_string(x1) + ", " + std::to_string(y1) + ") - (" +
           std::to_string(x2) + ", " + std::to_string(y2) + ")";
}

}  // namespace statementapplet
