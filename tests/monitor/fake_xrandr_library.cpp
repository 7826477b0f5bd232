// A stand-in libXrandr with one connected output, STUB1, on a CRTC at
// (7, 9) sized 640x480. Built whole as "libXrandr.so", and once per entry
// point lacking the one numbered KIVO_MISSING_ENTRY (0 to 5), to show that
// every one is checked.
#include <X11/extensions/Xrandr.h>

#ifndef KIVO_MISSING_ENTRY
#define KIVO_MISSING_ENTRY -1
#endif

namespace {
constexpr RROutput stub_output = 0x41;
constexpr RRCrtc stub_crtc = 0x81;
}  // namespace

// Nothing is allocated, so the releases have nothing to do.
extern "C" {
#if KIVO_MISSING_ENTRY != 0
XRRScreenResources* XRRGetScreenResources(Display*, Window) {
  static RROutput outputs[] = {stub_output};
  static XRRScreenResources resources;
  resources = XRRScreenResources{};
  resources.noutput = 1;
  resources.outputs = outputs;
  return &resources;
}
#endif
#if KIVO_MISSING_ENTRY != 1
XRROutputInfo* XRRGetOutputInfo(Display*, XRRScreenResources*, RROutput id) {
  static char name[] = "STUB1";
  static XRROutputInfo output;
  if (id != stub_output) return nullptr;
  output = XRROutputInfo{};
  output.connection = RR_Connected;
  output.crtc = stub_crtc;
  output.name = name;
  output.nameLen = sizeof name - 1;
  return &output;
}
#endif
#if KIVO_MISSING_ENTRY != 2
void XRRFreeOutputInfo(XRROutputInfo*) {}
#endif
#if KIVO_MISSING_ENTRY != 3
XRRCrtcInfo* XRRGetCrtcInfo(Display*, XRRScreenResources*, RRCrtc id) {
  static XRRCrtcInfo crtc;
  if (id != stub_crtc) return nullptr;
  crtc = XRRCrtcInfo{};
  crtc.x = 7;
  crtc.y = 9;
  crtc.width = 640;
  crtc.height = 480;
  return &crtc;
}
#endif
#if KIVO_MISSING_ENTRY != 4
void XRRFreeCrtcInfo(XRRCrtcInfo*) {}
#endif
#if KIVO_MISSING_ENTRY != 5
void XRRFreeScreenResources(XRRScreenResources*) {}
#endif
}
