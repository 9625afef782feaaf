// Folders private to the user in a folder others share (/tmp when
// XDG_RUNTIME_DIR is unset): the socket ports' folder and RAM:.
//
// Such a folder has an expected name (/tmp/vantaloom-<uid>, say). It is
// made (0700) when missing and used when it is a real directory, not a
// link, owned by the user with no access for others. Anything else there
// (another user made it first, to block the user's ports and RAM:) is
// refused, and a folder of the user's own is used instead: the expected
// name, a dot and six random characters, made with mkdtemp (0700). Every
// program of the user finds the same one: among the entries of the parent
// named so that are real directories (lstat: no link) owned by the user
// with mode 0700, the one whose name sorts first; one is made only when
// there is none (under a lock on the parent, waited for a second at most).
// What was refused and what is used is said once per expected name on
// standard error, the debug output.
#pragma once

#include <string>

namespace vlhost {

// The folder to use for the expected name; "" when none can be had (the
// parent does not exist or takes no new entries).
std::string PrivateUserFolder(const std::string& expected);
// The same, found once per expected name and run: another user can fill
// the parent with decoys named like stand-ins, and every look reads the
// whole parent. Later calls check the folder found with one lstat (still
// a real directory of the user's with no access for others) and look
// again only when it no longer is. Any thread.
std::string PrivateUserFolderOnce(const std::string& expected);

}  // namespace vlhost
