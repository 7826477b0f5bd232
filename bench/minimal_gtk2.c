/* The reference for start-up cost: the least a GTK+ 2 program does to show a
   full-screen white window with one red dot at (20, 15). With the argument
   "tick" it also changes a small square every 75 ms, the least a GTK+ 2
   program does to animate: the floor under Kivo's cost per tick. */
#include <gtk/gtk.h>
#include <string.h>

static gboolean on_expose(GtkWidget* widget, GdkEventExpose* event, gpointer data) {
  (void)event;
  (void)data;
  GdkGC* gc = gdk_gc_new(gtk_widget_get_window(widget));
  GdkColor red = {0, 0xffff, 0, 0};
  gdk_gc_set_rgb_fg_color(gc, &red);
  gdk_draw_rectangle(gtk_widget_get_window(widget), gc, TRUE, 18, 13, 5, 5);
  g_object_unref(gc);
  return FALSE;
}

static gboolean on_tick(gpointer data) {
  static int frame = 0;
  GtkWidget* area = data;
  GdkWindow* window = gtk_widget_get_window(area);
  if (window == NULL) return TRUE;
  GtkStyle* style = gtk_widget_get_style(area);
  gdk_draw_rectangle(window, (++frame & 1) ? style->black_gc : style->white_gc, TRUE, 40, 40, 5, 5);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  GdkColor white = {0, 0xffff, 0xffff, 0xffff};
  gtk_widget_modify_bg(area, GTK_STATE_NORMAL, &white);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "expose_event", G_CALLBACK(on_expose), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_window_set_default_size(GTK_WINDOW(window), gdk_screen_width(), gdk_screen_height());
  if (argc > 1 && strcmp(argv[1], "tick") == 0) g_timeout_add(75, on_tick, area);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
