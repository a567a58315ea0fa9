#pragma once
// #include <gtk/gtk.h> in a comment is no include
#  include <glib-unix.h>
