/* A plain GTK application a user types into: entries A and B (1, 2) in one
 * window, entry C (3) alone in a second one. Built once against GTK 3 and
 * once against GTK 4, it takes its input method through the toolkit's own
 * module (GTK_IM_MODULE). Whenever an entry's place, its text, its
 * composition or the focus changes, and whenever Return activates an entry,
 * the state is written to the file named on the command line, replaced
 * whole each time:
 *   window <X window id of the first window>
 *   entry<N> <X window id> <x> <y> <width> <height>   (in that window)
 *   text<N> <the entry's text>
 *   preedit<N> <the composition it shows>
 *   focus <1, 2, 3, or 0 when no entry has it>
 *   activated<N> <the entry's text when Return activated it>   (in order)
 * A test drives it with real X key and button events and reads what the
 * application shows from that file; qt_entries.cpp writes the same. */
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

enum { kEntries = 3 };

static const char* state_path;
static GtkWidget* window;
static GtkWidget* other_window;
static GtkWidget* entries[kEntries];
static char* preedits[kEntries];
/* "activated<N> <text>" lines, in the order the activations came. */
static GString* activations;

static const char* entry_text(GtkWidget* entry) {
#if GTK_CHECK_VERSION(4, 0, 0)
  return gtk_editable_get_text(GTK_EDITABLE(entry));
#else
  return gtk_entry_get_text(GTK_ENTRY(entry));
#endif
}

static GtkWidget* toplevel_of(GtkWidget* entry) { return entry == entries[2] ? other_window : window; }

static gboolean entry_focused(GtkWidget* entry) {
#if GTK_CHECK_VERSION(4, 0, 0)
  /* The entry's focus is on its inner text widget. */
  GtkWindow* top = GTK_WINDOW(toplevel_of(entry));
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(top));
  return gtk_window_is_active(top) && focus != NULL && (focus == entry || gtk_widget_is_ancestor(focus, entry));
#else
  return gtk_widget_has_focus(entry);
#endif
}

/* The entry's place in its X window, or false before it has one. */
static gboolean entry_box(GtkWidget* entry, int* x, int* y, int* width, int* height) {
  GtkWidget* top = toplevel_of(entry);
#if GTK_CHECK_VERSION(4, 0, 0)
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t at;
  if (!gtk_widget_compute_point(entry, top, &origin, &at)) return FALSE;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(top), &dx, &dy);
  *x = (int)(at.x + dx);
  *y = (int)(at.y + dy);
  *width = gtk_widget_get_width(entry);
  *height = gtk_widget_get_height(entry);
#else
  if (!gtk_widget_translate_coordinates(entry, top, 0, 0, x, y)) return FALSE;
  GtkAllocation box;
  gtk_widget_get_allocation(entry, &box);
  *width = box.width;
  *height = box.height;
#endif
  return *width > 1 && *height > 1;
}

static unsigned long window_id(GtkWidget* top) {
#if GTK_CHECK_VERSION(4, 0, 0)
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(top));
  return surface != NULL && GDK_IS_X11_SURFACE(surface) ? (unsigned long)gdk_x11_surface_get_xid(surface) : 0;
#else
  GdkWindow* gdk = gtk_widget_get_window(top);
  return gdk != NULL && GDK_IS_X11_WINDOW(gdk) ? (unsigned long)gdk_x11_window_get_xid(gdk) : 0;
#endif
}

/* The "entry<N>" line of an entry that has its place. */
static void append_place(GString* out, int i) {
  int x = 0, y = 0, width = 0, height = 0;
  if (entry_box(entries[i], &x, &y, &width, &height))
    g_string_append_printf(out, "entry%d %lu %d %d %d %d\n", i + 1, window_id(toplevel_of(entries[i])), x, y, width,
                           height);
}

/* The "window" and "entry<N>" lines as they would be written now. */
static GString* places(void) {
  GString* out = g_string_new(NULL);
  g_string_append_printf(out, "window %lu\n", window_id(window));
  for (int i = 0; i < kEntries; ++i) append_place(out, i);
  return out;
}

/* Those lines in the state last written. */
static GString* written_places;

