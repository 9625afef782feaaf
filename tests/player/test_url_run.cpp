// End to end: the built VantaloomPlayer, headless, runs an applet that
// downloads a file from nginx into a string and into a file and uploads
// both to pyftpdlib, all started by the test on loopback, and prints the
// lengths and CRC-32s it sees.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "libs/crc32.h"
#include "support/servers.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, so a missing copy or upload shows up as a mismatch with the original.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The applet: DownloadFile into a string (kept in "body") and into the
// file copy.bin, CRC32Str of the string and CRC32 of the file, then
// UploadFile of the string ("data") and of the file ("file").
std::string Applet(const std::string& http, const std::string& ftp, const std::string& dir) {
    // The literal is closed and reopened around each address and path, which go in unescaped and
    // so must not hold a double quote. The two numbers of CALL are one more than the arguments and
    // results: "CALL r0 2 3" passes r1 and leaves its results in r0 and r1. The string is kept in
    // a global because r0 to r6 are reused before the upload.
    return R"(
.line 1
        GETGLOBAL r0 "downloadfile"
        LOADK     r1 ")" + http + R"("
        CALL      r0 2 3
        SETGLOBAL r0 "body"
        GETGLOBAL r2 "crc32str"
        MOVE      r3 r0
        CALL      r2 2 2
        GETGLOBAL r3 "debugprint"
        LOADK     r4 "memory"
        MOVE      r5 r1
        MOVE      r6 r2
        CALL      r3 4 1
        GETGLOBAL r0 "downloadfile"
        LOADK     r1 ")" + http + R"("
        NEWTABLE  r2
        LOADK     r3 ")" + dir + R"(/copy.bin"
        SETTABLE  r2 "file" r3
        CALL      r0 3 3
        GETGLOBAL r2 "crc32"
        LOADK     r3 ")" + dir + R"(/copy.bin"
        CALL      r2 2 2
        GETGLOBAL r3 "debugprint"
        LOADK     r4 "file"
        MOVE      r5 r1
        MOVE      r6 r2
        CALL      r3 4 1
        GETGLOBAL r0 "uploadfile"
        LOADK     r1 ")" + ftp + R"(/from-string.bin"
        NEWTABLE  r2
        GETGLOBAL r3 "body"
        SETTABLE  r2 "data" r3
        CALL      r0 3 1
        GETGLOBAL r0 "uploadfile"
        LOADK     r1 ")" + ftp + R"(/from-file.bin"
        NEWTABLE  r2
        LOADK     r3 ")" + dir + R"(/copy.bin"
        SETTABLE  r2 "file" r3
        CALL      r0 3 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "uploaded"
        CALL      r0 2 1
        RETURN    r0 1
)";
}

TEST(UrlRun, DownloadsAndUploadsOfAnApplet) {
    // Declared before the servers and the player, so it is destroyed after them and their
    // directories outlast them.
    vltest::TempDir temp("vlurlrun");
    const std::string dir = temp.path();
    for (const char* sub : {"/www", "/ftp", "/work"}) std::filesystem::create_directories(dir + sub);
    std::string original(3000000, '\0');
    // The fixed seed gives the same bytes on each run. They take in zero bytes and line ends, so a
    // transfer that treats them as text changes the length or the checksum.
    std::mt19937 random(44);
    for (char& c : original) c = char(random());
    std::ofstream(dir + "/www/data.bin", std::ios::binary).write(original.data(), std::streamsize(original.size()));
    const uint32_t crc = Crc32Update(0, original.data(), original.size());

    vltest::Nginx nginx(dir + "/www", dir + "/work");
    ASSERT_TRUE(nginx.ok()) << ReadFile(dir + "/work/nginx.log");
    vltest::PythonServer ftp(vltest::kFtpServerScript, {dir + "/ftp"}, dir + "/work");
    ASSERT_TRUE(ftp.ok()) << ReadFile(dir + "/work/server.err");

    // The source is put together only now because the servers' ports are known once they run.
    const std::string source =
        Applet("http://127.0.0.1:" + std::to_string(nginx.port()) + "/data.bin",
               "ftp://user:pa:ss@127.0.0.1:" + std::to_string(ftp.port()), dir);
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, "url.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    // The temporary stream is closed at the end of this statement, so the applet is complete on
    // disk before the player starts.
    std::ofstream(dir + "/url.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));

    // The player inherits the variable, so it is set before the start. Afterwards it is removed
    // only if it was not there before.
    const bool headless = getenv("VANTALOOM_HEADLESS") != nullptr;
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::ChildProcess player({VL_PLAYER_PATH, "-QUIET", "-DEBUGDEVICE", "@stdout", dir + "/url.vla"},
                                dir + "/player.err");
    if (!headless) unsetenv("VANTALOOM_HEADLESS");
    std::string output;
    EXPECT_EQ(player.Finish(&output), 0);
    // Length and checksum as debugprint separates them, with a space: "3000000 <crc>", expected
    // once after "memory" and once after "file".
    const std::string expected = std::to_string(original.size()) + " " + std::to_string(crc) + "\n";
    EXPECT_EQ(output, "memory " + expected + "file " + expected + "uploaded\n");
    EXPECT_EQ(ReadFile(dir + "/player.err"), "");
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(ReadFile(dir + "/copy.bin") == original);
    EXPECT_TRUE(ReadFile(dir + "/ftp/from-string.bin") == original);
    EXPECT_TRUE(ReadFile(dir + "/ftp/from-file.bin") == original);
}

}  // namespace
