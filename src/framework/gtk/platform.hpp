#pragma once
// The GTK 3 + WebKitGTK backend of the window-shell framework.

#include <memory>

#include "framework/app.hpp"

namespace qfw::gtk {

std::unique_ptr<Platform> make_platform(int argc, char** argv);

}  // namespace qfw::gtk
