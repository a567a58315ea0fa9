/*
 * Resolves per-user folders from the XDG environment variables, falling back to paths under the
 * home folder. The home folder comes from $HOME or else the password database. Each result ends in
 * '/', and native byte strings are decoded as UTF-8 or, failing that, as code page 1252.
 */
#include "platform/Paths.h"

#include <cstdlib>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/File.h"
#include "platform/TextCodec.h"

static CStringW FromNative(const char* s) { return CStringW(TextCodec::DecodeUtf8OrCp1252(s ? s : "")); }

CStringW WithTrailingSlash(const CStringW& path) {
    if (path.IsEmpty() || path[path.GetLength() - 1] != L'/') return path + L"/";
    return path;
}

CStringW GetHomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return WithTrailingSlash(FromNative(home));
    if (passwd* pw = getpwuid(getuid())) return WithTrailingSlash(FromNative(pw->pw_dir));
    return L"/";
}

static CStringW XdgOr(const char* var, const wchar_t* fallback) {
    const char* v = std::getenv(var);
    // Only an absolute path is taken; an empty or relative XDG variable falls back to the
    // home-based path.
    if (v && *v == '/') return WithTrailingSlash(FromNative(v));
    return GetHomeFolder() + fallback;
}

CStringW GetConfigHome() { return XdgOr("XDG_CONFIG_HOME", L".config/"); }
CStringW GetDataHome() { return XdgOr("XDG_DATA_HOME", L".local/share/"); }

CStringW GetDownloadsFolder() {
    // Only trust the user-dirs answer when the environment points at a real home.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir && *dir) {
        CStringW d = WithTrailingSlash(FromNative(dir));
        // An answer equal to the home folder itself, or one that is not an existing directory, is
        // rejected in favour of ~/Downloads/.
        if (d != GetHomeFolder() && DirectoryExists(d)) return d;
    }
    return GetHomeFolder() + L"Downloads/";
}

CStringW GetRuntimeFolder() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v && *v == '/') return WithTrailingSlash(FromNative(v));
    CStringW p;
    // The per-user name under /tmp uses the numeric user id, so each user gets a separate folder.
    p.Format(L"/tmp/trelvanix-%u/", unsigned(getuid()));
    CreateDirectoryPrivate(p);
    struct stat st {};
    std::string native = PathToNative(p);
    // lstat does not follow a symbolic link at this path, so a link fails the S_ISDIR test. The
    // folder must also be owned by this user and grant no group or other permission bits.
    if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        // Someone else owns it: fall back to the home folder.
        CStringW h = GetHomeFolder() + L".cache/";
        CreateDirectoryPrivate(h);
        return h;
    }
    return p;
}
