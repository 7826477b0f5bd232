// Raw button events, the replayed passive grab and the pointer position at
// each press: all that tx-simdriver asks of the X server, and how txdat
// doctor --touch sees the touch it waits for.
#include "press_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdio>

namespace {

// Set by the error handler: a device can go away between a press and the
// position query, which must not end the program as Xlib's default would.
int last_x_error = 0;

int note_x_error(Display*, XErrorEvent* error) {
  last_x_error = error->error_code;
  return 0;
}

std::string lost_display, lost_display_tag;

int report_lost_display(Display*) {
  fprintf(stderr, "%slost the connection to display %s\n", lost_display_tag.c_str(), lost_display.c_str());
  return 0;  // Xlib ends the process once this returns
}

struct QueueLook {
  int xi_opcode;
  bool release = false;     // a raw release
  bool held_press = false;  // a core press from the grab
};

Bool look_at_queue(Display*, XEvent* event, XPointer arg) {
  auto* look = reinterpret_cast<QueueLook*>(arg);
  if (event->type == GenericEvent && event->xcookie.extension == look->xi_opcode &&
      event->xcookie.evtype == XI_RawButtonRelease)
    look->release = true;
  if (event->type == ButtonPress) look->held_press = true;
  return False;  // leave every event in the queue
}

}  // namespace

PressWatch::~PressWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool PressWatch::open(const std::string& display_name, bool hold, const char* tag, std::string* why,
                      std::string* warning) {
  name_ = XDisplayName(display_name.empty() ? nullptr : display_name.c_str());
  display_ = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display_ == nullptr) {
    *why = "cannot open display " + (name_.empty() ? std::string("(none: DISPLAY is not set)") : name_);
    return false;
  }
  lost_display = name_;
  lost_display_tag = tag;
  XSetErrorHandler(note_x_error);
  XSetIOErrorHandler(report_lost_display);

  int event_base = 0, error_base = 0;
  // 2.1 or later sends raw events to the root even while another client
  // holds a grab, e.g. a full-screen calibration window.
  int major = 2, minor = 2;
  if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event_base, &error_base) ||
      XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    *why = "display " + name_ + " has no XInput 2.1 or later";
    return false;
  }

  root_ = DefaultRootWindow(display_);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, root_, &attributes)) {
    *why = "cannot read the size of the root window of " + name_;
    return false;
  }
  root_width_ = attributes.width;
  root_height_ = attributes.height;
  // The root's ConfigureNotify tells of a new screen size (RandR).
  XSelectInput(display_, root_, StructureNotifyMask);

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  last_x_error = 0;
  XISelectEvents(display_, root_, &mask, 1);
  XSync(display_, False);
  if (last_x_error != 0) {
    *why = "display " + name_ + " refused the selection of raw button events";
    return false;
  }
  if (!hold) return true;

  // Pointer frozen at each press until replay(): the release waits in the
  // server. Keyboard untouched. owner_events off: only the press comes here.
  last_x_error = 0;
  XGrabButton(display_, AnyButton, AnyModifier, root_, False, ButtonPressMask, GrabModeSync, GrabModeAsync, None, None);
  XSync(display_, False);
  holding_ = last_x_error == 0;
  if (!holding_) {
    XUngrabButton(display_, AnyButton, AnyModifier, root_);
    XSync(display_, False);
    *warning = "another client holds a button grab on the root window of " + name_ +
               "; presses are only seen, and a quick release may beat the sample";
  }
  return true;
}

int PressWatch::connection_fd() const { return ConnectionNumber(display_); }

void PressWatch::locate(int device, PointerButton* event) {
  Window root = 0, child = 0;
  double win_x = 0, win_y = 0;
  XIButtonState buttons{};
  XIModifierState modifiers{};
  XIGroupState group{};
  last_x_error = 0;
  const Bool same_screen = XIQueryPointer(display_, device, root_, &root, &child, &event->x, &event->y, &win_x, &win_y,
                                          &buttons, &modifiers, &group);
  XFree(buttons.mask);
  // False also means the pointer is on another X screen than the one watched.
  event->located = same_screen && last_x_error == 0;
}

bool PressWatch::held_press_follows() {
  // The server activates the grab while it handles the press, before it
  // reads our next request, so after a round trip its press is queued here.
  XSync(display_, False);
  QueueLook look{xi_opcode_};
  XEvent unused;
  XCheckIfEvent(display_, &unused, look_at_queue, reinterpret_cast<XPointer>(&look));
  return look.held_press;
}

bool PressWatch::next(PointerButton* out) {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
      root_width_ = event.xconfigure.width;
      root_height_ = event.xconfigure.height;
      continue;
    }
    if (event.type == ButtonPress) {
      *out = PointerButton{};
      out->press = true;
      out->button = static_cast<int>(event.xbutton.button);
      out->time = event.xbutton.time;
      out->located = event.xbutton.same_screen;
      out->x = event.xbutton.x_root;
      out->y = event.xbutton.y_root;
      out->held = true;
      return true;
    }
    XGenericEventCookie* cookie = &event.xcookie;
    if (event.type != GenericEvent || cookie->extension != xi_opcode_ ||
        (cookie->evtype != XI_RawButtonPress && cookie->evtype != XI_RawButtonRelease) ||
        !XGetEventData(display_, cookie))
      continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    *out = PointerButton{};
    out->press = cookie->evtype == XI_RawButtonPress;
    out->button = raw->detail;
    out->time = raw->time;
    const int device = raw->deviceid;
    XFreeEventData(display_, cookie);
    if (!out->press) return true;
    // A press the grab caught comes again as a core event; only one that
    // escaped it (another client's active grab) is taken from here.
    if (holding_ && held_press_follows()) continue;
    locate(device, out);
    return true;
  }
  return false;
}

void PressWatch::replay() {
  XAllowEvents(display_, ReplayPointer, CurrentTime);
  XFlush(display_);
}

bool PressWatch::release_waiting() {
  QueueLook look{xi_opcode_};
  XEvent unused;
  XCheckIfEvent(display_, &unused, look_at_queue, reinterpret_cast<XPointer>(&look));
  return look.release;
}
