// The network library on a started platform layer with the virtual clock
// and the event library (the event suite's fixture), its dispatcher hook
// installed as the player's start-up installs it, and a resolver of names
// from a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "events/test_events_fixture.h"
#include "host/socket.h"
#include "libs/netlib.h"
#include "platform/socket.h"
#include "support/netpeer.h"

inline const auto* const kNetworkInstalled = vltest::InstallBeforeTests([] {
    InstallEventSystem();
    InstallNetworkLib();
});

// Names the tests resolve, and the names asked for.
struct TableResolver {
    static inline std::map<std::string, vlhost::HostEntry> names;
    static inline std::vector<std::string> asked;
    static int ByName(const char* name, vlhost::HostEntry* entry) {
        asked.emplace_back(name);
        const auto it = names.find(name);
        if (it == names.end()) return vlhost::HOST_NOT_FOUND_ERROR;
        *entry = it->second;
        return 0;
    }
    static int ByAddress(uint32_t address, vlhost::HostEntry* entry) {
        for (const auto& [name, e] : names) {
            for (uint32_t a : e.addresses) {
                if (a == address) {
                    *entry = e;
                    return 0;
                }
            }
        }
        return vlhost::HOST_NOT_FOUND_ERROR;
    }
    static inline const vlhost::Resolver table{ByName, ByAddress};
};

class NetTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        ASSERT_EQ(h.Init(InitNetworkLib), 0);
        TableResolver::names.clear();
        TableResolver::asked.clear();
    }
    void TearDown() override {
        FreeNetworkObjects(h.vm());
        vlhost::SetResolver(nullptr);
        unsetenv("VANTALOOM_ONLINE_HOST");
        EventTest::TearDown();
    }

    // The connection the accepted peer of listener is: OpenConnection(id).
    vltest::Fd Open(int id, const vltest::Listener& l) {
        const vltest::Result r = h.Call("OpenConnection", {id, "127.0.0.1", l.port()});
        EXPECT_TRUE(r.ok()) << r.message;
        return const_cast<vltest::Listener&>(l).Accept();
    }

    // CheckEvent's table.
    vltest::Value Check() {
        const vltest::Result r = h.Call("CheckEvent");
        EXPECT_TRUE(r.ok()) << r.message;
        return r.values.empty() ? vltest::Value() : r.values[0];
    }

    vltest::Listener listener;
};

// Waits (real time, at most a second) until fd has something to report.
inline void WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
}
