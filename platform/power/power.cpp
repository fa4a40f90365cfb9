#include "platform/power/power.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <mutex>

namespace {

constexpr int kCallTimeoutMs = 2000;

std::mutex g_lock;
GDBusConnection* g_session = nullptr;
guint32 g_cookie = 0;
int g_sleepFd = -1;

bool InhibitScreenSaver(const std::string& app, const std::string& reason) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "Inhibit",
      g_variant_new("(ss)", app.c_str(), reason.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    g_object_unref(bus);
    return false;
  }
  g_variant_get(reply, "(u)", &g_cookie);
  g_variant_unref(reply);
  // The service drops the inhibition when this connection closes, so it is
  // kept open.
  g_session = bus;
  return true;
}

bool InhibitSleep(const std::string& app, const std::string& reason) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", app.c_str(), reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) return false;
  // The lock lasts as long as this descriptor is open.
  g_sleepFd = fd;
  return true;
}

}  // namespace

PowerInhibit InhibitIdleAndSleep(const std::string& app, const std::string& reason) {
  std::lock_guard<std::mutex> guard(g_lock);
  PowerInhibit granted;
  granted.screenSaver = g_session != nullptr || InhibitScreenSaver(app, reason);
  granted.sleep = g_sleepFd >= 0 || InhibitSleep(app, reason);
  return granted;
}

void ReleaseIdleAndSleep() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_session != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(
        g_session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "UnInhibit", g_variant_new("(u)", g_cookie), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(g_session);
    g_session = nullptr;
  }
  if (g_sleepFd >= 0) {
    close(g_sleepFd);
    g_sleepFd = -1;
  }
}
