// The built program's start-up: the libraries that only some applets need
// are loaded where their use begins (host/lazylink.h), never by an applet
// that does not use them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "applet_script.h"
#include "support/tempdir.h"

namespace {

// Runs the program with the dynamic loader listing the files it opens
// (LD_DEBUG=files): the listing and the run's output.
std::string RunListingFiles(const std::string& dir, const std::string& program) {
    setenv("LD_DEBUG", "files", 1);
    std::string output;
    const int status = AssembleAndRun(dir, "startup.vla", program, {}, &output);
    unsetenv("LD_DEBUG");
    EXPECT_EQ(status, 0) << output;
    return output;
}

// The libraries the run opened itself (dlopen), by name without the
// version.
std::set<std::string> OpenedAtRunTime(const std::string& listing) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t file = line.find("file=");
        if (file == std::string::npos || line.find("dynamically loaded by") == std::string::npos) continue;
        names.insert(line.substr(file + 5, line.find(".so", file) - file - 5));
    }
    return names;
}

TEST(StartupRun, AnEmptyAppletLoadsNoLibraryKeptForFirstUse) {
    vltest::TempDir dir("startup");
    const std::string files = RunListingFiles(dir.path(), "        RETURN    r0 1\n");
    ASSERT_NE(files.find("file=libc.so.6"), std::string::npos) << files;
    EXPECT_TRUE(OpenedAtRunTime(files).empty()) << files;
    for (const char* name : {"libSDL2", "libX11", "libopencv_", "libcairo", "libfreetype", "libfontconfig",
                             "libsndfile", "libmpg123", "libavcodec"}) {
        EXPECT_EQ(files.find(std::string("file=") + name), std::string::npos) << name;
    }
}

// A thick line is drawn by OpenCV, which the run opens then.
TEST(StartupRun, AThickLineOpensTheRasteriser) {
    vltest::TempDir dir("startup");
    const std::string files = RunListingFiles(
        dir.path(), Call("line", {"#10", "#10", "#100", "#50", "#16777215", "#5"}) + "        RETURN    r0 1\n");
    EXPECT_EQ(OpenedAtRunTime(files), (std::set<std::string>{"libopencv_core", "libopencv_imgproc"}))
        << files;
}

}  // namespace
