#pragma once
// Desktop notifications over the session bus (org.freedesktop.Notifications).

#include <memory>
#include <string>

#include "framework/app.hpp"

namespace qfw::gtk {

// `app_name` is what the notification server shows as the sender; `desktop_entry` names the
// application's desktop file (without ".desktop"). Nothing when no session bus can be had.
std::unique_ptr<NotificationService> make_notification_service(std::string app_name,
                                                               std::string desktop_entry);

}  // namespace qfw::gtk
