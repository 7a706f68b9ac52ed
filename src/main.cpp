#include "framework/gtk/platform.hpp"
#include "lib/startup.hpp"

int main(int argc, char** argv) {
  return quorvane::run(qfw::gtk::make_platform(argc, argv));
}
