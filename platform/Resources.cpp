/*
 * Serves files compiled into the program through GLib's resource API, each looked up under the
 * "/trelvanix/" prefix. Both functions first register the generated bundle, once per process, then
 * query it. Lookups copy the bytes out and release the GBytes; listings keep only file entries and
 * return them as folder-relative paths, sorted.
 */
#include "platform/Resources.h"

#include <gio/gio.h>

#include <algorithm>
#include <mutex>

// Generated from resources/ by glib-compile-resources.
extern "C" void trelvanix_register_resource(void);

namespace Platform {
namespace {

const char kPrefix[] = "/trelvanix/";

void RegisterOnce()
{
  static std::once_flag once;
  // std::call_once makes the registration run once, even when the first lookups come from several
  // threads at the same time.
  std::call_once(once, [] { trelvanix_register_resource(); });
}

} // namespace

std::optional<std::vector<std::uint8_t>> LoadResource(const std::string& path)
{
  RegisterOnce();
  std::string full = kPrefix + path;
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes)
    return std::nullopt;
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  // The copy lets the GBytes be released at once, and the caller owns the vector.
  std::vector<std::uint8_t> out(data, data + size);
  g_bytes_unref(bytes);
  return out;
}

std::vector<std::string> ListResources(const std::string& folder)
{
  RegisterOnce();
  std::vector<std::string> out;
  std::string full = kPrefix + folder;
  if (full.back() != '/')
    full += '/';
  char** names = g_resources_enumerate_children(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!names)
    return out;
  std::string base = folder;
  if (!base.empty() && base.back() != '/')
    base += '/';
  for (char** n = names; *n; ++n) {
    std::string name = *n;
    // Child names ending in '/' are subfolders, so they are left out.
    if (!name.empty() && name.back() != '/') // files only
      out.push_back(base + name);
  }
  g_strfreev(names);
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace Platform
