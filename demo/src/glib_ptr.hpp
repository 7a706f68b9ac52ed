#pragma once
// The shell's owning handles for GLib objects serve the demo server too, plus its main loop.

#include "framework/gtk/glib_ptr.hpp"

namespace qvdemo {

using qfw::gtk::GBytesPtr;
using qfw::gtk::GErrorPtr;
using qfw::gtk::GObjectPtr;
using qfw::gtk::retain;
using qfw::gtk::SignalConnection;
using qfw::gtk::SourceId;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

}  // namespace qvdemo
