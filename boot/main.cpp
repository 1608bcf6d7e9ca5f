// The program: start-up on the interpreter thread, then the console's launch, which runs
// the script named on the command line or the prompt loop.
#include "boot/entry.h"
#include "boot/console-start.h"

// The build's boot image (tools/embed-boot-image.py), made by this program built without it.
#ifdef ZOR_BOOT_IMAGE
#include "boot/boot-image.inc"
#endif

int main(int argc, char** argv) {
#ifdef ZOR_BOOT_IMAGE
    zor::boot::use_boot_image(BOOT_IMAGE, BOOT_SPEC_IMAGE);
#endif
    return zor::boot::main_entry(argc, argv, zor::boot::start_console);
}
