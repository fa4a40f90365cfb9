/*
 * Shows a tray icon through the app indicator library, provided the desktop has something to
 * display it. ShowStatusNotifier first asks the watcher on the session bus whether a host is
 * registered, then builds an indicator with a one-item menu that runs the caller's callback. The
 * returned opaque handle goes back into ShowStatusNotifier for updates and ends in
 * HideStatusNotifier, which frees everything behind it.
 */
#include "platform/ui/statusnotifier.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cstdlib>

namespace ui {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Limit in milliseconds on the synchronous property call, which blocks the calling thread.
constexpr int kBusCallMs = 1000;

// State behind the opaque handle. The menu item's signal carries a raw pointer to it, so it must
// outlive that connection.
struct Notifier {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* item = nullptr;
  std::function<void()> onActivate;
};

void OnItemActivate(GtkMenuItem*, gpointer p) {
  auto* notifier = static_cast<Notifier*>(p);
  if (notifier->onActivate) notifier->onActivate();
}

// A session bus is there when its address is given or its usual socket
// exists; otherwise the library would try to launch one.
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

// Errors and timeouts count as no host. The call does not start a watcher that is not already
// running.
bool HostRegistered(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first, as g_variant_get_boolean accepts only a boolean. Both the reply and
  // the value unpacked from it are references to release.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

}  // namespace

bool StatusNotifierHostPresent() {
  if (!SessionBusKnown()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const bool present = HostRegistered(bus);
  // The connection is shared within the process; this drops only our reference.
  g_object_unref(bus);
  return present;
}

// Returns nullptr when no host is present, so the caller must be ready to go without an icon. The
// host is checked only on creation; a later call with the handle updates the icon in place.
void* ShowStatusNotifier(void* existing, const std::string& id, const std::string& image, const std::string& tip,
                         std::function<void()> onActivate) {
  auto* notifier = static_cast<Notifier*>(existing);
  if (notifier == nullptr) {
    if (!StatusNotifierHostPresent()) return nullptr;
    notifier = new Notifier;
    notifier->indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    notifier->menu = gtk_menu_new();
    // A new menu has a floating reference; this makes it ours, to be released in
    // HideStatusNotifier.
    g_object_ref_sink(notifier->menu);
    notifier->item = gtk_menu_item_new_with_label(tip.c_str());
    g_signal_connect(notifier->item, "activate", G_CALLBACK(OnItemActivate), notifier);
    gtk_menu_shell_append(GTK_MENU_SHELL(notifier->menu), notifier->item);
    gtk_widget_show_all(notifier->menu);
    app_indicator_set_menu(notifier->indicator, GTK_MENU(notifier->menu));
    // Secondary activation of the icon, commonly a middle click, triggers the same menu item and
    // so the same callback.
    app_indicator_set_secondary_activate_target(notifier->indicator, notifier->item);
  }
  notifier->onActivate = std::move(onActivate);
  gtk_menu_item_set_label(GTK_MENU_ITEM(notifier->item), tip.c_str());
  // An empty image leaves the present icon unchanged.
  if (!image.empty()) app_indicator_set_icon_full(notifier->indicator, image.c_str(), tip.c_str());
  app_indicator_set_title(notifier->indicator, tip.c_str());
  app_indicator_set_status(notifier->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return notifier;
}

void HideStatusNotifier(void* icon) {
  auto* notifier = static_cast<Notifier*>(icon);
  if (notifier == nullptr) return;
  app_indicator_set_status(notifier->indicator, APP_INDICATOR_STATUS_PASSIVE);
  // Disconnected before the notifier is deleted, so the item cannot call back with a dangling
  // pointer.
  g_signal_handlers_disconnect_by_data(notifier->item, notifier);
  g_object_unref(notifier->indicator);
  gtk_widget_destroy(notifier->menu);
  // Destroying takes the menu apart, but our own reference keeps the object alive until here.
  g_object_unref(notifier->menu);
  delete notifier;
}

}  // namespace ui
