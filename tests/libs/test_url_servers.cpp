// DownloadFile and UploadFile against real servers that the tests start on
// loopback: nginx (directly and through tinyproxy), Python's http.server
// and pyftpdlib.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <cstring>

#include "support/servers.h"
#include "support/tempdir.h"
#include "url_fixture.h"

namespace {

using vltest::Table;

// Pseudo-random bytes (xorshift64, eight at a time).
std::string Bytes(size_t size, uint64_t seed) {
    std::string bytes(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, std::min<size_t>(8, size - i));
    }
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class UrlServers : public urltest::UrlTest {
protected:
    void SetUp() override {
        UrlTest::SetUp();
        std::filesystem::create_directories(root() + "/dir");
        std::filesystem::create_directories(work());
    }
    std::string root() const { return temp_.path() + "/root"; }
    std::string work() const { return temp_.path() + "/work"; }
    std::string out() const { return temp_.path() + "/out.bin"; }
    void FilesFromNginx(bool proxied);

    vltest::TempDir temp_{"vlurlsrv"};
};

// True when the file holds exactly the bytes (read a piece at a time).
bool FileEquals(const std::string& path, const std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> piece(1 << 20);
    size_t at = 0;
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
        const auto n = size_t(in.gcount());
        if (at + n > bytes.size() || std::memcmp(piece.data(), bytes.data() + at, n) != 0) return false;
        at += n;
    }
    return at == bytes.size();
}

// Files of 0 bytes to 100 MiB from nginx, into memory and into a file,
// directly or through tinyproxy, equal the originals. The string result is
// compared where it lies on the VM's stack, so a large one is not copied.
void UrlServers::FilesFromNginx(bool proxied) {
    const size_t sizes[] = {0, 1, 65537, (1u << 20) + 3, 100u << 20};
    vltest::Nginx nginx(root(), work());
    ASSERT_TRUE(nginx.ok()) << ReadFile(work() + "/nginx.log");
    std::unique_ptr<vltest::TinyProxy> proxy;
    vltest::Table memory, file{{"file", out()}};
    if (proxied) {
        proxy = std::make_unique<vltest::TinyProxy>(work());
        ASSERT_TRUE(proxy->ok()) << ReadFile(work() + "/tinyproxy.err");
        const std::string proxyText = "http://127.0.0.1:" + std::to_string(proxy->port());
        memory = Table{{"proxy", proxyText}};
        file = Table{{"file", out()}, {"proxy", proxyText}};
    }
    for (const size_t size : sizes) {
        const std::string name = "/f" + std::to_string(size);
        SCOPED_TRACE(name);
        const std::string original = Bytes(size, size);
        WriteFile(root() + name, original);
        const std::string url = Local(nginx.port(), name);
        int code = -1;
        bool equal = false;
        double length = -1;
        EXPECT_EQ(h.Protected({url, memory}, [&](vlState* vm) {
            code = DownloadFileCmd(vm);
            if (code != 2) return;
            code = 0;
            equal = vmStrLen(vm, -2) == original.size() &&
                    std::memcmp(vmToString(vm, -2), original.data(), original.size()) == 0;
            length = vmToNumber(vm, -1);
        }), 0);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(equal);
        EXPECT_EQ(length, double(size));
        const vltest::Result r = h.Call("DownloadFile", {url, file});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], "");
        EXPECT_EQ(r[1], double(size));
        EXPECT_TRUE(FileEquals(out(), original));
        std::filesystem::remove(root() + name);
    }
    const vltest::Result r = h.Call("DownloadFile", {Local(nginx.port(), "/none"), Table{{"fail404", 1}}});
    EXPECT_EQ(r.code, ERR_FILENOTFOUND);
    EXPECT_EQ(r.message, "File /none not found on this server!");
}

TEST_F(UrlServers, FilesFromNginx) { FilesFromNginx(false); }
TEST_F(UrlServers, FilesFromNginxThroughTinyproxy) { FilesFromNginx(true); }

TEST_F(UrlServers, HttpServerDirectoryRedirect) {
    WriteFile(root() + "/dir/inside.txt", "x");
    vltest::PythonServer server(vltest::kHttpServerScript, {root()}, work());
    ASSERT_TRUE(server.ok()) << ReadFile(work() + "/server.err");
    // "/dir" is answered with a 301 to the relative "/dir/".
    const vltest::Result r = h.Call("DownloadFile", {Local(server.port(), "/dir")});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_NE(r[0].str().find("Directory listing for /dir/"), std::string::npos) << r[0].str();
    EXPECT_NE(r[0].str().find("inside.txt"), std::string::npos);
}

TEST_F(UrlServers, PyFtpdlibDownloadsAndUploads) {
    const std::string big = Bytes(300000, 7);
    WriteFile(root() + "/big.bin", big);
    WriteFile(root() + "/empty.bin", "");
    vltest::PythonServer server(vltest::kFtpServerScript, {root()}, work());
    ASSERT_TRUE(server.ok()) << ReadFile(work() + "/server.err");
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.port());
    const std::string login = "ftp://user:pa:ss@127.0.0.1:" + std::to_string(server.port());

    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"/big.bin", big}, {"/empty.bin", ""}}) {
        for (const std::string& prefix : {base, login}) {
            SCOPED_TRACE(prefix + name);
            vltest::Result r = h.Call("DownloadFile", {prefix + name});
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_TRUE(r[0].str() == bytes);
            EXPECT_EQ(r[1], double(bytes.size()));
            r = h.Call("DownloadFile", {prefix + name, Table{{"file", out()}}});
            ASSERT_TRUE(r.ok()) << r.message;
            EXPECT_EQ(r[1], double(bytes.size()));
            EXPECT_TRUE(ReadFile(out()) == bytes);
        }
    }
    vltest::Result r = h.Call("DownloadFile", {base + "/missing"});
    EXPECT_EQ(r.code, ERR_FILENOTFOUND);
    EXPECT_EQ(r.message, "File /missing not found on this server!");
    r = h.Call("DownloadFile", {"ftp://user:wrong@127.0.0.1:" + std::to_string(server.port()) + "/big.bin"});
    EXPECT_EQ(r.code, ERR_FTPAUTH);

    const std::string input = temp_.path() + "/input.bin";
    WriteFile(input, Bytes(200001, 9));
    struct Row {
        std::string url;
        vltest::Value options;
        std::string stored;
    };
    const Row rows[] = {
        {base + "/up-data.bin", Table{{"data", big}}, big},
        {login + "/up-file.bin", Table{{"file", input}}, ReadFile(input)},
        {base + "/up-empty.bin", Table{}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        r = h.Call("UploadFile", {row.url, row.options});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(ReadFile(root() + row.url.substr(row.url.rfind('/'))) == row.stored);
    }
}

}  // namespace
