// A stand-in libXrandr that exports the six RandR 1.2 entry points but the one
// numbered KIVO_MISSING_ENTRY (0 to 5), to show that every one is checked.
extern "C" {
#if KIVO_MISSING_ENTRY != 0
void XRRGetScreenResources() {}
#endif
#if KIVO_MISSING_ENTRY != 1
void XRRGetOutputInfo() {}
#endif
#if KIVO_MISSING_ENTRY != 2
void XRRFreeOutputInfo() {}
#endif
#if KIVO_MISSING_ENTRY != 3
void XRRGetCrtcInfo() {}
#endif
#if KIVO_MISSING_ENTRY != 4
void XRRFreeCrtcInfo() {}
#endif
#if KIVO_MISSING_ENTRY != 5
void XRRFreeScreenResources() {}
#endif
}
