// The system library's clipboard, icon, catalog and program-information
// commands, and OpenURL: thin layers over the platform.

#include <cstring>
#include <string>
#include <vector>

#include "core/catalog.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "core/project.h"
#include "core/textutil.h"
#include "host/memory.h"
#include "libs/syslib_internal.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/gateways.h"
#include "platform/icon.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The script's catalog; NULL when none is open.
vlCatalogHandle* gScriptCatalog = nullptr;

// A tool type's entries hold at most this many items (the list stays
// NULL-terminated in 256 slots).
constexpr int kMaxToolTypes = 255;

// path without a trailing ".info" (any case; only texts of 6 characters or
// more lose it).
std::string WithoutInfo(const char* path) {
    // Works on a copy, so the script's own string is untouched. "Tool.INFO" gives "Tool" and
    // "a.info" gives "a", while a bare ".info" has only 5 characters and stays whole.
    std::string p(path);
    if (p.size() >= 6 && Stricmp(p.c_str() + p.size() - 5, ".info") == 0) p.resize(p.size() - 5);
    return p;
}

// The blanks that ParseToolType skips and trims are space and tab only; a line feed counts as
// ordinary text.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The fields of one tool-type text; false for an entry that is empty.
bool ParseToolType(const char* text, std::string* key, std::string* value, bool* enabled) {
    // Splits KEY=VALUE, with an opening parenthesis marking a disabled entry. "(SIZE = 10 )" gives
    // key "SIZE", value "10" and enabled false. SetIconPropertiesCommand writes entries in the
    // same form.
    const char* p = text;
    while (IsBlank(*p)) p++;
    // Returns before any output is written, so after false the three outputs still hold what the
    // previous entry left there.
    if (*p == '\0') return false;
    *enabled = true;
    if (*p == '(') {
        *enabled = false;
        p++;
    }
    // The caller passes the same two strings for each entry and text is only appended below, so
    // they must start empty.
    key->clear();
    value->clear();
    // The first equals sign splits the entry; later ones belong to the value, so "A=B=C" gives key
    // "A" and value "B=C".
    const char* equals = std::strchr(p, '=');
    if (equals == nullptr) {
        while (*p != '\0' && !IsBlank(*p) && *p != ')') *key += *p++;
        // Without an equals sign the key ends at the first blank or closing parenthesis and the
        // value stays empty: "(DEBUG)" gives "DEBUG", disabled.
        return true;
    }
    // Blanks are dropped from the whole key, inner ones too: "MY KEY = 1" gives "MYKEY".
    for (const char* k = p; k < equals; k++) {
        if (!IsBlank(*k)) *key += *k;
    }
    p = equals + 1;
    while (IsBlank(*p)) p++;
    // A quoted value keeps its blanks and parentheses. It ends at the next quote, or at the end of
    // the text if there is none, and whatever follows the quote is ignored.
    if (*p == '"') {
        p++;
        while (*p != '\0' && *p != '"') *value += *p++;
        return true;
    }
    while (*p != '\0' && *p != ')') *value += *p++;
    while (!value->empty() && IsBlank(value->back())) value->pop_back();
    return true;
}

// ---------------------------------------------------------------------------
// Clipboard

int PeekClipboardCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    int32_t type = 0;
    // A command returns either the number of values it pushed or an error code, so a failing
    // platform call is passed straight on.
    if (const int code = ClipboardPeek(nullptr, &type); code != 0) return code;
    vmPushNumber(L, type);
    return 1;
}

int GetClipboardCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    // Zeroed first, because which fields count depends on the type: bitmap, width and height for
    // an image, text for a text.
    vlClipboardData data{};
    int32_t type = 0;
    if (const int code = ClipboardRead(nullptr, &data, &type); code != 0) return code;
    if (type == VL_CLIPBOARD_IMAGE) {
        // The picture becomes a new brush with an automatic id.
        vlObjectId id{};
        // The entry in the service table can be NULL, in which case an image on the clipboard is
        // reported as an unsupported feature.
        const int code = BrushServices.addBrush != nullptr
                             ? BrushServices.addBrush(data.bitmap, nullptr, nullptr, data.width, data.height, &id)
                             : ERR_UNSUPPORTEDFEAT;
        // The bitmap is freed here only when no brush was made from it; after success this command
        // no longer touches it.
        if (code != 0) {
            FreeVLBitMap(data.bitmap);
            return code;
        }
        vmPushNumber(L, type);
        PushObjectId(L, id);
        return 2;
    }
    vmPushNumber(L, type);
    // For other types, an empty clipboard among them, the script gets the type number alone.
    if (type != VL_CLIPBOARD_TEXT) return 1;
    vmPushString(L, data.text);
    // Freed after the push, because the push still has to read the text.
    FreeMemory(data.text);
    return 2;
}

int SetClipboardCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const int32_t kind = TruncInt32NaNMin(CheckNumber(L, 1));
    if (kind == VL_CLIPBOARD_TEXT) {
        // The cast is needed because the structure's text field is not const; the write gets the
        // script's own string, not a copy.
        vlClipboardData data{const_cast<char*>(CheckString(L, 2, nullptr)), 0, 0, nullptr};
        return ClipboardWrite(kind, &data);
    }
    if (kind == VL_CLIPBOARD_IMAGE) {
        const vlObjectId id = GetObjectIdArg(L, 2);
        vlClipboardData data{};
        // The service reports a brush that it can't find by returning 0.
        if (BrushServices.getBrushBitmaps == nullptr ||
            BrushServices.getBrushBitmaps(L, id, &data.bitmap, nullptr, nullptr, &data.width, &data.height) == 0) {
            // The error depends on how the brush was named: an id that carries a handle gives
            // ERR_FINDARRAY, one without gives ERR_FINDBRUSH.
            return id.handle != nullptr ? ERR_FINDARRAY : ERR_FINDBRUSH;
        }
        return ClipboardWrite(kind, &data);
    }
    return ERR_WRONGUSAGE;
}

int ClearClipboardCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    return ClipboardClear();
}

// ---------------------------------------------------------------------------
// Icons

int SetWBIconCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    SetWBIconPath(WithoutInfo(CheckString(L, 1, nullptr)).c_str());
    return 0;
}

int GetIconPropertiesCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const std::string path = WithoutInfo(CheckString(L, 1, nullptr));
    vlIcon* icon = GetIcon(path.c_str());
    if (icon == nullptr) {
        // Stored before the error code is returned, so that the path is there for the error text.
        SetErrorString(path.c_str());
        return ERR_READFILE;
    }
    uint8_t type = 0;
    const char* defaultTool = nullptr;
    const char* const* toolTypes = nullptr;
    GetIconFields(icon, &type, &defaultTool, &toolTypes);
    vmPushNumber(L, type);
    vmNewTable(L);
    int n = 0;
    std::string key;
    std::string value;
    bool enabled = true;
    for (const char* const* t = toolTypes; *t != nullptr; t++) {
        // A skipped entry does not advance n, so the result has no gaps: "A=1", "", "B" end up at
        // indexes 0 and 1.
        if (!ParseToolType(*t, &key, &value, &enabled)) continue;
        vmNewTable(L);
        SetTableStringField(L, "key", key.c_str());
        SetTableStringField(L, "value", value.c_str());
        SetTableNumberField(L, "enabled", enabled ? 1 : 0);
        vmRawSetI(L, -2, n++);
    }
    // Type 4 is AMIGAICON_PROJECT. Other types push an empty string, which keeps the number of
    // results at three.
    vmPushString(L, type == 4 && defaultTool != nullptr ? defaultTool : "");
    // The default tool and the tool types were obtained from the icon, so it is freed only after
    // the last of them has been pushed.
    FreeIcon(icon);
    return 3;
}

int SetIconPropertiesCommand(vlState* L) {
    CheckArgs(L, 2, 4);
    const std::string path = WithoutInfo(CheckString(L, 1, nullptr));
    const int32_t type = TruncInt32NaNMin(CheckNumber(L, 2));
    std::vector<std::string> texts;
    // A missing or Nil third argument leaves the list empty, and the icon is then written with
    // only the terminating NULL.
    if (vmGetTop(L) >= 3 && vmType(L, 3) != VL_TNIL) {
        CheckTable(L, 3);
        for (int i = 0;; i++) {
            vmRawGetI(L, 3, i);
            // The list starts at index 0, as GetIconPropertiesCommand builds it, and ends at the
            // first value that is not a table.
            if (vmType(L, -1) != VL_TTABLE) {
                vmSetTop(L, -2);
                break;
            }
            // Tested after the end-of-list check, so exactly 255 entries pass and a 256th fails.
            if (i == kMaxToolTypes) return ERR_INTERNAL;
            vmPushString(L, "key");
            vmGetTable(L, -2);
            if (vmType(L, -1) != VL_TSTRING) return ERR_WRONGUSAGE;
            // Copied into a string of its own, since the value is dropped from the stack on the
            // next line.
            std::string text = vmToString(L, -1);
            vmSetTop(L, -2);
            vmPushString(L, "value");
            vmGetTable(L, -2);
            const char* value = vmType(L, -1) == VL_TSTRING || vmType(L, -1) == VL_TNUMBER ? vmToString(L, -1) : "";
            if (*value != '\0') text += std::string("=") + value;
            vmSetTop(L, -2);
            vmPushString(L, "enabled");
            vmGetTable(L, -2);
            // An entry is enabled unless its field is the number 0; a missing field counts as
            // enabled.
            const bool enabled = vmType(L, -1) != VL_TNUMBER || vmToNumber(L, -1) != 0;
            // Drops two values, the "enabled" field and the entry's table, so the next round
            // starts at the same stack height.
            vmSetTop(L, -3);
            texts.push_back(enabled ? text : "(" + text + ")");
        }
    }
    const char* defaultTool = nullptr;
    if (type == 4 && vmGetTop(L) >= 4) {
        const char* tool = CheckString(L, 4, nullptr);
        if (*tool != '\0') defaultTool = tool;
    }
    // Collected only once texts is complete: growing that vector can move its strings and leave
    // earlier c_str pointers dangling.
    std::vector<const char*> pointers;
    for (const std::string& t : texts) pointers.push_back(t.c_str());
    pointers.push_back(nullptr);
    return SetIconData(path.c_str(), uint8_t(type), defaultTool, pointers.data());
}


