// Entry point: creates the application object with the embedded image and
// runs the window until the application quits.

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "embedded.h"
#include "settings.h"

int main() {
    quorvane::App app(quorvane::buildSettings(), quorvane::embeddedImage());
    std::fputs("quorvane-installer: esta compilação não tem janela\n", stderr);
    return EXIT_FAILURE;
}
