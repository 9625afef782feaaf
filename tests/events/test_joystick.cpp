// JoyDir, JoyFire and CountJoysticks over SDL's virtual joysticks and game
// controllers.

#include <SDL.h>

#include <vector>

#include "host/joystick.h"
#include "test_events_fixture.h"
#include "vm/errcodes.h"

namespace {

class Joysticks : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        vlhost::HostJoystickRead(0);  // starts the subsystems
    }
    void TearDown() override {
        for (SDL_Joystick* j : opened) SDL_JoystickClose(j);
        for (int id : attached) Detach(id);
        EventTest::TearDown();  // the platform's shut-down stops the subsystems
    }
    // Attaches a virtual device; returns its handle for setting its state.
    SDL_Joystick* Attach(bool controller) {
        const int index = controller ? SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                                  SDL_CONTROLLER_BUTTON_MAX, 0)
                                     : SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 4, 1);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        EXPECT_NE(j, nullptr) << SDL_GetError();
        attached.push_back(SDL_JoystickInstanceID(j));
        opened.push_back(j);
        return j;
    }
    // Detaches the virtual device of that instance id (SDL names it by its
    // device index, which moves as devices come and go).
    static void Detach(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); i++) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    }
    double Number(const vltest::Result& r) {
        EXPECT_TRUE(r.ok()) << r.message;
        return r[0].num();
    }
    std::vector<int> attached;
    std::vector<SDL_Joystick*> opened;
};

TEST_F(Joysticks, DirectionsButtonsAndPorts) {
    EXPECT_EQ(Number(h.Call("CountJoysticks")), 0);
    EXPECT_EQ(h.Call("JoyDir", {0}).code, ERR_JOYSTICK) << "no controller there";
    EXPECT_EQ(h.Call("JoyDir", {4}).code, ERR_NOJOYATPORT);
    EXPECT_EQ(h.Call("JoyFire", {-1}).code, ERR_NOJOYATPORT);

    SDL_Joystick* pad = Attach(true);  // port 0
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_B, 1);
    EXPECT_EQ(Number(h.Call("JoyDir", {0})), 1) << "up and right";
    EXPECT_EQ(Number(h.Call("JoyFire", {0, 0})), 2) << "only blue";
    EXPECT_EQ(Number(h.Call("JoyFire", {0})), 0) << "red is up";
    EXPECT_EQ(Number(h.Call("JoyFire", {0, 2})), 1);
    EXPECT_EQ(h.Call("JoyFire", {0, 33}).code, ERR_WRONGUSAGE);

    // Without the d-pad the left stick past half its range counts.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP, 0);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -20000);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 10000);
    EXPECT_EQ(Number(h.Call("JoyDir", {0})), 6) << "left";
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    EXPECT_EQ(Number(h.Call("JoyDir", {0})), 8) << "within half range: no direction";
    const struct {
        SDL_GameControllerButton button;
        double mask;
    } buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, 1},           {SDL_CONTROLLER_BUTTON_X, 4},
        {SDL_CONTROLLER_BUTTON_Y, 8},           {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 16},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 32}, {SDL_CONTROLLER_BUTTON_START, 64},
    };
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_B, 0);
    for (const auto& b : buttons) {
        SDL_JoystickSetVirtualButton(pad, b.button, 1);
        EXPECT_EQ(Number(h.Call("JoyFire", {0, 0})), b.mask) << b.button;
        SDL_JoystickSetVirtualButton(pad, b.button, 0);
    }

    // A plain joystick: hat and buttons 1, 2.
    SDL_Joystick* stick = Attach(false);  // port 1
    SDL_JoystickSetVirtualHat(stick, 0, SDL_HAT_LEFTDOWN);
    SDL_JoystickSetVirtualButton(stick, 0, 1);
    EXPECT_EQ(Number(h.Call("JoyDir", {1})), 5);
    EXPECT_EQ(Number(h.Call("JoyFire", {1})), 1);
    EXPECT_EQ(Number(h.Call("CountJoysticks")), 2);

    // Controllers on ports 0 and 2 only: the count stops at the empty port 1.
    Attach(true);  // port 2
    EXPECT_EQ(Number(h.Call("CountJoysticks")), 3);
    SDL_JoystickClose(opened[1]);
    Detach(attached[1]);
    opened.erase(opened.begin() + 1);
    attached.erase(attached.begin() + 1);
    EXPECT_EQ(Number(h.Call("CountJoysticks")), 1);
    EXPECT_EQ(h.Call("JoyDir", {1}).code, ERR_JOYSTICK);
    EXPECT_EQ(Number(h.Call("JoyDir", {2})), 8) << "the third one kept its port";
}

}  // namespace
