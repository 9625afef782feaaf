// A private temporary directory for a test fixture: made when the object is
// made, removed with everything in it when the object goes.
//
//     class FileTest : public ::testing::Test {
//     protected:
//         vltest::TempDir temp{"vlfiletest"};
//         const std::string& dir = temp.path();
//     };
//
// The directory lies in the test temporary directory (/tmp unless the
// environment names another) and its path is canonical, so it compares
// equal with paths the code under test resolves itself. Failing to make it
// throws, which fails the test; failing to remove it fails the test too.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vltest {

class TempDir {
public:
    // prefix starts the directory's name; six random characters follow.
    explicit TempDir(const std::string& prefix) {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory like " + pattern + ": " + std::strerror(errno));
        }
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        if (error) ADD_FAILURE() << "cannot remove " << path_ << ": " << error.message();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace vltest
