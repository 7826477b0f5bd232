/* The floor under Kivo's start-up: the minimal GTK+ 2 program plus exactly the
   work a calibration must do before its first target shows, and nothing else.
   It raises CalibStart in /etc/tavrix (run it only inside the bench's private
   mount namespace), opens a second X connection, looks for the touch
   monitor's name in the X configuration files, asks RandR's version, loads
   libXrandr at run time and reads the screen resources, every output and the
   CRTC of each connected one (and one again when no output bears the name),
   then shows a full-screen window whose picture lives in
   a server-side back buffer, copied to the window, with one red square at
   (20, 15), where Kivo's first target lies on a 1024 x 768 screen.
   With the argument "tick" it is the floor under Kivo's tick instead: every
   75 ms it draws what a pulsing frame must draw into the back buffer (the
   previous mark's four triangles and ring in white, the red cross, the new
   mark in blue, with GDK as Kivo does) where Kivo's first target lies, and
   copies the mark's square to the window; nothing more. */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static GdkPixmap* back_buffer = NULL;
static GdkGC* red_gc = NULL;
static GdkGC* white_gc = NULL;
static GdkGC* blue_gc = NULL;
static int mark_x = 20, mark_y = 15; /* the first target of Kivo 4 */
static int pulse_step = 0;

static void raise_calib_start(void) {
  if (access("/etc/tavrix", F_OK) != 0) mkdir("/etc/tavrix", 0775);
  if (access("/etc/tavrix/CalibOK", F_OK) == 0) remove("/etc/tavrix/CalibOK");
  if (access("/etc/tavrix/CalibStart", F_OK) == 0) remove("/etc/tavrix/CalibStart");
  FILE* file = fopen("/etc/tavrix/CalibStart", "w");
  if (file == NULL) return;
  fputs("OK", file);
  fclose(file);
}

/* The monitor name's sources, read line by line when they are there. */
static void look_up_monitor_name(void) {
  static const char* const sources[] = {"/usr/share/hal/fdi/policy/20thirdparty/99-x11-tavrix.fdi",
                                        "/etc/X11/xorg.conf.d/99-input-tavrix.conf",
                                        "/usr/lib/X11/xorg.conf.d/99-input-tavrix.conf",
                                        "/usr/share/X11/xorg.conf.d/99-input-tavrix.conf", "/etc/X11/xorg.conf"};
  char line[256];
  for (size_t i = 0; i < sizeof sources / sizeof sources[0]; ++i) {
    if (access(sources[i], R_OK) != 0) continue;
    FILE* file = fopen(sources[i], "r");
    if (file == NULL) continue;
    while (fgets(line, 255, file) != NULL) {
    }
    fclose(file);
  }
}

typedef XRRScreenResources* (*get_resources_t)(Display*, Window);
typedef XRROutputInfo* (*get_output_t)(Display*, XRRScreenResources*, RROutput);
typedef void (*free_output_t)(XRROutputInfo*);
typedef XRRCrtcInfo* (*get_crtc_t)(Display*, XRRScreenResources*, RRCrtc);
typedef void (*free_crtc_t)(XRRCrtcInfo*);
typedef void (*free_resources_t)(XRRScreenResources*);

/* The touch monitor's rectangle: the output named "CRT1" (what the lookup
   yields without configuration), else the one at the origin, asked again as
   the fallback does, else the first. */
static int read_randr(Display* display, GdkRectangle* area) {
  int found = 0, first = -1, origin = -1, major = 0, minor = 0;
  look_up_monitor_name();
  if (!XRRQueryVersion(display, &major, &minor)) return 0;
  printf("Tavrix: Using X RandR Extension %d.%d\n", major, minor);
  void* library = dlopen("libXrandr.so.2", RTLD_LAZY);
  if (library == NULL) return 0;
  get_resources_t get_resources = (get_resources_t)dlsym(library, "XRRGetScreenResources");
  get_output_t get_output = (get_output_t)dlsym(library, "XRRGetOutputInfo");
  free_output_t free_output = (free_output_t)dlsym(library, "XRRFreeOutputInfo");
  get_crtc_t get_crtc = (get_crtc_t)dlsym(library, "XRRGetCrtcInfo");
  free_crtc_t free_crtc = (free_crtc_t)dlsym(library, "XRRFreeCrtcInfo");
  free_resources_t free_resources = (free_resources_t)dlsym(library, "XRRFreeScreenResources");
  XRRScreenResources* resources = get_resources(display, DefaultRootWindow(display));
  for (int i = 0; resources != NULL && i < resources->noutput; ++i) {
    XRROutputInfo* output = get_output(display, resources, resources->outputs[i]);
    if (output == NULL) continue;
    if (output->connection == RR_Connected && output->crtc != None) {
      XRRCrtcInfo* crtc = get_crtc(display, resources, output->crtc);
      if (crtc != NULL) {
        if (first < 0) first = i;
        if (origin < 0 && crtc->x == 0 && crtc->y == 0) origin = i;
        if (strcmp(output->name, "CRT1") == 0) {
          *area = (GdkRectangle){crtc->x, crtc->y, (int)crtc->width, (int)crtc->height};
          found = 1;
        }
        free_crtc(crtc);
      }
    }
    free_output(output);
  }
  const int fallback = origin >= 0 ? origin : first;
  if (!found && fallback >= 0) {
    XRROutputInfo* output = get_output(display, resources, resources->outputs[fallback]);
    XRRCrtcInfo* crtc = output != NULL ? get_crtc(display, resources, output->crtc) : NULL;
    if (crtc != NULL) {
      *area = (GdkRectangle){crtc->x, crtc->y, (int)crtc->width, (int)crtc->height};
      found = 1;
      free_crtc(crtc);
    }
    if (output != NULL) free_output(output);
  }
  if (resources != NULL) free_resources(resources);
  dlclose(library);
  return found;
}

