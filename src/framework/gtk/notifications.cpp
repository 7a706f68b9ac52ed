#include "framework/gtk/notifications.hpp"

namespace qfw::gtk {

std::unique_ptr<NotificationService> make_notification_service(std::string, std::string) {
  return nullptr;
}

}  // namespace qfw::gtk
