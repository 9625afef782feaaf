// A fixture for the dos library's directory, tree, path and program
// commands: the dos fixture plus small trees, linked files and native
// callbacks that record what they are given.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/linkedfiles.h"
#include "core/project.h"
#include "dos_fixture.h"
#include "platform/fsops.h"

namespace dostest {

namespace fs = std::filesystem;

// One callback call: its table's fields as text.
using CallRecord = std::map<std::string, std::string>;

class DosTreeTest : public DosDataTest {
protected:
    void TearDown() override {
        if (project_ != nullptr) {
            SetRegistryPointer(h.vm(), "applet", nullptr);
            FreeLinkedFiles(project_);
            delete project_;
        }
        DosDataTest::TearDown();
        // Back to the process's own directory, whatever a test changed.
        char* previous = ChangeDir(cwd_.c_str());
        FreeMemory(previous);
        gCalls.clear();
        gAnswer = {};
    }

    // Makes every directory of name and writes a file there.
    void PutTree(const std::string& name, const std::string& bytes) const {
        fs::create_directories(fs::path(Path(name)).parent_path());
        Put(name, bytes);
    }
    void MakeDir(const std::string& name) const { fs::create_directories(Path(name)); }
    bool Exists(const std::string& name) const {
        struct stat st;
        return lstat(Path(name).c_str(), &st) == 0;
    }
    // Every entry below name, relative, in order ("d/" for directories,
    // "l->target" for links).
    std::vector<std::string> Listing(const std::string& name) const {
        std::vector<std::string> out;
        const fs::path root = Path(name);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = fs::relative(it->path(), root).string();
            if (it->is_symlink()) rel += "->" + fs::read_symlink(it->path()).string();
            else if (it->is_directory()) rel += "/";
            out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Makes name (with its directory) a linked file of the applet: its
    // bytes live in a container file at the given offset.
    std::string Link(const std::string& name, const std::string& bytes) {
        if (project_ == nullptr) {
            project_ = new vlProjectSettings{};
            SetRegistryPointer(h.vm(), "applet", project_);
        }
        const std::string container = Path("container-" + std::to_string(++containers_));
        Put("container-" + std::to_string(containers_), "HEAD" + bytes);
        EXPECT_EQ(AddLinkedFileName(project_, name.c_str(), 0, nullptr), 0);
        vlLinkedFile* f = project_->linkedFiles;
        while (f->next != nullptr) f = f->next;
        f->offset = 4;
        f->size = bytes.size();
        std::snprintf(f->containerPath, VL_PROJECT_PATH_SIZE, "%s", container.c_str());
        return name;
    }

    // A native callback as global `name`: records its table and answers
    // with the next of gAnswer (its last one once used up; nil when empty).
    void DefineRecorder(const char* name) {
        vlState* L = h.vm();
        vmPushString(L, name);
        vmPushNativeClosure(L, Recorder, 0);
        vmSetTable(L, VL_GLOBALSINDEX);
    }

    static int Recorder(vlState* L) {
        CallRecord record;
        vmPushNil(L);
        while (vmNext(L, 1)) {
            vmPushValue(L, -2);
            const std::string key = vmToString(L, -1);
            vmSetTop(L, -2);
            record[key] = vmType(L, -1) == VL_TSTRING || vmType(L, -1) == VL_TNUMBER ? vmToString(L, -1) : "?";
            vmSetTop(L, -2);
        }
        gCalls.push_back(record);
        if (gHook) gHook(record);
        if (gAnswer.empty()) return 0;
        const size_t i = std::min(gCalls.size() - 1, gAnswer.size() - 1);
        vmPushNumber(L, gAnswer[i]);
        return 1;
    }

    static inline std::vector<CallRecord> gCalls;
    static inline std::vector<double> gAnswer;
    static inline std::function<void(const CallRecord&)> gHook;

    const std::string cwd_ = fs::current_path().string();
    vlProjectSettings* project_ = nullptr;
    int containers_ = 0;
};

}  // namespace dostest