static void write_state(void) {
  GString* state = g_string_new(NULL);
  g_string_append_printf(state, "window %lu\n", window_id(window));
  int focused = 0;
  for (int i = 0; i < kEntries; ++i) {
    append_place(state, i);
    g_string_append_printf(state, "text%d %s\n", i + 1, entry_text(entries[i]));
    g_string_append_printf(state, "preedit%d %s\n", i + 1, preedits[i] != NULL ? preedits[i] : "");
    if (entry_focused(entries[i])) focused = i + 1;
  }
  g_string_append_printf(state, "focus %d\n", focused);
  g_string_append(state, activations->str);
  GError* error = NULL;
  if (!g_file_set_contents(state_path, state->str, (gssize)state->len, &error)) {
    fprintf(stderr, "gtk-entries: %s\n", error->message);
    g_error_free(error);
  }
  g_string_free(state, TRUE);
  g_string_free(written_places, TRUE);
  written_places = places();
}

static void on_changed(void) { write_state(); }

static void on_preedit(GtkWidget* widget, const char* preedit, gpointer data) {
  (void)widget;
  const int i = GPOINTER_TO_INT(data);
  g_free(preedits[i]);
  preedits[i] = g_strdup(preedit);
  write_state();
}

static void on_activate(GtkWidget* entry, gpointer data) {
  const int i = GPOINTER_TO_INT(data);
  g_string_append_printf(activations, "activated%d %s\n", i + 1, entry_text(entry));
  write_state();
}

/* The toolkit lays the windows out in a frame, as late as a busy machine
 * lets it come: the state is written after each frame that changed the
 * window's id or an entry's place, so the first one with all three places
 * follows the layout itself. */
static void on_painted(void) {
  GString* now = places();
  if (!g_string_equal(now, written_places)) write_state();
  g_string_free(now, TRUE);
}

static void on_realize(GtkWidget* top) {
  g_signal_connect(gtk_widget_get_frame_clock(top), "after-paint", G_CALLBACK(on_painted), NULL);
}

#if GTK_CHECK_VERSION(4, 0, 0)
static void on_focus(void) { write_state(); }
#else
static gboolean on_focus(void) {
  write_state();
  return FALSE;
}
#endif

static GtkWidget* make_entry(GtkWidget* box, int i) {
  GtkWidget* entry = gtk_entry_new();
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_box_append(GTK_BOX(box), entry);
  /* The composition is shown by the entry's inner text widget. */
  g_signal_connect(gtk_editable_get_delegate(GTK_EDITABLE(entry)), "preedit-changed", G_CALLBACK(on_preedit),
                   GINT_TO_POINTER(i));
  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(on_focus), NULL);
  g_signal_connect(focus, "leave", G_CALLBACK(on_focus), NULL);
  gtk_widget_add_controller(entry, focus);
#else
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(on_focus), NULL);
  g_signal_connect(entry, "preedit-changed", G_CALLBACK(on_preedit), GINT_TO_POINTER(i));
#endif
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(entry, "activate", G_CALLBACK(on_activate), GINT_TO_POINTER(i));
  return entry;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s STATE-FILE\n", argv[0]);
    return 2;
  }
  state_path = argv[1];
  activations = g_string_new(NULL);
  written_places = g_string_new(NULL);
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_init();
  window = gtk_window_new();
  other_window = gtk_window_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kEntryGap);
  GtkWidget* other_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_window_set_child(GTK_WINDOW(window), box);
  gtk_window_set_child(GTK_WINDOW(other_window), other_box);
#else
  gtk_init(&argc, &argv);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kEntryGap);
  GtkWidget* other_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(other_window), other_box);
#endif
  gtk_window_set_title(GTK_WINDOW(window), "velto-entries");
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  gtk_window_set_title(GTK_WINDOW(other_window), "velto-entries-other");
  gtk_window_set_default_size(GTK_WINDOW(other_window), 320, 80);
  entries[0] = make_entry(box, 0);
  entries[1] = make_entry(box, 1);
  entries[2] = make_entry(other_box, 2);
  /* Which window has the keyboard decides which entry has the focus. */
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_changed), NULL);
  g_signal_connect(other_window, "notify::is-active", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), NULL);
  g_signal_connect(other_window, "realize", G_CALLBACK(on_realize), NULL);
#if GTK_CHECK_VERSION(4, 0, 0)
  gtk_window_present(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(other_window));
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
  g_main_loop_run(loop);
#else
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_widget_show_all(other_window);
  gtk_main();
#endif
  return 0;
}
