/*
 * Checks web addresses and local files and hands them to GIO's default-handler launch, one URI per
 * call. The launch happens without a command line. IsWebAddress is the gate for OpenWebAddress;
 * OpenLocalFile turns a path into a file URI first.
 */
#include "platform/Launcher.h"

#include <gio/gio.h>

#include "platform/TextCodec.h"

namespace {

bool Launch(const std::string& uri) {
    GError* error = nullptr;
    // Any GError is freed unread; the caller gets only success or failure.
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok != FALSE;
}

} // namespace

namespace Platform {

bool IsWebAddress(const CStringW& address) {
    for (int i = 0; i < address.GetLength(); ++i) {
        const wchar_t c = address[i];
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
    }
    const std::string text = TextCodec::EncodeUtf8(address.GetString());
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool ok = scheme &&
                    (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                    host && *host;
    g_uri_unref(uri);
    return ok;
}

bool OpenWebAddress(const CStringW& address) {
    if (!IsWebAddress(address)) return false;
    // The string launched is exactly the one just checked.
    return Launch(TextCodec::EncodeUtf8(address.GetString()));
}

bool OpenLocalFile(const CStringW& path) {
    const std::string p = TextCodec::EncodeUtf8(path.GetString());
    // Only regular files pass; a directory or a missing path gives false.
    if (!g_file_test(p.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
    // g_filename_to_uri needs an absolute path. A relative one gives null and false.
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (!uri) return false;
    const bool ok = Launch(uri);
    g_free(uri);
    return ok;
}

} // namespace Platform
