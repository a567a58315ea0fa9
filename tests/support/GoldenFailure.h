// Where an image test keeps what it saw when it differs from its golden
// picture.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>

namespace TestSupport {

// Writes the image (and the difference picture, when there is one) as
// golden-failures/<name>.actual.png and .diff.png beside the build, where
// they outlive the test's temporary folder, and returns the message's tail
// naming them.
inline std::string KeepGoldenFailure(cairo_surface_t* image, cairo_surface_t* diff, const std::string& name) {
    const std::string dir = std::filesystem::current_path().string() + "/golden-failures";
    std::filesystem::create_directories(dir);
    const std::string actual = dir + "/" + name + ".actual.png", diffPath = dir + "/" + name + ".diff.png";
    cairo_surface_write_to_png(image, actual.c_str());
    if (diff) cairo_surface_write_to_png(diff, diffPath.c_str());
    return "; actual image: " + actual + (diff ? "; differences: " + diffPath : std::string());
}

} // namespace TestSupport