static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  (void)event;
  (void)data;
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (back_buffer != NULL) g_object_unref(back_buffer);
  back_buffer = gdk_pixmap_new(gtk_widget_get_window(widget), allocation.width, allocation.height, -1);
  gdk_draw_rectangle(back_buffer, gtk_widget_get_style(widget)->white_gc, TRUE, 0, 0, allocation.width,
                     allocation.height);
  if (red_gc == NULL) {
    red_gc = gdk_gc_new(gtk_widget_get_window(widget));
    GdkColor red = {0, 0xffff, 0, 0};
    gdk_gc_set_rgb_fg_color(red_gc, &red);
    white_gc = gdk_gc_new(gtk_widget_get_window(widget));
    GdkColor white = {0, 0xffff, 0xffff, 0xffff};
    gdk_gc_set_rgb_fg_color(white_gc, &white);
    blue_gc = gdk_gc_new(gtk_widget_get_window(widget));
    GdkColor blue = {0, 0, 0, 0xffff};
    gdk_gc_set_rgb_fg_color(blue_gc, &blue);
  }
  return TRUE;
}

static gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  (void)data;
  gdk_draw_drawable(gtk_widget_get_window(widget), gtk_widget_get_style(widget)->fg_gc[GTK_STATE_NORMAL], back_buffer,
                    event->area.x, event->area.y, event->area.x, event->area.y, event->area.width, event->area.height);
  return FALSE;
}

/* One frame: the square into the back buffer, then the changed part copied. */
static gboolean on_tick(gpointer data) {
  GtkWidget* area = data;
  GdkWindow* window = gtk_widget_get_window(area);
  if (window == NULL || back_buffer == NULL) return TRUE;
  gdk_draw_rectangle(back_buffer, red_gc, TRUE, 18, 13, 5, 5);
  gdk_draw_drawable(window, gtk_widget_get_style(area)->fg_gc[GTK_STATE_NORMAL], back_buffer, 18, 13, 18, 13, 5, 5);
  return TRUE;
}

/* The four triangles and the ring of a mark at distance d. */
static void draw_mark(GdkGC* gc, int x, int y, int d) {
  GdkPoint top[3] = {{x, y - d}, {x + 5, y - 20 - d}, {x - 5, y - 20 - d}};
  GdkPoint right[3] = {{x + d, y}, {x + 20 + d, y + 5}, {x + 20 + d, y - 5}};
  GdkPoint bottom[3] = {{x, y + d}, {x + 5, y + 20 + d}, {x - 5, y + 20 + d}};
  GdkPoint left[3] = {{x - d, y}, {x - 20 - d, y + 5}, {x - 20 - d, y - 5}};
  gdk_draw_polygon(back_buffer, gc, TRUE, top, 3);
  gdk_draw_polygon(back_buffer, gc, TRUE, right, 3);
  gdk_draw_polygon(back_buffer, gc, TRUE, bottom, 3);
  gdk_draw_polygon(back_buffer, gc, TRUE, left, 3);
  gdk_draw_arc(back_buffer, gc, FALSE, x - d, y - d, 2 * d, 2 * d, 0, 360 * 64);
}

/* One pulsing frame: the previous mark wiped, the cross, the new mark, then
   the mark's square copied. */
static gboolean on_pulse(gpointer data) {
  GtkWidget* area = data;
  GdkWindow* window = gtk_widget_get_window(area);
  if (window == NULL || back_buffer == NULL) return TRUE;
  const int x = mark_x, y = mark_y;
  draw_mark(white_gc, x, y, pulse_step == 0 ? 1 : 21 - pulse_step);
  gdk_draw_rectangle(back_buffer, red_gc, TRUE, x - 2, y - 1, 5, 3);
  gdk_draw_rectangle(back_buffer, red_gc, TRUE, x - 1, y - 2, 3, 5);
  draw_mark(blue_gc, x, y, 20 - pulse_step);
  pulse_step = (pulse_step + 1) % 20;
  gdk_draw_drawable(window, gtk_widget_get_style(area)->fg_gc[GTK_STATE_NORMAL], back_buffer, x - 40, y - 40, x - 40,
                    y - 40, 81, 81);
  return TRUE;
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  (void)widget;
  (void)data;
  if (event->keyval == GDK_KEY_Escape) gtk_main_quit();
  return FALSE;
}

int main(int argc, char** argv) {
  const gboolean pulse = argc > 1 && strcmp(argv[1], "tick") == 0;
  raise_calib_start();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const gint screens = gdk_display_get_n_screens(gdk_display_get_default());
  GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(window));
  GdkRectangle area = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
  if (screens <= 1) {
    Display* display = XOpenDisplay(NULL);
    if (display != NULL) {
      read_randr(display, &area);
      XCloseDisplay(display);
    }
  }
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_fullscreen(GTK_WINDOW(window));
  mark_x = area.width / 50;
  mark_y = area.height / 50;

  GtkWidget* drawing = gtk_drawing_area_new();
  gtk_widget_set_size_request(drawing, area.width, area.height);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), drawing, TRUE, TRUE, 0);
  g_signal_connect(drawing, "expose_event", G_CALLBACK(on_expose), NULL);
  g_signal_connect(drawing, "configure_event", G_CALLBACK(on_configure), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "key_press_event", G_CALLBACK(on_key), NULL);
  g_timeout_add(75, pulse ? on_pulse : on_tick, drawing);
  gtk_widget_set_events(drawing, 0x270E);
  gtk_widget_show_all(window);
  if (pulse)
    on_pulse(drawing);
  else
    on_tick(drawing);
  gtk_main();
  return 0;
}
