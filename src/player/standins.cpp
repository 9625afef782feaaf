// Stand-ins for the libraries and services that do not exist yet. Every
// entry goes away when its library lands (see standins.h).

#include "player/standins.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/textutil.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

int LockDefaultScreen(const char* name) {
    if (name != nullptr && std::strcmp(name, "Workbench") == 0) return 0;
    SetErrorString(name != nullptr ? name : "");
    return ERR_PUBSCREEN;
}

