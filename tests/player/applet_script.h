// Helpers of the end-to-end tests that write applets in vlasm: a call of a
// global command, and the pixels of the BMP files the player saves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vlasm.h"
#include "vlpack.h"

// A call of a global command with the arguments written as vlasm operands
// (a table is "{key value ...}", built in its argument's register).
inline std::string Call(const std::string& name, const std::vector<std::string>& args) {
    std::string s = "        GETGLOBAL r0 \"" + name + "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string reg = "r" + std::to_string(i + 1);
        const std::string& a = args[i];
        if (!a.empty() && a[0] == '{') {
            s += "        NEWTABLE  " + reg + "\n";
            size_t p = 1;
            while (p < a.size() && a[p] != '}') {
                const size_t keyEnd = a.find(' ', p);
                const size_t valueEnd = a.find_first_of(" }", keyEnd + 1);
                s += "        SETTABLE  " + reg + " \"" + a.substr(p, keyEnd - p) + "\" " +
                     a.substr(keyEnd + 1, valueEnd - keyEnd - 1) + "\n";
                p = a[valueEnd] == ' ' ? valueEnd + 1 : valueEnd;
            }
        } else {
            s += "        LOADK     " + reg + " " + a + "\n";
        }
    }
    return s + "        CALL      r0 " + std::to_string(args.size() + 1) + " 1\n";
}

// The pixels (0xRRGGBB, top row first) of a 24-bit bottom-up BMP file.
inline bool ReadBmp(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    auto u32 = [&](size_t o) {
        return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16 |
               uint32_t(uint8_t(b[o + 3])) << 24;
    };
    const uint32_t offset = u32(10);
    *width = int(u32(18));
    *height = int(u32(22));
    const int bpp = uint8_t(b[28]);
    if (bpp != 24 || *width <= 0 || *height <= 0) return false;
    const size_t row = (size_t(*width) * 3 + 3) / 4 * 4;
    if (b.size() < offset + row * size_t(*height)) return false;
    pixels->assign(size_t(*width) * size_t(*height), 0);
    for (int y = 0; y < *height; y++) {
        const size_t base = offset + row * size_t(*height - 1 - y);
        for (int x = 0; x < *width; x++) {
            const size_t p = base + size_t(x) * 3;
            (*pixels)[size_t(y) * size_t(*width) + size_t(x)] =
                uint32_t(uint8_t(b[p + 2])) << 16 | uint32_t(uint8_t(b[p + 1])) << 8 | uint8_t(b[p]);
        }
    }
    return true;
}


// Runs the built player headless on the applet in dir (the working
// directory); its output (stdout and stderr) into *output. The exit status
// as pclose gives it, or -1 when it could not start.
inline int RunHeadlessPlayer(const std::string& dir, const std::string& applet, std::string* output) {
    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 '" + VL_PLAYER_PATH +
                                "' -QUIET -DEBUGDEVICE @stdout " + applet + " 2>&1 </dev/null";
    FILE* player = popen(command.c_str(), "r");
    if (player == nullptr) return -1;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output->append(buffer, got);
    return pclose(player);
}

// Packs the assembled chunk with the preload nodes into dir/name (language
// version 5.3, one script range "main.vl").
inline void WriteApplet(const std::string& dir, const std::string& name, const std::vector<uint8_t>& chunk,
                        const std::vector<vlpack::PreloadNode>& preload) {
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    b.Preload(preload);
    const std::vector<uint8_t> applet = b.Finish(chunk);
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
}

// Assembles the program (what follows its ".source" line), packs it with
// the preload nodes into dir/name and runs the built player headless on
// it: the exit status, its output into *output.
inline int AssembleAndRun(const std::string& dir, const std::string& name, const std::string& program,
                          const std::vector<vlpack::PreloadNode>& preload, std::string* output) {
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, name);
    EXPECT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, name, chunk.bytes, preload);
    return RunHeadlessPlayer(dir, name, output);
}