// ---------------------------------------------------------------------------
// Catalogs

int OpenCatalogCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    const char* name = CheckString(L, 1, nullptr);
    const int32_t version = TruncInt32NaNMin(OptNumber(L, 2, 0));
    // The script has one catalog at a time, so opening another replaces it. The command returns 0
    // whatever CatalogOpen yields.
    CatalogClose(gScriptCatalog);
    gScriptCatalog = CatalogOpen(name, version);
    return 0;
}

int GetCatalogStringCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const int32_t id = TruncInt32NaNMin(CheckNumber(L, 1));
    size_t length = 0;
    const char* fallback = CheckString(L, 2, &length);
    const char* text = CatalogGetString(gScriptCatalog, id, fallback);
    // The default comes back whole, zero bytes included; a catalog's texts
    // end at their zero byte.
    if (text == fallback) vmPushLString(L, fallback, length);
    else vmPushString(L, text);
    return 1;
}

int CloseCatalogCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    CloseScriptCatalog();
    return 0;
}

void CloseScriptCatalog() {
    CatalogClose(gScriptCatalog);
    // Cleared so that a second close, by the script or by CleanupSystemLib, does not hand over the
    // old handle again.
    gScriptCatalog = nullptr;
}

// ---------------------------------------------------------------------------
// Program information

int GetProgramInfoCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    const vlPlayerConfig* config = GetClargsRecord(L);
    char player[VL_PROJECT_PATH_SIZE] = {};
    GetProgramPath(player, sizeof player);
    // A program with an appended applet gets two results, type 2 and its own path; otherwise there
    // are three, with the script path in the middle.
    if (AppletAppended != 0) {
        vmPushNumber(L, 2);
        vmPushString(L, player);
        return 2;
    }
    vmPushNumber(L, config != nullptr && config->appletFlag ? 1 : 0);
    vmPushString(L, config != nullptr ? config->givenScriptPath : "");
    vmPushString(L, player);
    return 3;
}

int GetFileArgumentCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    const vlPlayerConfig* config = GetClargsRecord(L);
    vmPushString(L, config != nullptr ? config->givenScriptPath : "");
    return 1;
}

int GetCommandLineCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    const vlPlayerConfig* config = GetClargsRecord(L);
    vmNewTable(L);
    int n = 0;
    for (const vlScriptArg* a = config != nullptr ? config->scriptArgs : nullptr; a != nullptr; a = a->next) {
        vmNewTable(L);
        SetTableStringField(L, "arg", a->name);
        SetTableStringField(L, "param", a->value != nullptr ? a->value : "");
        vmRawSetI(L, -2, n++);
    }
    // After the loop n is the number of arguments, with the entries at 0 to n - 1.
    vmPushNumber(L, n);
    vmPushNumber(L, 1);  // always started from a shell here
    return 3;
}

int GetPluginsCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    PushPluginTable(L);
    return 1;
}

int GetSystemCountryCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    vmPushNumber(L, QuerySystemCountry());
    return 1;
}

int GetSystemLanguageCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    vmPushNumber(L, QuerySystemLanguage());
    return 1;
}

int GetMemoryInfoCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const int32_t kind = TruncInt32NaNMin(CheckNumber(L, 1));
    // Both accepted kinds, CHIPMEMORY (0) and FASTMEMORY (1), report the same figure.
    if (kind != 0 && kind != 1) return ERR_WRONGUSAGE;
    vmPushNumber(L, double(vlhost::AvailableBytes()));
    return 1;
}

// Only web and mail addresses go to the opener: it would open local files
// and start programs as well.
bool IsOpenableURL(const char* url) {
    static const char* const kSchemes[] = {"http://", "https://", "ftp://", "mailto:"};
    bool known = false;
    for (const char* scheme : kSchemes) known = known || Strnicmp(url, scheme, std::strlen(scheme)) == 0;
    if (!known) return false;
    for (const char* p = url; *p != '\0'; p++) {
        // The cast keeps bytes from 0x80 up from counting as negative where char is signed;
        // without it UTF-8 text would be refused here.
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    }
    return true;
}

int OpenURLCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t length = 0;
    const char* url = CheckString(L, 1, &length);
    // The lengths differ when the text holds a zero byte. The check and the opener would see only
    // the part before it, so such a text is refused.
    if (length != std::strlen(url) || !IsOpenableURL(url)) return ERR_BADURL;
    return OpenURLBrowser(url);
}
