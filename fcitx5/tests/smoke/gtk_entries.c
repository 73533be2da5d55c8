/* A plain GTK window with two text entries, the application a user types
 * into: built once against GTK 3 and once against GTK 4, it takes its input
 * method through the toolkit's own module (GTK_IM_MODULE). Whenever an
 * entry's text or the focus changes, the window's state is written to the
 * file named on the command line, replaced whole each time:
 *   window <X window id>
 *   entry<N> <x> <y> <width> <height>   (in the X window's coordinates)
 *   text<N> <the entry's text>
 *   focus <1, 2, or 0 when neither entry has it>
 * A test drives it with real X key and button events and reads what the
 * application shows from that file. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

#if GTK_CHECK_VERSION(4, 0, 0)
#include <gdk/x11/gdkx.h>
#else
#include <gdk/gdkx.h>
#endif

/* Far enough apart that the candidate window the toolkit module draws under
 * the first entry's text never covers the second. */
enum { kEntryGap = 160 };

static const char* state_path;
static GtkWidget* window;
static GtkWidget* entries[2];

static const char* entry_text(GtkWidget* entry) {
#if GTK_CHECK_VERSION(4, 0, 0)
  return gtk_editable_get_text(GTK_EDITABLE(entry));
#else
  return gtk_entry_get_text(GTK_ENTRY(entry));
#endif
}

static gboolean entry_focused(GtkWidget* entry) {
#if GTK_CHECK_VERSION(4, 0, 0)
  /* The entry's focus is on its inner text widget. */
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  return focus != NULL && (focus == entry || gtk_widget_is_ancestor(focus, entry));
#else
  return gtk_widget_has_focus(entry);
#endif
}

/* The entry's place in the X window, or false before it has one. */
static gboolean entry_box(GtkWidget* entry, int* x, int* y, int* width, int* height) {
#if GTK_CHECK_VERSION(4, 0, 0)
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t at;
  if (!gtk_widget_compute_point(entry, window, &origin, &at)) return FALSE;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
  *x = (int)(at.x + dx);
  *y = (int)(at.y + dy);
  *width = gtk_widget_get_width(entry);
  *height = gtk_widget_get_height(entry);
#else
  if (!gtk_widget_translate_coordinates(entry, window, 0, 0, x, y)) return FALSE;
  GtkAllocation box;
  gtk_widget_get_allocation(entry, &box);
  *width = box.width;
  *height = box.height;
#endif
  return *width > 1 && *height > 1;
}

static unsigned long window_id(void) {
#if GTK_CHECK_VERSION(4, 0, 0)
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return surface != NULL && GDK_IS_X11_SURFACE(surface) ? (unsigned long)gdk_x11_surface_get_xid(surface) : 0;
#else
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk != NULL && GDK_IS_X11_WINDOW(gdk) ? (unsigned long)gdk_x11_window_get_xid(gdk) : 0;
#endif
}

static void write_state(void) {
  GString* state = g_string_new(NULL);
  g_string_append_printf(state, "window %lu\n", window_id());
  int focused = 0;
  for (int i = 0; i < 2; ++i) {
    int x = 0, y = 0, width = 0, height = 0;
    if (entry_box(entries[i], &x, &y, &width, &height))
      g_string_append_printf(state, "entry%d %d %d %d %d\n", i + 1, x, y, width, height);
    g_string_append_printf(state, "text%d %s\n", i + 1, entry_text(entries[i]));
    if (entry_focused(entries[i])) focused = i + 1;
  }
  g_string_append_printf(state, "focus %d\n", focused);
  GError* error = NULL;
  if (!g_file_set_contents(state_path, state->str, (gssize)state->len, &error)) {
    fprintf(stderr, "gtk-entries: %s\n", error->message);
    g_error_free(error);
  }
  g_string_free(state, TRUE);
}

static void on_changed(void) { write_state(); }

/* Laid out and shown by now: the first state names the window and the
 * entries' places. Written again a little later as well, once the window
 * surely has its size. */
static gboolean on_shown(gpointer data) {
  (void)data;
  write_state();
  return G_SOURCE_REMOVE;
}

#if GTK_CHECK_VERSION(4, 0, 0)
static void on_focus(void) { write_state(); }
#else
static gboolean on_focus(void) {
  write_state();
  return FALSE;
}
#endif

static GtkWidget* make_entry(GtkWidget* box) {
  GtkWidget* entry = gtk_entry_new();
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_box_append(GTK_BOX(box), entry);
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(on_focus), NULL);
  g_signal_connect(focus, "leave", G_CALLBACK(on_focus), NULL);
  gtk_widget_add_controller(entry, focus);
#else
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(on_focus), NULL);
#endif
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
  return entry;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s STATE-FILE\n", argv[0]);
    return 2;
  }
  state_path = argv[1];
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_init();
  window = gtk_window_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kEntryGap);
  gtk_window_set_child(GTK_WINDOW(window), box);
#else
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kEntryGap);
  gtk_container_add(GTK_CONTAINER(window), box);
#endif
  gtk_window_set_title(GTK_WINDOW(window), "velto-entries");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  entries[0] = make_entry(box);
  entries[1] = make_entry(box);
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_window_present(GTK_WINDOW(window));
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
  g_timeout_add(200, on_shown, NULL);
  g_timeout_add(1000, on_shown, NULL);
  g_main_loop_run(loop);
#else
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(200, on_shown, NULL);
  g_timeout_add(1000, on_shown, NULL);
  gtk_main();
#endif
  return 0;
}
