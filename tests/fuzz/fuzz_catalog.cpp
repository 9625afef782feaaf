// Fuzz target of the catalog reader: any file reads as an IFF or a text
// catalog (or is refused) without reading outside it, and every lookup
// hands out a terminated text. Serving the player's messages from it must
// never let a text whose placeholders differ from the built-in one's
// through to formatting.
//
// Each input is written to a file in a private directory and read through
// LoadCatalogFile.


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/catalog.h"
#include "core/errors.h"
#include "fuzz/fuzz_file.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzfile::WriteInput("fuzz.catalog", data, size);

    vlFile* file = FileOpen(path.c_str(), VL_MODE_READ);
    if (file == nullptr) std::abort();
    vlCatalogData* cat = LoadCatalogFile(file);
    if (cat == nullptr) return 0;

    static const char kDefault[] = "default";
    volatile size_t sink = 0;
    for (int32_t id = -2; id < 300; id++) {
        const char* text = GetCatalogEntry(cat, id, kDefault);
        if (text == nullptr) std::abort();
        sink = sink + std::strlen(text);
    }
    sink = sink + std::strlen(GetCatalogEntry(cat, INT32_MAX, kDefault));
    sink = sink + std::strlen(GetCatalogEntry(cat, INT32_MIN, kDefault));

    // The same texts as the player's messages, formatted with the
    // arguments the built-in texts take.
    vlCatalogHandle handle{VL_CATALOG_OWN, cat};
    UseCatalogForMessages(&handle);
    for (size_t id = 0; id < VL_MESSAGE_COUNT; id++) {
        if (const char* text = GetMessageText(int32_t(id))) sink = sink + std::strlen(text);
    }
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, GetMessageText(MSG_OPENINGSCRIPT), "name");
    std::snprintf(buffer, sizeof buffer, GetMessageText(MSG_OPENFONT), "font", 12L);
    for (int code = VL_FIRST_ERROR; code < VL_FIRST_ERROR + 64; code++) GetErrorText(code, buffer, sizeof buffer);
    UseCatalogForMessages(nullptr);

    FreeCatalogData(cat);
    return 0;
}
